// One transport: initialisation, the read and send steps, sockets, state
// moves, the terminate step and the terminate timers.
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTpEntity.h"

namespace {
const char kSrc[] = "SipTp.cpp";

// A flood meets a full store once per message; a peer sends what does not
// read at any rate. Each kind is counted, not a line each.
ULogTally sNoRoom(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mReadPkt] messages the message store had no room for");
ULogTally sUndecoded(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mReadPkt] messages the decoder refused");
ULogTally sBadStart(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mReadPkt] requests answered 400 for a start line that does "
                                              "not read");
ULogTally sShortBody(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mReadPkt] messages with a body shorter than their "
                                               "Content-Length");

// Room for a masked copy of a logged text.
xc8 gMaskBuf[SIP_TP_BUFF_LEN + 1];

// The transport whose endpoint is being read: the endpoint reads on after
// its handler returns, so it must not be closed from inside.
SipTp* gUdpReading = nullptr;

// The host type picks the address family for bind, connect and send. Any type other than IPv4 or
// IPv6, including unspecified, becomes the all-families mode, so a caller that needs a definite
// family must test the type first, as mSendEncMsg does.
BkIPvMode ipModeOf(SipHostType t)
{
    if (t == sipHostType_IPv4)
        return bkIPvModeV4;
    if (t == sipHostType_IPv6)
        return bkIPvModeV6;
    return bkIPvModeAll;
}

// Reverse of ipModeOf: the all-families mode comes back as the unspecified type, so a round trip
// through both keeps all three values apart.
SipHostType hostTypeOf(BkIPvMode m)
{
    if (m == bkIPvModeV4)
        return sipHostType_IPv4;
    if (m == bkIPvModeV6)
        return sipHostType_IPv6;
    return sipHostType_unspec;
}

// Host text of an address record as a terminated string.
void hostText(const SipAddress& a, xc8 (&out)[65])
{
    // The search stops one byte short of the field, so a host that fills it without a terminator
    // loses its last byte instead of being read past the end. The 65 bytes of out are enough only
    // while mValue is no larger than that.
    size_t n = strnlen(a.mHost.mValue, sizeof(a.mHost.mValue) - 1);
    memcpy(out, a.mHost.mValue, n);
    out[n] = 0;
}

// An address record from a socket address; uFalse when the text does not fit.
Boolean addrFromBk(BkAddr* bk, SipAddress* out)
{
    // Zeroed before the first test, so each uFalse return leaves an empty record and not a
    // half-filled one.
    memset(out, 0, sizeof(*out));
    xc8 text[128];
    if (bk == nullptr || bk->mGetAddrStr(text, sizeof(text)) == nullptr || text[0] == 0)
        return uFalse;
    size_t n = strlen(text);
    // The comparison is >= because the terminator has to fit as well: the copy below takes n + 1
    // bytes.
    if (n >= sizeof(out->mHost.mValue))
        return uFalse;
    memcpy(out->mHost.mValue, text, n + 1);
    out->mHost.mType = hostTypeOf(bk->mGetIPvMode());
    out->mPort = bk->mGetPort();
    return uTrue;
}

// Length of the empty lines the text starts with, whatever their line ends
// (CR LF, LF or CR): any run of CR and LF bytes is one.
xui32 leadingEmptyLines(const xc8* p, xui32 len)
{
    // The bytes are counted, not paired: "\r\n\r\nOPTIONS" gives 4, "\n\r\nX" gives 3, and a text
    // of nothing but line ends gives len, which mReadPkt takes as a packet without a message.
    xui32 i = 0;
    while (i < len && (p[i] == '\r' || p[i] == '\n'))
        i++;
    return i;
}

// The result points into the one static gMaskBuf, so the next call overwrites it: use it in the
// log call at hand and do not keep it.
xc8* masked(xc8* pMsg, xui32 len)
{
    sipMsgUtilLogText(pMsg, len, gMaskBuf, sizeof(gMaskBuf));
    return gMaskBuf;
}
} // namespace

// Fills the record only; the socket is opened later by mInitServer or mInitTCPClient. The world
// and the TCP entity are copied from pTpEntity here and not looked up again, so they must be set
// there first, or those later steps return sipRtn_BadArg.
SipRtn SipTp::mInitTp(SipTpEntity* pTpEntity, SipTpInfo* pTpInfo, void* pUserPtr)
{
    if (pTpEntity == nullptr || pTpInfo == nullptr)
        return sipRtn_BadArg;
    mTpInfo = *pTpInfo;
    // mSendEncMsg and mTermTp switch on this copy, while mInitServer switches on
    // mTpInfo.mProtocol. Code that changes one must keep the other in step.
    mProtocol = pTpInfo->mProtocol;
    sipUtilFillTpInfo(&mTpInfo);
    mTpEntity = pTpEntity;
    mWorld = pTpEntity->mBkWorld;
    mBkCTCPEntity = pTpEntity->mBkCTCPEntity;
    mUserPtr = pUserPtr;
    mIsUsedTp = uFalse;
    mBuffUsedLen = 0;
    mIsPermanent = uFalse;
    memset(mBuffer, 0, sizeof(mBuffer));
    return sipRtn_OK;
}

