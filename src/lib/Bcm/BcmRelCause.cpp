// Release causes: the first cause given to a context is the one reported,
// completed from the fail-code tables.
#include <cstdio>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmBcsm.h"
#include "CscfCom/CcFailCodeShm.h"

namespace {
// Fills a caller's BcmRelCauseInd with the reason a call or subscription ended. A setter first
// asks takes whether the record may be written, stores the type and the code it was given, derives
// the remaining codes from the tables, and sets the two locations last. When a table row is
// missing, the setters that need one return at that point: the fields not yet reached keep their
// earlier values. Apart from setSipRel, the setters end by logging the record.
const char kSrc[] = "BcmRelCause";

B_causeLoc2 loc2Of(const BcsmCtx* c)
{
    // The second location names the side by the direction of the context's state machine; any
    // other direction gives unknown.
    switch (c->mBcsmDir) {
    case BCSM_DIR_originate: return causeLoc2_oBcc;
    case BCSM_DIR_terminate: return causeLoc2_tBcc;
    default: return causeLoc2_unknown;
    }
}

bool takes(const BcmRelCauseInd* r, Boolean overwrite)
{
    // causeType_unknown marks a record without a cause. Once a setter has stored a type, later
    // calls change nothing unless overwrite is set.
    return r->mType == causeType_unknown || overwrite;
}

void logCause(const BcsmCtx* c, const BcmRelCauseInd* r)
{
    ULOG(LOG_DEB1, MOD_APP, kSrc, "ctxId:0x%lx) RELEASE CAUSE(%s)", (unsigned long)c->mCtxId, STR_BcmRelCauseInd(r));
}

// The fail-code row, or null after the MAJ line of the setter fn.
const R_CSCF_FAIL_CODE* failRow(const char* fn, B_failCode fc)
{
    const R_CSCF_FAIL_CODE* row = cscfDHGetFailCode(fc);
    if (row == nullptr)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : cscfDHGetFailCode(%u) fail", fn, (unsigned)fc);
    return row;
}

const R_CSCF_Q850_CAUSE* q850Row(const char* fn, B_q850Cause q850)
{
    const R_CSCF_Q850_CAUSE* row = cscfDHGetQ850Cause(q850);
    if (row == nullptr)
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : cscfDHGetQ850Cause(%u) fail", fn, (unsigned)q850);
    return row;
}
} // namespace

const xc8* STR_BcmRelCauseInd(const BcmRelCauseInd* pCause)
{
    static xc8 buf[1024];
    // Null returns a constant empty text and leaves the static buffer, with any earlier result,
    // untouched.
    if (pCause == nullptr)
        return "";
    snprintf(buf, sizeof(buf), "type:%s loc1:%s loc2:%s sipStatusCode:%s failCode:%s q850:%s",
             STR_B_causeType(pCause->mType), STR_B_causeLoc1(pCause->mLoc1), STR_B_causeLoc2(pCause->mLoc2),
             STR_B_sipStatusCode(pCause->mSipStatusCode), STR_B_failCode(pCause->mFailCode),
             STR_B_q850Cause(pCause->mQ850));
    return buf;
}

namespace bcmRelCause {

void setSipRel(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_legType leg, Boolean overwrite)
{
    if (!takes(r, overwrite))
        return;
    r->mType = causeType_sipStatusCode;
    r->mSipStatusCode = status;
    // The table is asked for final statuses alone. A 486 takes its fail code and Q.850 cause from
    // its row, while a 183 or a 0 gets zero for both, so no codes of an earlier cause remain.
    if (status >= 200 && status <= 699) {
        const R_CSCF_SIP_STATUS_CODE* row = cscfDHGetSipStatusCode(status);
        if (row == nullptr) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : cscfDHGetSipStatusCode(%u) fail", "bcmSetSipRelCause",
                 (unsigned)status);
            return;
        }
        r->mFailCode = row->C_FAIL_CODE;
        r->mQ850 = row->C_Q850_CAUSE;
    } else {
        r->mFailCode = (B_failCode)0;
        r->mQ850 = (B_q850Cause)0;
    }
    // A leg of neither kind leaves mLoc1 as it was.
    if (leg == LEG_TYPE_term)
        r->mLoc1 = causeLoc1_cgUser;
    else if (leg == LEG_TYPE_orig)
        r->mLoc1 = causeLoc1_cdUser;
    r->mLoc2 = loc2Of(c);
}

