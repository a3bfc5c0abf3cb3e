/*
 * Turns response records into a byte buffer for the peer and reads request records back out of
 * one, in a fixed order of fields. An encoder runs Encode::begin, checks any count, then goes
 * through init, the put helpers and end. A decoder does the same with Decode, whose begin also
 * sets up the codec. They all work through one gMsgMgr and one gRet, so two calls must not
 * overlap. A field that fails leaves its code in gRet, and the encoder or decoder hands it back
 * through end.
 */
#include "CFS/OAMA/Al/Al/AlMsg.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaMsgMgr.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {

constexpr const char* kSrc = "AlMgMsg";

// Keeps the buffer and the current offset from one put or get to the next, so mInit has to point
// it at the new buffer before the first field.
OaMsgMgr gMsgMgr;
// Result of the last codec set-up or field. A null argument or a refused count does not touch it,
// so those paths return a code of their own.
OaRtn    gRet = oaRtnSuccess;

// --- Encoding -------------------------------------------------------------------------

OaRtn putNum(const void* p, xui32 size)
{
    // The bytes are handed over as they lie in memory, with no change of byte order here, so both
    // ends must agree on width and order.
    return gMsgMgr.mSetData(static_cast<xuc8*>(const_cast<void*>(p)), size, uFalse);
}

// A text of len characters, written with its NUL.
OaRtn putText(const xc8* p, xui32 len)
{
    return gMsgMgr.mSetData(reinterpret_cast<xuc8*>(const_cast<xc8*>(p)), len, uTrue);
}

// A text held in a record field: never more than fits the receiver's room
// with its NUL; an empty one is the NUL alone.
OaRtn putFieldText(const xc8* field, xui32 room)
{
    // With a room of 32, a field of 40 characters is cut to 31, which leaves one byte for the NUL.
    // strnlen also stops there if the field has no NUL of its own.
    xui32 len = (xui32)strnlen(field, room - 1);
    if (len == 0) {
        // An empty text still takes one item of one byte. getText holds to the same rule on the
        // way in: it refuses a length of 0 but accepts a lone NUL.
        static const xuc8 kNul = 0;
        return putNum(&kNul, 1);
    }
    return putText(field, len);
}

// State of one encode. mBuffLen works both ways: on entry it holds the room in mBuffer, and on
// success end() replaces it with the size written. After a failure it still holds the room, and
// the buffer may contain part of a message.
struct Encode {
    const char* mName;
    xuc8*       mBuffer;
    xui32*      mBuffLen;

    // Steps 1 and 3: arguments and codec set-up.
    OaRtn begin(const void* pResInfo)
    {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", mName);
        // Nulls are caught first because the encoders read pResInfo and init() reads *mBuffLen
        // soon after.
        if (pResInfo == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pResInfo=null)");
            return oaRtnInvalidParm;
        }
        if (mBuffer == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pBuffer=null)");
            return oaRtnInvalidParm;
        }
        if (mBuffLen == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pBuffLen=null)");
            return oaRtnInvalidParm;
        }
        return oaRtnSuccess;
    }
    OaRtn init()
    {
        gRet = gMsgMgr.mInit(oaMsgMgrModeSet, mBuffer, *mBuffLen);
        if (gRet != oaRtnSuccess)
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "gMsgMgr init fail(%s)", oaUtilOaRtn2Str(gRet));
        return gRet;
    }
    // A failed field ends the encode with its result.
    bool ok(OaRtn r)
    {
        // Kept in gRet so that a caller can chain puts with || and, once the chain stops at the
        // first failure, still return the code that stopped it.
        gRet = r;
        if (r != oaRtnSuccess)
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "encode fail(%s)", oaUtilOaRtn2Str(r));
        return r == oaRtnSuccess;
    }
    OaRtn end(OaRtn r)
    {
        if (r == oaRtnSuccess)
            *mBuffLen = gMsgMgr.mGetCurSize();
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", mName);
        return r;
    }
};

