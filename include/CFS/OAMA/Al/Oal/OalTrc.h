// Call trace through the OAM agent, one check and one report per protocol.
// A check matches a call against the trace jobs in OAM shared memory; a
// report sends one traced message of a matched call to the collector as an
// unsolicited trace response. Both work through g_OalEntity.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "CFS/OAMA/Al/Oal/OalType.h"

constexpr xui32 CC_TRC_JOB_MAX = 10;
constexpr xui32 CC_TRC_SUBS_ID_LEN = 128;

// A subscriber's trace jobs; travels inside inter-process messages (the
// Location-Info answer), host byte order.
struct CcTrcJobs {
    xui32 JobID[CC_TRC_JOB_MAX]; // 0: empty entry
    xc8   mSubsId[CC_TRC_SUBS_ID_LEN];
};
static_assert(sizeof(CcTrcJobs) == 168 && offsetof(CcTrcJobs, mSubsId) == 40);

enum OalTraceIPType : xi32 {
    OalTraceIPType_Device    = 0, // the address is the device, given by its number
    OalTraceIPType_IntServer = 1,
    OalTraceIPType_ExtServer = 2,
    OalTraceIPType_Max       = 3,
};

// uTrue: at least one job matches; its ids fill JobID from the first entry.
// The record is cleared before the matcher is asked.
Boolean ccCheckTrace_SIP(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs);
Boolean ccCheckTrace_DIAMETER(const xc8* srcIp, const xc8* dstIp, const xc8* puId, const xc8* prId, CcTrcJobs* pJobs);
Boolean ccCheckTrace_DNS(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs);
Boolean ccCheckTrace_SVC(const xc8* srcIp, const xc8* dstIp, const xc8* cgDn, const xc8* cdDn, CcTrcJobs* pJobs);
Boolean ccCheckTrace_mVoIP_SIP(const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc,
                               CcTrcJobs* pJobs);
Boolean ccCheckTrace_mVoIP_MSCS(const xc8* cgDn, const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc,
                                CcTrcJobs* pJobs);
Boolean ccCheckTrace_mVoIP_mSS(const xc8* dn, const xc8* svc, CcTrcJobs* pJobs);

// uTrue: handed to the agent. The detail must stay valid until the call
// returns; the collector gets it unchanged, the process log with its
// credentials hidden.
Boolean ccReportTrace_SIP(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime);
Boolean ccReportTrace_DIAMETER(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* puId,
                               const xc8* prId, const xc8* brief, const xc8* detail, const timeval* pTime);
Boolean ccReportTrace_DNS(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime);
Boolean ccReportTrace_SVC(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                          const xc8* cdDn, const xc8* brief, const xc8* detail, const timeval* pTime);
Boolean ccReportTrace_mVoIP_SIP(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                                const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc, const xc8* brief,
                                const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg);
Boolean ccReportTrace_mVoIP_MSCS(const CcTrcJobs* pJobs, const xc8* srcIp, const xc8* dstIp, const xc8* cgDn,
                                 const xc8* cdDn, const xc8* cgSvc, const xc8* cdSvc, const xc8* brief,
                                 const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg);
Boolean ccReportTrace_mVoIP_mSS(const CcTrcJobs* pJobs, const xc8* srcIp, OalTraceIPType srcType, const xc8* dstIp,
                                OalTraceIPType dstType, const xc8* dn, const xc8* svc, const xc8* brief,
                                const xc8* detail, const timeval* pTime, Boolean result, const xc8* resultMsg);
