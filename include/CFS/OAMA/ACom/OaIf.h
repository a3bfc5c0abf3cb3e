// The OAM link: the agent's one door to the OAM collectors. A manager
// (OaIf) owns an IPC transport (one bundle per inter-process message) and a
// TCP transport (one bundle per TPKT frame), merges their peer reports into
// one stream of events and hands received bundles up unchecked.
//
// Everything runs on the event-loop thread. Transport callbacks may call
// oaIfSend; nothing may call oaIfTerm from inside a callback.
//
// Trust: a peer that connects to a listening TCP transport names its own
// OAM address in its register bundle, and IPC bundles are taken from any
// process of the node. Neither is authenticated; the listener binds only
// to the configured local host.
#pragma once

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Gen/GenArray.h"
#include "BASE/Gen/GenList.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/OAMA/ACom/OaMsgType.h"

// A frame of the stream layer holds 65,000 bytes with its 4-byte header; a
// message of the messaging layer 64,976 body bytes. The transmit buffers
// are larger: a longer bundle fails when it is sent.
constexpr xui32 OA_IF_TX_BUFF_LEN = 65536;
constexpr xui32 OA_IF_TCP_BUNDLE_MAX = BK_CTCP_MAX_MSG_LEN - sizeof(BkCTCPHeadTPKT);
constexpr xui32 OA_IF_IPC_BUNDLE_MAX = IPC_CONN_BODY_MAX;
constexpr xui32 OA_IF_REG_BUNDLE_LEN = OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE;
// The id the agent passes: the transport's default message id.
constexpr xui32 OA_IF_DEFAULT_MSG_ID = 0xFFFFFFFF;

constexpr xui32 OAMA_rqRegMsg = 0x1920DF2;
constexpr xui32 OAMA_rqGenMsg = 0x1920DF3;
constexpr xui32 OAMA_rsRegMsg = 0x2920DF2;
constexpr xui32 OAMA_rsGenMsg = 0x2920DF3;
constexpr xui32 OAMA_nfRegMsg = 0x3920DF2;
constexpr xui32 OAMA_nfGenMsg = 0x3920DF3;

// Null for an id without a name.
const xc8* T_OAMAOaIfIpcMsgName(xi32 MsgId);

struct OaIfTimerInfo {
    xui32   mId; // 0: none
    Boolean mEnabled;
};

// What the manager gives both transports.
typedef OaRtn (*OaIfMgrEventCb)(OaIfType ifType, OaConnId* pSrcId, OaIfEvent event, void* pUserPtr);
typedef OaRtn (*OaIfMgrRecvCb)(OaIfType ifType, OaConnId* pSrcId, xui32 msgId, xuc8* pBuff, xui32 buffLen,
                               void* pUserPtr);
struct OaIfMgrCbInfo {
    OaIfMgrEventCb mEventCb;
    OaIfMgrRecvCb  mRecvCb;
    void*          mUserPtr;
};

// The argument check of the manager and both transports: logs the first
// missing one under src and tells whether there was one.
template <class CbInfo>
bool oaIfNullCbArgs(const char* src, const BkWorld* pBk, const CbInfo* pCbInfo)
{
    const char* bad = pBk == nullptr                  ? "pBk"
                      : pCbInfo == nullptr            ? "pCbInfo"
                      : pCbInfo->mEventCb == nullptr ? "pCbInfo->mEventCb"
                      : pCbInfo->mRecvCb == nullptr  ? "pCbInfo->mRecvCb"
                                                      : nullptr;
    if (bad != nullptr)
        ULOG(LOG_MIN, MOD_LIBOAMA, src, "invalid parameter(%s=null)", bad);
    return bad != nullptr;
}

// --- TCP transport -----------------------------------------------------------

enum OaIfTcpConnGet : xi32 {
    oaIfTcpConnGetInternal = 0, // configured: address from the connection list
    oaIfTcpConnGetExternal = 1, // accepted: address from the peer's register bundle
    oaIfTcpConnGetMax      = 2,
};

struct OaIfTcpInfo {
    OaIfHostInfo mLocalHost;
    Boolean      mIsListen;
};

