// The relay and transport API of the SIP stack.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "SipLayerOf.h"

namespace {
// Lets an application open, find, use and close SIP transports through ids, not pointers. The
// functions check their arguments, get the SipTpEntity from the SipEntity and work on the SipTp
// records it finds or creates. Set-up runs in the order mCreateTp, mInitTp, then the start of the
// server or client, and a failure after creation deletes the record again. In relay mode, switched
// on by sipSetRelay, sends by description use the one relay transport, received text comes in
// through sipTpPushMsg, and sipMakeTp starts no UDP or TCP client of its own.
const char kSrc[] = "SipApi.cpp";

// Looks at the declared host type alone; the host text is not parsed.
bool isIpHost(const SipAddress& a)
{
    return a.mHost.mType == sipHostType_IPv4 || a.mHost.mType == sipHostType_IPv6;
}

// The transport a per-transport getter or setter works on, with its
// result: a missing id or argument is a bad argument.
SipTp* argTp(SipEntity* pEntity, SipTpId tpId, const void* arg, SipRtn* pRtn)
{
    // On null, sipLayerOf has put the reason in *pRtn. The functions below depend on that, since
    // they return their own r without setting it first.
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, pRtn);
    if (e == nullptr)
        return nullptr;
    // Id 0 stands for no transport throughout this API.
    if (tpId == 0 || arg == nullptr) {
        *pRtn = sipRtn_BadArg;
        return nullptr;
    }
    // When a transport is found, callers ignore *pRtn and return their own result.
    SipTp* pTp = e->mFindTp(tpId);
    if (pTp == nullptr)
        *pRtn = sipRtn_NotExist;
    return pTp;
}

// Deletes a record a failed set-up made; the deletion's failure wins.
SipRtn dropNew(SipTpEntity* e, SipTp* pTp, SipRtn r)
{
    // pTp must not be used after this call. Returning r when the deletion works lets a set-up
    // function end with one return statement and still report its first error.
    SipRtn d = e->mDeleteTp(pTp);
    if (d != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "mDeleteTp() Fail(%s)", STR_SipRtn(d));
        return d;
    }
    return r;
}

// Address checks and the transport of a send by description.
SipRtn sendTarget(SipTpEntity* e, SipTpInfo* pTpInfo, SipTp** ppTp)
{
    // UDP must name its local address, TCP may leave the host blank, and other protocols skip the
    // local test. With a blank local host and an IPv4 remote, TCP passes and UDP is refused.
    bool checkLocal = pTpInfo->mProtocol == sipProtocol_udp ||
                      (pTpInfo->mProtocol == sipProtocol_tcp &&
                       pTpInfo->mLocalAddr.mHost.mValue[0] != 0);
    if ((checkLocal && !isIpHost(pTpInfo->mLocalAddr)) || !isIpHost(pTpInfo->mRemoteAddr)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSend] Address Type is neither IPv4 or IPv6");
        return sipRtn_BadArg;
    }
    SipTp* pTp;
    // The relay transport carries the message whatever the addresses say; they are checked above
    // and later go to mSendEncMsg with the text.
    if (e->mIsRelay) {
        pTp = e->mFindTp(e->mRelayTpId);
        if (pTp == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSend] Not Exist Tp");
            return sipRtn_NotAlloc;
        }
    } else {
        // The lookup gets a copy, so the description the caller then sends with stays exactly as
        // given.
        SipTpInfo q = *pTpInfo;
        pTp = e->mFindTp(&q);
        if (pTp == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSend] Not Exist Tp[L:%.64s:%d, R:%.64s:%d]",
                 q.mLocalAddr.mHost.mValue, (int)q.mLocalAddr.mPort, q.mRemoteAddr.mHost.mValue,
                 (int)q.mRemoteAddr.mPort);
            return sipRtn_NotAlloc;
        }
    }
    *ppTp = pTp;
    return sipRtn_OK;
}
} // namespace

// --- Relay mode ----------------------------------------------------------------

