// Decode conversion: one header value's grammar structure into the caller's
// value record. Nothing is allocated and the record is never cleared first:
// fields whose bit stays clear keep what they held.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"

namespace {

// Source name handed to ULOG with each message, so that a log line can be traced back to this
// conversion code.
const char kSrc[] = "SipMsgCnvtDec.cpp";

// Upper bound for ports arriving as xui32. The target fields are xui16, so viaPort compares
// against this before it narrows.
constexpr xui32 kPortMax = 65535;
// Longest text, in characters, that sipMsgFS_Value2UInt accepts. Blanks, sign and leading zeros
// count towards it as well as the significant digits.
constexpr xui32 kNumberTextMax = 32;

// Common exit for a parameter that may appear once and turns up again. Callers test the presence
// bit, and when it is already set they return this result, so the first value stays in the record
// and the rest of the list is not converted. bitName is just the text for the log.
SipRtn already(const char* fn, const char* bitName)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s : already %s exit", fn, bitName);
    return sipRtn_Already;
}

// --- Start line, CSeq, RAck -------------------------------------------------------

const char kSipVersion[] = "SIP/2.0";

// Compares the whole version string exactly, including case, so "SIP/2.0" passes while "sip/2.0"
// or "SIP/3.0" gives sipRtn_NotSupport. Both start-line branches call it before they convert
// anything else, which is why the log text names the start-line function.
SipRtn checkVersion(const xc8* version)
{
    if (strcmp(version, kSipVersion) != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_StartLineValue2SipStartLineValue : not support version(%s)", version);
        return sipRtn_NotSupport;
    }
    return sipRtn_OK;
}

// The extension token of a method into mExt; a basic method leaves both.
SipRtn methodExt(const char* fn, FS_Method* m, xui16* bitMask, xc8 (&ext)[33])
{
    // For a basic method neither the mask nor ext is touched, so the caller has to clear its mask
    // first; otherwise a bit left from an earlier use of the record would announce a stale
    // extension name.
    if (m->choice != FS_Method_mExtMethod_chosen)
        return sipRtn_OK;
    size_t len = strlen(m->u.mExtMethod);
    // The terminator is counted in. With the 33-byte buffer a 32-character method gives 33 and
    // fits, while 33 characters give 34 and are refused rather than cut short, because a shortened
    // token would be a different method.
    if (len + 1 > sizeof(ext)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Not Suported Method Length(%d)", fn, (int)len);
        return sipRtn_BuffOverflow;
    }
    // Copying len + 1 bytes brings the terminating zero along. The mask bit is set after the copy,
    // so it never announces a name that was not stored.
    memcpy(ext, m->u.mExtMethod, len + 1);
    *bitMask |= 0x1;
    return sipRtn_OK;
}

// Fills one arm of the caller's union and records which one in v->choice: 1 for a request line, 2
// for a status line. The choice is written before the version check, so it may already have
// changed when an error comes back. Readers should look at the return code first and at the choice
// second.
SipRtn sipMsgFS_StartLineValue2SipStartLineValue(FS_StartLineValue* fs, SipStartLineValue* v)
{
    SipRtn rtn;
    switch (fs->choice) {
    case FS_StartLineValue_mStatusLine_chosen: {
        FS_StatusLine* sl = &fs->u.mStatusLine;
        // 2 selects mResponse in the caller's union; the request branch below uses 1. Readers of
        // the record depend on these bare numbers, so they must stay in step with the code that
        // tests them.
        v->choice = 2;
        if ((rtn = checkVersion(sl->mSipVersion)) != sipRtn_OK)
            return rtn;
        SipResponseLine* r = &v->u.mResponse;
        r->mStatusCode = sl->mStatusCode;
        // The reason phrase is optional in the decoded structure. When present, its copy decides
        // the result of the whole conversion, so a failing copy fails the start line even though
        // the status code has been stored.
        if (sl->bit_mask & FS_StatusLine_mReasonPhrase_present)
            return sipMsgFS_Str2Str(sl->mReasonPhrase, r->mReason, sizeof(r->mReason));
        // The record is not cleared beforehand, so an absent phrase has to be written as an empty
        // string or the text of an earlier response would remain.
        r->mReason[0] = 0;
        return sipRtn_OK;
    }
    case FS_StartLineValue_mReqLine_chosen: {
        FS_ReqLine* rl = &fs->u.mReqLine;
        v->choice = 1;
        if ((rtn = checkVersion(rl->mSipVersion)) != sipRtn_OK)
            return rtn;
        SipRequestLine* r = &v->u.mRequest;
        if ((rtn = sipMsgFS_Method2SipMethod(&rl->mMethod, &r->mMethod)) != sipRtn_OK)
            return rtn;
        // Must come before methodExt, which ORs its bit in and leaves the mask alone for a basic
        // method.
        r->bit_mask = 0;
        rtn = methodExt("sipMsgFS_StartLineValue2SipStartLineValue", &rl->mMethod, &r->bit_mask, r->mExt);
        if (rtn != sipRtn_OK)
            return rtn;
        if ((rtn = sipMsgFS_AddrSpec2SipUri(&rl->mAddrSpec, &r->mUri)) != sipRtn_OK)
            return rtn;
        // The request target is a bare address specification with no display name to convert.
        // Emptying the field here keeps a name from an earlier use of the record from appearing
        // beside the new URI.
        r->mUri.mDisplayName[0] = 0;
        return sipRtn_OK;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_StartLineValue2SipStartLineValue : unknown choice(%u)",
             (unsigned)fs->choice);
        return sipRtn_InternalErr;
    }
}

// The sequence number is stored first, then the method, then the extension token if there is one.
// A failing method mapping returns before bit_mask is reset, so on error the mask still holds its
// previous content.
SipRtn sipMsgFS_CSeqValue2SipCSeqValue(FS_CSeqValue* fs, SipCSeqValue* v)
{
    v->mCount = fs->mNumber;
    SipRtn rtn = sipMsgFS_Method2SipMethod(&fs->mMethod, &v->mMethod);
    if (rtn != sipRtn_OK)
        return rtn;
    // Cleared here because methodExt sets its bit by OR and does nothing for a basic method.
    v->bit_mask = 0;
    return methodExt("sipMsgFS_CSeqValue2SipCSeqValue", &fs->mMethod, &v->bit_mask, v->mExt);
}

