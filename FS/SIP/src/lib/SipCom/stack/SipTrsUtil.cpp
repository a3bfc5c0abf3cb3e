// Printers of the transaction layer, the timer table's access functions and
// the stack's wall clock.
#include <cstring>
#include <sys/time.h>

#include "BASE/Gen/GenSipHash.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/URandom.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "SipLayerOf.h"

namespace {
const char kSrc[] = "SipTrsUtil.cpp";

int defaultTimeOfDay(timeval* tv) { return gettimeofday(tv, nullptr); }

// Never null, since the setter puts the default in place of null; sipUtilGetTimeOfDay calls it
// unchecked.
SipUtilTimeOfDayFn gTimeOfDayFn = defaultTimeOfDay;

// Guards the arrays indexed by timer type; sipTrsTimerMax itself is out of range.
inline bool validTimer(SipTrsTimerType t) { return t >= sipTrsTimerT1 && t < sipTrsTimerMax; }

// One buffer for the process, which keeps 16 KB off the stack; each message logged overwrites the
// one before.
xc8 gRecvText[16384];
} // namespace

// Written directly, since it is built for every request sent.
void sipTrsRelayBranch(xui8 cluster, xui8 inst, xc8 (&out)[8])
{
    static const char kHex[] = "0123456789abcdef";
    // Two digits for each number, leading zero included, so the text has a fixed length: cluster
    // 0x1a with instance 3 gives "v1ai03", six characters and the NUL.
    out[0] = 'v';
    out[1] = kHex[cluster >> 4];
    out[2] = kHex[cluster & 0xf];
    out[3] = 'i';
    out[4] = kHex[inst >> 4];
    out[5] = kHex[inst & 0xf];
    out[6] = '\0';
}
static_assert(sizeof(SipTpInfo::mClusterId) == 1 && sizeof(SipEntity::mInstNum) == 1,
              "two hex digits hold each part of the relay's branch value");

void sipTrsLogReceived(const char* src, int line, SipMethod method, SipRspCls rspCls, xui16 rspCode,
                       const SipTpInfo& tpInfo, const xc8* pEncMsg, xui32 encMsgLen)
{
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        // Both address texts are used in one log call, so each needs a buffer of its own. They are
        // built only with the level on.
        xc8 rmt[128], loc[128];
        uLogGen(LOG_DEB0, src, line, ">>> SIP message(%s/%s/%d) received (%s --> %s)", STR_SipMethod(method, uTrue),
                STR_SipRspCls(rspCls), (int)rspCode,
                STR_SipAddress(const_cast<SipAddress*>(&tpInfo.mRemoteAddr), rmt, sizeof(rmt)),
                STR_SipAddress(const_cast<SipAddress*>(&tpInfo.mLocalAddr), loc, sizeof(loc)));
    }
    // Each message whole: a debug level, never one a live node runs with.
    if (pEncMsg != nullptr && encMsgLen != 0 && ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        xui32 n = sipMsgUtilLogText(pEncMsg, encMsgLen, gRecvText, sizeof(gRecvText));
        // The length n bounds the print, so the text needs no NUL.
        uLogGen(LOG_DEB0, src, line, "<<< SIP MESSAGE RECEIVED >>> \n%.*s", (int)n, gRecvText);
    }
}

int sipUtilGetTimeOfDay(timeval* tv) { return gTimeOfDayFn(tv); }

void sipUtilSetTimeOfDayFn(SipUtilTimeOfDayFn fn) { gTimeOfDayFn = fn != nullptr ? fn : defaultTimeOfDay; }

const xc8* STR_SipTrsState(SipTrsState state)
{
    // In the order of the enum from sipTrsStateIdle on: a state added there needs its text at the
    // same place here.
    static const xc8* const kText[] = {"Idle",       "Trying",    "Calling",   "Proceeding",
                                       "Completed",  "Confirmed", "Terminated"};
    if (state < sipTrsStateIdle || state > sipTrsStateTerminated)
        return "Unknown";
    return kText[state - sipTrsStateIdle];
}

const xc8* STR_SipTrsEvent(SipTrsEvent event)
{
    static const xc8* const kText[] = {"TimeOut", "NoACK", "TransportErr", "ProvRetransTimeOut",
                                       "ServerTimeOut"};
    if (event < sipTrsEventTimeOut || event > sipTrsEventServerTimeOut)
        return "Unknown";
    return kText[event];
}