SipRtn sipSetRelay(SipEntity* pEntity, SipTpRelayFn relayFn, xui8 instNum)
{
    if (pEntity == nullptr || relayFn == nullptr)
        return sipRtn_BadArg;
    if (pEntity->mTpEntity == nullptr)
        return sipRtn_InternalErr;
    pEntity->mTpEntity->mRelayFn = relayFn;
    pEntity->mTpEntity->mIsRelay = uTrue;
    // Relay mode is recorded both on the entity and on its transport layer. The functions here
    // test the layer's flag, so both have to be set together.
    pEntity->mIsRelay = uTrue;
    pEntity->mInstNum = instNum;
    return sipRtn_OK;
}

SipRtn sipMakeRelayTp(SipEntity* pEntity, SipTpId* pTpId)
{
    if (pEntity == nullptr || pTpId == nullptr)
        return sipRtn_BadArg;
    SipTpEntity* e = pEntity->mTpEntity;
    if (e == nullptr || !e->mIsRelay) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMakeRelayTp] No Relay Mode");
        return sipRtn_NotExist;
    }
    // The relay transport has no addresses or protocol of its own, so it is described by an
    // all-zero record.
    SipTpInfo zero;
    memset(&zero, 0, sizeof(zero));
    SipTp* pTp = nullptr;
    // uTrue is passed for the relay transport; sipOpenServer and sipMakeTp pass uFalse.
    SipRtn r = e->mCreateTp(&zero, &pTp, uTrue);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMakeRelayTp] mCreateTp() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    r = pTp->mInitTp(e, &zero, nullptr);
    // From here on a record exists, so errors go through dropNew. A failed mCreateTp above returns
    // directly.
    if (r != sipRtn_OK)
        return dropNew(e, pTp, r);
    *pTpId = pTp->mUid;
    return sipRtn_OK;
}

SipRtn sipGetRelayTp(SipEntity* pEntity, SipTpId* pTpId)
{
    if (pEntity == nullptr || pTpId == nullptr)
        return sipRtn_BadArg;
    SipTpEntity* e = pEntity->mTpEntity;
    // A zero mRelayTpId means that no relay transport has been recorded yet.
    if (e == nullptr || !e->mIsRelay || e->mRelayTpId == 0)
        return sipRtn_NotExist;
    *pTpId = e->mRelayTpId;
    return sipRtn_OK;
}

// Feeds a message that arrived through the relay into the stack as if the relay transport had read
// it, with tpInfo telling where it came from. Refused when relay mode is off.
SipRtn sipTpPushMsg(SipEntity* pEntity, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen)
{
    if (pEntity == nullptr || pMsg == nullptr || msgLen == 0)
        return sipRtn_BadArg;
    SipTpEntity* e = pEntity->mTpEntity;
    if (e == nullptr)
        return sipRtn_InternalErr;
    if (!e->mIsRelay) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpPushMsg] This api does not operate in Relay Mode ");
        return sipRtn_BadState;
    }
    // Looked up by id on each call, so a transport that has gone gives sipRtn_NotExist and not a
    // stale pointer.
    SipTp* pTp = e->mFindTp(e->mRelayTpId);
    if (pTp == nullptr)
        return sipRtn_NotExist;
    SipRtn r = pTp->mReadPkt(pMsg, msgLen, nullptr, &tpInfo);
    // The read counted what it refused; the start of the text is enough to
    // find the message in a debug log.
    if (r != sipRtn_OK && ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        xc8 head[96];
        // At most 64 bytes of the message are shown: a 1500-byte message logs its first 64, a
        // 40-byte one all 40.
        sipMsgUtilLogText(pMsg, msgLen < 64 ? msgLen : 64, head, sizeof(head));
        uLogGen(LOG_DEB0, kSrc, __LINE__, "sipTpPushMsg] %u bytes not read(%s): %s", (unsigned)msgLen,
                STR_SipRtn(r), head);
    }
    return r;
}

// Sets a callback separate from the one sipTpRegCb registers, so the two can be in place together.
SipRtn sipTpRegCbForDF(SipEntity* pEntity, SipTpEventFnForDF tpEventFnForDF)
{
    if (pEntity == nullptr || tpEventFnForDF == nullptr)
        return sipRtn_BadArg;
    if (pEntity->mTpEntity == nullptr)
        return sipRtn_InternalErr;
    pEntity->mTpEntity->mTpEventFnForDF = tpEventFnForDF;
    return sipRtn_OK;
}