// Copies the two numbers and lets the method mapping supply the result. The numbers are already in
// the record when that mapping fails.
SipRtn sipMsgFS_RAckValue2SipRAckValue(FS_RAckValue* fs, SipRAckValue* v)
{
    v->mRSeq = fs->mRSeq;
    v->mCSeq = fs->mCSeq;
    return sipMsgFS_Method2SipMethod(&fs->mMethod, &v->mMethod);
}

// --- Name-address headers and Via -------------------------------------------------

SipRtn sipMsgFS_FromTo2SipFromTo(FS_FromTo* fs, SipFromTo* v)
{
    // Both masks are cleared before anything is converted: the header's own mask, because the loop
    // below ORs the tag bit into it, and the one inside the URI, so that no bit from an earlier
    // use survives there.
    v->bit_mask = 0;
    v->mUri.bit_mask = 0;
    SipRtn rtn = sipMsgFS_UriAddr2SipUri(&fs->mUriAddr, &v->mUri);
    if (rtn != sipRtn_OK)
        return rtn;
    // The list pointer is read only behind its presence bit. A header without parameters is
    // complete here, with the tag bit clear, and mTag must then not be read.
    if (!(fs->bit_mask & FS_FromTo_mFromToPrmList_present))
        return sipRtn_OK;
    for (FS_FromToPrmList_* n = fs->mFromToPrmList; n != nullptr; n = n->next) {
        switch (n->value.choice) {
        case FS_FromToPrm_mTag_chosen: {
            size_t len = strlen(n->value.u.mTag);
            // Counts the terminator, so the longest tag accepted is one character shorter than
            // mTag. A longer one is refused rather than truncated, since a shortened tag would
            // identify another dialog.
            if (len + 1 > sizeof(v->mTag)) {
                // The peer's tag: its reader decides what that means.
                ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgFS_FromTo2SipFromTo : too long tag(%u) > max(%u)",
                     (unsigned)len + 1, (unsigned)sizeof(v->mTag));
                return sipRtn_BuffOverflow;
            }
            memcpy(v->mTag, n->value.u.mTag, len + 1);
            // Set after the copy, so the bit always stands for a complete tag in mTag.
            v->bit_mask |= SipFromTo_tag_present;
            break;
        }
        case FS_FromToPrm_mExt_chosen:
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgFS_FromTo2SipFromTo : extension parameter(%s) ignored",
                 n->value.u.mExt.mPrmName);
            break;
        // A choice value outside the known ones means the structure handed in is inconsistent,
        // which is different from an unfamiliar parameter name; the latter arrives as mExt and is
        // skipped.
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_FromTo2SipFromTo : unknwon parameter choice(%u)",
                 (unsigned)n->value.choice);
            return sipRtn_InternalErr;
        }
    }
    return sipRtn_OK;
}

// Keeping the low 16 bits of a larger number would name another port.
SipRtn viaPort(xui32 port, xui16* pPort)
{
    // For example, 70000 cut to 16 bits would become 4464, a valid-looking but wrong port, so the
    // value is refused with sipRtn_DecodeErr and *pPort keeps its old content. 65535 still passes.
    // Used for the sent-by port and for rport.
    if (port > kPortMax) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ViaValue2SipViaValue : port(%u) > max(%u)", port, kPortMax);
        return sipRtn_DecodeErr;
    }
    *pPort = (xui16)port;
    return sipRtn_OK;
}

// Converts one Via parameter into v. The presence bits in v->bit_mask double as the memory of what
// has been seen so far, so the caller must clear the mask before the first call and must not clear
// it between calls. A bit is set before its value is converted, so after a failure a set bit does
// not prove that the field was filled.
SipRtn viaPrm(FS_ViaPrms* p, SipViaValue* v)
{
    static const char kFn[] = "sipMsgFS_ViaValue2SipViaValue";
    switch (p->choice) {
    case FS_ViaPrms_mViaTtl_chosen:
        if (v->bit_mask & SipViaValue_ttl_present)
            return already(kFn, "SipViaValue_ttl_present");
        v->bit_mask |= SipViaValue_ttl_present;
        v->mTtl = p->u.mViaTtl;
        return sipRtn_OK;
    case FS_ViaPrms_mViaMaddr_chosen:
        if (v->bit_mask & SipViaValue_maddr_present)
            return already(kFn, "SipViaValue_maddr_present");
        v->bit_mask |= SipViaValue_maddr_present;
        // The address is written as text, with the size of mMaddr as the limit; the result of that
        // conversion becomes the result for this parameter.
        return sipMsgFS_Host2Str(&p->u.mViaMaddr, v->mMaddr, sizeof(v->mMaddr));
    case FS_ViaPrms_mViaReceived_chosen: {
        if (v->bit_mask & SipViaValue_received_present)
            return already(kFn, "SipViaValue_received_present");
        v->bit_mask |= SipViaValue_received_present;
        FS_ViaReceived* r = &p->u.mViaReceived;
        // Checked before the address is picked below, where anything that is not IPv4 is taken to
        // be IPv6. Without this test an unknown choice would be read through the wrong union
        // member.
        if (r->choice != FS_ViaReceived_mIpv4_chosen && r->choice != FS_ViaReceived_mIpv6_chosen) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ViaValue2SipViaValue : received parameter unknown type(%u)",
                 (unsigned)r->choice);
            return sipRtn_InternalErr;
        }
        // Both address forms end up as text in the same mReceived buffer, and the record does not
        // say which form it was.
        const xc8* s = r->choice == FS_ViaReceived_mIpv4_chosen ? r->u.mIpv4 : r->u.mIpv6;
        size_t len = strlen(s);
        if (len + 1 > sizeof(v->mReceived)) {
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgFS_ViaValue2SipViaValue : too long string(%u) > max(%u)",
                 (unsigned)len + 1, (unsigned)sizeof(v->mReceived));
            return sipRtn_BuffOverflow;
        }
        memcpy(v->mReceived, s, len + 1);
        return sipRtn_OK;
    }
    case FS_ViaPrms_mViaBranch_chosen:
        if (v->bit_mask & SipViaValue_branch_present)
            return already(kFn, "SipViaValue_branch_present");
        v->bit_mask |= SipViaValue_branch_present;
        return sipMsgFS_Str2Str(p->u.mViaBranch, v->mBranch, sizeof(v->mBranch));
    case FS_ViaPrms_mViaRport_chosen:
        if (v->bit_mask & SipViaValue_rport_present)
            return already(kFn, "SipViaValue_rport_present");
        v->bit_mask |= SipViaValue_rport_present;
        // rport may come with or without a value. "rport=5062" sets the bit and stores 5062 after
        // the range check, whereas a bare "rport" sets the bit and stores 0. Readers need the bit
        // to tell a bare rport from no rport at all.
        if (p->u.mViaRport.bit_mask & FS_ViaRport_mPort_present)
            return viaPort(p->u.mViaRport.mPort, &v->mRPort);
        v->mRPort = 0;
        return sipRtn_OK;
    // Parameters the record has no field for are logged and skipped, so an unfamiliar extension
    // does not make the whole Via unusable.
    case FS_ViaPrms_mViaExt_chosen:
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgFS_ViaValue2SipViaValue : extension parameter(%s) ingored",
             p->u.mViaExt.mPrmName);
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ViaValue2SipViaValue : unknown parameter(%u)", (unsigned)p->choice);
        return sipRtn_InternalErr;
    }
}

