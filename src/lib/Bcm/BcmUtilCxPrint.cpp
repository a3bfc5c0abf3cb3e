// The printer of the Cx message family. Bodies come from another process:
// counts are printed as received and bound only the loops, texts are read
// within their fields.
#include <cstdio>
#include <cstring>

#include "BcmUtilInt.h"
#include "MSG/CxMsg.h"

using bcmUtil::TextBuf;
using bcmUtil::bounded;

namespace {

// Size of the one static buffer that STR_CxMsg prints a whole message into, so a message with full
// lists and all its optional fields has to share this room.
constexpr xui32 kCxBuffLen = 8192;
// Stack room for one authentication item in its printed form, an eighth of the message buffer; the
// text is rendered here first and then appended.
constexpr xui32 kAuthItemLen = 1024;

// Closing part of most printers. The user location answer prints its trace job itself, because its
// mTrcJob holds a JobID array instead of a mask and a key, and the two Oam printers show no trace
// job.
void trc(TextBuf& t, const AS_TRC_CALL_ID& j)
{
    t.put(" Trc(%d:%d)", (int)j.mask, (int)j.callKey);
}

// Prints the two counts unclamped, so a count beyond CSCF_CAPA_MAX stays visible in the trace. The
// values themselves are left to the caller: the user location answer lists them, the registration
// status answer does not.
void capaCounts(TextBuf& t, const T_capaInfo& c)
{
    t.put(" ManCnt(%u) OptCnt(%u)", (unsigned)c.mManCapaCnt, (unsigned)c.mOptCapaCnt);
}

// Puts out all four addresses without testing any presence bit. A caller whose message has such a
// bit tests it first, as rqUserProfileUpdate does; rsRegNotify calls this unconditionally.
void chrgAddr(TextBuf& t, const CscfChrgAddr& a)
{
    t.put(" PECF(%s) SECF(%s) PCCF(%s) SCCF(%s)", t.f(a.mPriEvtChrgFnc), t.f(a.mSecEvtChrgFnc),
          t.f(a.mPriChrgCollFnc), t.f(a.mSecChrgCollFnc));
}

// The list must have room for CSCF_CX_URI_LIST_MAX entries, since that constant is the only cap on
// a received count. A count of 0 prints nothing, and a larger count than the cap stops at the last
// slot; the caller prints the raw count, so the difference can be seen.
void uriList(TextBuf& t, const char* label, xui32 cnt, const CscfURI* list)
{
    for (xui32 i = 0; i < bounded(cnt, CSCF_CX_URI_LIST_MAX); ++i)
        t.put(" %s#%u(%s)", label, (unsigned)i, t.f(list[i]));
}

// The inner layout belongs to the S-CSCF's side: shown by size only.
void restorInfo(TextBuf& t, const char* head, const CscfRestorInfo& r)
{
    // sizeof gives the fixed size of the structure, so the number is the same for each message and
    // does not tell how much of it was filled in.
    t.put("%sopaque(%u)", head, (unsigned)sizeof(r));
}

// This request has no optional fields here, so nothing depends on a presence mask. The CallID is
// in hex, as in the answer's printer, which lets the two trace lines be paired.
void rqUserRegStatus(TextBuf& t, const CSCF_rqCxUserRegStatusStruct* p)
{
    t.put("CSCF_rqCxUserRegStatus Domain(%u) CallID(%lx) PUID(%s) VNID(%s) PRID(%s) AuthorType(%u)",
          (unsigned)p->mDomainID, (unsigned long)p->mCallID, t.f(p->mPUID), t.f(p->mVNID), t.f(p->mPRID),
          (unsigned)p->mAuthorType);
    trc(t, p->mTrcJob);
}

// The fixed fields come first, then each optional one if its bit in bit_mask is set. A field with
// a clear bit is left out of the text altogether, which keeps "not sent" apart from "sent empty".
void rsUserRegStatus(TextBuf& t, const CSCF_rsCxUserRegStatusStruct* p)
{
    t.put("CSCF_rsCxUserRegStatus CallID(%lx) Result(%u) CscfFailCode(%u)", (unsigned long)p->mCallID,
          (unsigned)p->mResult, (unsigned)p->mFailCode);
    if (p->bit_mask & CSCF_rsCxUserRegStatus_ServerCapa_present)
        capaCounts(t, p->mServerCapa);
    if (p->bit_mask & CSCF_rsCxUserRegStatus_ServerName_present)
        t.put(" ServerName(%s)", t.f(p->mServerName));
    if (p->bit_mask & CSCF_rsCxUserRegStatus_HSSName_present)
        t.put(" HSS(%s)", t.f(p->mHSSName));
    if (p->bit_mask & CSCF_rsCxUserRegStatus_WildIMPU_present)
        t.put(" W-IMPU(%s)", t.f(p->mWildIMPU));
    trc(t, p->mTrcJob);
}

void rqUserLocation(TextBuf& t, const CSCF_rqCxUserLocationStruct* p)
{
    t.put("CSCF_rqCxUserLocation Domain(%u) CallID(%lx) PUID(%s) IsOrig(%u) AuthorType(%u)",
          (unsigned)p->mDomainID, (unsigned long)p->mCallID, t.f(p->mPUID), (unsigned)p->mIsOriginating,
          (unsigned)p->mAuthorType);
    trc(t, p->mTrcJob);
}

// Unlike the registration status answer, this one also lists the capability values, because it
// walks both arrays after printing their counts.
void rsUserLocation(TextBuf& t, const CSCF_rsCxUserLocationStruct* p)
{
    t.put("CSCF_rsCxUserLocation CallID(%lx) Result(%u) CscfFailCode(%u)", (unsigned long)p->mCallID,
          (unsigned)p->mResult, (unsigned)p->mFailCode);
    if (p->bit_mask & CSCF_rsCxUserLocation_ServerName_present)
        t.put(" ServerName(%s)", t.f(p->mServerName));
    if (p->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) {
        const T_capaInfo& c = p->mServerCapa;
        capaCounts(t, c);
        // Each array is walked under its own clamped count. With two mandatory values 5 and 9 and
        // no optional ones the text is " ManCnt(2) OptCnt(0) Man#0[5] Man#1[9]".
        for (xui32 i = 0; i < bounded(c.mManCapaCnt, CSCF_CAPA_MAX); ++i)
            t.put(" Man#%u[%u]", (unsigned)i, (unsigned)c.mManCapa[i]);
        for (xui32 i = 0; i < bounded(c.mOptCapaCnt, CSCF_CAPA_MAX); ++i)
            t.put(" Opt#%u[%u]", (unsigned)i, (unsigned)c.mOptCapa[i]);
    }
    if (p->bit_mask & CSCF_rsCxUserLocation_WildPSI_present)
        t.put(" WPSI(%s)", t.f(p->mWildPSI));
    if (p->bit_mask & CSCF_rsCxUserLocation_WildIMPU_present)
        t.put(" W-IMPU(%s)", t.f(p->mWildIMPU));
    // The loop covers the whole JobID array, so no count is involved and unused slots are printed
    // too. Each number is followed by a blank: an array of 3 and 7 gives " Trc(3 7 )".
    t.put(" Trc(");
    for (xui32 id : p->mTrcJob.JobID)
        t.put("%u ", (unsigned)id);
    t.put(")");
}

void rqRegNotify(TextBuf& t, const CSCF_rqCxRegNotifyStruct* p)
{
    t.put("CSCF_rqCxRegNotify Domain(%u) CallID(%lx) Assign(%u) DataAvail(%u) ServerName(%s) PUID(%s)",
          (unsigned)p->mDomainID, (unsigned long)p->mCallID, (unsigned)p->mAssignType, (unsigned)p->mUserDataAvail,
          t.f(p->mServerName), t.f(p->mPUID));
    if (p->bit_mask & CSCF_rqCxRegNotify_PRID_present)
        t.put(" PRID(%s)", t.f(p->mPRID));
    if (p->bit_mask & CSCF_rqCxRegNotify_HSSName_present)
        t.put(" HSS(%s)", t.f(p->mHSSName));
    if (p->bit_mask & CSCF_rqCxRegNotify_WildPSI_present)
        t.put(" WPSI(%s)", t.f(p->mWildPSI));
    if (p->bit_mask & CSCF_rqCxRegNotify_WildIMPU_present)
        t.put(" WildIMPU(%s)", t.f(p->mWildIMPU));
    // The head starts with a line break, so the restoration part gets a line of its own and the
    // trace job follows it there.
    if (p->bit_mask & CSCF_rqCxRegNotify_RestorInfo_present)
        restorInfo(t, "\nRestoration : ", p->mRestorInfo);
    trc(t, p->mTrcJob);
}

// The charging addresses and the associated URIs are printed without a presence test; of the
// fields shown here only the PRID depends on bit_mask.
void rsRegNotify(TextBuf& t, const CSCF_rsCxRegNotifyStruct* p)
{
    t.put("CSCF_rsCxRegNotify CallID(%lx) Result(%u) CscfFailCode(%u) AssocCnt(%u)", (unsigned long)p->mCallID,
          (unsigned)p->mResult, (unsigned)p->mFailCode, (unsigned)p->mAssocURICnt);
    chrgAddr(t, p->mChrgAddr);
    uriList(t, "AssocURI", p->mAssocURICnt, p->mAssocURI);
    if (p->bit_mask & CSCF_rsCxRegNotify_PRID_present)
        t.put(" PRID(%s)", t.f(p->mPRID));
    trc(t, p->mTrcJob);
    t.put(" RestorCnt(%u)", (unsigned)p->mRestorInfoCnt);
    // The raw count was printed just above; the loop stops at CSCF_CX_RESTOR_MAX, the bound that
    // keeps the index inside mRestorInfo.
    for (xui32 i = 0; i < bounded(p->mRestorInfoCnt, CSCF_CX_RESTOR_MAX); ++i) {
        t.put("\nRetoration Info(%u) : ", (unsigned)i);
        // The numbered head is already in the text, so restorInfo gets an empty one.
        restorInfo(t, "", p->mRestorInfo[i]);
    }
}

// A deregistration can name several public ids, so they go through uriList with their count, where
// the registration request prints a single one.
void rqDeRegNotify(TextBuf& t, const CSCF_rqCxDeRegNotifyStruct* p)
{
    t.put("CSCF_rqCxDeRegNotify Domain(%u) CallID(%lx) Assign(%u) ServerName(%s) PUIDCnt(%u)",
          (unsigned)p->mDomainID, (unsigned long)p->mCallID, (unsigned)p->mAssignType, t.f(p->mServerName),
          (unsigned)p->mPUIDCnt);
    uriList(t, "PUID", p->mPUIDCnt, p->mPUID);
    if (p->bit_mask & CSCF_rqCxDeRegNotify_PRID_present)
        t.put(" PRID(%s)", t.f(p->mPRID));
    if (p->bit_mask & CSCF_rqCxDeRegNotify_HSSName_present)
        t.put(" HSS(%s)", t.f(p->mHSSName));
    if (p->bit_mask & CSCF_rqCxDeRegNotify_WildPSI_present)
        t.put(" WPSI(%s)", t.f(p->mWildPSI));
    if (p->bit_mask & CSCF_rqCxDeRegNotify_WildIMPU_present)
        t.put(" W-IMPU(%s)", t.f(p->mWildIMPU));
    trc(t, p->mTrcJob);
}

void rsDeRegNotify(TextBuf& t, const CSCF_rsCxDeRegNotifyStruct* p)
{
    t.put("CSCF_rsCxDeRegNotify CallID(%lx) Result(%u) CscfFailCode(%u)", (unsigned long)p->mCallID,
          (unsigned)p->mResult, (unsigned)p->mFailCode);
    trc(t, p->mTrcJob);
}

// This exchange is identified by a TrsID and not by a CallID. The two lists have separate counts
// and are told apart in the text by their labels.
void rqNetworkDereg(TextBuf& t, const CSCF_rqCxNetworkDeregStruct* p)
{
    t.put("CSCF_rqCxNetworkDereg TrsID(%u) PUIDCnt(%u) PRID(%s) DeregReason(%u) AssocURICnt(%u)",
          (unsigned)p->mTrsID, (unsigned)p->mPUIDCnt, t.f(p->mPRID), (unsigned)p->mDeregReason,
          (unsigned)p->mAssocURICnt);
    uriList(t, "PUID", p->mPUIDCnt, p->mPUID);
    uriList(t, "AssocURI", p->mAssocURICnt, p->mAssocURI);
    trc(t, p->mTrcJob);
}

// The id is printed in hex here and in decimal in the request: 26 shows as TrsID(26) there and as
// TrsId(1a) here, which matters when searching a trace for both.
void rsNetworkDereg(TextBuf& t, const CSCF_rsCxNetworkDeregStruct* p)
{
    t.put("CSCF_rsCxNetworkDereg TrsId(%x) Result(%u) CscfFailCode(%u) AssocURICnt(%u)", (unsigned)p->mTrsID,
          (unsigned)p->mResult, (unsigned)p->mFailCode, (unsigned)p->mAssocURICnt);
    uriList(t, "AssocURI", p->mAssocURICnt, p->mAssocURI);
    trc(t, p->mTrcJob);
}

void rqUserProfileUpdate(TextBuf& t, const CSCF_rqCxUserProfileUpdateStruct* p)
{
    t.put("CSCF_rqCxUserProfileUpdate TrsID(%u) PRID(%s) ServerName(%s) ", (unsigned)p->mTrsID, t.f(p->mPRID),
          t.f(p->mServerName));
    if (p->bit_mask & CSCF_rqCxUserProfileUpdate_ChrgAddr_present)
        chrgAddr(t, p->mChrgAddr);
    trc(t, p->mTrcJob);
}

void rsUserProfileUpdate(TextBuf& t, const CSCF_rsCxUserProfileUpdateStruct* p)
{
    t.put("CSCF_rsCxUserProfileUpdate TrsId(%x) Result(%u) CscfFailCode(%u)", (unsigned)p->mTrsID,
          (unsigned)p->mResult, (unsigned)p->mFailCode);
    trc(t, p->mTrcJob);
}

// Of mAuthData only the digest algorithm number reaches the text. Keep it so when adding fields,
// since the rest of that structure would otherwise end up in traces.
void rqAuthentication(TextBuf& t, const CSCF_rqCxAuthenticationStruct* p)
{
    t.put("CSCF_rqCxAuthentication Domain(%u) CallID(%lx) PUID(%s) PRID(%s) AuthData(%u) ServerName(%s) Method(%s)",
          (unsigned)p->mDomainID, (unsigned long)p->mCallID, t.f(p->mPUID), t.f(p->mPRID),
          (unsigned)p->mAuthData.mDigestAlg, t.f(p->mServerName), t.f(p->mMethod));
    if (p->bit_mask & CSCF_rqCxAuthentication_HSSName_present)
        t.put(" HSS(%s)", t.f(p->mHSSName));
    if (p->bit_mask & CSCF_rqCxAuthentication_WildIMPU_present)
        t.put(" WildIMPU(%s)", t.f(p->mWildIMPU));
    trc(t, p->mTrcJob);
}

// The items go through the stack's digest printer, which shows secrets and
// keys only as set or by length; slots past the count stay empty.
void rsAuthentication(TextBuf& t, const CSCF_rsCxAuthenticationStruct* p)
{
    t.put("CSCF_rsCxAuthentication CallID(%lx) Result(%u) CscfFailCode(%u) PUID(%s) PRID(%s)",
          (unsigned long)p->mCallID, (unsigned)p->mResult, (unsigned)p->mFailCode, t.f(p->mPUID), t.f(p->mPRID));
    t.put(" AuthNum[%d]", (int)p->mNumberAuthItem);
    // The count is signed, so a negative one is turned into 0 before the cast. Cast directly, -1
    // would become 4294967295, be clamped to CSCF_CX_AUTH_ITEM_MAX and have all slots printed as
    // if filled.
    xui32 n = p->mNumberAuthItem < 0 ? 0 : bounded((xui32)p->mNumberAuthItem, CSCF_CX_AUTH_ITEM_MAX);
    // The loop runs over all slots, not over n, so the layout has the same number of brackets each
    // time. With n = 1 the first slot is Auth_1[...] with its text and the next is Auth_2[].
    for (xui32 i = 0; i < CSCF_CX_AUTH_ITEM_MAX; ++i) {
        t.put(" \nAuth_%u[", (unsigned)i + 1);
        if (i < n) {
            xc8 item[kAuthItemLen];
            SipAuthInfo a;
            // The copy takes sizeof(SipAuthInfo) bytes from the slot, so a slot must be at least
            // that large and laid out the same way.
            memcpy(&a, &p->mAuthData[i], sizeof(a));
            STR_SipAuthInfo(&a, item, sizeof(item));
            t.putEsc(item, (xui32)strnlen(item, sizeof(item)));
        }
        t.put("]");
    }
    trc(t, p->mTrcJob);
}

// Serves both the deregistration and the re-registration request, told apart by the name passed
// in. The second call compiles only while a pointer to its structure converts to this one; if the
// layouts part, it needs its own printer.
void rqOam(TextBuf& t, const char* name, const CSCF_rqCxOamDeRegStruct* p)
{
    t.put("%s TrsId(%x) PUID(%s) PRID(%s)", name, (unsigned)p->mTrsId, t.f(p->mPUID), t.f(p->mPRID));
}

void rsOam(TextBuf& t, const char* name, const CSCF_rsCxOamDeRegStruct* p)
{
    t.put("%s TrsId(%x) Result(%u) CscfFailCode(%u)", name, (unsigned)p->mTrsId, (unsigned)p->mResult,
          (unsigned)p->mFailCode);
}

}  // namespace

