// The process's messaging endpoint in one of three roles (manager, relay,
// application): identity, servers, links to the manager and the local
// relays, the loop connection, the connection tables, the handler table and
// the block state derived from the links.
#pragma once

#include <sys/types.h>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Gen/GenArray.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcType.h"

class IpcShm;

typedef void (*IpcMsgHandleFn)(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
typedef void (*IpcEventHandlerFn)(IpcEntity* entity, IpcConn* conn, IpcConnState state);
typedef void (*IpcNotifyInitCompleteFn)(IpcEntity* entity);
typedef void (*IpcNotifyHostStateFn)(IpcEntity* entity, xui8 hostID, IpcHostState state);
typedef Boolean (*IpcNotifyBlkInfoFromAppFn)(IpcEntity* entity, IpcPhysicalID phid, xui16 port);

// One handler-table entry; a null name ends a table. The name is kept by
// pointer: the text lives as long as the entity.
struct IpcMsgHandler {
    const xc8*     mMsgName;
    xui32          mMsgID;
    IpcMsgHandleFn mMsgHandleFn;
    void*          mUserPtr;
};

using IpcMsgHandlerArray    = GenArray<IpcMsgHandler>;
using IpcMsgHandlerArrayEle = GenArrayEle<IpcMsgHandler>;

constexpr xui32 IPC_RDM_CH_MAX          = 15;
constexpr xui32 IPC_HANDLER_ARRAY_NUM   = 100;
constexpr xui32 IPC_STAT_REPORT_MS      = 60000;
constexpr xui32 IPC_DEF_CONN_QLEN       = 0xA0000;
constexpr xui32 IPC_DEF_SOCK_BUFF_LEN   = 0x800000;
constexpr xui32 IPC_RELAY_TBL_NUM       = 253;
constexpr xui32 IPC_RELAY_APP_TBL_NUM   = 65535;
constexpr xui32 IPC_APP_TBL_NUM         = 256;
constexpr const xc8* IPC_BLK_NAME_SM    = "ICSM";
constexpr const xc8* IPC_BLK_NAME_RDM   = "ICRD";
constexpr const xc8* IPC_AUTH_TIMEOUT_PARAM = "IPC_AUTH_TIMEOUT";
// The most a peer may ask this process to queue for it (handshake's
// output buffer size); larger asks are cut to it.
constexpr const xc8* IPC_OUTBUF_MAX_PARAM   = "IPC_OUTBUF_MAX";
constexpr xui32      IPC_OUTBUF_MAX_DEFAULT = 16 * IPC_DEF_CONN_QLEN;
// Accepted links still in their handshake, in all and from one address:
// a link past either is closed at once.
constexpr const xc8* IPC_AUTH_ING_MAX_PARAM      = "IPC_AUTH_ING_MAX";
constexpr xui32      IPC_AUTH_ING_MAX_DEFAULT    = 256;
constexpr const xc8* IPC_AUTH_ING_PER_ADDR_PARAM = "IPC_AUTH_ING_PER_ADDR";
constexpr xui32      IPC_AUTH_ING_PER_ADDR_DEFAULT = 64;
// Users besides this process's own and root whose processes on this host
// may link: uids separated by commas or blanks.
constexpr const xc8* IPC_PEER_UIDS_PARAM = "IPC_PEER_UIDS";
constexpr xui32      IPC_PEER_UIDS_MAX   = 8;

// The configured messaging addresses of one host, resolved once for the
// peer-address rule of the handshake.
struct IpcPeerAddrCacheEnt {
    Boolean mLooked;
    xui32   mNum;
    BkAddr  mAddr[4];
};

// Id-to-first-slot index of the handler table (open addressing). Rebuilt
// whenever the table holds a different number of entries than indexed.
struct IpcMsgHandlerIndexEnt {
    xui32 mMsgID;
    xi32  mSlot; // -1 empty
};

class IpcEntity {
public:
    BkWorld*                  mWorld;
    BkCTCPEntity*             mCTCPEntity;
    IpcEntityChoice           mChoice;
    IpcBlkState               mMyBState;
    IpcPhysicalID             mMyPhID;
    xc8                       mMyHostName[64];
    xc8                       mMyBlkName[64];
    xui16                     mMyPort;
    xui32                     mRDMIdx;
    Boolean                   mRegRdmInfoOK[IPC_RDM_CH_MAX];
    IpcConnArray*             mConnArray;
    IpcMsgHandlerArray*       mMsgHandlerArray;
    IpcMsgHandleFn            mUnknownMsgHandleFn;
    IpcEventHandlerFn         mEventHandlerFn;
    IpcNotifyInitCompleteFn   mNotifyInitCompleteFn;
    IpcNotifyHostStateFn      mNotifyHostStateFn;
    IpcNotifyBlkInfoFromAppFn mNotifyBlkInfoFromAppFn;
    IpcShm*                   mShm;
    IpcConn*                  mLocalSvConn;
    IpcConn*                  mRemoteSvConn;
    IpcConn*                  mEtcSvConn;
    BkMcUDP*                  mMcUDP;
    xui32                     mStatReportTmrID;
    IpcConn*                  mSmConn;
    IpcConn*                  mLoopConn;
    IpcConnPtrArray*          mRdmConnArray;
    xui32                     mRdmCurrentIdx;
    xui32                     mHostCurrentIdx;
    xui32                     mInstCurrentIdx;
    xui32                     mVClustCurrentIdx;
    xui32                     mVServerCurrentIdx;
    IpcConnPtrArray*          mAppConnArray;
    xui16                     mRdmConnMaxNum;
    xui16                     mRdmConnOkNum;
    xui16                     mAppDConnMaxNum;
    xui16                     mAppDConnOkNum;
    void*                     mUserPtr;
    Boolean                   mIsValid;
    Boolean                   mIsComplete;
    xBlockID                  mBlkIdIPCRDM;
    xBlockID                  mBlkIdIPCSM;
    xBlockID                  mBlkIdCEPH;
    xui32                     mOutBuffSize;
    xui32                     mLoopConnQLen;
    xui32                     mOpRcvNum;
    BkIPvMode                 mIpMode;
    // Handshake deadline (IPC_AUTH_TIMEOUT), read once at construction.
    xui32                     mAuthTimeoutMs;
    xui32                     mOutBuffMax;      // IPC_OUTBUF_MAX, read once
    xui32                     mAuthIngMax;      // IPC_AUTH_ING_MAX, read once
    xui32                     mAuthIngPerAddr;  // IPC_AUTH_ING_PER_ADDR, read once
    Boolean                   mAuthIngCapLogged; // one line per burst
    uid_t                     mPeerUids[IPC_PEER_UIDS_MAX]; // IPC_PEER_UIDS, read once
    xui32                     mPeerUidNum;
    Boolean                   mPeerUidLogged;   // one line per burst
    IpcPeerAddrCacheEnt*      mPeerAddrCache;   // 256 entries, made on first use
    IpcMsgHandlerIndexEnt*    mHandlerIndex;
    xui32                     mHandlerIndexCap; // power of 2
    xui32                     mHandlerIndexNum; // table entries indexed

    IpcEntity(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
              IpcEntityChoice choice, Boolean initSvConnLater, xui32 connQLen, xui32 interConnNum,
              xui32 intraConnNum, xui32 oprcvNum, xui32 loopConnQLen, xui32 outBuffSize);
    ~IpcEntity();
    IpcEntity(const IpcEntity&) = delete;
    IpcEntity& operator=(const IpcEntity&) = delete;

    Boolean mRegisterMsgHandler(IpcMsgHandler* msgHandler);
    Boolean mFindMsgHandleFnFromHandleArray(xui32 msgID, IpcMsgHandler** handler);
    void    mRegisterNotifyBlkInfoFromAppFn(IpcNotifyBlkInfoFromAppFn fn) { mNotifyBlkInfoFromAppFn = fn; }
    Boolean mIsAllConnOK();
    Boolean mStatisticsReportCb(BkTTm* tm);

    Boolean mInitAfterShm(Boolean initSvConnLater);
    Boolean mInitSvConns();
    Boolean mInitLocalSvConn();
    Boolean mInitRemoteSvConn();
    Boolean mInitLoopConn();
    Boolean mInitConnWithIPCSM();
    Boolean mInitConnWithLocalIPCRDM();
    Boolean mInitConnWithEachLocalIPCRDM(xi32 chId);
    Boolean mInitializeSvConn(BkIPvMode ipmode, const xc8* hName, xui16 port);

    xi32    mSend(IpcMsg* msg, IpcConn* conn);
    xi32    mSendLoop(IpcMsg* msg);

    IpcConn* mRequestConnection(xHostID sysID, xBlockID blkID, xui32 instID, const xc8* localHostName,
                                void* userPtr, Boolean rcnt, xui32 retryTout, xui32 retryNum, IpcConnWith with,
                                BkIPvMode ipmode, const xc8* remoteHostName);
    IpcConn* mRequestConnection(IpcPhysicalID phid, const xc8* localHostName, void* userPtr, Boolean rcnt,
                                xui16 port, xui32 retryTout, xui32 retryNum, IpcConnWith with, BkIPvMode ipmode,
                                const xc8* remoteHostName);
    Boolean mSet2RdmArray(IpcConn* conn);
    Boolean mSet2AppArray(IpcConn* conn);
    Boolean mSet2AppArray4Rdm(IpcConn* conn);
    Boolean mSet2AppArray4Etc(IpcConn* conn);
    // Takes a link out of the table it was filed in (a relay files its link
    // to a relay of its own host with the applications); the manager link
    // also drops the re-sends bound for it. uFalse when a table refused.
    Boolean mUnfileConn(IpcConn* conn, const char* who);

    // Direct connections on request, disconnects and lookups.
    IpcConn* mRequestDirectConn(IpcAddrID addr, const xc8* localHostName, void* userPtr, Boolean rcnt,
                                xui32 retryTout, xui32 retryNum, IpcConnWith with, BkIPvMode ipmode,
                                const xc8* remoteHostName, xui16 port);
    Boolean  mRequestDisConn(xHostID sysID, xBlockID blkID, xui32 instID);
    Boolean  mRequestDisConn(IpcConn* conn);
    IpcConn* mFindDirectConn(IpcAddrID addr);
    IpcConn* mFindConn(xHostID sysID, xBlockID blkID, xui32 instID);

    // Relay fan-out: every operation appends to the caller's list conn of
    // room cap and advances *num; success is judged by the count's growth
    // unless stated otherwise. Appending stops at cap.
    Boolean mCtrlGetConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith with,
                             xui16 cap = 256);
    Boolean mCtrlGetPConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap = 256);
    Boolean mCtrlGetLBConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetLBallConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetRBConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetRConn4Msg(xHostID hostID, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetRBallConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mFindAppConn(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mFindAppConnInstNotSpec(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mFindAppConnInstToAll(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mFindAppConnInstSpec(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mFindAppConnInstSpec4Rdm(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mFindAppConnInstSpec4Etc(IpcPhysicalID phid, IpcConn** conn, xui16* cnum, xui16 cap = 256);
    Boolean mCtrlGetVSConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap = 256);
    Boolean mCtrlGetVCConn4Msg(IpcMsgHead* head, IpcConn** conn, xui16* num, IpcConnWith from, xui16 cap = 256);
    Boolean mCtrlGetLVSConn4MsgSpec(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetGVSConn4MsgSpec(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetLVCConn4MsgSpec(IpcVirClustID vcid, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetGVCConn4MsgSpec(IpcVirClustID vcid, IpcConn** conn, xui16* num, xui16 cap = 256);
    Boolean mCtrlGetLVSallConn4Msg(IpcVirServerID vsid, IpcConn** conn, xui16* num, xui16 cap = 256);

    // Destination counts from the configuration; they add to *num.
    Boolean mGetDestBlkNum(IpcAddrID dest, xui32* num);
    Boolean mGetDestBlkNumByPhy(IpcPhysicalID dest, xui32* num);
    Boolean mGetDestBlkNumByVS(IpcVirServerID dest, xui32* num);
    Boolean mGetDestBlkNumByVC(IpcVirClustID dest, xui32* num);
    Boolean mGetDestBlkNumByHostID(xHostID hostid, xui32 blkid, xui32 instid, xui32* num);
    Boolean mGetDestBlkNumByVirServerID(xVServerID vsid, xui32 blkid, xui32 instid, xui32* num);

    void    mCheckEntityState(IpcConn* conn, xi32 offset);
    void    mSetEntityState(IpcConn* conn, xi32 offset);
    // The init-complete rule: evaluate, clear or fire once.
    void    mApplyInitComplete(const xc8* caller);

    // Takes a storage slot from the zero template (relay channel 15) and
    // gives it back.
    IpcConn* mTakeConnSlot();
    void     mReleaseConnSlot(IpcConn* conn);

private:
    Boolean sStartServer(IpcConn** slot, const xc8* who, BkIPvMode ipmode, const xc8* hName, xui16 port, xc8 pri);
    void    sRebuildHandlerIndex();
};