const xc8* STR_SipTrsTimerType(SipTrsTimerType type)
{
    // One text for each type from sipTrsTimerT1 up to sipTrsTimerMax, in the enum's order.
    // validTimer bounds the index by the enum, not by this table, so the two must grow together.
    static const xc8* const kText[] = {"TimerT1", "TimerT2", "TimerT4",     "TimerA",
                                       "TimerB",  "TimerC",  "TimerD",      "TimerE",
                                       "TimerF",  "TimerG",  "TimerH",      "TimerI",
                                       "TimerJ",  "TimerK",  "HoldMsg",     "ProvRetrans",
                                       "ServerTimeOut"};
    if (!validTimer(type))
        return "Unknown";
    return kText[type - sipTrsTimerT1];
}

const xc8* STR_SipUserType(SipUserType type)
{
    switch (type) {
    case sipUserType_None:
        return "None";
    case sipUserType_App:
        return "App";
    case sipUserType_RegCore:
        return "RegCore";
    case sipUserType_Dialog:
        return "Dialog";
    }
    return "Unknown";
}

// Hands out the entity's own table, not a copy: a write through the pointer changes the timers at
// once, without the type check and the log line of sipTrsSetTimeVal.
SipRtn sipTrsGetCfgTime(SipEntity* pEntity, SipTrsCfgTime** ppCfgTime)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || ppCfgTime == nullptr)
        return sipRtn_BadArg;
    *ppCfgTime = &pEntity->mTrsEntity->mTrsCfgTime;
    return sipRtn_OK;
}

SipRtn sipTrsSetCfgTime(SipEntity* pEntity, SipTrsCfgTime* pCfgTime)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || pCfgTime == nullptr)
        return sipRtn_BadArg;
    // The whole table is copied, so the caller's may go afterwards. No value is checked, and each
    // one replaces what was set before.
    pEntity->mTrsEntity->mTrsCfgTime = *pCfgTime;
    return sipRtn_OK;
}

SipRtn sipTrsGetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32* pTimerValue)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || pTimerValue == nullptr)
        return sipRtn_BadArg;
    if (!validTimer(timerType))
        return sipRtn_InvalParam;
    *pTimerValue = pEntity->mTrsEntity->mTrsCfgTime.mValue[timerType];
    return sipRtn_OK;
}

SipRtn sipTrsSetTimeVal(SipEntity* pEntity, SipTrsTimerType timerType, xui32 timerValue)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr)
        return sipRtn_BadArg;
    if (!validTimer(timerType))
        return sipRtn_InvalParam;
    // A reference, so that the log line can show the old value before it is overwritten.
    xui32& v = pEntity->mTrsEntity->mTrsCfgTime.mValue[timerType];
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "sipTrsSetTimeVal] %s: %u --> %u", STR_SipTrsTimerType(timerType),
         (unsigned)v, (unsigned)timerValue);
    v = timerValue;
    return sipRtn_OK;
}

// Both settings are written on each call: to change one, pass the other's present value.
SipRtn sipTrsSetAutoResend(SipEntity* pEntity, Boolean inv2xxACK, Boolean inv2xx)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr)
        return sipRtn_BadArg;
    pEntity->mTrsEntity->mAutoAckReSend = inv2xxACK;
    pEntity->mTrsEntity->mAuto2xxReSend = inv2xx;
    return sipRtn_OK;
}

// --- Branch helpers -------------------------------------------------------------------

namespace {
// The usual base64 alphabet with '-' and '_' as its last two characters. b64Value is its inverse
// and must change with it.
const xc8 kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The fill is itself a character of the alphabet, with value 49, so a decoder can't tell it from
// data and has to know the length.
const xc8 kB64Fill = 'x';

// Process-wide: two entities never hand out the same id in one microsecond.
xui32 gGidCounter = 0;

// Low byte first whatever the machine's byte order: 0x1234 over two bytes is written as 34 12.
// Bits above n bytes are dropped.
inline void putLe(xuc8* p, xui32 v, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (xuc8)(v >> (8 * i));
}
} // namespace