// Converts transport, host, port and then the parameters, returning at the first failure with the
// later parts unwritten. The mask is cleared at the top because viaPrm relies on it both for
// reporting presence and for refusing repeats.
SipRtn sipMsgFS_ViaValue2SipViaValue(FS_ViaValue* fs, SipViaValue* v)
{
    v->bit_mask = 0;
    SipRtn rtn = sipMsgFS_ViaTrsp2SipProtocol(&fs->mSentProtocol.mViaTrsp, &v->mSentProtocol);
    if (rtn != sipRtn_OK)
        return rtn;
    if ((rtn = sipMsgFS_Host2SipHost(&fs->mSentBy.mHost, &v->mSentBy.mHost)) != sipRtn_OK)
        return rtn;
    if (fs->mSentBy.bit_mask & FS_SentBy_mPort_present) {
        if ((rtn = viaPort(fs->mSentBy.mPort, &v->mSentBy.mPort)) != sipRtn_OK)
            return rtn;
    } else {
        // A sent-by without a port is stored as 0. No presence bit exists for it here, so 0 is how
        // readers recognise that the port was left out, and the default port is theirs to apply.
        v->mSentBy.mPort = 0;
    }
    if (!(fs->bit_mask & FS_ViaValue_mViaPrmsList_present))
        return sipRtn_OK;
    // List order matters only for repeats: the first ttl, maddr, received, branch or rport is
    // stored, and a second one ends the loop with sipRtn_Already.
    for (FS_ViaPrmsList_* n = fs->mViaPrmsList; n != nullptr; n = n->next)
        if ((rtn = viaPrm(&n->value, v)) != sipRtn_OK)
            return rtn;
    return sipRtn_OK;
}

// Handles the two forms of a Contact value: the lone star and a name-address with parameters.
// mSTAR tells readers which one they have, and it is written in both branches because the record
// may still hold the other answer from earlier use.
SipRtn sipMsgFS_ContactValue2SipContactValue(FS_ContactValue* fs, SipContactValue* v)
{
    static const char kFn[] = "sipMsgFS_ContactValue2SipContactValue";
    v->bit_mask = 0;
    if (fs->choice == FS_ContactValue_mSTAR_chosen) {
        v->mSTAR = uTrue;
        // A star carries no address, yet readers may still look at mUri. Since nothing cleared the
        // record, the fields are blanked one by one: unspecified scheme and host type, empty
        // strings, port 0 and no bits.
        SipUri* u = &v->mUri;
        u->mScheme = sipUriScheme_unspec;
        u->mDisplayName[0] = 0;
        u->mUserInfo[0] = 0;
        u->mAddress.mHost.mType = sipHostType_unspec;
        u->mAddress.mHost.mValue[0] = 0;
        u->mAddress.mPort = 0;
        u->bit_mask = 0;
        return sipRtn_OK;
    }
    // With star already handled, this guards the union access below; only the address form may be
    // read through mContactAddr.
    if (fs->choice != FS_ContactValue_mContactAddr_chosen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ContactValue2SipContactValue : unknown choice(%u)",
             (unsigned)fs->choice);
        return sipRtn_InternalErr;
    }
    v->mSTAR = uFalse;
    FS_ContactAddr* ca = &fs->u.mContactAddr;
    SipRtn rtn = sipMsgFS_UriAddr2SipUri(&ca->mUriAddr, &v->mUri);
    if (rtn != sipRtn_OK)
        return rtn;
    if (!(ca->bit_mask & FS_ContactAddr_mPrmsList_present))
        return sipRtn_OK;
    for (FS_ContactPrmsList_* n = ca->mPrmsList; n != nullptr; n = n->next) {
        switch (n->value.choice) {
        case FS_ContactPrms_mCpQ_chosen:
            if (v->bit_mask & SipContactValue_q_present)
                return already(kFn, "SipContactValue_q_present");
            v->bit_mask |= SipContactValue_q_present;
            // Copied as the decoder delivered it, with no range check or scaling here.
            v->mQ = n->value.u.mCpQ;
            break;
        case FS_ContactPrms_mCpExpires_chosen:
            if (v->bit_mask & SipContactValue_expires_present)
                return already(kFn, "SipContactValue_expires_present");
            v->bit_mask |= SipContactValue_expires_present;
            // Stored in the record and flagged by its bit. Without the bit mExpires holds whatever
            // was there before, so test the bit instead of comparing the value with 0.
            v->mExpires = n->value.u.mCpExpires;
            break;
        case FS_ContactPrms_mGenPrm_chosen:
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgFS_ContactValue2SipContactValue : extension parameter(%s) ignored",
                 n->value.u.mGenPrm.mPrmName);
            break;
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ContactValue2SipContactValue: unknown prameter choice(%u)",
                 (unsigned)n->value.choice);
            return sipRtn_InternalErr;
        }
    }
    return sipRtn_OK;
}

// SipRouteValue is passed straight to the URI conversion, so a route is represented as a plain URI
// record. Route parameters outside the URI have no place in it.
SipRtn sipMsgFS_RouteValue2SipRouteValue(FS_RouteValue* fs, SipRouteValue* v)
{
    return sipMsgFS_UriAddr2SipUri(&fs->mUriAddr, v);
}

// Same mapping as for Route; it is kept separate because the decoded structure has its own type.
SipRtn sipMsgFS_RecRouteValue2SipRecRouteValue(FS_RecRouteValue* fs, SipRecRouteValue* v)
{
    return sipMsgFS_UriAddr2SipUri(&fs->mUriAddr, v);
}

