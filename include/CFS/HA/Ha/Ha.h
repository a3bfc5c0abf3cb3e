// The HA client API: what every part of the process asks about virtual
// clusters, virtual servers and their active/standby status, the requests
// it makes of the local HA daemon, and the daemon's events.
//
// One HaEntity serves the whole process (g_HaEntity). haOpen() opens it for
// look-ups only; haOpen(world, block, instance) also gives it the event
// world and the process's IpcID. Both forms share the one entity, and one
// haClose ends it for every user: handlers registered before are forgotten.
//
// Results that are lists point into the view's two copy areas (512 clusters,
// 1024 servers) or into static records of the function; the next call that
// refills the same area overwrites them, so callers copy at once. Single
// records are copied into the caller's record. Nothing here is reentrant;
// every function runs on the event world's thread.
#pragma once

#include <cstring>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Gen/GenArray.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/HA/Ha/HaShm.h"
#include "CFS/HA/Ha/HaType.h"

constexpr xui16 HA_PORT_DEFAULT          = 11244;
constexpr xui32 HA_LINK_INTERVAL_DEFAULT = 1000; // ms
constexpr xui32 HA_LINK_BACKOFF_MAX      = 32;   // intervals
constexpr xui32 HA_MSG_ARRAY_SIZE        = 7;

struct HaMsgHandler {
    HaEventType   mType;
    void*         mUserPtr;
    HaEventHandle mHandleFn;
};
using HaMsgArray = GenArray<HaMsgHandler>;
using HaMsgArrayEle = GenArrayEle<HaMsgHandler>;

class HaEntity {
public:
    IpcID            mMyIpcID{};
    Boolean          mMonitor = uFalse;
    Boolean          mIsValid = uFalse;
    HaShm*           mShmManager = nullptr;
    BkWorld*         mWorld = nullptr;
    BkCTCPEntity*    mCTCPEntity = nullptr;
    BkCTCPConn*      mClient = nullptr;     // set while connecting too
    BkCTCPParamsTPKT mTPKT;                 // send buffer of the requests
    HaMsgArray*      mMsgArray = nullptr;
    // A refused connection request is retried every HA_LINK_INTERVAL until
    // the transport takes it: the link is never given up. A link that ends
    // before it has lasted one interval doubles the wait for the next one
    // (up to HA_LINK_BACKOFF_MAX intervals), so a daemon that drops every
    // link is not hammered.
    xui32            mLinkTmID = 0;
    xui32            mLinkInterval = HA_LINK_INTERVAL_DEFAULT;
    xui32            mLinkDelay = 0;        // next retry wait, 0: one interval
    xui64            mLinkUpMs = 0;         // when the link last came up
    Boolean          mLinkLost = uFalse;    // the outage has been logged

    HaEntity(BkWorld* world, const xc8* blkName, xui32 instID);
    // Look-ups only: no configuration source opened, IpcID 0, no world.
    HaEntity();
    // Disconnects without events.
    ~HaEntity();
    HaEntity(const HaEntity&) = delete;
    HaEntity& operator=(const HaEntity&) = delete;

    Boolean mInitCTCP();
    // uFalse when the request is refused; the retry timer then takes over.
    Boolean mInitClient();
    Boolean mSendInit();
    HaRtn   mSend();
    // A type already registered keeps its first user pointer and takes the
    // new handler function.
    Boolean mRegEvent(HaEventType type, HaEventHandle handle, void* userPtr);
    // Hands the event to the first handler of its type, with that handler's
    // user pointer written into the event.
    void    mCallback(HaEvent* event);
    // Writes n bytes at offset off of the HaMsg in the send buffer, which is
    // not aligned for the message's fields.
    void    mPut(xsize_t off, const void* p, xsize_t n) { memcpy(mTPKT.mBody + off, p, n); }
    // Arms the link retry timer unless it runs.
    void    mArmLinkRetry();
    // The link ended: one line per outage, then a retry after the back-off.
    void    mLinkDown();

private:
    void sCommon();
};

extern HaEntity* g_HaEntity;

// --- Opening ----------------------------------------------------------------

HaRtn haOpen();
HaRtn haOpen(BkWorld* pWorld, const xc8* blockName, xInstID instID);
void  haClose();

// --- Events and daemon state --------------------------------------------------

// A type already registered keeps the user pointer given first and takes the
// new function. The first call starts the daemon link; when its connection
// request is refused this call answers NOTCONN (nothing registered) and the
// request is retried on a timer.
HaRtn haRegEvent(HaEventType type, HaEventHandle eventHandle, void* userPtr);
HaRtn haGetServiceState(Boolean* isAvail);

// --- The own process and blocks --------------------------------------------------

HaRtn haGetMyVServer(HaVServer** myVServer, xui32* myVServerNum);
HaRtn haGetMyVClust(HaVClust** myVClust, xui32* myVClustNum);
HaRtn haGetVClustByBlkName(const xc8* blockName, HaVClust** vcList, xui32* vcNum);
HaRtn haGetVClustByHostBlk(xHostID hostID, const xc8* blkName, HaVClust** vcList, xui32* vcNum);

