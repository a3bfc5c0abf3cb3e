// Where messaging learns the node's topology: one process-wide source
// behind one interface, made once by ipcUtilConfig(). Three sources: the
// configuration store with the HA view, test environment variables, and a
// dummy that answers nothing.
#pragma once

#include "BASE/Bk/BkType.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"

// Caller buffers: names hold IPC_CFG_NAME_LEN bytes; lists the longest list
// a source can give.
constexpr xui32 IPC_CFG_NAME_LEN       = 64;
// An IPv6 address in text form takes at most 45 characters plus the terminator, so a buffer of
// this size holds one with a byte to spare.
constexpr xui32 IPC_CFG_ADDR_LEN       = 47;
// The list questions take no capacity argument, so these maxima are the contract between caller
// and source. They match the row limits of the environment source below (128 hosts, 256 blocks,
// 1024 servers, 512 clusters), but nothing ties the two sets together at compile time: raise a row
// limit and its partner here has to follow.
constexpr xui32 IPC_CFG_MAX_HOST       = 128;
// Also sizes the mBlockID arrays in the host and server rows, so a change here alters the size of
// IpcConfigFromEnv as well.
constexpr xui32 IPC_CFG_MAX_BLOCK      = 256;
constexpr xui32 IPC_CFG_MAX_VSERVER    = 1024;
constexpr xui32 IPC_CFG_MAX_VCLUST     = 512;

// Answers come back through the pointer arguments and the return value tells whether there was
// one. Test it before reading an output: the dummy source leaves outputs as they were, so an
// unchecked variable would keep its earlier content.
class IpcConfigBase {
public:
    // Starts invalid. The store source raises the flag in its own constructor, while the dummy
    // never does.
    IpcConfigBase() : mMyHostID(0), mIsValid(uFalse) {}
    // Has to be virtual: the sources are made and handed round as IpcConfigBase pointers, and
    // deleting one through that type must still reach the derived destructor.
    virtual ~IpcConfigBase() {}

    virtual Boolean Open() = 0;
    virtual Boolean Close() = 0;
    virtual Boolean BlkName2ID(const xc8* blkName, xBlockID* blkID) = 0;
    virtual Boolean BlkID2Name(xBlockID blkID, xc8* blkName) = 0;
    virtual Boolean GetMyIpcID(const xc8* blkname, xuc8 inst_num, IpcID* ipc_id) = 0;
    // This pair of overloads differs only in the type of the first argument, so the static type of
    // what is passed picks the question. Give a plain integer the intended type first; the same
    // goes for the three forms of GetInstMaxOfBlk.
    virtual Boolean HostID2Name(IpcID ipcid, xc8* hname) = 0;
    virtual Boolean HostID2Name(xHostID hostID, xc8* hname) = 0;
    virtual Boolean HostName2ID(const xc8* hname, xHostID* hostID) = 0;
    virtual Boolean VirServerName2ID(const xc8* vsname, xVServerID* vsid) = 0;
    virtual Boolean VirClustName2ID(const xc8* vcname, xVClustID* vcid) = 0;
    // The instance comes last, after the output. It is part of the question because the port kept
    // in a block row of the environment source is that of instance 0 alone.
    virtual Boolean GetBlkID2Port(xBlockID blkid, xui16* port, xuc8 inst) = 0;
    // No length is passed. The environment source keeps values of up to IPC_CFG_NAME_LEN bytes
    // including the terminator, so pval needs at least that much room.
    virtual Boolean GetParamValue(const xc8* pname, xc8* pval) = 0;
    virtual Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int* inst_num) = 0;
    virtual Boolean GetInstMaxOfBlk(xBlockID blkid, int* inst_num) = 0;
    virtual Boolean GetInstMaxOfBlk(const xc8* blk_name, int* inst_num) = 0;
    // Size the array by what is listed, not by what is asked about: IPC_CFG_MAX_HOST entries for
    // either host list, IPC_CFG_MAX_BLOCK for block lists, IPC_CFG_MAX_VSERVER for server lists
    // and IPC_CFG_MAX_VCLUST for the cluster list.
    virtual Boolean GetHostList(xHostID* hostList, xui32* hostNum) = 0;
    virtual Boolean GetHostList4BlockID(xBlockID blkid, xHostID* hostList, xui32* hostNum) = 0;
    virtual Boolean GetBlockList4HostID(xHostID hostID, xBlockID* blockList, xui32* blockNum) = 0;
    virtual Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID* vsList, xui32* vsNum) = 0;
    virtual Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID* vcList, xui32* vcNum) = 0;
    virtual Boolean VirClustID2ActHostID(xVClustID vcid, xHostID* hostID) = 0;
    virtual Boolean VirClustID2SByHostID(xVClustID vcid, xHostID* hostID) = 0;
    // Gives a count beside the ids because a cluster can have more than one server. A cluster row
    // of the environment source holds at most 2.
    virtual Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID* vsid, xui32* vsnum) = 0;
    virtual Boolean VirServerID2HostID(xVServerID vsid, xHostID* hostID) = 0;
    virtual Boolean IsActVirServer(xVServerID vsid) = 0;
    virtual Boolean IsSByVirServer(xVServerID vsid) = 0;
    virtual Boolean GetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum) = 0;
    virtual Boolean GetAllVServerList(xVServerID* vsList, xui32* vsNum) = 0;
    virtual Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum) = 0;
    // Unlike the name and parameter questions, the two address questions are told the size of the
    // caller's buffer, so pass its real size.
    virtual Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen) = 0;
    virtual Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen) = 0;
    virtual Boolean GetIpcIpMode(xHostID hostID, BkIPvMode* ipmode) = 0;

    xHostID mMyHostID; // set by the environment source only
    Boolean mIsValid;  // informative; nothing consults it
};