// Copies type and subtype as two separate strings. Any failure of the copy is reported as
// sipRtn_BuffOverflow, whatever code the copy itself returned. When the subtype fails, the new
// type is already in the record.
SipRtn sipMsgFS_ContTypeValue2SipContTypeValue(FS_ContTypeValue* fs, SipContTypeValue* v)
{
    static const char kFn[] = "sipMsgFS_ContTypeValue2SipContTypeValue";
    if (sipMsgFS_Str2Str(fs->mType, v->mType, sizeof(v->mType)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : type(%s) too long. max(%u)", kFn, fs->mType, (unsigned)sizeof(v->mType));
        return sipRtn_BuffOverflow;
    }
    if (sipMsgFS_Str2Str(fs->mSubType, v->mSubType, sizeof(v->mSubType)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : subtype(%s) too long. max(%u)", kFn, fs->mSubType,
             (unsigned)sizeof(v->mSubType));
        return sipRtn_BuffOverflow;
    }
    return sipRtn_OK;
}

// --- Digest -----------------------------------------------------------------------

SipRtn sipMsgFS_DigestChallenge2SipDigestChallenge(FS_DigestChallenge* fs, SipDigestChallenge* v)
{
    static const char kFn[] = "sipMsgFS_DigestChallenge2SipDigestChallenge";
    // Local flags, unrelated to the SipDigestChallenge bits. They show up in the log when
    // something is missing: 2 means only the realm was found, 8 only the nonce, 0 neither.
    constexpr xui32 kRealmSeen = 0x2, kNonceSeen = 0x8;
    xui32 seen = 0;
    SipRtn rtn = sipRtn_OK;
    v->bit_mask = 0;
    // fs is itself a pointer to the list head, hence *fs. An empty list skips the loop and fails
    // the mandatory check below.
    for (FS_DigestChallenge_* n = *fs; n != nullptr; n = n->next) {
        FS_DigCln* c = &n->value;
        switch (c->choice) {
        case FS_DigCln_mRealm_chosen:
            rtn = sipMsgFS_QStr2Str(&c->u.mRealm, v->mRealm, sizeof(v->mRealm));
            seen |= kRealmSeen;
            break;
        case FS_DigCln_mDomain_chosen:
            if (v->bit_mask & SipDigestChallenge_domain_present)
                return already(kFn, "SipDigestChallenge_domain_present");
            v->bit_mask |= SipDigestChallenge_domain_present;
            rtn = sipMsgFS_QStr2Str(&c->u.mDomain, v->mDomain, sizeof(v->mDomain));
            break;
        case FS_DigCln_mNonce_chosen:
            rtn = sipMsgFS_QStr2Str(&c->u.mNonce, v->mNonce, sizeof(v->mNonce));
            seen |= kNonceSeen;
            break;
        case FS_DigCln_mOpaque_chosen:
            if (v->bit_mask & SipDigestChallenge_opaque_present)
                return already(kFn, "SipDigestChallenge_opaque_present");
            v->bit_mask |= SipDigestChallenge_opaque_present;
            rtn = sipMsgFS_QStr2Str(&c->u.mOpaque, v->mOpaque, sizeof(v->mOpaque));
            break;
        case FS_DigCln_mStale_chosen:
            if (v->bit_mask & SipDigestChallenge_stale_present)
                return already(kFn, "SipDigestChallenge_stale_present");
            v->bit_mask |= SipDigestChallenge_stale_present;
            // Any decoded value other than FS_Stale_true counts as false, so an unrecognised value
            // does not fail the challenge.
            v->mIsStale = c->u.mStale == FS_Stale_true ? uTrue : uFalse;
            break;
        case FS_DigCln_mAlg_chosen:
            if (v->bit_mask & SipDigestChallenge_algorithm_present)
                return already(kFn, "SipDigestChallenge_algorithm_present");
            v->bit_mask |= SipDigestChallenge_algorithm_present;
            // An algorithm the mapping does not know makes the whole challenge fail with its
            // return code, even if realm and nonce are fine.
            rtn = sipMsgFS_Alg2DigestAlg(&c->u.mAlg, &v->mAlgorithm);
            break;
        case FS_DigCln_mQopOptions_chosen: {
            if (v->bit_mask & SipDigestChallenge_qops_present)
                return already(kFn, "SipDigestChallenge_qops_present");
            v->bit_mask |= SipDigestChallenge_qops_present;
            // The counter is also the write index, so it must start from 0; a leftover value from
            // an earlier use would leave gaps or stop the loop at once.
            v->mQops.mNum = 0;
            // Only the first two are kept; later values are not looked at.
            for (FS_QopValList_* q = c->u.mQopOptions.mQopValList; q != nullptr && v->mQops.mNum < 2; q = q->next) {
                // An unsupported value among the first two rejects the challenge. For
                // "auth,auth-int" both are stored and mNum ends as 2; a third entry is never
                // converted, so it cannot cause a failure.
                if ((rtn = sipMsgFS_QopVal2DigestQop(&q->value, &v->mQops.mQop[v->mQops.mNum])) != sipRtn_OK)
                    return rtn;
                v->mQops.mNum++;
            }
            break;
        }
        case FS_DigCln_mIkPrm_chosen:
            if (v->bit_mask & SipDigestChallenge_ik_present)
                return already(kFn, "SipDigestChallenge_ik_present");
            v->bit_mask |= SipDigestChallenge_ik_present;
            rtn = sipMsgFS_QStr2Str(&c->u.mIkPrm, v->mIK, sizeof(v->mIK));
            break;
        case FS_DigCln_mCkPrm_chosen:
            if (v->bit_mask & SipDigestChallenge_ck_present)
                return already(kFn, "SipDigestChallenge_ck_present");
            v->bit_mask |= SipDigestChallenge_ck_present;
            rtn = sipMsgFS_QStr2Str(&c->u.mCkPrm, v->mCK, sizeof(v->mCK));
            break;
        case FS_DigCln_mAuthPrm_chosen:
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s: extension parameter[%s] ignored", kFn, c->u.mAuthPrm.mName);
            break;
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : unknown parameter[%u}", kFn, (unsigned)c->choice);
            return sipRtn_InternalErr;
        }
        // Shared error exit for the cases that only set rtn. Cases that set nothing rely on rtn
        // still being sipRtn_OK, which holds because an error never survives into the next round.
        if (rtn != sipRtn_OK)
            return rtn;
    }
    // Both flags together are 0xA; anything else is refused. The record may have been filled in
    // part by then, so its content counts only when sipRtn_OK is returned.
    if (seen != (kRealmSeen | kNonceSeen)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : mandatory mission[%x]", kFn, seen);
        return sipRtn_DecodeErr;
    }
    return sipRtn_OK;
}

// Counterpart of the challenge conversion for the credentials. User name and realm are mandatory
// and tracked in seen; nonce, URI, response and the others are optional here and reported through
// v->bit_mask, so a consumer that needs them must test their bits itself.
SipRtn sipMsgFS_DigestCredential2SipDigestCredential(FS_DigestCredential* fs, SipDigestCredential* v)
{
    static const char kFn[] = "sipMsgFS_DigestCredential2SipDigestCredential";
    // With only a user name the log shows 2, with only a realm 4; the complete set is 6.
    constexpr xui32 kUserSeen = 0x2, kRealmSeen = 0x4;
    xui32 seen = 0;
    SipRtn rtn = sipRtn_OK;
    v->bit_mask = 0;
    // Takes the bit of an optional parameter, refusing a second one.
    auto take = [&](xui16 bit, const char* name) {
        // Works on the record's own mask, which therefore has to be cleared before the loop.
        // Conversions run only if this returned sipRtn_OK, so a repeated parameter leaves the
        // first value intact.
        if (v->bit_mask & bit)
            return already(kFn, name);
        v->bit_mask |= bit;
        return sipRtn_OK;
    };
    for (FS_DigestCredential_* n = *fs; n != nullptr; n = n->next) {
        FS_DigResp* c = &n->value;
        switch (c->choice) {
        case FS_DigResp_mUserName_chosen:
            rtn = sipMsgFS_Str2Str(c->u.mUserName, v->mUserName, sizeof(v->mUserName));
            seen |= kUserSeen;
            break;
        case FS_DigResp_mRealm_chosen:
            rtn = sipMsgFS_QStr2Str(&c->u.mRealm, v->mRealm, sizeof(v->mRealm));
            seen |= kRealmSeen;
            break;
        case FS_DigResp_mNonce_chosen:
            // The pattern used for the optional parameters below: claim the bit, then convert. If
            // the conversion fails the bit stays set, but the shared check after the switch
            // returns the error, and the record is then not to be used.
            if ((rtn = take(SipDigestCredential_nonce_present, "SipDigestCredential_nonce_present")) == sipRtn_OK)
                rtn = sipMsgFS_QStr2Str(&c->u.mNonce, v->mNonce, sizeof(v->mNonce));
            break;
        case FS_DigResp_mDigestUri_chosen:
            if ((rtn = take(SipDigestCredential_digestUri_present, "SipDigestCredential_digestUri_present")) ==
                sipRtn_OK)
                rtn = sipMsgFS_QStr2Str(&c->u.mDigestUri, v->mDigestUri, sizeof(v->mDigestUri));
            break;
        case FS_DigResp_mDResp_chosen:
            if ((rtn = take(SipDigestCredential_response_present, "SipDigestCredential_response_present")) ==
                sipRtn_OK)
                rtn = sipMsgFS_Str2Str(c->u.mDResp, v->mResponse, sizeof(v->mResponse));
            break;
        case FS_DigResp_mAlg_chosen:
            if ((rtn = take(SipDigestCredential_algorithm_present, "SipDigestCredential_algorithm_present")) ==
                sipRtn_OK)
                rtn = sipMsgFS_Alg2DigestAlg(&c->u.mAlg, &v->mAlgorithm);
            break;
        case FS_DigResp_mCNonce_chosen:
            if ((rtn = take(SipDigestCredential_cnonce_present, "SipDigestCredential_cnonce_present")) == sipRtn_OK)
                rtn = sipMsgFS_QStr2Str(&c->u.mCNonce, v->mCnonce, sizeof(v->mCnonce));
            break;
        case FS_DigResp_mOpaque_chosen:
            if ((rtn = take(SipDigestCredential_opaque_present, "SipDigestCredential_opaque_present")) == sipRtn_OK)
                rtn = sipMsgFS_QStr2Str(&c->u.mOpaque, v->mOpaque, sizeof(v->mOpaque));
            break;
        case FS_DigResp_mMessageQop_chosen:
            if ((rtn = take(SipDigestCredential_qop_present, "SipDigestCredential_qop_present")) == sipRtn_OK)
                rtn = sipMsgFS_QopVal2DigestQop(&c->u.mMessageQop, &v->mQoP);
            break;
        case FS_DigResp_mNonceCount_chosen:
            if ((rtn = take(SipDigestCredential_noncecount_present, "SipDigestCredential_noncecount_present")) ==
                sipRtn_OK)
                rtn = sipMsgFS_Str2Str(c->u.mNonceCount, v->mNonceCount, sizeof(v->mNonceCount));
            break;
        case FS_DigResp_mIntegrityProtected_chosen:
            if ((rtn = take(SipDigestCredential_integrity_protected_present,
                            "SipDigestCredential_integrity_protected_present")) == sipRtn_OK)
                v->mIntegrityProtected =
                    c->u.mIntegrityProtected.mProtected == FS_Protected_yes ? uTrue : uFalse;
            break;
        case FS_DigResp_mAuthPrm_chosen:
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s: extension parameter[%s] ignored", kFn, c->u.mAuthPrm.mName);
            break;
        case FS_DigResp_mAuts_chosen:
            if ((rtn = take(SipDigestCredential_auts_present, "SipDigestCredential_auts_present")) == sipRtn_OK)
                rtn = sipMsgFS_QStr2Str(&c->u.mAuts, v->mAuts, sizeof(v->mAuts));
            break;
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : unknown parameter(%u)", kFn, (unsigned)c->choice);
            return sipRtn_InternalErr;
        }
        if (rtn != sipRtn_OK)
            return rtn;
    }
    // Checked after the loop because the parameters may come in any order. An empty list ends here
    // too, with seen still 0.
    if (seen != (kUserSeen | kRealmSeen)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : mandatory mission[%x]", kFn, seen);
        return sipRtn_DecodeErr;
    }
    return sipRtn_OK;
}

// --- Event, Subscription-State, Date, Reason ---------------------------------------

SipRtn sipMsgFS_EventValue2SipEventValue(FS_EventValue* fs, SipEventValue* v)
{
    static const char kFn[] = "sipMsgFS_EventValue2SipEventValue";
    if (sipMsgFS_Str2Str(fs->mEventType.mEventPackage, v->mType, sizeof(v->mType)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : eventtype(%s) too long. max(%u)", kFn, fs->mEventType.mEventPackage,
             (unsigned)sizeof(v->mType));
        return sipRtn_BuffOverflow;
    }
    v->bit_mask = 0;
    if (!(fs->bit_mask & FS_EventValue_mEventParamList_present))
        return sipRtn_OK;
    for (FS_EventParamList_* n = fs->mEventParamList; n != nullptr; n = n->next) {
        // Event parameters other than id are passed over without a log entry and never cause an
        // error, not even for an unknown choice, unlike in the other parameter loops.
        if (n->value.choice != FS_EventParam_mId_chosen)
            continue;
        v->bit_mask |= SipEventValue_id_present;
        if (sipMsgFS_Str2Str(n->value.u.mId, v->mID, sizeof(v->mID)) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : ID(%s) too long. max(%u)", kFn, n->value.u.mId,
                 (unsigned)sizeof(v->mID));
            return sipRtn_BuffOverflow;
        }
    }
    return sipRtn_OK;
}

