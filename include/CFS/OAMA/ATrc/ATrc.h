// The call-trace agent: registration with the trace manager (block TRCB),
// the trace-job table it sets and resets, the match of a call against the
// jobs and the reports of traced messages.
#pragma once

#include "BASE/Bk/BkPTm.h"
#include "BASE/Bk/BkType.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Gen/GenUId.h"
#include "CFS/IPC/Ipc/BlkEntity.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/msg/AsTrc.h"
#include "CFS/msg/MaTrcMsg.h"
#include "platform/ntrace/ntrace.h"

constexpr xui32 ATRC_JOB_IDX_MAX = 80000;
constexpr xui32 ATRC_REG_SYS_UNIT = 1000000;
// A trace record's detail stops here so that the record fits one message body.
constexpr xui32 ATRC_DETAIL_MAX = IPC_CONN_BODY_MAX - MA_TRC_DATA_HEAD_LEN;
constexpr xui32 ATRC_BRIEF_MAX = 512;

struct TrcBlkInfo {
    xBlockID mBlkId;
    xHostID  mHostId;
};
typedef TrcBlkInfo _TrcBlkInfo;

enum TrcLogType : xi32 {
    TRC_BRF = 0,
    TRC_DET = 1,
    TRC_BWT = 2,
    TRC_DWT = 3,
};

// One trace job as the table keeps it.
struct ATrcData {
    xui32        mIdx; // trace job id of the set request
    xi32         uid;
    vupaTraceJob mData;
};

using ATrcDataUId = GenUId<ATrcData>;
using ATrcDataUIdEntry = GenUIdEntry<ATrcData>;

// The agent's state; one per process, made zeroed by start-up and kept.
class ATrcEntity {
public:
    BkWorld*          mWorld;
    void*             mJobList; // ATrcDataUId
    xui32             mJobID[ATRC_JOB_IDX_MAX + 1];
    alignas(8) IpcMsg mTrcMsg; // the record's body holds a timeval
    MA_nfTrcDataType* mTrcData;
    xui32             mBrfOffset;
    xui32             mDetOffset;
    IpcMsgHandleFn    mUnknownMsgHandleFn;
    IpcEntity*        mIpcEntity;
    IpcAddrID         mDestIpcID;
    IpcAddrID         mMyIpcID;
    xBlockID          mBlkId;
    xHostID           mHostId;
    BkPTmEntity*      mPTmEntity;
    Boolean           mRegStatus;
    AS_TRC_INTEREST   mObj;
    xi32              mTrcIndex;
    // Table ids in use, ascending, so that a match walks the jobs held and
    // not the whole table.
    xi32*             mUsedIds;
    xui32             mUsedNum;
    xui32             mUsedCap;

    ~ATrcEntity();

    Boolean   mInit(xi32 num);
    ATrcData* mSet(ATrcData* base);
    Boolean   mFind(AS_TRC_COND* cond, ATrcData** base);
    Boolean   mFind(xui32 uid, ATrcData** base);
    Boolean   mReset(xi32 jobid);
    Boolean   mClean();
    xui32     mHoldNum() const { return mUsedNum; }

private:
    ATrcDataUId* sTable() const { return (ATrcDataUId*)mJobList; }
    Boolean      sTrackAdd(xi32 uid);
    void         sTrackDel(xi32 uid);
    Boolean      sResetUid(xi32 uid, xui32 idx);
};

extern ATrcEntity* g_aTrcEntity;
extern Boolean     g_trcIsSetup;
extern xi32        ipcRdmid;

// --- Start-up and registration -------------------------------------------------

Boolean trcInit2(TrcBlkInfo* blkInfo, BkWorld* world, IpcEntity* entity, IpcPhysicalID* myIpcId,
                 IpcPhysicalID* destIpcId, AS_TRC_INTEREST* obj, int maxJob);
Boolean trcInit(BlkEntity* blkEntity, IpcPhysicalID* myIpcId, IpcPhysicalID* destIpcId, AS_TRC_INTEREST* obj,
                int maxJob);
