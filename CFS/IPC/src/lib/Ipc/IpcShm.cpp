// The messaging segment view: key, layout, create, open and the manager's
// initialisation of the four tables.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USysV.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Gives a process its view of the messaging segment: one shared memory block holding the host,
// RDM, local block and global block tables back to back. Construction runs key, record counts,
// sizes, create (IPCSM role only), open and table set-up in that order, since the later steps use
// what the earlier ones stored; mIsValid turns true only when open and set-up succeed. A view in
// another role can later follow a replaced segment through mReattachIfRemoved, which sets the old
// mapping aside and leaves a timer callback to close it.
static const char* const kSrc = "IpcShm.cpp";

IpcShm::IpcShm(IpcEntity* entity, IpcEntityChoice role, IpcPhysicalID myPhID)
    : mEntity(entity), mRole(role), mMyPhID(myPhID)
{
    sBuild();
}

// Builds a view without an entity. The App role means it never creates or clears the segment, and
// the null entity means mReattachIfRemoved sets no timer for it.
IpcShm::IpcShm() : mEntity(nullptr), mRole(IpcEntityChoice_App), mMyPhID{}
{
    sBuild();
}

// The timer is cancelled first, because its callback has this object as user pointer and would
// otherwise run on a destroyed view. The mappings are closed but the segment itself is not
// removed; that takes mDeleteShms.
IpcShm::~IpcShm()
{
    if (mRetiredTmID != 0)
        bkTTmCancel(mRetiredTmID);
    mRetiredTmID = 0;
    mDetachRetired();
    if (mShm != nullptr)
        uShmClose(mShm);
    mShm = nullptr;
}

// For construction only: it clears the mapping pointers and the timer id without closing or
// cancelling anything, so running it on a live view would lose them. A failure shows only in
// mIsValid staying false, which users of the view have to test.
void IpcShm::sBuild()
{
    mShm = nullptr;
    mShmHostInfoArray = nullptr;
    mShmRdmInfoArray = nullptr;
    mShmLBlkInfoHash = nullptr;
    mShmGBlkInfoHash = nullptr;
    mKey = 0;
    mShmID = 0;
    mTotalShmSize = mSizeShmHostInfo = mSizeShmRdmInfo = mSizeShmLBlkInfo = mSizeShmGBlkInfo = 0;
    mAllOpenOK = uFalse;
    mRetryTimerID = 0;
    mIsValid = uFalse;
    mRetiredShm = nullptr;
    mRetiredTmID = 0;

    mReadShmKeys();
    mGetShmMaxENums();
    mGetShmSizes();
    // The result is not used: if the key already has a segment, the open below attaches to that
    // one, and the manager then clears its tables in mInitShms.
    if (mRole == IpcEntityChoice_IPCSM)
        mCreateShms();
    // mCreateShms leaves mAllOpenOK false, so the manager passes through mOpenShms as well; that
    // is where mShm gets its address.
    if (!mAllOpenOK && !mOpenShms()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::IpcShm> mOpenShms() Fail");
        return;
    }
    if (!mInitShms()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::IpcShm> mInitShms() Fail");
        return;
    }
    mIsValid = uTrue;
}

// A key of 0 counts as a failed read and is replaced by the default, so this always returns true.
// Processes meet in one segment only if they end up with the same key.
Boolean IpcShm::mReadShmKeys()
{
    mKey = ipcUtilReadShmKey(IPC_SHM_KEY_NAME);
    if (mKey == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mReadShmKeys> ipcUtilReadShmKey(%s) Fail", IPC_SHM_KEY_NAME);
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mReadShmKeys> Using Default SHMKEY(%u)", IPC_SHM_DEFAULT_KEY);
        mKey = IPC_SHM_DEFAULT_KEY;
    }
    return uTrue;
}

Boolean IpcShm::mGetShmMaxENums()
{
    mMaxENumOfHostInfoArray = IPC_SHM_HOST_MAX;
    mMaxENumOfRdmInfoArray = IPC_SHM_RDM_MAX;
    mMaxENumOfLBlkInfoHash = IPC_SHM_LBLK_MAX;
    mMaxENumOfGBlkInfoHash = IPC_SHM_GBLK_MAX;
    return uTrue;
}

