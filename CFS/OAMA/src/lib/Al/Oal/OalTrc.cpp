/*
 * Describes a traced message as an OalTraceItem, asks the agent which trace jobs want it, and
 * sends its text with their ids. A caller first runs a ccCheckTrace_ function, keeps the CcTrcJobs
 * it fills, and hands that to the ccReportTrace_ function of the same protocol. The checks all end
 * in check(), the reports in report(); the functions in front of them fill the item and log. Both
 * ends need g_OalEntity, so ccOalInit() has to come first. The report record and the masking
 * buffer are static, which ties the reports to one thread.
 */
#include "CFS/OAMA/Al/Oal/OalTrc.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "CFS/OAMA/Al/Oal/Oal.h"

namespace {

constexpr const char* kSrc = "OalTrc";
// Logged by report() for every protocol; only the LOG_INFO line its caller writes beforehand gives
// the full function name.
constexpr const char* kReport = "ccReportTrace";
// A trace response message is 945 bytes besides its detail, and a pack
// carries at most 64960 bytes of messages.
constexpr xui32 kDetailMax = 64015;

// The text cut to the field less one; null leaves it empty.
template <size_t N>
void put(xc8 (&field)[N], const xc8* text, size_t cut = N - 1)
{
    // Clearing the whole field first supplies the closing NUL and leaves no old bytes behind the
    // text. At most N - 1 characters are copied, fewer if cut is smaller: with N = 64 and cut =
    // 31, a text of 40 characters keeps its first 31.
    memset(field, 0, N);
    if (text != nullptr)
        memcpy(field, text, strnlen(text, cut < N - 1 ? cut : N - 1));
}

// Needed because the reports log the brief before report() refuses a null one, and a null must not
// be passed to %s.
const xc8* nz(const xc8* s)
{
    return s != nullptr ? s : "(null)";
}

// The traced message as the process log may show it.
const xc8* masked(const xc8* detail)
{
    // One buffer serves every call, so a result holds only until the next call and two results
    // cannot go into the same log line.
    static xc8 sBuf[65536];
    if (detail == nullptr)
        return "(null)";
    sipMsgUtilLogText(detail, (xui32)strlen(detail), sBuf, sizeof(sBuf));
    return sBuf;
}

// Returns uTrue only if the agent's lookup succeeds. The level argument applies just to the line
// about a missing agent; a null pJobs is logged at LOG_MIN whatever the caller chose.
Boolean check(const char* name, xui32 level, xui32 type, const OalTraceItem& item, CcTrcJobs* pJobs)
{
    if (g_OalEntity == nullptr) {
        ULOG(level, MOD_LIBOAMA, kSrc, "%s First Call ccOalInit() !!", name);
        return uFalse;
    }
    if (pJobs == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pTrcJobs=null)");
        return uFalse;
    }
    // Cleared before the lookup, so a failed lookup leaves no ids from an earlier message. The two
    // returns above leave the caller's record as it was.
    memset(pJobs, 0, sizeof(*pJobs));
    OalTraceJobIdList list{};
    if (oalGetTraceJob(g_OalEntity, type, &item, &list) != oalRtn_Success)
        return uFalse;
    // Ids beyond CC_TRC_JOB_MAX are dropped. With 3 ids found, JobID[0] to JobID[2] are set and
    // the rest stay 0, which report() takes as unused slots.
    for (xui32 i = 0; i < list.mCount && i < CC_TRC_JOB_MAX; i++)
        pJobs->JobID[i] = list.mIds[i];
    return uTrue;
}

// Starts from an all-zero item, so the fields a caller does not fill afterwards go out as empty
// strings. A null address is simply left empty.
OalTraceItem addrs(const xc8* srcIp, const xc8* dstIp)
{
    OalTraceItem i{};
    put(i.mSrcIP, srcIp);
    put(i.mDestIP, dstIp);
    return i;
}