void setFail(const BcsmCtx* c, BcmRelCauseInd* r, B_failCode fc, B_causeLoc1 loc1, Boolean overwrite)
{
    if (takes(r, overwrite)) {
        r->mType = causeType_failCode;
        r->mFailCode = fc;
        // The converters return a value directly, so there is no row to check here and the record
        // is filled in full.
        r->mQ850 = ccFailCode2Q850Cause(fc);
        r->mSipStatusCode = ccFailCode2SipCode(fc);
        r->mLoc1 = loc1;
        r->mLoc2 = loc2Of(c);
    }
    // Outside the condition on purpose: when the new cause is refused, the line shows the older
    // one that was kept.
    logCause(c, r);
}

void setFail4Nrc(const BcsmCtx* c, BcmRelCauseInd* r, B_failCode fc, Boolean overwrite)
{
    if (takes(r, overwrite)) {
        r->mType = causeType_failCode;
        r->mFailCode = fc;
        const R_CSCF_FAIL_CODE* row = failRow("bcmSetFailCause4Nrc", fc);
        if (row == nullptr)
            return;
        r->mQ850 = row->C_Q850_CAUSE;
        r->mSipStatusCode = row->C_SIP_STATUS_CODE;
        // The location is fixed and not passed in, as this setter serves NRC failures, whatever
        // the direction of the context.
        r->mLoc1 = causeLoc1_localSys;
        r->mLoc2 = causeLoc2_nrc;
    }
    logCause(c, r);
}

void setQ850(const BcsmCtx* c, BcmRelCauseInd* r, B_q850Cause q850, B_causeLoc1 loc1, Boolean overwrite)
{
    if (takes(r, overwrite)) {
        r->mType = causeType_q850Cause;
        r->mQ850 = q850;
        // Type and cause are already stored when the row is looked up, so after a miss they are
        // new while the other codes and locations are not, and no cause line is logged.
        const R_CSCF_Q850_CAUSE* row = q850Row("bcmSetQ850Cause", q850);
        if (row == nullptr)
            return;
        r->mFailCode = row->C_FAIL_CODE;
        r->mSipStatusCode = row->C_SIP_STATUS_CODE;
        r->mLoc1 = loc1;
        r->mLoc2 = loc2Of(c);
    }
    logCause(c, r);
}

void setSipNQ850(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_q850Cause q850, B_causeLoc1 loc1,
                 Boolean overwrite)
{
    if (takes(r, overwrite)) {
        r->mType = causeType_sipAndQ850;
        r->mSipStatusCode = status;
        r->mQ850 = q850;
        const R_CSCF_Q850_CAUSE* row = q850Row("bcmSetSipNQ850Cause", q850);
        if (row == nullptr)
            return;
        // The caller supplied both the status and the Q.850 cause, so the fail code is all that is
        // taken from the row.
        r->mFailCode = row->C_FAIL_CODE;
        r->mLoc1 = loc1;
        r->mLoc2 = loc2Of(c);
    }
    logCause(c, r);
}

void setSipNFail(const BcsmCtx* c, BcmRelCauseInd* r, B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1,
                 Boolean overwrite)
{
    if (takes(r, overwrite)) {
        r->mType = causeType_failCode;
        r->mFailCode = fc;
        const R_CSCF_FAIL_CODE* row = failRow("bcmSetSipNFailCause", fc);
        if (row == nullptr)
            return;
        r->mQ850 = row->C_Q850_CAUSE;
        // The caller's status is used instead of the row's own; this is what sets the function
        // apart from setFail4Nrc, along with the locations.
        r->mSipStatusCode = status;
        r->mLoc1 = loc1;
        r->mLoc2 = loc2Of(c);
    }
    logCause(c, r);
}

} // namespace bcmRelCause
