// URI records as text (full, Request-URI and canonical forms) and URI text
// parsed into a record, through the grammar's URI rule.
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

// Turns SipUri records into URI text and back through the grammar's FS_Uri rule. An encode
// converts the record to an FS_Uri taken from the factory's mSList, writes the text to the
// factory's mEncBuff and then copies it to the caller; a decode runs the other way. The canonical
// form is a stripped copy of the record sent through the full encoder. sipMsgGetUriText skips the
// record: it decodes one header value, lifts its address into an FS_Uri and encodes that. These
// calls share one factory's list and buffer, so nothing kept there outlasts the next call.
const char kSrc[] = "SipMsg.cpp";

typedef SipRtn (*UriConvFn)(SipUri*, xc8*, FS_Uri*, Boolean);

// One text form of a URI: the method name and converter name that go into the logs, and the
// converter itself. Everything else about encoding is common to the forms.
struct UriForm {
    const xc8* mFn;
    const xc8* mConvFn;
    UriConvFn  mConv;
};

const UriForm kFull = {"mEncodeSipUri", "sipMsgSipUri2FS_Uri", sipMsgSipUri2FS_Uri};
// Differs from kFull in the converter alone, so what a Request-URI leaves out is decided there and
// not in encodeForm.
const UriForm kReqUri = {"mEncodeSipUri2ReqUri", "sipMsgReqUri2FS_Uri", sipMsgReqUri2FS_Uri};

// Checks the caller's arguments in a fixed order and logs the first bad one under the public
// method's name. With both pointers null, pUri is the one reported.
bool encodeArgsOk(const xc8* fn, SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    if (pUri == nullptr || encBuff == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, pUri == nullptr ? "pUri" : "encBuff");
        return false;
    }
    if (encBuffLen == 0) {
        sipMsgOpsLogNull(kSrc, fn, "encBuffLen");
        return false;
    }
    if (encMsgLen == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, "encMsgLen");
        return false;
    }
    return true;
}

// Shared body of the full and Request-URI encoders. encBuff and *encMsgLen are written after the
// last check has passed, so a failed call leaves both as they were.
SipRtn encodeForm(SipMsgFactory* f, const UriForm& form, SipUri* pUri, xc8* encBuff, xui32 encBuffLen,
                  xui32* encMsgLen)
{
    if (!encodeArgsOk(form.mFn, pUri, encBuff, encBuffLen, encMsgLen))
        return sipRtn_InvalParam;
    if (f->mApGlb == nullptr || f->mSList == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : mApGlb or mSList is NULL", form.mFn);
        return sipRtn_NotInit;
    }
    // Has to come before the allocation below, because fsUri and whatever the converter takes live
    // in this same list until the text is encoded.
    genSlistClean(f->mSList);
    auto* fsUri = static_cast<FS_Uri*>(genSlistNextPtr(f->mSList, sizeof(FS_Uri)));
    if (fsUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : memory allocate fail. err(%s)", form.mFn, errorData.string);
        return sipRtn_InternalErr;
    }
    // Optional parts are marked in bit masks, so zeroed memory means that no part is present until
    // the converter sets its bit.
    memset(static_cast<void*>(fsUri), 0, sizeof(*fsUri));
    SipRtn r = form.mConv(pUri, f->mSList, fsUri, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s() fail. err(%u)", form.mFn, form.mConvFn, (unsigned)r);
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s", form.mFn, STR_SipUri(pUri, nullptr, 0));
        return r;
    }
    // Encoded in the scratch buffer first: the encoder asks for room for the
    // longest port, while the caller's buffer need only hold the text and
    // its NUL.
    xui16 used = 0;
    xc8*  out = f->mEncBuff;
    // used does not count the NUL, hence >= and not >. A 20-byte text needs encBuffLen 21; with 20
    // the test 20 >= 20 refuses it. A grammar failure and a short buffer give the same return
    // code, and the log text tells them apart.
    if (!apGlbEncode(f->mApGlb, FS_Uri_PDU, fsUri, &out, &used, (xui16)sizeof(f->mEncBuff)) ||
        (xui32)used >= encBuffLen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : SipMsgParser error(%u:%s)", form.mFn, (unsigned)f->mApGlb->mErrNo,
             (xui32)used >= encBuffLen ? "[Buffer Space too small] " : f->mApGlb->mErrMsg);
        return sipRtn_BuffOverflow;
    }
    // The extra byte carries the NUL across. It fits because used is below encBuffLen here.
    memcpy(encBuff, f->mEncBuff, (size_t)used + 1);
    sipMsgOpsTrace(f->mApGlb, FS_Uri_PDU, fsUri, form.mFn);
    *encMsgLen = used;
    return sipRtn_OK;
}

