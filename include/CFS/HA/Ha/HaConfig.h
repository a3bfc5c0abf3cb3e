// The HA client's view of the node's configuration: one source per process
// (haUtilConfig), read from the configuration store, from X_* environment
// variables on a test installation, or a dummy whose every lookup fails.
//
// List operations copy whole records into the caller's array and return the
// number copied. The array must hold HA_CFG_ROOM_* records of its kind.
// GetLinkSet and GetVClust hand out a pointer: into the environment source's
// own table, or to one record of the store source that the next call of the
// same operation overwrites. Printers write a static buffer each.
#pragma once

#include "CFS/HA/Ha/HaType.h"

struct HaCfgVClust {
    xVClustID  mVCID;
    xc8        mName[HA_NAME_LEN];
    xc8        mType[HA_NAME_LEN];
    xui32      mVServerNum;
    xVServerID mVServer[HA_MAX_VSERVER_PER_VCLUST];
};

struct HaCfgVServer {
    xVServerID mVSID;
    xc8        mName[HA_NAME_LEN];
    xVClustID  mVCID;
    xHostID    mHostID;
    xui32      mBlockNum;
    xBlockID   mBlockID[HA_MAX_BLOCK];
};

struct HaCfgHost {
    xHostID  mHostID;
    xc8      mName[HA_NAME_LEN];
    xui32    mBlockNum;
    xBlockID mBlockID[HA_MAX_BLOCK];
};

struct HaCfgVIP {
    xui32     mVIPID;
    xc8       mName[HA_NAME_LEN];
    BkIPvMode mIPvMode;
    xc8       mIP[HA_IP_LEN];
    xc8       mNetmask[HA_IP_LEN];
    xVClustID mVCID;
    xui32     mLinkSetNum;
    xui32     mLinkSetID[HA_MAX_LINKSET_PER_VIP];
};

// mType bits: 4 the host's messaging address, 2 its local multicast address.
struct HaCfgLinkSet {
    xui32     mLinkSetID;
    xui32     mType;
    xHostID   mHostID;
    BkIPvMode mIPvMode;
    xc8       mName[HA_NAME_LEN];
    xc8       mHostIP[HA_IP_LEN];
    xc8       mNetmask[HA_IP_LEN];
    xui32     mLinkNum;
    xc8       mLinkList[HA_MAX_LINK][HA_IP_LEN];
};

// Known only to the environment source.
struct HaCfgBlock {
    xBlockID mBlockID;
    xc8      mName[HA_NAME_LEN];
    xui16    mPort;
};

// Room of the caller's array per list kind: the most any source returns.
constexpr xui32 HA_CFG_ROOM_HOST    = 128;
constexpr xui32 HA_CFG_ROOM_LINKSET = 512;
constexpr xui32 HA_CFG_ROOM_VCLUST  = 1024; // the environment source lists one per server
constexpr xui32 HA_CFG_ROOM_VSERVER = 1024;
constexpr xui32 HA_CFG_ROOM_VIP     = 1024;

// Tables of the environment source.
constexpr xui32 HA_ENV_MAX_VCLUST  = 512;
constexpr xui32 HA_ENV_MAX_VSERVER = 1024;
constexpr xui32 HA_ENV_MAX_VIP     = 512;
constexpr xui32 HA_ENV_MAX_HOST    = 128;
constexpr xui32 HA_ENV_MAX_LINKSET = 512;
constexpr xui32 HA_ENV_MAX_BLOCK   = 256;

class HaConfigBase {
public:
    xHostID mMyHostID = 0; // read directly by the users
    Boolean mIsValid = uFalse;

    HaConfigBase() = default;
    HaConfigBase(const HaConfigBase&) = delete;
    HaConfigBase& operator=(const HaConfigBase&) = delete;
    virtual ~HaConfigBase();

