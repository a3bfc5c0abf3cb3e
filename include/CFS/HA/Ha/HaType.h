// Types of the HA client: results, status and mode words, the records of the
// HA shared memory and the messages of the HA daemon link. The segment
// records and the link messages are read by other programs of the node, so
// their layouts are pinned: explicit padding, host byte order, texts
// NUL-terminated inside their arrays (but readers never rely on it).
#pragma once

#include <cstddef>

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

constexpr xsize_t HA_NAME_LEN = 64; // 63 characters and the terminator
constexpr xsize_t HA_IP_LEN   = 47; // 46 characters: any IPv6 text fits

// Room of the in-record lists.
constexpr xui32 HA_MAX_VSERVER_PER_VCLUST = 2;
constexpr xui32 HA_MAX_VIP_PER_VCLUST     = 4;
constexpr xui32 HA_MAX_BLOCK              = 256;
constexpr xui32 HA_MAX_LINKSET_PER_VIP    = 2;
constexpr xui32 HA_MAX_LINK               = 12;
// Cluster and server ids are 8 bits: only these slots are ever filled.
constexpr xui32 HA_MAX_ID_SLOT = 256;

enum HaRtn : xi32 {
    haRtn_SUCCESS      = 0,
    haRtn_BADARG       = 1,
    haRtn_BADVAL       = 2,
    haRtn_BADCFG       = 3,
    haRtn_NOTCONN      = 4,
    haRtn_SENDFAIL     = 5,
    haRtn_ALREADY      = 6,
    haRtn_NOTEXIST     = 7,
    haRtn_OTHER_STATUS = 8,
};

// Bit 0: active, bit 1: standby; the ALONE forms add bit 28.
enum HaStatus : xui32 {
    haStatus_UNKNOWN   = 0,
    haStatus_ACTIVE    = 1,
    haStatus_STANDBY   = 2,
    haStatus_ACT_ALONE = 0x10000001,
    haStatus_SBY_ALONE = 0x10000002,
};
inline bool haStatusIsAct(xui32 s) { return (s & 0x1) != 0; }
inline bool haStatusIsSBy(xui32 s) { return (s & 0x2) != 0; }

// 0 in a segment nobody has written.
enum HaMode : xui32 {
    haMode_Running       = 1,
    haMode_LockedRunning = 2,
    haMode_Dormant       = 3,
};

enum HaModeCmd : xui32 {
    haModeCmd_Lock       = 1,
    haModeCmd_UnLock     = 2,
    haModeCmd_Shutdown   = 3,
    haModeCmd_NoShutdown = 4,
};

enum HaEventType : xui32 {
    haEventType_HA_STATUS_CHANGED    = 1,
    haEventType_IP_INTERFACE_CHANGED = 2,
    haEventType_MANAGEMENT           = 3,
    haEventType_SERVICE              = 4,
    haEventType_MONITOR              = 5,
    haEventType_MODE_CHANGED         = 6,
    haEventType_MaxCount             = 7,
};

enum HaConnState : xui32 {
    haConnState_CONNECTED = 1,
    haConnState_CLOSED    = 2,
};

enum HaAct : xui32 {
    haAct_Created = 1,
    haAct_Deleted = 2,
};

enum HaMsgID : xui32 {
    haMsgID_REGISTER         = 1,
    haMsgID_NOTIFY           = 2,
    haMsgID_SWITCHOVER       = 3,
    haMsgID_SWITCHOVER_FORCE = 4,
    haMsgID_CHANGE_MODE      = 5,
    haMsgID_SET_MC_FD        = 6,
};

static_assert(sizeof(HaStatus) == 4 && sizeof(HaMode) == 4 && sizeof(HaModeCmd) == 4 &&
              sizeof(HaEventType) == 4 && sizeof(HaConnState) == 4 && sizeof(HaMsgID) == 4);

// --- Records of the HA shared memory ----------------------------------------

struct HaVClust {
    xVClustID  mID;                                  // equals its slot
    xc8        mName[HA_NAME_LEN];
    xc8        mType[HA_NAME_LEN];
    xui8       mPad0[3];
    xui32      mVServerNum;                          // at most 2 meaningful
    xVServerID mVServerID[HA_MAX_VSERVER_PER_VCLUST];
    xui8       mPad1[2];
    xui32      mVIPNum;                              // at most 4 meaningful
    xui32      mVIPID[HA_MAX_VIP_PER_VCLUST];
};
static_assert(sizeof(HaVClust) == 160);
static_assert(offsetof(HaVClust, mName) == 1 && offsetof(HaVClust, mType) == 65 &&
              offsetof(HaVClust, mVServerNum) == 132 && offsetof(HaVClust, mVServerID) == 136 &&
              offsetof(HaVClust, mVIPNum) == 140 && offsetof(HaVClust, mVIPID) == 144);

struct HaVServer {
    xVServerID mID;                                  // equals its slot
    xc8        mName[HA_NAME_LEN];
    xui8       mPad0[3];
    HaStatus   mStatus;                              // written in place
    xVClustID  mVClustID;
    xHostID    mHostID;
    xui8       mPad1[2];
    xui32      mBlockNum;                            // at most 256 meaningful
    xBlockID   mBlockID[HA_MAX_BLOCK];
};
static_assert(sizeof(HaVServer) == 336);
static_assert(offsetof(HaVServer, mName) == 1 && offsetof(HaVServer, mStatus) == 68 &&
              offsetof(HaVServer, mVClustID) == 72 && offsetof(HaVServer, mHostID) == 73 &&
              offsetof(HaVServer, mBlockNum) == 76 && offsetof(HaVServer, mBlockID) == 80);

