// Messaging configuration from the configuration store and the HA view.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/SCDM/Scfg/Scfg.h"

// Answers messaging questions about blocks, hosts, ports, virtual servers and clusters by
// forwarding them to two C-style libraries, the configuration store (scfg calls) and the HA view
// (ha calls). A typical lookup makes one library call, logs a failing code as number and text, and
// reduces the result to uTrue or uFalse, so callers learn the reason only from the log. create()
// hands out an object only after Open() has opened both libraries. The state handled here is
// mScfgOpenNum, the number of store opens that Close() still has to undo. Results go into
// caller-supplied memory, and GetIpcIpMode is the one method that checks its output pointer first.
static const char* const kSrc = "IpcConfigFromScfg.cpp";

namespace {

// Turns a store code into text that can go straight to a %s in the log. The null check matters
// because a null pointer for %s is undefined behaviour.
const xc8* sTxt(ScfgRtn r)
{
    const xc8* t = scfgRtn2Str(r, nullptr);
    return t ? t : "unknown";
}

// Overload for HA codes, so the log calls read the same for both libraries and the type of r picks
// the right table. The text is passed on without a fallback.
const xc8* sTxt(HaRtn r)
{
    return haRtn2Str(r);
}

// Copies a segment list out, cut to the caller's room.
template <class T, class List>
void sCopyOut(const List& l, xui32 room, T* out, xui32* num)
{
    // Room counts elements, not bytes. With mCnt 5 and room 3, n is 3: three entries are copied
    // and *num becomes 3. The cut is silent, so a caller that gets exactly room entries cannot
    // tell whether more existed.
    xui32 n = l.mCnt <= room ? l.mCnt : room;
    // The byte count comes from the output type T, so the list's elements must have that same type
    // and be plain data. With a different element size the copied values would be garbage.
    memcpy(out, l.mList, n * sizeof(T));
    *num = n;
}

} // namespace

// Builds and opens in one step. The caller owns the returned object, and nullptr means that one of
// the two opens failed and nothing is left to free.
IpcConfigBase* IpcConfigFromScfg::create()
{
    IpcConfigFromScfg* c = new IpcConfigFromScfg();
    if (c->Open())
        return c;
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IpcConfigFromScfg::create  config->Open() Fail");
    // A failed Open() has already taken back its own store open, so this only releases opens still
    // counted in mScfgOpenNum, and it has to run before the object is gone.
    c->Close();
    delete c;
    return nullptr;
}

// Opens the store first and HA second, and succeeds only if both do. Each successful call adds one
// store open to the count, so repeated calls are balanced by a single Close().
Boolean IpcConfigFromScfg::Open()
{
    if (scfgOpen() != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IpcCOnfigFromScfg::Open ScfgOpen Fail");
        return uFalse;
    }
    // Counted right after the store open succeeds, so the count matches the opens really held even
    // if the HA step below fails.
    mScfgOpenNum++;
    if (haOpen() != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IpcConfigFromScfg::Open  HaOpen Fail");
        // The store stays as the caller found it.
        scfgClose();
        // Has to go together with the scfgClose() above. If the count stayed up, a later Close()
        // would close the store once too often.
        mScfgOpenNum--;
        return uFalse;
    }
    return uTrue;
}

// Calls scfgClose() once per counted open and leaves the count at zero, so a second Close() does
// nothing. After two successful Open() calls the loop runs twice.
Boolean IpcConfigFromScfg::Close()
{
    for (; mScfgOpenNum > 0; mScfgOpenNum--)
        scfgClose();
    return uTrue;
}

// The null test on blkName protects only the log line; the name itself reaches the store
// unchecked. The name overload of GetInstMaxOfBlk also resolves through here.
Boolean IpcConfigFromScfg::BlkName2ID(const xc8* blkName, xBlockID* blkID)
{
    ScfgRtn r = scfgGetBlkID(blkName, blkID);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "BlkName2ID : blkName[%s] Fail. err[%u:%s]", blkName ? blkName : "(null)",
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// No buffer size is passed on, so blkName must already have room for the longest block name the
// store can return.
Boolean IpcConfigFromScfg::BlkID2Name(xBlockID blkID, xc8* blkName)
{
    if (scfgGetBlkName(blkID, blkName) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "BlkID2Name : blockID[%u]", (unsigned)blkID);
        return uFalse;
    }
    return uTrue;
}

