// The load-distributor client: the process's only SIP path to the outside.
// It keeps one TCP connection to the distributor's hub and, for a SIP
// front-end process, one to each distributor instance; announces the
// process on every new connection, watches each connection with one-second
// ticks and renews what is lost; sends what its owner hands it (SIP over UDP
// on an instance in service chosen by the Call-ID, so one call's messages
// keep their order; everything else on the hub)
// and hands every received message its owner must see to the owner's
// handler. It reports in service when the distributor answers the
// announcement and out of service when the hub is lost.
//
// Everything runs on the event world's one thread; the client is kept for
// the life of the process.
#pragma once

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"

class SldcEntity;

constexpr xui32 SLDC_MAX_LP_NUM = 16;
constexpr xui16 SLDC_DEF_HUB_PORT = 30009;
constexpr xui16 SLDC_DEF_LP_PORT = 30010;
constexpr xui32 SLDC_TICK_MS = 1000;
// Frames handed up per read of a link; what the owner sends while they are
// handled leaves in one write afterwards.
constexpr xui32 SLDC_READ_FRAMES = 32;
// Read room of a link: what the distributor queued since the last pass
// comes in one read, not one or two per SIP message.
constexpr xui32 SLDC_READ_BUFF_LEN = BK_CTCP_MAX_MSG_LEN;
// Unanswered watchdogs before a silent connection is renewed.
constexpr xui32 SLDC_MAX_WATCHDOG = 3;
// A hub request the transport refuses at once is made again after this.
constexpr xui32 SLDC_CONN_RETRY_MS = 1000;
constexpr xui32 SLDC_IP_LEN = 47;

enum SldcEventType : xi32 {
    sldcEventTypeInService = 0,
    sldcEventTypeOutOfService = 1,
};

// msg is the whole received frame, in the transport's read buffer: valid
// during the call only, and only its first 24 + mHead.mLen bytes exist.
typedef void (*SldcMsgHandler)(SldcEntity* sldc, SldMsg* msg, void* userPtr);
typedef void (*SldcEventHandler)(SldcEntity* sldc, SldcEventType event, void* userPtr);

struct SldcBlkInfo {
    xc8       mBlkName[SLD_BLK_NAME_LEN];
    xVClustID mVCID;
    xInstID   mInstID;
};

struct SldcInitInfo {
    BkWorld*         mWorld;
    SldPrcType       mType;
    SldIMSEntityType mIMSEntType;
    SldcBlkInfo      mMyBlk;
    SldcBlkInfo      mSIPLD;
    SldcMsgHandler   mMsgHandler;
    SldcEventHandler mEventHandler;
    void*            mUserPtr;
};

// The prepared message of announcements and watchdogs.
struct SldcMsg {
    SldMsgHeader mHead;
    SldPrcInfo   mPrcInfo;
};
static_assert(sizeof(SldcMsg) == SLD_MSG_HEAD_LEN + SLD_PRC_INFO_LEN);

// The connection request: bkCTCPRequestConnection, replaced by tests.
typedef BkRtn (*SldcReqConnFn)(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* remoteHost, xui16 rport,
                               xc8* localHost, xui16 lport, void* userPtr, BkCTCPReqConnOpt* opt,
                               BkCTCPConn** cliConn);

class SldcEntity {
public:
    SldcInitInfo  mInfo;
    BkCTCPEntity* mCTCPEnt;
    BkCTCPConn*   mConn;
    BkCTCPState   mConnState;
    SldcEventType mFSState;
    BkCTCPConn*   mLpConn[SLDC_MAX_LP_NUM];
    Boolean       mLpConnected[SLDC_MAX_LP_NUM];
    xui32         mMsgCnt;
    xui32         mTmrId;
    xui32         mWatchdogCnt;
    xui32         mLpMsgCnt[SLDC_MAX_LP_NUM];
    xui32         mLpTmrId;
    xui32         mLpWatchdogCnt[SLDC_MAX_LP_NUM];
    Boolean       mIsValid;
    xHostID       mHostID;
    xc8           mHostName[SLD_BLK_NAME_LEN];
    BkIPvMode     mLocalIPVer;
    xc8           mLocalIP[SLDC_IP_LEN];
    xui16         mLocalPort;
    xui16         mSLD_Port;
    IpcID         mSLD_IpcID;
    xc8           mSLD_IP[SLDC_IP_LEN];
    BkIPvMode     mSLD_IPVer;
    xui16         mSLP_Port[SLDC_MAX_LP_NUM];
    SldcMsg       mMsg;
    // Timer that makes a refused hub request again; 0 none.
    xui32         mConnRetryTmrId;
    // Connection events of the OVERFLOW kind, for thinning their log lines.
    xui32         mOverflowCnt;
    // The configuration store was opened by this client.
    Boolean       mScfgOpened;
    // Slots with a port: 0 to mLpNum - 1.
    xui32         mLpNum;

    static SldcReqConnFn sReqConn;

    explicit SldcEntity(SldcInitInfo* info);
    // Gives back the configuration store it opened; connections and timers
    // stay with their entities.
    ~SldcEntity();
    SldcEntity(const SldcEntity&) = delete;
    SldcEntity& operator=(const SldcEntity&) = delete;

    Boolean mGetSLDInfo();
    BkRtn   mConnect();
    BkRtn   mDisconnect(Boolean isReconnect);
    BkRtn   mLpConnect();
    BkRtn   mLpDisconnect();
    BkRtn   mLpReConnect(xui32 idx);
    Boolean mSetTmr();
    Boolean mLpSetTmr();
    BkRtn   mSendPrcInfo();
    BkRtn   mSendPrcInfo2Lp(BkCTCPConn* conn);
    BkRtn   mSendWatchdog();
    BkRtn   mLpSendWatchdog(xui32 idx);
    // To the hub, or for SIP over UDP to an instance chosen by the Call-ID.
    BkRtn   mSend(SldMsg* msg);
    // On one instance only.
    BkRtn   mSend(SldMsg* msg, xui32 idx);
    void    mSldMsgPrint(SldMsg* msg);

    static void    sMkSldMsgVersion(SldMsgVersion* ver);
    static Boolean sChkSldMsgVersion(const SldMsgVersion* ver);

    // The slot holding conn, or -1.
    xi32    mLpFind(BkCTCPConn* conn);
    // Fills the prepared message as a process announcement.
    void    mMkPrcInfo();
    BkRtn   mSendOn(BkCTCPConn* conn, SldMsg* msg);
    void    mArmConnRetry();
};

// Null on a null argument or when the client cannot be built.
SldcEntity* sldcInit(SldcInitInfo* info);
BkRtn       sldcConnect(SldcEntity* sldc);
BkRtn       sldcDisconnect(SldcEntity* sldc);
BkRtn       sldcSend(SldcEntity* sldc, SldMsg* msg);

// Handlers of the client's stream entity and ticks.
void    sldcTCPReadHandle(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen);
void    sldcTCPEventHandle(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state);
xui32   sldcTCPHeadHandle(xc8* head);
Boolean sldcTTmHandle(BkTTm* tm);
Boolean sldcLpTTmHandle(BkTTm* tm);