// The sizes also fix where each table starts, so processes built with different limits would look
// for the tables in different places. The bucket count is max / entries per bucket + 1, where the
// 1 covers a remainder: 100 records at 8 per bucket would give 13 buckets, or 104 entries.
Boolean IpcShm::mGetShmSizes()
{
    mSizeShmHostInfo = IpcHostInfoShmArray::mGetRequiredSize(mMaxENumOfHostInfoArray);
    mSizeShmRdmInfo = IpcRdmInfoShmArray::mGetRequiredSize(mMaxENumOfRdmInfoArray);
    mSizeShmLBlkInfo =
        IpcLBlkInfoShmHash::mGetRequiredSize(2, mMaxENumOfLBlkInfoHash / IPC_SHM_ENT_PER_BKT + 1, IPC_SHM_ENT_PER_BKT);
    mSizeShmGBlkInfo =
        IpcGBlkInfoShmHash::mGetRequiredSize(4, mMaxENumOfGBlkInfoHash / IPC_SHM_ENT_PER_BKT + 1, IPC_SHM_ENT_PER_BKT);
    mTotalShmSize = mSizeShmHostInfo + mSizeShmRdmInfo + mSizeShmLBlkInfo + mSizeShmGBlkInfo;
    return uTrue;
}

Boolean IpcShm::mCreateShms()
{
    mShmID = uShmCreate((key_t)mKey, mTotalShmSize);
    if (mShmID < 0) {
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcShm::mCreateShms> mKey has already created, key(0x%x)", mKey);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcShm::mCreateShms> uShmCreate(mKeyInfo,0x%x,%d)=%d OK", mKey,
         (int)mTotalShmSize, mShmID);
    return uTrue;
}

// On failure mShm is nullptr, which the destructor and mReattachIfRemoved test before they use it.
Boolean IpcShm::mOpenShms()
{
    void* p = nullptr;
    mShmID = uShmOpen((key_t)mKey, mTotalShmSize, &p);
    // A failed attach is a failed open, whatever id came back.
    if (mShmID < 0 || p == nullptr) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<ipcShmOpenShms> uShmOpen(mKey0x%08x,%d) Fail", mKey, (int)mTotalShmSize);
        mShm = nullptr;
        return uFalse;
    }
    mShm = static_cast<xc8*>(p);
    mAllOpenOK = uTrue;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<ipcShmOpenShms> uShmOpen(mKey 0x%08x,%d)=%d OK (0x%p)", mKey,
         (int)mTotalShmSize, mShmID, p);
    return uTrue;
}

// Each table starts where the sizes before it end: sizes of 100, 200 and 300 would put the four
// tables at 0, 100, 300 and 600. Needs a mapped mShm. The manager stops at the first table that
// fails, leaving the later ones uninitialised.
Boolean IpcShm::mInitShms()
{
    // Placed by the compiled sizes; nothing of the segment is read to find
    // a table. A reader only points at them: constructing a table would set
    // up its shared mutex again under the writers' feet.
    mShmHostInfoArray = reinterpret_cast<IpcHostInfoShmArray*>(mShm);
    mShmRdmInfoArray = reinterpret_cast<IpcRdmInfoShmArray*>(mShm + mSizeShmHostInfo);
    mShmLBlkInfoHash = reinterpret_cast<IpcLBlkInfoShmHash*>(mShm + mSizeShmHostInfo + mSizeShmRdmInfo);
    mShmGBlkInfoHash =
        reinterpret_cast<IpcGBlkInfoShmHash*>(mShm + mSizeShmHostInfo + mSizeShmRdmInfo + mSizeShmLBlkInfo);
    if (mRole != IpcEntityChoice_IPCSM)
        return uTrue;
    if (!mInitHostInfoArray()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInit> mInitHostInfoArray() Fail");
        return uFalse;
    }
    if (!mInitRdmInfoArray()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInit> mInitRdmInfoArray() Fail");
        return uFalse;
    }
    if (!mInitLBlkInfoHash()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInit> mInitLBlkInfoHash() Fail");
        return uFalse;
    }
    if (!mInitGBlkInfoHash()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInit> mInitGBlkInfoHash() Fail");
        return uFalse;
    }
    return uTrue;
}

