// Address and protocol conversions, URI split and build, and the texts
// taken out of a URI: number, user name, wildcard mark, traffic feature.
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmUtil.h"

namespace {
// Addresses move between the SIP stack, the distributor and the domain records field by field:
// host text, port, and type or version. URI text is decoded into a SipUri and split into user,
// domain and phone context; the way back fills a SipUri first and then encodes it. Two copy rules
// apply: cutCopy shortens a text to its field, while fitCopy refuses it, so that a split or
// rebuilt URI does not silently name someone else. Functions that return text use a static buffer
// of their own, so a result must be used or copied before the same function runs again.
const char kSrc[] = "BcmUtilAddr";

// Longest URI text decoded here; a longer one cannot be a CSCF URI anyway.
constexpr xui32 kUriTextLen = 512;

// Text cut to the field, always terminated; src read within srcSize.
void cutCopy(xc8* dst, xui32 dstSize, const xc8* src, xui32 srcSize)
{
    // The source needs no terminator within srcSize, as the search stops there. dstSize must be at
    // least 1, because dstSize - 1 would wrap at 0. A text of 10 bytes going into a field of 8 is
    // copied as 7 bytes with the terminator at index 7.
    xui32 n = (xui32)strnlen(src, srcSize);
    if (n >= dstSize)
        n = dstSize - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Both sizes are deduced from the arrays, so a bare pointer does not match this overload and needs
// the one with explicit sizes.
template <size_t D, size_t S>
void cutCopy(xc8 (&dst)[D], const xc8 (&src)[S])
{
    cutCopy(dst, (xui32)D, src, (xui32)S);
}

// Refused, never cut: a text that does not fit leaves the field alone.
template <size_t D, size_t S>
bool fitCopy(const char* fn, xc8 (&dst)[D], const xc8 (&src)[S])
{
    xui32 n = (xui32)strnlen(src, S);
    // One byte is kept for the terminator: with a field of 64, a text of 63 fits and one of 64 is
    // refused. The return comes before the copy, which is what leaves the field as it was.
    if (n >= D) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : buffer overflow. need(%u) > buff(%u)", fn, (unsigned)n, (unsigned)D);
        return false;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

// Received text for a log line; only evaluated when the line is written.
const xc8* shown(const xc8* text)
{
    // Sized for four output bytes per input byte plus the terminator, 4 * 512 + 1 = 2049. A log
    // call can use shown() for one text only, since a second use would overwrite the first.
    static xc8 buf[4 * kUriTextLen + 1];
    if (text == nullptr)
        return "";
    sipMsgUtilLogText(text, (xui32)strnlen(text, kUriTextLen), buf, sizeof(buf));
    return buf;
}

// Decodes a URI text through a writable copy. Texts of kUriTextLen and
// more are refused as undecodable.
SipRtn decodeUri(const xc8* text, SipUri* pUri)
{
    xc8   buf[kUriTextLen];
    // A result of 512 means no terminator was found in range. The longest text accepted is 511
    // bytes, which leaves the last byte of buf for the terminator.
    xui32 n = (xui32)strnlen(text, sizeof(buf));
    if (n >= sizeof(buf))
        return sipRtn_BuffOverflow;
    memcpy(buf, text, n);
    buf[n] = '\0';
    return sipMsgDecode2SipUri(buf, n, pUri);
}

// Only ipVer_v6 gives an IPv6 host; ipVer_none and the rest become IPv4.
SipHostType hostTypeOf(B_ipVer ver)
{
    return ver == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
}

} // namespace

// --- Addresses and protocols -------------------------------------------------------

SldTpProt bcmUtilSipProt2SldProt(SipProtocol prot)
{
    switch (prot) {
    case sipProtocol_udp: return sldTpProtUDP;
    case sipProtocol_tcp: return sldTpProtTCP;
    case sipProtocol_tls: return sldTpProtTLS;
    default: break;
    }
    // UDP is returned after the log line, so the caller gets a usable value and cannot tell this
    // fallback from a real UDP input.
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot support %s", "bcmUtilSipProt2SldProt", STR_SipProtocol(prot));
    return sldTpProtUDP;
}

SipProtocol bcmUtilSldProt2SipProt(SldTpProt prot)
{
    switch (prot) {
    case sldTpProtUDP: return sipProtocol_udp;
    case sldTpProtTCP: return sipProtocol_tcp;
    case sldTpProtTLS: return sipProtocol_tls;
    default: break;
    }
    // The value comes from a received message and may lie outside the enum, so it is logged as a
    // number; the result is UDP as in the opposite conversion.
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot support %u", "bcmUtilSldProt2SipProt", (unsigned)prot);
    return sipProtocol_udp;
}

SipProtocol bcmUtilTrsp2SipProtocol(xi32)
{
    return sipProtocol_udp;
}

void bcmUtilSipAddr2SldTpAddr(const SipAddress& sipAddr, SldTpAddr* pTpAddr)
{
    static const char fn[] = "bcmUtilSipAddr2SldTpAddr";
    if (pTpAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : null input. pTpAddr(%p)", fn, (void*)pTpAddr);
        return;
    }
    pTpAddr->mPort = sipAddr.mPort;
    if (sipAddr.mHost.mType == sipHostType_IPv4 || sipAddr.mHost.mType == sipHostType_IPv6) {
        cutCopy(pTpAddr->mIPAddr, sipAddr.mHost.mValue);
        return;
    }
    // A host that is no IP has no text to give. Emptying the field keeps an earlier address from
    // staying there; the port has already been written.
    pTpAddr->mIPAddr[0] = '\0';
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Not Support Host Type(%s)", fn, STR_SipHostType(sipAddr.mHost.mType));
}

void bcmUtilSldTpAddr2SipAddr(BkIPvMode mode, const SldTpAddr& tpAddr, SipAddress* pSipAddr)
{
    if (pSipAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : null input pSipAddr(%p)", "bcmUtilSldTpAddr2SipAddr",
             (void*)pSipAddr);
        return;
    }
    pSipAddr->mPort = tpAddr.mPort;
    // The type comes from the mode alone. The address text is not examined, so the two must agree
    // in the input.
    pSipAddr->mHost.mType = mode == bkIPvModeV6 ? sipHostType_IPv6 : sipHostType_IPv4;
    cutCopy(pSipAddr->mHost.mValue, tpAddr.mIPAddr);
}

void bcmUtilSetSipAddress(SipAddress* pSipAddr, const xc8* ip, xui16 port, B_ipVer ipVer)
{
    if (pSipAddr == nullptr || ip == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> null input. pSipAddr(%p) ip(%p)", "bcmUtilSetSipAddress",
             (void*)pSipAddr, (const void*)ip);
        return;
    }
    pSipAddr->mPort = port;
    pSipAddr->mHost.mType = hostTypeOf(ipVer);
    // ip comes without a size, so the read is bounded by the destination's size. A terminated text
    // that is shorter ends the read sooner, and a longer one is cut.
    cutCopy(pSipAddr->mHost.mValue, sizeof(pSipAddr->mHost.mValue), ip, sizeof(pSipAddr->mHost.mValue));
}

