// The I-CSCF's edits of the requests it relays: its own Route and
// Record-Route, the Route to the next hop, the direction of a new request,
// header removal, "P-ZQ-Auth" and the P-Asserted-Identity number.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipSend.h"
#include "ZoveUtilInt.h"

using namespace zoveUtil;

namespace {

xc8 kHdrPAI[] = "P-Asserted-Identity";
xc8 kHdrZQAuth[] = "P-ZQ-Auth";
// An array and not a pointer, because zoveMsgAddZQAuth takes the text's length with sizeof.
xc8 kZQAuthValue[] = "initial registration";

// An address text without the brackets of an IPv6 reference.
struct Bare {
    // Points into the caller's text, which must outlive it. After a bracket is stripped the text
    // does not end at a terminator, so s is used only together with n.
    const xc8* s;
    size_t     n;
};
// "[::1]" has n = 5 and gives "::1" with n = 3. A lone "[" is shorter than 2 and comes back as it
// is.
Bare bare(const xc8* s)
{
    size_t n = strlen(s);
    if (n >= 2 && s[0] == '[' && s[n - 1] == ']')
        return {s + 1, n - 2};
    return {s, n};
}

bool sameAddr(const xc8* host, const xc8* own)
{
    // An own address that is not set is empty. Without this test a URI with an empty host would
    // count as this node.
    if (own[0] == '\0')
        return false;
    Bare a = bare(host), b = bare(own);
    // The lengths are compared first, since neither text need end in a terminator at n; strcmp
    // would run on into the closing bracket.
    return a.n == b.n && memcmp(a.s, b.s, a.n) == 0;
}

// This node's host and one of its ports (or none).
bool isOwnRoute(const BcmMain* m, const SipUri& r)
{
    const xc8* host = r.mAddress.mHost.mValue;
    bool ownHost = sameAddr(host, m->mMyIP) || sameAddr(host, m->mMyIP6) ||
                   (m->mMyDomain[0] != '\0' && strcmp(host, m->mMyDomain) == 0);
    xui16 port = r.mAddress.mPort;
    // Port 0 stands for a URI that names no port. Any other port must be one of this node's two,
    // so another process on the same host is not taken for this node.
    return ownHost && (port == 0 || port == m->mMyOrigPort || port == m->mMyTermPort);
}

// The URI text for a log line; only built when the line is written.
const xc8* uriText(SipUri* u, xc8* buf, xui32 size)
{
    xui32 len = 0;
    // When the URI cannot be encoded the host alone is shown. The buffer is returned so that the
    // call can stand among the arguments of the log macro.
    if (sipMsgEncodeSipUri(u, buf, size, &len) != sipRtn_OK)
        snprintf(buf, size, "%s", u->mAddress.mHost.mValue);
    return buf;
}

// This node's URI for the context: its user part, the host given, the
// port of the context's direction, "lr".
bool makeOwnUri(const char* fn, BcsmCtx* pCTX, Boolean isSvc, SipUri* u, const xc8* host, SipHostType type)
{
    BcmMain* m = BcmMain::sInstance;
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, m, "BcmMain"))
        return false;
    // The clearing also ends the host text: the memcpy below brings no terminator of its own.
    // Fields not set here stay 0.
    memset(u, 0, sizeof(*u));
    BcmUserInfo info{};
    info.mBcsmId = pCTX->mCtxId;
    info.mDir = pCTX->mBcsmDir;
    info.mInstId = m->mInstID;
    info.mSvcLeg = isSvc;
    info.mSvcLegId = 0;
    // The user part carries the context id, direction, instance and leg, so the URI ties a later
    // request that uses it to this context. Without it the URI is of no use, and the call fails.
    if (!bcmSipMsgMakeUserInfo(&info, u->mUserInfo, sizeof(u->mUserInfo))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> MakeUserInfo fail", fn);
        return false;
    }
    u->mScheme = sipUriScheme_sip;
    u->mAddress.mHost.mType = type;
    // The host field holds an address without brackets; its type, set above, tells the encoder
    // which kind it is.
    Bare h = bare(host);
    // A host as long as the field is refused too, which keeps the last zero byte as terminator.
    if (h.n >= sizeof(u->mAddress.mHost.mValue)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : own host(%s) too long", fn, host);
        return false;
    }
    memcpy(u->mAddress.mHost.mValue, h.s, h.n);
    // Only the terminating direction takes the terminating port; any other value of the direction
    // takes the originating one. isOwnRoute accepts both when the URI comes back in a Route.
    u->mAddress.mPort = pCTX->mBcsmDir == BCSM_DIR_terminate ? m->mMyTermPort : m->mMyOrigPort;
    u->bit_mask = SipUri_lr_present;
    return true;
}