// Maps the state first, then the parameters. Presence bits are gathered in a local and stored at
// the end, so an unknown state returns with the record's mask unchanged.
SipRtn sipMsgFS_SubStateValue2SipSubStateValue(FS_SubStateValue* fs, SipSubStateValue* v)
{
    static const char kFn[] = "sipMsgFS_SubStateValue2SipSubStateValue";
    switch (fs->mSubStateVal.choice) {
    case FS_SubStateVal_mBasicSubStateVal_chosen:
        switch (fs->mSubStateVal.u.mBasicSubStateVal) {
        case FS_BasicSSVal_active:
            v->mSubStateVal = sipSubStateVal_active;
            break;
        case FS_BasicSSVal_pending:
            v->mSubStateVal = sipSubStateVal_pending;
            break;
        case FS_BasicSSVal_terminated:
            v->mSubStateVal = sipSubStateVal_terminated;
            break;
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s] Unknown State(%d)", kFn, (int)fs->mSubStateVal.u.mBasicSubStateVal);
            return sipRtn_InternalErr;
        }
        break;
    case FS_SubStateVal_mOtherSubStateVal_chosen:
        // An extension state is accepted and recorded as nospec. Its text is not kept, so readers
        // can tell that the state was unfamiliar but not what it was called.
        v->mSubStateVal = sipSubStateVal_nospec;
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s] Unknown Choice(%d)", kFn, (int)fs->mSubStateVal.choice);
        return sipRtn_InternalErr;
    }
    xui32 bits = 0;
    if (fs->bit_mask & FS_SubStateValue_mSubStatePrmList_present) {
        for (FS_SubStatePrmList_* n = fs->mSubStatePrmList; n != nullptr; n = n->next) {
            FS_SubStatePrm* p = &n->value;
            switch (p->choice) {
            case FS_SubStatePrm_mSubStateReason_chosen:
                // Two conditions guard the cast below: the reason must be a basic one, and its
                // number must lie within the known range. The cast to xui32 turns a negative value
                // into a very large one, so a single comparison covers both ends. A reason that
                // fails either test is dropped without an error, its bit staying clear.
                if (p->u.mSubStateReason.choice == FS_SubStateReason_mBasicSubStateReason_chosen &&
                    (xui32)p->u.mSubStateReason.u.mBasicSubStateReason <= FS_BasicSSRsn_noresource) {
                    // The two enumerations share their numbering.
                    v->mReason = (SipEventReasonValue)p->u.mSubStateReason.u.mBasicSubStateReason;
                    bits |= SipSubStateValue_reason_present;
                }
                break;
            case FS_SubStatePrm_mSubStateExpires_chosen:
                v->mExpires = p->u.mSubStateExpires;
                bits |= SipSubStateValue_expires_present;
                break;
            case FS_SubStatePrm_mSubStateRetryAfter_chosen:
                v->mRetryAfter = p->u.mSubStateRetryAfter;
                bits |= SipSubStateValue_retryAfter_present;
                break;
            case FS_SubStatePrm_mGenPrm_chosen:
                // Extension parameters are legal here; they stay readable by name.
                ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s : extension parameter(%s) ignored", kFn, p->u.mGenPrm.mPrmName);
                break;
            default:
                // The mask is stored before the error return, so that it matches the fields
                // written up to this point.
                v->bit_mask = bits;
                ULOG(LOG_MIN, MOD_APP, kSrc, "%s] Unknown Parameter(%d)", kFn, (int)p->choice);
                return sipRtn_InternalErr;
            }
        }
    }
    v->bit_mask = bits;
    return sipRtn_OK;
}

