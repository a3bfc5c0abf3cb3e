// Records of the configuration segment. The process manager writes them and
// every process of the node reads the same bytes, so each layout is pinned:
// natural alignment, explicit padding, host byte order, texts NUL-terminated
// in fixed arrays.
#pragma once

#include <cstddef>

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"

// Host, block and instance ids are one byte each so that the three fit the low 24 bits of an
// IpcID. An id therefore wraps at 256: storing instance 256 gives 0.
typedef xui8  xHostID;
typedef xui8  xBlockID;
typedef xui8  xInstID;
typedef xui8  xSubID;
typedef xui8  xVClustID;
typedef xui8  xVServerID;
typedef xui16 xLinkSetID;
typedef xui16 xVClustIPID;
typedef xui32 xIpcID;
typedef xi64  xTimeStamp; // seconds since 1970-01-01 UTC

constexpr xsize_t SCFG_NAME_LEN     = 64;   // 63 characters and the terminator
// The longest IPv6 text takes 45 characters, so it fits here with its terminator and one byte to
// spare.
constexpr xsize_t SCFG_IP_LEN       = 47;
// BlkSts embeds an array of this length at offset 92, which puts mTmID at 92 + 1088 = 1180. A
// change here moves that field and every one after it.
constexpr xsize_t SCFG_EXEC_CMD_LEN = 1088;
constexpr xsize_t SCFG_ARG_LEN      = 1024;

// List capacities.
constexpr xui32 SCFG_MAX_HOST_ID_NUM  = 128;
// These capacities are part of the shared layout, not just limits. Raising this one from 32 to 36
// would grow SubsysIDList from 36 to 40 bytes and shift later fields in HostInfo.
constexpr xui32 SCFG_MAX_SUBSYS_ID    = 32;
constexpr xui32 SCFG_MAX_BLK_ID       = 256;
constexpr xui32 SCFG_MAX_IPC_ID       = 4096;
constexpr xui32 SCFG_MAX_LINKSET_ID   = 512;
constexpr xui32 SCFG_MAX_VSERV_ID     = 2;
constexpr xui32 SCFG_MAX_LINK_STR     = 12;

// One block instance: instance in bits 0-7, block in 8-15, host in 16-23.
struct IpcIDStruct {
    xInstID  mInstID;
    xBlockID mBlkID;
    xHostID  mHostID;
    // Covers bits 24-31 of the integer form. Keep it 0: ids are compared as whole integers, so a
    // stray value here makes the same instance look like another one.
    xui8     mPadding;
};
// Two views of the same four bytes. The bit positions given above hold on a little-endian host:
// host 1, block 5, instance 2 reads as 0x00010502, which is 66818.
union IpcID {
    xIpcID      ipcid_i;
    IpcIDStruct ipcid_s;
};
static_assert(sizeof(IpcID) == 4);
static_assert(offsetof(IpcIDStruct, mBlkID) == 1 && offsetof(IpcIDStruct, mHostID) == 2);

// --- Lists: a count, then only that many meaningful entries -------------------

struct HostIDList {
    // No record below embeds this list, so its size is not asserted with the others.
    xui32   mCnt;
    xHostID mList[SCFG_MAX_HOST_ID_NUM];
};
struct SubsysIDList {
    xui32  mCnt;
    xSubID mList[SCFG_MAX_SUBSYS_ID];
};
struct BlkIDList {
    xui32    mCnt;
    xBlockID mList[SCFG_MAX_BLK_ID];
};
struct IpcIDList {
    xui32 mCnt;
    IpcID mList[SCFG_MAX_IPC_ID];
};
struct LinkSetIDList {
    xui32      mCnt;
    xLinkSetID mList[SCFG_MAX_LINKSET_ID];
};
struct VServIDList {
    xui32      mCnt;
    xVServerID mList[SCFG_MAX_VSERV_ID];
    // Names the two bytes the compiler would add anyway: 4 + 2 is rounded up to 8 by the alignment
    // of mCnt.
    xui8       mPad[2];
};
struct LinkStrList {
    // A one-byte count keeps the alignment at 1, so the list takes exactly 1 + 12 * 64 = 769 bytes
    // and can sit at any offset.
    xuc8 mCnt;
    xc8  mList[SCFG_MAX_LINK_STR][SCFG_NAME_LEN];
};
static_assert(sizeof(SubsysIDList) == 36);
static_assert(sizeof(BlkIDList) == 260);
static_assert(sizeof(IpcIDList) == 16388);
static_assert(sizeof(LinkSetIDList) == 1028);
static_assert(sizeof(VServIDList) == 8 && offsetof(VServIDList, mList) == 4);
static_assert(sizeof(LinkStrList) == 769 && offsetof(LinkStrList, mList) == 1);