Boolean sipTrsUtilBase64Encode(const xuc8* src, xui32 srcLen, xuc8* dst, xui32 dstLen)
{
    if (src == nullptr || dst == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "Invalid NULL(%p/%p) for sipUtilBase64Encode()",
             (const void*)src, (void*)dst);
        return uFalse;
    }
    // Room for the full groups and one more of four: 16 bytes make 5 groups and a rest, so 24
    // characters. A multiple of three is asked for the extra group too, though it writes none: 3
    // bytes need room for 8 and write 4. No NUL is written.
    xui32 minLen = 4 * (srcLen / 3) + 4;
    if (dstLen < minLen) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "Invalid dstLen(%d), minLen(%d)", (int)dstLen, (int)minLen);
        return uFalse;
    }
    xui32 i = 0, o = 0;
    for (; i + 3 <= srcLen; i += 3) {
        // Three bytes side by side make 24 bits, cut into four sixes from the top: "Man" is
        // 0x4D616E and gives "TWFu".
        xui32 v = ((xui32)src[i] << 16) | ((xui32)src[i + 1] << 8) | src[i + 2];
        dst[o++] = (xuc8)kB64[(v >> 18) & 0x3F];
        dst[o++] = (xuc8)kB64[(v >> 12) & 0x3F];
        dst[o++] = (xuc8)kB64[(v >> 6) & 0x3F];
        dst[o++] = (xuc8)kB64[v & 0x3F];
    }
    xui32 rest = srcLen - i;
    if (rest == 1) {
        // One byte left: its 8 bits take two characters, the second ending in four zero bits, and
        // two fills complete the group.
        xui32 v = (xui32)src[i] << 16;
        dst[o++] = (xuc8)kB64[(v >> 18) & 0x3F];
        dst[o++] = (xuc8)kB64[(v >> 12) & 0x3F];
        dst[o++] = (xuc8)kB64Fill;
        dst[o++] = (xuc8)kB64Fill;
    } else if (rest == 2) {
        // Two bytes left: 16 bits take three characters, the last ending in two zero bits, then
        // one fill.
        xui32 v = ((xui32)src[i] << 16) | ((xui32)src[i + 1] << 8);
        dst[o++] = (xuc8)kB64[(v >> 18) & 0x3F];
        dst[o++] = (xuc8)kB64[(v >> 12) & 0x3F];
        dst[o++] = (xuc8)kB64[(v >> 6) & 0x3F];
        dst[o++] = (xuc8)kB64Fill;
    }
    return uTrue;
}

namespace {
// The id's record: 64 bits of the random source beside the process's
// counter, the clock sequence and the second, which keep ids of one
// process apart whatever the draws.
void fillGid(xui16* pClockSeq, timeval* pSavedUTCTime, xuc8* rec)
{
    // Zeroed first, so a clock function that fails without writing leaves a defined time.
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    // The caller keeps the sequence between calls. It counts up to 8192 and then starts again at
    // 0.
    xui16 seq = (xui16)(*pClockSeq + 1);
    if (seq > 8192)
        seq = 0;
    *pClockSeq = seq;
    *pSavedUTCTime = now;
    // The record's layout: random in bytes 0 to 7, the counter in 8 to 11, the sequence in 12 and
    // 13, the second in 14 and 15. sipTrsUtilIsOwnBranch reads the second from there, so the
    // places are fixed.
    uRandFill(rec, 8);
    putLe(rec + 8, gGidCounter++, 4);
    // The sequence's 13 bits fill the top of the 16: sequence 5 becomes 40.
    putLe(rec + 12, (xui32)(seq & 0x1FFF) << 3, 2);
    // Only the low 16 bits fit, and they repeat after 65536 seconds, about 18 hours.
    putLe(rec + 14, (xui32)now.tv_sec, 2);
}

// The keyed hash that marks a branch as issued here: of the branch's text
// before its id (cookie and the cluster's mark), the id's record, the whole
// second it was issued in (the record keeps only its low 16 bits) and the
// sent-by the branch goes with (host without brackets, case folded; the
// port its transport's default when none is written).
xui64 branchMac(const xuc8 (&key)[16], const xc8* prefix, xui32 prefixLen, const xuc8* rec, xi64 issuedSec,
                const SipViaValue& via)
{
    GenSipHash24 h(key);
    h.mAdd(prefix, prefixLen);
    // Just the 16 bytes of the id's record: both callers pass a 24-byte buffer whose last 8 bytes
    // are for the hash itself.
    h.mAdd(rec, 16);
    xuc8 sec[8];
    // Laid out low byte first by hand, so the hash doesn't depend on the machine's byte order.
    for (int i = 0; i < 8; i++)
        sec[i] = (xuc8)((xui64)issuedSec >> (8 * i));
    h.mAdd(sec, sizeof(sec));
    const xc8* host = via.mSentBy.mHost.mValue;
    size_t     n = strnlen(host, sizeof(via.mSentBy.mHost.mValue));
    // A bracketed IPv6 host hashes as the bare one does. The length check keeps host[n - 1] inside
    // the text and n from going below zero.
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']')
        host++, n -= 2;
    for (size_t i = 0; i < n; i++) {
        // Folded by hand, for ASCII letters only, so no locale can change the hash between issue
        // and check.
        const xc8 c = host[i] >= 'A' && host[i] <= 'Z' ? (xc8)(host[i] - 'A' + 'a') : host[i];
        h.mAdd(&c, 1);
    }
    // A Via with no port hashes like one with the default written out, 5061 for TLS and 5060 for
    // the rest, so a peer adding or dropping it doesn't break the match.
    const xui16 port = via.mSentBy.mPort != 0 ? via.mSentBy.mPort : via.mSentProtocol == sipProtocol_tls ? 5061 : 5060;
    const xuc8  p[2] = {(xuc8)port, (xuc8)(port >> 8)};
    h.mAdd(p, sizeof(p));
    return h.mEnd();
}

