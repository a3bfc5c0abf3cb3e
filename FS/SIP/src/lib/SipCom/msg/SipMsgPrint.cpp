// Text forms of the SIP enumerations and value records for log lines.
// Diagnostic only; not reentrant.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"

namespace {

// Turns enumerators and SIP value records into readable text. Enumerators map to literals through
// tables, with a static buffer for values outside them. Records are written through Txt into the
// caller's buffer or, if none is given, into a static one, and the caller has to use the returned
// pointer before the next call overwrites it. The record printers nest, from value to URI to
// address to host, and each level has its own static buffer so that an inner text can be an
// argument of the outer print. Digest keys and responses appear only as kHidden.
const char kSrc[] = "SipMsgPrint.cpp";

constexpr xui32 kRecBuffLen  = 2048;
constexpr xui32 kEnumBuffLen = 32;
// Shown in place of keys and digest responses.
const char kHidden[] = "****";

// One buffer for each level of nesting. With a shared one, vsnprintf would write over the inner
// text while still reading it: STR_SipUri, for instance, prints from sAddrBuff into sUriBuff.
xc8 sHostBuff[kRecBuffLen];
xc8 sAddrBuff[kRecBuffLen];
xc8 sUriBuff[kRecBuffLen];
xc8 sValueBuff[kRecBuffLen];
// The answer for a value that cannot be printed. Callers get it as a writable pointer, so
// STR_SipMsgPDUValue clears it again on every call.
xc8 sEmpty[1];

// Appends parts at the end of a caller's buffer; the first part that does
// not fit is cut and every later one dropped, the NUL always inside.
class Txt {
public:
    // Keeps the pointer without owning the memory. A length of 0 makes the object full from the
    // start, so the buffer is never touched; otherwise it becomes an empty string at once, and
    // str() is readable even if nothing is added.
    Txt(xc8* buff, xui32 len) : mBuf(buff), mLen(len), mUsed(0), mFull(len == 0)
    {
        if (len > 0)
            buff[0] = 0;
    }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (mFull)
            return;
        // room includes the place for the NUL, so a part fits only if n is below it. With mLen 8
        // and mUsed 5, room is 3: adding "abc" stores "ab" and the NUL, sets mUsed to 7 and closes
        // the text.
        xui32 room = mLen - mUsed;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(mBuf + mUsed, room, fmt, ap);
        va_end(ap);
        if (n < 0) {
            // After a format error the bytes behind the old end are not defined, so the string is
            // ended again where it stood.
            mBuf[mUsed] = 0;
            mFull = true;
        } else if ((xui32)n >= room) {
            mUsed = mLen - 1;
            mFull = true;
        } else {
            mUsed += (xui32)n;
        }
    }
    xc8* str() const { return mBuf; }

private:
    xc8*  mBuf;
    xui32 mLen;
    // Characters stored so far, without the NUL. It stays below mLen for any non-empty buffer, so
    // mBuf + mUsed always has room for the NUL.
    xui32 mUsed;
    // Once set it stays set. A short part that would still fit after a cut is dropped too, so the
    // text is always a true beginning of the full one.
    bool  mFull;
};

// Length of a record's text field, never past the field: a record is not
// trusted to hold its NUL.
template <size_t N>
int L(const xc8 (&a)[N])
{
    // Taking the array by reference gives the field's real size as N, and a plain pointer does not
    // compile. The result is an int because the precision of %.*s has to be one.
    return (int)strnlen(a, N);
}

// A caller's buffer of length 0 counts as none and the text goes to own, so callers must use the
// returned pointer and not their own. own must have kRecBuffLen bytes, as that length is assumed.
Txt pick(xc8* buff, xui32 buffLen, xc8* own)
{
    if (buff == nullptr || buffLen == 0)
        return Txt(own, kRecBuffLen);
    return Txt(buff, buffLen);
}