// Takes one received text through keep-alive skipping, decoding, the Via check and the start-line
// check, then hands it to mTpRecvFn. sipRtn_OK does not mean a message was delivered: it is also
// returned for empty lines, for a protocol that is not decoded here and for a request that got an
// error answer. The receive handlers take it as a sign of a live peer and set mIsUsedTp.
SipRtn SipTp::mReadPkt(xc8* readPkt, xui32 readPktLen, BkAddr* readRemAddr, SipTpInfo* pTpInfo)
{
    if (readPkt == nullptr || readPktLen == 0)
        return sipRtn_BadArg;
    SipTpEntity* pTpEntity = mTpEntity;
    if (pTpEntity == nullptr)
        return sipRtn_InternalErr;
    SipEntity* pEntity = pTpEntity->mEntity;
    xc8 remText[128];
    remText[0] = 0;
    xui16 remPort = 0;
    if (readRemAddr != nullptr) {
        if (readRemAddr->mGetAddrStr(remText, sizeof(remText)) == nullptr || remText[0] == 0)
            return sipRtn_BadArg;
        remPort = readRemAddr->mGetPort();
    }
    // In relay mode the caller describes the transport for each packet, so pTpInfo is required and
    // its remote address is used as given. Otherwise the description is a copy of mTpInfo, and the
    // sender's address is written into the copy below, which leaves mTpInfo itself unchanged.
    Boolean isRelay = pTpEntity->mIsRelay;
    SipTpInfo work;
    if (isRelay) {
        if (pTpInfo == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mReadPkt] pTpInfo is NULL");
            return sipRtn_BadArg;
        }
        work = *pTpInfo;
    } else {
        // Every socket handler gives the sender: without one there is no
        // received parameter to write.
        if (readRemAddr == nullptr)
            return sipRtn_BadArg;
        work = mTpInfo;
    }

    // UDP is decoded in both modes, TCP and TLS only in relay mode. Anything else leaves with
    // sipRtn_OK before the text is looked at.
    bool decode = work.mProtocol == sipProtocol_udp ||
                  (isRelay && (work.mProtocol == sipProtocol_tcp || work.mProtocol == sipProtocol_tls));
    if (!decode) {
        if (work.mProtocol == sipProtocol_tls && !isRelay)
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTp::mReadPkt] TLS");
        return sipRtn_OK;
    }

    // Keep-alives (RFC 5626): a double CRLF is a ping, which a stream
    // answers with one CRLF; empty lines before a start line are skipped
    // (RFC 3261 7.5). Neither is a message, nor a failure. They are skipped
    // here, once, so that the checks below and the decoder all read the
    // text from the same start line.
    xui32 empty = leadingEmptyLines(readPkt, readPktLen);
    if (empty != 0) {
        // Traced: a relayed TCP packet of exactly "\r\n\r\n" has empty = 4, gets the two-byte pong
        // and returns OK at the length test. A lone "\r\n" has empty = 2 and gets no pong. With
        // "\r\n\r\n" before a request, the pong goes out and decoding starts 4 bytes further on.
        if (empty >= 4 && memcmp(readPkt, "\r\n\r\n", 4) == 0 && isRelay && work.mProtocol != sipProtocol_udp &&
            pTpEntity->mRelayFn != nullptr) {
            static xc8 pong[] = "\r\n";
            pTpEntity->mRelayFn(pEntity, mUid, work, pong, 2);
        }
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "SipTp::mReadPkt] %u bytes of empty lines skipped", (unsigned)empty);
        if (empty == readPktLen)
            return sipRtn_OK;
        readPkt += empty;
        readPktLen -= empty;
    }

    if (!isRelay) {
        size_t n = strlen(remText);
        // A text as long as the field is refused too: the memset followed by a copy of n bytes
        // leaves a terminator only while n is smaller than the field.
        if (n >= sizeof(work.mRemoteAddr.mHost.mValue)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "mReadPkt] RemoteAddr String is too long(%d)", (int)n);
            return sipRtn_InternalErr;
        }
        memset(work.mRemoteAddr.mHost.mValue, 0, sizeof(work.mRemoteAddr.mHost.mValue));
        memcpy(work.mRemoteAddr.mHost.mValue, remText, n);
        work.mRemoteAddr.mPort = remPort;
        work.mRemoteAddr.mHost.mType = hostTypeOf(readRemAddr->mGetIPvMode());
    }

    // From here on pVal may still be null, so the answers to failed decoding test it. The Via
    // check below turns a null pVal into sipRtn_InternalErr, which is why the code after that
    // check uses pVal without a test.
    SipMsgValEntity* pVal = pEntity != nullptr ? pEntity->mMsgValEntity : nullptr;
    Boolean          sendResp = uFalse;
    // A datagram carries one message: its Content-Length bounds the body.
    Boolean  isDatagram = work.mProtocol == sipProtocol_udp ? uTrue : uFalse;
    Boolean  shortBody = uFalse;
    SipMsgId msgId = 0;
    // Only the datagram decoder can set shortBody. For a stream it stays uFalse, and the
    // short-body branch further down is never taken.
    SipRtn   r = isDatagram ? sipMsgDecodeDatagram(&msgId, readPkt, readPktLen, &shortBody)
                            : sipMsgDecode(&msgId, readPkt, readPktLen);
    // Tested ahead of the general failure so that a full store neither raises mTpEventFnForDF nor
    // adds to mDecodingFail: the text itself may be good. If the 503 went out the packet counts as
    // handled; if not, the caller gets the resource error.
    if (r == sipRtn_ResourceLimit) {
        // Not a text that failed to decode: the store had no room for it.
        pTpEntity->mNoRoom++;
        sNoRoom.mAdd();
        bool sent = pVal != nullptr && pVal->mNoRoomAnswer(work, readPkt, readPktLen, &sendResp) == sipRtn_OK &&
                    sendResp;
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "SipTp::mReadPkt] no room in the message store for %u bytes: %s",
             (unsigned)readPktLen, sent ? "503 sent" : "dropped");
        return sent ? sipRtn_OK : r;
    }
    if (r != sipRtn_OK) {
        sUndecoded.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTp::mReadPkt] sipMsgDecode Fail(%s)", STR_SipRtn(r));
        // The event function gets the raw text after the skipped empty lines, and it runs before
        // any error answer is tried, so it sees refused messages whether or not they are answered.
        if (pTpEntity->mTpEventFnForDF != nullptr)
            pTpEntity->mTpEventFnForDF(pEntity, mUid, work, readPkt, readPktLen);
        if (pEntity != nullptr)
            pEntity->mStatGenValue->mDecodingFail++;
        // A request too large for the store is answered, not lost; so is
        // one the decoder refused, when its Via says where the answer goes.
        if (r == sipRtn_NotAlloc && pVal != nullptr &&
            pVal->mOversizeAnswer(work, readPkt, readPktLen, &sendResp) == sipRtn_OK && sendResp)
            return sipRtn_OK;
        if (r == sipRtn_DecodeErr && pVal != nullptr &&
            pVal->mMalformedAnswer(work, readPkt, readPktLen, &sendResp) == sipRtn_OK && sendResp)
            return sipRtn_OK;
        return r;
    }

    // Two results end the packet here: an error, or OK with sendResp set, which means the check
    // has already answered. In both cases the decoded message is deleted and r is returned
    // unchanged, so an answered request still reports OK.
    r = pVal != nullptr ? pVal->mMsgViaCheck(msgId, work, readPkt, readPktLen, &sendResp)
                        : sipRtn_InternalErr;
    if (r != sipRtn_OK || sendResp) {
        // The check counts what it refused.
        sipMsgDelete(msgId);
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "mReadPkt] refused at the start-line and top-Via check: %s",
             r == sipRtn_OK ? "answered" : STR_SipRtn(r));
        return r;
    }

    SipMsgType type;
    r = sipMsgGetMsgType(msgId, &type);
    if (r != sipRtn_OK) {
        // The store keeps the raw line of any message, so a request line
        // the grammar refuses shows only here; it gets its 400 all the same.
        SipRtn ar = pVal->mStartLineAnswer(msgId, work, readPkt, readPktLen, &sendResp);
        // Deleted only after the answer call, which takes msgId. The short-body branch keeps the
        // same order.
        sipMsgDelete(msgId);
        if (ar == sipRtn_OK && sendResp) {
            // Counted only when the 400 went out. A start line that got no answer returns the
            // store's error instead and does not show in this tally.
            sBadStart.mAdd();
            return sipRtn_OK;
        }
        return r;
    }
    if (shortBody) {
        // Part of the body is missing: a request is refused, a response lost.
        SipRtn ar = type == sipMsgType_Request
                        ? pVal->mUnfitAnswer(msgId, work, readPkt, readPktLen, 400, &sendResp)
                        : sipRtn_DecodeErr;
        sipMsgDelete(msgId);
        sShortBody.mAdd();
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "mReadPkt] body shorter than its Content-Length: %s",
             ar == sipRtn_OK && sendResp ? "400 was sent" : "dropped");
        // A request whose 400 was sent reports OK. A response, or a request that could not be
        // answered, reports sipRtn_DecodeErr, so the receive handlers do not mark the transport as
        // used for it.
        return ar == sipRtn_OK && sendResp ? sipRtn_OK : sipRtn_DecodeErr;
    }
    // Requests only, and before delivery, so the receiving side finds the sender's address already
    // in the Via. If it cannot be written, the request is dropped and not passed on without it.
    if (type == sipMsgType_Request) {
        r = pTpEntity->mSetViaReceived(msgId, work.mRemoteAddr.mHost.mValue);
        if (r != sipRtn_OK) {
            xc8 host[65];
            hostText(work.mRemoteAddr, host);
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "mReadPkt] mSetViaReceived(IP=%s) fail", host);
            sipMsgDelete(msgId);
            return r;
        }
    }
    if (pTpEntity->mTpRecvFn == nullptr) {
        sipMsgDelete(msgId);
        return sipRtn_InternalErr;
    }
    // The message passes to the receive function here, as nothing deletes msgId after this call.
    // Each exit between a successful decode and this point deletes it itself, and a new early
    // return must do the same.
    pTpEntity->mTpRecvFn(pEntity, msgId, work, readPkt, readPktLen);
    return sipRtn_OK;
}

