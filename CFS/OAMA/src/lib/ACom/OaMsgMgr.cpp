/*
 * Packs fields one after another into a buffer owned by the caller, and reads them back in the
 * same order. Each field is an OaMsgPkHeader holding a length, followed by that many bytes. mInit
 * chooses between setting and getting and puts the shared offset at 0; each successful call then
 * moves the offset past one field, while a failed call leaves it in place. The readers share
 * sNextField for their checks and differ only in copying the bytes or pointing at them.
 */
#include "CFS/OAMA/ACom/OaMsgMgr.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {
constexpr const char* kSrc = "OaMsgMgr";
}

OaMsgMgr::OaMsgMgr()
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "OaMsgMgr");
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "OaMsgMgr");
}

OaMsgMgr::~OaMsgMgr()
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "~OaMsgMgr");
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "~OaMsgMgr");
}

// Keeps the pointer without copying, so the buffer must stay alive while fields are set, read or
// used by reference. Calling it again rewinds to the start, for example to read back what was just
// packed.
OaRtn OaMsgMgr::mInit(OaMsgMgrMode mode, xuc8* pBuffer, xui32 bufferSize)
{
    if (oaNullArg(kSrc, {{pBuffer, "pBuffer"}}))
        return oaRtnInvalidParm;
    if (bufferSize == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dataSize=%d", (int)bufferSize);
        return oaRtnInvalidParm;
    }
    mBufferInfo.mData = pBuffer;
    mBufferInfo.mDataSize = bufferSize;
    mMode = mode;
    mCurOffset = 0;
    return oaRtnSuccess;
}

// With isPtr the data is taken as text and a zero is added, which the stored length counts. "abc"
// with dataSize 3 is stored with mSize 4 and moves the offset by sizeof(OaMsgPkHeader) + 4.
OaRtn OaMsgMgr::mSetData(xuc8* pData, xui32 dataSize, Boolean isPtr)
{
    if (mMode != oaMsgMgrModeSet) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid mode(%d)", (int)mMode);
        return oaRtnInvalidState;
    }
    if (oaNullArg(kSrc, {{pData, "pData"}}))
        return oaRtnInvalidParm;
    if (dataSize == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dataSize=%d", (int)dataSize);
        return oaRtnInvalidParm;
    }
    // 64-bit sums: a text of 0xFFFFFFFF characters must not wrap to 0.
    xui64 len = (xui64)dataSize + (isPtr ? 1 : 0);
    xui64 end = (xui64)mCurOffset + sizeof(OaMsgPkHeader) + len;
    if (end > mBufferInfo.mDataSize) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "buffer size overflow(%d>%d)", (int)end, (int)mBufferInfo.mDataSize);
        return oaRtnNotEnoughtMemory;
    }
    xuc8*         at = mBufferInfo.mData + mCurOffset;
    OaMsgPkHeader h{(xui32)len};
    // Copied bytewise because earlier fields of odd length can leave this position unaligned for a
    // direct store.
    memcpy(at, &h, sizeof(h));
    memcpy(at + sizeof(h), pData, dataSize);
    if (isPtr)
        at[sizeof(h) + dataSize] = 0;
    // The narrowing loses nothing: end was found to be no larger than the buffer size, which mInit
    // took as 32 bits.
    mCurOffset = (xui32)end;
    return oaRtnSuccess;
}

// Length of the next field after the checks common to both readers.
OaRtn OaMsgMgr::sNextField(xui64 capacity, xui32* pLen)
{
    // The header itself must fit before its length may be read. The offset is left alone, so the
    // caller can still find the field and moves on by itself.
    xui64 wordEnd = (xui64)mCurOffset + sizeof(OaMsgPkHeader);
    if (wordEnd > mBufferInfo.mDataSize) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "buffer size overflow(%d>%d)", (int)wordEnd, (int)mBufferInfo.mDataSize);
        return oaRtnNotEnoughtMemory;
    }
    OaMsgPkHeader h;
    memcpy(&h, mBufferInfo.mData + mCurOffset, sizeof(h));
    // This is the caller's limit; the check below is the buffer's. Both must hold before the
    // length is handed out.
    if ((xui64)h.mSize > capacity) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not enought memory(%d>%d)", (int)h.mSize, (int)capacity);
        return oaRtnNotEnoughtMemory;
    }
    xui64 end = wordEnd + h.mSize;
    if (end > mBufferInfo.mDataSize) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "buffer size overflow(%d>%d)", (int)end, (int)mBufferInfo.mDataSize);
        return oaRtnNotEnoughtMemory;
    }
    *pLen = h.mSize;
    return oaRtnSuccess;
}

// Copies the next field out. If dataSize is too small nothing is consumed, so the call can be
// repeated with a larger buffer. pRetDataSize may be null.
OaRtn OaMsgMgr::mGetDataByCpy(xuc8* pRetData, xui32 dataSize, xui32* pRetDataSize)
{
    if (mMode != oaMsgMgrModeGet) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid mode(%d)", (int)mMode);
        return oaRtnInvalidState;
    }
    if (oaNullArg(kSrc, {{pRetData, "pRetData"}}))
        return oaRtnInvalidParm;
    xui32 len = 0;
    OaRtn r = sNextField(dataSize, &len);
    if (r != oaRtnSuccess)
        return r;
    memcpy(pRetData, mBufferInfo.mData + mCurOffset + sizeof(OaMsgPkHeader), len);
    mCurOffset += (xui32)sizeof(OaMsgPkHeader) + len;
    if (pRetDataSize != nullptr)
        *pRetDataSize = len;
    return oaRtnSuccess;
}

OaRtn OaMsgMgr::mGetDataByRef(xuc8** pRetData, xui32 dataSize, xui32* pRetDataSize)
{
    if (mMode != oaMsgMgrModeGet) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid mode(%d)", (int)mMode);
        return oaRtnInvalidState;
    }
    if (oaNullArg(kSrc, {{pRetData, "pRetData"}}))
        return oaRtnInvalidParm;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dataSize=%d, curOffset=%d", (int)dataSize, (int)mCurOffset);
    xui32 len = 0;
    // One byte more than dataSize is allowed for the zero that mSetData adds to texts: a caller
    // expecting 3 characters accepts the stored 4. The reported length includes that zero.
    OaRtn r = sNextField((xui64)dataSize + 1, &len);
    if (r != oaRtnSuccess)
        return r;
    *pRetData = mBufferInfo.mData + mCurOffset + sizeof(OaMsgPkHeader);
    mCurOffset += (xui32)sizeof(OaMsgPkHeader) + len;
    if (pRetDataSize != nullptr)
        *pRetDataSize = len;
    return oaRtnSuccess;
}

// After setting, this is the number of bytes packed so far, headers included; after getting, the
// number consumed.
xui32 OaMsgMgr::mGetCurSize()
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "current offset:%d", (int)mCurOffset);
    return mCurOffset;
}