// Closes the TCP transports of a relay one by one. A transport that fails is logged and the loop
// goes on, so sipRtn_OK means that the scan was made, not that each one closed.
SipRtn sipTpTermAllTcp(SipEntity* pEntity)
{
    if (pEntity == nullptr)
        return sipRtn_BadArg;
    SipTpEntity* e = pEntity->mTpEntity;
    if (e == nullptr || !e->mIsRelay) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpTermAllTcp] TpEntitys does not relay mode");
        return sipRtn_InternalErr;
    }
    // Walks ids and not a list, so deleting a record does not disturb the scan. It starts at 1
    // because 0 is no id, and unused ids come back as null and are skipped.
    for (xui32 i = 1; i < e->mTpArray->mScanBound(); i++) {
        SipTp* pTp = e->mFindTp((SipTpId)i);
        if (pTp == nullptr || pTp->mProtocol != sipProtocol_tcp)
            continue;
        SipRtn r = pTp->mTermTp();
        // Termination comes first, and a record whose termination failed is kept. sipRtn_NotFree
        // serves the log line below.
        if (r == sipRtn_OK && e->mDeleteTp(pTp) != sipRtn_OK)
            r = sipRtn_NotFree;
        if (r != sipRtn_OK)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpTermAllTcp] sipTermTp() Fail(%s)", STR_SipRtn(r));
    }
    return sipRtn_OK;
}

// --- Transports ------------------------------------------------------------------

SipRtn sipOpenServer(SipEntity* pEntity, SipServerInfo serverInfo, void* pUserPtr,
                     SipTpId* pTpId)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pTpId == nullptr)
        return sipRtn_BadArg;
    SipTpInfo info;
    memset(&info, 0, sizeof(info));
    info.mProtocol = serverInfo.mProtocol;
    info.mClusterId = serverInfo.mClusterId;
    // A UDP server needs an address to bind. A TCP server with a blank host skips the check, and
    // its local address, port included, stays zero in info.
    if (serverInfo.mProtocol == sipProtocol_udp ||
        (serverInfo.mProtocol == sipProtocol_tcp && serverInfo.mAddr.mHost.mValue[0] != 0)) {
        if (!isIpHost(serverInfo.mAddr)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipOpenServer] Address Type(%d) is neither IPv4 or IPv6",
                 (int)serverInfo.mAddr.mHost.mType);
            return sipRtn_BadArg;
        }
        info.mLocalAddr = serverInfo.mAddr;
        // In relay mode the TCP record keeps the host but not the port.
        if (e->mIsRelay && serverInfo.mProtocol == sipProtocol_tcp)
            info.mLocalAddr.mPort = 0;
    }
    SipTp* pTp = nullptr;
    r = e->mCreateTp(&info, &pTp, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipOpenServer] mCreateTp(%s) Fail(%s)",
             STR_SipServerInfo(&serverInfo), STR_SipRtn(r));
        return r;
    }
    r = pTp->mInitTp(e, &info, pUserPtr);
    if (r != sipRtn_OK)
        return dropNew(e, pTp, r);
    // Starting the server comes last because it works on a record that mInitTp has filled. *pTpId
    // is set after this succeeds, so a caller does not get the id of a deleted record.
    r = pTp->mInitServer();
    if (r != sipRtn_OK)
        return dropNew(e, pTp, r);
    *pTpId = pTp->mUid;
    return sipRtn_OK;
}