// In relay mode the text goes to mRelayFn with the caller's pTpInfo and no socket is touched.
// Otherwise mProtocol picks the socket: UDP needs the destination in pTpInfo for each message,
// while TCP ignores pTpInfo because the connection already fixes the peer.
SipRtn SipTp::mSendEncMsg(xc8* pEncMsg, xui32 encMsgLen, SipTpInfo* pTpInfo)
{
    if (pEncMsg == nullptr || encMsgLen == 0)
        return sipRtn_BadArg;
    SipTpEntity* pTpEntity = mTpEntity;
    if (pTpEntity == nullptr)
        return sipRtn_InternalErr;
    if (pTpEntity->mIsRelay) {
        if (pTpInfo == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mSendEncMsg] pTpInfo is NULL in RelayMode");
            return sipRtn_BadArg;
        }
        if (pTpEntity->mRelayFn == nullptr)
            return sipRtn_InternalErr;
        pTpEntity->mRelayFn(pTpEntity->mEntity, mUid, *pTpInfo, pEncMsg, encMsgLen);
        return sipRtn_OK;
    }
    switch (mProtocol) {
    case sipProtocol_udp: {
        if (pTpInfo == nullptr || pTpInfo->mRemoteAddr.mHost.mValue[0] == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "SipTPobj::mSendEncMsg] UDP: pTpInfo(%p) or RemoteAddr(%s) is NULL",
                 (void*)pTpInfo, pTpInfo != nullptr ? "empty" : "null");
            return sipRtn_BadArg;
        }
        // Port 0 means none was given, so 5060, the default SIP port, is used: a remote address
        // with mPort 0 is sent to 5060, one with 5080 to 5080.
        xui16 port = pTpInfo->mRemoteAddr.mPort != 0 ? pTpInfo->mRemoteAddr.mPort : 5060;
        SipHostType ht = pTpInfo->mRemoteAddr.mHost.mType;
        // An unspecified type would become the all-families mode in ipModeOf, leaving the family
        // of the destination open, so it is refused before the address is built.
        if (ht != sipHostType_IPv4 && ht != sipHostType_IPv6) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTp::mSendEncMsg] invalid host type (%d)", (int)ht);
            return sipRtn_BadArg;
        }
        xc8 host[65];
        hostText(pTpInfo->mRemoteAddr, host);
        BkAddr addr;
        memset(&addr, 0, sizeof(addr));
        BkRtn br = bkUtilSetAddrFromHostName(ipModeOf(ht), host, &addr, port);
        if (br != bkRtn_SUCCESS)
            return STR_BkRtn2SipRtn(br);
        addr.mSetPort(port);
        xi32 written = 0;
        br = bkUDPSend(u.mUDPConn, pEncMsg, encMsgLen, &addr, &written);
        if (br != bkRtn_SUCCESS)
            return STR_BkRtn2SipRtn(br);
        break;
    }
    case sipProtocol_tcp: {
        BkRtn br = bkCTCPConnSend(u.mTCPConn, pEncMsg, encMsgLen, uTrue);
        if (br != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mSendEncMsg] bkCTCPConnSend Fail(%s)",
                 u.mTCPConn != nullptr ? bkCTCPConnPrintInfo(u.mTCPConn, nullptr, 0) : "null");
            return STR_BkRtn2SipRtn(br);
        }
        break;
    }
    case sipProtocol_tls:
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTp::mSendEncMsg] TLS");
        // Nothing carries TLS: saying it was sent would lose the message silently.
        return sipRtn_NotSupport;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mSendEncMsg]UnKwon Protocol(%d)", (int)mProtocol);
        return sipRtn_UnknownType;
    }
    // The level is tested first so that the masked copy is made only when the line will be logged.
    // Only the UDP and TCP cases get here, after a send without error; relayed messages have
    // already returned.
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
        uLogGen(LOG_DEB3, kSrc, __LINE__, "SipTp::mSendEncMsg]\n Sended Msg:%s",
                masked(pEncMsg, encMsgLen));
    return sipRtn_OK;
}