Boolean trc_rqRegElem(AS_TRC_INTEREST* obj);
void    trc_rsRegElem(IpcMsg* msg, IpcEntity* entity, IpcAddrID destID);
void    trcUnknownMsgHandlerFn(IpcEntity* entity, IpcConn* conn, IpcMsg* msg, void* userPtr);
Boolean trcBkPTm_Setup();
Boolean trcBkPTm_SetTmTrcReg();
Boolean trcBkPTm_CheckTrcReg(BkPTm* bkPTm);
void    trcClean();
void    trcPrinState();

// Every message the agent sends goes through this function; null restores
// ipcSend on the process's endpoint. A seam for tests.
typedef IpcRtn (*ATrcSendFn)(IpcMsg* msg, xi32* rdmID);
void trcSetSendFn(ATrcSendFn fn);

// --- Jobs and matching -------------------------------------------------------------

Boolean trcCond(AS_TRC_COND* cond, xui64 cid, AS_TRC_CALL_ID* tcid);
Boolean trcCond(xc8* bunchId, xc8* compId, xc8* svcName, xc8* pttId, AS_TRC_CALL_ID* tcid, xui64 cid);
void    trc_rqSetTrc(IpcMsg* msg, IpcEntity* entity, IpcAddrID destID);
void    trc_rqResetTrc(IpcMsg* msg, IpcEntity* entity, IpcAddrID destID);

xui32 trcGetRegSysByTrcJob(xui32 id);
xui32 trcTrcJobId2JobIdx(xui32 id);
xui32 trcJobIdx2TrcJobId(xui32 id, xui32 regSys);
xi32  trcGetJobArrIdxBySys(xi32 regSys);
xi32  trcGetJobArrIdxByTrcJob(xui32 id);

// --- Reports -------------------------------------------------------------------------

Boolean sipTrcReport(xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp, xi32 localPort,
                     const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail);
Boolean sipTrcReport(BkIPvMode ipMode, xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp,
                     xi32 localPort, const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail);
Boolean diamTrcReport(xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp, xi32 localPort,
                      const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail);
Boolean diamTrcReport(BkIPvMode ipMode, xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp,
                      xi32 localPort, const xc8* dstIp, xi32 dstPort, const xc8* brief, const xc8* detail);
Boolean diamTrcReport(xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp, const xc8* dstIp,
                      const xc8* entity, const xc8* brief, const xc8* detail);
Boolean dnsTrcReport(xui64 id, AS_TRC_CALL_ID* trcID, xi32 mode, xi32 event, const xc8* localIp, xi32 locPort,
                     const xc8* dstIp, xi32 dstPort, const xc8* entity, const xc8* Cg, const xc8* Cd,
                     const xc8* dnsSvrType, const xc8* brief, const xc8* detail);
Boolean vupaTrcReport(BkIPvMode ipMode, trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID,
                      const xc8* localIp, xui32 locPort, const xc8* dstIp, xui32 dstPort, const xc8* brief,
                      const xc8* detail);
Boolean vupaTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID, const xc8* localIp,
                      xui32 locPort, const xc8* dstIp, xui32 dstPort, const xc8* brief, const xc8* detail);
Boolean vupaTrcReport(trace_protocol protocol, trace_dir dir, AS_TRC_CALL_ID* trcID, const xc8* localAddr,
                      const xc8* dstAddr, const xc8* brief, const xc8* detail);

Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, TrcLogType type, AS_TRC_HEAD* head, const xc8* format, ...)
    __attribute__((format(printf, 5, 6)));
Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, AS_TRC_HEAD* head, const xc8* brfdata, const xc8* detdata);
Boolean trcLog(AS_TRC_CALL_ID* tcid, xi32 event, AS_TRC_HEAD* head, AS_TRC_GUI* guidata, const xc8* brfdata,
               const xc8* detdata);

Boolean sipTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity);
Boolean diamTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity);
Boolean dnsTrcSetHead(AS_TRC_HEAD* trcHead, xi32 mode, const xc8* hostname, const xc8* entity);
Boolean sipTrcSetID(xui64 id, xc8* userInfo, xc8* ip, AS_TRC_CALL_ID* trcID);
Boolean diamTrcSetID(xui64 id, xc8* userInfo, xc8* ip, AS_TRC_CALL_ID* trcID);
Boolean dnsTrcSetID(xui64 id, xc8* userInfo, xc8* ip, AS_TRC_CALL_ID* trcID);
// The user part of a party id, in a static buffer the next call overwrites.
xc8* parseDn(const xc8* entity);