// Steps shared by every report, after its first log lines.
Boolean report(xui32 type, const OalTraceItem& item, const CcTrcJobs* pJobs, const xc8* brief, const xc8* detail,
               const timeval* pTime, Boolean result, const xc8* resultMsg)
{
    // The checks run in a fixed order: missing agent, null brief, null detail. Each of them
    // returns before anything is sent.
    if (g_OalEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s First Call ccOalInit() !!", kReport);
        return uFalse;
    }
    // The record is large and the agent runs on one thread.
    static OalRes sRes;
    // The static record still holds the previous report. Clearing it also sets mJobIdList.mCount
    // to 0, from which the loop below counts up.
    memset(&sRes, 0, sizeof(sRes));
    sRes.mIsLast = uTrue;
    OalTraceResInfo& t = sRes.u.mTraceResInfo;
    t.mTraceChoice = OalTraceResChoice_Protocol;
    OalTraceResProtocol& p = t.u.mProtocol;
    p.mResult = result;
    put(p.mResultMsg, resultMsg);
    // Zero slots are skipped and the rest closed up: JobID {5, 0, 9} gives mIds {5, 9} and mCount
    // 2. A null pJobs, or one with zeros only, does not stop the report; it goes out with an empty
    // id list.
    for (xui32 i = 0; pJobs != nullptr && i < CC_TRC_JOB_MAX; i++)
        if (pJobs->JobID[i] != 0 && p.mJobIdList.mCount < OAL_TRACE_JOB_IDS)
            p.mJobIdList.mIds[p.mJobIdList.mCount++] = pJobs->JobID[i];
    p.mProtocolType = type;
    p.mItem = item;
    // A null pTime stamps the report with the current time; otherwise the caller's own time is
    // kept.
    timeval now{};
    if (pTime == nullptr)
        gettimeofday(&now, nullptr);
    else
        now = *pTime;
    p.mMsgTimeSec = (xui32)now.tv_sec;
    p.mMsgTimeMcr = (xui32)now.tv_usec;
    // Only null is refused here. An empty brief passes, and a long one is cut to its field by
    // put().
    if (brief == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s Trace Message(Brief) is Mandatory field", kReport);
        return uFalse;
    }
    put(p.mMsgBrief, brief);
    if (detail == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s Trace Message(detail) is Mandatory field", kReport);
        return uFalse;
    }
    // The limit comes from 64960 - 945 = 64015. A detail of 70000 bytes is logged as too long and
    // still reported, with its length set to 64015.
    size_t len = strlen(detail);
    if (len > kDetailMax) {
        ULOG(LOG_MAJ, MOD_LIBOAMA, kSrc, "%s pTrcMsg->mMsgDetailLen = %d too Long", kReport, (int)len);
        len = kDetailMax;
    }
    // Only the pointer is stored, so the caller's text must stay valid until oalReport() returns.
    // The cast just fits the field's type; nothing here writes through it. The length, not the
    // NUL, marks the end of a shortened text.
    p.mMsgDetail = const_cast<xc8*>(detail);
    p.mMsgDetailLen = (xui32)len;
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s brief(%s) detail Size(%d)", kReport, p.mMsgBrief, (int)len);
    // Every code but oalRtn_Success becomes uFalse, so the caller cannot tell the causes apart.
    return oalReport(g_OalEntity, oalLib_Trace, &sRes, oalPriLvlMiddle) == oalRtn_Success ? uTrue : uFalse;
}

// Serves the protocols that pass no result: it reports uTrue with an empty result message. The
// name goes only into the log line, while type is what the report carries.
Boolean reportIp(const char* name, xui32 type, const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp,
                 const xc8* cgDn, const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime)
{
    OalTraceItem i = addrs(srcIp, dstIp);
    put(i.mCgDn, cgDn);
    put(i.mCdDn, cdDn);
    // The test spares masking the whole detail when the level is off. The fields are printed from
    // the item, so the log shows them as cut by put().
    if (ULOG_ON(LOG_INFO, MOD_LIBOAMA))
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s IP(%s %s) Cg(%s) Cd(%s) brief(%s) detail:\n%s", name, i.mSrcIP,
             i.mDestIP, i.mCgDn, i.mCdDn, nz(brief), masked(detail));
    return report(type, i, pJobs, brief, detail, pTime, uTrue, nullptr);
}

