// The configuration store API: how every component of the process reads
// the node's configuration segment (hosts, blocks, instances, keys,
// parameters, subsystems, link sets) and how the instance reports its
// start-up, liveness and version into its own block-status row.
//
// Every function returns a ScfgRtn (a few return a text), logs under
// LIBNCFG and copies records out into buffers the caller owns. Opens are
// counted: each component closes only what it opened, and the segment is
// detached at the last close. One thread per process; the printers and the
// identity text share static buffers and are not reentrant.
#pragma once

#include <sys/types.h>

#include "CFS/SCDM/Scfg/ScfgRec.h"

class BkWorld;

enum ScfgRtn : xi32 {
    scfgRtnSucc     = 0,
    scfgRtnFail     = 1,
    scfgRtnNotOpen  = 2,
    scfgRtnBadArg   = 3,
    scfgRtnBadVal   = 4,
    scfgRtnNotExist = 5,
    scfgRtnBadState = 6,
    scfgRtnEND      = 7,
};

extern const xc8 SCFG_RTN_STR[scfgRtnEND][SCFG_NAME_LEN];

// Shown for a priority, status, reason or requester outside its table.
constexpr const char* SCFG_UNKNOWN_STR = "UNKNOWN";

// System parameter: the liveness period in whole seconds.
constexpr const char* SCFG_TIMESTAMP_INTV_PARAM = "ZURE_TIMESTAMP_INTV";
constexpr xui32       SCFG_TIMESTAMP_DEF_SEC    = 1;
// Longest period whose milliseconds fit 32 bits.
constexpr xui32       SCFG_TIMESTAMP_MAX_SEC    = 4294967;

struct ScfgHostInfo {
    xHostID       mID;
    xc8           mName[SCFG_NAME_LEN];
    SubsysIDList  mSubIDList;
    BlkIDList     mBlkIDList;
    IpcIDList     mIpcIDList;
    LinkSetIDList mLinkSetIDList; // gathered from the link-set table
};

struct ScfgBlkInfo {
    xBlockID      mID;
    xc8           mName[SCFG_NAME_LEN];
    Boolean       mIsVelna;
    xuc8          mMaxInst; // low 8 bits of the block's highest instance number
    SCFG_BLK_PRIO mPrio;
    xc8           mPrioStr[SCFG_NAME_LEN];
};

struct ScfgBlkInstInfo {
    IpcID         mIpcID;
    xc8           mName[SCFG_NAME_LEN];
    pid_t         mPid;
    xui16         mPort;
    SCFG_BLK_STS  mSts;
    SCFG_BLK_DRSN mDRsn;
    SCFG_BLK_RWHO mRWho;
    xc8           mStsStr[SCFG_NAME_LEN];
    xc8           mDRsnStr[SCFG_NAME_LEN];
    xc8           mRWhoStr[SCFG_NAME_LEN];
};

// --- Open, close, texts --------------------------------------------------------

// The first open attaches the segment; later ones only count.
ScfgRtn scfgOpen();
Boolean scfgIsOpen();
// Detaches at the last close; scfgRtnFail when nothing is open.
ScfgRtn scfgClose();
// The code's name copied into buf (64 bytes), or the table's own text when
// buf is null; null for a code outside the table, buf untouched.
xc8* scfgRtn2Str(ScfgRtn rtn, xc8* buf);
// The segment's layout version and build time: into buf (64 bytes) or, when
// buf is null, into the function's static buffer. Null when not attached.
xc8* scfgGetLibVersion(xc8* buf);
xc8* scfgGetLibCrtTime(xc8* buf);

// --- Printers (static buffers; a null record gives "") ------------------------

xc8* scfgBlkInfo2Str(ScfgBlkInfo* bInfo);
xc8* scfgLinkSet2Str(LinkSet* linkSet);
xc8* scfgBlkInstInfo2Str(ScfgBlkInstInfo* binst);
xc8* scfgUtilBlkSts2Str(BlkSts* sts);
// Local time, "YYYY/MM/DD hh:mm:ss".
xc8* scfgUtilTimeStamp2Str(xTimeStamp time);

// --- Hosts ---------------------------------------------------------------------

