// The database monitor client: status events of the database HA block DBHA
// reach the application's handler; the standard reaction switches the
// database connection to the named host and reconnects every second.
#pragma once

#include <cstddef>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Gen/GenArray.h"
#include "CFS/IPC/Ipc/BlkEntity.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

// Numbering starts at 1, so a zero-filled event carries no valid type. dbmEventType_MAX_COUNT is
// one past the last type: an array indexed by type needs 3 entries, with slot 0 unused.
enum DbmEventType : xi32 {
    dbmEventType_DB_STATUS_CHANGED = 1,
    dbmEventType_SERVICE = 2,
    dbmEventType_MAX_COUNT = 3,
};

// Each value is a single bit, so the numbers are not contiguous (4 follows 2) and do not suit
// direct indexing of a compact table.
enum DbmStatus : xi32 {
    dbmStatus_DB_INIT = 1,
    dbmStatus_DB_NORMAL = 2,
    dbmStatus_DB_ABNORMAL = 4,
    dbmStatus_DB_REPGAP = 8,
    dbmStatus_DB_OVERLOAD = 16,
};

enum DbmConnState : xi32 {
    dbmConnState_CONNECTED = 1,
    dbmConnState_DISCONNECTED = 2,
    dbmConnState_CLOSED = 3,
};

enum DbmMode : xi32 {
    dbmMode_DB_CONNECT = 1,
    dbmMode_DB_DISCONNECT = 2,
    dbmMode_DB_MONITOR = 3,
    dbmMode_DB_TIMEOUT = 4,
};

// Success is 0, the reverse of the Boolean functions below: compare with dbmRtn_SUCCESS instead of
// testing the result as a truth value.
enum DbmRtn : xi32 {
    dbmRtn_SUCCESS = 0,
    dbmRtn_ERROR = 1,
    dbmRtn_BADARG = 2,
    dbmRtn_NOTCONN = 3,
    dbmRtn_SENDFAIL = 4,
};

enum DbmBlkStatus : xi32 {
    dbmBlkStatus_INIT = 0,
    dbmBlkStatus_NORM = 1,
};

struct DbmEventStatus {
    xui16     mDbHostIdx;
    xui16     reserved;
    DbmStatus mCurStatus;
    DbmStatus mOldStatus;
};

struct DbmEventConn {
    DbmConnState mState;
};

// The old mode comes first here, while DbmEventStatus puts the current value first; positional
// initialisers cannot be carried over from one to the other.
struct DbmEventMode {
    DbmMode mOldMode;
    DbmMode mCurMode;
};

// The event, also the 32-byte body of DB_rqDbmOp and DB_rsDbmOp.
struct DbmEvent {
    DbmEventType mType;
    // Fills the gap after the 4-byte type so that the pointer starts at offset 8.
    xui32        reserved;
    // An address has meaning only in the process that supplied it, even though it travels in the
    // message body.
    void*        mUserPtr;
    union {
        DbmEventStatus mStatus;
        DbmEventConn   mConn;
        DbmEventMode   mMode;
        // Fixes the union at 16 bytes, since the largest variant, DbmEventStatus, takes 12 (2 + 2
        // + 4 + 4). With the 16 bytes before it the event comes to 32.
        xc8            pad[16];
    } u;
};
// A variant that outgrows 16 bytes, or a moved field, stops the build here instead of changing the
// message layout unnoticed.
static_assert(sizeof(DbmEvent) == 32);
static_assert(offsetof(DbmEvent, mUserPtr) == 8 && offsetof(DbmEvent, u) == 16 &&
              offsetof(DbmEvent, u.mStatus.mCurStatus) == 20 && offsetof(DbmEvent, u.mStatus.mOldStatus) == 24);

constexpr xui32 DB_rqDbmOp = 0x1000BC6;
constexpr xui32 DB_rsDbmOp = 0x2000BC6;
constexpr xui16 DBM_DEFAULT_PORT = 11245;

typedef void (*DbmEventHandle)(DbmEvent* event);

struct DbmMsgHandler {
    DbmEventType   mType;
    void*          mUserPtr;
    DbmEventHandle mHandleFn;
};

using DbmMsgArray = GenArray<DbmMsgHandler>;
using DbmMsgArrayEle = GenArrayEle<DbmMsgHandler>;

