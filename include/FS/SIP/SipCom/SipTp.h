// One transport of the SIP stack, and the relay and transport API.
#pragma once

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUDP.h"
#include "FS/SIP/SipCom/SipTpType.h"

constexpr xui32 SIP_TP_BUFF_LEN        = 65536;
constexpr xui32 SIP_TP_GLOBAL_TERM_MS  = 32000;
// Size of the buffer sipTpSend by message encodes into and copies out.
constexpr xui32 SIP_TP_ENC_BUFF_LEN    = 18432;

// Lives in a slot of the transport table; set up by SipTpEntity::mCreateTp
// and mInitTp, never by its constructor.
class SipTp {
public:
    xui32         mUid;
    SipTpEntity*  mTpEntity;
    BkCTCPEntity* mBkCTCPEntity;
    BkWorld*      mWorld;
    SipTpState    mTpState;
    SipTpInfo     mTpInfo;
    SipProtocol   mProtocol;
    xc8           mBuffer[SIP_TP_BUFF_LEN];
    xui32         mBuffUsedLen;
    union {
        BkCTCPConn* mTCPConn;
        BkUDP*      mUDPConn;
    } u;
    xui32         mTerminateTmrId;
    xui32         mGlobalTermTmrId;
    Boolean       mIsUsedTp;
    void*         mUserPtr;
    Boolean       mTracOn;
    Boolean       mIsPermanent;

    SipTp() {}
    ~SipTp() {}

    SipRtn mInitTp(SipTpEntity* pTpEntity, SipTpInfo* pTpInfo, void* pUserPtr);
    // Relay mode passes pTpInfo and no address, sockets the sender's address.
    SipRtn mReadPkt(xc8* readPkt, xui32 readPktLen, BkAddr* readRemAddr, SipTpInfo* pTpInfo);
    SipRtn mSendEncMsg(xc8* pEncMsg, xui32 encMsgLen, SipTpInfo* pTpInfo);
    SipRtn mSendTLS(xc8* pMsg, xui32 msgLen);

    SipRtn mInitServer();
    SipRtn mInitTCPServer();
    SipRtn mInitTCPClient();
    SipRtn mInitUDP();
    SipRtn mMoveToConnectState(SipTpInfo* pTpInfo);
    SipRtn mMoveToCancelState();
    SipRtn mMoveToCloseState();
    SipRtn mMoveToOverflowState();
    SipRtn mSetTimer(Boolean isGlobal);
    SipRtn mCancelTimer(Boolean isGlobal);
    SipRtn mTermTp();
    // Cancels both terminate timers whatever the switch says.
    void   mStopTimers();
    // Both event functions, the application's first.
    void   mRaise();
    // The transaction layer's only.
    void   mRaiseToTrs();
};

// --- Relay mode ----------------------------------------------------------------
SipRtn sipSetRelay(SipEntity* pEntity, SipTpRelayFn relayFn, xui8 instNum);
SipRtn sipMakeRelayTp(SipEntity* pEntity, SipTpId* pTpId);
SipRtn sipGetRelayTp(SipEntity* pEntity, SipTpId* pTpId);
// Decodes exactly msgLen bytes of pMsg; the byte after them is never read.
SipRtn sipTpPushMsg(SipEntity* pEntity, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen);
SipRtn sipTpRegCbForDF(SipEntity* pEntity, SipTpEventFnForDF tpEventFnForDF);
SipRtn sipTpTermAllTcp(SipEntity* pEntity);

// --- Transports ------------------------------------------------------------------
SipRtn sipOpenServer(SipEntity* pEntity, SipServerInfo serverInfo, void* pUserPtr,
                     SipTpId* pTpId);
SipRtn sipMakeTp(SipEntity* pEntity, SipTpInfo tpInfo, SipTpId* pTpId, Boolean isPermanent);
SipRtn sipFindTp(SipEntity* pEntity, SipTpInfo tpInfo, SipTpId* pTpId);
SipRtn sipTermTp(SipEntity* pEntity, SipTpId tpId);
// Socket mode only.
SipRtn sipTpSend(SipEntity* pEntity, SipTpId tpId, SipAddress remoteAddr, xc8* pMsg,
                 xui32 msgLen);
// pTpId is neither read nor written.
SipRtn sipTpSend(SipEntity* pEntity, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen,
                 SipTpId* pTpId);
// pEncBuff, when given, must hold SIP_TP_ENC_BUFF_LEN (18432) bytes.
SipRtn sipTpSend(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncBuff,
                 xui32* pEncLen);
SipRtn sipTpSetBuffLen(SipEntity* pEntity, xui32 buffLen, xui32 recvNum);
SipRtn sipTpSetTermTmrValue(SipEntity* pEntity, xui32 timerValue);
SipRtn sipTpGetTermTmrValue(SipEntity* pEntity, xui32* pTimerValue);
SipRtn sipTpGetTpNum(SipEntity* pEntity, xui32* pMaxTpObjNum, xui32* pHoldTpObjNum);
SipRtn sipGetTpInfo(SipEntity* pEntity, SipTpId tpId, SipTpInfo* pTpInfo);
SipRtn sipTpRegCb(SipEntity* pEntity, SipTpEventFn tpEventFn);
// Relay mode: a TCP connection of the load distributor came up or went down.
SipRtn sipTpSetTpState(SipEntity* pEntity, SipTpInfo tpInfo, SipTpState state);
SipRtn sipTpGetUserPtr(SipEntity* pEntity, SipTpId tpId, void** ppUserPtr);
SipRtn sipTpSetUserPtr(SipEntity* pEntity, SipTpId tpId, void* pUserPtr);
// Terminates both host texts after their end (index 64 included) and marks
// an empty host unspecified with port 0. Always sipRtn_OK.
SipRtn sipUtilFillTpInfo(SipTpInfo* pTpInfo);

// --- Socket and timer callbacks ------------------------------------------------
void    sipCTCPHandleRecvFn(BkCTCPEntity* pTCPEntity, BkCTCPConn* pTCPConn, xc8* pReadPkt,
                            xui32 pktLen);
void    sipCTCPHandleEventFn(BkCTCPEntity* pTCPEntity, BkCTCPConn* pTCPConn, BkCTCPState state);
void    sipUDPHandleRecvFn(BkUDP* pUDPConn, BkUDPRecvInfo* pRecvInfo);
void    sipUDPHandleEventFn(BkUDP* pUDPConn, BkUDPState state);
Boolean termTimerCallBk(BkTTm* pTm);
Boolean globalTermTimerCallBk(BkTTm* pTm);
