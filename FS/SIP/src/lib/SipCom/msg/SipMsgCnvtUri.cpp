// Method mapping, and the URI record converted from and to the grammar's URI
// structures, with the text copies the header conversions share.
#include <cstring>

#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"

// These two texts are what sipMsgFS_UserPrm2Str gives when the grammar holds the user parameter as
// a basic value instead of as text.
const xc8 STR_phone[] = "phone";
const xc8 STR_ip[] = "ip";

namespace {

const char kSrc[] = "SipMsgCnvtUri.cpp";

// Highest port the record's 16-bit field can hold; portOf refuses anything above it.
constexpr xui32 kPortMax = 65535;
// Most octets the writers copy into a quoted string's value array. No NUL is added there, so a
// text of exactly 256 octets still fits and one of 257 is refused.
constexpr xui32 kQStrMax = 256;

// A grammar port is any 32-bit number; keeping its low 16 bits would send to
// another port.
SipRtn portOf(const char* fn, xui32 port, xui16* pPort)
{
    // Example: 70596 is 65536 + 5060, so a plain cast would turn it into port 5060. It is refused
    // instead, and *pPort keeps what the caller had put there.
    if (port > kPortMax) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "%s : port(%u) > max(%u)", fn, port, kPortMax);
        return sipRtn_DecodeErr;
    }
    *pPort = (xui16)port;
    return sipRtn_OK;
}

// Copies len octets and a NUL when they fit; the line names the length as
// the caller's convention shows it. A received value too long for its record
// is the sender's: the reader refuses or counts it.
SipRtn copyText(const char* fn, const xc8* src, xui32 len, xc8* buff, xui32 buffLen, xui32 shownLen)
{
    // The NUL counts against the buffer: with buffLen 8, a text of 7 octets fits and one of 8 is
    // refused. For that refused text sipMsgFS_Str2Str logs 9, as it counts the NUL, while
    // sipMsgFS_Host2Str logs 8. Nothing is written to buff on refusal.
    if (len + 1 > buffLen) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "%s : too long string(%u) > max(%u)", fn, shownLen, buffLen);
        return sipRtn_BuffOverflow;
    }
    memcpy(buff, src, len);
    buff[len] = 0;
    return sipRtn_OK;
}

// Returns a pointer into the structure, not a copy, so it is good only as long as the structure's
// own text. An unknown choice gives null: sipMsgFS_Host2Str tests for that, while
// sipMsgFS_Host2SipHost has already refused such a choice in its own switch.
const xc8* hostText(const FS_Host* h)
{
    switch (h->choice) {
    case FS_Host_mIpv4_chosen:
        return h->u.mIpv4;
    case FS_Host_mIpv6literal_chosen:
        return h->u.mIpv6literal;
    case FS_Host_mHostName_chosen:
        return h->u.mHostName;
    default:
        return nullptr;
    }
}

// A NUL-terminated copy in the arena; the line names the copying function
// and the field.
xc8* arenaCopy(const char* fn, const char* field, const xc8* str, xc8* slist)
{
    // The length goes without the NUL, so both the allocation and the copy add one; an empty text
    // still takes one octet and gives a valid pointer. The result belongs to the arena behind
    // slist, so the structure that stores it must not outlive that arena.
    xui32 len = (xui32)strlen(str);
    xc8* p = static_cast<xc8*>(genSlistNextPtr(slist, len + 1));
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)", fn, field, len + 1, errorData.string);
        return nullptr;
    }
    memcpy(p, str, len + 1);
    return p;
}

// Pairs a presence bit of the record with its name, for the log line about a repeated parameter.
struct UriFlagName {
    xui16       mFlag;
    const char* mName;
};

// Serves logging only. A flag outside the table gives an empty text and not null, so the result
// can go straight to a %s.
const char* uriFlagName(xui16 flag)
{
    static const UriFlagName kNames[] = {
        {SipUri_transport_present, "SipUri_transport_present"}, {SipUri_user_present, "SipUri_user_present"},
        {SipUri_ttl_present, "SipUri_ttl_present"},             {SipUri_method_present, "SipUri_method_present"},
        {SipUri_maddr_present, "SipUri_maddr_present"},         {SipUri_lr_present, "SipUri_lr_present"},
        {SipUri_orig_present, "SipUri_orig_present"},           {SipUri_phone_present, "SipUri_phone_present"},
        {SipUri_sigcomp_present, "SipUri_sigcomp_present"},     {SipUri_iotl_present, "SipUri_iotl_present"},
    };
    for (const UriFlagName& n : kNames)
        if (n.mFlag == flag)
            return n.mName;
    return "";
}

// The record flag of a URI parameter choice the record keeps; 0 otherwise.
xui16 uriFlagOf(xui16 choice)
{
    switch (choice) {
    case FS_UriPrm_mTrspPrm_chosen:
        return SipUri_transport_present;
    case FS_UriPrm_mUserPrm_chosen:
        return SipUri_user_present;
    case FS_UriPrm_mMethodPrm_chosen:
        return SipUri_method_present;
    case FS_UriPrm_mTtlPrm_chosen:
        return SipUri_ttl_present;
    case FS_UriPrm_mMaddrPrm_chosen:
        return SipUri_maddr_present;
    case FS_UriPrm_mLrPrm_chosen:
        return SipUri_lr_present;
    case FS_UriPrm_mOrigPrm_chosen:
        return SipUri_orig_present;
    case FS_UriPrm_mPhonePrm_chosen:
        return SipUri_phone_present;
    case FS_UriPrm_mSigcompPrm_chosen:
        return SipUri_sigcomp_present;
    case FS_UriPrm_mIotlPrm_chosen:
        return SipUri_iotl_present;
    default:
        return 0;
    }
}

} // namespace

// --- Methods --------------------------------------------------------------------

SipRtn sipMsgFS_Method2SipMethod(FS_Method* fsMethod, SipMethod* pMethod)
{
    // Indexed by the grammar's base method number, so the order of the entries is the mapping.
    // Slots 0, 9 and 15 give sipMethod_EXTENSION.
    static const SipMethod kMap[] = {
        sipMethod_EXTENSION, sipMethod_INVITE,    sipMethod_ACK,       sipMethod_OPTIONS, sipMethod_BYE,
        sipMethod_CANCEL,    sipMethod_REGISTER,  sipMethod_PRACK,     sipMethod_INFO,    sipMethod_EXTENSION,
        sipMethod_REFER,     sipMethod_SUBSCRIBE, sipMethod_NOTIFY,    sipMethod_MESSAGE, sipMethod_UPDATE,
        sipMethod_EXTENSION, sipMethod_PUBLISH,   sipMethod_PING,
    };
    // Ties the table's length to FS_BM_PING as its last index, 18 entries for 0 to 17. It catches
    // a missing or surplus entry but not two entries swapped, so a change to the enum's order
    // needs a check of the table by hand.
    static_assert(sizeof(kMap) / sizeof(kMap[0]) == FS_BM_PING + 1);
    switch (fsMethod->choice) {
    case FS_Method_mExtMethod_chosen:
        *pMethod = sipMethod_EXTENSION;
        return sipRtn_OK;
    case FS_Method_mBaseMethod_chosen:
        // The unsigned cast makes a negative value very large, so this one comparison guards both
        // ends of the table.
        if ((xui32)fsMethod->u.mBaseMethod > FS_BM_PING) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Method2SipMethod :not supported type[%u]",
                 (unsigned)fsMethod->u.mBaseMethod);
            return sipRtn_NotSupport;
        }
        *pMethod = kMap[fsMethod->u.mBaseMethod];
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Method2SipMethod :unknown type[%u]", (unsigned)fsMethod->choice);
        return sipRtn_InternalErr;
    }
}