struct DbmBlkInfo {
    DbmBlkStatus mBlkStatus;
    xc8          mBlkName[64];
    xBlockID     mBlkId;
    xInstID      mInstId;
    IpcID        mIpcId;
    xHostID      mHostId;
    BkIPvMode    mIpMode;
    // Room for the longest IPv6 text, 45 characters, and its terminator.
    xc8          mLocalIp[47];
    xui16        mPort;
    xui32        mMaxStamp;
};

class DbmEntity {
public:
    IpcID         mMyIpcId;
    Boolean       mIsValid;
    BkWorld*      mWorld;
    IpcEntity*    mIpcEntity;
    IpcPhysicalID mDbhaDstId;
    xui32         mTimerId;
    DbmMsgArray*  mMsgArray;
    Boolean       mReqDbrmConn;
    IpcPhysicalID mDbrmDstId;

    DbmEntity(BkWorld* world, IpcEntity* ipcEntity, const xc8* blkName, xInstID instId, IpcID myIpcId,
              Boolean reqDbrmConn);
    ~DbmEntity();
    // A copy would hold the same raw pointers and timer id as the original, so two destructors
    // would face one set of resources.
    DbmEntity(const DbmEntity&) = delete;
    DbmEntity& operator=(const DbmEntity&) = delete;

    Boolean mInitIpc();
    Boolean mGetDstId();
    Boolean mRegEvent(DbmEventType type, DbmEventHandle handle, void* userPtr);
    Boolean mReqEvent(DbmEventType type);
    void    mCallback(DbmEvent* event);
};

extern DbmEntity*    g_DbmEntity;
extern Boolean       g_DbmThrIdPrn;
// Declared without a bound, so sizeof cannot give the number of entries to code that sees only
// this header.
extern IpcMsgHandler gDbmIpcMsg[];

DbmRtn  dbmOpen(BkWorld* world, IpcEntity* ipcEntity, const xc8* blkName, xInstID instId, IpcID myIpcId,
                Boolean reqDbrmConn);
// The block entity stands in for the world, IPC entity, block name, instance and IpcID that the
// form above takes singly.
DbmRtn  dbmOpen(BlkEntity* blkEntity, Boolean reqDbrmConn);
// Also cancels a running reconnect timer; the handler table stays registered.
void    dbmClose();
DbmRtn  dbmRegEvent(DbmEventType type, DbmEventHandle handle, void* userPtr);
DbmRtn  dbmReqEvent(DbmEventType type);
DbmRtn  dbmHndEvent(DbmEvent* event);
void    dbmChgDbHost(xui16 dbHostIdx);
void    dbmRecvIpcMsg(IpcEntity* ipcEntity, IpcConn* ipcConn, IpcMsg* ipcMsg, void* userPtr);
Boolean dbmReconnect(BkTTm* tm);

xi32    dbmWriten(int fd, const void* buf, xi32 len);
xi32    dbmReadn(int fd, void* buf, xi32 len);
// host comes without a length, so the caller must provide enough room.
Boolean dbmUtilGetConnInfo(BkIPvMode* ipMode, xc8* host, xui16* port, xi32* connCnt);
Boolean dbmGetBlkInfo(const xc8* blkName, xInstID instId, DbmBlkInfo* info);
// The period is in seconds, unlike the millisecond intervals of the replication client. The id is
// passed by address here and in dbmCancelTimer, so both can update the caller's variable.
Boolean dbmSetTimer(xui32* timerId, xui32 sec, xi32 repeat, BkTTmHandle handle, void* userPtr);
Boolean dbmCancelTimer(xui32* timerId);

void dbmLogOpen(const xc8* blkName, xi32 instId, Boolean thrIdPrn);
void dbmLogClose();
// In the format attribute, 6 is the position of fmt and 7 that of the first variable argument; a
// parameter added before fmt must raise both.
void dbmLogMsg(const xc8* file, xi32 line, const xc8* func, xui32 mask, xui32 level, const xc8* fmt, ...)
    __attribute__((format(printf, 6, 7)));
void dbmLogSys(const xc8* file, xi32 line, const xc8* func, xui32 mask, xui32 level, const xc8* fmt, ...)
    __attribute__((format(printf, 6, 7)));

const xc8* dbmEventType2Str(DbmEventType type);
// buf carries no length, so its size cannot be checked. Without one, the returned text lies in
// storage the caller does not own.
const xc8* dbmStatus2Str(DbmStatus status, xc8* buf = nullptr);
const xc8* dbmConnState2Str(DbmConnState state, xc8* buf = nullptr);
const xc8* dbmRtn2Str(DbmRtn rtn, xc8* buf = nullptr);
const xc8* dbmEvent2Str(const DbmEvent* event);