// A count read from the segment, bounded by its list's capacity.
template <class L>
inline xui32 scfgListCnt(const L& list)
{
    // The capacity comes from the array type, so one template serves every list: 32 for
    // SubsysIDList, and 768 / 64 = 12 for LinkStrList, whose elements are whole rows.
    constexpr xui32 cap = sizeof(list.mList) / sizeof(list.mList[0]);
    // A SubsysIDList claiming 40 entries yields 32. The expression reads mCnt twice, so pass a
    // private copy of the record; a count that changed between the reads could escape the bound.
    // The cast widens the one-byte count of LinkStrList.
    return list.mCnt < cap ? (xui32)list.mCnt : cap;
}

// --- Enumerations (32-bit) ----------------------------------------------------

enum SCFG_HOST_STS : xi32 { HOST_STS_UNKNOWN = 0, HOST_STS_DOWN = 1, HOST_STS_NORM = 2 };
// The fixed 32-bit type lets a field hold any xi32 value, negative ones included. Check both ends,
// 0 and the closing enumerator, before using a value from the segment as an index.
enum SCFG_BLK_PRIO : xi32 { BLK_PRIO_ONES = 0, BLK_PRIO_NORM = 1, BLK_PRIO_MAJ = 2, BLK_PRIO_CRI = 3, BLK_PRIO_END = 4 };
enum SCFG_BLK_LOADED : xi32 { BLK_LOADED_BY_MANUAL = 0, BLK_LOADED_BY_ZURE = 1, BLK_LOADED_END = 2 };
enum SCFG_BFP_TYPE : xi32 {
    BFP_DONT_CARE      = 0,
    BFP_SWITCH_OVER    = 1,
    BFP_SYSTEM_DOWN    = 2,
    BFP_SYSTEM_RESTART = 3,
    BFP_HOST_RESTART   = 4,
    BFP_SWITCH_RESTART = 5,
    BFP_TYPE_MAX       = 6,
};
// A zero-filled status row reads as no status, no requester and no reason. Its priority and
// loading fields, however, read as BLK_PRIO_ONES and BLK_LOADED_BY_MANUAL, which are real values.
enum SCFG_BLK_STS : xi32 {
    BLK_NONE_STS = 0,
    BLK_FAIL_STS = 1,
    BLK_WAIT_STS = 2,
    BLK_ALVE_STS = 3,
    BLK_NORM_STS = 4,
    BLK_STS_END  = 5,
};
enum SCFG_BLK_RWHO : xi32 { BLK_RWHO_NONE = 0, BLK_RWHO_MMC = 1, BLK_RWHO_ZURE = 2, BLK_RWHO_MAX = 3 };
enum SCFG_BLK_DRSN : xi32 {
    BLK_DRSN_NONE    = 0,
    BLK_DRSN_MMC     = 1,
    BLK_DRSN_FAULT   = 2,
    BLK_DRSN_FEXEC   = 3,
    BLK_DRSN_TOUT    = 4,
    BLK_DRSN_NOCOMP  = 5,
    BLK_DRSN_SYSDOWN = 6,
    BLK_DRSN_MAX     = 7,
};

// Printed names of the values, one 64-character row each; no row for the
// closing enumerator.
extern const xc8 SCFG_BLK_PRIO_STR[BLK_PRIO_END][SCFG_NAME_LEN];
// Rows are indexed by the enumerator's value, so their order must follow the enumeration. A value
// added before the closing enumerator without a text of its own gets an empty row.
extern const xc8 SCFG_BLK_STS_STR[BLK_STS_END][SCFG_NAME_LEN];
extern const xc8 SCFG_BLK_DRSN_STR[BLK_DRSN_MAX][SCFG_NAME_LEN];
extern const xc8 SCFG_BLK_RWHO_STR[BLK_RWHO_MAX][SCFG_NAME_LEN];

// --- Records ------------------------------------------------------------------

