// Connection records and the entity's three connection tables: record
// set-up (and the loop connection), slots, grow notices.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Fills in connection records and manages the slots they live in. mTakeConnSlot hands out a blank
// record from the entity's connection array, the set-up methods give it its address, class and
// state, and mReleaseConnSlot returns it. A generation number in the slot rises on both take and
// release, so a reference kept from an earlier life can be told apart. For the loop choice, set-up
// also opens a loop connection that carries the record as its user pointer. The grow callbacks
// only log the old and new sizes.
static const char* const kSrc = "IpcConnTbl.cpp";

// The fields are filled before any connection is requested, so a uFalse return, possible only for
// the loop choice, leaves a record that is set up but has no loop connection. A null entity is
// accepted except for the loop choice, which reads its queue length and world.
Boolean IpcConn::mConnInit(IpcEntity* entity, IpcPhysicalID phid, IpcConnChoice choice, IpcConnClass cclass,
                           IpcConnWith with, Boolean reConnect, xui32 connArrayID, xui16 port)
{
    mPhID = phid;
    mEntity = entity;
    mPrimitive.value = 0;
    mPrimitive.mSetChoice((xui32)choice);
    mPrimitive.mSetClass((xui32)cclass);
    mPrimitive.mSetWith((xui32)with);
    mPrimitive.mSetState(IpcConnState_INIT);
    mReConnect = reConnect;
    mPort = port;
    mBottleNeck = uFalse;
    mNeedStatistics = entity != nullptr && entity->mChoice == IpcEntityChoice_IPCRDM ? uTrue : uFalse;
    mConnArrayID = connArrayID;
    mArrayID = -1;
    mCounted = uFalse;

    if (choice == IpcConnChoice_Loop) {
        // The name joins host, block in hex and instance: host 1, block 0x1A, instance 2 gives
        // "1_001A_2.loop".
        xc8 name[BK_LOOP_NAME_LEN];
        snprintf(name, sizeof(name), "%d_%04X_%d.loop", (int)phid.mGetHostID(), (unsigned)phid.mGetBlkID(),
                 (int)phid.mGetInstID());
        BkLoopOpt opt;
        bkLoopSetDefault(&opt);
        // The connection is given this record's address, so the record must not move or be reused
        // while the loop can still hand the pointer back.
        opt.userPtr = this;
        opt.mName = name;
        opt.mQueueLen = entity->mLoopConnQLen;
        opt.mGrow = 0;
        BkLoopConn* loop = nullptr;
        BkRtn       r = bkLoopConnRequestConnection(entity->mWorld, ipcLoopHandleRead, ipcLoopHandleEvt, &loop, &opt);
        if (r != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::IpcConn> bkLoopConnRequestConnection Fail. err(%u)", (unsigned)r);
            return uFalse;
        }
        uc.mLoop = loop;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcConn::IpcConn> bkLoopConnRequestConnection Success Name(%s) QLen(%d)",
             name, (int)entity->mLoopConnQLen);
    }
    if (ULOG_ON(LOG_DEB3, MOD_LIBIPCA))
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcConn::IpcConn> new (0x%p)[%s]", (void*)this, mPrintInfo());
    return uTrue;
}

// Unlike mConnInit this leaves the array ids, the generation and the counted flag as they are, and
// opens no loop connection.
void IpcConn::mInit(IpcEntity* entity, IpcConnChoice choice, IpcConnClass cclass, IpcConnWith with,
                    IpcPhysicalID phid, Boolean reConnect, xui32 retryNum, xui16 port)
{
    mPrimitive.value = 0;
    mPrimitive.mSetChoice((xui32)choice);
    mPrimitive.mSetClass((xui32)cclass);
    mPrimitive.mSetWith((xui32)with);
    mPrimitive.mSetState(IpcConnState_INIT);
    mEntity = entity;
    mPhID = phid;
    mReConnect = reConnect;
    mRetryMaxNum = retryNum;
    mPort = port;
}

Boolean IpcConn::mIsWatcterReq(xc8* buff, xui32)
{
    if (buff == nullptr)
        return uFalse;
    xui32 id;
    // Copying the bytes avoids any alignment demand on buff. The length argument is ignored, so
    // the caller must supply at least four readable bytes.
    memcpy(&id, buff, 4);
    return id == IPC_MSG_ID_WATCHER ? uTrue : uFalse;
}

IpcConn* IpcEntity::mTakeConnSlot()
{
    IpcConn tmpl;
    // The record is cleared and copied as raw bytes, so its members must tolerate that. The relay
    // channel is then set explicitly, because unspecified is a value of its own.
    memset((void*)&tmpl, 0, sizeof(tmpl));
    tmpl.mPhID.mSetRdmID(IPC_RDM_NOTSPEC);
    xui32    idx = 0;
    // The slot keeps its generation across lives: a timer of an earlier
    // life must not match the new one.
    IpcConn* conn = mConnArray->mPreSet(&idx);
    if (conn == nullptr)
        return nullptr;
    // The generation has to be read before the template overwrites it. A slot at 5 is handed out
    // as 6, becomes 7 on release and returns as 8.
    xui32 gen = conn->mGen;
    memcpy((void*)conn, (const void*)&tmpl, sizeof(tmpl));
    conn->mGen = gen + 1;
    conn->mConnArrayID = idx;
    conn->mArrayID = -1;
    return conn;
}

void IpcEntity::mReleaseConnSlot(IpcConn* conn)
{
    if (conn == nullptr)
        return;
    // Raised before the slot goes back, so old references stop matching even if the reset below
    // fails.
    conn->mGen++;
    if (!mConnArray->mReset(conn->mConnArrayID))
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mReleaseConnSlot> mConnArray->mReset(%u) Fail. err(%s)",
             conn->mConnArrayID, errorData.string);
}

void ipcConnArrayGrowNotifyFn(void* table, xi32 oldNum)
{
    // The table arrives untyped, so this callback must be registered only on an IpcConnArray; the
    // two below expect an IpcConnPtrArray.
    IpcConnArray* t = static_cast<IpcConnArray*>(table);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "mConnArray grow (%d)->(%d)", (int)oldNum, (int)t->mMaxEleNum);
}

void ipcRdmConnArrayGrowNotifyFn(void* table, xi32 oldNum)
{
    IpcConnPtrArray* t = static_cast<IpcConnPtrArray*>(table);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "mRdmConnArray grow (%d)->(%d)", (int)oldNum, (int)t->mMaxEleNum);
}

void ipcAppConnArrayGrowNotifyFn(void* table, xi32 oldNum)
{
    IpcConnPtrArray* t = static_cast<IpcConnPtrArray*>(table);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "mAppConnArray grow (%d)->(%d)", (int)oldNum, (int)t->mMaxEleNum);
}

void ipcCTCPOutBuffGrowNotifyFn(BkCTCPEntity*, BkCTCPConn* tcp, xi32 oldQueueSize)
{
    void* up = nullptr;
    if (tcp == nullptr || bkCTCPConnGetUserPtr(tcp, &up) != bkRtn_SUCCESS || up == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "Invalid Event] OutBuff Grow");
        return;
    }
    // Stays null if the queue cannot be fetched, and the new size is then logged as -1.
    GenPool* q = nullptr;
    bkCTCPConnGetOutgoingQ(tcp, &q);
    ULOG(LOG_CRIT, MOD_APP, kSrc, " %s Grow (%d) => (%d)", static_cast<IpcConn*>(up)->mPrintInfo(), (int)oldQueueSize,
         q != nullptr ? (int)q->mQueueSize : -1);
}
