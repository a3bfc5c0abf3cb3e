// Reports of traced messages to the trace-report library, trace records
// sent to the trace manager, trace heads and the user part of a party id.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ATrcInternal.h"
#include "BASE/Util/ULog.h"

#define TLOG(lev, ...) ULOG(lev, MOD_APP, __FILE__, __VA_ARGS__)

namespace {

// Size with the closing NUL. addrText takes no length and writes up to this many bytes, so a
// buffer handed to it must be at least this long.
constexpr size_t kAddrLen = 128;

trace_dir mode2Dir(xi32 mode)
{
    if (mode == AS_TRC_TRF_RX)
        return DIR_RECV;
    if (mode == AS_TRC_TRF_TX)
        return DIR_SEND;
    return DIR_UNKNOWN;
}

bool given(const xc8* s)
{
    return s != nullptr && s[0] != '\0';
}

// Address texts are cut at 127 characters.
void addrText(xc8* out, BkIPvMode ipMode, const xc8* ip, long port)
{
    // Brackets keep the colons of an IPv6 address apart from the port: "::1" with 5060 becomes
    // "[::1]:5060". bkIPvModeAll takes the plain form. An address that fills the buffer pushes the
    // port out.
    if (ipMode == bkIPvModeV6)
        snprintf(out, kAddrLen, "[%s]:%ld", ip, port);
    else
        snprintf(out, kAddrLen, "%s:%ld", ip, port);
}

// Common end of the reports that take ports. It reads trcID->mask unchecked, so callers must
// refuse a null trcID first. uTrue means the library was called, not that it kept the report.
Boolean report(BkIPvMode ipMode, trace_protocol proto, trace_dir dir, AS_TRC_CALL_ID* trcID, const xc8* localIp,
               long localPort, const xc8* dstIp, long dstPort, const xc8* brief, const xc8* detail)
{
    TLOG(LOG_DEB3, "<vupaTrcReport> invoke");
    xc8 local[kAddrLen] = "";
    xc8 remote[kAddrLen] = "";
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (localIp != nullptr)
        addrText(local, ipMode, localIp, localPort);
    if (dstIp != nullptr)
        addrText(remote, ipMode, dstIp, dstPort);
    if (brief == nullptr)
        brief = "";
    if (detail == nullptr)
        detail = "";
    ntrace_trace(trcID->mask, &now, proto, local, remote, dir, brief, (uint32_t)strlen(brief), detail,
                 (uint32_t)strlen(detail));
    return uTrue;
}

// Cuts src to room - 1 characters and always closes dst: with room 32, 50 characters become 31 and
// a NUL. room must be at least 1, or room - 1 wraps round. A null src gives "".
void copyBounded(xc8* dst, size_t room, const xc8* src)
{
    size_t n = src == nullptr ? 0 : strnlen(src, room - 1);
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// An entity started with AS_TRC_NULL lets the call key decide: a key with its top bit set, such as
// 0x80000000 (8 after the shift), gives AS_TRC_IFT, while 0x7FFFFFFF (7) keeps AS_TRC_NULL.
AS_TRC_TYPE recordType(const ATrcEntity* e, const AS_TRC_CALL_ID* tcid)
{
    if (e->mObj.trcType == AS_TRC_NULL && (tcid->callKey >> 28) >= 8)
        return AS_TRC_IFT;
    return e->mObj.trcType;
}

// The checks every trace record begins with.
bool recordAllowed(const AS_TRC_CALL_ID* tcid)
{
    // The callers use g_aTrcEntity and tcid without another check, so both are settled here. The
    // null test on tcid must stay before the read of its mask. Mask 0 stands for no job and is
    // refused.
    if (!g_trcIsSetup || g_aTrcEntity == nullptr || tcid == nullptr || tcid->mask == 0) {
        TLOG(LOG_DEB1, "<trcLog> g_trcIsSetup(%d), tcid->mask(%d)", (int)g_trcIsSetup,
             tcid == nullptr ? 0 : (int)tcid->mask);
        return false;
    }
    // The remainder is the job index: 2080001 leaves 80001, above the limit of 80000, and is
    // refused. A mask below the unit, such as 42, skips this test and passes.
    if (tcid->mask >= ATRC_REG_SYS_UNIT && tcid->mask % ATRC_REG_SYS_UNIT > ATRC_JOB_IDX_MAX) {
        TLOG(LOG_MIN, "<trcLog> JobId is out of range (%u, %x)", tcid->mask, tcid->mask);
        return false;
    }
    return true;
}

xc8* detailArea(ATrcEntity* e)
{
    return e->mTrcMsg.mBody + MA_TRC_DATA_DETAIL_OFF;
}

// Completes the record in the entity's buffer and sends it. It leaves the text offsets alone; the
// callers reset them only after uTrue, so that a failed send does not lose pending pieces.
// detailLen counts no NUL and has to fit the 16-bit length field.
Boolean sendRecord(ATrcEntity* e, const AS_TRC_CALL_ID* tcid, AS_TRC_HEAD* head, xui32 detailLen)
{
    MA_nfTrcDataType* d = e->mTrcData;
    d->jobId = tcid->mask;
    d->msgDetailLen = (xui16)detailLen;
    d->trcType = recordType(e, &d->callId);
    if (head != nullptr)
        d->msgHead = *head;
    IpcMsg* m = &e->mTrcMsg;
    m->mHead.mMsgID = MA_nfTrcData;
    m->mHead.mSrcID = e->mMyIpcID;
    m->mHead.mDestID = e->mDestIpcID;
    // Only the used part of the detail area is sent: one character of detail makes a body of 937
    // bytes, 936 of them for the fixed part.
    m->mHead.mBodyLen = MA_TRC_DATA_HEAD_LEN + detailLen;
    IpcRtn r = atrcSend(m);
    if (r != ipcRtn_SUCCESS) {
        TLOG(LOG_MIN, "<%s> ipcSend() fail. head[%s] err[%s]", "trcLog", ipcUtilMsgHead2Str(&m->mHead),
             ipcRtn2Str(r));
        TLOG(LOG_CRIT, "<trcLog> MA_nfTrcData Msg Sending Fail");
        return uFalse;
    }
    return uTrue;
}

// Builds a whole record in the same buffer the piecewise trcLog uses, so it overwrites pieces
// still waiting there. The texts are copied, not formatted, and percent signs in them stay as they
// are.
Boolean logOnce(AS_TRC_CALL_ID* tcid, xi32 event, AS_TRC_HEAD* head, AS_TRC_GUI* gui, const xc8* brf,
                const xc8* det)
{
    if (!recordAllowed(tcid))
        return uFalse;
    ATrcEntity*       e = g_aTrcEntity;
    MA_nfTrcDataType* d = e->mTrcData;
    memset(d, 0, MA_TRC_DATA_HEAD_LEN);
    d->callId = *tcid;
    gettimeofday(&d->msgTime, nullptr);
    // As unsigned, a negative event becomes a huge number, so one comparison refuses -1 as well as
    // 4.
    if ((xui32)event > 3) {
        TLOG(LOG_MIN, "<trcLog> Invalid event(%d)", event);
        return uFalse;
    }
    d->eventType = (xui32)event;
    if (gui != nullptr)
        d->guiData = *gui;
    copyBounded(d->msgBrief, ATRC_BRIEF_MAX + 1, brf);
    xc8* da = detailArea(e);
    copyBounded(da, ATRC_DETAIL_MAX + 1, det);
    xui32 dlen = (xui32)strlen(da);
    if (!sendRecord(e, tcid, head, dlen))
        return uFalse;
    e->mBrfOffset = 0;
    e->mDetOffset = 0;
    return uTrue;
}

// Appends formatted text at *off in an area of max characters; the offset
// stops at max.
void appendAt(xc8* area, xui32* off, xui32 max, const xc8* format, va_list ap)
{
    if (*off >= max)
        return;
    // The room counts the NUL. With max 512 and *off 510 there is room for 3 bytes; a text of 10
    // characters is cut to 2, yet vsnprintf returns 10, which is why the step added below is
    // limited to max - *off.
    int n = vsnprintf(area + *off, max + 1 - *off, format, ap);
    if (n <= 0)
        return;
    *off += (xui32)n < max - *off ? (xui32)n : max - *off;
}

// Both checks come before the first write, so a refused call leaves the head as it was. fn serves
// only the log lines. A missing hostname is allowed and stays empty from the clearing.
Boolean setHead(const xc8* fn, const xc8* prot, AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname,
                const xc8* entity)
{
    if (trcHead == nullptr) {
        TLOG(LOG_MIN, "<%s> invalid parameter-trcHead is null", fn);
        return uFalse;
    }
    if (entity == nullptr) {
        TLOG(LOG_MIN, "<%s> invalid parameter-entity is null", fn);
        return uFalse;
    }
    memset(trcHead, 0, sizeof(*trcHead));
    snprintf(trcHead->prot, sizeof(trcHead->prot), "%s", prot);
    trcHead->mode = (AS_TRC_TRF_MODE)mode;
    copyBounded(trcHead->ent, sizeof(trcHead->ent), entity);
    if (given(hostname))
        copyBounded(trcHead->hostname, sizeof(trcHead->hostname), hostname);
    TLOG(LOG_DEB3, "<%s> success to set trace head mode(%d), hostname(%s) entity(%s)", fn, mode, trcHead->hostname,
         trcHead->ent);
    return uTrue;
}

} // namespace

// --- Reports to the trace-report library ----------------------------------------------

Boolean sipTrcReport(xui64, AS_TRC_CALL_ID* trcID, xi32 mode, xi32, const xc8* localIp, xi32 localPort,
                     const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail)
{
    return sipTrcReport(bkIPvModeAll, 0, trcID, mode, 0, localIp, localPort, dstIp, dstPort, brief, detail);
}

Boolean sipTrcReport(BkIPvMode ipMode, xui64, AS_TRC_CALL_ID* trcID, xi32 mode, xi32, const xc8* localIp,
                     xi32 localPort, const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail)
{
    TLOG(LOG_DEB3, "<sipTrcReport> invoke");
    if (trcID == nullptr) {
        TLOG(LOG_MIN, "<sipTrcReport> invalid parameter-trcID is null");
        return uFalse;
    }
    return report(ipMode, PROTO_SIP, mode2Dir(mode), trcID, localIp, localPort, dstIp, dstPort, brief, detail);
}

Boolean diamTrcReport(xui64, AS_TRC_CALL_ID* trcID, xi32 mode, xi32, const xc8* localIp, xi32 localPort,
                      const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail)
{
    return diamTrcReport(bkIPvModeAll, 0, trcID, mode, 0, localIp, localPort, dstIp, dstPort, brief, detail);
}

Boolean diamTrcReport(BkIPvMode ipMode, xui64, AS_TRC_CALL_ID* trcID, xi32 mode, xi32, const xc8* localIp,
                      xi32 localPort, const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail)
{
    TLOG(LOG_DEB3, "<diamTrcReport> invoke");
    if (trcID == nullptr) {
        TLOG(LOG_MIN, "<diamTrcReport> invalid parameter-trcID is null");
        return uFalse;
    }
    // Unlike the SIP report, this one needs a destination, and an empty text counts as none.
    if (!given(dstIp)) {
        TLOG(LOG_MIN, "<diamTrcReport> invalid parameter-dstIp is null");
        return uFalse;
    }
    return report(ipMode, PROTO_DIAMETER, mode2Dir(mode), trcID, localIp, localPort, dstIp, dstPort, brief, detail);
}

Boolean diamTrcReport(xui64, AS_TRC_CALL_ID*, xi32, xi32, const xc8*, const xc8*, const xc8*, const xc8*,
                      const xc8*)
{
    return uFalse;
}

Boolean dnsTrcReport(xui64, AS_TRC_CALL_ID* trcID, xi32 mode, xi32, const xc8* localIp, xi32 locPort,
                     const xc8* dstIp, xi32 dstPort, const xc8*, const xc8* Cg, const xc8* Cd, const xc8*,
                     const xc8* brief, const xc8* detail)
{
    TLOG(LOG_DEB3, "<dnsTrcReport> invoke");
    if (trcID == nullptr) {
        TLOG(LOG_MIN, "<dnsTrcReport> invalid parameter-trcID is null");
        return uFalse;
    }
    if (!given(dstIp)) {
        TLOG(LOG_MIN, "<dnsTrcReport> invalid parameter-dstIp is null");
        return uFalse;
    }
    // One of the two is enough. They only decide whether the report is made; neither is passed on.
    if (!given(Cg) && !given(Cd)) {
        TLOG(LOG_MIN, "<dnsTrcReport> invalid Cg(%p) or Cd(%p) is null", (const void*)Cg, (const void*)Cd);
        return uFalse;
    }
    return report(bkIPvModeAll, PROTO_UNKNOWN, mode2Dir(mode), trcID, localIp, locPort, dstIp, dstPort, brief,
                  detail);
}

Boolean vupaTrcReport(BkIPvMode ipMode, trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID,
                      const xc8* localIp, xui32 locPort, const xc8* dstIp, xui32 dstPort, const xc8* brief,
                      const xc8* detail)
{
    if (trcID == nullptr) {
        TLOG(LOG_MIN, "<vupaTrcReport> invalid parameter-trcID is null");
        return uFalse;
    }
    return report(ipMode, protocol, dir, trcID, localIp, locPort, dstIp, dstPort, brief, detail);
}

Boolean vupaTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID, const xc8* localIp,
                      xui32 locPort, const xc8* dstIp, xui32 dstPort, const xc8* brief, const xc8* detail)
{
    return vupaTrcReport(bkIPvModeAll, protocol, dir, trcID, localIp, locPort, dstIp, dstPort, brief, detail);
}

