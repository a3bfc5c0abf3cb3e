// Named keys, system parameters, subsystems, link sets and host addresses,
// blocks on hosts, the signature and the loading status.
#include "ScfgInt.h"
#include "BASE/Util/UStr.h"

using namespace scfgapi;

namespace {

// Answers lookups on the configuration that gShmMng holds, the one piece of state these calls
// share, which has to be open before they can succeed. The usual path is to check the arguments,
// have the manager fill a struct or value, and hand the caller the wanted part with an ScfgRtn
// code. The host address lookup and the block-on-host test are built on other public calls
// instead: they fetch a list first and then walk it. The key lookups share one template, where K
// is the row type and get is the manager method that fills it.
template <class K>
ScfgRtn getKey(const char* fn, const char* what, const xc8* keyName, xui32* pKey,
               Boolean (CfgSHMMng::*get)(const xc8*, K*))
{
    // The trace starts before the checks, so a refused call is traced too, while end(fn) is
    // reached on success alone.
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    // An empty name is left to the lookup, which finds nothing.
    if (nullPtr(fn, "keyName", keyName) || nullPtr(fn, "pKey", pKey))
        return scfgRtnBadArg;
    // The row goes into a local first, so *pKey keeps its old value when the name is unknown.
    K k;
    if (!(gShmMng.*get)(keyName, &k)) {
        // The precision stops the print after SCFG_NAME_LEN - 1 characters, however long the
        // caller's text is.
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] %sKey(%.*s) not exist", fn, what, (int)(SCFG_NAME_LEN - 1),
             keyName);
        return scfgRtnNotExist;
    }
    *pKey = k.mKey;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s(%s) Key = %x", fn, what, k.mName, k.mKey);
    end(fn);
    return scfgRtnSucc;
}

} // namespace

// --- Keys and parameters -----------------------------------------------------------

ScfgRtn scfgGetShmKey(const xc8* keyName, xui32* pKey)
{
    // Naming ShmKeyInfo fixes K, so the method passed must take a ShmKeyInfo pointer. "Shm" only
    // labels the log lines.
    return getKey<ShmKeyInfo>("scfgGetShmKey", "Shm", keyName, pKey, &CfgSHMMng::mGetShmKeyInfo);
}

// Same checks, order and results as scfgGetShmKey; only the row type, the manager method and the
// log label differ.
ScfgRtn scfgGetSemKey(const xc8* keyName, xui32* pKey)
{
    return getKey<SemKeyInfo>("scfgGetSemKey", "Sem", keyName, pKey, &CfgSHMMng::mGetSemKeyInfo);
}

ScfgRtn scfgGetSysParamValue(const xc8* name, xc8* value, size_t size)
{
    static const char fn[] = "scfgGetSysParamValue";
    if (ScfgRtn r = enter(fn, "name", name, "value", value); r != scfgRtnSucc)
        return r;
    xc8 v[SCFG_NAME_LEN];
    if (!gShmMng.mGetSysParam(name, v)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] param(%.*s) not exist", fn, (int)(SCFG_NAME_LEN - 1), name);
        return scfgRtnNotExist;
    }
    xsize_t n = fieldLen(v, SCFG_NAME_LEN);
    // Measured against the caller's size before the copy, so a buffer that is too small is refused
    // with scfgRtnBadVal and left as it was.
    if (!fits(fn, "sub name", n, size))
        return scfgRtnBadVal;
    memcpy(value, v, n + 1);
    // Passwords and keys never reach the log.
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] param(%s) value(%s)", fn, name, uStrShownValue(name, v, SCFG_NAME_LEN));
    end(fn);
    return scfgRtnSucc;
}

// The buffer's real size is unknown here, so the caller must provide at least SCFG_NAME_LEN bytes.
ScfgRtn scfgGetSysParamValue(const xc8* name, xc8* value)
{
    return scfgGetSysParamValue(name, value, SCFG_NAME_LEN);
}

// --- Subsystems ----------------------------------------------------------------------