// The reverse lookup, which writes base methods only. sipMsgFS_Method2SipMethod and this function
// use separate tables in different orders, so a new method has to be added to both.
SipRtn sipMsgSipMethod2FS_Method(SipMethod method, FS_Method* fsMethod)
{
    // Indexed by the record's method number: 16 entries, the last for sipMethod_PING at 15.
    static const FS_BaseMethod kMap[] = {
        FS_BM_NONE,   FS_BM_REGISTER, FS_BM_INVITE,  FS_BM_ACK,     FS_BM_BYE,    FS_BM_CANCEL,
        FS_BM_OPTIONS, FS_BM_SUBSCRIBE, FS_BM_NOTIFY, FS_BM_PRACK,  FS_BM_REFER,  FS_BM_MESSAGE,
        FS_BM_INFO,   FS_BM_UPDATE,   FS_BM_PUBLISH, FS_BM_PING,
    };
    static_assert(sizeof(kMap) / sizeof(kMap[0]) == sipMethod_PING + 1);
    // The choice is set before the method is checked, so after a refusal the structure already
    // says base method while its value is unchanged. Callers must not encode it then.
    fsMethod->choice = FS_Method_mBaseMethod_chosen;
    // Only sipMethod_REGISTER to sipMethod_PING can be written; a method below that range would
    // otherwise pick the FS_BM_NONE entry.
    if ((xui32)method < sipMethod_REGISTER || (xui32)method > sipMethod_PING) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipMethod2FS_Method : invalid method(%u)", (unsigned)method);
        return sipRtn_UnknownType;
    }
    fsMethod->u.mBaseMethod = kMap[method];
    return sipRtn_OK;
}

// --- Text copies ----------------------------------------------------------------

SipRtn sipMsgFS_Str2Str(xc8* fsStr, xc8* buff, xui32 buffLen)
{
    xui32 len = (xui32)strlen(fsStr);
    return copyText("sipMsgFS_Str2Str", fsStr, len, buff, buffLen, len + 1);
}

// Goes by the stored length and not by a NUL, because the grammar's quoted string carries none;
// sipMsgStr2FS_QStr writes it the same way.
SipRtn sipMsgFS_QStr2Str(FS_QStr* fsQStr, xc8* buff, xui32 buffLen)
{
    return copyText("sipMsgFS_QStr2Str", fsQStr->value, fsQStr->length, buff, buffLen, fsQStr->length + 1u);
}

SipRtn sipMsgFS_Value2Str(SipMsgHdrValue* fsValue, xc8* buff, xui32 buffLen)
{
    return copyText("sipMsgFS_Value2Str", fsValue->mValue, fsValue->mLength, buff, buffLen, fsValue->mLength + 1);
}

// Copies the host's text whichever form it has and drops the form itself. Use
// sipMsgFS_Host2SipHost where the type must be kept.
SipRtn sipMsgFS_Host2Str(FS_Host* fsHost, xc8* buff, xui32 buffLen)
{
    const xc8* s = hostText(fsHost);
    if (s == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Host2Str : unknown type(%u)", (unsigned)fsHost->choice);
        return sipRtn_InternalErr;
    }
    xui32 len = (xui32)strlen(s);
    return copyText("sipMsgFS_Host2Str", s, len, buff, buffLen, len);
}

// Takes only the phone-context text out of the parameter.
SipRtn sipMsgFS_PhonePrm2Str(FS_PhonePrm* fsPhonePrm, xc8* buff, xui32 buffLen)
{
    xui32 len = (xui32)strlen(fsPhonePrm->mPhoneContext);
    return copyText("sipMsgFS_PhonePrm2Str", fsPhonePrm->mPhoneContext, len, buff, buffLen, len);
}

SipRtn sipMsgFS_IotlPrm2Str(FS_IotlPrm* fsIotlPrm, xc8* buff, xui32 buffLen)
{
    xui32 len = (xui32)strlen(fsIotlPrm->mIotl);
    return copyText("sipMsgFS_IotlPrm2Str", fsIotlPrm->mIotl, len, buff, buffLen, len);
}

// Brings both grammar forms down to one text: a basic value becomes its fixed word, any other
// value is copied as received. The record then has no trace of which form it was, and
// uriPrmFromRecord writes it back as text.
SipRtn sipMsgFS_UserPrm2Str(FS_UserPrm* fsUserPrm, xc8* buff, xui32 buffLen)
{
    const xc8* s = nullptr;
    if (fsUserPrm->choice == FS_UserPrm_mBasicUserPrm_chosen) {
        if (fsUserPrm->u.mBasicUserPrm == FS_BasicUserPrm_phone)
            s = STR_phone;
        else if (fsUserPrm->u.mBasicUserPrm == FS_BasicUserPrm_ip)
            s = STR_ip;
        else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_UserPrm2Str : unknown basic user(%u) parameter",
                 (unsigned)fsUserPrm->u.mBasicUserPrm);
            return sipRtn_InternalErr;
        }
    } else if (fsUserPrm->choice == FS_UserPrm_mOtherUserPrm_chosen) {
        s = fsUserPrm->u.mOtherUserPrm;
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_UserPrm2Str : unknown type(%u)", (unsigned)fsUserPrm->choice);
        return sipRtn_InternalErr;
    }
    xui32 len = (xui32)strlen(s);
    return copyText("sipMsgFS_UserPrm2Str", s, len, buff, buffLen, len);
}

// --- URI: structure to record -----------------------------------------------------

SipUriScheme sipMsgFS_SipBaseScheme2SipScheme(FS_SipBaseScheme scheme)
{
    switch (scheme) {
    case FS_SipBaseScheme_sip:
        return sipUriScheme_sip;
    case FS_SipBaseScheme_sips:
        return sipUriScheme_sips;
    case FS_SipBaseScheme_tel:
        return sipUriScheme_tel;
    case FS_SipBaseScheme_im:
        return sipUriScheme_im;
    case FS_SipBaseScheme_pres:
        return sipUriScheme_pres;
    default:
        return sipUriScheme_unspec;
    }
}

