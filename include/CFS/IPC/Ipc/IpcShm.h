// The messaging segment: hosts of the node, relay channels of the own host,
// block instances of the own host and of every host. The manager lays it
// out and writes it; the other processes read it in place, lock-free.
// Every size and offset here is a cross-process format.
#pragma once

#include <sys/types.h>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Gen/GenShmTbl.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

constexpr xui32 IPC_SHM_HOST_MAX     = 253;
constexpr xui32 IPC_SHM_RDM_MAX      = 15;
constexpr xui32 IPC_SHM_LBLK_MAX     = 256;
constexpr xui32 IPC_SHM_GBLK_MAX     = IPC_SHM_HOST_MAX * 256;
constexpr xui32 IPC_SHM_ENT_PER_BKT  = 4;
constexpr xui32 IPC_SHM_LBLK_BUCKETS = 67;    // prime of 256 / 4 + 1
constexpr xui32 IPC_SHM_GBLK_BUCKETS = 16193; // 64768 / 4 + 1, prime already
constexpr xui32 IPC_SHM_DEFAULT_KEY  = 61441;
constexpr const xc8* IPC_SHM_KEY_NAME = "IPC_SHMKEY";

struct IpcHostInfo {
    xHostID      mHostID;
    xui8         mMaxRdmNum;       // valid entries of mRdmPort
    xc8          mHostName[17];
    xc8          mHostIPAddr[65];
    IpcHostState mState;
    xui16        mSmPort;
    xui16        mRdmPort[IPC_SHM_RDM_MAX];
    xui32        mTxByte;
    xui32        mTxPkt;
    xui32        mRxByte;
    xui32        mRxPkt;
    xui32        mSumTxByte;
    xui32        mSumTxPkt;
    xui32        mSumRxByte;
    xui32        mSumRxPkt;
};
static_assert(sizeof(IpcHostInfo) == 152, "IpcHostInfo is a shared format");
static_assert(offsetof(IpcHostInfo, mHostName) == 2 && offsetof(IpcHostInfo, mHostIPAddr) == 19 &&
              offsetof(IpcHostInfo, mState) == 84 && offsetof(IpcHostInfo, mSmPort) == 88 &&
              offsetof(IpcHostInfo, mRdmPort) == 90 && offsetof(IpcHostInfo, mTxByte) == 120 &&
              offsetof(IpcHostInfo, mSumTxByte) == 136);

struct IpcRdmInfo {
    xHostID      mHostID;
    xui8         mChID;
    xui8         mPad[2];
    IpcBlkState  mState;
    IpcConnState mPeerHostRdmConnState[IPC_SHM_HOST_MAX]; // by peer host id
    IpcBlkState  mPeerHostRdmBlkState[IPC_SHM_HOST_MAX];
    IpcConnStat  mStat[IPC_SHM_HOST_MAX];
};
static_assert(sizeof(IpcRdmInfo) == 18224, "IpcRdmInfo is a shared format");
static_assert(offsetof(IpcRdmInfo, mState) == 4 && offsetof(IpcRdmInfo, mPeerHostRdmConnState) == 8 &&
              offsetof(IpcRdmInfo, mPeerHostRdmBlkState) == 1020 && offsetof(IpcRdmInfo, mStat) == 2032);

struct IpcLBlkInfoKey {
    xBlockID mBlkID;
    xInstID  mInstID;
};
static_assert(sizeof(IpcLBlkInfoKey) == 2, "the local block key is 2 bytes");

struct IpcLBlkInfo {
    IpcPhysicalID mPhID;
    xui16         mPort;
    xui8          mPad[2];
    IpcBlkState   mState;
    IpcConnState  mRdmChState[IPC_SHM_RDM_MAX]; // by relay channel
    IpcConnStat   mStat;
};
static_assert(sizeof(IpcLBlkInfo) == 136, "IpcLBlkInfo is a shared format");
static_assert(offsetof(IpcLBlkInfo, mPort) == 4 && offsetof(IpcLBlkInfo, mState) == 8 &&
              offsetof(IpcLBlkInfo, mRdmChState) == 12 && offsetof(IpcLBlkInfo, mStat) == 72);

struct IpcGBlkInfo {
    IpcPhysicalID mPhID; // its 4 bytes as stored are the key
    xui16         mPort;
    xui8          mPad[2];
    IpcBlkState   mState;
    IpcConnState  mRdmChState[IPC_SHM_RDM_MAX];
};
static_assert(sizeof(IpcGBlkInfo) == 72, "IpcGBlkInfo is a shared format");
static_assert(offsetof(IpcGBlkInfo, mPort) == 4 && offsetof(IpcGBlkInfo, mState) == 8 &&
              offsetof(IpcGBlkInfo, mRdmChState) == 12);