// The longest result is "unknown[" with ten digits, "]" and the NUL, 20 bytes in all, so
// kEnumBuffLen is enough for any 32-bit value.
const xc8* unknown(xc8 (&buf)[kEnumBuffLen], xui32 v)
{
    snprintf(buf, sizeof(buf), "unknown[%u]", v);
    return buf;
}

// Position in the table stands for the enumerator: names must follow the enumeration without gaps,
// starting at first. With first 1 and four names, v = 4 gives the last name, and v = 5 gives index
// 4 and so "unknown[5]". A negative v is shown as its unsigned value.
template <size_t N>
const xc8* enumText(const xc8* const (&names)[N], xi32 first, xi32 v, xc8 (&buf)[kEnumBuffLen])
{
    // Subtracting in 64 bits cannot overflow, whatever number a damaged record holds.
    xi64 i = (xi64)v - first;
    if (i < 0 || i >= (xi64)N)
        return unknown(buf, (xui32)v);
    return names[i];
}

// This table and kMethodEnums are both indexed from sipMethod_REGISTER, so a new method has to go
// into both at the same position.
const xc8* const kMethodNames[] = {"REGISTER", "INVITE",  "ACK",  "BYE",    "CANCEL",  "OPTIONS",
                                   "SUBSCRIBE", "NOTIFY", "PRACK", "REFER", "MESSAGE", "INFO",
                                   "UPDATE",    "PUBLISH", "PING", "EXTENSION"};
const xc8* const kMethodEnums[] = {
    "sipMethod_REGISTER", "sipMethod_INVITE",  "sipMethod_ACK",     "sipMethod_BYE",
    "sipMethod_CANCEL",   "sipMethod_OPTIONS", "sipMethod_SUBSCRIBE", "sipMethod_NOTIFY",
    "sipMethod_PRACK",    "sipMethod_REFER",   "sipMethod_MESSAGE", "sipMethod_INFO",
    "sipMethod_UPDATE",   "sipMethod_PUBLISH", "sipMethod_PING",    "sipMethod_EXTENSION"};

// Prints only fields whose presence bit is set, as the others need not hold anything meaningful. A
// mask of 0 adds nothing, not even the heading.
void addUriParams(Txt& t, const SipUri* u)
{
    if (u->bit_mask == 0)
        return;
    t.add("\nUri parameter :");
    if (u->bit_mask & SipUri_transport_present)
        t.add(" Transport(%s)", STR_SipProtocol(u->mTransport));
    if (u->bit_mask & SipUri_user_present)
        t.add(" User(%.*s)", L(u->mUser), u->mUser);
    if (u->bit_mask & SipUri_ttl_present)
        t.add(" TTL(%u)", u->mTtl);
    if (u->bit_mask & SipUri_method_present)
        t.add(" %s", STR_SipMethod(u->mMethod, uFalse));
    if (u->bit_mask & SipUri_maddr_present)
        t.add(" Maddr(%.*s)", L(u->mMaddr), u->mMaddr);
    // lr, orig and comp=sigcomp are flags: the bit is the whole information, and no field is read.
    if (u->bit_mask & SipUri_lr_present)
        t.add(" lr");
    if (u->bit_mask & SipUri_orig_present)
        t.add(" orig");
    if (u->bit_mask & SipUri_sigcomp_present)
        t.add(" comp=sigcomp");
}

// %lf in the C locale whatever LC_NUMERIC says.
void addQ(Txt& t, xf32 q)
{
    // to_chars writes no NUL, so one byte is held back for it. If the conversion fails, the text
    // becomes empty and q() is printed. A q of 0.5 shows as q(0.500000).
    xc8 num[64];
    auto res = std::to_chars(num, num + sizeof(num) - 1, (double)q, std::chars_format::fixed, 6);
    *(res.ec == std::errc() ? res.ptr : num) = 0;
    t.add(" q(%s)", num);
}