Boolean bcmUtilDomAddr2SipAddr(const T_domainAddr* pDomAddr, SipAddress* pSipAddr)
{
    if (pDomAddr == nullptr || pSipAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pDomAddr == nullptr ? "pDomAddr" : "pSipAddr");
        return uFalse;
    }
    cutCopy(pSipAddr->mHost.mValue, pDomAddr->mIP);
    pSipAddr->mPort = pDomAddr->mPort;
    pSipAddr->mHost.mType = hostTypeOf(pDomAddr->mIPVer);
    return uTrue;
}

Boolean bcmUtilSipAddr2DomAddr(const SipAddress* pSipAddr, T_domainAddr* pDomAddr)
{
    if (pSipAddr == nullptr || pDomAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pSipAddr == nullptr ? "pSipAddr" : "pDomAddr");
        return uFalse;
    }
    // Fields not set below become zero. The opposite conversion clears nothing and writes just
    // host text, port and type.
    memset(pDomAddr, 0, sizeof(*pDomAddr));
    cutCopy(pDomAddr->mIP, pSipAddr->mHost.mValue);
    pDomAddr->mPort = pSipAddr->mPort;
    // A domain name host is recorded as IPv4 too, because only the IPv6 type is told apart.
    pDomAddr->mIPVer = pSipAddr->mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4;
    return uTrue;
}

// --- URIs ------------------------------------------------------------------------

Boolean bcmUtilSipUri2Addr(const SipUri* pUri, T_addrInfo* pAddr)
{
    static const char fn[] = "bcmUtilSipUri2Addr";
    if (pUri == nullptr || pAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pUri == nullptr ? "pUri" : "pAddr");
        return uFalse;
    }
    // Cleared first, so a part the URI lacks reads as empty. After uFalse some parts may already
    // be filled, so the result is usable only on uTrue.
    pAddr->mUserInfo[0] = pAddr->mDomain[0] = pAddr->mPhoneContext[0] = '\0';
    switch (pUri->mScheme) {
    case sipUriScheme_sip:
    case sipUriScheme_sips:
    case sipUriScheme_pres:
    case sipUriScheme_im:
        if (!fitCopy(fn, pAddr->mUserInfo, pUri->mUserInfo) || !fitCopy(fn, pAddr->mDomain, pUri->mAddress.mHost.mValue))
            return uFalse;
        break;
    case sipUriScheme_tel:
        // The number of a tel URI sits in the host value. It goes to mUserInfo and mDomain stays
        // empty, which is how bcmUtilAddr2SipUri later recognises a tel address.
        if (!fitCopy(fn, pAddr->mUserInfo, pUri->mAddress.mHost.mValue))
            return uFalse;
        break;
    // Any other scheme leaves user and domain empty and still returns uTrue, unless the phone
    // context does not fit.
    default: break;
    }
    // The phone context is read only when the mask announces it.
    if ((pUri->bit_mask & SipUri_phone_present) != 0 && !fitCopy(fn, pAddr->mPhoneContext, pUri->mPhoneContext))
        return uFalse;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s to UI(%s) DM(%s) PC(%s)", fn,
         STR_SipUri(const_cast<SipUri*>(pUri), nullptr, 0), pAddr->mUserInfo, pAddr->mDomain, pAddr->mPhoneContext);
    return uTrue;
}