struct HaVIP {
    xui32     mID;                                   // equals its slot
    BkIPvMode mIPvMode;
    xc8       mIP[HA_IP_LEN];
    xc8       mNetmask[HA_IP_LEN];
    xc8       mName[HA_NAME_LEN];
    xui8      mPad0[2];
    xui32     mLinkSetNum;                           // at most 2 meaningful
    xui32     mLinkSetID[HA_MAX_LINKSET_PER_VIP];
    xVClustID mVClustID;
    xui8      mPad1[3];
};
static_assert(sizeof(HaVIP) == 184);
static_assert(offsetof(HaVIP, mIPvMode) == 4 && offsetof(HaVIP, mIP) == 8 && offsetof(HaVIP, mNetmask) == 55 &&
              offsetof(HaVIP, mName) == 102 && offsetof(HaVIP, mLinkSetNum) == 168 &&
              offsetof(HaVIP, mLinkSetID) == 172 && offsetof(HaVIP, mVClustID) == 180);

// --- Events and messages of the daemon link ----------------------------------

struct HaVClustIp {
    xui32     mID;
    BkIPvMode mIPvMode;
    xc8       mIP[HA_IP_LEN];
    xc8       mName[HA_NAME_LEN];
    xui8      mPad0;
};
static_assert(sizeof(HaVClustIp) == 120);
static_assert(offsetof(HaVClustIp, mIPvMode) == 4 && offsetof(HaVClustIp, mIP) == 8 &&
              offsetof(HaVClustIp, mName) == 55);

// HA_STATUS_CHANGED and MONITOR.
struct HaEventStatus {
    xVServerID mVServerID;
    xc8        mVServerName[HA_NAME_LEN];
    xui8       mPad0[3];
    HaStatus   mCurStatus;
    HaStatus   mOldStatus;
    xVClustID  mVClustID;
    xc8        mVClustName[HA_NAME_LEN];
    xc8        mVClustType[HA_NAME_LEN];
    xui8       mPad1[3];
    xui32      mVClustIpNum;                         // at most 4 meaningful
    HaVClustIp mVClustIp[HA_MAX_VIP_PER_VCLUST];
};
typedef HaEventStatus HaEventMonitor;
static_assert(sizeof(HaEventStatus) == 692);
static_assert(offsetof(HaEventStatus, mVServerName) == 1 && offsetof(HaEventStatus, mCurStatus) == 68 &&
              offsetof(HaEventStatus, mOldStatus) == 72 && offsetof(HaEventStatus, mVClustID) == 76 &&
              offsetof(HaEventStatus, mVClustName) == 77 && offsetof(HaEventStatus, mVClustType) == 141 &&
              offsetof(HaEventStatus, mVClustIpNum) == 208 && offsetof(HaEventStatus, mVClustIp) == 212);

struct HaEventIf {
    xc8 mIP[HA_IP_LEN];
};
static_assert(sizeof(HaEventIf) == 47);

struct HaEventMgmt {
    HaAct     mAct;
    HaVServer mVServer;
};
static_assert(sizeof(HaEventMgmt) == 340 && offsetof(HaEventMgmt, mVServer) == 4);

struct HaEventConn {
    HaConnState mState;
};

struct HaEventMode {
    HaMode mOldMode;
    HaMode mCurrMode;
};
static_assert(sizeof(HaEventMode) == 8);

struct HaEvent {
    HaEventType mType;
    xui8        mPad0[4];
    void*       mUserPtr;                                  // meaningless on the wire
    union {
        HaEventStatus  mStatus;
        HaEventMonitor mMonitor;
        HaEventIf      mIf;
        HaEventMgmt    mMgmt;
        HaEventConn    mConn;
        HaEventMode    mMode;
    } u;
    xui8 mPad1[4];
};
static_assert(sizeof(HaEvent) == 712);
static_assert(offsetof(HaEvent, mUserPtr) == 8 && offsetof(HaEvent, u) == 16);

typedef void (*HaEventHandle)(HaEvent* event);

struct HaReg {
    IpcID   mID;
    Boolean mMonitor;
};
static_assert(sizeof(HaReg) == 8 && offsetof(HaReg, mMonitor) == 4);

struct HaSwitch {
    Boolean    mIsAll;
    xVClustID  mVClustID;
    xVServerID mVServerID;
    xui8       mPad0[2];
};
static_assert(sizeof(HaSwitch) == 8 && offsetof(HaSwitch, mVClustID) == 4 && offsetof(HaSwitch, mVServerID) == 5);

struct HaSetMcFd {
    xi32 mMcFd;
};

struct HaMsg {
    HaMsgID mMsgID;
    xui8  mPad0[4];
    union {
        HaReg     mReg;
        HaEvent   mNotify;
        HaSwitch  mSwitch;
        HaModeCmd mModeCmd;
        HaSetMcFd mSetMcFd;
    } u;
};
static_assert(sizeof(HaMsg) == 720 && offsetof(HaMsg, u) == 8);

// Every frame of the link: the 4-byte TPKT header, then one HaMsg.
constexpr xui32 HA_TPKT_HEAD_LEN = 4;
constexpr xui32 HA_MSG_LEN       = sizeof(HaMsg);
constexpr xui32 HA_PKT_LEN       = HA_TPKT_HEAD_LEN + HA_MSG_LEN;
static_assert(HA_PKT_LEN == 724);