void printStartLine(Txt& t, const SipStartLineValue* v)
{
    // choice tells which union member is valid, 1 for the request and 2 for the response. Any
    // other number is printed as such and the union is left alone.
    if (v->choice == 1)
        t.add("Request[%s] %s", STR_SipMethod(v->u.mRequest.mMethod, uFalse),
              STR_SipUri(const_cast<SipUri*>(&v->u.mRequest.mUri), nullptr, 0));
    else if (v->choice == 2)
        t.add("Response[%u] %.*s", (unsigned)v->u.mResponse.mStatusCode, L(v->u.mResponse.mReason),
              v->u.mResponse.mReason);
    else
        t.add("unknown StartLine choice[%u]", (unsigned)v->choice);
}

void printVia(Txt& t, const SipViaValue* v)
{
    // Both calls are arguments of one print and may run in either order. That works because they
    // return different static buffers, and t is a third one.
    t.add("%s %s", STR_SipProtocol(v->mSentProtocol),
          STR_SipAddress(const_cast<SipHostPort*>(&v->mSentBy), nullptr, 0));
    if (v->bit_mask == 0)
        return;
    t.add("\nVia parameter :");
    if (v->bit_mask & SipViaValue_branch_present)
        t.add(" branch(%.*s)", L(v->mBranch), v->mBranch);
    if (v->bit_mask & SipViaValue_ttl_present)
        t.add(" ttl(%u)", v->mTtl);
    if (v->bit_mask & SipViaValue_maddr_present)
        t.add(" maddr(%.*s)", L(v->mMaddr), v->mMaddr);
    if (v->bit_mask & SipViaValue_received_present)
        t.add(" received(%.*s)", L(v->mReceived), v->mReceived);
    if (v->bit_mask & SipViaValue_rport_present)
        t.add(" rport(%u)", (unsigned)v->mRPort);
}

void printChallenge(Txt& t, const SipDigestChallenge* v)
{
    t.add("realm[%.*s] nonce[%.*s]", L(v->mRealm), v->mRealm, L(v->mNonce), v->mNonce);
    // Only the value 1 reads as true; any other content of the field prints false.
    if (v->bit_mask & SipDigestChallenge_stale_present)
        t.add(" stale[%s]", v->mIsStale == 1 ? "true" : "false");
    if (v->bit_mask & SipDigestChallenge_domain_present)
        t.add(" domain[%.*s]", L(v->mDomain), v->mDomain);
    if (v->bit_mask & SipDigestChallenge_opaque_present)
        t.add(" opaque[%.*s]", L(v->mOpaque), v->mOpaque);
    if (v->bit_mask & SipDigestChallenge_algorithm_present)
        t.add(" %s", STR_DigestAlg(v->mAlgorithm));
    // Reads at most two entries whatever mNum claims: a record with mNum 5 prints two, one with
    // mNum 1 prints one.
    if (v->bit_mask & SipDigestChallenge_qops_present)
        for (xui32 i = 0; i < v->mQops.mNum && i < 2; i++)
            t.add(" %s", STR_DigestQop(v->mQops.mQop[i]));
    // The integrity and cipher keys of the 401 are never logged.
    if (v->bit_mask & SipDigestChallenge_ik_present)
        t.add(" ik[%s]", kHidden);
    if (v->bit_mask & SipDigestChallenge_ck_present)
        t.add(" ck[%s]", kHidden);
}

void printCredential(Txt& t, const SipDigestCredential* v)
{
    // The response is derived from the password: never logged.
    t.add("user[%.*s] realm[%.*s] nonce[%.*s] uri[%.*s] response[%s]", L(v->mUserName), v->mUserName,
          L(v->mRealm), v->mRealm, L(v->mNonce), v->mNonce, L(v->mDigestUri), v->mDigestUri, kHidden);
    if (v->bit_mask & SipDigestCredential_algorithm_present)
        t.add(" %s", STR_DigestAlg(v->mAlgorithm));
    if (v->bit_mask & SipDigestCredential_cnonce_present)
        t.add(" cnonce[%.*s]", L(v->mCnonce), v->mCnonce);
    if (v->bit_mask & SipDigestCredential_opaque_present)
        t.add(" opaque[%.*s]", L(v->mOpaque), v->mOpaque);
    if (v->bit_mask & SipDigestCredential_qop_present)
        t.add(" %s", STR_DigestQop(v->mQoP));
    if (v->bit_mask & SipDigestCredential_noncecount_present)
        t.add(" noncecount[%.*s]", L(v->mNonceCount), v->mNonceCount);
    if (v->bit_mask & SipDigestCredential_integrity_protected_present)
        t.add(" integrity_prected[%s]", v->mIntegrityProtected == 1 ? "true" : "false");
}