// The address of a decoded value of pdu; null for a Contact "*".
FS_UriAddr* addrOf(SipMsgPDU pdu, void* fs)
{
    // The casts trust that fs was decoded with the rule of this same pdu; a mismatched pair would
    // read the memory as the wrong type. The default branch takes whatever is left for
    // Record-Route, so callers must sort out other selectors first: uriOf handles the start line
    // itself and sipMsgGetUriText refuses the rest.
    switch (pdu) {
    case sipMsgPDU_Contact: {
        auto* v = static_cast<FS_ContactValue*>(fs);
        return v->choice == FS_ContactValue_mContactAddr_chosen ? &v->u.mContactAddr.mUriAddr : nullptr;
    }
    case sipMsgPDU_From:
    case sipMsgPDU_To: return &static_cast<FS_FromTo*>(fs)->mUriAddr;
    case sipMsgPDU_Route: return &static_cast<FS_RouteValue*>(fs)->mUriAddr;
    default: return &static_cast<FS_RecRouteValue*>(fs)->mUriAddr;
    }
}

// The decoded URI of pdu's value as an FS_Uri to encode: a name-addr whole
// unless only the bare URI is asked for, its headers then left out. A
// Route or Record-Route value's name-addr is its URI alone in angle
// brackets, as a route set keeps it and a Route header takes it.
SipRtn uriOf(SipMsgPDU pdu, void* fs, bool reqUri, FS_Uri* out)
{
    // Asking for the bare URI wins over the route form, so with reqUri set a Route value is
    // written without angle brackets.
    const bool route = !reqUri && (pdu == sipMsgPDU_Route || pdu == sipMsgPDU_RecRoute);
    const FS_AddrSpec* spec = nullptr;
    if (pdu == sipMsgPDU_StartLine) {
        auto* sl = static_cast<FS_StartLineValue*>(fs);
        // The start line of a response has no URI to give.
        if (sl->choice != FS_StartLineValue_mReqLine_chosen)
            return sipRtn_BadArg;
        spec = &sl->u.mReqLine.mAddrSpec;
    } else {
        FS_UriAddr* a = addrOf(pdu, fs);
        // A Contact of "*" ends here.
        if (a == nullptr)
            return sipRtn_InvalidMsg;
        if (a->choice == FS_UriAddr_mAddrSpecNP_chosen) {
            // Outside angle brackets the parameters are the header's.
            const FS_AddrSpecNP& np = a->u.mAddrSpecNP;
            if (np.choice != FS_AddrSpecNP_mKnownNP_chosen)
                return sipRtn_NotSupport;
            // For a route the bare address is rebuilt inside a name-addr, which puts the angle
            // brackets round it. Its display name bit is not touched here and stays clear because
            // the caller zeroed *out.
            FS_AddrSpec& spec = route ? out->u.mNameAddr.mAddrSpec : out->u.mAddrSpec;
            FS_SipUri&   k = spec.u.mKnown;
            out->choice = route ? FS_Uri_mNameAddr_chosen : FS_Uri_mAddrSpec_chosen;
            spec.choice = FS_AddrSpec_mKnown_chosen;
            // Carrying over the user info bit alone leaves URI parameters and headers marked
            // absent. A From of sip:bob@host;tag=1 gives sip:bob@host, since the tag belongs to
            // the header.
            k.bit_mask = (np.u.mKnownNP.bit_mask & FS_SipUriNP_mUserInfo_present) ? FS_SipUri_mUserInfo_present : 0;
            k.mSipBaseScheme = np.u.mKnownNP.mSipBaseScheme;
            k.mUserInfo = np.u.mKnownNP.mUserInfo;
            k.mHostPort = np.u.mKnownNP.mHostPort;
            return sipRtn_OK;
        }
        if (a->u.mNameAddr.mAddrSpec.choice != FS_AddrSpec_mKnown_chosen)
            return sipRtn_NotSupport;
        // Whole name-addr: URI parameters and headers sit inside the brackets and stay with it.
        if (!reqUri) {
            out->choice = FS_Uri_mNameAddr_chosen;
            out->u.mNameAddr = a->u.mNameAddr;
            // Clearing the presence bit is enough to keep the name out of the text: "P1"
            // <sip:p1;lr> becomes <sip:p1;lr>.
            if (route)
                out->u.mNameAddr.bit_mask &= (xuc8)~FS_NameAddr_mDisplayName_present;
            return sipRtn_OK;
        }
        // Reached for a name-addr when reqUri is set; the other name-addr cases have returned
        // above.
        spec = &a->u.mNameAddr.mAddrSpec;
    }
    if (spec->choice != FS_AddrSpec_mKnown_chosen)
        return sipRtn_NotSupport;
    // Common end for a request line and for the bare URI of a name-addr.
    out->choice = FS_Uri_mAddrSpec_chosen;
    out->u.mAddrSpec = *spec;
    // URI parameters stay and headers go: sip:a@h;lr?Subject=x becomes sip:a@h;lr. A request line
    // read without reqUri keeps its headers.
    if (reqUri)
        out->u.mAddrSpec.u.mKnown.bit_mask &= (xuc8)~FS_SipUri_mHdrs_present;
    return sipRtn_OK;
}

} // namespace