// mMyIP of the node's own version.
bool makeMyIPUri(const char* fn, BcsmCtx* pCTX, Boolean isSvc, SipUri* u)
{
    BcmMain* m = BcmMain::sInstance;
    if (isNull(fn, m, "BcmMain"))
        return false;
    // The type comes from the node's configured version and not from the text, so mMyIP and
    // mMyIPVer must agree.
    return makeOwnUri(fn, pCTX, isSvc, u, m->mMyIP, m->mMyIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4);
}

// The shared last step of both Record-Route functions; fn is the caller's name, so the log shows
// which of them failed.
Boolean addRecRoute(const char* fn, SipMsgId msgId, SipUri* u)
{
    SipRtn r = sipMsgAddValue(msgId, sipMsgPDU_RecRoute, u, sizeof(*u), uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> msgId(%lx) Add RecRoute my own URI fail. err(%u:%s)", fn,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (ULOG_ON(LOG_DEB2, MOD_APP)) {
        xc8 text[kUriTextLen];
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> msgId(%lx) Add RecRoute my own URI %s OK", fn, (unsigned long)msgId,
             uriText(u, text, sizeof(text)));
    }
    return uTrue;
}

SipHostType hostTypeOf(const xc8* host)
{
    // 16 bytes hold an IPv6 address, the larger of the two results; the bytes themselves are not
    // used.
    xui8 addr[16];
    if (inet_pton(AF_INET6, host, addr) == 1)
        return sipHostType_IPv6;
    if (inet_pton(AF_INET, host, addr) == 1)
        return sipHostType_IPv4;
    return sipHostType_Domain;
}

} // namespace

// The direction is read from the top Route, so this has to run before zoveMsgChkTopRoute: once
// that has removed this node's own Route, index 0 is the next hop's or none.
Boolean zoveUtilCheckDir(SipMsgId msgId, B_bcsmDir* dir)
{
    static const char fn[] = "zoveUtilCheckDir";
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "msgId");
        return uFalse;
    }
    if (isNull(fn, dir, "dir"))
        return uFalse;
    *dir = BCSM_DIR_terminate;
    SipRouteValue route;
    SipRtn        r = sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0);
    // No Route is a normal request and not a failure: the answer is uTrue with the terminating
    // direction set above.
    if (r == sipRtn_NotExist) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : sipMsgGetValue(%lu) have no Top Route", fn, (unsigned long)msgId);
        return uTrue;
    }
    // On a failed read dir still holds the terminating direction, so the caller must go by the
    // return value.
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : sipMsgGetValue(%lu) get Top Route fail. err(%u:%s)", fn,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (route.bit_mask & SipUri_orig_present)
        *dir = BCSM_DIR_originate;
    return uTrue;
}

// Looks at index 0 only and removes one Route at most. A top Route that names another node stays,
// as it is still needed to forward the request.
void zoveMsgChkTopRoute(SipMsgId msgId)
{
    static const char fn[] = "zoveMsgChkTopRoute";
    BcmMain*          m = BcmMain::sInstance;
    if (isNull(fn, m, "BcmMain"))
        return;
    SipRouteValue route;
    if (sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0) != sipRtn_OK) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : sipMsgGetValue(%lu) have no Top Route", fn, (unsigned long)msgId);
        return;
    }
    if (!isOwnRoute(m, route))
        return;
    SipRtn r = sipMsgDelValue(msgId, sipMsgPDU_Route, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Top Route delete fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Remove Top Route from msgId(%lx)", fn, (unsigned long)msgId);
}