// Fields 1 to 4 shared by the measurement-layout responses.
bool putResultHead(Encode& e, Boolean result, xui32 errCode, xui32 errLen, const xc8* errInfo)
{
    // Result, code and length take 4 bytes each, and the text follows if its length is not 0. With
    // errLen 5 that makes four items. With errLen 0 there are three and errInfo is not read, so it
    // may be null.
    if (!e.ok(putNum(&result, 4)) || !e.ok(putNum(&errCode, 4)) || !e.ok(putNum(&errLen, 4)))
        return false;
    return errLen == 0 || e.ok(putText(errInfo, errLen));
}

// Writes the count, then a length and a text for each entry. Two entries of lengths 3 and 0 give
// 2, 3, the text, 0: an empty entry is its length alone and its mData is not used. The count
// bounds the reads from data, so it must have passed countOk first.
bool putDataList(Encode& e, xui32 num, const OalData* data)
{
    if (!e.ok(putNum(&num, 4)))
        return false;
    for (xui32 i = 0; i < num; i++) {
        if (!e.ok(putNum(&data[i].mLen, 4)))
            return false;
        if (data[i].mLen != 0 && !e.ok(putText(data[i].mData, data[i].mLen)))
            return false;
    }
    return true;
}

// A count equal to max passes. The count is unsigned, so a negative number from a peer shows up as
// a huge one and is refused. fmt must take two ints, the count and then the limit. gRet is left
// alone, so the caller has to return oaRtnFail itself.
bool countOk(xui32 num, xui32 max, const char* fmt)
{
    if (num <= max)
        return true;
    ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, fmt, (int)num, (int)max);
    return false;
}

constexpr const char* kParaTooBig = "mParaList.mNum(%d) too big(<%d)";
constexpr const char* kKeyTooBig = "mKeyList.mNum(%d) too big(<%d)";

// --- Decoding -------------------------------------------------------------------------

struct Decode {
    const char* mName;

    // Unlike in Encode, the argument checks and the codec set-up are one step, as no count in the
    // record has to be checked before the buffer is opened. After a null argument gRet still holds
    // an older result, so callers return r instead.
    OaRtn begin(xuc8* pBuffer, xui32 buffLen, const void* pReqInfo)
    {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", mName);
        if (pBuffer == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pBuffer=null)");
            return oaRtnInvalidParm;
        }
        if (pReqInfo == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pReqInfo=null)");
            return oaRtnInvalidParm;
        }
        gRet = gMsgMgr.mInit(oaMsgMgrModeGet, pBuffer, buffLen);
        if (gRet != oaRtnSuccess)
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "gMsgMgr init fail(%s)", oaUtilOaRtn2Str(gRet));
        return gRet;
    }
    bool ok(OaRtn r)
    {
        gRet = r;
        if (r != oaRtnSuccess)
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "decode fail(%s)", oaUtilOaRtn2Str(r));
        return r == oaRtnSuccess;
    }
    OaRtn end(OaRtn r)
    {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", mName);
        return r;
    }
};

// Copies a value straight into p, in the byte order of the sender. p must offer room bytes.
OaRtn getNum(void* p, xui32 room)
{
    return gMsgMgr.mGetDataByCpy(static_cast<xuc8*>(p), room, nullptr);
}

// A text must bring its NUL within its room, so that the record's field is
// always terminated; one that does not is refused before it is copied.
OaRtn getText(xc8* field, xui32 room)
{
    // Remembered so that a refusal can put the codec back to where this text began.
    xui32 at = gMsgMgr.mCurOffset;
    xuc8* p = nullptr;
    xui32 len = 0;
    // By reference with room - 1: the codec accepts L up to the room.
    OaRtn r = gMsgMgr.mGetDataByRef(&p, room - 1, &len);
    if (r != oaRtnSuccess)
        return r;
    // Checked on the codec's own bytes, before field is touched: "abc" with its NUL (len 4)
    // passes, while "abcd" without one (len 4) is refused and field keeps what it had.
    if (len == 0 || memchr(p, 0, len) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "text without NUL(len:%d, room:%d)", (int)len, (int)room);
        gMsgMgr.mCurOffset = at;
        return oaRtnNotEnoughtMemory;
    }
    // The NUL is among the len bytes copied. Bytes of field beyond len keep their old content.
    memcpy(field, p, len);
    return oaRtnSuccess;
}

