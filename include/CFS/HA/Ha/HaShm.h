// The HA shared memory: one segment per host, written by the HA daemon and
// read in place by every process.
//
// Layout (host byte order, every part a multiple of 8 bytes):
//   0                      HA mode word, 4 bytes of padding
//   8                      multicast interface index, 4 bytes of padding
//   16                     cluster array  (168 + 176 x Nc)
//   184 + 176Nc            server array   (168 + 352 x Ns)
//   352 + 176Nc + 352Ns    VIP array      (168 + 200 x Nv)
// Size 520 + 176Nc + 352Ns + 200Nv. Nothing in the segment records the
// capacities: each side computes them from its configuration source.
//
// The opener never lays anything out. It checks each region on every
// lookup: a region whose header names another capacity or record size than
// the opener computed reads as empty, every index entry must name its
// slot's own place, and counts inside records are clamped, so a writer with
// other capacities, or one still initialising, can never lead a reader
// outside the segment.
#pragma once

#include <sys/types.h>

#include "BASE/Gen/GenShmTbl.h"
#include "CFS/HA/Ha/HaType.h"

template <>
struct GenShmArrayName<HaVClust> {
    static constexpr const char* sTbl = "HaShmVClustArray";
    static constexpr const char* sEle = "HaShmVClustArrayEle";
    static constexpr const char* sObj = "HaVClust";
};
using HaShmVClustArray = GenShmArray<HaVClust>;
using HaShmVClustArrayEle = GenShmArrayEle<HaVClust>;

template <>
struct GenShmArrayName<HaVServer> {
    static constexpr const char* sTbl = "HaShmVServerArray";
    static constexpr const char* sEle = "HaShmVServerArrayEle";
    static constexpr const char* sObj = "HaVServer";
};
using HaShmVServerArray = GenShmArray<HaVServer>;
using HaShmVServerArrayEle = GenShmArrayEle<HaVServer>;

template <>
struct GenShmArrayName<HaVIP> {
    static constexpr const char* sTbl = "HaShmVIPArray";
    static constexpr const char* sEle = "HaShmVIPArrayEle";
    static constexpr const char* sObj = "HaVIP";
};
using HaShmVIPArray = GenShmArray<HaVIP>;
using HaShmVIPArrayEle = GenShmArrayEle<HaVIP>;

static_assert(sizeof(HaShmVClustArrayEle) == 168 && HaShmVClustArray::sStride() == 168);
static_assert(sizeof(HaShmVServerArrayEle) == 344 && HaShmVServerArray::sStride() == 344);
static_assert(sizeof(HaShmVIPArrayEle) == 192 && HaShmVIPArray::sStride() == 192);
static_assert(offsetof(HaShmVClustArrayEle, mObj) == 4 && offsetof(HaShmVServerArrayEle, mObj) == 4 &&
              offsetof(HaShmVIPArrayEle, mObj) == 4);

constexpr key_t HA_SHM_KEY_DEFAULT = 12289;
// Copy areas of the view.
constexpr xui32 HA_SHM_COPY_VCLUST  = 512;
constexpr xui32 HA_SHM_COPY_VSERVER = 1024;

// The segment size for the capacities.
xsize_t haShmSize(xui32 vclustNum, xui32 vserverNum, xui32 vipNum);

class HaShm {
public:
    xui64              mShmSize;
    xc8*               mShm;
    xi32               mShmID;
    Boolean            mIsCreated;
    xHostID            mMyHostID;
    HaVClust           mVClust[HA_SHM_COPY_VCLUST];
    HaVServer          mVServer[HA_SHM_COPY_VSERVER];
    xui32              mMaxVClustNum;
    xui32              mMaxVServerNum;
    xui32              mMaxVIPNum;
    xi64               mMcIfIdxOffset;
    xi64               mVClustArrayOffset;
    xi64               mVServerArrayOffset;
    xi64               mVIPArrayOffset;
    xui64              mVClustArraySize;
    xui64              mVServerArraySize;
    xui64              mVIPArraySize;
    Boolean            mIsValid;
    HaMode*            mMode;
    xui32*             mMcIfIdx;
    HaShmVClustArray*  mVClustArray;
    HaShmVServerArray* mVServerArray;
    HaShmVIPArray*     mVIPArray;

    // Capacities from haUtilConfig(); create makes this object the writer.
    HaShm(Boolean create, key_t shmKey);
    // Opener on the key of haUtilGetShmKey.
    HaShm();
    // Detaches; the creator also removes the segment.
    ~HaShm();
    HaShm(const HaShm&) = delete;
    HaShm& operator=(const HaShm&) = delete;