// Returns the id of a transport that matches tpInfo, or creates one. tpInfo is a by-value copy, so
// the fields cleared below do not change the caller's.
SipRtn sipMakeTp(SipEntity* pEntity, SipTpInfo tpInfo, SipTpId* pTpId, Boolean isPermanent)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pTpId == nullptr)
        return sipRtn_BadArg;
    if (tpInfo.mProtocol == sipProtocol_udp) {
        if (!isIpHost(tpInfo.mLocalAddr)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMakeTp] Address Type(%d) is neither IPv4 or IPv6",
                 (int)tpInfo.mLocalAddr.mHost.mType);
            return sipRtn_BadArg;
        }
        memset(&tpInfo.mRemoteAddr, 0, sizeof(tpInfo.mRemoteAddr));
    } else if (tpInfo.mProtocol == sipProtocol_tcp) {
        if (!isIpHost(tpInfo.mRemoteAddr)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipMakeTp] Address Type(%d) is neither IPv4 or IPv6",
                 (int)tpInfo.mRemoteAddr.mHost.mType);
            return sipRtn_BadArg;
        }
        // A relay's TCP transport is searched for and created by its remote address without a
        // local one.
        if (e->mIsRelay)
            memset(&tpInfo.mLocalAddr, 0, sizeof(tpInfo.mLocalAddr));
    }
    SipTp* pTp = e->mFindTp(&tpInfo);
    // An existing transport is handed back as it is; isPermanent applies to a newly created one.
    if (pTp != nullptr) {
        *pTpId = pTp->mUid;
        return sipRtn_OK;
    }
    r = e->mCreateTp(&tpInfo, &pTp, uFalse);
    if (r != sipRtn_OK)
        return r;
    r = pTp->mInitTp(e, &tpInfo, nullptr);
    if (r != sipRtn_OK)
        return dropNew(e, pTp, r);
    if (isPermanent)
        pTp->mIsPermanent = uTrue;
    // UDP has no handshake to wait for, so it goes to mRaiseToTrs at once, in relay mode too,
    // where mInitUDP is skipped. A relay's TCP record gets no client start here; sipTpSetTpState
    // moves it to the connected state later.
    if (tpInfo.mProtocol == sipProtocol_udp) {
        if (!e->mIsRelay) {
            r = pTp->mInitUDP();
            if (r != sipRtn_OK)
                return dropNew(e, pTp, r);
        }
        pTp->mRaiseToTrs();
    } else if (tpInfo.mProtocol == sipProtocol_tcp && !e->mIsRelay) {
        r = pTp->mInitTCPClient();
        if (r != sipRtn_OK)
            return dropNew(e, pTp, r);
    }
    *pTpId = pTp->mUid;
    return sipRtn_OK;
}

SipRtn sipFindTp(SipEntity* pEntity, SipTpInfo tpInfo, SipTpId* pTpId)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pTpId == nullptr)
        return sipRtn_BadArg;
    SipTp* pTp = e->mFindTp(&tpInfo);
    if (pTp == nullptr)
        return sipRtn_NotExist;
    *pTpId = pTp->mUid;
    return sipRtn_OK;
}

// Ends the connection and then deletes its record. If mTermTp fails the record stays and the id
// can be tried again; sipRtn_NotFree means that the connection ended but the record was not
// released.
SipRtn sipTermTp(SipEntity* pEntity, SipTpId tpId)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (tpId == 0)
        return sipRtn_BadArg;
    SipTp* pTp = e->mFindTp(tpId);
    if (pTp == nullptr)
        return sipRtn_NotExist;
    r = pTp->mTermTp();
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTermTp] mTermTp() Fail(%s)", STR_SipRtn(r));
        return r;
    }
    if (e->mDeleteTp(pTp) != sipRtn_OK)
        return sipRtn_NotFree;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "sipTermTp] Connection Terminate OK!");
    return sipRtn_OK;
}

// Sends encoded text over a known transport to remoteAddr. In relay mode this form is refused, and
// the overloads that take a SipTpInfo are the ones to use.
SipRtn sipTpSend(SipEntity* pEntity, SipTpId tpId, SipAddress remoteAddr, xc8* pMsg,
                 xui32 msgLen)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (tpId == 0 || pMsg == nullptr || msgLen == 0)
        return sipRtn_BadArg;
    if (e->mIsRelay) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSend] Do not use this func in Relay mode");
        return sipRtn_BadArg;
    }
    if (!isIpHost(remoteAddr))
        return sipRtn_BadArg;
    SipTp* pTp = e->mFindTp(tpId);
    if (pTp == nullptr)
        return sipRtn_NotAlloc;
    // Starts from the transport's own description and changes the remote in a local copy, so a UDP
    // transport shared by several peers keeps its record unchanged.
    SipTpInfo info = pTp->mTpInfo;
    info.mRemoteAddr = remoteAddr;
    return pTp->mSendEncMsg(pMsg, msgLen, &info);
}