// Takes either a full URI or a bare host. "sip:scscf.example.net:5060" keeps its scheme, host and
// port, while "scscf.example.net" becomes a sip URI with port 0.
Boolean zoveMsgAddRoute(SipMsgId msgId, const xc8* domain, Boolean isOrig)
{
    static const char fn[] = "zoveMsgAddRoute";
    if (isNull(fn, domain, "domain"))
        return uFalse;
    SipUri u;
    memset(&u, 0, sizeof(u));
    xc8    text[kUriTextLen];
    size_t n = strlen(domain);
    SipUri dec;
    // The comma expression copies the text with its terminator and then decodes the copy. A text
    // too long for the buffer is never copied and goes to the bare host branch, where the length
    // check decides.
    if (n < sizeof(text) && (memcpy(text, domain, n + 1), sipMsgDecode2SipUri(text, (xui32)n, &dec)) == sipRtn_OK) {
        // Only the scheme and the address are taken over. A user part or parameters in the given
        // URI do not reach the Route.
        u.mScheme = dec.mScheme;
        u.mAddress = dec.mAddress;
    } else {
        // A bare host: an address literal keeps its kind, so an IPv6 one is
        // written in brackets.
        Bare h = bare(domain);
        if (h.n == 0 || h.n >= sizeof(u.mAddress.mHost.mValue)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : domain(%s) length(%zu) not 1 to %zu", fn, domain, h.n,
                 sizeof(u.mAddress.mHost.mValue) - 1);
            return uFalse;
        }
        memcpy(u.mAddress.mHost.mValue, h.s, h.n);
        u.mScheme = sipUriScheme_sip;
        // hostTypeOf needs a terminated text; the memset of u and the length check above provide
        // it.
        u.mAddress.mHost.mType = hostTypeOf(u.mAddress.mHost.mValue);
    }
    // The orig flag is what zoveUtilCheckDir looks for in a top Route, so isOrig tells a receiver
    // using the same test that the request is originating.
    u.bit_mask = SipUri_lr_present | (isOrig ? SipUri_orig_present : 0);
    SipRtn r = sipMsgAddValue(msgId, sipMsgPDU_Route, &u, sizeof(u), uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : msgId(%lx) Add Route URI(%s) fail. err(%u:%s)", fn,
             (unsigned long)msgId, domain, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (ULOG_ON(LOG_DEB2, MOD_APP)) {
        xc8 buf[kUriTextLen];
        ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : msgId(%lx) Add Route URI %s OK", fn, (unsigned long)msgId,
             uriText(&u, buf, sizeof(buf)));
    }
    return uTrue;
}

Boolean zoveMsgAddRecRoute_V6(SipMsgId msgId, BcsmCtx* pCTX, SipTpInfo tpInfo)
{
    static const char fn[] = "zoveMsgAddRecRoute_V6";
    // A remote host of any type but IPv6 counts as an IPv4 peer.
    B_ipVer    peer = tpInfo.mRemoteAddr.mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4;
    B_ipVer    own = ipVer_v4;
    const xc8* host = bcmUtilGetMyIPForPeer(peer, &own);
    SipUri     u;
    // The host type follows own, the version reported for the chosen address, and not the peer's
    // version.
    if (!makeOwnUri(fn, pCTX, uFalse, &u, host, own == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4))
        return uFalse;
    return addRecRoute(fn, msgId, &u);
}

// Unlike zoveMsgAddRecRoute_V6 this does not look at the peer: the address is mMyIP every time.
Boolean zoveMsgAddRecRoute(SipMsgId msgId, BcsmCtx* pCTX)
{
    static const char fn[] = "zoveMsgAddRecRoute";
    SipUri            u;
    if (!makeMyIPUri(fn, pCTX, uFalse, &u))
        return uFalse;
    return addRecRoute(fn, msgId, &u);
}

const xc8* zoveUtilMakeMyURI(BcsmCtx* pBcsm, Boolean isSvc)
{
    static const char fn[] = "zoveUtilMakeMyURI";
    // One buffer serves all calls, so a result holds only until the next call; a caller that needs
    // it longer must copy it. A failure gives an empty string, not null.
    static xc8        sBuf[256];
    sBuf[0] = '\0';
    SipUri u;
    if (!makeMyIPUri(fn, pBcsm, isSvc, &u))
        return sBuf;
    xui32  len = 0;
    SipRtn r = sipMsgEncodeSipUri(&u, sBuf, sizeof(sBuf), &len);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Encode SipUri(%s) fail. err(%u:%s)", fn, u.mUserInfo, (unsigned)r,
             STR_SipRtn(r));
        // Drops whatever a failed encode may have left in the buffer.
        sBuf[0] = '\0';
        return sBuf;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : MyURI(%s) OK", fn, sBuf);
    return sBuf;
}

void zoveMsgRemoveHdr(SipMsgId msgId, const xc8* hdrName)
{
    static const char fn[] = "zoveMsgRemoveHdr";
    if (isNull(fn, hdrName, "hdrName"))
        return;
    // The store reads the name only.
    xc8*   name = const_cast<xc8*>(hdrName);
    xui32  count = 0;
    SipRtn r = sipMsgGetHdrValueCount(msgId, name, &count);
    if (r != sipRtn_OK && r != sipRtn_NotExist) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetHdrValueCount(%lx, %s) fail. err(%u:%s)", fn,
             (unsigned long)msgId, hdrName, (unsigned)r, STR_SipRtn(r));
        return;
    }
    if (r != sipRtn_OK)
        count = 0;
    xui32 removed = 0;
    // Index 0 is deleted each time because the values behind it move up. The count taken
    // beforehand bounds the loop, and the first failed delete ends it, so the logged number is
    // what really went.
    while (removed < count && sipMsgDelHdrValue(msgId, name, 0) == sipRtn_OK)
        removed++;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : msgId(%lx) removed hdr(%s) OK. count(%u)", fn, (unsigned long)msgId,
         hdrName, removed);
}