// Only the four basic transports get a value of their own. Another transport succeeds with
// sipProtocol_unspec and its name is not kept.
SipRtn sipMsgFS_Trsp2SipProtocol(FS_Trsp* fsTrsp, SipProtocol* pProtocol)
{
    switch (fsTrsp->choice) {
    case FS_Trsp_mBasicTrsp_chosen:
        switch (fsTrsp->u.mBasicTrsp) {
        case FS_BasicTrsp_udp:
            *pProtocol = sipProtocol_udp;
            return sipRtn_OK;
        case FS_BasicTrsp_tcp:
            *pProtocol = sipProtocol_tcp;
            return sipRtn_OK;
        case FS_BasicTrsp_sctp:
            *pProtocol = sipProtocol_sctp;
            return sipRtn_OK;
        case FS_BasicTrsp_tls:
            *pProtocol = sipProtocol_tls;
            return sipRtn_OK;
        }
        // The inner switch has no default: each known transport returns from its case, so only an
        // unlisted value comes here.
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Trsp2SipProtocol : unknown basic transport(%u)",
             (unsigned)fsTrsp->u.mBasicTrsp);
        return sipRtn_InternalErr;
    case FS_Trsp_mOtherTrsp_chosen:
        *pProtocol = sipProtocol_unspec;
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Trsp2SipProtocol : unknown choice(%u)", (unsigned)fsTrsp->choice);
        return sipRtn_InternalErr;
    }
}

// Same mapping as sipMsgFS_Trsp2SipProtocol, but for the Via header's own enumeration. The two
// sets of constants are separate types and must not be mixed.
SipRtn sipMsgFS_ViaTrsp2SipProtocol(FS_ViaTrsp* fsTrsp, SipProtocol* pProtocol)
{
    switch (fsTrsp->choice) {
    case FS_ViaTrsp_mViaBasicTrsp_chosen:
        switch (fsTrsp->u.mViaBasicTrsp) {
        case FS_ViaBasicTrsp_UDP:
            *pProtocol = sipProtocol_udp;
            return sipRtn_OK;
        case FS_ViaBasicTrsp_TCP:
            *pProtocol = sipProtocol_tcp;
            return sipRtn_OK;
        case FS_ViaBasicTrsp_SCTP:
            *pProtocol = sipProtocol_sctp;
            return sipRtn_OK;
        case FS_ViaBasicTrsp_TLS:
            *pProtocol = sipProtocol_tls;
            return sipRtn_OK;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ViaTrsp2SipProtocol : unknown basic transport(%u)",
             (unsigned)fsTrsp->u.mViaBasicTrsp);
        return sipRtn_InternalErr;
    case FS_ViaTrsp_mOtherTrsp_chosen:
        *pProtocol = sipProtocol_unspec;
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_ViaTrsp2SipProtocol : unknown choice(%u)", (unsigned)fsTrsp->choice);
        return sipRtn_InternalErr;
    }
}

// Keeps both the form and the text of a host. The form is settled first and the length checked
// next, so the record is written only when both are good, and a failure leaves it as it was.
SipRtn sipMsgFS_Host2SipHost(FS_Host* fsHost, SipUriHost* pHost)
{
    SipHostType type;
    switch (fsHost->choice) {
    case FS_Host_mIpv4_chosen:
        type = sipHostType_IPv4;
        break;
    case FS_Host_mIpv6literal_chosen:
        type = sipHostType_IPv6;
        break;
    case FS_Host_mHostName_chosen:
        type = sipHostType_Domain;
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Host2SipHost : unknown choice(%u)", (unsigned)fsHost->choice);
        return sipRtn_InternalErr;
    }
    const xc8* s = hostText(fsHost);
    xui32 len = (xui32)strlen(s);
    if (len + 1 > sizeof(pHost->mValue)) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgFS_Host2SipHost : too long string(%u) > max(%u)", len,
             (unsigned)sizeof(pHost->mValue));
        return sipRtn_BuffOverflow;
    }
    pHost->mType = type;
    memcpy(pHost->mValue, s, len + 1);
    return sipRtn_OK;
}

// Copies a URI host into the record's other host type when its text and a NUL fit. It reports
// false instead of cutting the text, since a shortened host name would be another host; to is then
// untouched.
bool sipHostFit(const SipUriHost& from, SipHost* to)
{
    // The bounded length keeps the read inside the array even when the source holds no NUL; the
    // length is then the full array size.
    const size_t len = strnlen(from.mValue, sizeof(from.mValue));
    if (len >= sizeof(to->mValue))
        return false;
    to->mType = from.mType;
    memcpy(to->mValue, from.mValue, len);
    to->mValue[len] = 0;
    return true;
}

// The opposite way from sipHostFit, without a failure result. It relies on the target's host array
// being at least as large as the source's, so keep that true when either size changes.
void sipHostWiden(const SipAddress& from, SipHostPort* to)
{
    to->mHost.mType = from.mHost.mType;
    // Stops one short of the source array, so a source without a NUL loses its last octet and the
    // copy still ends in one.
    const size_t len = strnlen(from.mHost.mValue, sizeof(from.mHost.mValue) - 1);
    memcpy(to->mHost.mValue, from.mHost.mValue, len);
    to->mHost.mValue[len] = 0;
    to->mPort = from.mPort;
}

// Fills an address from host and optional port. defaultPort stands in only when the grammar saw no
// port; a port that was received but is out of range fails the call and does not fall back to the
// default.
SipRtn sipMsgFS_HostPort2SipAddress(FS_HostPort* fsHostPort, SipHostPort* pAddress, xui16 defaultPort)
{
    xui16 port = defaultPort;
    if (fsHostPort->bit_mask & FS_HostPort_mPort_present) {
        SipRtn rtn = portOf("sipMsgFS_HostPort2SipAddress", fsHostPort->mPort, &port);
        if (rtn != sipRtn_OK)
            return rtn;
    }
    // The port is stored before the host is converted, so after a host error the address is half
    // filled and must not be used.
    pAddress->mPort = port;
    return sipMsgFS_Host2SipHost(&fsHostPort->mHost, &pAddress->mHost);
}