// A reader never trusts a capacity or geometry word of the segment: each
// instance is pinned to the one layout the segment has.
template <>
struct GenShmArrayBound<IpcHostInfo> {
    static constexpr xui32 sMaxEleNum = IPC_SHM_HOST_MAX;
};
template <>
struct GenShmArrayBound<IpcRdmInfo> {
    static constexpr xui32 sMaxEleNum = IPC_SHM_RDM_MAX;
};
template <>
struct GenShmHashBound<IpcLBlkInfo> {
    static constexpr xui32 sKeyLen = 2;
    static constexpr xui32 sNumBuckets = IPC_SHM_LBLK_BUCKETS;
    static constexpr xui32 sMaxEntPerBucket = IPC_SHM_ENT_PER_BKT;
};
template <>
struct GenShmHashBound<IpcGBlkInfo> {
    static constexpr xui32 sKeyLen = 4;
    static constexpr xui32 sNumBuckets = IPC_SHM_GBLK_BUCKETS;
    static constexpr xui32 sMaxEntPerBucket = IPC_SHM_ENT_PER_BKT;
};
template <>
struct GenShmArrayName<IpcHostInfo> {
    static constexpr const char* sTbl = "IpcHostInfoShmArray";
    static constexpr const char* sEle = "IpcHostInfoShmArrayEle";
    static constexpr const char* sObj = "IpcHostInfo";
};
template <>
struct GenShmArrayName<IpcRdmInfo> {
    static constexpr const char* sTbl = "IpcRdmInfoShmArray";
    static constexpr const char* sEle = "IpcRdmInfoShmArrayEle";
    static constexpr const char* sObj = "IpcRdmInfo";
};

using IpcHostInfoShmArray            = GenShmArray<IpcHostInfo>;
using IpcHostInfoShmArrayEle         = GenShmArrayEle<IpcHostInfo>;
using IpcRdmInfoShmArray             = GenShmArray<IpcRdmInfo>;
using IpcRdmInfoShmArrayEle          = GenShmArrayEle<IpcRdmInfo>;
using IpcLBlkInfoShmHash             = GenShmHash<IpcLBlkInfo>;
using IpcLBlkInfoShmHashEntry        = GenShmHashEntry<IpcLBlkInfo>;
using IpcLBlkInfoShmHashEntryList    = GenShmHashEntryList;
using IpcGBlkInfoShmHash             = GenShmHash<IpcGBlkInfo>;
using IpcGBlkInfoShmHashEntry        = GenShmHashEntry<IpcGBlkInfo>;
using IpcGBlkInfoShmHashEntryList    = GenShmHashEntryList;

static_assert(sizeof(IpcHostInfoShmArrayEle) == 160 && sizeof(IpcRdmInfoShmArrayEle) == 18232);
static_assert(sizeof(IpcLBlkInfoShmHashEntry) == 168 && sizeof(IpcGBlkInfoShmHashEntry) == 104);
static_assert(offsetof(IpcLBlkInfoShmHashEntry, mObj) == 20 && offsetof(IpcLBlkInfoShmHashEntry, mCdr) == 156 &&
              offsetof(IpcLBlkInfoShmHashEntry, mIdx) == 160 && offsetof(IpcLBlkInfoShmHashEntry, mUserIdx) == 164);
static_assert(offsetof(IpcGBlkInfoShmHashEntry, mObj) == 20 && offsetof(IpcGBlkInfoShmHashEntry, mCdr) == 92 &&
              offsetof(IpcGBlkInfoShmHashEntry, mIdx) == 96 && offsetof(IpcGBlkInfoShmHashEntry, mUserIdx) == 100);
static_assert(sizeof(IpcHostInfoShmArray) == 168 && sizeof(IpcLBlkInfoShmHash) == 216);