// The measurement-request layout; vclust null reads the cluster and drops it.
OaRtn decodeKeyed(Decode& d, xVClustID* vclust, OalMsrmtKeyList* keys, xc8* stime)
{
    xVClustID dropped = 0;
    // The cluster has to be consumed even when it is not wanted, or the key count would be read
    // from the wrong item.
    if (!d.ok(getNum(vclust != nullptr ? vclust : &dropped, sizeof(xVClustID))))
        return gRet;
    if (!d.ok(getNum(&keys->mNum, 4)))
        return gRet;
    // Checked before the loop, which indexes mKey by this count. The count is already in the
    // record by now, so the record must not be used after a failure. gRet still holds the success
    // of reading it, hence the explicit oaRtnFail.
    if (!countOk(keys->mNum, OAL_KEY_MAX, kKeyTooBig))
        return oaRtnFail;
    for (xui32 i = 0; i < keys->mNum; i++)
        if (!d.ok(getNum(&keys->mKey[i], 4)))
            return gRet;
    if (!d.ok(getText(stime, OAL_STIME_LEN)))
        return gRet;
    return oaRtnSuccess;
}

} // namespace

// --- Encoders ---------------------------------------------------------------------------

OaRtn alMsgEncode(OalConfResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    // mNum is checked for the list form alone, as the big form does not read it. The check comes
    // before init, so a refused record leaves the buffer untouched.
    if (pResInfo->mParaType == oalParaType_ParaList && !countOk(pResInfo->mParaList.mNum, OAL_PARA_MAX, kParaTooBig))
        return e.end(oaRtnFail);
    // A success carries no error. The fields are cleared in the caller's own record, so error
    // details left in it are not sent and are gone after the call.
    if (pResInfo->mResult == uTrue) {
        pResInfo->mErrorCode = 0;
        pResInfo->mErrorInfoLen = 0;
        pResInfo->mErrorInfo = nullptr;
    }
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    if (!putResultHead(e, pResInfo->mResult, pResInfo->mErrorCode, pResInfo->mErrorInfoLen, pResInfo->mErrorInfo) ||
        !e.ok(putNum(&pResInfo->mParaType, 4)))
        return e.end(gRet);
    const OalParaList& l = pResInfo->mParaList;
    if (pResInfo->mParaType == oalParaType_ParaList) {
        if (!e.ok(putNum(&l.mNum, 4)))
            return e.end(gRet);
        for (xui32 i = 0; i < l.mNum; i++)
            if (!e.ok(putFieldText(l.mPara[i].mName, OAL_PARA_NAME_LEN)) ||
                !e.ok(putFieldText(l.mPara[i].mVal, OAL_PARA_VAL_LEN)))
                return e.end(gRet);
    } else if (pResInfo->mParaType == oalParaType_BigPara) {
        // The big form is a single pair and has no count in front of it, unlike the list. The type
        // written before tells the receiver which of the two to expect.
        if (!e.ok(putFieldText(l.mBigPara.mName, OAL_PARA_NAME_LEN)) ||
            !e.ok(putFieldText(l.mBigPara.mVal, OAL_BIG_PARA_VAL_LEN)))
            return e.end(gRet);
    } else {
        // Found after the head and the type have been written: the buffer is partly filled, but
        // *pBuffLen is unchanged.
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "paraType(%d) is invalid", (int)pResInfo->mParaType);
        return e.end(oaRtnFail);
    }
    return e.end(oaRtnSuccess);
}

OaRtn alMsgEncode(OalMsrmtResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    // putDataList reads mData by this count, so it is checked before anything is written.
    if (!countOk(pResInfo->mNum, OAL_DATA_MAX, kKeyTooBig))
        return e.end(oaRtnFail);
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    if (!putResultHead(e, pResInfo->mResult, pResInfo->mErrorCode, pResInfo->mErrorInfoLen, pResInfo->mErrorInfo) ||
        !putDataList(e, pResInfo->mNum, pResInfo->mData))
        return e.end(gRet);
    return e.end(oaRtnSuccess);
}