// --- Clusters (id lists: room for the view's capacity) ------------------------------

HaRtn haGetVClust(xVClustID clustID, HaVClust* vc);
HaRtn haGetVClustByName(const xc8* clust_name, HaVClust* vc);
HaRtn haGetVClustByType(const xc8* clust_type, HaVClust** vcList, xui32* vcNum);
HaRtn haGetOAMClusterID(xVClustID* clustID);
HaRtn haGetAllVClustList(xVClustID* vcList, xui32* vcnum);
HaRtn haGetVClustList(xBlockID blkID, xVClustID* vcList, xui32* vcnum);
HaRtn haGetVClustName2ID(const xc8* vcname, xVClustID* vcid);
// vcname holds 64 characters.
HaRtn haGetVClustID2Name(xVClustID vcid, xc8* vcname);

// --- Virtual servers ----------------------------------------------------------

HaRtn haGetVServer(xVServerID serverID, HaVServer* pVServer);
HaRtn haGetActVServer(xVClustID clustID, xVServerID* serverID);
HaRtn haGetSByVServer(xVClustID clustID, xVServerID* serverID);
HaRtn haGetPairVServer(xVServerID vsID, HaVServer* pVServer);
HaRtn haGetVServerList(xBlockID blkID, xVServerID* vsList, xui32* vsnum);
HaRtn haGetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum);
HaRtn haGetAllVServerList(xVServerID* vsList, xui32* vsnum);
// blkList holds 256 ids.
HaRtn haGetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum);
HaRtn haGetVServerName2ID(const xc8* vsname, xVServerID* vsid);

// --- Hosts and status (hot: no copy of whole records) --------------------------------

HaRtn   haGetHostID(xVServerID vsid, xHostID* hostID);
HaRtn   haGetActHostID(xVClustID vcid, xHostID* hostID);
HaRtn   haGetSByHostID(xVClustID vcid, xHostID* hostID);
HaRtn   haIsActVirServer(xVServerID vsid);
HaRtn   haIsSByVirServer(xVServerID vsid);
Boolean haGetStatus(xVServerID vsID, HaStatus* sts);

// --- Virtual IPs -----------------------------------------------------------------

// Fills one static record.
HaRtn haGetVClustIp(xui32 id, HaVClustIp** pVCIP);
HaRtn haGetVClustIp(xui32 id, HaVIP* vip);
HaRtn haGetAllVClustIpList(xui32* vipList, xui32* vipNum);

// --- Requests to the daemon and the mode ------------------------------------------

HaRtn haReqSwitchover(xVClustID clustID, Boolean forced);
HaRtn haReqSwitchoverAll(Boolean forced);
HaRtn haGetMyMode(HaMode* pMode);
HaRtn haIsUsefulCmd(HaMode curMode, HaModeCmd cmd, HaMode* pNextMode);
HaRtn haReqChgMode(HaModeCmd cmd);
HaRtn haSetMcIfIdx(xui32 ifidx);
HaRtn haGetMcIfIdx(xui32* ifidx);

// --- Link utilities ------------------------------------------------------------------

// "localhost6" when it resolves for IPv6, else "localhost" for IPv4; host
// holds 64 characters. uFalse when neither resolves (nothing written).
Boolean haUtilGetConnInfo(BkIPvMode* ipmode, xc8* host, xui16* port, xui32* connNum);
void    haUtilGetShmKey(key_t* shmKey);
void    haUtilGetLinkInfo(xui32* interval);
void    haUtilGetLinkList(xui32 linkSetID, HaCfgLinkSet** pCfgLinkSet);

// Name resolution of the daemon's address; tests replace it (null restores
// bkUtilSetAddrFromHostName).
typedef BkRtn (*HaResolveFn)(BkIPvMode mode, xc8* host, BkAddr* addr, xui16 port);
void haUtilSetResolveFn(HaResolveFn fn);

// --- Printers (static buffers unless a buffer is given) ---------------------------------

const xc8* haRtn2Str(HaRtn rtn);
const xc8* haStatus2Str(HaStatus status, xc8* buff);
const xc8* haMode2Str(HaMode mode);
const xc8* haModeCmd2Str(HaModeCmd cmd);
const xc8* haEventType2Str(HaEventType type);
const xc8* haEvent2Str(HaEvent* event);
const xc8* haVClust2Str(HaVClust* vc, xc8* buff);
const xc8* haVServer2Str(HaVServer* vs, xc8* buff);
const xc8* haVIP2Str(HaVIP* vip, xc8* buff);
const xc8* haMsgID2Str(HaMsgID id);
const xc8* haMsg2Str(HaMsg* msg);
// "HostID[%u] BlockID[%u] InstID[%u]"
const xc8* haIpcID2Str(IpcID id);