// The table sizes, from the compiled capacities alone.
constexpr xsize_t ipcShmAlign8(xsize_t x) { return (x + 7) & ~static_cast<xsize_t>(7); }
constexpr xsize_t ipcShmArraySize(xsize_t n, xsize_t slot)
{
    return ipcShmAlign8(168) + ipcShmAlign8(8 * n) + n * ipcShmAlign8(slot);
}
constexpr xsize_t ipcShmHashSize(xsize_t buckets, xsize_t keyLen, xsize_t entry)
{
    return ipcShmAlign8(216) + ipcShmAlign8(8 * 4 * buckets) + ipcShmAlign8(4 * buckets * ipcShmAlign8(keyLen)) +
           ipcShmAlign8(4 * buckets) + ipcShmAlign8(4 * buckets * entry);
}
constexpr xsize_t IPC_SHM_HOST_SIZE = ipcShmArraySize(IPC_SHM_HOST_MAX, sizeof(IpcHostInfoShmArrayEle));
constexpr xsize_t IPC_SHM_RDM_SIZE  = ipcShmArraySize(IPC_SHM_RDM_MAX, sizeof(IpcRdmInfoShmArrayEle));
constexpr xsize_t IPC_SHM_LBLK_SIZE = ipcShmHashSize(IPC_SHM_LBLK_BUCKETS, 2, sizeof(IpcLBlkInfoShmHashEntry));
constexpr xsize_t IPC_SHM_GBLK_SIZE = ipcShmHashSize(IPC_SHM_GBLK_BUCKETS, 4, sizeof(IpcGBlkInfoShmHashEntry));
constexpr xsize_t IPC_SHM_TOTAL_SIZE = IPC_SHM_HOST_SIZE + IPC_SHM_RDM_SIZE + IPC_SHM_LBLK_SIZE + IPC_SHM_GBLK_SIZE;
static_assert(IPC_SHM_HOST_SIZE == 42672 && IPC_SHM_RDM_SIZE == 273768);
static_assert(IPC_SHM_LBLK_SIZE == 49800 && IPC_SHM_GBLK_SIZE == 7837632);
static_assert(IPC_SHM_TOTAL_SIZE == 8203872, "the messaging segment size is shared by every process");

// One process's view of the segment.
class IpcShm {
public:
    // The manager role (IpcEntityChoice_IPCSM) creates the segment when it
    // is missing and lays out and clears the four tables, the own host's
    // slot (host byte of myPhID) in state INIT. Any other role only opens
    // (creating an empty segment when none exists) and writes nothing.
    IpcShm(IpcEntity* entity, IpcEntityChoice role, IpcPhysicalID myPhID);
    // A reader's view without an entity.
    IpcShm();
    ~IpcShm(); // detaches; the segment stays
    IpcShm(const IpcShm&) = delete;
    IpcShm& operator=(const IpcShm&) = delete;

    Boolean mReadShmKeys();
    Boolean mGetShmMaxENums();
    Boolean mGetShmSizes();
    Boolean mCreateShms();
    Boolean mOpenShms();
    Boolean mInitShms();
    Boolean mInitHostInfoArray();
    Boolean mInitRdmInfoArray();
    Boolean mInitLBlkInfoHash();
    Boolean mInitGBlkInfoHash();
    Boolean mDeleteShms();
    // A view other than the manager's follows the segment when the one it
    // attached was removed (the manager deleted it on exit and made a new
    // one at its restart): re-opens by key and swaps the table pointers in
    // one step, with one MAJ line. The old mapping is detached on the next
    // timer tick, so no record pointer handed out in this pass dangles.
    // uTrue when the view moved.
    Boolean mReattachIfRemoved();

    IpcEntity*          mEntity;
    xc8*                mShm;
    IpcHostInfoShmArray* mShmHostInfoArray;
    IpcRdmInfoShmArray*  mShmRdmInfoArray;
    IpcLBlkInfoShmHash*  mShmLBlkInfoHash;
    IpcGBlkInfoShmHash*  mShmGBlkInfoHash;
    xui32               mKey;
    xi32                mShmID;
    xui32               mMaxENumOfHostInfoArray;
    xui32               mMaxENumOfRdmInfoArray;
    xui32               mMaxENumOfLBlkInfoHash;
    xui32               mMaxENumOfGBlkInfoHash;
    xsize_t             mTotalShmSize;
    xsize_t             mSizeShmHostInfo;
    xsize_t             mSizeShmRdmInfo;
    xsize_t             mSizeShmLBlkInfo;
    xsize_t             mSizeShmGBlkInfo;
    Boolean             mAllOpenOK;
    xui32               mRetryTimerID; // never set
    Boolean             mIsValid;

private:
    void sBuild();
    void mDetachRetired();
    static Boolean sDetachRetiredCb(BkTTm* tm);

    xc8*  mRetiredShm;      // the removed segment, until its detach
    xui32 mRetiredTmID;

    IpcEntityChoice mRole;
    IpcPhysicalID   mMyPhID;
};