ScfgRtn scfgGetSubsysIDList(SubsysIDList* idList)
{
    static const char fn[] = "scfgGetSubsysIDList";
    if (ScfgRtn r = enter(fn, "idList", idList); r != scfgRtnSucc)
        return r;
    xui32 bound = 0;
    if (!gShmMng.mGetMaxEleID(CFGSHM_SUB_INFO, &bound))
        return scfgRtnFail;
    xui32 cnt = 0;
    // The bound is exclusive and id 0 is not probed: a bound of 4 tries ids 1, 2 and 3. Ids
    // without a subsystem are gaps and are skipped.
    for (xui32 id = 1; id < bound; id++) {
        SubsysInfo s;
        if (!gShmMng.mGetSubsysInfo((xSubID)id, &s))
            continue;
        // Tested only after another subsystem was found, so exactly SCFG_MAX_SUBSYS_ID of them
        // still succeed. One more returns scfgRtnBadVal, but with mCnt set, so the caller can use
        // the part that fitted.
        if (cnt == SCFG_MAX_SUBSYS_ID) {
            idList->mCnt = cnt;
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]more than %u subsystems, list holds the first %u", fn,
                 (unsigned)SCFG_MAX_SUBSYS_ID, (unsigned)SCFG_MAX_SUBSYS_ID);
            return scfgRtnBadVal;
        }
        idList->mList[cnt] = s.mID;
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %uth subsysID(%u)", fn, (unsigned)cnt, (unsigned)s.mID);
        cnt++;
    }
    idList->mCnt = cnt;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] Count(%u)", fn, (unsigned)cnt);
    end(fn);
    return scfgRtnSucc;
}

// Takes the list stored in the host's own row, with no scan over subsystem ids. The assignment
// copies the whole struct, and an unknown host leaves idList unchanged.
ScfgRtn scfgGetHostSubsysIDList(xHostID hID, SubsysIDList* idList)
{
    static const char fn[] = "scfgGetHostSubsysIDList";
    if (ScfgRtn r = enter(fn, "idList", idList); r != scfgRtnSucc)
        return r;
    static HostInfo h;
    if (!gShmMng.mGetHostInfo(hID, &h)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] hostID(%u) not exist", fn, (unsigned)hID);
        return scfgRtnNotExist;
    }
    *idList = h.mSubsysIDList;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] Count(%u)", fn, (unsigned)idList->mCnt);
    end(fn);
    return scfgRtnSucc;
}

// Overload of the list call for one host; it gives the same results as scfgGetHostSubsysIDList.
ScfgRtn scfgGetSubsysIDList(xHostID hid, SubsysIDList* idList)
{
    return scfgGetHostSubsysIDList(hid, idList);
}

// Resolves a name by reading the whole subsystem row and passing on its id. *sid is written only
// when the name is found.
ScfgRtn scfgGetSubsysID(const xc8* name, xSubID* sid)
{
    static const char fn[] = "scfgGetSubsysID";
    if (ScfgRtn r = enter(fn, "name", name, "sid", sid); r != scfgRtnSucc)
        return r;
    SubsysInfo s;
    if (!gShmMng.mGetSubsysInfo(name, &s)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] subsystem(%.*s) not exist", fn, (int)(SCFG_NAME_LEN - 1), name);
        return scfgRtnNotExist;
    }
    *sid = s.mID;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] sybsystem(%s) to ID(%u)", fn, s.mName, (unsigned)s.mID);
    end(fn);
    return scfgRtnSucc;
}

// The reverse of scfgGetSubsysID. An unknown id gives scfgRtnNotExist and a buffer too short for
// the name gives scfgRtnBadVal, so the caller can tell the two apart.
ScfgRtn scfgGetSubsysName(xSubID sid, xc8* name, size_t size)
{
    static const char fn[] = "scfgGetSubsysName";
    if (ScfgRtn r = enter(fn, "name", name); r != scfgRtnSucc)
        return r;
    SubsysInfo s;
    if (!gShmMng.mGetSubsysInfo(sid, &s)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] subsystem(%u) not exist", fn, (unsigned)sid);
        return scfgRtnNotExist;
    }
    xsize_t n = fieldLen(s.mName, SCFG_NAME_LEN);
    if (!fits(fn, "sub name", n, size))
        return scfgRtnBadVal;
    copyField(name, s.mName, SCFG_NAME_LEN);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] subsystem(%u) to name(%s)", fn, (unsigned)sid, name);
    end(fn);
    return scfgRtnSucc;
}

// Assumes a buffer of SCFG_NAME_LEN bytes; a shorter one needs the overload with a size.
ScfgRtn scfgGetSubsysName(xSubID sid, xc8* name)
{
    return scfgGetSubsysName(sid, name, SCFG_NAME_LEN);
}