SipRtn SipTp::mSendTLS(xc8*, xui32)
{
    return sipRtn_OK;
}

// --- Sockets -------------------------------------------------------------------

SipRtn SipTp::mInitServer()
{
    // Only opens the listening side. The move to a new state and its event come from the handlers,
    // sipUDPHandleEventFn and sipCTCPHandleEventFn, and not from here.
    switch (mTpInfo.mProtocol) {
    case sipProtocol_udp:
        return mInitUDP();
    case sipProtocol_tcp:
        return mInitTCPServer();
    case sipProtocol_tls:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mInitServer] Not Supported Protocol(%d)",
             (int)mTpInfo.mProtocol);
        return sipRtn_NotSupport;
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mInitServer] Invalid Protocol(%d)",
             (int)mTpInfo.mProtocol);
        return sipRtn_InvalParam;
    }
}

SipRtn SipTp::mInitUDP()
{
    if (mWorld == nullptr || mTpEntity == nullptr)
        return sipRtn_BadArg;
    BkUDPOpt opt;
    bkUDPOptSetDefault(&opt);
    xc8 host[65];
    hostText(mTpInfo.mLocalAddr, host);
    // The handlers get only the endpoint and find this transport through its user pointer; without
    // it they log and drop each event and packet. The record must therefore stay at the same
    // address while the endpoint is open.
    opt.mUserPtr = this;
    opt.mHandleEvent = sipUDPHandleEventFn;
    // Zero in the entity means not configured: the read buffer falls back to SIP_TP_BUFF_LEN and
    // the receive count to 1.
    opt.mReadBuffLen = mTpEntity->mReadBuffLen != 0 ? mTpEntity->mReadBuffLen : SIP_TP_BUFF_LEN;
    opt.mReceiveNum = mTpEntity->mReceiveNum != 0 ? mTpEntity->mReceiveNum : 1;
    opt.mHostName = host;
    opt.mIpMode = ipModeOf(mTpInfo.mLocalAddr.mHost.mType);
    u.mUDPConn = nullptr;
    BkRtn br = bkUDPEstablish(mWorld, mTpInfo.mLocalAddr.mPort, sipUDPHandleRecvFn, &opt,
                              &u.mUDPConn);
    if (br != bkRtn_SUCCESS) {
        // Reset on failure so that mTermTp sees no endpoint and returns an error instead of
        // closing one that never opened.
        u.mUDPConn = nullptr;
        return STR_BkRtn2SipRtn(br);
    }
    return sipRtn_OK;
}

