// Manager of the node's configuration segment: 16 MiB of System V shared
// memory holding a library header, the process manager's state page and
// thirteen record tables. The process manager creates and fills it (creator
// mode), a configuration tool works on its own key (tool mode), and every
// other process attaches it and reads (application mode), writing back only
// its own block-status row.
//
// Readers copy whole records without a lock; writers hold the table's
// robust process-shared mutex for one record. Every lookup fails while the
// manager is not open. Logs under LIBNCFG.
#pragma once

#include <sys/types.h>

#include "CFS/SCDM/Scfg/ScfgTbl.h"

enum CFGDA_ACCESS_MODE : xi32 {
    CFGDA_UNKOWN_MODE = 0,
    CFGDA_ZURE_MODE   = 1, // creator: the process manager
    CFGDA_APP_MODE    = 2, // attach and check only
    CFGDA_TOOL_MODE   = 3, // creator on the tool key, reusing a segment left there
    CFGDA_MODE_MAX    = 4,
};

enum CFGSHM_DATA_TYPE : xi32 {
    CFGSHM_UNKOWN_TYPE = 0,
    CFGSHM_BLK_INFO    = 1,
    CFGSHM_BII         = 2,
    CFGSHM_BFP         = 3,
    CFGSHM_SUB_INFO    = 4,
    CFGSHM_HOST_INFO   = 5,
    CFGSHM_SHMKEY_INFO = 6,
    CFGSHM_SEMKEY_INFO = 7,
    CFGSHM_VCLUST_INFO = 8,
    CFGSHM_VSERV_INFO  = 9,
    CFGSHM_VCLUTIP     = 10,
    CFGSHM_LINKSET     = 11,
    CFGSHM_BLKARG      = 12, // no table
    CFGSHM_SYSPARAM    = 13,
    CFGSHM_BLK_STS     = 14,
    CFGSHM_TYPE_MAX    = 15,
};

constexpr key_t   SCFG_SHM_KEY      = 20481;
constexpr key_t   SCFG_TOOL_SHM_KEY = 20482;
constexpr xsize_t SCFG_SHM_SIZE     = 0x1000000;
constexpr xui32   SCFG_LIB_VERSION  = 3;
constexpr const char* SCFG_LIB_VERSION_STR = "0.0.3";
// Environment variable that, when set to a key (decimal or 0x hex, not 0),
// replaces the segment key of every mode at open. For tests and the
// process-manager stand-in; production leaves it unset.
constexpr const char* SCFG_SHMKEY_ENV = "SCFG_SHMKEY";

// Table capacities, in segment order.
constexpr xui32 SCFG_HOST_INFO_MAX = 128;
constexpr xui32 SCFG_SHMKEY_MAX    = 64;
constexpr xui32 SCFG_SEMKEY_MAX    = 64;
constexpr xui32 SCFG_SUBSYS_MAX    = 256;
constexpr xui32 SCFG_BLK_INFO_MAX  = 256;
constexpr xui32 SCFG_BFP_MAX       = 256;
constexpr xui32 SCFG_BII_MAX       = 256;
constexpr xui32 SCFG_VCLUS_MAX     = 512;
constexpr xui32 SCFG_VCLUSIP_MAX   = 1024;
constexpr xui32 SCFG_LINKSET_MAX   = 512;
constexpr xui32 SCFG_SYSPARAM_MAX  = 512;
constexpr xui32 SCFG_VSERV_MAX     = 1024;
constexpr xui32 SCFG_BLK_STS_MAX   = 4096;

// At offset 0 of the segment, written once by the creator.
struct LibInfo {
    xui32 mVersion;
    xc8   mVersionStr[64];
    xui32 mRSize;          // layout size the writer computed
    xc8   mCrtTimeStr[64]; // "Apr  9 2021 17:13:42"
};
static_assert(sizeof(LibInfo) == 136 && offsetof(LibInfo, mVersionStr) == 4 && offsetof(LibInfo, mRSize) == 68 &&
              offsetof(LibInfo, mCrtTimeStr) == 72);

// At offset 1024: the process manager's state.
struct ZureInfo {
    Boolean mLoadingComplete;
    xui32   mPad;
    xui64   mSignature;
};
static_assert(sizeof(ZureInfo) == 16 && offsetof(ZureInfo, mSignature) == 8);

