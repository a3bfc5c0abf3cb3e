// IMS header helpers of the call model: the getters' decode frame, the
// visited-network and charging headers, and Feature-Caps.
#include "Bcm/BcmSipMsg.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "BASE/Util/USipMask.h"
#include "BcmSipAbnfInt.h"
#include "BcmSipMsgInt.h"
#include "Bcm/BcmSipAbnf.h"
#include "FS/SIP/SipCom/SipMsg.h"

// Reads and writes IMS headers on a message that is known here only by its SipMsgId. A getter
// fetches the first value of a header, trims it, decodes it through one shared codec state and
// arena, and hands out views or copies of the decoded text. A setter pieces its text together in
// one shared buffer and adds it to the message as a header value. The codec state and arena are
// made on first use and kept until the frame reset. Each decode empties the arena, so decoded
// results must be used or copied before the next one. The shared state has no lock, so calls must
// not overlap.
xc8 bcmSipMsgBuff[BCM_SIP_MSG_BUFF_LEN];
// getApGlb creates the codec state through this pointer. A replacement set after the first
// successful creation takes effect only once bcmSipMsgFrameReset has dropped the state in use.
BcmApGlbInitFn g_bcmApGlbInitFn = apGlbInit;

using namespace bcmSipAbnf;
using namespace bcmSipMsg;

namespace {

constexpr xui32 kSlistSize = 32768;

// The header names are writable arrays, not const literals, because readHdr, addHdr and the store
// calls behind them take a plain xc8*.
xc8 kHdrPVNI[] = "P-Visited-Network-ID";
xc8 kHdrPCFA[] = "P-Charging-Function-Addresses";
xc8 kHdrPCV[] = "P-Charging-Vector";
xc8 kHdrFeatureCaps[] = "Feature-Caps";

// Both stay null until the first decode. They are owned here and released together by
// bcmSipMsgFrameReset.
ApGlb* sAp = nullptr;
xc8*   sSlist = nullptr;

}  // namespace

namespace bcmSipMsg {

const char* const kSrc = "BcmSipMsg";

// Returns true when the id is unusable, so callers chain it with isNull in one condition. The ||
// stops at the first hit, and only that one is logged.
bool badId(SipMsgId msgId)
{
    if (msgId != 0)
        return false;
    ULOG(LOG_DEB2, MOD_APP, kSrc, "SipMsgId is invalid");
    return true;
}

bool isNull(const void* p, const char* name)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", name);
    return true;
}

// Same sense as badId and isNull: true means the caller must give up.
bool isZero(xui32 v, const char* name)
{
    if (v != 0)
        return false;
    ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is zero", name);
    return true;
}

}  // namespace bcmSipMsg

namespace {

// A failed creation is not remembered: sAp stays null and the next decode tries again.
ApGlb* getApGlb()
{
    if (sAp != nullptr)
        return sAp;
    sAp = g_bcmApGlbInitFn(BcmSipAbnf);
    if (sAp == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : apGblInit(BcmSipAbnf) fail", "getApGlb");
        return nullptr;
    }
    // Header values may carry credentials.
    sAp->mLogMask = [](const xc8* in, xui32 inLen, xc8* out, xui32 outLen) {
        return sipMsgUtilLogText(in, inLen, out, outLen);
    };
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : apGblInit(BcmSipAbnf) OK", "getApGlb");
    return sAp;
}

// Hands out the arena empty, creating it on the first call. Whatever an earlier decode placed in
// it is gone once this returns, views included.
xc8* getSList()
{
    if (sSlist != nullptr) {
        genSlistClean(sSlist);
        return sSlist;
    }
    // A nothrow new need not set errno. Clearing it first keeps an older error out of the log, and
    // a value still zero afterwards is reported as ENOMEM.
    errno = 0;
    xc8* b = new (std::nothrow) xc8[kSlistSize];
    if (b == nullptr) {
        int e = errno != 0 ? errno : ENOMEM;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : malloc(%u) fail. err(%u:%s)", "getSList", kSlistSize, (unsigned)e,
             strerror(e));
        return nullptr;
    }
    if (genSlistInit(b, kSlistSize, 0) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : genSlistInit(%p,%u) fail. err(%s)", "getSList", (void*)b, kSlistSize,
             errorData.string);
        // sSlist has not been set yet, so freeing the block here leaves nothing dangling and the
        // next call starts afresh.
        delete[] b;
        return nullptr;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : genSlist(%p,%u) OK", "getSList", (void*)b, kSlistSize);
    // Stored only after the init succeeded, because the branch at the top cleans sSlist without
    // checking it.
    sSlist = b;
    return b;
}

}  // namespace