OaRtn alMsgEncode(OalRscmtResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    if (!countOk(pResInfo->mNum, OAL_DATA_MAX, kKeyTooBig))
        return e.end(oaRtnFail);
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    // The record has no result: a resource answer always succeeded.
    if (!putResultHead(e, uTrue, 0, 0, nullptr) || !putDataList(e, pResInfo->mNum, pResInfo->mData))
        return e.end(gRet);
    return e.end(oaRtnSuccess);
}

OaRtn alMsgEncode(OalTestResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    // Every member is two 4-byte words: the image has no gap to clear.
    OalTestResInfo img;
    // The whole record travels as one item, so sender and receiver must agree on its memory layout
    // and not just on the order of its fields.
    memcpy(&img, pResInfo, sizeof(img));
    if (!e.ok(putNum(&img, sizeof(img))))
        return e.end(gRet);
    return e.end(oaRtnSuccess);
}

OaRtn alMsgEncode(OalTraceResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    // The peer gets the chosen member only: no address of this process, no
    // stale bytes of the gaps or of a larger member.
    OalTraceResInfo img;
    memset(&img, 0, sizeof(img));
    img.mTraceChoice = pResInfo->mTraceChoice;
    // Set by a choice that has a text of its own. The image carries the length and the text
    // follows as a second item: an error text of 5 characters gives the image with mErrorInfoLen
    // 5, then the text. The text pointer in the image stays zero.
    const xc8* tail = nullptr;
    xui32      tailLen = 0;
    switch (pResInfo->mTraceChoice) {
    case OalTraceResChoice_Reg:
    case OalTraceResChoice_Unreg: {
        const OalTraceResData& s = pResInfo->u.mRes;
        img.u.mRes.mJobId = s.mJobId;
        img.u.mRes.mResult = s.mResult;
        img.u.mRes.mErrorCode = s.mErrorCode;
        img.u.mRes.mErrorInfoLen = s.mErrorInfoLen;
        tail = s.mErrorInfo;
        tailLen = s.mErrorInfoLen;
        break;
    }
    case OalTraceResChoice_Protocol: {
        const OalTraceResProtocol& s = pResInfo->u.mProtocol;
        OalTraceResProtocol&       d = img.u.mProtocol;
        d.mResult = s.mResult;
        memcpy(d.mResultMsg, s.mResultMsg, sizeof(d.mResultMsg));
        d.mJobIdList = s.mJobIdList;
        d.mProtocolType = s.mProtocolType;
        d.mItem = s.mItem;
        d.mMsgTimeSec = s.mMsgTimeSec;
        d.mMsgTimeMcr = s.mMsgTimeMcr;
        memcpy(d.mMsgBrief, s.mMsgBrief, sizeof(d.mMsgBrief));
        d.mMsgDetailLen = s.mMsgDetailLen;
        tail = s.mMsgDetail;
        tailLen = s.mMsgDetailLen;
        break;
    }
    case OalTraceResChoice_JobReq:
        img.u.mJobReq.mSysId = pResInfo->u.mJobReq.mSysId;
        break;
    // An unknown choice is not an error here: the image goes out with the choice and zeros,
    // without a tail, and the encode succeeds.
    default:
        break;
    }
    if (!e.ok(putNum(&img, sizeof(img))))
        return e.end(gRet);
    if (tailLen != 0 && !e.ok(putText(tail, tailLen)))
        return e.end(gRet);
    return e.end(oaRtnSuccess);
}