SipRtn SipMsgFactory::mEncodeSipUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    return encodeForm(this, kFull, pUri, encBuff, encBuffLen, encMsgLen);
}

SipRtn SipMsgFactory::mEncodeSipUri2ReqUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    return encodeForm(this, kReqUri, pUri, encBuff, encBuffLen, encMsgLen);
}

// Reduces a URI to a form fit for comparing, by clearing the display name and the parts flagged in
// bit_mask and then using the full encoder. pUri is checked here because it is copied before that
// encoder's own checks run; the other arguments are left to it.
SipRtn SipMsgFactory::mEncodeSipUri2Canonical(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen,
                                              Boolean isPort)
{
    if (pUri == nullptr) {
        sipMsgOpsLogZero(kSrc, "mEncodeSipUri2Canonical", "pUri");
        return sipRtn_InvalParam;
    }
    // Works on a copy, so the caller's record keeps its name, parameters and port.
    SipUri canon = *pUri;
    canon.mDisplayName[0] = '\0';
    canon.bit_mask = 0;
    // Without isPort, records that differ in the port alone give one text, as with sip:a@h:5070
    // and sip:a@h:5080.
    if (!isPort)
        canon.mAddress.mPort = 0;
    return mEncodeSipUri(&canon, encBuff, encBuffLen, encMsgLen);
}

// Parses uri by the grammar and converts the result into *decodedUri. A refused text leaves
// *decodedUri untouched; once the grammar has accepted the text the record is zeroed, so a failure
// of the final conversion leaves it changed.
SipRtn SipMsgFactory::mDecode2SipUri(xc8* uri, xui32 uriLen, SipUri* decodedUri)
{
    const xc8* fn = "mDecode2SipUri";
    if (uri == nullptr || decodedUri == nullptr || mApGlb == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, uri == nullptr ? "uri" : decodedUri == nullptr ? "decodeUri" : "mApGlb");
        return sipRtn_InvalParam;
    }
    genSlistClean(mSList);
    // Will point at the parsed value. The length tests below come before the cast to 16 bits:
    // 65536 would turn into 0 and 65540 into 4, and a cut text could pass as a different URI.
    void* result = nullptr;
    // A text the codec's 16-bit length cannot hold is refused, not cut.
    if (uriLen == 0 || uriLen > 0xFFFF ||
        !apGlbDecode(mApGlb, FS_Uri_PDU, uri, (xui16)uriLen, mSList, &result)) {
        // The text may be a peer's or this node's own: each caller tells
        // its failure at the level its text calls for.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "mDecode2SipUri : SipMsgParser error(%u:%s)", (unsigned)mApGlb->mErrNo,
             uriLen == 0 ? "empty text" : uriLen > 0xFFFF ? "text over 65535 bytes" : mApGlb->mErrMsg);
        // The logged length is capped at the same 65535 that the decoder accepts.
        sipMsgOpsLogInput(fn, "", uri, uriLen > 0xFFFF ? 0xFFFF : uriLen);
        return sipRtn_DecodeErr;
    }
    sipMsgOpsTrace(mApGlb, FS_Uri_PDU, result, fn);
    // Clears what the caller's record held before, so parts missing from the text do not show old
    // contents.
    memset(static_cast<void*>(decodedUri), 0, sizeof(*decodedUri));
    return sipMsgFS_Uri2SipUri(static_cast<FS_Uri*>(result), decodedUri);
}

// --- Public functions ------------------------------------------------------------------

SipRtn sipMsgEncodeSipUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mEncodeSipUri(pUri, encBuff, encBuffLen, encMsgLen));
}

SipRtn sipMsgEncodeSipUri2ReqUri(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mEncodeSipUri2ReqUri(pUri, encBuff, encBuffLen, encMsgLen));
}