// Works in two steps: ask the store which host this is, then look up the address of the given
// block instance on that host. If the first step fails, ipc_id is not touched.
Boolean IpcConfigFromScfg::GetMyIpcID(const xc8* blkname, xuc8 inst_num, IpcID* ipc_id)
{
    xHostID host = 0;
    ScfgRtn r = scfgGetMyHostID(&host);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetMyIpcID : get my HostID[%u] Fail err[%u:%s]", (unsigned)host,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    r = scfgGetBlkIpcID(blkname, host, inst_num, ipc_id);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetMyIpcID : hostID[%u] blkname[%s] inst[%u]. Err[%u:%s]", (unsigned)host,
             blkname ? blkname : "(null)", (unsigned)inst_num, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// Takes the host part out of a full messaging address and leaves lookup and logging to the
// overload below.
Boolean IpcConfigFromScfg::HostID2Name(IpcID ipcid, xc8* hname)
{
    return HostID2Name(ipcid.ipcid_s.mHostID, hname);
}

Boolean IpcConfigFromScfg::HostID2Name(xHostID hostID, xc8* hname)
{
    ScfgRtn r = scfgGetHostName(hostID, hname);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "HostID2Name : hostID[%u] Fail. Err[%u:%s]", (unsigned)hostID, (unsigned)r,
             sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::HostName2ID(const xc8* hname, xHostID* hostID)
{
    ScfgRtn r = scfgGetHostID(hname, hostID);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "HostName2ID : hostname[%s] Fail. Err[%u:%s]", hname ? hname : "(null)",
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::VirServerName2ID(const xc8* vsname, xVServerID* vsid)
{
    HaRtn r = haGetVServerName2ID(vsname, vsid);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirServerName2ID : virtual server name[%s] Fail. err[%u:%s]",
             vsname ? vsname : "(null)", (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::VirClustName2ID(const xc8* vcname, xVClustID* vcid)
{
    HaRtn r = haGetVClustName2ID(vcname, vcid);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustName2ID : virtual clust name[%s] Fail. err[%u:%s]",
             vcname ? vcname : "(null)", (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// The port comes before the instance in this signature but last in the store call, so take care
// when changing either argument list.
Boolean IpcConfigFromScfg::GetBlkID2Port(xBlockID blkid, xui16* port, xuc8 inst)
{
    ScfgRtn r = scfgGetBlkInstPort(blkid, (xInstID)inst, port);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetBlkID2Port : blkID[%u] instID[%u] Fail[%u:%s]", (unsigned)blkid,
             (unsigned)inst, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// The value is returned as text into pval without a length, so the caller must provide a buffer
// large enough for the parameter. Failures are logged through ULOG_NODE, unlike in the other
// lookups.
Boolean IpcConfigFromScfg::GetParamValue(const xc8* pname, xc8* pval)
{
    ScfgRtn r = scfgGetSysParamValue(pname, pval);
    if (r != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_LIBIPCA, kSrc, "GetParamValue : %s Fail. err[%u:%s]", pname ? pname : "(null)",
                  (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// Accepts physical addresses only. The block ID is read after the choice check because other
// address kinds are not meant to be read as a physical one.
Boolean IpcConfigFromScfg::GetInstMaxOfBlk(IpcPhysicalID phid, int* inst_num)
{
    if (phid.mGetChoice() != IpcAddrChoice_Physical) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetInstMaxofBlk : invalid address[%s]", ipcUtilPhAddID2Str(phid));
        return uFalse;
    }
    return GetInstMaxOfBlk(phid.mGetBlkID(), inst_num);
}

Boolean IpcConfigFromScfg::GetInstMaxOfBlk(xBlockID blkid, int* inst_num)
{
    // The store reports the maximum as an 8-bit value while callers expect an int, so it is
    // fetched into a local and widened. This also leaves *inst_num unchanged on failure.
    xui8    max = 0;
    ScfgRtn r = scfgGetBlkMaxInstNum(blkid, &max);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetInstMaxOfBlk : blk[%u] Fail. err[%u:%s]", (unsigned)blkid, (unsigned)r,
             sTxt(r));
        return uFalse;
    }
    *inst_num = max;
    return uTrue;
}

Boolean IpcConfigFromScfg::GetInstMaxOfBlk(const xc8* blk_name, int* inst_num)
{
    xBlockID bid = 0;
    // An unknown name produces two log lines, one from BlkName2ID with the store's code and one
    // here that shows which request needed it.
    if (!BlkName2ID(blk_name, &bid)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetInstMaxOfBlk : get blockID[%s] Fail", blk_name ? blk_name : "(null)");
        return uFalse;
    }
    return GetInstMaxOfBlk(bid, inst_num);
}

// The store fills a local list, and only then is it copied out, so a failed call leaves the
// caller's array and count alone. hostList should have room for IPC_CFG_MAX_HOST entries, since
// that is the limit used for the copy.
Boolean IpcConfigFromScfg::GetHostList(xHostID* hostList, xui32* hostNum)
{
    HostIDList l;
    ScfgRtn    r = scfgGetHostIDList(&l);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetHostList : scfgGetHostIDList Fail.err[%u:%s]", (unsigned)r, sTxt(r));
        return uFalse;
    }
    sCopyOut(l, IPC_CFG_MAX_HOST, hostList, hostNum);
    return uTrue;
}

Boolean IpcConfigFromScfg::GetHostList4BlockID(xBlockID blkid, xHostID* hostList, xui32* hostNum)
{
    HostIDList l;
    ScfgRtn    r = scfgGetBlkHostIDList(blkid, &l);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetHostList4BlockID : blockID[%u] Fail.err[%u:%s]", (unsigned)blkid,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    sCopyOut(l, IPC_CFG_MAX_HOST, hostList, hostNum);
    return uTrue;
}

// Same pattern as the host lists, but the limit is IPC_CFG_MAX_BLOCK, so blockList must be sized
// by that constant.
Boolean IpcConfigFromScfg::GetBlockList4HostID(xHostID hostID, xBlockID* blockList, xui32* blockNum)
{
    BlkIDList l;
    ScfgRtn   r = scfgGetHostBlkIDList(hostID, &l);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetBlockList4HostID : hostID[%u] Fail. err[%u:%s]", (unsigned)hostID,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    sCopyOut(l, IPC_CFG_MAX_BLOCK, blockList, blockNum);
    return uTrue;
}

// HA writes directly into the caller's array. No limit is applied here, unlike in the store-based
// lists that go through sCopyOut, and vsNum is passed on just as the caller set it.
Boolean IpcConfigFromScfg::GetVServerList4BlockID(xBlockID blkID, xVServerID* vsList, xui32* vsNum)
{
    HaRtn r = haGetVServerList(blkID, vsList, vsNum);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetVServerList : get virtual serverID for block[%u] err[%u:%s]",
             (unsigned)blkID, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::GetVClustList4BlockID(xBlockID blkID, xVClustID* vcList, xui32* vcNum)
{
    HaRtn r = haGetVClustList(blkID, vcList, vcNum);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetVClustList : get virtual clustID for block[%u]. Err[%u:%s]",
             (unsigned)blkID, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::VirClustID2ActHostID(xVClustID vcid, xHostID* hostID)
{
    HaRtn r = haGetActHostID(vcid, hostID);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2ActHostID : get act hostID in virtual clust[%u]. Fail Err[%u:%s]",
             (unsigned)vcid, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::VirClustID2SByHostID(xVClustID vcid, xHostID* hostID)
{
    HaRtn r = haGetSByHostID(vcid, hostID);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2SByHostID : get sby hostID in virtual clust[%u]. Fail Err[%u:%s]",
             (unsigned)vcid, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// A cluster without an active server still yields its standby first.
Boolean IpcConfigFromScfg::VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID* vsid,
                                                  xui32* vsnum)
{
    // Counts the servers found and is also the next free slot in vsid. *vsnum is written only on
    // success, so it keeps its old value when the method returns uFalse.
    xui32 n = 0;
    switch (choice) {
    case IpcAddrChoice_VirClustAct:
        if (haGetActVServer(vcid, &vsid[0]) == haRtn_SUCCESS)
            n = 1;
        break;
    case IpcAddrChoice_VirClustSBy:
        if (haGetSByVServer(vcid, &vsid[0]) == haRtn_SUCCESS)
            n = 1;
        break;
    // Needs room for two entries. With active server 3 and standby 7, vsid becomes {3, 7} and
    // *vsnum 2; if the active lookup fails, n is still 0, so 7 lands in vsid[0] and *vsnum is 1.
    case IpcAddrChoice_VirClustAll:
        if (haGetActVServer(vcid, &vsid[0]) == haRtn_SUCCESS)
            n = 1;
        if (haGetSByVServer(vcid, &vsid[n]) == haRtn_SUCCESS)
            n++;
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2VirServerID : not supported choice[%s]",
             ipcUtilAddrChoice2Str(choice));
        return uFalse;
    }
    // A failed HA lookup above is not logged on its own, so this is where an empty result is
    // reported. For the combined choice it means that both lookups failed.
    if (n == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustIDVirServerID : choice[%s] clustID[%u] have  no virtual server",
             ipcUtilAddrChoice2Str(choice), (unsigned)vcid);
        return uFalse;
    }
    *vsnum = n;
    return uTrue;
}

Boolean IpcConfigFromScfg::VirServerID2HostID(xVServerID vsid, xHostID* hostID)
{
    HaRtn r = haGetHostID(vsid, hostID);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirServerID2HostID : get hostID for virtual serverID[%u]. Fail Err[%u:%s]",
             (unsigned)vsid, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// Any code other than success gives uFalse, including a failed query, and nothing is logged. A
// uFalse therefore does not prove that the server is standby; ask IsSByVirServer for that.
Boolean IpcConfigFromScfg::IsActVirServer(xVServerID vsid)
{
    return haIsActVirServer(vsid) == haRtn_SUCCESS ? uTrue : uFalse;
}

Boolean IpcConfigFromScfg::IsSByVirServer(xVServerID vsid)
{
    return haIsSByVirServer(vsid) == haRtn_SUCCESS ? uTrue : uFalse;
}

Boolean IpcConfigFromScfg::GetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum)
{
    HaRtn r = haGetVServerList4HostID(hostID, vsList, vsNum);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetVServerList4HostID : hostID[%u] Fail. err[%u:%s]", (unsigned)hostID,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::GetAllVServerList(xVServerID* vsList, xui32* vsNum)
{
    HaRtn r = haGetAllVServerList(vsList, vsNum);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetAllVServerList : Fail. err[%u:%s]", (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::GetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum)
{
    HaRtn r = haGetBlockList4VServerID(vsid, blkList, blkNum);
    if (r != haRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetBlockList4VServerID : virtual server[%u] Fail. Err[%u:%s]",
             (unsigned)vsid, (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

Boolean IpcConfigFromScfg::HostID2IpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen)
{
    // IPC_HOST_LOCAL is a placeholder, so it is replaced by this host's real ID before the address
    // lookup. hostID is a by-value parameter, so the caller's variable does not change.
    if (hostID == IPC_HOST_LOCAL) {
        ScfgRtn r = scfgGetMyHostID(&hostID);
        if (r != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "HostName2IpcAddr : scfgGetMyHostID Fail[%s].", sTxt(r));
            return uFalse;
        }
    }
    ScfgRtn r = scfgGetHostIpcAddr(hostID, ipmode, ipcAddr, ipcAddrLen);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "HostName2IpcAddr : hostID[%u] Fail. Err[%u:%s]", (unsigned)hostID,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// Passes hostID to the store as given; the replacement of IPC_HOST_LOCAL done in HostID2IpcAddr is
// not part of this lookup.
Boolean IpcConfigFromScfg::HostID2McLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen)
{
    ScfgRtn r = scfgGetHostMcLocAddr(hostID, ipmode, mcLocAddr, mcLocAddrLen);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "HostName2McLocAddr : hostID[%u] Fail. Err[%u:%s]", (unsigned)hostID,
             (unsigned)r, sTxt(r));
        return uFalse;
    }
    return uTrue;
}

// The link set that carries the messaging address (type bit 4) gives the
// mode, so mode and address always agree.
Boolean IpcConfigFromScfg::GetIpcIpMode(xHostID hostID, BkIPvMode* ipmode)
{
    static const char* const kFn = "GetIpcIpMode";
    if (ipmode == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> input parameter is NULL. ipmode(%p) ", kFn, static_cast<void*>(ipmode));
        return uFalse;
    }
    LinkSetIDList ids;
    if (scfgGetHostLinkSetIDList(hostID, &ids) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> scfgGetHostLinkSetIDList(%u) fail", kFn, (unsigned)hostID);
        return uFalse;
    }
    // Limits the loop to the capacity of mList, so a reported count larger than the array cannot
    // cause reads past its end. With 8 slots and a count of 10, cnt would be 8.
    xui32 cnt = ids.mCnt <= sizeof(ids.mList) / sizeof(ids.mList[0]) ? ids.mCnt
                                                                     : sizeof(ids.mList) / sizeof(ids.mList[0]);
    for (xui32 i = 0; i < cnt; i++) {
        LinkSet ls;
        // Clears the record on each pass, so nothing from uninitialised memory can be taken for a
        // type or mode if the store leaves a field unset.
        memset(static_cast<void*>(&ls), 0, sizeof(ls));
        // One unreadable link set ends the whole search with uFalse, even if a later one would
        // have matched.
        if (scfgGetLinkSet(ids.mList[i], &ls) != scfgRtnSucc) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> scfgGetLinkSet(%u) fail", kFn, (unsigned)ids.mList[i]);
            return uFalse;
        }
        ULOG(LOG_DEB3, MOD_APP, kSrc, "%s >> LinkSet[%s, %d, %s]", kFn, ls.mName, (int)ls.mType, ls.mHostIP);
        // The 4 is a mask, not a bit position: type 6 (binary 110) matches, type 3 (binary 011)
        // does not. The first match in list order wins, and *ipmode is written only here.
        if (ls.mType & 4) {
            *ipmode = ls.mIPvMode;
            return uTrue;
        }
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> can't find hostID(%u)'s IPC address", kFn, (unsigned)hostID);
    return uFalse;
}