struct HostInfo {
    xHostID       mID;
    xc8           mName[SCFG_NAME_LEN]; // as the host's gethostname reports it
    // 1 + 64 + 3 = 68, the four-byte boundary the count of the next list needs.
    xui8          mPad0[3];
    SubsysIDList  mSubsysIDList;
    BlkIDList     mBlkIDList;
    // Takes 16388 of the record's 16756 bytes, so each HostInfo passed by value or kept as a local
    // costs about 16 KiB of stack.
    IpcIDList     mIpcIDList;
    SCFG_HOST_STS mSts;
};
static_assert(sizeof(HostInfo) == 16756);
static_assert(offsetof(HostInfo, mName) == 1);
static_assert(offsetof(HostInfo, mSubsysIDList) == 68);
static_assert(offsetof(HostInfo, mBlkIDList) == 104);
static_assert(offsetof(HostInfo, mIpcIDList) == 364);
static_assert(offsetof(HostInfo, mSts) == 16752);

struct BlkInfo {
    xBlockID        mID;
    xc8             mName[SCFG_NAME_LEN];
    xui8            mPad0[3];
    Boolean         mIsVelna;
    // Wider than xInstID and than the one-byte mMaxInst of ScfgBlkInfo, where 256 would show as 0.
    xui32           mMaxInst;
    xui32           mMaxStamp;
    xuc8            mOrder;
    xui8            mPad1[3];
    SCFG_BLK_PRIO   mPrio;
    SCFG_BLK_LOADED mLoading;
    xc8             mFileName[SCFG_NAME_LEN];
    // An xInstID cannot exceed 255, so it indexes this array without a range check; a wider number
    // needs one.
    xui16           mPort[256]; // by instance number
};
static_assert(sizeof(BlkInfo) == 668);
static_assert(offsetof(BlkInfo, mName) == 1);
static_assert(offsetof(BlkInfo, mIsVelna) == 68);
static_assert(offsetof(BlkInfo, mMaxInst) == 72);
static_assert(offsetof(BlkInfo, mMaxStamp) == 76);
static_assert(offsetof(BlkInfo, mOrder) == 80);
static_assert(offsetof(BlkInfo, mPrio) == 84);
static_assert(offsetof(BlkInfo, mLoading) == 88);
static_assert(offsetof(BlkInfo, mFileName) == 92);
static_assert(offsetof(BlkInfo, mPort) == 156);

struct BIInfo {
    // A 16-bit id of its own, separate from the IpcID. The block and instance follow it, and 2 + 1
    // + 1 bytes leave no gap before mArg.
    xui16    mID;
    xBlockID mBlkID;
    xInstID  mInstID;
    xc8      mArg[SCFG_ARG_LEN];
};
static_assert(sizeof(BIInfo) == 1028);
static_assert(offsetof(BIInfo, mBlkID) == 2 && offsetof(BIInfo, mInstID) == 3 && offsetof(BIInfo, mArg) == 4);

struct BFProc {
    xBlockID      mID;
    xui8          mPad0[3];
    // The four actions share one enumeration, and a zeroed record means BFP_DONT_CARE in each.
    SCFG_BFP_TYPE mAct;
    SCFG_BFP_TYPE mStby;
    SCFG_BFP_TYPE mActAlone;
    SCFG_BFP_TYPE mStbyAlone;
};
static_assert(sizeof(BFProc) == 20);
static_assert(offsetof(BFProc, mAct) == 4 && offsetof(BFProc, mStby) == 8 && offsetof(BFProc, mActAlone) == 12 &&
              offsetof(BFProc, mStbyAlone) == 16);

struct SubsysInfo {
    xSubID    mID;
    xc8       mName[SCFG_NAME_LEN];
    xui8      mPad0[3];
    BlkIDList mBlkIDList;
};
static_assert(sizeof(SubsysInfo) == 328);
static_assert(offsetof(SubsysInfo, mName) == 1 && offsetof(SubsysInfo, mBlkIDList) == 68);

struct VClusInfo {
    xVClustID   mID;
    xc8         mName[SCFG_NAME_LEN];
    xc8         mType[SCFG_NAME_LEN];
    xui8        mPad0[3];
    VServIDList mVServIDList;
};
static_assert(sizeof(VClusInfo) == 140);
static_assert(offsetof(VClusInfo, mName) == 1 && offsetof(VClusInfo, mType) == 65 &&
              offsetof(VClusInfo, mVServIDList) == 132);