SipRtn SipTp::mInitTCPServer()
{
    if (mBkCTCPEntity == nullptr)
        return sipRtn_BadArg;
    BkCTCPInitServerOpt opt;
    bkCTCPInitServerOptSetDefault(&opt);
    xc8 host[65];
    hostText(mTpInfo.mLocalAddr, host);
    u.mTCPConn = nullptr;
    // The this argument is stored as the connection's user pointer, by which sipCTCPHandleEventFn
    // and sipCTCPHandleRecvFn find the transport again.
    BkRtn br = bkCTCPInitializeServer(mBkCTCPEntity, ipModeOf(mTpInfo.mLocalAddr.mHost.mType), host,
                                      mTpInfo.mLocalAddr.mPort, this, &opt, &u.mTCPConn);
    if (br != bkRtn_SUCCESS) {
        u.mTCPConn = nullptr;
        return STR_BkRtn2SipRtn(br);
    }
    return sipRtn_OK;
}

SipRtn SipTp::mInitTCPClient()
{
    if (mBkCTCPEntity == nullptr)
        return sipRtn_BadArg;
    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    xc8 rhost[65];
    xc8 lhost[65];
    hostText(mTpInfo.mRemoteAddr, rhost);
    hostText(mTpInfo.mLocalAddr, lhost);
    u.mTCPConn = nullptr;
    // The address family follows the remote host, not the local one. Success here does not yet
    // move the state: that happens when sipCTCPHandleEventFn gets bkCTCPStateCONNECTED and calls
    // mMoveToConnectState with the actual addresses.
    BkRtn br = bkCTCPRequestConnection(mBkCTCPEntity, ipModeOf(mTpInfo.mRemoteAddr.mHost.mType),
                                       rhost, mTpInfo.mRemoteAddr.mPort, lhost,
                                       mTpInfo.mLocalAddr.mPort, this, &opt, &u.mTCPConn);
    if (br != bkRtn_SUCCESS) {
        u.mTCPConn = nullptr;
        return STR_BkRtn2SipRtn(br);
    }
    return sipRtn_OK;
}

// --- States and events -----------------------------------------------------------

void SipTp::mRaise()
{
    // Reports the state as it stands, so callers set mTpState first. The application's function
    // runs before mTpEventFn, and either may be unset.
    SipTpEntity* e = mTpEntity;
    if (e == nullptr)
        return;
    if (e->mTpEventFnForApp != nullptr)
        e->mTpEventFnForApp(e->mEntity, mUid, mTpState, mTpInfo);
    if (e->mTpEventFn != nullptr)
        e->mTpEventFn(e->mEntity, mUid, mTpState, mTpInfo);
}

// As mRaise, but the application's function is left out.
void SipTp::mRaiseToTrs()
{
    SipTpEntity* e = mTpEntity;
    if (e != nullptr && e->mTpEventFn != nullptr)
        e->mTpEventFn(e->mEntity, mUid, mTpState, mTpInfo);
}

SipRtn SipTp::mMoveToConnectState(SipTpInfo* pTpInfo)
{
    // The idle watch is armed before anything else changes, so if the timer fails, state and
    // address record stay as they were. Raising the event is left to the caller.
    if (mTpEntity != nullptr && mTpEntity->mIsUsedTerminateTimer) {
        SipRtn r = mSetTimer(uTrue);
        if (r != sipRtn_OK)
            return r;
    }
    if (pTpInfo != nullptr) {
        // The whole record is about to be overwritten, so the cluster id is first carried over
        // into the caller's copy. A new connection arrives with mClusterId 0: a transport in
        // cluster 3 keeps 3 and takes only the other fields.
        pTpInfo->mClusterId = mTpInfo.mClusterId;
        mTpInfo = *pTpInfo;
    }
    mTpState = sipTpStateConnect;
    return sipRtn_OK;
}

SipRtn SipTp::mMoveToCancelState()
{
    mTpState = sipTpStateCancel;
    // Only forgets the connection and does not close it. Raising the event is the caller's part
    // here, as it is in the close and overflow moves.
    u.mTCPConn = nullptr;
    return sipRtn_OK;
}

SipRtn SipTp::mMoveToCloseState()
{
    mTpState = sipTpStateClose;
    u.mTCPConn = nullptr;
    return sipRtn_OK;
}

SipRtn SipTp::mMoveToOverflowState()
{
    // Unlike cancel and close, the connection pointer is kept, and sipCTCPHandleEventFn raises no
    // event for this state.
    mTpState = sipTpStateOverflow;
    return sipRtn_OK;
}