// The host whose name equals gethostname exactly; scfgRtnFail when none.
ScfgRtn scfgGetMyHostID(xHostID* hid);
ScfgRtn scfgGetHostID(const xc8* hostname, xHostID* hid);
// name must hold 64 bytes.
ScfgRtn scfgGetHostName(xHostID hostid, xc8* name);
ScfgRtn scfgGetHostName(xHostID hostid, xc8* name, size_t size);
ScfgRtn scfgGetHostIDList(HostIDList* hIDList);
ScfgRtn scfgGetHostInfo(xHostID hid, ScfgHostInfo* hInfo);
ScfgRtn scfgGetHostInfo(const xc8* name, ScfgHostInfo* hInfo);
ScfgRtn scfgGetMyHostInfo(ScfgHostInfo* hInfo);
ScfgRtn scfgGetHostBlkIDList(xHostID hostid, BlkIDList* idList);
ScfgRtn scfgGetHostBlkIpcIDList(xHostID hostid, IpcIDList* idList);

// --- Blocks --------------------------------------------------------------------

ScfgRtn scfgGetBlkIDList(BlkIDList* bidList);
ScfgRtn scfgGetBlkID(const xc8* name, xBlockID* blkID);
// name must hold 64 bytes.
ScfgRtn scfgGetBlkName(xBlockID blkID, xc8* name);
ScfgRtn scfgGetBlkName(xBlockID blkID, xc8* name, size_t size);
ScfgRtn scfgGetBlkInfo(xBlockID id, ScfgBlkInfo* bInfo);
ScfgRtn scfgGetBlkInfo(const xc8* name, ScfgBlkInfo* bInfo);
ScfgRtn scfgGetBlkMaxInstNum(xBlockID blkID, xui8* maxInstNum);
ScfgRtn scfgGetBlkMaxStamp(xBlockID blkID, xui32* maxStamp);
// Learns a closed store from the segment manager (scfgRtnFail); the list is
// cleared on every failure after the null check.
ScfgRtn scfgGetBlkHostIDList(xBlockID blkID, HostIDList* idList);

// --- Instances -----------------------------------------------------------------

ScfgRtn scfgGetBlkInstIDList(IpcIDList* idList);
// An IpcID is valid exactly when the process manager keeps a block-status
// row for it.
ScfgRtn scfgGetBlkIpcID(xHostID hid, xBlockID blkID, xInstID instNum, IpcID* ipcID);
ScfgRtn scfgGetBlkIpcID(xHostID hid, const xc8* bName, xInstID instNum, IpcID* ipcID);
ScfgRtn scfgGetBlkIpcID(const xc8* name, xHostID hid, xInstID instNum, IpcID* ipcID);
ScfgRtn scfgGetMyIpcID(xBlockID bID, xInstID instID, IpcID* ipcID);
ScfgRtn scfgGetMyIpcID(const xc8* bName, xInstID instID, IpcID* ipcID);
// The ALVE or NORM instance of host hid whose process is pid.
ScfgRtn scfgGetBlkIpcID(xHostID hid, pid_t pid, IpcID* ipcID);

ScfgRtn scfgGetBlkInstInfo(IpcID ipcid, ScfgBlkInstInfo* biInfo);
ScfgRtn scfgGetBlkInstInfo(xHostID hid, xBlockID bid, xInstID instID, ScfgBlkInstInfo* biInfo);
ScfgRtn scfgGetBlkInstInfo(xHostID hid, const xc8* name, xInstID instID, ScfgBlkInstInfo* biInfo);
ScfgRtn scfgGetMyBlkInstInfo(xBlockID bid, xInstID instID, ScfgBlkInstInfo* biInfo);
ScfgRtn scfgGetMyBlkInstInfo(const xc8* name, xInstID instID, ScfgBlkInstInfo* biInfo);
ScfgRtn scfgGetMyBlkInstInfo(pid_t pid, ScfgBlkInstInfo* biInfo);