class OaIfTcpEntity;
typedef void (*oaIfTcpEntityTermCb)(OaIfTcpEntity* pEntity, void* pUserPtr);
struct OaIfTcpEntityCbInfo {
    oaIfTcpEntityTermCb mCb;
    void*               mUserPtr;
};

// One connection to a peer. A configured entity is never given up: when the
// stream layer refuses a connection request, the request is issued again
// every second from the entity's own timer.
class OaIfTcpEntity {
public:
    Boolean             mIsValid;
    OaIfTcpConnGet      mConnGetMode;
    BkWorld*            mBk;
    BkCTCPEntity*       mTcpEntity;
    BkCTCPConn*         mTcpConn;  // null while no connection is held
    BkCTCPMagicKey      mConnKey;  // tells mTcpConn from a later occupant of its slot
    BkCTCPParamsTPKT*   mMsg;
    OaConnId            mConnId;
    Boolean             mIsInit;
    OaIfTimerInfo       mTimer;      // registration of an accepted entity
    OaIfTimerInfo       mRetryTimer; // request retry of a configured entity
    Boolean             mNameLogged;
    OaIfTcpEntityCbInfo mCbInfo;
    OaIfHostInfo        mDstHostInfo;

    OaIfTcpEntity(BkWorld* pBk, oaIfTcpEntityTermCb termCb, void* pUserPtr, BkCTCPParamsTPKT* pMsg,
                  OaRtn* pRetCode);
    ~OaIfTcpEntity();
    OaIfTcpEntity(const OaIfTcpEntity&) = delete;
    OaIfTcpEntity& operator=(const OaIfTcpEntity&) = delete;

    // Configured entity: asks for the connection; a refused request is
    // retried from the timer (the result is then still oaRtnSuccess).
    OaRtn mInit(BkCTCPEntity* pTcpEntity, OaIfHostInfo* pDstHost, OaIfBlkInfo* pDstBlk, xHostID hostId,
                xui32 dstSysId, OaIfHostInfo* pLocalHost);
    // Accepted entity.
    OaRtn mInit(BkCTCPEntity* pTcpEntity, BkCTCPConn* pTcpConn);
    OaRtn mSetConnected();
    OaRtn mSetConnected(OaConnId* pConnId);
    OaRtn mSetTimer(Boolean enabled);
    OaRtn mReconnect();
    OaRtn mSend(xuc8* pBuff, xui32 buffLen);
    OaRtn mTerm();
    // uTrue when pConn is the connection this entity holds now.
    Boolean mHolds(BkCTCPConn* pConn) const;

    static Boolean sConnTimeoutFn(BkTTm* ttm);
    static Boolean sRetryFn(BkTTm* ttm);

private:
    OaRtn   sRequest();
    void    sSetRetry(Boolean enabled);
    void    sHold(BkCTCPConn* pConn);
};

using OaIfTcpEntityCons = GenPCons<OaIfTcpEntity>;
using OaIfTcpEntityList = GenPList<OaIfTcpEntity>;

class OaIfTcp {
public:
    Boolean            mIsValid;
    BkWorld*           mBk;
    OaIfTcpEntityList* mEntityList; // newest first
    BkCTCPEntity*      mTcpEntity;
    BkCTCPConn*        mTcpServer;
    BkCTCPParamsTPKT   mMsg;        // the one transmit frame, shared by every entity
    OaIfMgrCbInfo      mCbInfo;
    OaBlkPhy           mMyBlkPhy;
    OaMsgFmt*          mRegView;    // zero-filled copy of an unregistered peer's frame, for the log

    OaIfTcp(BkWorld* pBk, OaIfMgrCbInfo* pCbInfo, OaRtn* pRetCode);
    ~OaIfTcp();
    OaIfTcp(const OaIfTcp&) = delete;
    OaIfTcp& operator=(const OaIfTcp&) = delete;