void zoveMsgDropUntrusted(SipMsgId msgId, BcmBcsmId ctxId, CscfICID* pICID)
{
    static const char fn[] = "zoveMsgDropUntrusted";
    static const xc8* const kTrustDomainHdrs[] = {"P-Asserted-Identity",     "P-Access-Network-Info",
                                                  "P-Charging-Vector",       "P-Charging-Function-Addresses",
                                                  "P-Asserted-Service",      "P-Served-User",
                                                  "P-Profile-Key"};
    // Tested before the loop, so a null pICID leaves the message as it was.
    if (isNull(fn, pICID, "pICID"))
        return;
    for (const xc8* h : kTrustDomainHdrs)
        zoveMsgRemoveHdr(msgId, h);
    // Comes after the removal, or the new vector would be deleted with the old one. A failure here
    // is only logged, and the message then has no vector.
    zoveMsgOwnICID(msgId, ctxId, pICID, nullptr, nullptr);
}

Boolean zoveMsgOwnICID(SipMsgId msgId, BcmBcsmId ctxId, CscfICID* pICID, xc8* orig, xc8* cha)
{
    static const char fn[] = "zoveMsgOwnICID";
    if (isNull(fn, pICID, "pICID"))
        return uFalse;
    // The vector is one header: the sender's goes first.
    zoveMsgRemoveHdr(msgId, "P-Charging-Vector");
    // Writes the new ICID into the caller's pICID, which keeps it even when setting the header
    // fails.
    bcmUtilGenerateICID(pICID, ctxId);
    if (bcmSipMsgSetPChrgVector(msgId, *pICID, nullptr, orig, nullptr, cha) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPChrgVector(%lu,%s) fail", fn, (unsigned long)msgId, *pICID);
        return uFalse;
    }
    return uTrue;
}

void zoveMsgAddZQAuth(SipMsgId msgId)
{
    static const char fn[] = "zoveMsgAddZQAuth";
    SipMsgHdrValue    v{kZQAuthValue, (xui32)(sizeof(kZQAuthValue) - 1)};
    SipRtn            r = sipMsgAddHdrValue(msgId, kHdrZQAuth, v, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%s, %s) fail. err(%u:%s)", fn, kHdrZQAuth,
             kZQAuthValue, (unsigned)r, STR_SipRtn(r));
        return;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : msgId(%lx) Add Hdr(%s) Value(%s) OK", fn, (unsigned long)msgId, kHdrZQAuth,
         kZQAuthValue);
}

void zoveMsgChgPAsstURI(SipMsgId msgId, T_addrInfo chgURI)
{
    static const char fn[] = "zoveMsgChgPAsstURI";
    SipMsgHdrValue    v{nullptr, 0};
    // Only the first value is read and, below, replaced; further P-Asserted-Identity values stay
    // untouched.
    SipRtn            r = sipMsgGetHdrValue(msgId, kHdrPAI, &v, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Get hdr(%s) fail. err(%u:%s)", fn, kHdrPAI, (unsigned)r,
             STR_SipRtn(r));
        return;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> hdr(%s) orignal value(%.*s)", fn, kHdrPAI, (int)v.mLength, v.mValue);
    xc8    text[kUriTextLen];
    SipUri u;
    // Preset so that a value too long to copy takes the same exit as one that does not decode. The
    // strict less-than leaves room for the terminator.
    r = sipRtn_BuffOverflow;
    if (v.mLength < sizeof(text)) {
        memcpy(text, v.mValue, v.mLength);
        text[v.mLength] = '\0';
        r = sipMsgDecode2SipUri(text, v.mLength, &u);
    }
    // The request's own P-Asserted-Identity: one that does not decode is
    // the peer's outcome.
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : Decode(%s) fail. err(%u:%s)", fn, zoveUtil::logText(v.mValue, v.mLength),
             (unsigned)r, STR_SipRtn(r));
        return;
    }
    // The number: a tel URI's host text, any other URI's user part.
    size_t n = strnlen(chgURI.mUserInfo, sizeof(chgURI.mUserInfo));
    if (u.mScheme == sipUriScheme_tel) {
        // The copy below brings no terminator. Without clearing, "100" written over "821012345678"
        // would read "100012345678".
        memset(u.mAddress.mHost.mValue, 0, sizeof(u.mAddress.mHost.mValue));
        memcpy(u.mAddress.mHost.mValue, chgURI.mUserInfo, n);
    } else {
        memset(u.mUserInfo, 0, sizeof(u.mUserInfo));
        memcpy(u.mUserInfo, chgURI.mUserInfo, n);
    }
    // Encoded before the old value goes: a failure changes nothing.
    xc8   enc[ZOVE_PAI_TEXT_MAX + 1];
    xui32 len = 0;
    r = sipMsgEncodeSipUri(&u, enc, sizeof(enc), &len);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgEncodeSipUri(%s) fail. err(%u:%s)", fn, kHdrPAI, (unsigned)r,
             STR_SipRtn(r));
        return;
    }
    r = sipMsgChgHdrValue(msgId, kHdrPAI, SipMsgHdrValue{enc, len}, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%s, %.*s) fail. err(%u:%s)", fn, kHdrPAI, (int)len,
             enc, (unsigned)r, STR_SipRtn(r));
        return;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> hdr(%s) changed value(%.*s)", fn, kHdrPAI, (int)len, enc);
}