// Arms one of two timers: the idle watch (isGlobal), which checks for traffic, or the terminate
// timer, which closes the transport after mTermTimerValue. Both carry this as user pointer, so
// they must be stopped before the record goes away.
SipRtn SipTp::mSetTimer(Boolean isGlobal)
{
    SipTpEntity* e = mTpEntity;
    if (e == nullptr || !e->mIsUsedTerminateTimer) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mSetTimer] mIsUsedTerminateTimer = uFalse");
        return sipRtn_InternalErr;
    }
    BkRtn br;
    if (!isGlobal) {
        if (e->mTermTimerValue == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mSetTimer] Timer Value is NULL");
            return sipRtn_InternalErr;
        }
        xui32 id = 0;
        br = bkTTmSet(e->mTermTimerValue, 1, termTimerCallBk, this, &id, nullptr, 0, TTM_100Msec, 0);
        // An id of 0 counts as failure even with a success code, because 0 in mTerminateTmrId and
        // mGlobalTermTmrId means that no timer is running.
        if (br != bkRtn_SUCCESS || id == 0)
            return br != bkRtn_SUCCESS ? STR_BkRtn2SipRtn(br) : sipRtn_InternalErr;
        mTerminateTmrId = id;
    } else {
        // One idle watch per transport: a second would outlive every cancel.
        if (mGlobalTermTmrId != 0)
            return sipRtn_OK;
        xui32 id = 0;
        br = bkTTmSet(SIP_TP_GLOBAL_TERM_MS, 0, globalTermTimerCallBk, this, &id, nullptr, 0,
                      TTM_100Msec, 0);
        if (br != bkRtn_SUCCESS || id == 0)
            return br != bkRtn_SUCCESS ? STR_BkRtn2SipRtn(br) : sipRtn_InternalErr;
        mGlobalTermTmrId = id;
    }
    return sipRtn_OK;
}

SipRtn SipTp::mCancelTimer(Boolean isGlobal)
{
    SipTpEntity* e = mTpEntity;
    if (e == nullptr || !e->mIsUsedTerminateTimer) {
        ULOG(LOG_WARN, MOD_LIBPS, kSrc, "SipTp::mCancelTimer] mIsUsedTerminateTimer = uFalse");
        return sipRtn_InternalErr;
    }
    xui32* pId = isGlobal ? &mGlobalTermTmrId : &mTerminateTmrId;
    // Cancelling a timer that is not running is an error here, so callers test the id first, as
    // mTermTp does. The id is cleared only after a successful cancel, so a failed one can be tried
    // again.
    if (*pId == 0)
        return sipRtn_InternalErr;
    BkRtn br = bkTTmCancel(*pId);
    if (br != bkRtn_SUCCESS)
        return STR_BkRtn2SipRtn(br);
    *pId = 0;
    return sipRtn_OK;
}

// Clears both timers whatever mIsUsedTerminateTimer says and ignores cancel errors, so it can be
// called at any time and repeated: a second call finds both ids 0 and does nothing.
void SipTp::mStopTimers()
{
    if (mGlobalTermTmrId != 0) {
        bkTTmCancel(mGlobalTermTmrId);
        mGlobalTermTmrId = 0;
    }
    if (mTerminateTmrId != 0) {
        bkTTmCancel(mTerminateTmrId);
        mTerminateTmrId = 0;
    }
}

// Closes the socket, stops the timers, moves to the close state and raises the event, in that
// order. The early error returns raise no event. In relay mode there is no socket step and only
// the record is closed.
SipRtn SipTp::mTermTp()
{
    SipTpEntity* e = mTpEntity;
    if (e == nullptr)
        return sipRtn_InternalErr;
    if (!e->mIsRelay) {
        switch (mProtocol) {
        case sipProtocol_udp: {
            if (u.mUDPConn == nullptr)
                return sipRtn_InternalErr;
            // Reached when a receive function, called from mReadPkt, tries to terminate the
            // transport it was called for. It is refused before anything has changed, so the same
            // call can be made again once the read handler has returned.
            if (gUdpReading == this) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mTermTp] endpoint is being read");
                return sipRtn_BadState;
            }
            BkRtn br = bkUDPClose(u.mUDPConn);
            if (br != bkRtn_SUCCESS)
                return STR_BkRtn2SipRtn(br);
            u.mUDPConn = nullptr;
            mTpState = sipTpStateClose;
            break;
        }
        case sipProtocol_tcp: {
            if (mBkCTCPEntity == nullptr || u.mTCPConn == nullptr)
                return sipRtn_InternalErr;
            BkRtn br = bkCTCPRequestDisConn(mBkCTCPEntity, u.mTCPConn);
            if (br != bkRtn_SUCCESS)
                return STR_BkRtn2SipRtn(br);
            break;
        }
        case sipProtocol_tls:
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTp::mTermTp] TLS");
            break;
        default:
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTp::mTermTp] Unknown Protocol Type(%s)",
                 STR_SipProtocol(mProtocol));
            return sipRtn_UnknownType;
        }
    }
    // When termTimerCallBk is the caller, the id is already 0 and this step is skipped; otherwise
    // a pending terminate is cancelled here so that it does not fire on a closed transport.
    if (e->mIsUsedTerminateTimer && mTerminateTmrId != 0) {
        SipRtn r = mCancelTimer(uFalse);
        if (r != sipRtn_OK)
            return r;
    }
    // A closed record keeps no idle watch.
    mStopTimers();
    // The state is set before the event, so both event functions are told of the close state.
    mMoveToCloseState();
    mRaise();
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "SipTp::mTermTp] Disconnected!");
    return sipRtn_OK;
}