// The addresses arrive as finished texts, so no port or brackets are added. They are cut at 127
// characters, and null becomes "".
Boolean vupaTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID, const xc8* localAddr,
                      const xc8* dstAddr, const xc8* brief, const xc8* detail)
{
    TLOG(LOG_DEB3, "<vupaTrcReport> invoke");
    if (trcID == nullptr) {
        TLOG(LOG_MIN, "<vupaTrcReport> invalid parameter-trcID is null");
        return uFalse;
    }
    xc8 local[kAddrLen];
    xc8 remote[kAddrLen];
    copyBounded(local, sizeof(local), localAddr);
    copyBounded(remote, sizeof(remote), dstAddr);
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (brief == nullptr)
        brief = "";
    if (detail == nullptr)
        detail = "";
    ntrace_trace(trcID->mask, &now, protocol, local, remote, dir, brief, (uint32_t)strlen(brief), detail,
                 (uint32_t)strlen(detail));
    return uTrue;
}

// --- Trace records to the trace manager --------------------------------------------------

Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, TrcLogType type, AS_TRC_HEAD* head, const xc8* format, ...)
{
    // Records may be built over several calls: TRC_BWT and TRC_DWT add to the brief or the detail
    // and wait, TRC_BRF and TRC_DET add and then send everything gathered. The pieces share the
    // one buffer of g_aTrcEntity, so a record has to be finished before the next is begun.
    if (!recordAllowed(tcid))
        return uFalse;
    ATrcEntity*       e = g_aTrcEntity;
    MA_nfTrcDataType* d = e->mTrcData;
    // While no brief text is held, each call sets id, time and event anew; once there is some they
    // stay. Pieces with event 2, then 3, are sent with event 2 and the time of the first.
    if (e->mBrfOffset == 0) {
        d->callId = *tcid;
        gettimeofday(&d->msgTime, nullptr);
        if ((xui32)event > 3) {
            TLOG(LOG_MIN, "<trcLog> Invalid event(%d)", event);
            return uFalse;
        }
        d->eventType = (xui32)event;
    }
    if (format == nullptr)
        format = "";
    va_list ap;
    va_start(ap, format);
    switch (type) {
    case TRC_BRF:
    case TRC_BWT:
        appendAt(d->msgBrief, &e->mBrfOffset, ATRC_BRIEF_MAX, format, ap);
        break;
    case TRC_DET:
    case TRC_DWT:
        appendAt(detailArea(e), &e->mDetOffset, ATRC_DETAIL_MAX, format, ap);
        break;
    default:
        va_end(ap);
        TLOG(LOG_MIN, "<trcLog> Invalid Trace Type");
        return uFalse;
    }
    va_end(ap);
    if (type == TRC_BWT || type == TRC_DWT)
        return uTrue;
    // Returning here keeps the offsets: after a failed "p", a later "q" is sent as "pq".
    if (!sendRecord(e, tcid, head, e->mDetOffset))
        return uFalse;
    memset(d, 0, MA_TRC_DATA_HEAD_LEN);
    e->mBrfOffset = 0;
    e->mDetOffset = 0;
    return uTrue;
}

Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, AS_TRC_HEAD* head, const xc8* brfdata, const xc8* detdata)
{
    return logOnce(tcid, event, head, nullptr, brfdata, detdata);
}

Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, AS_TRC_HEAD* head, AS_TRC_GUI* guidata, const xc8* brfdata,
               const xc8* detdata)
{
    return logOnce(tcid, event, head, guidata, brfdata, detdata);
}