// A plain field copy that cannot fail and checks no ranges. The two casts carry the numbers over
// unchanged, so the weekday and month enumerations on both sides must stay numbered alike.
SipRtn sipMsgFS_DateValue2SipDateValue(FS_DateValue* fs, SipDateValue* v)
{
    v->mDay = fs->mDate.mDay;
    v->mWkday = (SipWkdayValue)fs->mWkDay;
    v->mMonth = (SipMonthValue)fs->mDate.mMonth;
    v->mYear = fs->mDate.mYear;
    v->mTime.mOclock = fs->mTime.mOClock;
    v->mTime.mMinute = fs->mTime.mMinute;
    v->mTime.mSecond = fs->mTime.mSecond;
    return sipRtn_OK;
}

// Converts the protocol first and then the parameters. The protocol union uses choice 1 for a
// basic protocol and 2 for one given by name; the choice is written only once the protocol was
// accepted, whereas the mask is reset after that, so a refused protocol leaves both as they were.
SipRtn sipMsgFS_ReasonValue2SipReasonValue(FS_ReasonValue* fs, SipReasonValue* v)
{
    static const char kFn[] = "sipMsgFS_ReasonValue2SipReasonValue";
    SipReasonProtocol* rp = &v->mReasonProtocol;
    switch (fs->mReasonProtocol.choice) {
    case FS_ReasonProtocol_mBasicRsnProt_chosen:
        if (fs->mReasonProtocol.u.mBasicRsnProt == FS_BasicRsnProt_SIP)
            rp->u.mBasicProtocol = sipReasonBasicProt_SIP;
        else if (fs->mReasonProtocol.u.mBasicRsnProt == FS_BasicRsnProt_Q850)
            rp->u.mBasicProtocol = sipReasonBasicProt_Q850;
        else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid Protocol(%d)", kFn, (int)fs->mReasonProtocol.u.mBasicRsnProt);
            return sipRtn_InternalErr;
        }
        rp->choice = 1;
        break;
    case FS_ReasonProtocol_mOtherRsnProt_chosen: {
        const xc8* s = fs->mReasonProtocol.u.mOtherRsnProt;
        size_t len = strlen(s);
        // Using >= leaves a byte for the terminator: a name as long as the buffer is refused, and
        // one character less still fits.
        if (len >= sizeof(rp->u.mOtherProtocol)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s] OtherRsnProt Len(%d) >= Buffer(%d)", kFn, (int)len,
                 (int)sizeof(rp->u.mOtherProtocol));
            return sipRtn_DecodeErr;
        }
        rp->choice = 2;
        memcpy(rp->u.mOtherProtocol, s, len + 1);
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid Choice(%d)", kFn, (int)fs->mReasonProtocol.choice);
        return sipRtn_InternalErr;
    }
    v->bit_mask = 0;
    if (!(fs->bit_mask & FS_ReasonValue_mReasonPrmList_present))
        return sipRtn_OK;
    for (FS_ReasonPrmList_* n = fs->mReasonPrmList; n != nullptr; n = n->next) {
        FS_ReasonPrm* p = &n->value;
        switch (p->choice) {
        case FS_ReasonPrm_mProtocolCause_chosen:
            v->mProtocolCause = p->u.mProtocolCause;
            v->bit_mask |= SipReasonValue_protocolCause_present;
            break;
        case FS_ReasonPrm_mReasonText_chosen: {
            v->bit_mask |= SipReasonValue_reasonText_present;
            // The text comes with an explicit length and is not treated as zero-terminated. That
            // is why it is copied by count and the terminator is added by hand below.
            xui32 len = p->u.mReasonText.length;
            // Equality is refused as well, since index len must still lie inside the buffer for
            // the closing zero. An empty text passes and becomes an empty string with its bit set.
            if (len >= sizeof(v->mReasonText)) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "%s] ReasonText Len(%d) >= Buffer(%d)", kFn, (int)len,
                     (int)sizeof(v->mReasonText));
                return sipRtn_DecodeErr;
            }
            memcpy(v->mReasonText, p->u.mReasonText.value, len);
            v->mReasonText[len] = 0;
            break;
        }
        case FS_ReasonPrm_mGenPrm_chosen:
            break;
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s] Unknown Parameter(%d)", kFn, (int)p->choice);
            return sipRtn_InternalErr;
        }
    }
    return sipRtn_OK;
}

} // namespace