// --- Callbacks ---------------------------------------------------------------------

Boolean globalTermTimerCallBk(BkTTm* pTm)
{
    SipTp* pTp = pTm != nullptr ? static_cast<SipTp*>(pTm->mUserPtr) : nullptr;
    if (pTp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "globalTermTimerCallBk] No Tp");
        return uFalse;
    }
    // The flag covers the time since the last tick. With a packet in the first period and none in
    // the second, the first tick clears the flag and goes on, and the second finds it clear and
    // arms the terminate timer. Closing thus takes a full quiet period plus mTermTimerValue.
    if (pTp->mIsUsedTp) {
        pTp->mIsUsedTp = uFalse;
        return uTrue;
    }
    // One terminate at a time: arming another would close the transport twice.
    if (pTp->mTerminateTmrId != 0)
        return uTrue;
    SipRtn r = pTp->mSetTimer(uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "globalTermTimerCallBk] mSetTimer Fail(%s)", STR_SipRtn(r));
        // The watch ends with uFalse, so its id must go too; otherwise mSetTimer(uTrue) would take
        // it as still running and never arm a new one.
        pTp->mGlobalTermTmrId = 0;
        return uFalse;
    }
    pTp->mIsUsedTp = uFalse;
    return uTrue;
}

Boolean termTimerCallBk(BkTTm* pTm)
{
    SipTp* pTp = pTm != nullptr ? static_cast<SipTp*>(pTm->mUserPtr) : nullptr;
    if (pTp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "termTimerCallBk] No Tp");
        return uFalse;
    }
    // This run is its last: nothing is left to cancel.
    pTp->mTerminateTmrId = 0;
    // If this fails before the timers are stopped, a running idle watch stays in place. As
    // mTerminateTmrId is already 0, a later quiet tick can arm another terminate and the close is
    // tried again.
    SipRtn r = pTp->mTermTp();
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "termTimerCallBk] mTermTp() Fail(%s)", STR_SipRtn(r));
    return uFalse;
}

void sipUDPHandleEventFn(BkUDP* pUDPConn, BkUDPState state)
{
    BkUDPInfo info;
    if (pUDPConn == nullptr || bkUDPGetInfo(pUDPConn, &info) != bkRtn_SUCCESS ||
        info.mUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUDPHandleEventFn] No Tp for the endpoint");
        return;
    }
    // UDP has no connection to wait for: an endpoint that listens can already send and receive, so
    // this state leads straight to the connect state. The nullptr below keeps the addresses given
    // to mInitTp.
    if (state != bkUDPStateLISTEN)
        return;
    SipTp* pTp = static_cast<SipTp*>(info.mUserPtr);
    SipRtn r = pTp->mMoveToConnectState(nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUDPHandleEventFn] mMoveToConnectState Fail(%s)",
             STR_SipRtn(r));
        return;
    }
    pTp->mRaise();
}

void sipUDPHandleRecvFn(BkUDP* pUDPConn, BkUDPRecvInfo* pRecvInfo)
{
    BkUDPInfo info;
    if (pUDPConn == nullptr || pRecvInfo == nullptr ||
        bkUDPGetInfo(pUDPConn, &info) != bkRtn_SUCCESS || info.mUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUDPHandleRecvFn] No Tp for the endpoint");
        return;
    }
    // The length is signed and is cast to unsigned below: -1 would turn into 4294967295 bytes, so
    // zero and negative lengths must stop here.
    if (pRecvInfo->mReadLen <= 0)
        return;
    SipTp* pTp = static_cast<SipTp*>(info.mUserPtr);
    // The earlier value is saved and put back, not set to null, so that a read nested inside
    // another one leaves the outer transport still marked as being read.
    SipTp* outer = gUdpReading;
    gUdpReading = pTp;
    SipRtn r = pTp->mReadPkt(pRecvInfo->mReadBuff, (xui32)pRecvInfo->mReadLen,
                             &pRecvInfo->mReadRemAddr, nullptr);
    gUdpReading = outer;
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipUDPHandleRecvFn] mReadPkt Fail(%s)", STR_SipRtn(r));
        return;
    }
    // Set only after a successful read, so refused packets do not hold off the idle close, while
    // skipped empty lines and answered requests do. As pTp is written to after mReadPkt, the
    // record has to outlive the functions called from there.
    pTp->mIsUsedTp = uTrue;
}

void sipCTCPHandleRecvFn(BkCTCPEntity* pTCPEntity, BkCTCPConn* pTCPConn, xc8* pReadPkt,
                         xui32 pktLen)
{
    void* user = nullptr;
    BkCTCPConnInfo info;
    if (pTCPEntity == nullptr || pTCPConn == nullptr ||
        bkCTCPConnGetUserPtr(pTCPConn, &user) != bkRtn_SUCCESS || user == nullptr ||
        bkCTCPConnGetInfo(pTCPConn, &info) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleRecvFn] No Tp for the connection");
        return;
    }
    SipTp* pTp = static_cast<SipTp*>(user);
    // A stream read brings no sender of its own, so the peer address is taken from the connection.
    // The last argument is the null pTpInfo, which mReadPkt accepts only outside relay mode.
    SipRtn r = pTp->mReadPkt(pReadPkt, pktLen, &info.mPeerAddr.mBkAddr, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleRecvFn] mReadPkt Fail(%s)", STR_SipRtn(r));
        return;
    }
    pTp->mIsUsedTp = uTrue;
}