// Every operation fails at once, writes nothing and logs nothing.
class IpcConfigFromDummy : public IpcConfigBase {
public:
    // Open fails here too, so its result cannot be used to tell whether a source may be kept: the
    // factory hands out the dummy exactly when nothing better opened.
    Boolean Open() override { return uFalse; }
    Boolean Close() override { return uFalse; }
    Boolean BlkName2ID(const xc8*, xBlockID*) override { return uFalse; }
    Boolean BlkID2Name(xBlockID, xc8*) override { return uFalse; }
    Boolean GetMyIpcID(const xc8*, xuc8, IpcID*) override { return uFalse; }
    Boolean HostID2Name(IpcID, xc8*) override { return uFalse; }
    Boolean HostID2Name(xHostID, xc8*) override { return uFalse; }
    Boolean HostName2ID(const xc8*, xHostID*) override { return uFalse; }
    Boolean VirServerName2ID(const xc8*, xVServerID*) override { return uFalse; }
    Boolean VirClustName2ID(const xc8*, xVClustID*) override { return uFalse; }
    Boolean GetBlkID2Port(xBlockID, xui16*, xuc8) override { return uFalse; }
    Boolean GetParamValue(const xc8*, xc8*) override { return uFalse; }
    Boolean GetInstMaxOfBlk(IpcPhysicalID, int*) override { return uFalse; }
    Boolean GetInstMaxOfBlk(xBlockID, int*) override { return uFalse; }
    Boolean GetInstMaxOfBlk(const xc8*, int*) override { return uFalse; }
    Boolean GetHostList(xHostID*, xui32*) override { return uFalse; }
    Boolean GetHostList4BlockID(xBlockID, xHostID*, xui32*) override { return uFalse; }
    Boolean GetBlockList4HostID(xHostID, xBlockID*, xui32*) override { return uFalse; }
    Boolean GetVServerList4BlockID(xBlockID, xVServerID*, xui32*) override { return uFalse; }
    Boolean GetVClustList4BlockID(xBlockID, xVClustID*, xui32*) override { return uFalse; }
    Boolean VirClustID2ActHostID(xVClustID, xHostID*) override { return uFalse; }
    Boolean VirClustID2SByHostID(xVClustID, xHostID*) override { return uFalse; }
    Boolean VirClustID2VirServerID(IpcAddrChoice, xVClustID, xVServerID*, xui32*) override { return uFalse; }
    Boolean VirServerID2HostID(xVServerID, xHostID*) override { return uFalse; }
    Boolean IsActVirServer(xVServerID) override { return uFalse; }
    Boolean IsSByVirServer(xVServerID) override { return uFalse; }
    Boolean GetVServerList4HostID(xHostID, xVServerID*, xui32*) override { return uFalse; }
    Boolean GetAllVServerList(xVServerID*, xui32*) override { return uFalse; }
    Boolean GetBlockList4VServerID(xVServerID, xBlockID*, xui32*) override { return uFalse; }
    Boolean HostID2IpcAddr(xHostID, BkIPvMode*, xc8*, xi32) override { return uFalse; }
    Boolean HostID2McLocAddr(xHostID, BkIPvMode*, xc8*, xi32) override { return uFalse; }
    Boolean GetIpcIpMode(xHostID, BkIPvMode*) override { return uFalse; }
};