SipRtn sipMsgEncodeSipUri2Canonical(SipUri* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen, Boolean isPort)
{
    SIP_MSG_OPS_FRAME(kSrc, mEncodeSipUri2Canonical(pUri, encBuff, encBuffLen, encMsgLen, isPort));
}

// Same job for text input: decodes it to a record, then encodes that in canonical form. The
// pointer type of the first argument picks the overload, so a bare nullptr there is ambiguous and
// does not compile.
SipRtn sipMsgEncodeSipUri2Canonical(xc8* pUri, xc8* encBuff, xui32 encBuffLen, xui32* encMsgLen, Boolean isPort)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", __func__);
    if (pUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid input. pUri is null", __func__);
        return sipRtn_BadArg;
    }
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;
    // Left unset on purpose of cost alone: the decoder zeroes it before filling it, and it is read
    // after sipRtn_OK only.
    SipUri uri;
    SipRtn r = f->mDecode2SipUri(pUri, (xui32)strlen(pUri), &uri);
    if (r == sipRtn_OK)
        r = f->mEncodeSipUri2Canonical(&uri, encBuff, encBuffLen, encMsgLen, isPort);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", __func__);
    return r;
}

SipRtn sipMsgDecode2SipUri(xc8* uri, xui32 uriLen, SipUri* decodedUri)
{
    SIP_MSG_OPS_FRAME(kSrc, mDecode2SipUri(uri, uriLen, decodedUri));
}

// Fetches value idx of the header, decodes it with the rule of pdu, moves its URI into an FS_Uri
// and encodes that. buff and *usedLen are written on success alone.
SipRtn sipMsgGetUriText(SipMsgId id, SipMsgPDU pdu, xui32 idx, Boolean reqUri, xc8* buff, xui32 buffLen,
                        xui32* usedLen)
{
    const xc8* fn = "sipMsgGetUriText";
    if (buff == nullptr || usedLen == nullptr || buffLen == 0) {
        sipMsgOpsLogZero(kSrc, fn, buff == nullptr ? "buff" : usedLen == nullptr ? "usedLen" : "buffLen");
        return sipRtn_InvalParam;
    }
    // This list must match the cases of uriOf and addrOf, because addrOf treats an unlisted
    // selector as a Record-Route value.
    if (pdu != sipMsgPDU_StartLine && pdu != sipMsgPDU_Contact && pdu != sipMsgPDU_From && pdu != sipMsgPDU_To &&
        pdu != sipMsgPDU_Route && pdu != sipMsgPDU_RecRoute) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s holds no address", fn, STR_SipMsgPDU(pdu));
        return sipRtn_BadArg;
    }
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr || f->mApGlb == nullptr || f->mSList == nullptr)
        return sipRtn_NotInit;
    SipMsgHdrValue raw{};
    SipRtn         r = f->mGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &raw, idx, (xui32)pdu);
    if (r != sipRtn_OK)
        return r;
    void* fs = f->mDecodeRule(fn, pdu, raw);
    if (fs == nullptr)
        return sipRtn_DecodeErr;
    // Taken without cleaning the list first, unlike in encodeForm, because the decoded value fs is
    // still to be read.
    auto* uri = static_cast<FS_Uri*>(genSlistNextPtr(f->mSList, sizeof(FS_Uri)));
    if (uri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : memory allocate fail. err(%s)", fn, errorData.string);
        return sipRtn_InternalErr;
    }
    // uriOf relies on this: for a bare address it sets the choice and the URI parts but not the
    // name-addr's own bit mask.
    memset(static_cast<void*>(uri), 0, sizeof(*uri));
    if ((r = uriOf(pdu, fs, reqUri != uFalse, uri)) != sipRtn_OK)
        return r;
    xui16 used = 0;
    xc8*  out = f->mEncBuff;
    // Here a grammar failure has its own code, and a buffer that is too short is reported
    // separately below without a log line.
    if (!apGlbEncode(f->mApGlb, FS_Uri_PDU, uri, &out, &used, (xui16)sizeof(f->mEncBuff))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : SipMsgParser error(%u:%s)", fn, (unsigned)f->mApGlb->mErrNo,
             f->mApGlb->mErrMsg);
        return sipRtn_EncodeErr;
    }
    // A peer's long name: whoever keeps it judges.
    if ((xui32)used >= buffLen)
        return sipRtn_BuffOverflow;
    // used is below buffLen, so the NUL lands inside the buffer; a buffLen of 64 holds at most 63
    // bytes of text.
    memcpy(buff, f->mEncBuff, used);
    buff[used] = '\0';
    *usedLen = used;
    return sipRtn_OK;
}