// Adds one parameter to the record: the bit in bit_mask says that it is there, the matching field
// holds its value. The caller must clear bit_mask before the first parameter, as
// sipMsgFS_AddrSpec2SipUri does, or leftovers of an earlier URI count as repeats.
SipRtn sipMsgFS_UriPrm2SipUri(FS_UriPrm* fsUriPrm, SipUri* pSipValue)
{
    xui16 choice = fsUriPrm->choice;
    // This choice and the extension one below have no record flag. They are let through here,
    // before the flag lookup, which would otherwise reject them as unknown and fail the whole URI.
    if (choice == FS_UriPrm_mSigcompIdPrm_chosen) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgFS_UriPrm2SipUri : sipcomp-id parameter ignored");
        return sipRtn_OK;
    }
    if (choice == FS_UriPrm_mOtherPrm_chosen) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgFS_UriPrm2SipUri : not defined parameter(%s) ignored",
             fsUriPrm->u.mOtherPrm.mPname);
        return sipRtn_OK;
    }
    xui16 flag = uriFlagOf(choice);
    if (flag == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_UriPrm2SipUri : unknown  parameter(%u)", (unsigned)choice);
        return sipRtn_InternalErr;
    }
    // A parameter may come once only. With two transport parameters the second finds the bit set,
    // and the caller gives up on the URI instead of choosing one of the values.
    if (pSipValue->bit_mask & flag) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : already %s exit", "sipMsgFS_UriPrm2SipUri", uriFlagName(flag));
        return sipRtn_Already;
    }
    // The bit is set before the value is converted, so after an error it may mark a field that was
    // not filled. The record is good only when the result is sipRtn_OK.
    pSipValue->bit_mask |= flag;
    switch (choice) {
    case FS_UriPrm_mTrspPrm_chosen:
        return sipMsgFS_Trsp2SipProtocol(&fsUriPrm->u.mTrspPrm, &pSipValue->mTransport);
    case FS_UriPrm_mUserPrm_chosen:
        return sipMsgFS_UserPrm2Str(&fsUriPrm->u.mUserPrm, pSipValue->mUser, sizeof(pSipValue->mUser));
    case FS_UriPrm_mMethodPrm_chosen:
        return sipMsgFS_Method2SipMethod(&fsUriPrm->u.mMethodPrm, &pSipValue->mMethod);
    case FS_UriPrm_mTtlPrm_chosen:
        pSipValue->mTtl = fsUriPrm->u.mTtlPrm;
        return sipRtn_OK;
    case FS_UriPrm_mMaddrPrm_chosen:
        return sipMsgFS_Host2Str(&fsUriPrm->u.mMaddrPrm, pSipValue->mMaddr, sizeof(pSipValue->mMaddr));
    case FS_UriPrm_mPhonePrm_chosen:
        return sipMsgFS_PhonePrm2Str(&fsUriPrm->u.mPhonePrm, pSipValue->mPhoneContext,
                                     sizeof(pSipValue->mPhoneContext));
    case FS_UriPrm_mIotlPrm_chosen:
        return sipMsgFS_IotlPrm2Str(&fsUriPrm->u.mIotlPrm, pSipValue->mIotl, sizeof(pSipValue->mIotl));
    default:   // lr, orig, comp=sigcomp: the flag is all
        return sipRtn_OK;
    }
}

namespace {

// Scheme and user info, common to both addr-spec forms.
SipRtn sipUriHead(FS_SipBaseScheme scheme, bool hasUserInfo, xc8* userInfo, SipUri* pSipUri)
{
    pSipUri->mScheme = sipMsgFS_SipBaseScheme2SipScheme(scheme);
    if (!hasUserInfo) {
        // Empties the field so that a reused record does not keep the user of an earlier URI;
        // userInfo2FS reads an empty text as no user info.
        pSipUri->mUserInfo[0] = 0;
        return sipRtn_OK;
    }
    return sipMsgFS_Str2Str(userInfo, pSipUri->mUserInfo, sizeof(pSipUri->mUserInfo));
}

// Unlike sipMsgFS_HostPort2SipAddress this takes no default: a URI without a port gets 0. fn is
// the public caller's name, for the log line.
SipRtn sipUriHostPort(const char* fn, FS_HostPort* hp, SipUri* pSipUri)
{
    xui16 port = 0;
    if (hp->bit_mask & FS_HostPort_mPort_present) {
        SipRtn rtn = portOf(fn, hp->mPort, &port);
        if (rtn != sipRtn_OK)
            return rtn;
    }
    pSipUri->mAddress.mPort = port;
    return sipMsgFS_Host2SipHost(&hp->mHost, &pSipUri->mAddress.mHost);
}

// The display name of a name-addr, then its addr-spec.
SipRtn nameAddr2SipUri(const char* fn, FS_NameAddr* na, SipUri* pSipUri)
{
    if (!(na->bit_mask & FS_NameAddr_mDisplayName_present)) {
        pSipUri->mDisplayName[0] = 0;
    } else {
        const FS_DisplayName& dn = na->mDisplayName;
        const xc8* text;
        xui32 len;
        // The token and the quoted form both carry a value with a length, so one copy below serves
        // them. The form is not recorded: a name that came as a token is written back quoted by
        // sipMsgStr2FS_DisplayName.
        if (dn.choice == FS_DisplayName_mTStr_chosen) {
            text = dn.u.mTStr.value;
            len = dn.u.mTStr.length;
        } else if (dn.choice == FS_DisplayName_mQStr_chosen) {
            text = dn.u.mQStr.value;
            len = dn.u.mQStr.length;
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s() unknown choice(%u)", fn, (unsigned)dn.choice);
            return sipRtn_InternalErr;
        }
        if (len + 1 > sizeof(pSipUri->mDisplayName)) {
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "%s : DisplayName too long string(%u) > max(%u)", fn, len + 1,
                 (unsigned)sizeof(pSipUri->mDisplayName));
            return sipRtn_BuffOverflow;
        }
        memcpy(pSipUri->mDisplayName, text, len);
        pSipUri->mDisplayName[len] = 0;
    }
    return sipMsgFS_AddrSpec2SipUri(&na->mAddrSpec, pSipUri);
}

} // namespace

// Converts scheme and user info, then the parameters, then host and port, and stops at the first
// failure. A record from a failed call is therefore partly new and partly old. The display name is
// not touched here; it is the caller's part.
SipRtn sipMsgFS_AddrSpec2SipUri(FS_AddrSpec* fsAddrSpec, SipUri* pSipUri)
{
    // A scheme the grammar does not know is told apart from a broken structure: this gives
    // sipRtn_NotSupport, an unknown choice below sipRtn_InternalErr.
    if (fsAddrSpec->choice == FS_AddrSpec_mUnknown_chosen) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgFS_AddrSpec2SipUri() : Not supported scheme(%s)",
             fsAddrSpec->u.mUnknown.mScheme);
        return sipRtn_NotSupport;
    }
    if (fsAddrSpec->choice != FS_AddrSpec_mKnown_chosen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_AddrSpec2SipUri : unknown choice(%u)", (unsigned)fsAddrSpec->choice);
        return sipRtn_InternalErr;
    }
    FS_SipUri* su = &fsAddrSpec->u.mKnown;
    SipRtn rtn = sipUriHead(su->mSipBaseScheme,
                            (su->bit_mask & FS_SipUri_mUserInfo_present) != 0, su->mUserInfo, pSipUri);
    if (rtn != sipRtn_OK)
        return rtn;
    // Must come before the loop, which takes any bit already set for a repeated parameter.
    pSipUri->bit_mask = 0;
    if (su->bit_mask & FS_SipUri_mUriPrms_present) {
        for (FS_UriPrms_* n = su->mUriPrms; n != nullptr; n = n->next) {
            rtn = sipMsgFS_UriPrm2SipUri(&n->value, pSipUri);
            if (rtn != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_AddrSpec2SipUri : uri parameter(%u) convert fail",
                     (unsigned)n->value.choice);
                return rtn;
            }
        }
    }
    return sipUriHostPort("sipMsgFS_AddrSpec2SipUri", &su->mHostPort, pSipUri);
}