void printReason(Txt& t, const SipReasonValue* v)
{
    const SipReasonProtocol& p = v->mReasonProtocol;
    // A basic protocol other than SIP or Q850 adds nothing, and the cause and text still follow.
    // The parts have no separator, as in BasicProtocol[Q850]ProtocolCause[16].
    if (p.choice == 1 && p.u.mBasicProtocol == sipReasonBasicProt_SIP)
        t.add("BasicProtocol[%s]", "SIP");
    else if (p.choice == 1 && p.u.mBasicProtocol == sipReasonBasicProt_Q850)
        t.add("BasicProtocol[%s]", "Q850");
    else if (p.choice == 2)
        t.add("OtherProtocol[%.*s]", L(p.u.mOtherProtocol), p.u.mOtherProtocol);
    if (v->bit_mask & SipReasonValue_protocolCause_present)
        t.add("ProtocolCause[%d]", (int)v->mProtocolCause);
    if (v->bit_mask & SipReasonValue_reasonText_present)
        t.add("ReasonText[%.*s]", L(v->mReasonText), v->mReasonText);
}

} // namespace

// --- Enumerations ----------------------------------------------------------------

const xc8* STR_SipUriScheme(SipUriScheme v)
{
    static const xc8* const names[] = {"sipUriScheme_unspec", "sipUriScheme_sip",  "sipUriScheme_sips",
                                       "sipUriScheme_tel",    "sipUriScheme_pres", "sipUriScheme_im"};
    // Each of these functions has its own buffer, so texts of different enumerations can share one
    // log line. Two unknown values of the same enumeration cannot, as the second call overwrites
    // the first text.
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipUriScheme_unspec, v, buf);
}

const xc8* STR_SipHostType(SipHostType v)
{
    static const xc8* const names[] = {"sipHostType_unspec", "sipHostType_IPv4", "sipHostType_IPv6",
                                       "sipHostType_Domain"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipHostType_unspec, v, buf);
}

const xc8* STR_SipProtocol(SipProtocol v)
{
    static const xc8* const names[] = {"sipProtocol_unspec", "sipProtocol_udp", "sipProtocol_tcp",
                                       "sipProtocol_tls",    "sipProtocol_sctp"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipProtocol_unspec, v, buf);
}

const xc8* STR_SipMsgPDU(SipMsgPDU v)
{
    // Also called for selectors that were just refused, as in sipMsgUtilCheckExtParm, so numbers
    // outside the table do occur here and print as unknown[n].
    static const xc8* const names[] = {
        "sipMsgPDU_StartLine",       "sipMsgPDU_To",           "sipMsgPDU_From",
        "sipMsgPDU_Via",             "sipMsgPDU_CSeq",         "sipMsgPDU_CallId",
        "sipMsgPDU_Contact",         "sipMsgPDU_Route",        "sipMsgPDU_RecRoute",
        "sipMsgPDU_WwwAuthenticate", "sipMsgPDU_ProxyAuthenticate", "sipMsgPDU_Authorization",
        "sipMsgPDU_ProxyAuthorization", "sipMsgPDU_Expires",   "sipMsgPDU_ContLength",
        "sipMsgPDU_ContType",        "sipMsgPDU_RAck",         "sipMsgPDU_Event",
        "sipMsgPDU_SubState",        "sipMsgPDU_Date",         "sipMsgPDU_Reason",
        "sipMsgPDU_event"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipMsgPDU_StartLine, v, buf);
}