// Six bits of a character of kB64, or -1.
int b64Value(xc8 c)
{
    // The three ranges follow each other in kB64: 'A' is 0, 'a' is 26 and '0' is 52.
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '-' ? 62 : c == '_' ? 63 : -1;
}
} // namespace

SipRtn sipTrsUtilGenerateGID(xui16* pClockSeq, timeval* pSavedUTCTime, xc8* pBuff,
                             xui32 buffLen, xui32* pUsedLen)
{
    if (pBuff == nullptr || buffLen < SIP_LID_HEX_LEN || pClockSeq == nullptr ||
        pSavedUTCTime == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "sipTrsUtilGenerateGID] invalid parampBuff=%p, bufflen(%d) < SIP_LID_HEX_LEN(%d)",
             (void*)pBuff, (int)buffLen, (int)SIP_LID_HEX_LEN);
        return sipRtn_BadArg;
    }
    xuc8 rec[16];
    fillGid(pClockSeq, pSavedUTCTime, rec);

    // 16 bytes encode to 22 characters that carry data and 2 of fill.
    constexpr xui32 encLen = 24;
    if (buffLen < encLen || !sipTrsUtilBase64Encode(rec, sizeof(rec), (xuc8*)pBuff, buffLen)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "Invalid dstLen(%d), minLen(%d)", (int)buffLen,
             (int)encLen);
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUtilBase64Encode(%d,%d) Fail", (int)sizeof(rec),
             (int)buffLen);
        return sipRtn_InternalErr;
    }
    // The NUL is written only for a caller that asks for the length; with a null pUsedLen the
    // buffer holds the 24 encoded characters and no end mark.
    if (pUsedLen != nullptr) {
        *pUsedLen = SIP_TRS_GID_LEN;
        pBuff[SIP_TRS_GID_LEN] = 0;
    }
    return sipRtn_OK;
}