// The addr-spec form whose structure has no parameter list. It follows the same steps as
// sipMsgFS_AddrSpec2SipUri without the loop.
SipRtn sipMsgFS_AddrSpecNP2SipUri(FS_AddrSpecNP* fsAddrSpec, SipUri* pSipUri)
{
    if (fsAddrSpec->choice == FS_AddrSpecNP_mUnknownNP_chosen) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgFS_AddrSpecNP2SipUri() : Not supported scheme(%s)",
             fsAddrSpec->u.mUnknownNP.mScheme);
        return sipRtn_NotSupport;
    }
    if (fsAddrSpec->choice != FS_AddrSpecNP_mKnownNP_chosen) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_AddrSpecNP2SipUri : unknown choice(%u)",
             (unsigned)fsAddrSpec->choice);
        return sipRtn_InternalErr;
    }
    FS_SipUriNP* su = &fsAddrSpec->u.mKnownNP;
    SipRtn rtn = sipUriHead(su->mSipBaseScheme,
                            (su->bit_mask & FS_SipUriNP_mUserInfo_present) != 0, su->mUserInfo, pSipUri);
    if (rtn != sipRtn_OK)
        return rtn;
    // Says that no parameter is present, so the parameter fields of a reused record are not taken
    // for values of this URI.
    pSipUri->bit_mask = 0;
    return sipUriHostPort("sipMsgFS_AddrSpecNP2SipUri", &su->mHostPort, pSipUri);
}

SipRtn sipMsgFS_Uri2SipUri(FS_Uri* pUri, SipUri* pSipUri)
{
    if (pUri == nullptr || pSipUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgFS_Uri2SipUri",
             pUri == nullptr ? "pUri" : "pSipUri");
        return sipRtn_InvalParam;
    }
    switch (pUri->choice) {
    case FS_Uri_mAddrSpec_chosen:
        // The bare form has no name, so the one of an earlier use is emptied. The writers take an
        // empty name as absent.
        pSipUri->mDisplayName[0] = 0;
        return sipMsgFS_AddrSpec2SipUri(&pUri->u.mAddrSpec, pSipUri);
    case FS_Uri_mNameAddr_chosen:
        return nameAddr2SipUri("sipMsgFS_Uri2SipUri", &pUri->u.mNameAddr, pSipUri);
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_Uri2SipUri : unknown choice(%u)", (unsigned)pUri->choice);
        return sipRtn_InternalErr;
    }
}

// Same as sipMsgFS_Uri2SipUri except that the bare form here is the one without parameters.
SipRtn sipMsgFS_UriAddr2SipUri(FS_UriAddr* pUri, SipUri* pSipUri)
{
    if (pUri == nullptr || pSipUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgFS_UriAddr2SipUri",
             pUri == nullptr ? "pUri" : "pSipUri");
        return sipRtn_InvalParam;
    }
    switch (pUri->choice) {
    case FS_UriAddr_mAddrSpecNP_chosen:
        pSipUri->mDisplayName[0] = 0;
        return sipMsgFS_AddrSpecNP2SipUri(&pUri->u.mAddrSpecNP, pSipUri);
    case FS_UriAddr_mNameAddr_chosen:
        return nameAddr2SipUri("sipMsgFS_UriAddr2SipUri", &pUri->u.mNameAddr, pSipUri);
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgFS_UriAddr2SipUri : unknown choice(%u)", (unsigned)pUri->choice);
        return sipRtn_InternalErr;
    }
}

// --- URI: record to structure -------------------------------------------------------

FS_SipBaseScheme sipMsgSipUriScheme2FS_SipBaseScheme(SipUriScheme scheme)
{
    switch (scheme) {
    case sipUriScheme_sips:
        return FS_SipBaseScheme_sips;
    case sipUriScheme_tel:
        return FS_SipBaseScheme_tel;
    case sipUriScheme_im:
        return FS_SipBaseScheme_im;
    case sipUriScheme_pres:
        return FS_SipBaseScheme_pres;
    default:
        return FS_SipBaseScheme_sip;
    }
}

// Writes the four basic transports only. sipProtocol_unspec, which the reader gives for other
// transports, has no case and is refused. The choice is set first, so after a refusal the
// structure must not be encoded.
SipRtn sipMsgSipProtocol2FS_Trsp(SipProtocol protocol, FS_Trsp* fsTrsp)
{
    fsTrsp->choice = FS_Trsp_mBasicTrsp_chosen;
    switch (protocol) {
    case sipProtocol_udp:
        fsTrsp->u.mBasicTrsp = FS_BasicTrsp_udp;
        return sipRtn_OK;
    case sipProtocol_tcp:
        fsTrsp->u.mBasicTrsp = FS_BasicTrsp_tcp;
        return sipRtn_OK;
    case sipProtocol_sctp:
        fsTrsp->u.mBasicTrsp = FS_BasicTrsp_sctp;
        return sipRtn_OK;
    case sipProtocol_tls:
        fsTrsp->u.mBasicTrsp = FS_BasicTrsp_tls;
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipProtocol2FS_Trsp ; invalid protocol(%u)", (unsigned)protocol);
        return sipRtn_UnknownType;
    }
}

// The Via counterpart of sipMsgSipProtocol2FS_Trsp, with the same rule for a refused protocol.
SipRtn sipMsgSipProtocol2FS_ViaTrsp(SipProtocol protocol, FS_ViaTrsp* fsTrsp)
{
    fsTrsp->choice = FS_ViaTrsp_mViaBasicTrsp_chosen;
    switch (protocol) {
    case sipProtocol_udp:
        fsTrsp->u.mViaBasicTrsp = FS_ViaBasicTrsp_UDP;
        return sipRtn_OK;
    case sipProtocol_tcp:
        fsTrsp->u.mViaBasicTrsp = FS_ViaBasicTrsp_TCP;
        return sipRtn_OK;
    case sipProtocol_sctp:
        fsTrsp->u.mViaBasicTrsp = FS_ViaBasicTrsp_SCTP;
        return sipRtn_OK;
    case sipProtocol_tls:
        fsTrsp->u.mViaBasicTrsp = FS_ViaBasicTrsp_TLS;
        return sipRtn_OK;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipProtocol2FS_ViaTrsp ; invalid protocol(%u)", (unsigned)protocol);
        return sipRtn_UnknownType;
    }
}

// Copies a text with its NUL into the arena. *ppFsStr changes only on success, so a caller's
// earlier pointer survives a failed allocation.
SipRtn sipMsgStr2FS_Str(xc8* str, xc8* slist, xc8** ppFsStr)
{
    xui32 len = (xui32)strlen(str);
    xc8* p = static_cast<xc8*>(genSlistNextPtr(slist, len + 1));
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgStr2FS_Str : memory alloc fail. err(%s). for a text of %u bytes",
             errorData.string, (unsigned)len);
        return sipRtn_NotAlloc;
    }
    memcpy(p, str, len + 1);
    *ppFsStr = p;
    return sipRtn_OK;
}