const xc8* STR_SipRspCls(SipRspCls v)
{
    static const xc8* const names[] = {"sipRspCls_none", "sipRspCls_1xx", "sipRspCls_2xx", "sipRspCls_3xx",
                                       "sipRspCls_4xx",  "sipRspCls_5xx", "sipRspCls_6xx"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipRspCls_none, v, buf);
}

const xc8* STR_DigestQop(DigestQop v)
{
    static const xc8* const names[] = {"digestQop_auth", "digestQop_auth_int"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, digestQop_auth, v, buf);
}

const xc8* STR_DigestAlg(DigestAlg v)
{
    static const xc8* const names[] = {"digestAlg_MD5", "digestAlg_MD5_sess", "digestAlg_AKAv1_MD5",
                                       "digestAlg_AKAv1_MD5_sess"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, digestAlg_MD5, v, buf);
}

const xc8* STR_SipMsgType(SipMsgType v)
{
    static const xc8* const names[] = {"sipMsgType_Request", "sipMsgType_Response"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipMsgType_Request, v, buf);
}

const xc8* STR_SipSubStateVal(SipSubStateVal v)
{
    static const xc8* const names[] = {"sipSubStateVal_active", "sipSubStateVal_pending",
                                       "sipSubStateVal_terminated", "sipSubStateVal_nospec"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipSubStateVal_active, v, buf);
}

const xc8* STR_SipEventReasonValue(SipEventReasonValue v)
{
    static const xc8* const names[] = {"sipEventReasonValue_deactivated", "sipEventReasonValue_probation",
                                       "sipEventReasonValue_rejected",    "sipEventReasonValue_timeout",
                                       "sipEventReasonValue_giveup",      "sipEventReasonValue_noresource"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipEventReasonValue_deactivated, v, buf);
}

const xc8* STR_SipMonthValue(SipMonthValue v)
{
    static const xc8* const names[] = {"sipMonthValue_Jan", "sipMonthValue_Feb", "sipMonthValue_Mar",
                                       "sipMonthValue_Apr", "sipMonthValue_May", "sipMonthValue_Jun",
                                       "sipMonthValue_Jul", "sipMonthValue_Aug", "sipMonthValue_Sep",
                                       "sipMonthValue_Oct", "sipMonthValue_Nov", "sipMonthValue_Dec"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipMonthValue_Jan, v, buf);
}

const xc8* STR_SipWkdayValue(SipWkdayValue v)
{
    // The week starts with Monday here, unlike tm_wday of the C library, where 0 is Sunday.
    static const xc8* const names[] = {"sipWkdayValue_Mon", "sipWkdayValue_Tue", "sipWkdayValue_Wed",
                                       "sipWkdayValue_Thu", "sipWkdayValue_Fri", "sipWkdayValue_Sat",
                                       "sipWkdayValue_Sun"};
    static xc8 buf[kEnumBuffLen];
    return enumText(names, sipWkdayValue_Mon, v, buf);
}

// noPrefix selects the name as it stands in a message, "INVITE", and otherwise the enumerator,
// "sipMethod_INVITE". The printers in this file ask for the enumerator. Both forms share buf for
// unknown values.
const xc8* STR_SipMethod(SipMethod method, Boolean noPrefix)
{
    static xc8 buf[kEnumBuffLen];
    return noPrefix ? enumText(kMethodNames, sipMethod_REGISTER, method, buf)
                    : enumText(kMethodEnums, sipMethod_REGISTER, method, buf);
}

// --- Records ----------------------------------------------------------------------