// --- Shared mappings --------------------------------------------------------------

SipRtn sipMsgFS_Alg2DigestAlg(FS_AlgVal* fsAlg, DigestAlg* pAlg)
{
    // Serves two lookups: by position for basic algorithms, where the row number must equal the
    // FS_BasicAlg value, and by name for algorithms that arrived as text. Inserting or reordering
    // rows without changing that enumeration would silently map to the wrong algorithm.
    static const struct {
        const char* mName;
        DigestAlg   mAlg;
    } kNames[] = {
        {"MD5", digestAlg_MD5},
        {"MD5-sess", digestAlg_MD5_sess},
        {"AKAv1-MD5", digestAlg_AKAv1_MD5},
        {"AKAv1-MD5-sess", digestAlg_AKAv1_MD5_sess},
    };
    if (fsAlg->choice == FS_AlgVal_mBasicAlg_chosen) {
        // Keeps the index inside the table. This relies on AKAv1_MD5_sess being the highest basic
        // value and the last row; the unsigned cast also catches negative numbers.
        if ((xui32)fsAlg->u.mBasicAlg > FS_BasicAlg_AKAv1_MD5_sess) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Alg2DigestAlg : unknown algorithm(%u)",
                 (unsigned)fsAlg->u.mBasicAlg);
            return sipRtn_InternalErr;
        }
        *pAlg = kNames[fsAlg->u.mBasicAlg].mAlg;
        return sipRtn_OK;
    }
    if (fsAlg->choice != FS_AlgVal_mOtherAlg_chosen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Alg2DigestAlg : unknown choice(%u)", (unsigned)fsAlg->choice);
        return sipRtn_InternalErr;
    }
    // An algorithm delivered as free text is still accepted if it equals one of the table names
    // exactly. No match gives sipRtn_NotSupport, while a malformed choice gives
    // sipRtn_InternalErr, so callers can tell the two apart.
    for (const auto& n : kNames) {
        if (strcmp(fsAlg->u.mOtherAlg, n.mName) == 0) {
            *pAlg = n.mAlg;
            return sipRtn_OK;
        }
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Alg2DigestAlg : not supproted algorithm[%s]", fsAlg->u.mOtherAlg);
    return sipRtn_NotSupport;
}

// Maps the two known values and leaves *pQop alone otherwise. A qop given as text is well formed
// but unusable, hence sipRtn_NotSupport; an unknown number or choice points to a bad structure and
// gives sipRtn_InternalErr.
SipRtn sipMsgFS_QopVal2DigestQop(FS_QopVal* fsQop, DigestQop* pQop)
{
    switch (fsQop->choice) {
    case FS_QopVal_mBasicQopVal_chosen:
        if (fsQop->u.mBasicQopVal == FS_BasicQopVal_auth) {
            *pQop = digestQop_auth;
            return sipRtn_OK;
        }
        if (fsQop->u.mBasicQopVal == FS_BasicQopVal_auth_int) {
            *pQop = digestQop_auth_int;
            return sipRtn_OK;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_QopVal2DigestQop : unknown qop(%u)", (unsigned)fsQop->u.mBasicQopVal);
        return sipRtn_InternalErr;
    case FS_QopVal_mOtherQopVal_chosen:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_QopVal2DigestQop : not supproted qop[%s]", fsQop->u.mOtherQopVal);
        return sipRtn_NotSupport;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_QopVal2DigestQop : unknown choice(%u)", (unsigned)fsQop->choice);
        return sipRtn_InternalErr;
    }
}

// Reads a decimal number from a header's raw text, in the manner of atoi: leading blanks, an
// optional sign, then digits up to the first other character. "12abc" gives 12, and text without
// digits gives 0 with sipRtn_OK. *pValue is written only on success.
SipRtn sipMsgFS_Value2UInt(SipMsgHdrValue* fsValue, xui32* pValue)
{
    static const char kFn[] = "sipMsgFS_Value2UInt";
    // The text is bounded by mLength, so each access below tests i < len first and the logs print
    // with "%.*s"; no terminating zero is assumed.
    const xc8* s = fsValue->mValue;
    xui32 len = fsValue->mLength;
    if (len > kNumberTextMax) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Value2Int: too long number(%.*s)", (int)len, s);
        return sipRtn_BuffOverflow;
    }
    xui32 i = 0;
    // The range from tab to carriage return also covers line feed, vertical tab and form feed, so
    // blanks left over from a folded header line are skipped.
    while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < len && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Saturates above 32 bits; 32 characters cannot overflow 64.
    xui64 n = 0;
    for (; i < len && s[i] >= '0' && s[i] <= '9'; i++) {
        // The reset below holds n at 4294967296 at most, so this step reaches at most 42949672969
        // and stays far inside 64 bits. Once past the limit, further digits cannot bring n back
        // under it: "4294967296" and longer numbers all end as 0xFFFFFFFF.
        n = n * 10 + (xui64)(s[i] - '0');
        if (n > 0xFFFFFFFFull)
            n = 0x100000000ull;
    }
    // The sign matters only with a nonzero number: "-5" is refused, "-0" is stored as 0.
    if (negative && n != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : negative number(%.*s)", kFn, (int)len, s);
        return sipRtn_DecodeErr;
    }
    *pValue = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (xui32)n;
    return sipRtn_OK;
}