// Unlike reportIp(), this carries both services and the caller's own result and message. The
// addresses are sent too, though the log line leaves them out.
Boolean reportVoip(const char* name, xui32 type, const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp,
                   const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc, const xc8* brief,
                   const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg)
{
    OalTraceItem i = addrs(srcIp, dstIp);
    put(i.mCgDn, cgDn);
    put(i.mCdDn, cdDn);
    // The explicit cut holds a service to 31 characters even where its field is wider.
    put(i.mCgSvc, cgSvc, 31);
    put(i.mCdSvc, cdSvc, 31);
    if (ULOG_ON(LOG_INFO, MOD_LIBOAMA))
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s CgDn(%s) CdDn(%s) CgSvc(%s) CdSvc(%s) brief(%s) detail:\n%s", name,
             i.mCgDn, i.mCdDn, i.mCgSvc, i.mCdSvc, nz(brief), masked(detail));
    return report(type, i, pJobs, brief, detail, pTime, result, resultMsg);
}

// The checks keyed on the calling and called numbers.
Boolean checkDn(const char* name, xui32 level, xui32 bit, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                const xc8* cdDn, CcTrcJobs* pJobs)
{
    OalTraceItem i = addrs(srcIp, dstIp);
    put(i.mCgDn, cgDn);
    put(i.mCdDn, cdDn);
    return check(name, level, bit, i, pJobs);
}

} // namespace

// The type number 1 is also the one ccReportTrace_SIP sends. The other pairs agree in the same
// way: 2 for DIAMETER, 8 for DNS, 16 for SVC, and 32, 48 and 64 for the mVoIP forms. Change both
// sides of a pair together.
Boolean ccCheckTrace_SIP(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs)
{
    return checkDn("ccCheckTrace_SIP", LOG_DEB0, 1, srcIp, dstIp, cgDn, cdDn, pJobs);
}

// Keyed on puId and prId, so the number and service fields stay empty. A missing agent is logged
// at LOG_MIN here, while the other checks use LOG_DEB0.
Boolean ccCheckTrace_DIAMETER(const xc8* srcIp, const xc8* dstIp, const xc8* puId, const xc8* prId, CcTrcJobs* pJobs)
{
    OalTraceItem i = addrs(srcIp, dstIp);
    put(i.mPuId, puId);
    put(i.mPrId, prId);
    return check("ccCheckTrace_DIAMETER", LOG_MIN, 2, i, pJobs);
}

Boolean ccCheckTrace_DNS(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs)
{
    return checkDn("ccCheckTrace_DNS", LOG_DEB0, 8, srcIp, dstIp, cgDn, cdDn, pJobs);
}

Boolean ccCheckTrace_SVC(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs)
{
    return checkDn("ccCheckTrace_SVC", LOG_DEB0, 16, srcIp, dstIp, cgDn, cdDn, pJobs);
}

namespace {

// Both addresses stay empty: the mVoIP checks look up jobs by number and service alone, although
// their reports do carry addresses.
OalTraceItem voip(const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc)
{
    OalTraceItem i{};
    put(i.mCgDn, cgDn);
    put(i.mCdDn, cdDn);
    put(i.mCgSvc, cgSvc);
    put(i.mCdSvc, cdSvc);
    return i;
}

} // namespace

Boolean ccCheckTrace_mVoIP_SIP(const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc,
                               CcTrcJobs* pJobs)
{
    return check("ccCheckTrace_mVoIP_SIP", LOG_DEB0, 32, voip(cgDn, cdDn, cgSvc, cdSvc), pJobs);
}

Boolean ccCheckTrace_mVoIP_MSCS(const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc,
                                CcTrcJobs* pJobs)
{
    return check("ccCheckTrace_mVoIP_MSCS", LOG_DEB0, 48, voip(cgDn, cdDn, cgSvc, cdSvc), pJobs);
}

// There is one party only. It takes the calling fields, and the nulls leave the called fields
// empty.
Boolean ccCheckTrace_mVoIP_mSS(const xc8* dn, const xc8* svc, CcTrcJobs* pJobs)
{
    return check("ccCheckTrace_mVoIP_mSS", LOG_DEB0, 64, voip(dn, nullptr, svc, nullptr), pJobs);
}