namespace bcmSipMsg {

// Writes loggable text for a value into buf, which must have room for kLogTextLen characters. With
// a header name the masking can depend on the header; without one it sees the value alone. The
// result serves as the length for %.*s.
int logText(const xc8* hdr, const xc8* p, xui32 n, xc8* buf)
{
    if (hdr == nullptr)
        return (int)sipMsgUtilLogText(p, n, buf, kLogTextLen);
    return (int)sipMsgUtilLogText(hdr, p, n, buf, kLogTextLen);
}

SipMsgHdrValue trimmed(SipMsgHdrValue v) { return sipMsgUtilValueText(sipMsgPDU_Max, v); }

// The first value of hdr. Failures other than a missing header are logged.
SipRtn readHdr(const char* fn, SipMsgId msgId, xc8* hdr, SipMsgHdrValue* v)
{
    SipRtn r = sipMsgGetHdrValue(msgId, hdr, v, 0);
    // A header the peer wrote so that it does not read is the peer's.
    if (r != sipRtn_OK && r != sipRtn_NotExist)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>:  MsgId(%lu) Get Hdr(%s) fail. err(%u:%s)", fn, (unsigned long)msgId, hdr,
             (unsigned)r, STR_SipRtn(r));
    // The code goes back unchanged, so that callers can tell a missing header from one that does
    // not read.
    return r;
}

void logValue(const char* fn, SipMsgId msgId, xc8* hdr, const SipMsgHdrValue& v)
{
    // Leaves before the masking work when the line would not be printed anyway.
    if (!ULOG_ON(LOG_DEB0, MOD_APP))
        return;
    xc8 buf[kLogTextLen];
    int n = logText(hdr, v.mValue, v.mLength, buf);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) Value(%.*s)", fn, (unsigned long)msgId,
         (unsigned long)msgId, hdr, n, buf);
}

// Decode frame: codec state, emptied arena, the value without its trailing
// blanks (the store keeps those before a comma or the line end).
void* decodeValue(const char* fn, xc8* hdr, SipMsgHdrValue v, xui16 pdu, bool* pPast)
{
    // Fetching the arena also empties it, so from here on the result of any earlier decode is
    // lost, even if this decode fails.
    ApGlb* ap = getApGlb();
    xc8*   sl = getSList();
    if (ap == nullptr || sl == nullptr)
        return nullptr;
    SipMsgHdrValue t = trimmed(v);
    void* result = nullptr;
    // The peer's header that does not decode: its reader says so to its
    // caller, which goes on without it or answers.
    g_bcmQStrPast = false;
    // The decoder takes a 16-bit length. Without the clamp a value of 65540 characters would wrap
    // to 4 and be read as a tiny header; with it the decoder sees the first 65535.
    if (apGlbDecode(ap, pdu, t.mValue, (xui16)(t.mLength > 0xffff ? 0xffff : t.mLength), sl, &result) != uTrue) {
        // Written only on failure, so the caller must preset its flag to false. The global has to
        // be read now, as the next decode clears it.
        if (pPast != nullptr)
            *pPast = g_bcmQStrPast;
        if (ULOG_ON(LOG_INFO, MOD_APP)) {
            xc8 buf[kLogTextLen];
            int n = logText(hdr, t.mValue, t.mLength, buf);
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : %s(%.*s) decode fail. err(%u:%s) usedLen(%u)", fn, hdr, n, buf,
                 (unsigned)ap->mErrNo, ap->mErrMsg, (unsigned)ap->mInStrUsedLen);
        }
        return nullptr;
    }
    // A decode that succeeds without a result is logged, and the null returned makes callers treat
    // it like a failed one.
    if (result == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pUserPtr is NULL", fn);
    return result;
}