namespace {
// State change with an event only when the state moved.
void moveAndRaise(SipTp* pTp, SipTpState st)
{
    if (pTp->mTpState == st)
        return;
    pTp->mTpState = st;
    pTp->mRaise();
}

// The record goes once both event functions have returned.
void raiseAndDelete(SipTp* pTp)
{
    // The event comes first because it reads the record. After mDeleteTp the pointer must not be
    // used again, and the callers leave their switch at once.
    pTp->mRaise();
    SipRtn r = pTp->mTpEntity->mDeleteTp(pTp);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn]mDeleteTp fail(%s)", STR_SipRtn(r));
}
} // namespace

// Turns connection states into transport states. The user pointer leads to the transport that
// opened or owns the connection. Close, abort and cancel also delete the record, overflow changes
// the state without an event, and connected may create a new transport.
void sipCTCPHandleEventFn(BkCTCPEntity* pTCPEntity, BkCTCPConn* pTCPConn, BkCTCPState state)
{
    if (pTCPEntity == nullptr || pTCPConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] entity(%p) or conn(%p) is NULL",
             (void*)pTCPEntity, (void*)pTCPConn);
        return;
    }
    void* user = nullptr;
    BkCTCPConnInfo info;
    if (bkCTCPConnGetUserPtr(pTCPConn, &user) != bkRtn_SUCCESS || user == nullptr ||
        bkCTCPConnGetInfo(pTCPConn, &info) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] No Tp for the connection(%d)",
             (int)state);
        return;
    }
    SipTp* pTp = static_cast<SipTp*>(user);
    // moveAndRaise copes with a missing entity, but raiseAndDelete and the accept path use
    // mTpEntity without a test, so the check is made once for all states.
    if (pTp->mTpEntity == nullptr)
        return;
    switch (state) {
    case bkCTCPStateINIT:
        moveAndRaise(pTp, sipTpStateInit);
        break;
    case bkCTCPStateLISTEN:
        moveAndRaise(pTp, sipTpStateListen);
        break;
    case bkCTCPStateFDMAX:
        moveAndRaise(pTp, sipTpStateFdMax);
        break;
    case bkCTCPStateBADDATA:
        moveAndRaise(pTp, sipTpStateBadData);
        break;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT: {
        SipTpState st = state == bkCTCPStateCLOSE ? sipTpStateClose : sipTpStateAbort;
        // The connection is released when this returns.
        pTp->u.mTCPConn = nullptr;
        // The same state twice gives one event and one delete. This also holds after mTermTp,
        // which sets the close state and raises its event itself: a CLOSE that follows does
        // nothing more here.
        if (pTp->mTpState == st)
            break;
        pTp->mTpState = st;
        raiseAndDelete(pTp);
        break;
    }
    case bkCTCPStateCANCEL: {
        // Read before the move, which overwrites it. After an abort the event has been raised and
        // the delete requested, so a cancel that follows must not do either again.
        SipTpState before = pTp->mTpState;
        pTp->mMoveToCancelState();
        if (before == sipTpStateAbort)
            break;
        raiseAndDelete(pTp);
        break;
    }
    case bkCTCPStateOVERFLOW:
        pTp->mMoveToOverflowState();
        break;
    case bkCTCPStateCONNECTED: {
        SipTpInfo ti;
        memset(&ti, 0, sizeof(ti));
        ti.mProtocol = sipProtocol_tcp;
        addrFromBk(&info.mLocAddr.mBkAddr, &ti.mLocalAddr);
        addrFromBk(&info.mPeerAddr.mBkAddr, &ti.mRemoteAddr);
        ti.mClusterId = 0;
        ti.mIsSigComp = uFalse;
        // For an accepted connection pTp is the listening transport, which keeps its own state and
        // addresses. The new connection gets a record of its own, pNew, created with ti, and the
        // connect event carries the uid of pNew.
        if (info.mChoice == bkCTCPChoiceGClient) {
            SipTp* pNew = nullptr;
            SipRtn r = pTp->mTpEntity->mCreateTcpGClient(pTCPEntity, pTCPConn, &ti, &pNew);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] mCreateTcpGClient() Fail");
                return;
            }
            // The nullptr leaves the addresses as mCreateTcpGClient set them up from ti. In the
            // other branch the transport exists already, so ti is passed in to replace the
            // requested addresses with the real ones.
            r = pNew->mMoveToConnectState(nullptr);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] mMoveToConnectState Fail(%s)",
                     STR_SipRtn(r));
                return;
            }
            pNew->mRaise();
        } else {
            SipRtn r = pTp->mMoveToConnectState(&ti);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] mMoveToConnectState Fail(%s)",
                     STR_SipRtn(r));
                return;
            }
            pTp->mRaise();
        }
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipCTCPHandleEventFn] unknown TCP state(%d)", (int)state);
        break;
    }
}