// The configuration store for blocks, hosts, ports and addresses, the HA
// view for virtual servers and clusters. Keeps no data of its own.
class IpcConfigFromScfg : public IpcConfigBase {
public:
    // The flag goes up before Open has run, so it says nothing about whether the store is open.
    IpcConfigFromScfg() { mIsValid = uTrue; }
    // Only drops the flag. The store opens counted in mScfgOpenNum are given back by Close, which
    // therefore has to run before the object is destroyed.
    ~IpcConfigFromScfg() override { mIsValid = uFalse; }

    // Opened, or null (the object is destroyed) when the store or the HA
    // view cannot be opened.
    static IpcConfigBase* create();

    Boolean Open() override;
    // Gives back the store opens of this object; HA stays open (closing it
    // would end it for the whole process).
    Boolean Close() override;
    Boolean BlkName2ID(const xc8* blkName, xBlockID* blkID) override;
    Boolean BlkID2Name(xBlockID blkID, xc8* blkName) override;
    Boolean GetMyIpcID(const xc8* blkname, xuc8 inst_num, IpcID* ipc_id) override;
    Boolean HostID2Name(IpcID ipcid, xc8* hname) override;
    Boolean HostID2Name(xHostID hostID, xc8* hname) override;
    Boolean HostName2ID(const xc8* hname, xHostID* hostID) override;
    Boolean VirServerName2ID(const xc8* vsname, xVServerID* vsid) override;
    Boolean VirClustName2ID(const xc8* vcname, xVClustID* vcid) override;
    Boolean GetBlkID2Port(xBlockID blkid, xui16* port, xuc8 inst) override;
    Boolean GetParamValue(const xc8* pname, xc8* pval) override;
    Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int* inst_num) override;
    Boolean GetInstMaxOfBlk(xBlockID blkid, int* inst_num) override;
    Boolean GetInstMaxOfBlk(const xc8* blk_name, int* inst_num) override;
    Boolean GetHostList(xHostID* hostList, xui32* hostNum) override;
    Boolean GetHostList4BlockID(xBlockID blkid, xHostID* hostList, xui32* hostNum) override;
    Boolean GetBlockList4HostID(xHostID hostID, xBlockID* blockList, xui32* blockNum) override;
    Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID* vsList, xui32* vsNum) override;
    Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID* vcList, xui32* vcNum) override;
    // With no table in the object, the active and standby hosts are a matter for the HA view at
    // the time of the call, so two calls can give different hosts after a switchover.
    Boolean VirClustID2ActHostID(xVClustID vcid, xHostID* hostID) override;
    Boolean VirClustID2SByHostID(xVClustID vcid, xHostID* hostID) override;
    Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID* vsid, xui32* vsnum) override;
    Boolean VirServerID2HostID(xVServerID vsid, xHostID* hostID) override;
    Boolean IsActVirServer(xVServerID vsid) override;
    Boolean IsSByVirServer(xVServerID vsid) override;
    Boolean GetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum) override;
    Boolean GetAllVServerList(xVServerID* vsList, xui32* vsNum) override;
    Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum) override;
    Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen) override;
    Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen) override;
    Boolean GetIpcIpMode(xHostID hostID, BkIPvMode* ipmode) override;

private:
    // Starts at 0, so a Close without an earlier Open has no store open of this object to give
    // back.
    xui32 mScfgOpenNum = 0; // store opens this object holds
};

// Rows of the environment source.
constexpr xui32 IPC_ENV_VCLUST_MAX   = 512;
// Room for every cluster row to have its full set of servers: 512 clusters times 2 servers is
// 1024.
constexpr xui32 IPC_ENV_VSERVER_MAX  = 1024;
constexpr xui32 IPC_ENV_VIP_MAX      = 512;
constexpr xui32 IPC_ENV_HOST_MAX     = 128;
// Averages 4 link sets for each host when the host table is full: 512 / 128.
constexpr xui32 IPC_ENV_LINKSET_MAX  = 512;
constexpr xui32 IPC_ENV_BLOCK_MAX    = 256;
constexpr xui32 IPC_ENV_PARAM_MAX    = 512;
constexpr xui32 IPC_ENV_SERVER_PER_CLUST = 2;   // active, then standby
constexpr xui32 IPC_ENV_LINKSET_PER_VIP  = 2;
constexpr xui32 IPC_ENV_LINK_MAX         = 12;