// The block ids are part of the subsystem's row, so one lookup yields the complete list.
ScfgRtn scfgGetSubsysBlkIDList(xSubID sid, BlkIDList* idList)
{
    static const char fn[] = "scfgGetSubsysBlkIDList";
    if (ScfgRtn r = enter(fn, "idList", idList); r != scfgRtnSucc)
        return r;
    SubsysInfo s;
    if (!gShmMng.mGetSubsysInfo(sid, &s)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] subsystem(%u) not exist", fn, (unsigned)sid);
        return scfgRtnNotExist;
    }
    *idList = s.mBlkIDList;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] Count(%u)", fn, (unsigned)idList->mCnt);
    end(fn);
    return scfgRtnSucc;
}

// --- Link sets and host addresses ------------------------------------------------------

ScfgRtn scfgGetHostLinkSetIDList(xHostID hostid, LinkSetIDList* lsIDList)
{
    static const char fn[] = "scfgGetHostLinkSetIDList";
    if (ScfgRtn r = enter(fn, "lsIDList", lsIDList); r != scfgRtnSucc)
        return r;
    LinkSetIDList list;
    // The range test comes first, so an id of SCFG_HOST_INFO_MAX or above never reaches the
    // manager. Both cases give the caller the same scfgRtnNotExist.
    if (hostid >= SCFG_HOST_INFO_MAX || !gShmMng.mGetHostLinkSetIDList(hostid, &list)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] hostID(%u) not exist", fn, (unsigned)hostid);
        return scfgRtnNotExist;
    }
    lsIDList->mCnt = list.mCnt;
    // Copies just the entries scfgListCnt counts; elements of the caller's array beyond them keep
    // what they held.
    memcpy(lsIDList->mList, list.mList, scfgListCnt(list) * sizeof(list.mList[0]));
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] host(%u) LinkSetNum(%u)", fn, (unsigned)hostid, (unsigned)list.mCnt);
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgGetLinkSet(xLinkSetID linkID, LinkSet* linkSet)
{
    static const char fn[] = "scfgGetLinkSet";
    if (ScfgRtn r = enter(fn, "linkSet", linkSet); r != scfgRtnSucc)
        return r;
    // The manager fills the caller's struct directly, without a local copy in between.
    if (!gShmMng.mGetLinkSet(linkID, linkSet)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] linkID(%u) not exist", fn, (unsigned)linkID);
        return scfgRtnNotExist;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] linkSet : %s", fn, scfgLinkSet2Str(linkSet));
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgGetLinkSetID(const xc8* linkName, xLinkSetID* linkID)
{
    static const char fn[] = "scfgGetLinkSetID";
    if (ScfgRtn r = enter(fn, "linkName", linkName, "linkID", linkID); r != scfgRtnSucc)
        return r;
    LinkSet ls;
    if (!gShmMng.mGetLinkSet(linkName, &ls)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] linkName(%.*s) not exist", fn, (int)(SCFG_NAME_LEN - 1),
             linkName);
        return scfgRtnNotExist;
    }
    *linkID = ls.mID;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] linkName(%s) to ID(%u)", fn, ls.mName, (unsigned)ls.mID);
    end(fn);
    return scfgRtnSucc;
}

// Returns the address of the first link set, in list order, whose type has all bits of lcType.
// Null pointers give scfgRtnFail here, not scfgRtnBadArg, and a closed store or unknown host comes
// back as the code of the list call. Both outputs are written only on success.
ScfgRtn scfgGetHostLinkSetIpAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipAddr, xi32 ipAddrLen, xui32 lcType)
{
    static const char fn[] = "scfgGetHostLinkSetIpAddr";
    if (ipAddr == nullptr || ipmode == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> input parameter is NULL. %s(%p)", fn, ipAddr == nullptr ? "ipAddr" : "ipmode",
             ipAddr == nullptr ? (void*)ipAddr : (void*)ipmode);
        return scfgRtnFail;
    }
    // Must come before the cast to xsize_t below, which would turn a negative length into a huge
    // one.
    if (ipAddrLen < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> invalid ipAddrLen(%d)", fn, (int)ipAddrLen);
        return scfgRtnBadVal;
    }
    ULOG(LOG_DEB3, MOD_LIBNCFG, kSrc, "%s >> hName(%u) lcType(%d)", fn, (unsigned)hostID, (int)lcType);
    LinkSetIDList list;
    ScfgRtn       r = scfgGetHostLinkSetIDList(hostID, &list);
    if (r != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> scfgGetHostLinkSetIDList(%u) fail", fn, (unsigned)hostID);
        return r;
    }
    xui32 n = scfgListCnt(list);
    for (xui32 i = 0; i < n; i++) {
        LinkSet ls;
        // A listed link set that cannot be read ends the search with its error, even if a later
        // one would match.
        r = scfgGetLinkSet(list.mList[i], &ls);
        if (r != scfgRtnSucc)
            return r;
        ULOG(LOG_DEB3, MOD_LIBNCFG, kSrc, "%s >> LinkSet[%s, %d, %s]", fn, ls.mName, (int)ls.mType, ls.mHostIP);
        // All requested bits must be present, and extra ones do no harm: with lcType 3, type 2
        // gives 2 and is skipped, while type 7 gives 3 and matches. An lcType of 0 accepts the
        // first link set.
        if ((ls.mType & lcType) != lcType)
            continue;
        xsize_t len = fieldLen(ls.mHostIP, SCFG_IP_LEN);
        // Equality is refused because the terminator needs a byte: an address of 8 characters
        // needs a length of at least 9. The search stops here and does not try a later, shorter
        // address.
        if ((xsize_t)ipAddrLen <= len) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "%s >> buf size(%d) is less then ip addr (%d)", fn, (int)ipAddrLen, (int)len);
            return scfgRtnBadVal;
        }
        // Clearing the whole buffer supplies the terminator, since the copy below brings only the
        // len characters.
        memset(ipAddr, 0, (xsize_t)ipAddrLen);
        memcpy(ipAddr, ls.mHostIP, len);
        *ipmode = ls.mIPvMode;
        return scfgRtnSucc;
    }
    // Reached when the list is empty or no type matched.
    return scfgRtnFail;
}