// Entry point that picks the conversion by pdu. Both values arrive as void*, and the casts below
// check nothing, so fsValue must really be the structure decoded for this pdu and sipValue the
// matching record; a mismatch would read or write through the wrong type.
SipRtn sipMsgFS_Value2SipValue(SipMsgPDU pdu, void* fsValue, void* sipValue, xui32 sipValLen)
{
    // Runs before anything is written. Apart from the Call-ID branch, the conversions below get no
    // length and write by the size of the record type, so they depend on this check of sipValue
    // and sipValLen.
    SipRtn rtn = sipMsgUtilCheckValue(pdu, sipValue, sipValLen);
    if (rtn != sipRtn_OK)
        return rtn;
    if (fsValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgFS_Value2SipValue", "fsValue");
        return sipRtn_InvalParam;
    }
    switch (pdu) {
    case sipMsgPDU_StartLine:
        return sipMsgFS_StartLineValue2SipStartLineValue(static_cast<FS_StartLineValue*>(fsValue),
                                                         static_cast<SipStartLineValue*>(sipValue));
    case sipMsgPDU_To:
    case sipMsgPDU_From:
        return sipMsgFS_FromTo2SipFromTo(static_cast<FS_FromTo*>(fsValue), static_cast<SipFromTo*>(sipValue));
    case sipMsgPDU_Via:
        return sipMsgFS_ViaValue2SipViaValue(static_cast<FS_ViaValue*>(fsValue), static_cast<SipViaValue*>(sipValue));
    case sipMsgPDU_CSeq:
        return sipMsgFS_CSeqValue2SipCSeqValue(static_cast<FS_CSeqValue*>(fsValue),
                                               static_cast<SipCSeqValue*>(sipValue));
    case sipMsgPDU_CallId:
        // Call-ID stays plain text, so the caller's buffer length is passed on as the limit; it is
        // the one branch that needs it.
        return sipMsgFS_Value2Str(static_cast<SipMsgHdrValue*>(fsValue), static_cast<xc8*>(sipValue), sipValLen);
    case sipMsgPDU_Contact:
        return sipMsgFS_ContactValue2SipContactValue(static_cast<FS_ContactValue*>(fsValue),
                                                     static_cast<SipContactValue*>(sipValue));
    case sipMsgPDU_Route:
        return sipMsgFS_RouteValue2SipRouteValue(static_cast<FS_RouteValue*>(fsValue),
                                                 static_cast<SipRouteValue*>(sipValue));
    case sipMsgPDU_RecRoute:
        return sipMsgFS_RecRouteValue2SipRecRouteValue(static_cast<FS_RecRouteValue*>(fsValue),
                                                       static_cast<SipRecRouteValue*>(sipValue));
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
        return sipMsgFS_DigestChallenge2SipDigestChallenge(static_cast<FS_DigestChallenge*>(fsValue),
                                                           static_cast<SipDigestChallenge*>(sipValue));
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
        return sipMsgFS_DigestCredential2SipDigestCredential(static_cast<FS_DigestCredential*>(fsValue),
                                                             static_cast<SipDigestCredential*>(sipValue));
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
        // Both headers are bare numbers kept as raw text, so they share the number reader and the
        // caller supplies an xui32. Values beyond 32 bits come back as 0xFFFFFFFF instead of an
        // error.
        return sipMsgFS_Value2UInt(static_cast<SipMsgHdrValue*>(fsValue), static_cast<xui32*>(sipValue));
    case sipMsgPDU_ContType:
        return sipMsgFS_ContTypeValue2SipContTypeValue(static_cast<FS_ContTypeValue*>(fsValue),
                                                       static_cast<SipContTypeValue*>(sipValue));
    case sipMsgPDU_RAck:
        return sipMsgFS_RAckValue2SipRAckValue(static_cast<FS_RAckValue*>(fsValue),
                                               static_cast<SipRAckValue*>(sipValue));
    // Two selectors lead to the same conversion and the same record type.
    case sipMsgPDU_Event:
    case sipMsgPDU_event:
        return sipMsgFS_EventValue2SipEventValue(static_cast<FS_EventValue*>(fsValue),
                                                 static_cast<SipEventValue*>(sipValue));
    case sipMsgPDU_SubState:
        return sipMsgFS_SubStateValue2SipSubStateValue(static_cast<FS_SubStateValue*>(fsValue),
                                                       static_cast<SipSubStateValue*>(sipValue));
    case sipMsgPDU_Date:
        return sipMsgFS_DateValue2SipDateValue(static_cast<FS_DateValue*>(fsValue),
                                               static_cast<SipDateValue*>(sipValue));
    case sipMsgPDU_Reason:
        return sipMsgFS_ReasonValue2SipReasonValue(static_cast<FS_ReasonValue*>(fsValue),
                                                   static_cast<SipReasonValue*>(sipValue));
    default:   // sipMsgUtilCheckValue let only selectors through
        return sipRtn_InternalErr;
    }
}