// Only the first mVServerNum entries of mVServer count, and the position carries the role: entry 0
// is the active server, entry 1 the standby. A cluster with a count of 1 has no standby, so check
// the count before reading entry 1.
struct IpcCfgVClust {
    xVClustID  mVCID;
    xc8        mName[IPC_CFG_NAME_LEN];
    xc8        mType[IPC_CFG_NAME_LEN];
    xui32      mVServerNum;
    xVServerID mVServer[IPC_ENV_SERVER_PER_CLUST];
};
// Joins a cluster to a host: mVCID leads back to the cluster row and mHostID on to the host row.
// The row has no field for active or standby; that follows from the server's place in its
// cluster's mVServer, so the two rows must agree about belonging together.
struct IpcCfgVServer {
    xVServerID mVSID;
    xc8        mName[IPC_CFG_NAME_LEN];
    xVClustID  mVCID;
    xHostID    mHostID;
    xui32      mBlockNum;
    // Fixed room in every row: 1024 server rows times 256 entries makes 262144 block ids in this
    // table alone, which is why the whole object belongs on the heap.
    xBlockID   mBlockID[IPC_CFG_MAX_BLOCK];
};
// The cluster and the link sets are referred to by id, not by index, so the order of the other
// tables does not matter to this row.
struct IpcCfgVIP {
    xui32     mVIPID;
    xc8       mName[IPC_CFG_NAME_LEN];
    xc8       mIP[IPC_CFG_ADDR_LEN];
    xc8       mNetmask[IPC_CFG_ADDR_LEN];
    xVClustID mVCID;
    xui32     mLinkSetNum;
    xui32     mLinkSetID[IPC_ENV_LINKSET_PER_VIP];
};
// Holds no address. Addresses stand in the link set rows that carry the same mHostID, and one host
// may have several of those.
struct IpcCfgHost {
    xHostID  mHostID;
    xc8      mName[IPC_CFG_NAME_LEN];
    xui32    mBlockNum;
    xBlockID mBlockID[IPC_CFG_MAX_BLOCK];
};
struct IpcCfgLinkSet {
    xui32   mLinkSetID;
    xHostID mHostID;
    xc8     mName[IPC_CFG_NAME_LEN];
    xc8     mHostIP[IPC_CFG_ADDR_LEN];
    xc8     mNetmask[IPC_CFG_ADDR_LEN];
    xui32   mLinkNum;
    // Entries are limited by the address length, not the name length: at most 46 characters and
    // the terminator.
    xc8     mLinkList[IPC_ENV_LINK_MAX][IPC_CFG_ADDR_LEN];
};
struct IpcCfgBlock {
    xBlockID mBlockID;
    xc8      mName[IPC_CFG_NAME_LEN];
    xui16    mPort;    // of instance 0
    // A value of 2 means two instances, not that 2 is the highest instance number.
    xui32    mMaxInst; // taken as the number of instances
};
// Both sides stay text; turning a value into a number is left to whoever asked for it.
struct IpcCfgParam {
    xc8 mName[IPC_CFG_NAME_LEN];
    xc8 mValue[IPC_CFG_NAME_LEN];
};

// Tables parsed once from X_CLUST_L and its companions; answers by linear
// search in table order. Large: always on the heap.
class IpcConfigFromEnv : public IpcConfigBase {
public:
    // The counts and tables below have no initialisers of their own, so the constructor must set
    // every count before a search relies on it.
    IpcConfigFromEnv();
    ~IpcConfigFromEnv() override { mIsValid = uFalse; }

    static IpcConfigBase* create();