// Fields of a block-status row that mUpdateBlkSts copies.
enum CfgBlkStsField : xui32 {
    CFG_BLKSTS_COMP        = 0x1,
    CFG_BLKSTS_STAMP       = 0x2,
    CFG_BLKSTS_LOGLEVEL    = 0x4,
    CFG_BLKSTS_LOGMASK     = 0x8,
    CFG_BLKSTS_VERSION     = 0x10,
    CFG_BLKSTS_COMPILETIME = 0x20,
    CFG_BLKSTS_PID         = 0x40,
    CFG_BLKSTS_LOADTIME    = 0x80,
    CFG_BLKSTS_BLKSTS      = 0x100,
};

// The first 1 KiB boundary strictly above basePtr + offset; null (and a CRIT
// line) for a null base.
void* zureGetNextShmPage(void* basePtr, size_t offset);

// Key of the segment in use, set at open.
extern key_t gShmKey;

class CfgSHMMng {
public:
    CfgSHMMng();
    ~CfgSHMMng(); // closes an open segment as mCloseSHM does
    CfgSHMMng(const CfgSHMMng&) = delete;
    CfgSHMMng& operator=(const CfgSHMMng&) = delete;

    // A second open in any mode is a no-op that succeeds.
    Boolean mOpenSHM(CFGDA_ACCESS_MODE mode);
    // Application mode detaches; creator and tool mode remove the segment
    // and detach. The manager is closed afterwards in every case.
    Boolean mCloseSHM();
    Boolean mIsOpen() { return sIsShmOpen; }
    Boolean mBuildCfgShm(void* base);
    Boolean mCalcCfgSize(size_t* cfgSize);
    Boolean mSetLibInfo();
    Boolean mIsRightScfgLib();
    Boolean mGetLibInfo(LibInfo* info);
    // Bounded by the table's capacity.
    Boolean mGetMaxEleID(CFGSHM_DATA_TYPE type, xui32* maxEleID);
    Boolean mGetMaxHoldNum(CFGSHM_DATA_TYPE type, xui32* holdNum);
    Boolean mSetLoadingStatus(Boolean isComplete);
    Boolean mGetLoadingStatus(Boolean* isComplete);
    Boolean mSetSignature(xui64 signature);
    Boolean mGetSignature(xui64* pSignature);

    // Hosts.
    Boolean mGetHostInfo(xHostID id, HostInfo* hostInfo);
    Boolean mGetHostInfo(const xc8* name, HostInfo* hostInfo);
    Boolean mSetHostInfo(HostInfo hostInfo, Boolean isForced);
    Boolean mGetMyHostID(xHostID* hostID);
    // More than two servers on a host: the first two, with a WARN line.
    Boolean mGetHostVservIDList(xHostID id, VServIDList* idList);
    Boolean mGetHostLinkSetIDList(xHostID id, LinkSetIDList* idList);

    // Subsystems and blocks.
    Boolean mGetSubsysInfo(xSubID id, SubsysInfo* subInfo);
    Boolean mGetSubsysInfo(const xc8* name, SubsysInfo* subInfo);
    Boolean mSetSubsysInfo(SubsysInfo subInfo, Boolean isForced);
    Boolean mGetSubsysInfoByBlock(xBlockID blkID, SubsysInfo* subInfo);
    Boolean mGetBlkInfo(xBlockID id, BlkInfo* blkInfo);
    Boolean mGetBlkInfo(const xc8* name, BlkInfo* blkInfo);
    Boolean mSetBlkInfo(BlkInfo blkInfo, Boolean isForced);
    Boolean mGetBII(xui16 blkInstID, BIInfo* bii);
    Boolean mGetBIIIDX(xui32 idx, BIInfo* bii);
    Boolean mSetBII(BIInfo bii, Boolean isForced);
    Boolean mGetBFP(xBlockID id, BFProc* bfp);
    Boolean mGetBFPIDX(xui32 idx, BFProc* bfp);
    Boolean mGetDefBFP(BFProc* bfp);
    Boolean mSetBFP(BFProc bfp, Boolean isForced);