    // A second call succeeds as the first did.
    virtual Boolean Open() = 0;
    virtual Boolean Close() = 0;
    virtual Boolean GetMyIpcID(const xc8* blk_name, xui8 inst_num, IpcID* ipcID) = 0;
    virtual xui32   GetMyVClustList(HaCfgVClust* list) = 0;
    virtual xui32   GetMyVServerList(HaCfgVServer* list) = 0;
    virtual xui32   GetMyVIPList(HaCfgVIP* list) = 0;
    virtual xui32   GetMyLinkSet(HaCfgLinkSet* list) = 0;
    virtual HaCfgLinkSet* GetLinkSet(xui32 linkSetID) = 0;
    virtual Boolean GetHostName2ID(const xc8* name, xHostID* hostID) = 0;
    // name holds 64 characters.
    virtual Boolean GetHostID2Name(xHostID hostID, xc8* name) = 0;
    virtual Boolean GetBlockName2ID(const xc8* name, xBlockID* blockID) = 0;
    virtual Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID) = 0;
    // value holds 64 characters; on uFalse the caller's default applies.
    virtual Boolean GetParamValue(const xc8* name, xc8* value) = 0;
    virtual xui32   GetHostList(HaCfgHost* list) = 0;
    virtual xui32   GetLinkSetList(xHostID hostID, HaCfgLinkSet* list) = 0;
    virtual xui32   GetVClustList(xHostID hostID, HaCfgVClust* list) = 0;
    virtual xui32   GetVServerList(xHostID hostID, HaCfgVServer* list) = 0;
    virtual xui32   GetVIPList(HaCfgVIP* list) = 0;
    // Capacities of the HA shared memory; a null output is skipped.
    virtual void    GetMaxCapa(xui32* vclustNum, xui32* vserverNum, xui32* vipNum) = 0;
};

class CfgSHMMng;
struct VClusInfo;
struct VServInfo;
struct HostInfo;
struct VClusIP;
struct LinkSet;

// Reads the configuration store. The constructor opens the store once
// (scfgOpen) and the destructor gives back exactly that open, so a source
// whose open failed closes nothing and the process's store stays open.
class HaConfigFromScfg : public HaConfigBase {
public:
    CfgSHMMng* mShm = nullptr;

    HaConfigFromScfg();
    ~HaConfigFromScfg() override;
    // An opened store source, or null.
    static HaConfigBase* create();

    Boolean Open() override;
    Boolean Close() override;
    Boolean GetMyIpcID(const xc8* blk_name, xui8 inst_num, IpcID* ipcID) override;
    xui32   GetMyVClustList(HaCfgVClust* list) override;
    xui32   GetMyVServerList(HaCfgVServer* list) override;
    xui32   GetMyVIPList(HaCfgVIP* list) override;
    xui32   GetMyLinkSet(HaCfgLinkSet* list) override;
    HaCfgLinkSet* GetLinkSet(xui32 linkSetID) override;
    Boolean GetHostName2ID(const xc8* name, xHostID* hostID) override;
    Boolean GetHostID2Name(xHostID hostID, xc8* name) override;
    Boolean GetBlockName2ID(const xc8* name, xBlockID* blockID) override;
    Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID) override;
    Boolean GetParamValue(const xc8* name, xc8* value) override;
    xui32   GetHostList(HaCfgHost* list) override;
    xui32   GetLinkSetList(xHostID hostID, HaCfgLinkSet* list) override;
    xui32   GetVClustList(xHostID hostID, HaCfgVClust* list) override;
    xui32   GetVServerList(xHostID hostID, HaCfgVServer* list) override;
    xui32   GetVIPList(HaCfgVIP* list) override;
    void    GetMaxCapa(xui32* vclustNum, xui32* vserverNum, xui32* vipNum) override;

    // One cluster, in a record the next call overwrites.
    HaCfgVClust* GetVClust(xVClustID vcID);

    void SetVClust(const VClusInfo& src, HaCfgVClust* dst);
    void SetVServer(const VServInfo& src, HaCfgVServer* dst);
    void SetHost(const HostInfo& src, HaCfgHost* dst);
    void SetVClustIP(const VClusIP& src, HaCfgVIP* dst);
    void SetLinkSet(const LinkSet& src, HaCfgLinkSet* dst);

private:
    Boolean sOpenedStore = uFalse; // this source holds one open of the store
};

// X_CLUST_L, X_SERVER_L, X_HOST_L, X_VIP_L, X_LINKSET_L and X_BLOCK_L name
// the items; C_, S_, H_, V_, LS_ and B_ followed by a name give their fields,
// separated by single blanks. A malformed item is skipped with one MIN line
// naming its variable; an unknown link-set type letter ends the reading.
class HaConfigFromEnv : public HaConfigBase {
public:
    xui32        mVClustNum = 0;
    HaCfgVClust  mVClust[HA_ENV_MAX_VCLUST];
    xui32        mVServerNum = 0;
    HaCfgVServer mVServer[HA_ENV_MAX_VSERVER];
    xui32        mVIPNum = 0;
    HaCfgVIP     mVIP[HA_ENV_MAX_VIP];
    xui32        mHostNum = 0;
    HaCfgHost    mHost[HA_ENV_MAX_HOST];
    xui32        mLinkSetNum = 0;
    HaCfgLinkSet mLinkSet[HA_ENV_MAX_LINKSET];
    xui32        mBlockNum = 0;
    HaCfgBlock   mBlock[HA_ENV_MAX_BLOCK];