// n bytes of s into an array of size bytes, cut and terminated.
void copyText(xc8* dst, xui32 size, const xc8* s, xui32 n)
{
    // size must be at least 1, since size - 1 is unsigned and would wrap at 0. With size 8 and n
    // 20, 7 characters are copied and the terminator lands in dst[7].
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, s, n);
    dst[n] = '\0';
}

// Where copyText cuts, this reports through its result whether the whole text was taken. Getters
// turn a false into uFalse for their caller.
bool copyWhole(xc8* dst, xui32 size, const xc8* s, xui32 n)
{
    return uStrCopyWhole(dst, size, s, n);
}

}  // namespace bcmSipMsg

namespace {

// Works on pointer and length, so the decoded text needs no terminator of its own.
bool copyGenVal(xc8* dst, xui32 size, const BCM_GenVal& v)
{
    xui32 n = 0;
    const xc8* t = bcmGenValText(&v, &n);
    return copyWhole(dst, size, t, n);
}

// Text pieces into bcmSipMsgBuff, each bounded by the room left.
struct BuffText {
    // Characters written so far, without the terminator. It starts at 0, so a new BuffText
    // overwrites the text of the previous one; only one may be in use at a time.
    xui32 mLen = 0;
    void put(const xc8* s, xui32 n)
    {
        // One place is always kept for the terminator. As mLen never passes BCM_SIP_MSG_BUFF_LEN -
        // 1, the subtraction cannot wrap; once the buffer is full, room is 0 and further pieces
        // add nothing.
        xui32 room = BCM_SIP_MSG_BUFF_LEN - 1 - mLen;
        if (n > room)
            n = room;
        memcpy(bcmSipMsgBuff + mLen, s, n);
        mLen += n;
        bcmSipMsgBuff[mLen] = '\0';
    }
    void put(const xc8* s) { put(s, (xui32)strlen(s)); }
    void quoted(const xc8* s)
    {
        put("\"", 1);
        put(s);
        put("\"", 1);
    }
};

}  // namespace

namespace bcmSipMsg {

// Common end of the setters in this file: hands text and length to the store and logs a refusal
// with the name of the calling setter.
bool addHdr(const char* fn, SipMsgId msgId, xc8* hdr, const xc8* text, xui32 len, Boolean toLast)
{
    // SipMsgHdrValue holds a non-const pointer, hence the cast.
    SipMsgHdrValue v{const_cast<xc8*>(text), len};
    SipRtn r = sipMsgAddHdrValue(msgId, hdr, v, toLast);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%s) fail. err(%u:%s)", fn, hdr, (unsigned)r,
             STR_SipRtn(r));
        return false;
    }
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xc8 buf[kLogTextLen];
        int n = logText(hdr, v.mValue, v.mLength, buf);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", fn, (unsigned long)msgId,
             (unsigned long)msgId, hdr, n, buf);
    }
    return true;
}

}  // namespace bcmSipMsg

// Releases the codec state and the arena. The next decode builds both again, using whatever
// g_bcmApGlbInitFn points to by then. Views obtained from the Read functions must not be used
// after this.
void bcmSipMsgFrameReset()
{
    if (sAp != nullptr)
        apGlbClose(sAp);
    sAp = nullptr;
    // Deleting a null pointer does nothing, so a reset before any decode, or two in a row, needs
    // no check.
    delete[] sSlist;
    sSlist = nullptr;
}