    OaRtn          mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList, OaIfTcpInfo* pTcpInfo);
    OaRtn          mSend(OaConnId* pConnId, xuc8* pBuff, xui32 buffLen);
    OaRtn          mGetTxBuffer(OaIfTxBuffer* pRet);
    OaIfTcpEntity* mFindEntity(OaConnId* pConnId);
    OaIfTcpEntity* mFindEntity(BkCTCPConn* pTcpConn);
    OaRtn          mGetMsgId2ConnId(OaMsgId* pMsgId, OaConnId* pConnId);
    OaRtn          mDisconnAllGClientConn();
    OaRtn          mSendRegMsg(OaIfTcpEntity* pTcpEntity);
    OaRtn          mTerm();

    static void sTcpReadFn(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen);
    static void sTcpEventFn(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);
    static void sTcpEntityTermFn(OaIfTcpEntity* pEntity, void* pUserPtr);

private:
    OaRtn   mInitTcpEntity();
    OaRtn   mInitTcpServer(OaIfHostInfo* pLocalHost);
    OaRtn   mInitTcpConn(OaIfConnInfo* pConnInfo, xHostID hostId, OaIfHostInfo* pLocalHost);
    void    sRaise(OaIfTcpEntity* pEntity, OaIfEvent event);
    // The entity holding the connection of key, if it still exists.
    OaIfTcpEntity* sFindByKey(BkCTCPMagicKey key);
    void    sOnConnected(BkCTCPConn* conn, BkCTCPChoice choice);
    void    sOnLost(BkCTCPConn* conn, BkCTCPState state);
    void    sOnRegister(OaIfTcpEntity* pEntity, xuc8* pBundle, xui32 len);
};

// Test seam: the stream layer's client request. Null restores it.
typedef BkRtn (*OaIfTcpReqConnFn)(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* remoteHost, xui16 rport,
                                  xc8* localHost, xui16 lport, void* userPtr, BkCTCPReqConnOpt* opt,
                                  BkCTCPConn** cliConn);
void oaIfTcpSetReqConnFn(OaIfTcpReqConnFn fn);

// --- IPC transport -----------------------------------------------------------

struct OaIfIpcInfo {
    Boolean mIsInit; // the transport starts messaging itself
};

struct OaIfIpcConnList {
    xui32     mNum;
    OaConnId* mConnId;
};

// Reachability: 100 ms after a messaging entity is available, then every
// 5 s until one pass finds every collector reachable, each reachable
// collector is reported Init and Connected, again on every pass. So while
// one collector stays unreachable the agent hears Init and Connected for
// the others every 5 s. A later loss is not reported.
class OaIfIpc {
public:
    Boolean         mIsValid;
    BkWorld*        mBk;
    Boolean         mIsInit;
    IpcEntity*      mIpc;
    IpcMsg          mMsg;
    IpcMsgHandler   mMsgTable[10];
    xi32            mIpcRdmId;
    OaIfStatus      mStatus;
    OaIfMgrCbInfo   mCbInfo;
    xui32           mMakeSeqId;
    xui32           mMsgBodyMax;
    OaBlkPhy        mMyBlkPhy;
    OaIfTimerInfo   mTimer;
    OaIfIpcConnList mConnList;

    OaIfIpc(BkWorld* pBk, OaIfMgrCbInfo* pCbInfo, Boolean isInit, OaRtn* pRetCode);
    ~OaIfIpc();
    OaIfIpc(const OaIfIpc&) = delete;
    OaIfIpc& operator=(const OaIfIpc&) = delete;

    OaRtn   mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList);
    OaRtn   mSetIpcEntity(IpcEntity* pEntity);
    OaRtn   mGetIpcEntity(IpcEntity** ppEntity);
    OaRtn   mAddMsgId(xc8* pMsgName, xui32 msgId);
    OaRtn   mSend(OaConnId* pConnId, xui32 msgId, xuc8* pBuff, xui32 buffLen);
    OaRtn   mGetTxBuffer(OaIfTxBuffer* pRet);
    Boolean mIsDestOk(OaConnId* pConnId);
    OaRtn   mChkConnList();
    OaRtn   mSetTimer(Boolean enabled, xui32 interval);
    xui32   mGetMakeSeqId();
    OaRtn   mSetStatus(OaIfStatus sts);
    OaRtn   mSetMsgTable(IpcMsgHandler* pMsgHandler, xc8* pMsgName, xui32 msgId, IpcMsgHandleFn msgFn);
    OaRtn   mTerm();

    static void    sIpcMsgHandleFn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
    static Boolean sChkDestOkFn(BkTTm* ttm);
};