// --- Heads, ids, party ids ----------------------------------------------------------------

Boolean sipTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity)
{
    return setHead("sipTrcSetHead", "SIP", trcHead, mode, hostname, entity);
}

Boolean diamTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity)
{
    return setHead("diamTrcSetHead", "DIA", trcHead, mode, hostname, entity);
}

Boolean dnsTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity)
{
    return setHead("dnsTrcSetHead", "DNS", trcHead, mode, hostname, entity);
}

Boolean sipTrcSetID(xui64, xc8*, xc8*, AS_TRC_CALL_ID*)
{
    return uTrue;
}

Boolean diamTrcSetID(xui64, xc8*, xc8*, AS_TRC_CALL_ID*)
{
    return uTrue;
}

Boolean dnsTrcSetID(xui64, xc8*, xc8*, AS_TRC_CALL_ID*)
{
    return uTrue;
}

// Returns a static buffer, never null, that the next call overwrites: copy the text before calling
// again, and do not call from two threads at once.
xc8* parseDn(const xc8* entity)
{
    static xc8 dstDn[32];
    // At most 31 bytes are copied on either path, so this clearing also supplies the closing NUL.
    memset(dstDn, 0, sizeof(dstDn));
    if (entity == nullptr)
        return dstDn;
    const xc8* from = entity;
    if (strncmp(entity, "sip:", 4) == 0) {
        from = entity + 4;
    } else if (strncmp(entity, "tel:", 4) == 0) {
        const xc8* rest = entity + 4;
        size_t     n = strnlen(rest, sizeof(dstDn));
        // A number is taken whole or not at all: 31 digits fit, 32 give an empty text. An '@' is
        // not a stop here, so "tel:1@x" gives "1@x".
        if (n < sizeof(dstDn))
            memcpy(dstDn, rest, n);
        return dstDn;
    }
    // Ends at '@', at the NUL or after 31 characters, so a longer user part is cut rather than
    // refused.
    size_t n = 0;
    while (n < sizeof(dstDn) - 1 && from[n] != '\0' && from[n] != '@')
        n++;
    memcpy(dstDn, from, n);
    return dstDn;
}