SipRtn sipTrsUtilBranchId(const xuc8 (&key)[16], xui16* pClockSeq, timeval* pSavedUTCTime,
                          const SipViaValue& via, const xc8* prefix, xui32 prefixLen, xc8* pBuff,
                          xui32 buffLen, xui32* pUsedLen)
{
    if (prefix == nullptr || pBuff == nullptr || pClockSeq == nullptr || pSavedUTCTime == nullptr ||
        pUsedLen == nullptr)
        return sipRtn_BadArg;
    if (buffLen < SIP_TRS_BRANCH_ID_LEN + 1)
        return sipRtn_BuffOverflow;
    // 16 bytes of record and 8 of hash. 24 divides by three, so the encoded id has no fill and
    // sipTrsUtilIsOwnBranch can decode it in plain groups of four.
    xuc8 rec[24];
    fillGid(pClockSeq, pSavedUTCTime, rec);
    // fillGid has just saved the time it put into the record, so hash and record hold the same
    // second. The prefix must be the very text that will stand before the id, and via must carry
    // the sent-by that is sent, or the branch won't be known again.
    const xui64 mac = branchMac(key, prefix, prefixLen, rec, pSavedUTCTime->tv_sec, via);
    // The low half first, which with putLe makes bytes 16 to 23 the whole hash, low byte first.
    putLe(rec + 16, (xui32)mac, 4);
    putLe(rec + 20, (xui32)(mac >> 32), 4);
    sipTrsUtilBase64Encode(rec, sizeof(rec), (xuc8*)pBuff, buffLen);
    pBuff[SIP_TRS_BRANCH_ID_LEN] = 0;
    *pUsedLen = SIP_TRS_BRANCH_ID_LEN;
    return sipRtn_OK;
}

// Tells a branch issued here from the key and the Via alone, with no list of the ids given out:
// the hash is worked out again and compared with the one in the id. The second and the hash are
// handed back only on a match, and how old a branch may be is left to the caller.
Boolean sipTrsUtilIsOwnBranch(const xuc8 (&key)[16], const SipViaValue& via, xi64 nowSec, xi64* pIssuedSec,
                              xui64* pMac)
{
    if (!(via.bit_mask & SipViaValue_branch_present))
        return uFalse;
    const xc8*  branch = via.mBranch;
    const xui32 len = (xui32)strnlen(branch, sizeof(via.mBranch));
    // Keeps prefixLen from going below zero. The cookie isn't compared here; as part of the prefix
    // it is covered by the hash.
    if (len < SIP_TRS_MAGIC_COOKIE_LEN + SIP_TRS_BRANCH_ID_LEN)
        return uFalse;
    // The id is found from the end, since the text before it may vary in length.
    const xui32 prefixLen = len - SIP_TRS_BRANCH_ID_LEN;
    const xc8*  id = branch + prefixLen;
    xuc8        rec[24];
    // Each four characters give three bytes back, so the id fills rec exactly. A character outside
    // the alphabet ends it at once.
    for (xui32 i = 0, o = 0; i < SIP_TRS_BRANCH_ID_LEN; i += 4) {
        xui32 v = 0;
        for (xui32 k = 0; k < 4; k++) {
            int b = b64Value(id[i + k]);
            if (b < 0)
                return uFalse;
            v = v << 6 | (xui32)b;
        }
        rec[o++] = (xuc8)(v >> 16);
        rec[o++] = (xuc8)(v >> 8);
        rec[o++] = (xuc8)v;
    }
    // The one second with the record's low 16 bits in the 18 hours up to
    // a little past now: a branch of another second, older ones included,
    // fails the hash.
    const xi64  latest = nowSec + SIP_TRS_BRANCH_AHEAD_SEC;
    const xui32 low = (xui32)rec[14] | (xui32)rec[15] << 8;
    // Steps back from latest by the difference of the low 16 bits. With latest 65546 and low 65530
    // the difference is 16, so issued is 65530, although latest has already wrapped to 10 in its
    // low bits.
    const xi64  issued = latest - (xi64)(((xui64)latest - low) & 0xFFFF);
    xui64       mac = branchMac(key, branch, prefixLen, rec, issued, via), got = 0;
    // From the top byte down, as sipTrsUtilBranchId wrote the hash low byte first.
    for (int i = 7; i >= 0; i--)
        got = got << 8 | rec[16 + i];
    if (mac != got)
        return uFalse;
    if (pIssuedSec != nullptr)
        *pIssuedSec = issued;
    if (pMac != nullptr)
        *pMac = mac;
    return uTrue;
}

Boolean sipTrsUtilIsExistMC(xc8* pRecvBranch, xui32 branchLen)
{
    if (pRecvBranch == nullptr || branchLen < SIP_TRS_MAGIC_COOKIE_LEN)
        return uFalse;
    // Exact case, and only the cookie's bytes are read, so the branch needs no NUL.
    return memcmp(pRecvBranch, "z9hG4bK", SIP_TRS_MAGIC_COOKIE_LEN) == 0 ? uTrue : uFalse;
}