Boolean ccReportTrace_SIP(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime)
{
    return reportIp("ccReportTrace_SIP", 1, pJobs, srcIp, dstIp, cgDn, cdDn, brief, detail, pTime);
}

// The log line prints PRID before PUID, the reverse of the parameter order, so its arguments have
// to follow the format text.
Boolean ccReportTrace_DIAMETER(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* puId,
                               const xc8* prId, const xc8* brief, const xc8* detail, const timeval* pTime)
{
    OalTraceItem i = addrs(srcIp, dstIp);
    put(i.mPuId, puId);
    put(i.mPrId, prId);
    if (ULOG_ON(LOG_INFO, MOD_LIBOAMA))
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s IP(%s %s) PRID(%s) PUID(%s) brief(%s) detail:\n%s",
             "ccReportTrace_DIAMETER", i.mSrcIP, i.mDestIP, i.mPrId, i.mPuId, nz(brief), masked(detail));
    return report(2, i, pJobs, brief, detail, pTime, uTrue, nullptr);
}

Boolean ccReportTrace_DNS(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime)
{
    return reportIp("ccReportTrace_DNS", 8, pJobs, srcIp, dstIp, cgDn, cdDn, brief, detail, pTime);
}

Boolean ccReportTrace_SVC(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime)
{
    return reportIp("ccReportTrace_SVC", 16, pJobs, srcIp, dstIp, cgDn, cdDn, brief, detail, pTime);
}

Boolean ccReportTrace_mVoIP_SIP(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                                const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc, const xc8* brief,
                                const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg)
{
    return reportVoip("ccReportTrace_mVoIP_SIP", 32, pJobs, srcIp, dstIp, cgDn, cdDn, cgSvc, cdSvc, brief, detail,
                      pTime, result, resultMsg);
}

Boolean ccReportTrace_mVoIP_MSCS(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                                 const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc, const xc8* brief,
                                 const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg)
{
    return reportVoip("ccReportTrace_mVoIP_MSCS", 48, pJobs, srcIp, dstIp, cgDn, cdDn, cgSvc, cdSvc, brief, detail,
                      pTime, result, resultMsg);
}

// Fills the item itself because either address may be replaced by the number. With a Device source
// and dn "5551234", mSrcIP holds "5551234" while mDestIP still holds dstIp.
Boolean ccReportTrace_mVoIP_mSS(const CcTrcJobs* pJobs, const xc8* srcIp, OalTraceIPType srcType, const xc8* dstIp,
                                OalTraceIPType dstType, const xc8* dn, const xc8* svc, const xc8* brief,
                                const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg)
{
    const char*  name = "ccReportTrace_mVoIP_mSS";
    OalTraceItem i{};
    // A device is given by its number.
    if ((srcType == OalTraceIPType_Device || dstType == OalTraceIPType_Device) && dn == nullptr) {
        // A null dn is refused only when one side is a Device. Otherwise it just leaves the
        // calling number empty and the report goes on.
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "Error [null Dn]");
        return uFalse;
    }
    if (srcType == OalTraceIPType_Device)
        put(i.mSrcIP, dn, 31);
    else
        put(i.mSrcIP, srcIp);
    if (dstType == OalTraceIPType_Device)
        put(i.mDestIP, dn, 31);
    else
        put(i.mDestIP, dstIp);
    // The number is also the calling party, whichever side is the Device. mCdDn and mCdSvc are
    // never filled, so they log and report as empty.
    put(i.mCgDn, dn);
    put(i.mCgSvc, svc, 31);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s SrcIP(%s) SrcIPType(%d) DestIP(%s) DestIPType(%d)", name, i.mSrcIP,
         (int)srcType, i.mDestIP, (int)dstType);
    if (ULOG_ON(LOG_INFO, MOD_LIBOAMA))
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "%s CgDn(%s) CdDn(%s) CgSvc(%s) CdSvc(%s) brief(%s) detail:\n%s", name,
             i.mCgDn, i.mCdDn, i.mCgSvc, i.mCdSvc, nz(brief), masked(detail));
    return report(64, i, pJobs, brief, detail, pTime, result, resultMsg);
}