Boolean bcmUtilUri2Addr(const CscfURI* pUri, T_addrInfo* pAddr)
{
    if (pUri == nullptr || pAddr == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pUri == nullptr ? "pUri" : "pAddr");
        return uFalse;
    }
    // One byte more than the field, so a URI that fills CscfURI to its last byte without a
    // terminator is still copied whole.
    xc8 text[sizeof(CscfURI) + 1];
    cutCopy(text, sizeof(text), *pUri, sizeof(CscfURI));
    SipUri       uri;
    const SipRtn r = decodeUri(text, &uri);
    // Kept apart from the other failures because it is a condition of this process, not of the
    // text, and so is logged at LOG_MIN rather than LOG_INFO.
    if (r == sipRtn_NotInit) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : URI decoder not ready. err(%u:%s)", "bcmUtilUri2Addr", (unsigned)r,
             STR_SipRtn(r));
        return uFalse;
    }
    // The texts split here are a peer's (a request's URIs, its
    // P-Asserted-Identity): one that does not decode is its outcome.
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : URI(%s) Decode fail", "bcmUtilUri2Addr", shown(text));
        return uFalse;
    }
    return bcmUtilSipUri2Addr(&uri, pAddr);
}

Boolean bcmUtilAddr2SipUri(const T_addrInfo* pAddr, SipUri* pUri)
{
    static const char fn[] = "bcmUtilAddr2SipUri";
    if (pAddr == nullptr || pUri == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pAddr == nullptr ? "pAddr" : "pUri");
        return uFalse;
    }
    // Only these fields are reset; the rest of *pUri keeps what the caller had, which is why
    // bcmUtilAddr2Uri clears the structure beforehand.
    pUri->mDisplayName[0] = pUri->mUserInfo[0] = '\0';
    pUri->mAddress.mPort = 0;
    pUri->bit_mask = 0;
    // An IP text is kept as a domain name: the routing messages do not say
    // which it is.
    pUri->mAddress.mHost.mType = sipHostType_Domain;
    // The domain alone decides the scheme: user 100 with domain a.b gives a sip URI, and user 100
    // with no domain gives a tel URI with 100 as its host value. A sips, pres or im URI that was
    // split earlier comes back as sip.
    if (pAddr->mDomain[0] != '\0') {
        pUri->mScheme = sipUriScheme_sip;
        if (!fitCopy(fn, pUri->mAddress.mHost.mValue, pAddr->mDomain) || !fitCopy(fn, pUri->mUserInfo, pAddr->mUserInfo))
            return uFalse;
    } else {
        pUri->mScheme = sipUriScheme_tel;
        if (!fitCopy(fn, pUri->mAddress.mHost.mValue, pAddr->mUserInfo))
            return uFalse;
    }
    if (pAddr->mPhoneContext[0] != '\0') {
        if (!fitCopy(fn, pUri->mPhoneContext, pAddr->mPhoneContext))
            return uFalse;
        // Set after the copy has succeeded, so the mask never announces a phone context that was
        // refused.
        pUri->bit_mask |= SipUri_phone_present;
    }
    return uTrue;
}

Boolean bcmUtilAddr2Uri(const T_addrInfo* pAddr, CscfURI* pUri, Boolean isReqURI)
{
    static const char fn[] = "bcmUtilAddr2Uri";
    if (pAddr == nullptr || pUri == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", pAddr == nullptr ? "pAddr" : "pUri");
        return uFalse;
    }
    SipUri uri;
    // bcmUtilAddr2SipUri fills only part of the structure, and without this the encoder would be
    // handed indeterminate values in the rest.
    memset(&uri, 0, sizeof(uri));
    if (!bcmUtilAddr2SipUri(pAddr, &uri)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmUtilAddr2SipUri() fail", fn);
        return uFalse;
    }
    xui32  len = 0;
    // isReqURI selects the request-URI encoder; otherwise the canonical form is written. Both are
    // bounded by the size of CscfURI.
    SipRtn r = isReqURI ? sipMsgEncodeSipUri2ReqUri(&uri, *pUri, sizeof(CscfURI), &len)
                        : sipMsgEncodeSipUri2Canonical(&uri, *pUri, sizeof(CscfURI), &len, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgEncodeSipUri2Canonical(%s) fail", fn,
             STR_SipUri(&uri, nullptr, 0));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : result URI(%s) isReqUri(%u)", fn, *pUri, (unsigned)isReqURI);
    return uTrue;
}