struct VServInfo {
    xVServerID   mID;
    xc8          mName[SCFG_NAME_LEN];
    // Follows the name at offset 65; the two padding bytes then bring the list to 68.
    xHostID      mHostID;
    xui8         mPad0[2];
    SubsysIDList mSubsysIDList;
};
static_assert(sizeof(VServInfo) == 104);
static_assert(offsetof(VServInfo, mName) == 1 && offsetof(VServInfo, mHostID) == 65 &&
              offsetof(VServInfo, mSubsysIDList) == 68);

struct ShmKeyInfo {
    xui32 mKey;
    xc8   mName[SCFG_NAME_LEN];
};
struct SemKeyInfo {
    // Same layout as ShmKeyInfo but a distinct type, so overloads such as scfgRecSanitize and the
    // two key tables cannot be mixed up by accident.
    xui32 mKey;
    xc8   mName[SCFG_NAME_LEN];
};
static_assert(sizeof(ShmKeyInfo) == 68 && offsetof(ShmKeyInfo, mName) == 4);
static_assert(sizeof(SemKeyInfo) == 68 && offsetof(SemKeyInfo, mName) == 4);

// Fields of the instance itself: mStamp, mComp, mLogLevel and mLogMask,
// mVersion, mCompileTime (and mPid, mLoadTime when it reports them); the
// rest belong to the process manager.
struct BlkSts {
    IpcID           mIpcID; // the key of the table
    xc8             mName[SCFG_NAME_LEN];
    Boolean         mIsVelna;
    xui32           mMaxStamp;
    xuc8            mOrder;
    xui8            mPad0[3];
    SCFG_BLK_PRIO   mPrio;
    xui16           mPort;
    xui8            mPad1[2];
    SCFG_BLK_LOADED mLoading;
    xc8             mExecCmd[SCFG_EXEC_CMD_LEN];
    xui32           mTmID;
    // Needs eight-byte alignment, which it gets without a gap because mTmID ends at 1184 = 148 *
    // 8. Inserting a four-byte field before it would add hidden padding.
    xTimeStamp      mLoadTime;
    // Cleared by the instance on each liveness tick. Such single-field changes go through
    // mUpdateBlkSts with a field mask, since writing back a whole row would overwrite what the
    // process manager changed meanwhile.
    xui32           mStamp;
    Boolean         mComp;
    xi32            mPid;
    xuc8            mActCnt;
    xui8            mPad2[3];
    SCFG_BLK_STS    mBlkSts;
    SCFG_BLK_RWHO   mRWho;
    SCFG_BLK_DRSN   mDRsn;
    xui16           mDownCnt;
    xui8            mPad3[2];
    // Level and mask travel both ways: the instance publishes its own at start-up, and later ticks
    // with logCheck adopt what the process manager has set here.
    xui32           mLogLevel;
    xui32           mLogMask;
    xc8             mVersion[SCFG_NAME_LEN];
    xc8             mCompileTime[SCFG_NAME_LEN];
};
static_assert(sizeof(BlkSts) == 1360 && alignof(BlkSts) == 8);
static_assert(offsetof(BlkSts, mName) == 4);
static_assert(offsetof(BlkSts, mIsVelna) == 68);
static_assert(offsetof(BlkSts, mMaxStamp) == 72);
static_assert(offsetof(BlkSts, mOrder) == 76);
static_assert(offsetof(BlkSts, mPrio) == 80);
static_assert(offsetof(BlkSts, mPort) == 84);
static_assert(offsetof(BlkSts, mLoading) == 88);
static_assert(offsetof(BlkSts, mExecCmd) == 92);
static_assert(offsetof(BlkSts, mTmID) == 1180);
static_assert(offsetof(BlkSts, mLoadTime) == 1184);
static_assert(offsetof(BlkSts, mStamp) == 1192);
static_assert(offsetof(BlkSts, mComp) == 1196);
static_assert(offsetof(BlkSts, mPid) == 1200);
static_assert(offsetof(BlkSts, mActCnt) == 1204);
static_assert(offsetof(BlkSts, mBlkSts) == 1208);
static_assert(offsetof(BlkSts, mRWho) == 1212);
static_assert(offsetof(BlkSts, mDRsn) == 1216);
static_assert(offsetof(BlkSts, mDownCnt) == 1220);
static_assert(offsetof(BlkSts, mLogLevel) == 1224);
static_assert(offsetof(BlkSts, mLogMask) == 1228);
static_assert(offsetof(BlkSts, mVersion) == 1232);
static_assert(offsetof(BlkSts, mCompileTime) == 1296);