// Stores the name inside the structure itself, so no arena memory is needed and slist goes unused.
// It picks the quoted form whatever the text holds. The caller has to set the presence bit, as
// toNameAddr does.
SipRtn sipMsgStr2FS_DisplayName(xc8* dn, xc8* /*slist*/, FS_DisplayName* fsDN)
{
    xui32 len = (xui32)strlen(dn);
    if (len > kQStrMax) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgStr2FS_DisplayName : too long string(%u) > max(%u)", len,
             kQStrMax);
        return sipRtn_BuffOverflow;
    }
    fsDN->choice = FS_DisplayName_mQStr_chosen;
    // The limit of 256 checked above makes the 16-bit cast lossless. No NUL follows the value, so
    // readers must go by this length.
    fsDN->u.mQStr.length = (xui16)len;
    memcpy(fsDN->u.mQStr.value, dn, len);
    return sipRtn_OK;
}

SipRtn sipMsgStr2FS_QStr(xc8* str, xc8* /*slist*/, FS_QStr* fsQStr)
{
    xui32 len = (xui32)strlen(str);
    if (len > kQStrMax) {
        ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "sipMsgStr2FS_QStr : too long string length(%u) > max(%u)", len,
             kQStrMax);
        return sipRtn_NotAlloc;
    }
    fsQStr->length = (xui16)len;
    memcpy(fsQStr->value, str, len);
    return sipRtn_OK;
}

// Writes the host-name form for any text, even one that spells an IP address, because a plain
// string carries no type. The maddr parameter goes this way; sipMsgSipHost2FS_Host is for hosts
// with a type.
SipRtn sipMsgStr2FS_Host(xc8* str, xc8* slist, FS_Host* fsHost)
{
    xc8* p = arenaCopy("sipMsgStr2FS_Host", "fsHost->u.mHostName", str, slist);
    if (p == nullptr)
        return sipRtn_NotAlloc;
    // Set only after the copy has succeeded, so a failed allocation leaves the host as it was.
    fsHost->choice = FS_Host_mHostName_chosen;
    fsHost->u.mHostName = p;
    return sipRtn_OK;
}

// Checks the type before it allocates, so an invalid host takes nothing from the arena. The
// structure is changed last, once the copy exists.
SipRtn sipMsgSipHost2FS_Host(SipUriHost* sipHost, xc8* slist, FS_Host* fsHost)
{
    xui16 choice;
    switch (sipHost->mType) {
    case sipHostType_IPv4:
        choice = FS_Host_mIpv4_chosen;
        break;
    case sipHostType_IPv6:
        choice = FS_Host_mIpv6literal_chosen;
        break;
    case sipHostType_Domain:
        choice = FS_Host_mHostName_chosen;
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipHost2FS_Host : invalid value. %s", STR_SipHostType(sipHost->mType));
        return sipRtn_UnknownType;
    }
    xc8* p = nullptr;
    SipRtn rtn = sipMsgStr2FS_Str(sipHost->mValue, slist, &p);
    if (rtn != sipRtn_OK)
        return rtn;
    fsHost->choice = choice;
    fsHost->u.mHostName = p;   // the three alternatives share the pointer's place
    return sipRtn_OK;
}

SipRtn sipMsgSipAddress2FS_HostPort(SipHostPort* pAddress, xc8* slist, FS_HostPort* fsHostPort)
{
    // A port of 0 in the record means that none is given. It is left out of the structure, which
    // matches the 0 that sipUriHostPort stores for a URI without a port.
    if (pAddress->mPort != 0) {
        fsHostPort->bit_mask = FS_HostPort_mPort_present;
        fsHostPort->mPort = pAddress->mPort;
    } else {
        fsHostPort->bit_mask = 0;
    }
    // The field name goes only into arenaCopy's log line; the pointer is stored the same way for
    // all three types.
    const char* field;
    xui16 choice;
    switch (pAddress->mHost.mType) {
    case sipHostType_IPv4:
        choice = FS_Host_mIpv4_chosen;
        field = "fsHost->u.mIpv4";
        break;
    case sipHostType_IPv6:
        choice = FS_Host_mIpv6literal_chosen;
        field = "fsHost->u.mIpv6literal";
        break;
    case sipHostType_Domain:
        choice = FS_Host_mHostName_chosen;
        field = "fsHost->u.mHostName";
        break;
    // A host that was never filled in gives sipRtn_InvalParam, apart from the sipRtn_UnknownType
    // for a value outside the enumeration. The port and its bit have been changed by then.
    case sipHostType_unspec:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipAddress2FS_HostPort : not specified");
        return sipRtn_InvalParam;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipAddress2FS_HostPort : unknown type[%u]",
             (unsigned)pAddress->mHost.mType);
        return sipRtn_UnknownType;
    }
    xc8* p = arenaCopy("sipMsgSipAddress2FS_HostPort", field, pAddress->mHost.mValue, slist);
    if (p == nullptr)
        return sipRtn_NotAlloc;
    fsHostPort->mHost.choice = choice;
    fsHostPort->mHost.u.mHostName = p;
    return sipRtn_OK;
}

namespace {

// The helpers below log under the public function's name, so their lines point to the conversion
// that was asked for.
const char kAddrSpecFn[] = "sipMsgSipUri2FS_AddrSpec";

// Writes the value of the parameter of flag from the record into prm.
SipRtn uriPrmFromRecord(xui16 flag, SipUri* u, xc8* slist, FS_UriPrm* prm)
{
    switch (flag) {
    case SipUri_transport_present:
        prm->choice = FS_UriPrm_mTrspPrm_chosen;
        return sipMsgSipProtocol2FS_Trsp(u->mTransport, &prm->u.mTrspPrm);
    case SipUri_user_present: {
        // The text is always written in the other form, even for "phone" or "ip", as the record
        // does not say which form was read. The copy is made before the choice is set, so a failed
        // allocation leaves an existing element whole.
        xc8* p = arenaCopy(kAddrSpecFn, "fsUserPrm->u.mOtherUserPrm", u->mUser, slist);
        if (p == nullptr)
            return sipRtn_NotAlloc;
        prm->choice = FS_UriPrm_mUserPrm_chosen;
        prm->u.mUserPrm.choice = FS_UserPrm_mOtherUserPrm_chosen;
        prm->u.mUserPrm.u.mOtherUserPrm = p;
        return sipRtn_OK;
    }
    case SipUri_method_present:
        prm->choice = FS_UriPrm_mMethodPrm_chosen;
        return sipMsgSipMethod2FS_Method(u->mMethod, &prm->u.mMethodPrm);
    case SipUri_ttl_present:
        prm->choice = FS_UriPrm_mTtlPrm_chosen;
        prm->u.mTtlPrm = u->mTtl;
        return sipRtn_OK;
    case SipUri_maddr_present:
        prm->choice = FS_UriPrm_mMaddrPrm_chosen;
        return sipMsgStr2FS_Host(u->mMaddr, slist, &prm->u.mMaddrPrm);
    // Here, as for orig, being in the list is the whole meaning, so only the choice is set.
    case SipUri_lr_present:
        prm->choice = FS_UriPrm_mLrPrm_chosen;
        return sipRtn_OK;
    case SipUri_orig_present:
        prm->choice = FS_UriPrm_mOrigPrm_chosen;
        return sipRtn_OK;
    case SipUri_phone_present: {
        xc8* p = arenaCopy(kAddrSpecFn, "fsPhonePrm->mPhoneContext", u->mPhoneContext, slist);
        if (p == nullptr)
            return sipRtn_NotAlloc;
        prm->choice = FS_UriPrm_mPhonePrm_chosen;
        prm->u.mPhonePrm.mPhoneContext = p;
        return sipRtn_OK;
    }
    case SipUri_iotl_present: {
        xc8* p = arenaCopy(kAddrSpecFn, "fsIotlPrm->mIotl", u->mIotl, slist);
        if (p == nullptr)
            return sipRtn_NotAlloc;
        prm->choice = FS_UriPrm_mIotlPrm_chosen;
        prm->u.mIotlPrm.mIotl = p;
        return sipRtn_OK;
    }
    // Takes every flag without a case above, so a new flag needs its own case or it would be
    // written as comp=sigcomp.
    default:   // SipUri_sigcomp_present
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgSipUri2FS_AddrSpec] comp=sigcomp");
        prm->choice = FS_UriPrm_mSigcompPrm_chosen;
        return sipRtn_OK;
    }
}