OaRtn alMsgEncode(OalEventResInfo* pResInfo, xuc8* pBuffer, xui32* pBuffLen)
{
    Encode e{"alMsgEncode", pBuffer, pBuffLen};
    OaRtn  r = e.begin(pResInfo);
    if (r != oaRtnSuccess)
        return e.end(r);
    if ((r = e.init()) != oaRtnSuccess)
        return e.end(r);
    const OalEventResInfo& s = *pResInfo;
    // The || chain fixes the order of the fields and stops at the first failure. Both lengths are
    // sent even when they are 0, so the receiver can tell whether a text follows.
    if (!e.ok(putNum(&s.mEventId, 4)) || !e.ok(putNum(&s.mThresholdVal, 4)) || !e.ok(putNum(&s.mIsAlarmOn, 4)) ||
        !e.ok(putNum(&s.mInfoLen, 4)) || (s.mInfoLen != 0 && !e.ok(putText(s.mInfo, s.mInfoLen))) ||
        !e.ok(putNum(&s.mProcKeyLen, 4)) || (s.mProcKeyLen != 0 && !e.ok(putText(s.mProcKey, s.mProcKeyLen))) ||
        !e.ok(putNum(&s.mOccurTime, 8)) || !e.ok(putNum(&s.mVClusterId, 4)))
        return e.end(gRet);
    return e.end(oaRtnSuccess);
}

// --- Decoders ---------------------------------------------------------------------------

OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalConfReqInfo* pReqInfo)
{
    Decode d{"alMsgDecode"};
    OaRtn  r = d.begin(pBuffer, buffLen, pReqInfo);
    if (r != oaRtnSuccess)
        return d.end(r);
    OalParaList& l = pReqInfo->mParaList;
    // Values go straight into the caller's record, so it may be half filled after a failure.
    if (!d.ok(getNum(&pReqInfo->mCmdNum, 4)) || !d.ok(getNum(&pReqInfo->mSrcFlag, 4)) || !d.ok(getNum(&l.mNum, 4)))
        return d.end(gRet);
    if (!countOk(l.mNum, OAL_PARA_MAX, kParaTooBig))
        return d.end(oaRtnFail);
    // Each parameter is two texts, name then value. One of them without a NUL ends the decode.
    for (xui32 i = 0; i < l.mNum; i++)
        if (!d.ok(getText(l.mPara[i].mName, OAL_PARA_NAME_LEN)) || !d.ok(getText(l.mPara[i].mVal, OAL_PARA_VAL_LEN)))
            return d.end(gRet);
    return d.end(oaRtnSuccess);
}

OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalMsrmtReqInfo* pReqInfo)
{
    Decode d{"alMsgDecode"};
    OaRtn  r = d.begin(pBuffer, buffLen, pReqInfo);
    if (r != oaRtnSuccess)
        return d.end(r);
    // decodeKeyed gives its own code, because a refused count is not in gRet. end() just logs and
    // passes the code on.
    return d.end(decodeKeyed(d, &pReqInfo->mVclust, &pReqInfo->mKeyList, pReqInfo->mStime));
}

OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalRscmtReqInfo* pReqInfo)
{
    Decode d{"alMsgDecode"};
    OaRtn  r = d.begin(pBuffer, buffLen, pReqInfo);
    if (r != oaRtnSuccess)
        return d.end(r);
    return d.end(decodeKeyed(d, nullptr, &pReqInfo->mKeyList, pReqInfo->mStime));
}

OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalTestReqInfo* pReqInfo)
{
    Decode d{"alMsgDecode"};
    OaRtn  r = d.begin(pBuffer, buffLen, pReqInfo);
    if (r != oaRtnSuccess)
        return d.end(r);
    // The record is read as one image, so its layout is the message format: adding or moving a
    // member changes what the peer has to send.
    if (!d.ok(getNum(pReqInfo, sizeof(*pReqInfo))))
        return d.end(gRet);
    return d.end(oaRtnSuccess);
}

OaRtn alMsgDecode(xuc8* pBuffer, xui32 buffLen, OalTraceReqInfo* pReqInfo)
{
    Decode d{"alMsgDecode"};
    OaRtn  r = d.begin(pBuffer, buffLen, pReqInfo);
    if (r != oaRtnSuccess)
        return d.end(r);
    // Read as one image like the test request, with the same tie between record layout and message
    // format.
    if (!d.ok(getNum(pReqInfo, sizeof(*pReqInfo))))
        return d.end(gRet);
    return d.end(oaRtnSuccess);
}