    HaConfigFromEnv();
    static HaConfigBase* create();

    Boolean Open() override { return uTrue; }
    Boolean Close() override { return uTrue; }
    Boolean GetMyIpcID(const xc8* blk_name, xui8 inst_num, IpcID* ipcID) override;
    xui32   GetMyVClustList(HaCfgVClust* list) override;
    xui32   GetMyVServerList(HaCfgVServer* list) override;
    xui32   GetMyVIPList(HaCfgVIP* list) override;
    xui32   GetMyLinkSet(HaCfgLinkSet* list) override;
    HaCfgLinkSet* GetLinkSet(xui32 linkSetID) override;
    Boolean GetHostName2ID(const xc8* name, xHostID* hostID) override;
    Boolean GetHostID2Name(xHostID hostID, xc8* name) override;
    Boolean GetBlockName2ID(const xc8* name, xBlockID* blockID) override;
    Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID) override;
    Boolean GetParamValue(const xc8* name, xc8* value) override;
    xui32   GetHostList(HaCfgHost* list) override;
    xui32   GetLinkSetList(xHostID hostID, HaCfgLinkSet* list) override;
    xui32   GetVClustList(xHostID hostID, HaCfgVClust* list) override;
    xui32   GetVServerList(xHostID hostID, HaCfgVServer* list) override;
    xui32   GetVIPList(HaCfgVIP* list) override;
    void    GetMaxCapa(xui32* vclustNum, xui32* vserverNum, xui32* vipNum) override;

    HaCfgVClust* GetVClust(xVClustID vcID);
};

// Every lookup fails; GetMaxCapa writes nothing.
class HaConfigFromDummy : public HaConfigBase {
public:
    Boolean Open() override { return uFalse; }
    Boolean Close() override { return uFalse; }
    Boolean GetMyIpcID(const xc8*, xui8, IpcID*) override { return uFalse; }
    xui32   GetMyVClustList(HaCfgVClust*) override { return 0; }
    xui32   GetMyVServerList(HaCfgVServer*) override { return 0; }
    xui32   GetMyVIPList(HaCfgVIP*) override { return 0; }
    xui32   GetMyLinkSet(HaCfgLinkSet*) override { return 0; }
    HaCfgLinkSet* GetLinkSet(xui32) override { return nullptr; }
    Boolean GetHostName2ID(const xc8*, xHostID*) override { return uFalse; }
    Boolean GetHostID2Name(xHostID, xc8*) override { return uFalse; }
    Boolean GetBlockName2ID(const xc8*, xBlockID*) override { return uFalse; }
    Boolean GetVClustIDByVServerID(xVServerID, xVClustID*) override { return uFalse; }
    Boolean GetParamValue(const xc8*, xc8*) override { return uFalse; }
    xui32   GetHostList(HaCfgHost*) override { return 0; }
    xui32   GetLinkSetList(xHostID, HaCfgLinkSet*) override { return 0; }
    xui32   GetVClustList(xHostID, HaCfgVClust*) override { return 0; }
    xui32   GetVServerList(xHostID, HaCfgVServer*) override { return 0; }
    xui32   GetVIPList(HaCfgVIP*) override { return 0; }
    void    GetMaxCapa(xui32*, xui32*, xui32*) override {}
};

class HaConfigFactory {
public:
    // The environment source when X_CLUST_L exists (even empty), else an
    // opened store source, else the dummy. Never null.
    static HaConfigBase* makeHaConfigBase();
};

// The process's one source, made on the first call and never deleted.
HaConfigBase* haUtilConfig();
// Tests only: forgets (and deletes) the process's source so that the next
// haUtilConfig chooses again.
void haUtilConfigReset();

const xc8* haCfgVClust2Str(const HaCfgVClust* vc);
const xc8* haCfgVServer2Str(const HaCfgVServer* vs);
const xc8* haCfgHost2Str(const HaCfgHost* host);
const xc8* haCfgVIP2Str(const HaCfgVIP* vip);
const xc8* haCfgLinkSet2Str(const HaCfgLinkSet* ls);

// Copies src into a field of room bytes: cut to room - 1 characters, always
// terminated; reads src no further than srcRoom bytes.
void haStrCopy(xc8* dst, xsize_t room, const xc8* src, xsize_t srcRoom = (xsize_t)-1);