// ---------------------------------------------------------------------------
// P-Visited-Network-ID.

namespace {

// The first value of hdr decoded as pdu, or what kept it from being read.
template <typename T>
BcmRead readDecoded(const char* fn, SipMsgId msgId, xc8* hdr, xui16 pdu, T** pOut)
{
    *pOut = nullptr;
    SipMsgHdrValue v{};
    SipRtn r = readHdr(fn, msgId, hdr, &v);
    if (r == sipRtn_NotExist)
        return BcmRead::Absent;
    if (r != sipRtn_OK)
        return BcmRead::Bad;
    logValue(fn, msgId, hdr, v);
    // Must start as false, because decodeValue leaves it alone on success and on its early return.
    bool past = false;
    *pOut = static_cast<T*>(decodeValue(fn, hdr, v, pdu, &past));
    // A null result splits in two: TooLong if the decoder raised its past flag, otherwise Bad. A
    // value that the decoder rejects for plain bad syntax therefore ends as Bad.
    return *pOut != nullptr ? BcmRead::Read : past ? BcmRead::TooLong : BcmRead::Bad;
}

}  // namespace

// Yields the first network id of the header as a view into the decoded value, not a copy. The
// caller must copy it before anything else is decoded. On every result but Read the view is empty,
// provided pId is not null and the id is valid.
BcmRead bcmSipMsgReadPVisitNetID(SipMsgId msgId, std::string_view* pId)
{
    static const char* const fn = "bcmSipMsgReadPVisitNetID";
    FnLog log(fn);
    if (badId(msgId) || isNull(pId, "pId"))
        return BcmRead::Bad;
    *pId = {};
    // BCM_PVisitNetIDValue is itself a pointer to the first list node, so head points to a pointer
    // and both levels need a null check.
    BCM_PVisitNetIDValue* head = nullptr;
    const BcmRead read = readDecoded(fn, msgId, kHdrPVNI, BCM_PVisitNetIDValue_PDU, &head);
    if (read != BcmRead::Read)
        return read;
    if (*head == nullptr)
        return BcmRead::Bad;
    const BCM_VNetworkSpec& s = (*head)->value;
    // A visited network may be written as a bare token or as a quoted string. The quoted form
    // carries its own length, which has to go into the view.
    if (s.choice == BCM_VNetworkSpec_mToken_chosen) {
        *pId = s.u.mToken;
    } else if (s.choice == BCM_VNetworkSpec_mQStr_chosen) {
        *pId = {reinterpret_cast<const xc8*>(s.u.mQStr.value), s.u.mQStr.length};
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown choice(%u)", fn, (unsigned)s.choice);
        return BcmRead::Bad;
    }
    return BcmRead::Read;
}

// Copying front of bcmSipMsgReadPVisitNetID. The result says whether pVNID can be relied on, not
// whether the header was there.
Boolean bcmSipMsgGetPVisitNetID(SipMsgId msgId, CscfVNID* pVNID)
{
    if (isNull(pVNID, "pVNID"))
        return uFalse;
    std::string_view id;
    switch (bcmSipMsgReadPVisitNetID(msgId, &id)) {
    // A missing header counts as success and leaves pVNID as it was, so a caller that wants to
    // notice the absence must empty the field beforehand.
    case BcmRead::Absent: return uTrue;
    case BcmRead::Read: return copyWhole(*pVNID, sizeof(*pVNID), id.data(), (xui32)id.size()) ? uTrue : uFalse;
    case BcmRead::TooLong:
    case BcmRead::Bad: break;
    }
    (*pVNID)[0] = '\0';
    return uFalse;
}