namespace {

bool isTokenChar(xc8 c)
{
    // strchr also finds the terminator of its own set, so '\0' has to be excluded first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("-.!%*_+`'~", c) != nullptr);
}

// ";name=value" (no ';' first) with the value bare when it is a token, else
// a quoted string; false when the buffer is full.
bool putGenValue(xc8* buf, size_t size, size_t* len, const char* name, const xc8* v, bool first)
{
    // An empty value is no token and is written as a pair of quotes. "home1.net" stays bare, while
    // "a@b" is quoted because of the '@'.
    bool token = v[0] != '\0';
    for (const xc8* p = v; *p != '\0' && token; p++)
        token = isTokenChar(*p);
    int n = snprintf(buf + *len, size - *len, "%s%s=%s", first ? "" : ";", name, token ? "" : "\"");
    // snprintf returns the length it wanted to write, so a result that reaches the space left
    // means the text was cut.
    if (n < 0 || (size_t)n >= size - *len)
        return false;
    *len += (size_t)n;
    for (const xc8* p = v; *p != '\0'; p++) {
        // One pass writes up to two bytes, an escape and the character, and a closing quote and
        // the terminator must still fit. With 512 bytes the last pass may start at 508: it fills
        // 508 and 509, the quote takes 510 and the terminator 511.
        if (*len + 3 >= size)
            return false;
        if (!token && (*p == '"' || *p == '\\'))
            buf[(*len)++] = '\\';
        buf[(*len)++] = *p;
    }
    if (!token)
        buf[(*len)++] = '"';
    buf[*len] = '\0';
    return true;
}

} // namespace

// With icid "abc1" and orig "home1.net" the header reads icid-value=abc1;orig-ioi=home1.net.
// Unlike zoveMsgOwnICID this removes no earlier vector, so a caller that wants just one must
// remove the old one first.
Boolean zoveMsgSetOwnPCV(SipMsgId msgId, const xc8* icid, const xc8* orig, const xc8* term, const xc8* cha)
{
    static const char fn[] = "zoveMsgSetOwnPCV";
    static xc8        sName[] = "P-Charging-Vector";
    static xc8        sBuf[512];
    if (isNull(fn, icid, "icid"))
        return uFalse;
    size_t len = 0;
    bool   ok = putGenValue(sBuf, sizeof(sBuf), &len, "icid-value", icid, true);
    struct Item {
        const char* name;
        const xc8*  value;
    } items[] = {{"orig-ioi", orig}, {"term-ioi", term}, {"cha", cha}};
    // A null or empty item is left out. Once one does not fit, ok stays false and the rest are
    // skipped.
    for (const Item& i : items)
        if (ok && i.value != nullptr && i.value[0] != '\0')
            ok = putGenValue(sBuf, sizeof(sBuf), &len, i.name, i.value, false);
    // Tested before the message is touched: a vector that does not fit is not added in part.
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : P-Charging-Vector over %u bytes", fn, (unsigned)sizeof(sBuf) - 1);
        return uFalse;
    }
    SipRtn r = sipMsgAddHdrValue(msgId, sName, SipMsgHdrValue{sBuf, (xui32)len}, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%lx) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}