// Picks the printer by msgId and returns its text. The result lies in one static buffer that the
// next successful call overwrites, so use or copy it first; two calls within one log statement
// would show the same text twice, and threads must not call this at the same time.
const xc8* STR_CxMsg(xui32 msgId, const void* body)
{
    static xc8 sBuff[kCxBuffLen];
    // Two ranges, requests and answers, each from UserRegStatus to OamReReg. The test relies on
    // the numeric order of the ids: a message numbered after OamReReg needs a new upper bound here
    // as well as a case below.
    bool known = (msgId >= CSCF_rqCxUserRegStatus && msgId <= CSCF_rqCxOamReReg) ||
                 (msgId >= CSCF_rsCxUserRegStatus && msgId <= CSCF_rsCxOamReReg);
    if (!known)
        return "UNKNOWN";
    // Tested after the id, so an unknown id gives "UNKNOWN" even without a body, and a known one
    // without a body gives an empty text.
    if (body == nullptr)
        return "";
    TextBuf t(sBuff, sizeof(sBuff));
    const void* b = body;
    // The id alone decides the cast, and nothing in the body is checked against it. The caller
    // must pass a body of the type that belongs to msgId.
    switch (msgId) {
    case CSCF_rqCxUserRegStatus: rqUserRegStatus(t, (const CSCF_rqCxUserRegStatusStruct*)b); break;
    case CSCF_rsCxUserRegStatus: rsUserRegStatus(t, (const CSCF_rsCxUserRegStatusStruct*)b); break;
    case CSCF_rqCxRegNotify: rqRegNotify(t, (const CSCF_rqCxRegNotifyStruct*)b); break;
    case CSCF_rsCxRegNotify: rsRegNotify(t, (const CSCF_rsCxRegNotifyStruct*)b); break;
    case CSCF_rqCxDeRegNotify: rqDeRegNotify(t, (const CSCF_rqCxDeRegNotifyStruct*)b); break;
    case CSCF_rsCxDeRegNotify: rsDeRegNotify(t, (const CSCF_rsCxDeRegNotifyStruct*)b); break;
    case CSCF_rqCxNetworkDereg: rqNetworkDereg(t, (const CSCF_rqCxNetworkDeregStruct*)b); break;
    case CSCF_rsCxNetworkDereg: rsNetworkDereg(t, (const CSCF_rsCxNetworkDeregStruct*)b); break;
    case CSCF_rqCxUserLocation: rqUserLocation(t, (const CSCF_rqCxUserLocationStruct*)b); break;
    case CSCF_rsCxUserLocation: rsUserLocation(t, (const CSCF_rsCxUserLocationStruct*)b); break;
    case CSCF_rqCxUserProfileUpdate: rqUserProfileUpdate(t, (const CSCF_rqCxUserProfileUpdateStruct*)b); break;
    case CSCF_rsCxUserProfileUpdate: rsUserProfileUpdate(t, (const CSCF_rsCxUserProfileUpdateStruct*)b); break;
    case CSCF_rqCxAuthentication: rqAuthentication(t, (const CSCF_rqCxAuthenticationStruct*)b); break;
    case CSCF_rsCxAuthentication: rsAuthentication(t, (const CSCF_rsCxAuthenticationStruct*)b); break;
    case CSCF_rqCxOamDeReg: rqOam(t, "CSCF_rqCxOamDeReg", (const CSCF_rqCxOamDeRegStruct*)b); break;
    case CSCF_rqCxOamReReg: rqOam(t, "CSCF_rqCxOamReReg", (const CSCF_rqCxOamReRegStruct*)b); break;
    case CSCF_rsCxOamDeReg: rsOam(t, "CSCF_rsCxOamDeReg", (const CSCF_rsCxOamDeRegStruct*)b); break;
    case CSCF_rsCxOamReReg: rsOam(t, "CSCF_rsCxOamReReg", (const CSCF_rsCxOamReRegStruct*)b); break;
    // Reached by an id inside one of the ranges that has no printer.
    default: return "UNKNOWN";
    }
    return t.str();
}