Boolean bcmSipMsgSetPVisitNetID(SipMsgId msgId, xc8* pVNID)
{
    static const char* const fn = "bcmSipMsgSetPVisitNetID";
    FnLog log(fn);
    if (badId(msgId) || isNull(pVNID, "pVNID"))
        return uFalse;
    // A cut id would lose its closing quote.
    xui32 n = (xui32)strlen(pVNID);
    // The 3 covers two quotes and the terminator. In a buffer of 100, for example, an id of 97
    // characters just fits: 97 + 2 + 1.
    if (n > BCM_SIP_MSG_BUFF_LEN - 3) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : network id of %u characters is too long (at most %u)", fn, n,
             BCM_SIP_MSG_BUFF_LEN - 3);
        return uFalse;
    }
    BuffText t;
    t.quoted(pVNID);
    return addHdr(fn, msgId, kHdrPVNI, bcmSipMsgBuff, t.mLen, uFalse) ? uTrue : uFalse;
}

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses.

Boolean bcmSipMsgGetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr* pAddr)
{
    static const char* const fn = "bcmSipMsgGetPChrgFnAddr";
    FnLog log(fn);
    if (badId(msgId) || isNull(pAddr, "pAddr"))
        return uFalse;
    SipMsgHdrValue v{};
    SipRtn r = readHdr(fn, msgId, kHdrPCFA, &v);
    // Unlike the visited-network and charging-vector getters, a missing header gives uFalse here,
    // and pAddr is left untouched.
    if (r == sipRtn_NotExist) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) NotExist", fn, (unsigned long)msgId,
             (unsigned long)msgId, kHdrPCFA);
        return uFalse;
    }
    if (r != sipRtn_OK)
        return uFalse;
    logValue(fn, msgId, kHdrPCFA, v);
    // The fields are emptied before the decode for two reasons: a failed decode leaves no old
    // addresses behind, and fill recognises a free field by its empty text.
    pAddr->mPriEvtChrgFnc[0] = pAddr->mSecEvtChrgFnc[0] = '\0';
    pAddr->mPriChrgCollFnc[0] = pAddr->mSecChrgCollFnc[0] = '\0';
    auto* head = static_cast<BCM_PChargingFnAddrValue*>(decodeValue(fn, kHdrPCFA, v, BCM_PChargingFnAddrValue_PDU));
    if (head == nullptr)
        return uFalse;
    // First and second of each kind; more are dropped. An address past
    // its field is not kept, and said so.
    bool whole = true;
    // Takes the first free field of the pair. For ccf=a;ccf=b;ccf=c, a becomes primary, b
    // secondary and c is only logged. The copy stands left of the && so that later addresses are
    // still copied after one did not fit.
    auto fill = [&](xc8* pri, xc8* sec, const BCM_GenVal& val, const char* ignored) {
        xc8* dst = pri[0] == '\0' ? pri : sec[0] == '\0' ? sec : nullptr;
        if (dst == nullptr)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s is ignored", fn, ignored);
        else
            whole = copyGenVal(dst, sizeof(CscfURI), val) && whole;
    };
    // ecf and ccf entries may come mixed; each kind fills its own pair in the order of the list.
    for (const BCM_PChargingFnAddrValue_* n = *head; n != nullptr; n = n->next) {
        const BCM_ChargeAddrPrm& p = n->value;
        if (p.choice == BCM_ChargeAddrPrm_mCcfPrm_chosen)
            fill(pAddr->mPriChrgCollFnc, pAddr->mSecChrgCollFnc, p.u.mCcfPrm, "CCF");
        else if (p.choice == BCM_ChargeAddrPrm_mEcfPrm_chosen)
            fill(pAddr->mPriEvtChrgFnc, pAddr->mSecEvtChrgFnc, p.u.mEcfPrm, "ECF");
        else
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : unknown choice(%u)", fn, (unsigned)p.choice);
    }
    return whole ? uTrue : uFalse;
}