// Order in which parameters the structure lacks are appended.
const xui16 kAppendOrder[] = {
    SipUri_transport_present, SipUri_user_present,  SipUri_ttl_present,   SipUri_method_present,
    SipUri_maddr_present,     SipUri_lr_present,    SipUri_orig_present,  SipUri_phone_present,
    SipUri_iotl_present,      SipUri_sigcomp_present,
};

// Brings the structure's list in line with the record while keeping the elements' order and the
// extensions. Example: the list is transport, an extension, user and the record has transport and
// ttl. Transport is rewritten in place, the extension stays, user is unlinked, and a new ttl
// element is added after the extension.
SipRtn mergeUriPrms(SipUri* u, xc8* slist, FS_SipUri* su)
{
    // The record's parameters that are still to be written. Each one rewritten in place is struck
    // off, and what remains after the walk is appended.
    xui16 pending = u->bit_mask;
    bool extSeen = false;
    // Points to the pointer that will hold the next kept element: the list head at first, then the
    // next field of the last one kept. Unlinking and appending thus need no special case for the
    // head or for an emptied list.
    FS_UriPrms_** link = &su->mUriPrms;
    if ((su->bit_mask & FS_SipUri_mUriPrms_present) && su->mUriPrms != nullptr) {
        for (FS_UriPrms_* cur = su->mUriPrms; cur != nullptr;) {
            FS_UriPrms_* nxt = cur->next;
            xui16 choice = cur->value.choice;
            xui16 flag = uriFlagOf(choice);
            if (flag != 0) {
                // The record still has this parameter, so the element gets the new value.
                // Otherwise it is unlinked, either because the record lacks it or because an
                // earlier element of the same kind has used up the bit; a repeated parameter is so
                // reduced to its first place.
                if (pending & flag) {
                    SipRtn rtn = uriPrmFromRecord(flag, u, slist, &cur->value);
                    if (rtn != sipRtn_OK)
                        return rtn;
                    pending &= (xui16)~flag;
                    link = &cur->next;
                } else {
                    *link = nxt;
                }
            } else if (choice == FS_UriPrm_mOtherPrm_chosen) {
                ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgSipUri2FS_AddrSpec : extension parameter(%s) ignored",
                     cur->value.u.mOtherPrm.mPname);
                // The record has no room for extensions, so they stay as they are, and this flag
                // keeps the list marked present even when they are all that is left.
                extSeen = true;
                link = &cur->next;
            } else {
                ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgSipUri2FS_AddrSpec : unknown parameter(%u)", (unsigned)choice);
                return sipRtn_UnknownType;
            }
            cur = nxt;
        }
        // With no parameter in the record every known element has been unlinked. If there was no
        // extension either, the list is empty and must not be marked as present.
        if (u->bit_mask == 0 && !extSeen)
            su->bit_mask &= (xuc8)~FS_SipUri_mUriPrms_present;
    } else if (pending == 0) {
        su->bit_mask &= (xuc8)~FS_SipUri_mUriPrms_present;
    }
    // Nothing to append: the presence bit already agrees with the list at this point.
    if (pending == 0)
        return sipRtn_OK;
    // If the list was not marked present, link still points to the head, so the first new element
    // replaces whatever pointer was there.
    su->bit_mask |= FS_SipUri_mUriPrms_present;
    for (xui16 flag : kAppendOrder) {
        if (!(pending & flag))
            continue;
        auto* n = static_cast<FS_UriPrms_*>(genSlistNextPtr(slist, sizeof(FS_UriPrms_)));
        if (n == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s memory alloc(%u) fail. err(%s)", kAddrSpecFn, "struct FS_UriPrms_",
                 (unsigned)sizeof(FS_UriPrms_), errorData.string);
            return sipRtn_NotAlloc;
        }
        // Zeroing gives the element a null next, which ends the list when it is the last one
        // appended.
        memset(n, 0, sizeof(*n));
        // The value is filled before the element is linked, so a parameter that cannot be written
        // does not leave a half-made element in the list.
        SipRtn rtn = uriPrmFromRecord(flag, u, slist, &n->value);
        if (rtn != sipRtn_OK)
            return rtn;
        *link = n;
        link = &n->next;
    }
    return sipRtn_OK;
}

// Serves both addr-spec structures, which is why the mask and the bit come from the caller. The
// bit is set only once the copy exists. For an empty user info only the bit is cleared; the old
// pointer stays and must not be read without the bit.
SipRtn userInfo2FS(const char* fn, SipUri* u, xc8* slist, xuc8* bitMask, xuc8 bit, xc8** ppUserInfo)
{
    if (u->mUserInfo[0] == 0) {
        *bitMask &= (xuc8)~bit;
        return sipRtn_OK;
    }
    xc8* p = arenaCopy(fn, "fsSipUri->mUserInfo", u->mUserInfo, slist);
    if (p == nullptr)
        return sipRtn_NotAlloc;
    *bitMask |= bit;
    *ppUserInfo = p;
    return sipRtn_OK;
}

} // namespace