// The memory is zeroed before mInit, so records left in an already existing segment are gone. The
// lock can be taken only once mInit has set the table up, and it is held while the states are
// written because other processes may already be attached.
Boolean IpcShm::mInitHostInfoArray()
{
    IpcHostInfoShmArray* t = mShmHostInfoArray;
    memset(static_cast<void*>(t), 0, mSizeShmHostInfo);
    xsize_t used = 0;
    Boolean ok = t->mInit(mSizeShmHostInfo, mMaxENumOfHostInfoArray, 0, &used);
    if (ok) {
        t->mClean();
        ok = t->mLock();
    }
    if (!ok) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInitHostInfoArray> mShmHostInfoArray->mInit(%d,%d)  Fail. err(%s)",
             (int)mSizeShmHostInfo, (int)mMaxENumOfHostInfoArray, errorData.string);
        return uFalse;
    }
    // The host id serves as array index: with own host id 3, element 3 becomes INIT and the others
    // NULL.
    xui8 own = mMyPhID.mGetHostID();
    for (xui32 i = 0; i < mMaxENumOfHostInfoArray; i++) {
        IpcHostInfoShmArrayEle* e = t->mGetEle(i);
        if (e != nullptr)
            e->mObj.mState = (i == own) ? IpcHostState_INIT : IpcHostState_NULL;
    }
    t->mUnlock();
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcShm::mInitHostInfoArray> mShmHostInfoArray->mInit(%d,%d) OK",
         (int)mSizeShmHostInfo, (int)mMaxENumOfHostInfoArray);
    return uTrue;
}

// No states are written here after mInit: the zeroes are the starting values, and
// ipcUtilPrintShmRdmInfo skips a peer whose two states are both 0.
Boolean IpcShm::mInitRdmInfoArray()
{
    IpcRdmInfoShmArray* t = mShmRdmInfoArray;
    memset(static_cast<void*>(t), 0, mSizeShmRdmInfo);
    xsize_t used = 0;
    if (!t->mInit(mSizeShmRdmInfo, mMaxENumOfRdmInfoArray, 0, &used)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mInitRdmInfoArray> mShmRdmInfoArray->mInit(%d,%d)  Fail. err(%s)",
             (int)mSizeShmRdmInfo, (int)mMaxENumOfRdmInfoArray, errorData.string);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcShm::mInitRdmInfoArray> mShmRdmInfoArray->mInit(%d,%d) OK",
         (int)mSizeShmRdmInfo, (int)mMaxENumOfRdmInfoArray);
    return uTrue;
}

// The 2, req and the entries per bucket repeat the figures mGetShmSizes used to reserve the space;
// a change in one place has to be made in the other too.
Boolean IpcShm::mInitLBlkInfoHash()
{
    IpcLBlkInfoShmHash* t = mShmLBlkInfoHash;
    xui32               req = mMaxENumOfLBlkInfoHash / IPC_SHM_ENT_PER_BKT + 1;
    memset(static_cast<void*>(t), 0, mSizeShmLBlkInfo);
    xsize_t used = 0;
    if (!t->mInit(mSizeShmLBlkInfo, &used, 2, genKeyMethodChoiceLightKey, req, IPC_SHM_ENT_PER_BKT)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<IpcShm::mInitLBlkInfoHash> mShmLBlkInfoHash->mInit(%d,%d,%d,%d) Fail. err(%s)", (int)mSizeShmLBlkInfo,
             2, (int)req, (int)IPC_SHM_ENT_PER_BKT, errorData.string);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcShm::mInitLBlkInfoHash> mShmLBlkInfoHash->mInit(%d,%d,%d,%d) 1/2 OK",
         (int)mSizeShmLBlkInfo, 2, (int)req, (int)IPC_SHM_ENT_PER_BKT);
    return uTrue;
}