Boolean bcmSipMsgSetPChrgFnAddr(SipMsgId msgId, CscfChrgAddr* pAddr)
{
    static const char* const fn = "bcmSipMsgSetPChrgFnAddr";
    FnLog log(fn);
    if (badId(msgId) || isNull(pAddr, "pAddr"))
        return uFalse;
    BuffText t;
    // If all four addresses are empty, no piece is put and the buffer would still show the text of
    // the previous setter.
    bcmSipMsgBuff[0] = '\0';
    // Empty addresses are skipped, and the semicolon goes in only when something precedes it. With
    // just the secondary ECF "b" and the primary CCF "c" set, the text is ecf=b;ccf=c.
    auto piece = [&t](const char* key, const xc8* addr) {
        if (addr[0] == '\0')
            return;
        if (t.mLen != 0)
            t.put(";", 1);
        t.put(key);
        t.put(addr);
    };
    // Primary goes before secondary, because bcmSipMsgGetPChrgFnAddr assigns the roles by
    // position. A secondary written alone is read back as a primary.
    piece("ecf=", pAddr->mPriEvtChrgFnc);
    piece("ecf=", pAddr->mSecEvtChrgFnc);
    piece("ccf=", pAddr->mPriChrgCollFnc);
    piece("ccf=", pAddr->mSecChrgCollFnc);
    // Nothing to write: the store refuses the empty value.
    return addHdr(fn, msgId, kHdrPCFA, bcmSipMsgBuff, t.mLen, uFalse) ? uTrue : uFalse;
}

// ---------------------------------------------------------------------------
// P-Charging-Vector.

BcmRead bcmSipMsgReadPChrgVector(SipMsgId msgId, BcmPChrgVectorText* pText)
{
    static const char* const fn = "bcmSipMsgReadPChrgVector";
    FnLog log(fn);
    if (badId(msgId) || isNull(pText, "pText"))
        return BcmRead::Bad;
    *pText = {};
    // This header decodes to one structure, not to a list: a mandatory ICID followed by an
    // optional parameter list.
    BCM_PChargingVectorValue* pv = nullptr;
    const BcmRead read = readDecoded(fn, msgId, kHdrPCV, BCM_PChargingVectorValue_PDU, &pv);
    if (read != BcmRead::Read)
        return read;
    // Wraps decoded text as a view without copying, so every member of pText lives only until the
    // next decode or frame reset.
    auto text = [](const BCM_GenVal& g) {
        xui32 n = 0;
        const xc8* t = bcmGenValText(&g, &n);
        return std::string_view(t, n);
    };
    pText->mICID = text(pv->mIcidVal);
    // The mask tells whether the optional list was filled. Without the bit the list pointer must
    // not be followed, and an ICID alone is a complete result.
    if ((pv->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) == 0)
        return BcmRead::Read;
    for (const BCM_PChgVecPrmList_* n = pv->mPChgVecPrmList; n != nullptr; n = n->next) {
        const BCM_PChgVecPrm& p = n->value;
        // Each case simply assigns, so of a parameter given twice the last one stays. Unknown
        // kinds are logged and passed over.
        switch (p.choice) {
        case BCM_PChgVecPrm_mIcidGenAddr_chosen: pText->mICIDAddr = bcmHostText(&p.u.mIcidGenAddr); break;
        case BCM_PChgVecPrm_mOrigIoi_chosen: pText->mOrigIOI = text(p.u.mOrigIoi); break;
        case BCM_PChgVecPrm_mTermIoi_chosen: pText->mTermIOI = text(p.u.mTermIoi); break;
        case BCM_PChgVecPrm_mChaParm_chosen: pText->mCha = text(p.u.mChaParm); break;
        default: ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : unknown choice(%u)", fn, (unsigned)p.choice); break;
        }
    }
    return BcmRead::Read;
}