    // Virtual clusters, servers, addresses, link sets.
    Boolean mGetVClusInfo(xVClustID id, VClusInfo* vClusInfo);
    Boolean mGetVClusInfo(const xc8* name, VClusInfo* vClusInfo);
    Boolean mSetVClusInfo(VClusInfo vClusInfo, Boolean isForced);
    Boolean mGetVServInfo(xVServerID id, VServInfo* vsInfo);
    Boolean mGetVServInfo(const xc8* name, VServInfo* vsInfo);
    Boolean mSetVServInfo(VServInfo vsInfo, Boolean isForced);
    Boolean mGetVClusIP(xVClustIPID id, VClusIP* vClusIP);
    Boolean mGetVClusIP(const xc8* name, VClusIP* vClusIP);
    Boolean mSetVClusIP(VClusIP vcip, Boolean isForced);
    Boolean mGetLinkSet(xLinkSetID id, LinkSet* linkSet);
    Boolean mGetLinkSet(const xc8* name, LinkSet* linkSet);
    Boolean mSetLinkSet(LinkSet linkSet, Boolean isForced);

    // Keys; by slot or by name. The writers add beside duplicates.
    Boolean mGetShmKeyInfo(const xc8* name, ShmKeyInfo* pShmKeyInfo);
    Boolean mGetShmKeyInfo(xui32 id, ShmKeyInfo* pShmKeyInfo);
    Boolean mSetShmKeyInfo(ShmKeyInfo keyInfo, Boolean isForced);
    Boolean mGetSemKeyInfo(const xc8* name, SemKeyInfo* pSemKeyInfo);
    Boolean mGetSemKeyInfo(xui32 id, SemKeyInfo* pSemKeyInfo);
    Boolean mSetSemKeyInfo(SemKeyInfo keyInfo, Boolean isForced);

    // Block status: by slot (below mMaxEleId), by instance, by process of
    // this host.
    Boolean mGetBlkSts(xui32 idx, BlkSts* blkSts);
    Boolean mGetBlkSts(IpcID ipcID, BlkSts* blkSts);
    Boolean mGetBlkSts(int pid, BlkSts* blkSts);
    // Whole-record writer (process manager): replaces the row of the same
    // IpcID (only with isForced) or adds one.
    Boolean mSetBlkSts(BlkSts blkSts, Boolean isForced);
    // Under the table's lock, re-reads the row of ipcID and copies into it
    // only the fields named in `fields` (CfgBlkStsField bits) from src; the
    // row as left is copied to pAfter when given. Never writes back fields
    // another process owns.
    Boolean mUpdateBlkSts(IpcID ipcID, const BlkSts& src, xui32 fields, BlkSts* pAfter = nullptr);

    // System parameters.
    Boolean mGetSysParam(const xc8* name, SysParam* oparam);
    Boolean mGetSysParam(xui32 idx, SysParam* oparam);
    // value must hold 64 bytes; written only on success.
    Boolean mGetSysParam(const xc8* name, xc8* value);
    Boolean mSetSysParam(SysParam param, Boolean isForced);

private:
    template <class X>
    Boolean sPlace(GenShmArray<X>** tbl, xui32 cap, xc8** cur, const char* fn);
    template <class X>
    Boolean sCheckTable(GenShmArray<X>* tbl, xui32 cap, const char* fn);
    GenShmArrayHead* sHead(CFGSHM_DATA_TYPE type, xui32* cap);
    Boolean          sReady(const char* fn);
    void             sClear();

    xi32              sShmID;
    Boolean           sIsShmOpen;
    CFGDA_ACCESS_MODE sShmMode;
    void*             sBSPtr;
    LibInfo*          sLibInfo;
    ZureInfo*         mZureInfo;
    BFProc            sDefBFP;
    BlkInfoList*      mBIList;
    BIIList*          mBIIList;
    BFPList*          mBFPList;
    SubsysInfoList*   mSIList;
    HostInfoList*     mHIList;
    VClusInfoList*    mVCList;
    VServInfoList*    mVSList;
    ShmKeyList*       mShmKeyList;
    SemKeyList*       mSemKeyList;
    BlkStsList*       mBSList;
    VClusIPList*      mVCIPList;
    LinkSetList*      mLSList;
    SysParamShmHash*  mSPList;
    Boolean           mHasShmID; // sShmID names a segment this manager made or attached (0 is a valid id)
};

// The process's one manager.
extern CfgSHMMng gShmMng;