// The transport's host record and a URI's differ only in how long a name
// they hold.
namespace {
// As a template it sees the array type of mValue in each record, so L takes the right bound for
// both. A null record gives an empty string and not a null pointer.
template <class Host>
xc8* hostText(Host* pHost, xc8* buff, xui32 buffLen)
{
    Txt t = pick(buff, buffLen, sHostBuff);
    if (pHost != nullptr)
        t.add("%s[%.*s]", STR_SipHostType(pHost->mType), L(pHost->mValue), pHost->mValue);
    return t.str();
}

// Prints the host through sHostBuff and copies it into the result, for example
// sipHostType_Domain[host] port(5060). A call therefore also overwrites the text of an earlier
// STR_SipHost that used the static buffer.
template <class Addr>
xc8* addressText(Addr* pAddr, xc8* buff, xui32 buffLen)
{
    Txt t = pick(buff, buffLen, sAddrBuff);
    if (pAddr != nullptr)
        t.add("%s port(%u)", hostText(&pAddr->mHost, nullptr, 0), (unsigned)pAddr->mPort);
    return t.str();
}
} // namespace

// The overloads for the two record families share the static buffers, so a host text of one kind
// is lost when the other kind is printed without a buffer.
xc8* STR_SipHost(SipHost* pHost, xc8* buff, xui32 buffLen) { return hostText(pHost, buff, buffLen); }
xc8* STR_SipAddress(SipAddress* pAddr, xc8* buff, xui32 buffLen) { return addressText(pAddr, buff, buffLen); }
xc8* STR_SipHost(SipUriHost* pHost, xc8* buff, xui32 buffLen) { return hostText(pHost, buff, buffLen); }
xc8* STR_SipAddress(SipHostPort* pAddr, xc8* buff, xui32 buffLen) { return addressText(pAddr, buff, buffLen); }

// Accepts null and returns an empty string for it. The address is built in sAddrBuff and sHostBuff
// even when the caller brings a buffer, so the static buffers change in either case.
xc8* STR_SipUri(SipUri* pUri, xc8* buff, xui32 buffLen)
{
    Txt t = pick(buff, buffLen, sUriBuff);
    if (pUri == nullptr)
        return t.str();
    t.add("%s Display[%.*s] UserInfo[%.*s] %s", STR_SipUriScheme(pUri->mScheme), L(pUri->mDisplayName),
          pUri->mDisplayName, L(pUri->mUserInfo), pUri->mUserInfo, STR_SipAddress(&pUri->mAddress, nullptr, 0));
    addUriParams(t, pUri);
    return t.str();
}