// --- Settings of the send path ----------------------------------------------------------

SipRtn sipTrsSetViaControl(SipEntity* pEntity, Boolean doViaControl)
{
    SipRtn        r;
    // sipLayerOf sets r along with the layer, so r is the answer whether or not there is one to
    // write to.
    SipTrsEntity* e = sipLayerOf<&SipEntity::mTrsEntity>(pEntity, &r);
    if (e != nullptr)
        e->mDoViaControl = doViaControl;
    return r;
}

SipRtn sipTrsSetChgProtocol(SipEntity* pEntity, Boolean chgProtocol)
{
    SipRtn        r;
    SipTrsEntity* e = sipLayerOf<&SipEntity::mTrsEntity>(pEntity, &r);
    if (e != nullptr)
        e->mProtocolChg = chgProtocol;
    return r;
}

SipRtn sipTrsSetUDPMaxMsgLen(SipEntity* pEntity, xui32 maxLen)
{
    SipRtn        r;
    SipTrsEntity* e = sipLayerOf<&SipEntity::mTrsEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    // Zero is refused and the former limit stays. This comes after the entity's check, so a bad
    // entity is reported first.
    if (maxLen == 0)
        return sipRtn_BadArg;
    e->mUdpMaxMsgLen = maxLen;
    return sipRtn_OK;
}

SipRtn sipSetUUID(SipEntity* pEntity, xc8* uuid)
{
    if (pEntity == nullptr || uuid == nullptr)
        return sipRtn_BadArg;
    // The search stops at the limit, so a text with no NUL within it comes back as the limit
    // itself and is refused. The longest one taken is a character shorter, which leaves room for
    // the NUL.
    size_t len = strnlen(uuid, SIP_MAX_SIGCOMP_UUID_LEN);
    if (len >= SIP_MAX_SIGCOMP_UUID_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipSetUUID] uuid len(%d) > SIP_MAX_SIGCOMP_UUID_LEN(%d)",
             (int)strlen(uuid), (int)SIP_MAX_SIGCOMP_UUID_LEN);
        return sipRtn_BadArg;
    }
    SipTrsEntity* e = pEntity->mTrsEntity;
    if (e == nullptr)
        return sipRtn_InternalErr;
    memcpy(e->mUUID, uuid, len + 1);
    // Set after the text is in place, and left alone on each failing path, so an earlier UUID
    // stays in force.
    e->mIsSetUUID = uTrue;
    return sipRtn_OK;
}

SipRtn sipTrsUtilSetDftReason(SipEntity* pEntity, xui16 statusCode, xc8* pReason, xui32 buffLen)
{
    if (pEntity == nullptr || pReason == nullptr || statusCode == 0 || buffLen == 0)
        return sipRtn_BadArg;
    // A fixed floor, whatever the length of the phrase: 63 bytes are refused even for a short one.
    if (buffLen < 64) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsUtilSetDftReason] buffLen(%d) is too Small(%d)",
             (int)buffLen, 64);
        return sipRtn_BadArg;
    }
    if (statusCode < 100 || statusCode > 699) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "sipTrsUtilSetDftReason] Invalid statusCode. 100 > statusCode(%d), or statusCode(%d) > 699",
             (int)statusCode, (int)statusCode);
        return sipRtn_InvalParam;
    }
    // The rows start at status 100: 180 reads row 80 and 699 row 599, which is why the range check
    // must come first.
    const xc8* row = pEntity->mDftReason[statusCode - 100];
    // Bounded, since a row filled to its end has no NUL.
    size_t     len = strnlen(row, SipEntity::DFT_REASON_LEN);
    if (len == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsUtilSetDftReason] Default Reason(%d) does not Exist",
             (int)statusCode);
        return sipRtn_NotExist;
    }
    // A phrase may fill its 64 characters: it must fit with its NUL.
    if (len >= SipEntity::DFT_REASON_LEN || len + 1 > buffLen) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTrsUtilSetDftReason] Reason(%d) len(%d) > buffLen(%d)",
             (int)statusCode, (int)len, (int)buffLen);
        return sipRtn_ResourceLimit;
    }
    memcpy(pReason, row, len + 1);
    return sipRtn_OK;
}