// Only a NORM instance has a process id (scfgRtnBadState otherwise).
ScfgRtn scfgGetBlkInstPID(IpcID ipcID, pid_t* pid);
// The port the status row records, whatever the status.
ScfgRtn scfgGetBlkInstPort(IpcID ipcID, xui16* port);
// The configured port of an instance from the block record.
ScfgRtn scfgGetBlkInstPort(xBlockID blkID, xInstID instID, xui16* port);
ScfgRtn scfgGetBlkInstPort(const xc8* blkName, xInstID instID, xui16* port);
// pLogStr may be null; otherwise it receives at most 1024 bytes.
ScfgRtn scfgGetBlkLogInfo(xHostID hID, const xc8* bName, xInstID instNum, xui32* pLogLevel, xui32* pLogMask,
                          xc8* pLogStr);

ScfgRtn scfgGetBlkInstSts(IpcID ipcID, SCFG_BLK_STS* blkSts);
// blkStsStr must hold 5 bytes; a status without a name does not fit it.
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, xc8* blkStsStr);
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, xc8* blkStsStr, size_t size);

// --- Keys, parameters, subsystems ------------------------------------------------

ScfgRtn scfgGetShmKey(const xc8* keyName, xui32* pKey);
ScfgRtn scfgGetSemKey(const xc8* keyName, xui32* pKey);
// value must hold 64 bytes.
ScfgRtn scfgGetSysParamValue(const xc8* name, xc8* value);
ScfgRtn scfgGetSysParamValue(const xc8* name, xc8* value, size_t size);

// Every subsystem but 0; more than the list holds: the first 32 and
// scfgRtnBadVal.
ScfgRtn scfgGetSubsysIDList(SubsysIDList* idList);
ScfgRtn scfgGetHostSubsysIDList(xHostID hID, SubsysIDList* idList);
ScfgRtn scfgGetSubsysIDList(xHostID hid, SubsysIDList* idList);
ScfgRtn scfgGetSubsysID(const xc8* name, xSubID* sid);
// name must hold 64 bytes.
ScfgRtn scfgGetSubsysName(xSubID sid, xc8* name);
ScfgRtn scfgGetSubsysName(xSubID sid, xc8* name, size_t size);
ScfgRtn scfgGetSubsysBlkIDList(xSubID sid, BlkIDList* idList);

// --- Link sets and host addresses ------------------------------------------------

// An unknown host below 128 has no link sets (count 0, success).
ScfgRtn scfgGetHostLinkSetIDList(xHostID hostid, LinkSetIDList* lsIDList);
ScfgRtn scfgGetLinkSet(xLinkSetID linkID, LinkSet* linkSet);
ScfgRtn scfgGetLinkSetID(const xc8* linkName, xLinkSetID* linkID);
// The address of the host's first link set whose type mask holds every bit
// of lcType: ipAddrLen bytes zeroed, then the text; scfgRtnBadVal (nothing
// written) when ipAddrLen is negative or too small for the text.
ScfgRtn scfgGetHostLinkSetIpAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipAddr, xi32 ipAddrLen, xui32 lcType);
ScfgRtn scfgGetHostIpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen);
ScfgRtn scfgGetHostMcLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen);

// Whether block bName is configured on host hostid.
ScfgRtn scfgGetHostBlkName(xHostID hostid, const xc8* bName);
ScfgRtn scfgGetSignature(xui64* pSignature);
ScfgRtn scfgGetLoadingStatus(Boolean* isComplete);

// --- The instance's own block-status row -----------------------------------------

// Marks start-up complete and starts the endless liveness timer on the
// 100 ms wheel of pWorld, which becomes the main timer world when none is
// set. Call once, before the loop runs. The timer is never cancelled.
ScfgRtn scfgStartTimestamp(BkWorld* pWorld, IpcID ipcID);
// mComp set, the current log level and mask published.
ScfgRtn scfgSetBlkStartupComp(IpcID ipcID);
// One liveness tick: mStamp cleared, mComp set again when cleared; with
// logCheck the level and mask the process manager set are adopted.
ScfgRtn scfgSetBlkTimestamp(IpcID ipcID, Boolean logCheck);
// Texts of at most 63 characters each.
ScfgRtn scfgPutVersion(IpcID ipcID, const xc8* version, const xc8* time);
// Learns a closed store from the segment manager (scfgRtnNotExist).
ScfgRtn scfgSetBlkInfo(IpcID ipcID, pid_t pid, xTimeStamp loadTime);