    Boolean mCreate(key_t shmKey);
    Boolean mOpen(key_t shmKey);
    Boolean mInitShmInfo();
    Boolean mInitShm();
    // Writer only, right after construction.
    Boolean mInitLoading();

    // --- Lookups -------------------------------------------------------------
    // With a buffer the record is copied there (counts clamped, texts
    // terminated) and the buffer returned; without, the record's place in
    // the segment, which the writer may change at any time.
    HaVClust*  mGetVClust(xVClustID vcid, HaVClust* vc);
    HaVServer* mGetVServer(xVServerID vsid, HaVServer* vs);
    HaVIP*     mGetVIP(xui32 id, HaVIP* vip);

    // Lists: the caller's array holds 256 entries (VIP lists: the capacity).
    Boolean mGetVServerByIpcID(IpcID* ipcID, HaVServer* vs, xui32* vsNum);
    Boolean mGetVClustByIpcID(IpcID* ipcID, HaVClust* vc, xui32* vcNum);
    Boolean mGetVServerByBlockID(xBlockID blockID, HaVServer* vs, xui32* vsNum);
    Boolean mGetVServerIDByBlockID(xBlockID blockID, xVServerID* vs, xui32* vsNum);
    Boolean mGetVClustByBlockID(xBlockID blockID, HaVClust* vc, xui32* vcNum);
    Boolean mGetVClustIDByBlockID(xBlockID blockID, xVClustID* vc, xui32* vcNum);
    Boolean mGetVServerByHostID(xHostID hostID, HaVServer* vs, xui32* vsNum);
    Boolean mGetVServerIDByHostID(xHostID hostID, xVServerID* vs, xui32* vsNum);
    Boolean mGetVClustByHostID(xHostID hostID, HaVClust* vc, xui32* vcNum);
    Boolean mGetVClustIDByHostID(xHostID hostID, xVClustID* vc, xui32* vcNum);
    // Every stored id in slot order (the API's full lists).
    Boolean mGetAllVClustID(xVClustID* vc, xui32* vcNum);
    Boolean mGetAllVServerID(xVServerID* vs, xui32* vsNum);
    Boolean mGetAllVIPID(xui32* vip, xui32* vipNum);

    Boolean mGetVServerIDByName(const xc8* name, xVServerID* vsID);
    Boolean mGetVClustIDByName(const xc8* name, xVClustID* vcID);
    Boolean mGetVClustIDByType(const xc8* type, xVClustID* vcID, xui32* vcNum);
    Boolean mGetVClustIDByVIP(const xc8* vip, xVClustID* vcID);
    Boolean mGetMyVServerIDByVClust(xVClustID vcID, xVServerID* vsID);
    Boolean mGetVClustIDByVServerID(xVServerID vsid, xVClustID* vcid);
    // name holds 64 characters.
    Boolean mGetVClustNameByID(xVClustID vcID, xc8* name);
    Boolean mGetHaStatus(xVServerID vsID, HaStatus* hsts);

    // Writer side.
    Boolean mSetHaStatus(xVServerID vsID, HaStatus hsts);
    Boolean mSetHaMode(HaMode mode);
    Boolean mGetHaMode(HaMode* pMode);
    Boolean mSetMcIfIdx(xui32 ifidx);
    Boolean mGetMcIfIdx(xui32* ifidx);

    // A region as the lookups see it: null while it reads as empty.
    HaShmVClustArray*  mVClustRegion();
    HaShmVServerArray* mVServerRegion();
    HaShmVIPArray*     mVIPRegion();

private:
    enum RegionState : xi32 { sRegionEmpty = 0, sRegionOk = 1, sRegionForeign = 2 };
    RegionState sRegion[3];

    template <class X>
    GenShmArray<X>* sCheck(GenShmArray<X>* arr, xui32 cap, xi32 which, const char* name);
    void sInit(Boolean create, key_t shmKey);
};

// Membership tests of the cluster queries.
Boolean haShmIsInList(xVClustID vcID, HaVClust* vc, xui32 num);
Boolean haShmIsInList(xVClustID vcID, xVClustID* vc, xui32 num);

// A record as it may be handed out: counts clamped to the room of their
// lists and texts terminated inside their arrays.
void haShmSanitize(HaVClust* r);
void haShmSanitize(HaVServer* r);
void haShmSanitize(HaVIP* r);