// --- Manager -----------------------------------------------------------------

typedef OaRtn (*OaIfEventCb)(OaConnId* pSrcId, OaIfEvent event, void* pUserPtr);
typedef OaRtn (*OaIfRecvCb)(OaConnId* pSrcId, xui32 msgId, xuc8* pBuff, xui32 buffLen, void* pUserPtr);

struct OaIfCbInfo {
    OaIfEventCb mEventCb;
    OaIfRecvCb  mRecvCb;
    void*       mUserPtr;
};

struct OaIfEntityStatus {
    OaIfStatus mIpc;
    OaIfStatus mTcp;
};

struct OaIfEntity {
    OaConnId         mConnId;
    OaIfEntityStatus mStatus;
};

using OaIfEntityList    = GenArray<OaIfEntity>;
using OaIfEntityListEle = GenArrayEle<OaIfEntity>;

struct OaIfInitOpt {
    BkWorld*     mBk;
    OaIfCbInfo   mCbInfo;
    OaIfBlkInfo  mBlkInfo;
    OaIfConnList mConnList;
    OaIfType     mIfType;
    OaIfTcpInfo  mTcpInfo;
    OaIfIpcInfo  mIpcInfo;
};

class OaIf {
public:
    Boolean         mIsValid;
    BkWorld*        mBk;
    OaIfIpc*        mIpc;
    OaIfTcp*        mTcp;
    OaIfType        mIfType;
    OaIfEntityList* mEntityList; // peers never leave; their addresses never move
    OaIfCbInfo      mCbInfo;

    OaIf(BkWorld* pBk, OaIfType ifType, OaIfCbInfo* pCbInfo, Boolean isIpcComm, OaRtn* pRetCode);
    ~OaIf();
    OaIf(const OaIf&) = delete;
    OaIf& operator=(const OaIf&) = delete;

    OaRtn       mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList, OaIfTcpInfo* pTcpInfo);
    OaRtn       mTerm();
    OaRtn       mSend(OaConnId* pDstId, xui32 msgId, xuc8* pBuff, xui32 buffLen);
    OaRtn       mSendByIpc(OaConnId* pDstId, xui32 msgId, xuc8* pBuff, xui32 buffLen);
    OaRtn       mSendByTcp(OaConnId* pDstId, xuc8* pBuff, xui32 buffLen);
    OaRtn       mGetTxBuffer(OaIfTxBuffer* pRet);
    OaIfEntity* mFindEntity(OaConnId* pConnId);
    OaRtn       mAddEntity(OaIfType ifType, OaConnId* pConnId);
    OaRtn       mSetStatus(OaIfEntity* pEntity, OaIfType ifType, OaIfStatus ifStatus);

    static OaRtn sEntityEventCb(OaIfType ifType, OaConnId* pSrcId, OaIfEvent event, void* pUserPtr);
    static OaRtn sEntityRecvCb(OaIfType ifType, OaConnId* pSrcId, xui32 msgId, xuc8* pBuff, xui32 buffLen,
                               void* pUserPtr);

private:
    OaRtn sAddConnected(OaConnId* pConnId);
};

OaRtn oaIfInit(OaIfInitOpt* pOpt, OaIf** ppNewEntity);
OaRtn oaIfTerm(OaIf* pEnt);
OaRtn oaIfSend(OaIf* pEnt, OaConnId* pDstId, xuc8* pBuff, xui32 buffLen, xui32 msgId);
OaRtn oaIfGetTxBuffer(OaIf* pEnt, OaIfTxBuffer* pRet);
OaRtn oaIfSetIpcEntity(OaIf* pEnt, IpcEntity* pEntity);
OaRtn oaIfGetIpcEntity(OaIf* pEnt, IpcEntity** ppEntity);
OaRtn oaIfAddIpcMsgId(OaIf* pEnt, xc8* pMsgName, xui32 msgId);
OaRtn oaIfChgHostId(OaIf* oaIf, OaConnId* pSrcId, xui32 hostId);
OaRtn oaIfDisconnGClient(OaIf* oaIf);
