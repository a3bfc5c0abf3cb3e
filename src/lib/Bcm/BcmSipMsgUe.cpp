// The UE address: the operator's private header, the Contact host, and the
// media sources of P-UE-Flow-Info.
#include <cstring>

#include "BcmSipAbnfInt.h"
#include "BcmSipMsgInt.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

using namespace bcmSipMsg;
using namespace bcmSipAbnf;

namespace {

xc8 kHdrZQ[] = "P-ZQ-UE-IP";
xc8 kHdrFlow[] = "P-UE-Flow-Info";
// Passed as the size of the caller's address and port buffers, whose real size these functions
// cannot see. Each address buffer and each CscfURI given to bcmSipMsgGetLOUEIP must therefore have
// room for at least 128 bytes.
constexpr xui32 kAddrLen = 128;
constexpr xui32 kWorkLen = 256;

// Takes zero-terminated text, and returns before the escaping work when the debug level is off.
void logUeIp(const char* fn, const xc8* buff)
{
    if (!ULOG_ON(LOG_DEB0, MOD_APP))
        return;
    xc8 shown[kLogTextLen];
    logText(nullptr, buff, (xui32)strlen(buff), shown);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : UEIP(%s)", fn, shown);
}

// Splits a source text into address and port: "[v6]:port", or pieces
// between colons (a run of colons counts as one) of which the first is the
// address and the second the port; a lone piece leaves the port as it was.
Boolean getAddrIP_PORT(xc8* addr, xc8* mIP, xc8* mPort)
{
    static const char* const fn = "getAddrIP_PORT";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (addr[0] == '[') {
        xc8 tmp[kWorkLen];
        // For "[2001:db8::1]:5060" the closing bracket is at index 12, so the address is the 11
        // characters from index 1 and the port text starts at index 14.
        copyText(tmp, sizeof(tmp), addr, (xui32)strlen(addr));
        xc8* close = strchr(tmp, ']');
        if (close == nullptr) {
            if (ULOG_ON(LOG_INFO, MOD_APP)) {
                xc8 shown[kLogTextLen];
                logText(nullptr, tmp, (xui32)strlen(tmp), shown);
                ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : Parsing Fail(%s)", fn, shown);
            }
            return uFalse;
        }
        // The byte after "]" (normally ":") is stepped over unread.
        const xc8* port = close[1] != '\0' ? close + 2 : close + 1;
        // With nothing after the bracket, as in "[::1]", the step stays on the terminator instead
        // of passing it, and mPort receives an empty text. This differs from the colon form below,
        // where a missing port leaves mPort untouched.
        copyText(mPort, kAddrLen, port, (xui32)strlen(port));
        copyText(mIP, kAddrLen, tmp + 1, (xui32)(close - tmp - 1));
        if (ULOG_ON(LOG_DEB0, MOD_APP)) {
            xc8 ip[kLogTextLen], port[kLogTextLen];
            logText(nullptr, mIP, (xui32)strlen(mIP), ip);
            logText(nullptr, mPort, (xui32)strlen(mPort), port);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : mIP %s mPort = %s", fn, ip, port);
        }
    } else {
        int piece = 0;
        for (xc8* p = addr; *p != '\0' && piece < 2;) {
            if (*p == ':') {
                ++p;
                continue;
            }
            xc8* e = strchr(p, ':');
            xui32 n = e != nullptr ? (xui32)(e - p) : (xui32)strlen(p);
            copyText(piece == 0 ? mIP : mPort, kAddrLen, p, n);
            ++piece;
            // Stops on the colon or the terminator, not behind it, so the loop condition still
            // sees the end of the text.
            p += n;
        }
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// One media source: its text, and whether it is an unquoted IPv6 host,
// which is an address without a port.
struct Source {
    xc8  text[kWorkLen] = "";
    bool v6Host = false;

    // Overwrites both fields, so a later source replaces an earlier one completely and v6Host
    // always belongs to the text now held. The text is copied, so a Source does not point into the
    // decoded value.
    void take(const BCM_GenVal& v)
    {
        xui32 n = 0;
        const xc8* t = bcmGenValText(&v, &n);
        // Limited to kAddrLen although the array is larger, the same limit that applies when the
        // text is copied out to the caller.
        copyText(text, kAddrLen, t, n);
        v6Host = v.choice == BCM_GenVal_mHostVal_chosen && v.u.mHostVal.choice == BCM_HostVal_mIpv6literal_chosen;
    }
    void split(const char* fn, const char* what, xc8* ip, CscfURI* port)
    {
        // No source of this kind was taken: the caller's address and port keep whatever they held
        // before.
        if (text[0] == '\0')
            return;
        bool on = ULOG_ON(LOG_DEB0, MOD_APP);
        xc8 shown[kLogTextLen];
        if (on) {
            logText(nullptr, text, (xui32)strlen(text), shown);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s Buf(%s)", fn, what, shown);
        }
        // The colons of a bare IPv6 host belong to the address, so it is copied unsplit and the
        // port is not written.
        if (v6Host)
            copyText(ip, kAddrLen, text, (xui32)strlen(text));
        else
            getAddrIP_PORT(text, ip, *port);
        // The port is logged even where nothing was written to it, so the caller must pass in
        // zero-terminated text, for example an empty string.
        if (on) {
            xc8 shownPort[kLogTextLen];
            logText(nullptr, ip, (xui32)strlen(ip), shown);
            logText(nullptr, *port, (xui32)strlen(*port), shownPort);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s Buf(IP : %s) (PORT : %s)", fn, what, shown, shownPort);
        }
    }
};

// The last audio and video sources of the flows.
void takeSources(const char* fn, const BCM_PUEFlowInfoValue_* flows, Source* audio, Source* video)
{
    static const char* const kTypeLines[] = {"sig ===", "audio ===", "video ===", "application ==="};
    for (const BCM_PUEFlowInfoValue_* f = flows; f != nullptr; f = f->next) {
        BCM_UEValTypePrm type = f->value.mUEValTypePrm;
        // Only the four known types may index the table. An unknown type is logged and its values
        // are still walked, but they match neither audio nor video.
        if ((xui32)type < 4)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "%s", kTypeLines[type]);
        else
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Type unknown choice(%u)", fn, (unsigned)type);
        for (const BCM_UEValList_* p = f->value.mUEValList; p != nullptr; p = p->next) {
            xui16 choice = p->value.choice;
            // Destination values lie inside the accepted range and are passed over silently; only
            // values outside it are logged as unknown.
            if (choice < BCM_UEValVecPrm_msrc_chosen || choice > BCM_UEValVecPrm_mdst_chosen)
                ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : unknown choice(%u)", fn, (unsigned)choice);
            else if (choice == BCM_UEValVecPrm_msrc_chosen && type == BCM_maudio)
                audio->take(p->value.u.msrc);
            else if (choice == BCM_UEValVecPrm_msrc_chosen && type == BCM_mvideo)
                video->take(p->value.u.msrc);
        }
    }
}

}  // namespace

// The private header has priority, and Contact is consulted only when that header does not exist.
// Any other read error ends the call, so a broken header is never replaced by the Contact host.
// With neither present the result is uTrue and an empty text, so callers must test the text as
// well as the return value.
Boolean bcmSipMsgGetUEIP(SipMsgId msgId, xc8* buff, xui32 buffLen)
{
    static const char* const fn = "bcmSipMsgGetUEIP";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (isNull(buff, "buff") || isZero(buffLen, "buffLen"))
        return uFalse;
    SipMsgHdrValue v{};
    SipRtn r = sipMsgGetHdrValue(msgId, kHdrZQ, &v, 0);
    if (r == sipRtn_OK) {
        v = trimmed(v);
        if (!copyWhole(buff, buffLen, v.mValue, v.mLength))
            return uFalse;
    } else if (r == sipRtn_NotExist) {
        SipContactValue c;
        SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_Contact, &c, sizeof(c), 0);
        if (rc == sipRtn_OK) {
            const xc8* h = c.mUri.mAddress.mHost.mValue;
            // The length is bounded by the host array, so a host that fills it without a
            // terminator is not read past its end.
            if (!copyWhole(buff, buffLen, h, (xui32)strnlen(h, sizeof(c.mUri.mAddress.mHost.mValue))))
                return uFalse;
        } else if (rc == sipRtn_NotExist) {
            buff[0] = '\0';
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetHdrValue(%lu,%s) fail. err(%u:%s)", fn,
                 (unsigned long)msgId, kHdrZQ, (unsigned)rc, STR_SipRtn(rc));
            return uFalse;
        }
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :sipMsgGetHdrValue(%lu,%s) fail. err(%u:%s)", fn, (unsigned long)msgId,
             kHdrZQ, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    logUeIp(fn, buff);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// Unlike bcmSipMsgGetUEIP there is no fallback to Contact: a missing header empties buff and
// returns uFalse.
Boolean bcmSipMsgGetZQUEIP(SipMsgId msgId, xc8* buff, xui32 buffLen)
{
    static const char* const fn = "bcmSipMsgGetZQUEIP";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (isNull(buff, "buff") || isZero(buffLen, "buffLen"))
        return uFalse;
    SipMsgHdrValue v{};
    if (SipRtn r = sipMsgGetHdrValue(msgId, kHdrZQ, &v, 0); r != sipRtn_OK) {
        buff[0] = '\0';
        // Absence is an ordinary case and logged at debug level; other errors are logged at
        // information level.
        ULOG(r == sipRtn_NotExist ? LOG_DEB1 : LOG_INFO, MOD_APP, kSrc, "P-ZQ-UE-IP no value");
        return uFalse;
    }
    // Whole or not at all: a cut address would be another UE's.
    v = trimmed(v);
    if (!copyWhole(buff, buffLen, v.mValue, v.mLength))
        return uFalse;
    logUeIp(fn, buff);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

Boolean bcmSipMsgGetLOUEIP(SipMsgId msgId, xc8* mAIP, xc8* mVIP, xc8* mSIP, CscfURI* mAPort, CscfURI* mVPort,
                           CscfURI* mSPort, xui32 PrmFlag)
{
    static const char* const fn = "bcmSipMsgGetLOUEIP";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    // No flow feeds the third pair.
    (void)mSIP;
    (void)mSPort;
    (void)PrmFlag;
    // The third pair is neither checked nor touched, so it may be null.
    if (isNull(mAIP, "mAIP") || isNull(mVIP, "mVIP") || isNull(mAPort, "mAPort") || isNull(mVPort, "mVPort"))
        return uFalse;
    // Shared by all header values in the loop below, so the last audio and the last video source
    // of the whole header win, whichever value carried them.
    Source audio, video;
    xui32 count = 0;
    if (sipMsgGetHdrValueCount(msgId, kHdrFlow, &count) != sipRtn_OK || count == 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : LO UE Flow Header no Found", fn);
        return uFalse;
    }
    // The store keeps each flow of a comma list as a value of its own: all
    // of them make the header's value.
    for (xui32 i = 0; i < count; ++i) {
        SipMsgHdrValue v{};
        if (sipMsgGetHdrValue(msgId, kHdrFlow, &v, i) != sipRtn_OK)
            return uFalse;
        auto* head = static_cast<BCM_PUEFlowInfoValue*>(decodeValue(fn, kHdrFlow, v, BCM_PUEFlowInfoValue_PDU));
        if (head == nullptr)
            return uFalse;
        takeSources(fn, *head, &audio, &video);
    }
    // Splitting waits until every value has been read and decoded. A failure in a later value thus
    // returns with all outputs unchanged. Success does not promise an address: a header without
    // audio or video sources also returns uTrue and leaves that pair as it was.
    audio.split(fn, "mAudio", mAIP, mAPort);
    video.split(fn, "mVideo", mVIP, mVPort);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}
