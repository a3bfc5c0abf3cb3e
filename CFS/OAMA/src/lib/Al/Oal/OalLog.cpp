/*
 * Turns received message packs, requests and responses into readable text blocks and hands each
 * block to an OaLog. A writer checks its pointers, empties the shared block with blkStart, appends
 * lines through blkAdd and passes the result on with blkWrite; if it returns early, nothing
 * reaches the OaLog. The block, its length and the text for unknown values are static, so one
 * block is built at a time and callers must not run the writers concurrently. Counts and lengths
 * found in the records are limited to the space behind them before they steer a loop or a print.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Oal/OalLog.h"

namespace {

constexpr const char* kSrc = "OalLog";

// One byte more than the longest block, for the closing NUL.
xc8   sBlock[OAL_LOG_BLOCK_LEN + 1];
// Text length without the NUL, at most OAL_LOG_BLOCK_LEN; the next line is written at this offset.
xui32 sLen = 0;
// Large enough for any int: "Unknown[-2147483648]" takes 20 characters and a NUL.
xc8   sUnknown[32];

// Has to run before the first blkAdd of a block, or the text of the previous one, even one given
// up halfway, would stay in front.
void blkStart()
{
    sLen = 0;
    sBlock[0] = '\0';
}

// A line that does not fit is cut at the end of the block; later lines
// are dropped.
void blkAdd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void blkAdd(const char* fmt, ...)
{
    // Counts the NUL as well, so a full block still shows a room of 1 and not 0.
    xui32 room = OAL_LOG_BLOCK_LEN + 1 - sLen;
    if (room <= 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(sBlock + sLen, room, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the length it wanted, not what it stored. With room 10, a line of 9 fits,
    // while one of 12 is stored as 9 characters and a NUL, and sLen is set to the full length so
    // that later calls return at once.
    sLen = (xui32)n >= room ? OAL_LOG_BLOCK_LEN : sLen + (xui32)n;
}

// Expects a log already checked for null by the caller, and reports success without regard to what
// the log does with the text.
OalRtn blkWrite(OaLog* log)
{
    log->mWriteStr(0, sBlock, uTrue);
    return oalRtn_Success;
}

// The text holds until the next unknown value in any of the converters below; copy or print it
// before converting another.
const xc8* unknown(int v)
{
    snprintf(sUnknown, sizeof(sUnknown), "Unknown[%d]", v);
    return sUnknown;
}

// Text of a record field that may lack its NUL.
int bound(const xc8* s, xui32 cap)
{
    // Meant as the precision of "%.*s", which must be an int and stops the print before the end of
    // the field. A full 4-byte field "ABCD" gives 4, "AB" with its NUL gives 2, and a null pointer
    // gives 0.
    return s == nullptr ? 0 : (int)strnlen(s, cap);
}

// Shared by configuration requests and responses, so values are masked in both directions.
void paraLines(const OalParaList& list)
{
    // Callers print the count as received, so "para num" may exceed the number of entries listed.
    xui32 num = list.mNum < OAL_PARA_MAX ? list.mNum : OAL_PARA_MAX;
    for (xui32 i = 0; i < num; i++) {
        const OalPara& p = list.mPara[i];
        blkAdd("- para name :[%.*s]\n", bound(p.mName, sizeof(p.mName)), p.mName);
        // A fixed mask is printed for a secret name, so neither the value nor its length gets into
        // the log; the name itself stays visible.
        if (uStrIsSecretName(p.mName, sizeof(p.mName)))
            blkAdd("- para value:[****]\n");
        else
            blkAdd("- para value:[%.*s]\n", bound(p.mVal, sizeof(p.mVal)), p.mVal);
    }
}

// The message printer reads fields in place and past a short body: an
// aligned copy of whole size, only with its level on.
void printMsg(const xuc8* m, xui32 len)
{
    if (!ULOG_ON(LOG_DEB2, MOD_LIBOAMA))
        return;
    static OaMsgFmt sCopy;
    // The copy is static and still holds the previous message; without clearing, a short message
    // would be printed with the tail of a longer one.
    memset(&sCopy, 0, sizeof(sCopy));
    memcpy(&sCopy, m, len);
    oaUtilPrintMsgFmt(&sCopy, uTrue);
}

} // namespace

// Like the converters after it, returns a literal for a known value and the shared unknown() text
// for any other.
const xc8* oalRtn2Str(OalRtn rtn)
{
    switch (rtn) {
    case oalRtn_Success: return "Success";
    case oalRtn_NullPointer: return "NullPointer";
    case oalRtn_NotExist: return "NotExist";
    case oalRtn_AlreadyExist: return "AlreadyExist";
    case oalRtn_Fail: return "Fail";
    default: return unknown((int)rtn);
    }
}

// Short names for the log blocks: oalLib_Max, which is 6, becomes "Unknown[6]" here, with square
// brackets.
const xc8* oalLib2Str(OalLib libType)
{
    switch (libType) {
    case oalLib_Event: return "Event";
    case oalLib_Msrmt: return "Msrmt";
    case oalLib_Conf: return "Conf";
    case oalLib_Rscmt: return "Rscmt";
    case oalLib_Trace: return "Trace";
    case oalLib_Test: return "Test";
    default: return unknown((int)libType);
    }
}

const xc8* oalNotify2Str(OalNotify notify)
{
    switch (notify) {
    case oalNotify_RequestReport: return "RequestReport";
    case oalNotify_StatusChanged: return "StatusChanged";
    default: return unknown((int)notify);
    }
}

const xc8* oalStatus2Str(OalStatus status)
{
    switch (status) {
    case oalStatus_OutOfService: return "OutOfService";
    case oalStatus_InService: return "InService";
    default: return unknown((int)status);
    }
}

const xc8* oalConfSrc2Str(OalConfSrcFlag flag)
{
    switch (flag) {
    case oalConfSrcFlagTextCLI: return "FlagTextCLI";
    case oalConfSrcFlagGUI: return "FlagGUI";
    case oalConfSrcFlagCSSI: return "FlagCSSI";
    default: return unknown((int)flag);
    }
}

const xc8* oalTraceChoice2Str(OalTraceReqChoice choice)
{
    switch (choice) {
    case OalTraceReqChoice_Reg: return "Reg";
    case OalTraceReqChoice_Unreg: return "Unreg";
    default: return unknown((int)choice);
    }
}

// Logs a whole pack as received. A bad pack header ends in an error and no block, whereas a
// message cut short only ends the loop, and the messages before it are still written with a
// successful result.
OalRtn oalRecvMsgLogWrite(const xuc8* pBuff, xui32 buffLen, OaLog* pOaLog)
{
    if (pBuff == nullptr || pOaLog == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Invalid NULL input");
        return oalRtn_NullPointer;
    }
    // Must come before the header is read, and also keeps the later subtractions of the header
    // size from wrapping.
    if (buffLen < OA_MSG_PACK_HEADER_SIZE) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invlaid parameter(buffLen:%d)", (int)buffLen);
        return oalRtn_Fail;
    }
    OaMsgPackHeader pack;
    oaMsgGetPackHeader(pBuff, &pack);
    if (pack.mMsgNum == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid msg count(0)");
        return oalRtn_Fail;
    }
    blkStart();
    blkAdd("IN>\n");
    blkAdd("pack.mMsgNum:%d\n", (int)pack.mMsgNum);
    blkAdd("pack.mMsgSize:%d\n", (int)pack.mMsgSize);
    blkAdd("pack.mSeqId:fsn(%d), bsn(%d)\n", (int)pack.mSeqId.mFsn, (int)pack.mSeqId.mBsn);
    // The size field must cover exactly the bytes behind the pack header: 40 received bytes with a
    // 16-byte header need 24. On a mismatch the lines added so far are abandoned, and the next
    // blkStart discards them.
    if (pack.mMsgSize != buffLen - OA_MSG_PACK_HEADER_SIZE) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid msg size(pack:%d!=recv:%d)", (int)pack.mMsgSize,
             (int)(buffLen - OA_MSG_PACK_HEADER_SIZE));
        return oalRtn_Fail;
    }
    xui32 off = OA_MSG_PACK_HEADER_SIZE;
    for (xui32 i = 0; i < pack.mMsgNum; i++) {
        // Cannot wrap: off grows only by lengths already found to fit in what was left.
        xui32 left = buffLen - off;
        if (left < OA_MSG_HEADER_SIZE) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "not enougnt msg-len(bufflen:%d<msgheader:%d)", (int)left,
                 (int)OA_MSG_HEADER_SIZE);
            break;
        }
        OaMsgHeader h;
        oaMsgGetHeader(pBuff + off, &h);
        // Added in 64 bits, because a 32-bit sum could wrap: body size 0xFFFFFFF0 plus a 24-byte
        // header would become 8 and pass the check below.
        xui64 len = (xui64)OA_MSG_HEADER_SIZE + h.mBodySize;
        if (left < len) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "not enougnt msg-len(bufflen:%d<msglen:%d)", (int)left, (int)len);
            break;
        }
        printMsg(pBuff + off, (xui32)len);
        // The address and module texts share one buffer: copy each aside.
        xc8 blk[128], mod[64];
        blkAdd("msg.mType:%s\n", oaUtilMsgType2Str(h.mType));
        snprintf(blk, sizeof(blk), "%s", oaUtilBlkPhy2Str(&h.mSrcId.mBlk));
        snprintf(mod, sizeof(mod), "%s", oaUtilModId2Str(h.mSrcId.mMod));
        blkAdd("msg.mSrcId(blk:%s, mod:%s)\n", blk, mod);
        snprintf(blk, sizeof(blk), "%s", oaUtilBlkPhy2Str(&h.mDstId.mBlk));
        snprintf(mod, sizeof(mod), "%s", oaUtilModId2Str(h.mDstId.mMod));
        blkAdd("msg.mDstId(blk:%s, mod:%s)\n", blk, mod);
        blkAdd("msg.mBodySize:%d\n", (int)h.mBodySize);
        if (h.mBodySize > 0) {
            xc8* body = reinterpret_cast<xc8*>(const_cast<xuc8*>(pBuff + off + OA_MSG_HEADER_SIZE));
            // A long dump may fill the block; blkAdd then cuts it and drops the lines of the
            // following messages.
            blkAdd("msg.mBody(Dump):%s\n", bkUtilGetHexDump(body, h.mBodySize, uTrue));
        }
        // The cast loses nothing, since len is no larger than the 32-bit left by now.
        off += (xui32)len;
    }
    return blkWrite(pOaLog);
}

// libType decides which member of the request's union is read, so it must match the way the
// request was filled.
OalRtn oalReqLogWrite(OalLib libType, const OalReq* pReq, OaLog* pOaLog)
{
    if (pReq == nullptr || pOaLog == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Invalid NULL input");
        return oalRtn_NullPointer;
    }
    blkStart();
    blkAdd("IN>\n");
    blkAdd("- request Id:%d\n", (int)pReq->mId);
    switch (libType) {
    case oalLib_Msrmt: {
        const OalMsrmtReqInfo& r = pReq->u.mMsrmtReqInfo;
        blkAdd("- key num:%d\n", (int)r.mKeyList.mNum);
        // The line above shows the count as received; the loop stops at the array's end.
        xui32 num = r.mKeyList.mNum < OAL_KEY_MAX ? r.mKeyList.mNum : OAL_KEY_MAX;
        for (xui32 i = 0; i < num; i++)
            blkAdd("- key data[%d]\n", (int)r.mKeyList.mKey[i]);
        blkAdd("- stime:%.*s\n", bound(r.mStime, sizeof(r.mStime)), r.mStime);
        break;
    }
    case oalLib_Conf: {
        const OalConfReqInfo& r = pReq->u.mConfReqInfo;
        blkAdd("- cmd num:%d\n", (int)r.mCmdNum);
        blkAdd("- src flag:%s\n", oalConfSrc2Str(r.mSrcFlag));
        blkAdd("- para num:%d\n", (int)r.mParaList.mNum);
        paraLines(r.mParaList);
        break;
    }
    // Only a note for the module log: the block with the request id is still written.
    default: ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "no log libType(%s)", oalLib2Str(libType)); break;
    }
    return blkWrite(pOaLog);
}

namespace {

// Adds the trace part of a response to the block oalResLogWrite has begun. mTraceChoice selects
// the union member, and registration and its removal share one.
void traceLines(const OalTraceResInfo& t)
{
    blkAdd("- trace choice:%d\n", (int)t.mTraceChoice);
    switch (t.mTraceChoice) {
    case OalTraceResChoice_Reg:
    case OalTraceResChoice_Unreg: {
        const OalTraceResData& d = t.u.mRes;
        blkAdd("- jobId:%d\n", (int)d.mJobId);
        blkAdd("- result:%d\n", (int)d.mResult);
        blkAdd("- errorCode:%d\n", (int)d.mErrorCode);
        blkAdd("- errorInfoLen:%d\n", (int)d.mErrorInfoLen);
        // mErrorInfo is a pointer, so its own length field is the limit. A null pointer is printed
        // as an empty text.
        if (d.mErrorInfoLen != 0)
            blkAdd("- errorInfo:%.*s\n", bound(d.mErrorInfo, d.mErrorInfoLen), d.mErrorInfo ? d.mErrorInfo : "");
        break;
    }
    case OalTraceResChoice_Protocol: {
        // The texts here are arrays inside the record, so sizeof gives each limit, in contrast to
        // the pointer and length pairs of the other results.
        const OalTraceResProtocol& p = t.u.mProtocol;
        const OalTraceItem&        it = p.mItem;
        xui32 n = p.mJobIdList.mCount < OAL_TRACE_JOB_IDS ? p.mJobIdList.mCount : OAL_TRACE_JOB_IDS;
        for (xui32 i = 0; i < n; i++)
            blkAdd("- jobId:%d\n", (int)p.mJobIdList.mIds[i]);
        blkAdd("- protocolType:%d\n", (int)p.mProtocolType);
        blkAdd("- cgDn:%.*s\n", bound(it.mCgDn, sizeof(it.mCgDn)), it.mCgDn);
        blkAdd("- cdDn:%.*s\n", bound(it.mCdDn, sizeof(it.mCdDn)), it.mCdDn);
        blkAdd("- srcIP:%.*s\n", bound(it.mSrcIP, sizeof(it.mSrcIP)), it.mSrcIP);
        blkAdd("- destIP:%.*s\n", bound(it.mDestIP, sizeof(it.mDestIP)), it.mDestIP);
        blkAdd("- prId:%.*s\n", bound(it.mPrId, sizeof(it.mPrId)), it.mPrId);
        blkAdd("- puId:%.*s\n", bound(it.mPuId, sizeof(it.mPuId)), it.mPuId);
        blkAdd("- cgSvc:%.*s\n", bound(it.mCgSvc, sizeof(it.mCgSvc)), it.mCgSvc);
        blkAdd("- cdSvc:%.*s\n", bound(it.mCdSvc, sizeof(it.mCdSvc)), it.mCdSvc);
        blkAdd("- msg time sec:%d\n", (int)p.mMsgTimeSec);
        blkAdd("- msg time usec:%d\n", (int)p.mMsgTimeMcr);
        blkAdd("- msg brief:%.*s\n", bound(p.mMsgBrief, sizeof(p.mMsgBrief)), p.mMsgBrief);
        // The detail contributes only its length; its content is not logged.
        blkAdd("- msg detail len:%d\n", (int)p.mMsgDetailLen);
        blkAdd("- result:%s\n", p.mResult != 0 ? "success" : "fail");
        blkAdd("- result msg:%.*s\n", bound(p.mResultMsg, sizeof(p.mResultMsg)), p.mResultMsg);
        break;
    }
    // The block keeps the choice line added above and is still written by the caller.
    default: ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid mTraceChoice(%d)", (int)t.mTraceChoice); break;
    }
}

} // namespace

// Counterpart of oalReqLogWrite for the outgoing direction; here too libType must match the union
// member that was filled.
OalRtn oalResLogWrite(OalLib libType, const OalRes* pRes, OaLog* pOaLog)
{
    if (pRes == nullptr || pOaLog == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Invalid NULL input");
        return oalRtn_NullPointer;
    }
    blkStart();
    blkAdd("OUT>\n");
    // Event blocks go without these two lines; every other library gets them, even one without a
    // case below.
    if (libType != oalLib_Event) {
        blkAdd("- response Id:%d\n", (int)pRes->mId);
        blkAdd("- isLast:%d\n", (int)pRes->mIsLast);
    }
    switch (libType) {
    case oalLib_Event: {
        const OalEventResInfo& e = pRes->u.mEventResInfo;
        blkAdd("- event id:  %d\n", (int)e.mEventId);
        blkAdd("- threshold: %d\n", (int)e.mThresholdVal);
        blkAdd("- isAlarmOn: %d\n", (int)e.mIsAlarmOn);
        blkAdd("- info len:  %d\n", (int)e.mInfoLen);
        // The length limits the read, and an earlier NUL ends it: with mInfoLen 10 and the text
        // "abc", three characters are printed.
        blkAdd("- info:[%.*s]\n", bound(e.mInfo, e.mInfoLen), e.mInfo ? e.mInfo : "");
        blkAdd("- proc key len:%d\n", (int)e.mProcKeyLen);
        blkAdd("- proc key:[%.*s]\n", bound(e.mProcKey, e.mProcKeyLen), e.mProcKey ? e.mProcKey : "");
        // Starts out empty, so the line below has a valid string even if the conversion stores
        // nothing.
        xc8 when[20] = "";
        oaUtilTime2Str(e.mOccurTime, when, sizeof(when));
        blkAdd("- occurTime: %ld (%s)\n", (long)e.mOccurTime, when);
        blkAdd("- vCluster id: %d\n", (int)e.mVClusterId);
        break;
    }
    case oalLib_Msrmt: {
        const OalMsrmtResInfo& m = pRes->u.mMsrmtResInfo;
        blkAdd("- data num:%d\n", (int)m.mNum);
        xui32 num = m.mNum < OAL_DATA_MAX ? m.mNum : OAL_DATA_MAX;
        // Each entry is a pointer with its own length, so an entry with a null pointer prints as
        // empty brackets.
        for (xui32 i = 0; i < num; i++)
            blkAdd("- data[%.*s]\n", bound(m.mData[i].mData, m.mData[i].mLen),
                   m.mData[i].mData ? m.mData[i].mData : "");
        break;
    }
    case oalLib_Conf: {
        const OalConfResInfo& c = pRes->u.mConfResInfo;
        blkAdd("- result:%d\n", (int)c.mResult);
        // Error details appear only for a failed result, but the parameter list follows in either
        // case.
        if (c.mResult == uFalse) {
            blkAdd("- errorCode:%d\n", (int)c.mErrorCode);
            blkAdd("- errorInfoLen:%d\n", (int)c.mErrorInfoLen);
            if (c.mErrorInfoLen != 0)
                blkAdd("- errorInfo:%.*s\n", bound(c.mErrorInfo, c.mErrorInfoLen), c.mErrorInfo ? c.mErrorInfo : "");
        }
        blkAdd("- para num:%d\n", (int)c.mParaList.mNum);
        paraLines(c.mParaList);
        break;
    }
    case oalLib_Trace: traceLines(pRes->u.mTraceResInfo); break;
    default: ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "no log libType(%s)", oalLib2Str(libType)); break;
    }
    return blkWrite(pOaLog);
}