// Copies the views of bcmSipMsgReadPChrgVector into the caller's fields. An output may be null if
// the caller has no use for it. With a missing header none of them is written.
Boolean bcmSipMsgGetPChrgVector(SipMsgId msgId, CscfICID* pICID, CscfName* pICIDAddr, CscfIOI* pOrigIOI,
                                CscfIOI* pTermIOI, CscfChaParm* pChaParm)
{
    BcmPChrgVectorText t;
    const BcmRead read = bcmSipMsgReadPChrgVector(msgId, &t);
    // Callers read an ICID still empty as "no header".
    if (read == BcmRead::Absent)
        return uTrue;
    // A value past its field is not kept, and said so.
    bool whole = read == BcmRead::Read;
    // A null output is not a failure. A value that does not fit clears whole but does not stop the
    // remaining copies.
    auto put = [&whole](xc8* dst, xui32 size, std::string_view v) {
        if (dst != nullptr && !copyWhole(dst, size, v.data(), (xui32)v.size()))
            whole = false;
    };
    // Each output is a pointer to an array, so it may be dereferenced only after the null test;
    // the size has to come from the type.
    put(pICID ? *pICID : nullptr, sizeof(CscfICID), t.mICID);
    put(pICIDAddr ? *pICIDAddr : nullptr, sizeof(CscfName), t.mICIDAddr);
    put(pOrigIOI ? *pOrigIOI : nullptr, sizeof(CscfIOI), t.mOrigIOI);
    put(pTermIOI ? *pTermIOI : nullptr, sizeof(CscfIOI), t.mTermIOI);
    put(pChaParm ? *pChaParm : nullptr, sizeof(CscfChaParm), t.mCha);
    return whole ? uTrue : uFalse;
}

// Only pICID is mandatory; the others may be null or empty and are then left out. ICID "a1",
// address "h" and originating IOI "x" give icid-value="a1";icid-generated-at=h;orig-ioi="x".
Boolean bcmSipMsgSetPChrgVector(SipMsgId msgId, xc8* pICID, xc8* pICIDAddr, xc8* pOrigIOI, xc8* pTermIOI,
                                xc8* pCha)
{
    static const char* const fn = "bcmSipMsgSetPChrgVector";
    FnLog log(fn);
    if (badId(msgId) || isNull(pICID, "pICID"))
        return uFalse;
    BuffText t;
    t.put("icid-value=");
    t.quoted(pICID);
    // The semicolon needs no condition here, as the icid-value always stands in front.
    auto piece = [&t](const char* key, const xc8* val, bool quote) {
        if (val == nullptr || val[0] == '\0')
            return;
        t.put(";", 1);
        t.put(key);
        if (quote)
            t.quoted(val);
        else
            t.put(val);
    };
    piece("icid-generated-at=", pICIDAddr, false);
    piece("orig-ioi=", pOrigIOI, true);
    piece("term-ioi=", pTermIOI, true);
    piece("cha=", pCha, true);
    return addHdr(fn, msgId, kHdrPCV, bcmSipMsgBuff, t.mLen, uFalse) ? uTrue : uFalse;
}

// ---------------------------------------------------------------------------
// Feature-Caps.