// Sends encoded text over the transport that sendTarget picks. The last parameter has no name and
// is ignored, so no id is written back.
SipRtn sipTpSend(SipEntity* pEntity, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen, SipTpId*)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pMsg == nullptr || msgLen == 0)
        return sipRtn_BadArg;
    SipTp* pTp = nullptr;
    r = sendTarget(e, &tpInfo, &pTp);
    if (r != sipRtn_OK)
        return r;
    return pTp->mSendEncMsg(pMsg, msgLen, &tpInfo);
}

// Encodes the message and sends it over the transport that sendTarget picks, then optionally
// returns the text. Failures after the target is found are all reported as sipRtn_InternalErr.
SipRtn sipTpSend(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncBuff,
                 xui32* pEncLen)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    SipTp* pTp = nullptr;
    r = sendTarget(e, &tpInfo, &pTp);
    if (r != sipRtn_OK)
        return r;
    // A stream has no message borders, so the receiver needs Content-Length to find the end of the
    // body. UDP ends a message with its datagram and goes without this step.
    if (tpInfo.mProtocol == sipProtocol_tcp || tpInfo.mProtocol == sipProtocol_tls) {
        xc8 name[] = "Content-Length";
        SipMsgHdrValue v{nullptr, 0};
        SipRtn hr = sipMsgGetHdrValue(msgId, name, &v, 0);
        // Added when missing; a value already in the message is left alone. The header is added to
        // the message itself, so a second send of the same msgId finds it. An empty body gives
        // length 0.
        if (hr == sipRtn_NotExist) {
            SipMsgBody body{nullptr, 0};
            if (sipMsgGetBody(msgId, &body) != sipRtn_OK)
                return sipRtn_InternalErr;
            xui32 len = body.mLength;
            if (sipMsgAddValue(msgId, sipMsgPDU_ContLength, &len, sizeof(len), uFalse) != sipRtn_OK)
                return sipRtn_InternalErr;
        } else if (hr != sipRtn_OK) {
            return sipRtn_InternalErr;
        }
    }
    // The one text of a send by message: static, the layer runs on one thread.
    static xc8 encBuff[SIP_TP_ENC_BUFF_LEN];
    xui32 encLen = 0;
    // An encode that succeeds with no text counts as a failure, so an empty message is not sent.
    if (sipMsgEncode(msgId, encBuff, sizeof(encBuff), &encLen) != sipRtn_OK || encLen == 0)
        return sipRtn_InternalErr;
    if (pTp->mSendEncMsg(encBuff, encLen, &tpInfo) != sipRtn_OK)
        return sipRtn_InternalErr;
    // Only the encLen bytes are copied, without adding a NUL. No buffer size is passed in, so the
    // caller must provide room for the largest text, SIP_TP_ENC_BUFF_LEN bytes.
    if (pEncBuff != nullptr)
        memcpy(pEncBuff, encBuff, encLen);
    if (pEncLen != nullptr)
        *pEncLen = encLen;
    return sipRtn_OK;
}

SipRtn sipTpSetBuffLen(SipEntity* pEntity, xui32 buffLen, xui32 recvNum)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (buffLen == 0)
        return sipRtn_BadArg;
    // A length above SIP_TP_BUFF_LEN is cut to it without an error, while 0 was refused above. A
    // recvNum of 0 is raised to 1.
    e->mReadBuffLen = buffLen > SIP_TP_BUFF_LEN ? SIP_TP_BUFF_LEN : buffLen;
    e->mReceiveNum = recvNum == 0 ? 1 : recvNum;
    return sipRtn_OK;
}

SipRtn sipTpSetTermTmrValue(SipEntity* pEntity, xui32 timerValue)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    // Value and switch change together: 0 turns the terminate timer off, and any other value turns
    // it on.
    e->mTermTimerValue = timerValue;
    e->mIsUsedTerminateTimer = timerValue != 0 ? uTrue : uFalse;
    return sipRtn_OK;
}

SipRtn sipTpGetTermTmrValue(SipEntity* pEntity, xui32* pTimerValue)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pTimerValue == nullptr)
        return sipRtn_BadArg;
    *pTimerValue = e->mTermTimerValue;
    return sipRtn_OK;
}