// Prints the record that belongs to pdu, after sipMsgUtilCheckValue has accepted value and valLen.
// For a refused value the result is sEmpty and the caller's buffer is not written, so only the
// returned pointer may be used.
xc8* STR_SipMsgPDUValue(SipMsgPDU pdu, void* value, xui32 valLen, xc8* buff, xui32 buffLen)
{
    sEmpty[0] = 0;
    // Must come before the switch: the casts there are chosen by pdu alone and rely on this check
    // of the value.
    if (sipMsgUtilCheckValue(pdu, value, valLen) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "STR_SipMsgPDUValue : %s  invalid valLen(%u)", STR_SipMsgPDU(pdu), valLen);
        return sEmpty;
    }
    // This record has no printer. Returning before pick leaves the caller's buffer as it was.
    if (pdu == sipMsgPDU_RAck) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "STR_SipMsgPDUValue : unknown PDU(%u)", (unsigned)pdu);
        return sEmpty;
    }
    Txt t = pick(buff, buffLen, sValueBuff);
    switch (pdu) {
    case sipMsgPDU_StartLine:
        printStartLine(t, static_cast<SipStartLineValue*>(value));
        break;
    case sipMsgPDU_To:
    case sipMsgPDU_From: {
        SipFromTo* v = static_cast<SipFromTo*>(value);
        t.add("%s", STR_SipUri(&v->mUri, nullptr, 0));
        // To and From share one record type, so the header's name in the heading is what tells
        // them apart.
        if (v->bit_mask != 0)
            t.add("\n%s parameter :", sipMsgPDU2HeaderName(pdu));
        if (v->bit_mask & SipFromTo_tag_present)
            t.add(" tag(%.*s)", L(v->mTag), v->mTag);
        break;
    }
    case sipMsgPDU_Via:
        printVia(t, static_cast<SipViaValue*>(value));
        break;
    case sipMsgPDU_CSeq: {
        SipCSeqValue* v = static_cast<SipCSeqValue*>(value);
        t.add("%u %s", v->mCount, STR_SipMethod(v->mMethod, uFalse));
        break;
    }
    case sipMsgPDU_CallId:
        // The record need not hold its NUL.
        t.add("%.128s", static_cast<const xc8*>(value));
        break;
    case sipMsgPDU_Contact: {
        SipContactValue* v = static_cast<SipContactValue*>(value);
        // For "*" the remaining fields are not read, and the text is just STAR[*].
        if (v->mSTAR) {
            t.add("STAR[*]");
            break;
        }
        t.add("%s", STR_SipUri(&v->mUri, nullptr, 0));
        if (v->bit_mask != 0)
            t.add("\n parameter :");
        if (v->bit_mask & SipContactValue_q_present)
            addQ(t, v->mQ);
        if (v->bit_mask & SipContactValue_expires_present)
            t.add(" expires(%u)", v->mExpires);
        break;
    }
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
        // These two records are a bare SipUri without a presence mask of their own; parameters
        // shown are those of the URI.
        t.add("%s", STR_SipUri(static_cast<SipUri*>(value), nullptr, 0));
        break;
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
        printChallenge(t, static_cast<SipDigestChallenge*>(value));
        break;
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
        printCredential(t, static_cast<SipDigestCredential*>(value));
        break;
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
        t.add("%u", *static_cast<xui32*>(value));
        break;
    case sipMsgPDU_ContType: {
        SipContTypeValue* v = static_cast<SipContTypeValue*>(value);
        t.add("type(%.*s) subtype(%.*s)", L(v->mType), v->mType, L(v->mSubType), v->mSubType);
        break;
    }
    case sipMsgPDU_Event:
    case sipMsgPDU_event: {
        SipEventValue* v = static_cast<SipEventValue*>(value);
        // Without the bit, mID is not read: precision 0 and an empty string leave EventID() in the
        // line, so its shape stays the same.
        bool hasId = (v->bit_mask & SipEventValue_id_present) != 0;
        t.add("EventType(%.*s) EventID(%.*s)", L(v->mType), v->mType, hasId ? L(v->mID) : 0,
              hasId ? v->mID : "");
        break;
    }
    case sipMsgPDU_SubState: {
        SipSubStateValue* v = static_cast<SipSubStateValue*>(value);
        // Each part ends with a space of its own, so the optional ones can follow in any
        // combination.
        t.add("%s ", STR_SipSubStateVal(v->mSubStateVal));
        if (v->bit_mask & SipSubStateValue_reason_present)
            t.add("%s ", STR_SipEventReasonValue(v->mReason));
        if (v->bit_mask & SipSubStateValue_expires_present)
            t.add("Expires(%d) ", (int)v->mExpires);
        if (v->bit_mask & SipSubStateValue_retryAfter_present)
            t.add("RetryAfter(%d) ", (int)v->mRetryAfter);
        break;
    }
    case sipMsgPDU_Date: {
        SipDateValue* v = static_cast<SipDateValue*>(value);
        t.add("%s, %d", STR_SipWkdayValue(v->mWkday), (int)v->mDay);
        // The numbers are not padded with zeros: five past nine shows as 9:5:0.
        t.add(" %s %d %d:%d:%d", STR_SipMonthValue(v->mMonth), (int)v->mYear, (int)v->mTime.mOclock,
              (int)v->mTime.mMinute, (int)v->mTime.mSecond);
        break;
    }
    case sipMsgPDU_Reason:
        printReason(t, static_cast<SipReasonValue*>(value));
        break;
    default:
        // A selector that passed the check but has no case gives an empty text, in the caller's
        // buffer or in sValueBuff.
        break;
    }
    return t.str();
}