Boolean bcmSipMsgGetFeatureCaps(SipMsgId msgId, xc8* TrfUrl, xc8* LoopBackUri, xc8* VisitedUri, xc8* micsiUri)
{
    static const char* const fn = "bcmSipMsgGetFeatureCaps";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    // A bad id reads as a missing header.
    SipMsgHdrValue v{};
    // Every read failure, not just a missing header, ends in uTrue with the outputs untouched.
    // Callers must empty them beforehand to tell the cases apart.
    if (readHdr(fn, msgId, kHdrFeatureCaps, &v) != sipRtn_OK) {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
        return uTrue;
    }
    // By choice: the output and the name of its value line.
    struct Out {
        // The order of the entries is bound to the choice numbers, because the loop picks
        // outs[choice - 1]: choice 1 goes to LoopBackUri, choice 2 to TrfUrl. A change in the
        // numbering must be repeated here.
        xc8*        buf;
        const char* name;
    } outs[] = {{LoopBackUri, "loopBack"}, {TrfUrl, "Trf"}, {VisitedUri, "VisitedUri"}, {micsiUri, "micsiUri"}};
    for (const Out& o : outs)
        if (o.buf != nullptr)
            o.buf[0] = '\0';
    auto* fc = static_cast<BCM_TFeatureCapsValue*>(decodeValue(fn, kHdrFeatureCaps, v, BCM_TFeatureCapsValue_PDU));
    if (fc == nullptr)
        return uFalse;
    // A value past its field is not kept, and said so.
    bool whole = true;
    for (const BCM_TFeaCapsPrmList_* n = fc->mTFeaCapsPrmList; n != nullptr; n = n->next) {
        xui16 choice = n->value.choice;
        // Keeps the index into outs within its four entries; a capability of another kind is
        // skipped and the rest of the list still read.
        if (choice < BCM_TFeaCapsPrm_mloopback_chosen || choice > BCM_TFeaCapsPrm_micsi_chosen) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : unknown choice(%u)", fn, (unsigned)choice);
            continue;
        }
        // The four members share the union's start.
        const Out& o = outs[choice - 1];
        // No size is passed in, so every non-null output must have room for a full CscfURI. The
        // copy stands before the && so that it runs even after an earlier value did not fit.
        if (o.buf != nullptr)
            whole = copyGenVal(o.buf, sizeof(CscfURI), n->value.u.mtrf) && whole;
        if (ULOG_ON(LOG_DEB0, MOD_APP)) {
            xc8 shown[kLogTextLen];
            const xc8* t = o.buf != nullptr ? o.buf : "";
            logText(kHdrFeatureCaps, t, (xui32)strlen(t), shown);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "%s = %s", o.name, shown);
        }
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return whole ? uTrue : uFalse;
}

// Writes either a loopback or a TRF capability. A non-empty pLoopback wins, and pTrf, pVisited and
// IotlValue then go unused, though pTrf must still not be null.
Boolean bcmSipMsgSetFeatureCaps(SipMsgId msgId, xc8* pTrf, xc8* pVisited, xc8* pLoopback, BcmIotlValue IotlValue)
{
    static const char* const fn = "bcmSipMsgSetFeatureCaps";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (badId(msgId) || isNull(pTrf, "pTrf"))
        return uFalse;
    // Indexed by IotlValue - homea_homeb, so the strings must keep the order of the enum from
    // homea_homeb to visiteda_homeb.
    static const char* const kIotl[] = {"homeA-homeB", "homeB-visitedB", "visitedA-homeA", "homeA-visitedA",
                                        "visitedA-homeB"};
    BuffText t;
    bcmSipMsgBuff[0] = '\0';
    if (pLoopback != nullptr && pLoopback[0] != '\0') {
        t.put("*;+g.3gpp.loopback=");
        t.quoted(pLoopback);
    } else {
        t.put("*;+g.3gpp.trf=");
        // Text with "sip:" anywhere in it is quoted as given, and brackets, lr and iotl are then
        // up to the caller. A bare host is completed: "trf1" with visiteda_homeb becomes
        // "<sip:trf1;lr;iotl=visitedA-homeB>" in quotes.
        if (strstr(pTrf, "sip:") != nullptr) {
            t.quoted(pTrf);
        } else {
            t.put("\"<sip:");
            t.put(pTrf);
            t.put(";lr");
            // Without a known iotl the URI is closed all the same.
            if (IotlValue >= homea_homeb && IotlValue <= visiteda_homeb) {
                t.put(";iotl=");
                t.put(kIotl[IotlValue - homea_homeb]);
            }
            t.put(">\"");
        }
        // Follows either form of the TRF value. Only brackets and quotes are added, so pVisited
        // has to bring its own scheme.
        if (pVisited != nullptr && pVisited[0] != '\0') {
            t.put(";+g.3gpp.home-visited=\"<");
            t.put(pVisited);
            t.put(">\"");
        }
    }
    if (!addHdr(fn, msgId, kHdrFeatureCaps, bcmSipMsgBuff, t.mLen, uFalse))
        return uFalse;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}