// Same steps as for the local block hash, with 4 where that one has 2, again in step with
// mGetShmSizes.
Boolean IpcShm::mInitGBlkInfoHash()
{
    IpcGBlkInfoShmHash* t = mShmGBlkInfoHash;
    xui32               req = mMaxENumOfGBlkInfoHash / IPC_SHM_ENT_PER_BKT + 1;
    memset(static_cast<void*>(t), 0, mSizeShmGBlkInfo);
    xsize_t used = 0;
    // The light key although the count is above 256: the format says so.
    if (!t->mInit(mSizeShmGBlkInfo, &used, 4, genKeyMethodChoiceLightKey, req, IPC_SHM_ENT_PER_BKT)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<IpcShm::mInitGBlkInfoHash> mShmGBlkInfoHash->mInit(%d,%d,%d,%d) Fail. err(%s)", (int)mSizeShmGBlkInfo,
             4, (int)req, (int)IPC_SHM_ENT_PER_BKT, errorData.string);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcShm::mInitGBlkInfoHash> mShmGBlkInfoHash->mInit(%d,%d,%d,%d)OK",
         (int)mSizeShmGBlkInfo, 4, (int)req, (int)IPC_SHM_ENT_PER_BKT);
    return uTrue;
}

// Removes by id and not by key, so it acts on the segment this view opened even if the key now
// names a newer one. The view's own mapping stays until the destructor closes it.
Boolean IpcShm::mDeleteShms()
{
    if (uShmDelete(mShmID) < 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcsmUtilDelShms> uShmDelete(%s,0x%x) ssize(%d) Fail", "IPC_SHM", mKey,
             (int)mTotalShmSize);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcsmUtilDelShms> uShmDelete(%s,0x%x) ssize(%d) OK", "IPC_SHM", mKey,
         (int)mTotalShmSize);
    return uTrue;
}

// Returns true only when the view has moved; table and record pointers taken before then belong to
// the retired mapping and must be fetched again. On false the current view is unchanged.
Boolean IpcShm::mReattachIfRemoved()
{
    // The manager's own view is the one it made; it never follows.
    if (mShm == nullptr || mRole == IpcEntityChoice_IPCSM)
        return uFalse;
    // A removed segment loses its key, so the key names ours only while it
    // stands; with nothing under the key yet the old records stay readable.
    xi32 now = uShmIsExist((key_t)mKey);
    if (now < 0 || now == mShmID)
        return uFalse;
    void* p = nullptr;
    // The new segment is attached before the old mapping is given up, so a failure here costs
    // nothing.
    xi32  id = uShmAttach((key_t)mKey, mTotalShmSize, &p);
    if (id < 0 || p == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcShm::mReattachIfRemoved> uShmAttach(mKey 0x%08x,%d) Fail", mKey,
             (int)mTotalShmSize);
        return uFalse;
    }
    // One retired mapping at a time: an older one still waiting goes now.
    mDetachRetired();
    xi32 old = mShmID;
    // The old mapping is kept open for now, so that record pointers still held by a caller do not
    // lose their memory at once.
    mRetiredShm = mShm;
    mShm = static_cast<xc8*>(p);
    mShmID = id;
    // Cannot fail here: for a role other than the manager it returns true as soon as the pointers
    // are set, and clears no table.
    mInitShms();
    ULOG(LOG_MAJ, MOD_LIBIPCA, kSrc, "<IpcShm::mReattachIfRemoved> segment key(0x%08x) id(%d) removed: now id(%d)",
         mKey, (int)old, (int)id);
    // A view without an entity has no world to wait in.
    if (mRetiredTmID == 0 && mEntity != nullptr &&
        (bkTTmSet(1, 1, sDetachRetiredCb, this, &mRetiredTmID, nullptr, 0, TTM_100Msec, 0) != bkRtn_SUCCESS ||
         mRetiredTmID == 0))
        mRetiredTmID = 0; // detached at the next move or with the view
    return uTrue;
}

void IpcShm::mDetachRetired()
{
    if (mRetiredShm != nullptr)
        uShmClose(mRetiredShm);
    mRetiredShm = nullptr;
}

// Acts only if the fired timer is the one on record. It closes whichever mapping is in mRetiredShm
// at that moment, and clearing the id lets the next move set a timer again.
Boolean IpcShm::sDetachRetiredCb(BkTTm* tm)
{
    IpcShm* v = tm != nullptr ? static_cast<IpcShm*>(tm->mUserPtr) : nullptr;
    if (v == nullptr || v->mRetiredTmID != tm->mTmID)
        return uFalse;
    v->mRetiredTmID = 0;
    v->mDetachRetired();
    return uFalse;
}