ScfgRtn scfgGetHostIpcAddr(xHostID hostID, BkIPvMode* ipmode, xc8* ipcAddr, xi32 ipcAddrLen)
{
    return scfgGetHostLinkSetIpAddr(hostID, ipmode, ipcAddr, ipcAddrLen, SCFG_LINKSET_TYPE_IPC);
}

ScfgRtn scfgGetHostMcLocAddr(xHostID hostID, BkIPvMode* ipmode, xc8* mcLocAddr, xi32 mcLocAddrLen)
{
    return scfgGetHostLinkSetIpAddr(hostID, ipmode, mcLocAddr, mcLocAddrLen, SCFG_LINKSET_TYPE_MCAST);
}

// --- Blocks on hosts, signature, loading ------------------------------------------------

ScfgRtn scfgGetHostBlkName(xHostID hostid, const xc8* bName)
{
    static const char fn[] = "scfgGetHostBlkName";
    start(fn);
    if (nullPtr(fn, "bName", bName))
        return scfgRtnBadArg;
    // A closed store shows here as a failed block lookup.
    xBlockID bid = 0;
    if (scfgGetBlkID(bName, &bid) != scfgRtnSucc) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get BlkId(%.*s)", fn, (int)(SCFG_NAME_LEN - 1), bName);
        return scfgRtnFail;
    }
    HostIDList list;
    if (scfgGetBlkHostIDList(bid, &list) != scfgRtnSucc) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get hostList", fn);
        return scfgRtnFail;
    }
    // Host id 0 is refused rather than searched for, so it yields scfgRtnFail and not
    // scfgRtnNotExist.
    if (hostid == 0) {
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]BlkName[%s], HostId(%u)", fn, bName, (unsigned)hostid);
        return scfgRtnFail;
    }
    for (xui32 i = 0; i < list.mCnt; i++) {
        if (list.mList[i] == hostid) {
            ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]BlkName[%s], HostId(%u)", fn, bName, (unsigned)hostid);
            end(fn);
            return scfgRtnSucc;
        }
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]Not Exist] BlkName[%s], HostId(%u)", fn, bName, (unsigned)hostid);
    return scfgRtnNotExist;
}

ScfgRtn scfgGetSignature(xui64* pSignature)
{
    static const char fn[] = "scfgGetSignature";
    if (ScfgRtn r = enter(fn, "pSignature", pSignature); r != scfgRtnSucc)
        return r;
    if (!gShmMng.mGetSignature(pSignature)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] get Signature Fail", fn);
        return scfgRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]signature:%llu", fn, (unsigned long long)*pSignature);
    end(fn);
    return scfgRtnSucc;
}

// The return code only says whether the status could be read. Whether loading is complete is in
// *isComplete, so a caller has to check both.
ScfgRtn scfgGetLoadingStatus(Boolean* isComplete)
{
    static const char fn[] = "scfgGetLoadingStatus";
    start(fn);
    if (notOpen(fn))
        return scfgRtnNotOpen;
    // A null pointer is refused by the manager.
    if (!gShmMng.mGetLoadingStatus(isComplete)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : get loading status fail", fn);
        return scfgRtnFail;
    }
    end(fn);
    return scfgRtnSucc;
}