// Updates a structure in place or builds one from nothing. The record rules scheme, user info,
// host, port and the parameters it knows; extension parameters already in the structure survive.
// An error can leave some parts updated and others not.
SipRtn sipMsgSipUri2FS_AddrSpec(SipUri* pSipUri, xc8* slist, FS_AddrSpec* fsAddrSpec)
{
    // Another alternative in the union would leave foreign bytes where the masks and the list head
    // are read, so the part is zeroed. A known one is not, or its extension parameters would be
    // lost.
    if (fsAddrSpec->choice != FS_AddrSpec_mKnown_chosen) {
        memset(&fsAddrSpec->u.mKnown, 0, sizeof(fsAddrSpec->u.mKnown));
        fsAddrSpec->choice = FS_AddrSpec_mKnown_chosen;
    }
    FS_SipUri* su = &fsAddrSpec->u.mKnown;
    su->mSipBaseScheme = sipMsgSipUriScheme2FS_SipBaseScheme(pSipUri->mScheme);
    SipRtn rtn = userInfo2FS(kAddrSpecFn, pSipUri, slist, &su->bit_mask, FS_SipUri_mUserInfo_present,
                             &su->mUserInfo);
    if (rtn != sipRtn_OK)
        return rtn;
    rtn = sipMsgSipAddress2FS_HostPort(&pSipUri->mAddress, slist, &su->mHostPort);
    if (rtn != sipRtn_OK)
        return rtn;
    return mergeUriPrms(pSipUri, slist, su);
}

// This structure has no place for parameters, so those of the record are not written.
// sipMsgSipUri2FS_UriAddr comes here only when bit_mask is 0.
SipRtn sipMsgSipUri2FS_AddrSpecNP(SipUri* pSipUri, xc8* slist, FS_AddrSpecNP* fsAddrSpec)
{
    if (fsAddrSpec->choice != FS_AddrSpecNP_mKnownNP_chosen) {
        memset(&fsAddrSpec->u.mKnownNP, 0, sizeof(fsAddrSpec->u.mKnownNP));
        fsAddrSpec->choice = FS_AddrSpecNP_mKnownNP_chosen;
    }
    FS_SipUriNP* su = &fsAddrSpec->u.mKnownNP;
    su->mSipBaseScheme = sipMsgSipUriScheme2FS_SipBaseScheme(pSipUri->mScheme);
    SipRtn rtn = userInfo2FS("sipMsgSipUri2FS_AddrSpecNP", pSipUri, slist, &su->bit_mask,
                             FS_SipUriNP_mUserInfo_present, &su->mUserInfo);
    if (rtn != sipRtn_OK)
        return rtn;
    return sipMsgSipAddress2FS_HostPort(&pSipUri->mAddress, slist, &su->mHostPort);
}

namespace {

// The name-addr form; its addr-spec is updated only when the structure
// already held a name-addr.
SipRtn toNameAddr(SipUri* u, xc8* slist, xui16* choice, FS_NameAddr* na)
{
    if (*choice != 1) {
        memset(na, 0, sizeof(*na));
        *choice = 1;
    }
    if (u->mDisplayName[0] != 0) {
        SipRtn rtn = sipMsgStr2FS_DisplayName(u->mDisplayName, slist, &na->mDisplayName);
        if (rtn != sipRtn_OK)
            return rtn;
        // Assigned and not merged, so the display name's presence follows the record alone and a
        // name the record lacks is dropped.
        na->bit_mask = FS_NameAddr_mDisplayName_present;
    } else {
        na->bit_mask = 0;
    }
    return sipMsgSipUri2FS_AddrSpec(u, slist, &na->mAddrSpec);
}

} // namespace

// Chooses the form to write. The bare addr-spec is used only without display name, URI parameters
// and header parameters. Without angle brackets SIP reads parameters after the URI as the
// header's, so any of them calls for the name-addr form; haveHdrParam lets the caller report its
// own.
SipRtn sipMsgSipUri2FS_Uri(SipUri* pSipUri, xc8* slist, FS_Uri* fsUri, Boolean haveHdrParam)
{
    if (fsUri == nullptr || pSipUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgSipUri2FS_Uri",
             fsUri == nullptr ? "fsUri" : "pSipUri");
        return sipRtn_InvalParam;
    }
    if (pSipUri->mDisplayName[0] == 0 && pSipUri->bit_mask == 0 && !haveHdrParam) {
        // On a change from name-addr to the bare form the old content is zeroed, so extension
        // parameters it held are gone. A structure already in this form keeps them.
        if (fsUri->choice != FS_Uri_mAddrSpec_chosen) {
            memset(&fsUri->u.mAddrSpec, 0, sizeof(fsUri->u.mAddrSpec));
            fsUri->choice = FS_Uri_mAddrSpec_chosen;
        }
        return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &fsUri->u.mAddrSpec);
    }
    return toNameAddr(pSipUri, slist, &fsUri->choice, &fsUri->u.mNameAddr);
}

// Differs from sipMsgSipUri2FS_Uri in one point: a structure that already holds a name-addr stays
// one, even when the bare form would do.
SipRtn sipMsgSipUri2FS_UriAddr(SipUri* pSipUri, xc8* slist, FS_UriAddr* fsUri, Boolean haveHdrParam)
{
    if (fsUri == nullptr || pSipUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgSipUri2FS_UriAddr",
             fsUri == nullptr ? "fsUri" : "pSipUri");
        return sipRtn_InvalParam;
    }
    // The last condition keeps an existing name-addr, and with it the extension parameters in its
    // addr-spec, which the bare form without parameters could not hold.
    if (pSipUri->mDisplayName[0] == 0 && pSipUri->bit_mask == 0 && !haveHdrParam &&
        fsUri->choice != FS_UriAddr_mNameAddr_chosen) {
        if (fsUri->choice != FS_UriAddr_mAddrSpecNP_chosen) {
            memset(&fsUri->u.mAddrSpecNP, 0, sizeof(fsUri->u.mAddrSpecNP));
            fsUri->choice = FS_UriAddr_mAddrSpecNP_chosen;
        }
        return sipMsgSipUri2FS_AddrSpecNP(pSipUri, slist, &fsUri->u.mAddrSpecNP);
    }
    return toNameAddr(pSipUri, slist, &fsUri->choice, &fsUri->u.mNameAddr);
}

// Writes the bare form in every case: a request line takes no display name and no angle brackets,
// and has no header parameters to confuse with the URI's own. The record's parameters are
// therefore written without the name-addr form, and its display name is left out.
SipRtn sipMsgReqUri2FS_Uri(SipUri* pSipUri, xc8* slist, FS_Uri* fsUri, Boolean /*haveHdrParam*/)
{
    if (fsUri == nullptr || pSipUri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgReqUri2FS_Uri",
             fsUri == nullptr ? "fsUri" : "pSipUri");
        return sipRtn_InvalParam;
    }
    if (fsUri->choice != FS_Uri_mAddrSpec_chosen) {
        memset(&fsUri->u.mAddrSpec, 0, sizeof(fsUri->u.mAddrSpec));
        fsUri->choice = FS_Uri_mAddrSpec_chosen;
    }
    return sipMsgSipUri2FS_AddrSpec(pSipUri, slist, &fsUri->u.mAddrSpec);
}