SipRtn sipTpGetTpNum(SipEntity* pEntity, xui32* pMaxTpObjNum, xui32* pHoldTpObjNum)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (pMaxTpObjNum == nullptr || pHoldTpObjNum == nullptr)
        return sipRtn_BadArg;
    // Both counts are reported less one, in keeping with id 0 being no transport: an array maximum
    // of 101 is given as 100, and 5 held as 4.
    if (e->mTpArray == nullptr)
        return sipRtn_InternalErr;
    *pMaxTpObjNum = e->mTpArray->mMaxEleNum - 1;
    *pHoldTpObjNum = e->mTpArray->mHoldNum - 1;
    return sipRtn_OK;
}

// Gives a copy of the description as it is now; later changes to the transport do not show in it.
SipRtn sipGetTpInfo(SipEntity* pEntity, SipTpId tpId, SipTpInfo* pTpInfo)
{
    SipRtn r;
    SipTp* pTp = argTp(pEntity, tpId, pTpInfo, &r);
    if (pTp == nullptr)
        return r;
    *pTpInfo = pTp->mTpInfo;
    return sipRtn_OK;
}

SipRtn sipTpRegCb(SipEntity* pEntity, SipTpEventFn tpEventFn)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (tpEventFn == nullptr)
        return sipRtn_BadArg;
    e->mTpEventFnForApp = tpEventFn;
    return sipRtn_OK;
}

// Tells the stack that a TCP connection held by the relay has opened or closed. Other protocols,
// other states and use outside relay mode are refused.
SipRtn sipTpSetTpState(SipEntity* pEntity, SipTpInfo tpInfo, SipTpState state)
{
    SipRtn r;
    SipTpEntity* e = sipLayerOf<&SipEntity::mTpEntity>(pEntity, &r);
    if (e == nullptr)
        return r;
    if (tpInfo.mProtocol != sipProtocol_tcp) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSetTpState] Protocol is not TCP(%s)",
             STR_SipProtocol(tpInfo.mProtocol));
        return sipRtn_BadArg;
    }
    if (!e->mIsRelay) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSetTpState] TpEntitys does not relay mode");
        return sipRtn_InternalErr;
    }
    SipTpId id = 0;
    if (state == sipTpStateConnect) {
        // Repeating a connect finds the transport made before if it still matches. A newly made
        // one is marked permanent.
        r = sipMakeTp(pEntity, tpInfo, &id, uTrue);
        if (r != sipRtn_OK)
            return r;
        // sipMakeTp gives back an id, so the record has to be looked up before its state can be
        // moved.
        SipTp* pTp = e->mFindTp(id);
        if (pTp == nullptr)
            return sipRtn_NotExist;
        return pTp->mMoveToConnectState(nullptr);
    }
    // Closing ends in the normal sipTermTp path, so the record is deleted as well. A connection
    // that is not known gives the error of sipFindTp.
    if (state == sipTpStateClose) {
        r = sipFindTp(pEntity, tpInfo, &id);
        if (r != sipRtn_OK)
            return r;
        return sipTermTp(pEntity, id);
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipTpSetTpState] Invalid Tp State(%s)", STR_SipTpState(state));
    return sipRtn_BadArg;
}

SipRtn sipTpGetUserPtr(SipEntity* pEntity, SipTpId tpId, void** ppUserPtr)
{
    SipRtn r;
    SipTp* pTp = argTp(pEntity, tpId, ppUserPtr, &r);
    if (pTp == nullptr)
        return r;
    *ppUserPtr = pTp->mUserPtr;
    return sipRtn_OK;
}

// Stores the pointer itself and copies nothing behind it, so what it points to must live as long
// as it is in use. A null pUserPtr is refused by argTp as a bad argument.
SipRtn sipTpSetUserPtr(SipEntity* pEntity, SipTpId tpId, void* pUserPtr)
{
    SipRtn r;
    SipTp* pTp = argTp(pEntity, tpId, pUserPtr, &r);
    if (pTp == nullptr)
        return r;
    pTp->mUserPtr = pUserPtr;
    return sipRtn_OK;
}