struct VClusIP {
    xVClustIPID   mID;
    xc8           mName[SCFG_NAME_LEN];
    xVClustID     mVClusID;
    xc8           mVCIPAddr[SCFG_NAME_LEN];
    xc8           mVCIPMask[SCFG_NAME_LEN];
    // 2 + 64 + 1 + 64 + 64 = 195, so one byte brings mIPvMode to 196.
    xui8          mPad0;
    BkIPvMode     mIPvMode;
    LinkSetIDList mLinkSetIDList;
};
// BkIPvMode is defined outside this header, yet VClusIP and LinkSet both embed it; a change of its
// size would shift their later fields.
static_assert(sizeof(BkIPvMode) == 4);
static_assert(sizeof(VClusIP) == 1228);
static_assert(offsetof(VClusIP, mName) == 2 && offsetof(VClusIP, mVClusID) == 66 && offsetof(VClusIP, mVCIPAddr) == 67 &&
              offsetof(VClusIP, mVCIPMask) == 131 && offsetof(VClusIP, mIPvMode) == 196 &&
              offsetof(VClusIP, mLinkSetIDList) == 200);

// mType bits: the carrier of the host's IPC address and of its multicast
// local address.
constexpr xui32 SCFG_LINKSET_TYPE_MCAST = 0x2;
// The bits combine: a link set of type 0x6 serves both addresses, while one of type 0x4 is passed
// over when the multicast address is sought.
constexpr xui32 SCFG_LINKSET_TYPE_IPC   = 0x4;

struct LinkSet {
    xLinkSetID  mID;
    xc8         mName[SCFG_NAME_LEN];
    xui8        mPad0[2];
    xui32       mType;
    xHostID     mHostID;
    xui8        mPad1[3];
    BkIPvMode   mIPvMode;
    xc8         mHostIP[SCFG_IP_LEN];
    xc8         mHostIPMask[SCFG_IP_LEN];
    LinkStrList mLinkList;
    // The link list ends at 174 + 769 = 943; this byte completes 944, a multiple of four.
    xui8        mPad2;
};
static_assert(sizeof(LinkSet) == 944);
static_assert(offsetof(LinkSet, mName) == 2 && offsetof(LinkSet, mType) == 68 && offsetof(LinkSet, mHostID) == 72 &&
              offsetof(LinkSet, mIPvMode) == 76 && offsetof(LinkSet, mHostIP) == 80 &&
              offsetof(LinkSet, mHostIPMask) == 127 && offsetof(LinkSet, mLinkList) == 174);

struct SysParam {
    xc8 mName[SCFG_NAME_LEN];
    // Values are texts even when they stand for numbers, so a reader such as the liveness period
    // has to parse and range-check them.
    xc8 mValue[SCFG_NAME_LEN];
};
static_assert(sizeof(SysParam) == 128 && offsetof(SysParam, mValue) == 64);

// Bounds what another program wrote in a record copied out of the segment:
// every text ends inside its array and every list count within its list.
// A well-formed record is left as it was.
void scfgRecSanitize(HostInfo* r);
void scfgRecSanitize(BlkInfo* r);
void scfgRecSanitize(BIInfo* r);
// This record has neither texts nor lists to bound. Enumeration values fall outside the rule
// above, so they still need a range check before use.
void scfgRecSanitize(BFProc* r);
void scfgRecSanitize(SubsysInfo* r);
void scfgRecSanitize(VClusInfo* r);
void scfgRecSanitize(VServInfo* r);
void scfgRecSanitize(ShmKeyInfo* r);
void scfgRecSanitize(SemKeyInfo* r);
void scfgRecSanitize(BlkSts* r);
void scfgRecSanitize(VClusIP* r);
// The rule reaches the nested link list too: its one-byte count is limited to 12 and each row is a
// text of its own.
void scfgRecSanitize(LinkSet* r);
void scfgRecSanitize(SysParam* r);