    // This and the next function are not part of IpcConfigBase, so they cannot be called through
    // the pointer that ipcUtilConfig returns.
    void    DumpVClust();
    Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID);

    // Nothing is opened or released: the answers come from tables inside the object, so they
    // remain available after Close.
    Boolean Open() override { return uTrue; }
    Boolean Close() override { return uTrue; }
    Boolean BlkName2ID(const xc8* blkName, xBlockID* blkID) override;
    Boolean BlkID2Name(xBlockID blkID, xc8* blkName) override;
    Boolean GetMyIpcID(const xc8* blkname, xuc8 inst_num, IpcID* ipc_id) override;
    Boolean HostID2Name(IpcID ipcid, xc8* hname) override;
    Boolean HostID2Name(xHostID hostID, xc8* hname) override;
    Boolean HostName2ID(const xc8* hname, xHostID* hostID) override;
    Boolean VirServerName2ID(const xc8* vsname, xVServerID* vsid) override;
    Boolean VirClustName2ID(const xc8* vcname, xVClustID* vcid) override;
    Boolean GetBlkID2Port(xBlockID blkid, xui16* port, xuc8 inst) override;
    Boolean GetParamValue(const xc8* pname, xc8* pval) override;
    Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int* inst_num) override;
    Boolean GetInstMaxOfBlk(xBlockID blkid, int* inst_num) override;
    Boolean GetInstMaxOfBlk(const xc8* blk_name, int* inst_num) override;
    Boolean GetHostList(xHostID* hostList, xui32* hostNum) override;
    Boolean GetHostList4BlockID(xBlockID blkid, xHostID* hostList, xui32* hostNum) override;
    Boolean GetBlockList4HostID(xHostID hostID, xBlockID* blockList, xui32* blockNum) override;
    Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID* vsList, xui32* vsNum) override;
    Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID* vcList, xui32* vcNum) override;
    Boolean VirClustID2ActHostID(xVClustID vcid, xHostID* hostID) override;
    Boolean VirClustID2SByHostID(xVClustID vcid, xHostID* hostID) override;
    Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID* vsid, xui32* vsnum) override;
    Boolean VirServerID2HostID(xVServerID vsid, xHostID* hostID) override;
    Boolean IsActVirServer(xVServerID vsid) override;
    Boolean IsSByVirServer(xVServerID vsid) override;
    Boolean GetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum) override;
    Boolean GetAllVServerList(xVServerID* vsList, xui32* vsNum) override;
    Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum) override;
    Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen) override;
    Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen) override;
    Boolean GetIpcIpMode(xHostID hostID, BkIPvMode* ipmode) override;

    // Each count goes with the table after it: only that many leading rows are in use. Keep rows
    // free of gaps and in their order, since searches run through them from the front.
    xui32         mVClustNum;
    IpcCfgVClust  mVClust[IPC_ENV_VCLUST_MAX];
    xui32         mVServerNum;
    IpcCfgVServer mVServer[IPC_ENV_VSERVER_MAX];
    xui32         mVIPNum;
    IpcCfgVIP     mVIP[IPC_ENV_VIP_MAX];
    xui32         mHostNum;
    IpcCfgHost    mHost[IPC_ENV_HOST_MAX];
    xui32         mLinkSetNum;
    IpcCfgLinkSet mLinkSet[IPC_ENV_LINKSET_MAX];
    xui32         mBlockNum;
    IpcCfgBlock   mBlock[IPC_ENV_BLOCK_MAX];
    xui32         mParamNum;
    IpcCfgParam   mParam[IPC_ENV_PARAM_MAX];

private:
    // These return a pointer to a row and not a copy, so the row stays the object's own and a
    // write through the pointer would change later answers.
    IpcCfgBlock*   sBlockById(xBlockID id);
    IpcCfgBlock*   sBlockByName(const xc8* name);
    IpcCfgHost*    sHostById(xHostID id);
    IpcCfgVClust*  sClustById(xVClustID id);
    IpcCfgVServer* sServerById(xVServerID id);
    // A buffer of IPC_CFG_ADDR_LEN bytes holds whatever address a link set row can keep.
    Boolean        sAddrOfHost(const char* caller, xHostID hostID, xc8* addr, xi32 addrLen);
};

// The choice lasts as long as the process, because ipcUtilConfig keeps the first result. Setting
// X_CLUST_L after that call changes nothing, and once the dummy has been chosen, a store that
// becomes available later is not picked up.
class IpcConfigFactory {
public:
    // X_CLUST_L present (even empty): the environment source; else the
    // store source, or the dummy when that cannot be opened. Never null.
    static IpcConfigBase* makeIpcConfigBase();
};

// The process's one source, made on the first call and kept for good.
IpcConfigBase* ipcUtilConfig();