// --- Texts of a URI -------------------------------------------------------------------

Boolean bcmUtilGetE164Num(const xc8* uri, xc8* buff, xui16 buffSize)
{
    if (uri == nullptr || uri[0] == '\0') {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL or null value", "uri");
        return uFalse;
    }
    if (buff == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "buff");
        return uFalse;
    }
    // cutCopy computes buffSize - 1, which would wrap for a size of 0.
    if (buffSize == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is zero", "buffSize");
        return uFalse;
    }
    SipUri uri1;
    SipRtn r = decodeUri(uri, &uri1);
    // The charging records' numbers come from a call's URIs, a peer's
    // texts: one that does not decode is its outcome.
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "FAIL sipMsgDecode2SipUri(uri:%s) rtn(%s)", shown(uri), STR_SipRtn(r));
        return uFalse;
    }
    switch (uri1.mScheme) {
    case sipUriScheme_sip:
    // The user part is taken as it stands, with no check that it is a number: user alice yields
    // alice. A long one is cut, so a buffer of 16 keeps the first 15 bytes.
    case sipUriScheme_sips: cutCopy(buff, buffSize, uri1.mUserInfo, sizeof(uri1.mUserInfo)); return uTrue;
    case sipUriScheme_tel:
        cutCopy(buff, buffSize, uri1.mAddress.mHost.mValue, sizeof(uri1.mAddress.mHost.mValue));
        return uTrue;
    default: break;
    }
    // A scheme of the peer's choosing: its outcome.
    ULOG(LOG_INFO, MOD_APP, kSrc, "%s NOT SUPPORTED", STR_SipUriScheme(uri1.mScheme));
    return uFalse;
}

Boolean bcmUtilIsWCard(const xc8* puid)
{
    if (puid == nullptr || puid[0] == '\0') {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL or null value", "puid");
        return uFalse;
    }
    // The text counts as a wildcard when its first and last '!' are at different places. So a!.*!b
    // is one, while a!b is not, since both searches find the same '!'. What lies between them is
    // not examined.
    const xc8* first = strchr(puid, '!');
    return first != nullptr && strrchr(puid, '!') != first ? uTrue : uFalse;
}

const xc8* bcmUtilGetUserName(const xc8* uri)
{
    static xc8 buf[128];
    // Emptied first, so a null URI or one without a colon never returns the text of an earlier
    // call.
    buf[0] = '\0';
    if (uri == nullptr || uri[0] == '\0')
        return buf;
    const xc8* colon = strchr(uri, ':');
    if (colon == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Get SEMI COLONE fail from (%s)", "bcmUtilGetUserName", shown(uri));
        return buf;
    }
    cutCopy(buf, sizeof(buf), colon + 1, sizeof(buf));
    return buf;
}

const xc8* bcmUtilGetTrf(const xc8* uri)
{
    static const char fn[] = "bcmUtilGetTrf";
    static const char tag[] = "g.3gpp.trf";
    static xc8        trf[256];
    trf[0] = '\0';
    const xc8* p = uri != nullptr ? strstr(uri, tag) : nullptr;
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Get pTrf  fail from (%s)", fn, shown(uri));
        return trf;
    }
    // sizeof(tag) counts the terminator, so p + sizeof(tag) - 1 is the first byte after the tag.
    // Given g.3gpp.trf="<sip:a@b>", the copy starts at the equals sign.
    cutCopy(trf, sizeof(trf), p + sizeof(tag) - 1, sizeof(trf));
    ULOG(LOG_DEB3, MOD_APP, kSrc, "trf = %s", shown(trf));
    // The first colon after the tag is taken as the end of the URI scheme; in the example the
    // value then starts at a@b. No colon means an empty result.
    xc8* semi = strchr(trf, ':');
    if (semi == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Get SEMI COLONE fail from (%s)", fn, shown(trf));
        trf[0] = '\0';
        return trf;
    }
    ++semi;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "semi = %s", shown(semi));
    // An angle-bracketed value: the URI ends at its closing bracket.
    if (strchr(trf, '<') != nullptr)
        semi[strcspn(semi, ">")] = '\0';
    // Source and destination overlap in the same buffer, hence memmove; the extra byte carries the
    // terminator. The example ends as a@b. Without an opening bracket, everything after the colon
    // is kept.
    memmove(trf, semi, strlen(semi) + 1);
    return trf;
}
