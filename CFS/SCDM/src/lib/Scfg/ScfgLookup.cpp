// Host, block and instance-identity lookups.
#include "ScfgInt.h"

using namespace scfgapi;

namespace {

// Host records are large (the instance list alone is 16 KiB); one scratch
// copy serves every lookup of the single API thread.
HostInfo sHost;

// Shared by the id and name forms of scfgGetBlkInfo through blkInfoDone. The priority is given
// both as its number and as a text, with SCFG_UNKNOWN_STR for a number outside the table.
void fillBlkInfo(ScfgBlkInfo* out, const BlkInfo& b)
{
    out->mID = b.mID;
    copyField(out->mName, b.mName, SCFG_NAME_LEN);
    out->mIsVelna = b.mIsVelna;
    // Only the low byte fits the output field: 255 stays 255, while 256 would become 0.
    // scfgGetBlkMaxInstNum narrows the value the same way.
    out->mMaxInst = (xuc8)(b.mMaxInst & 0xFF);
    out->mPrio = b.mPrio;
    copyField(out->mPrioStr, name(SCFG_BLK_PRIO_STR, b.mPrio), SCFG_NAME_LEN);
}

// Lists the ids of a table's rows from first up to the table's bound, at most
// room of them. read gives one row's id into the list (false: no such row,
// already warned); nth is its place, for the dump line.
template <class List, class Read>
ScfgRtn listRows(const char* fn, CFGSHM_DATA_TYPE tbl, const char* tblName, xui32 first, xui32 room, List* list,
                 Read read)
{
    // The bound is exclusive, one past the last id. If it can't be read, the list is left
    // untouched, including its old count.
    xui32 bound = 0;
    if (!gShmMng.mGetMaxEleID(tbl, &bound)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get the number of %s", fn, tblName);
        return scfgRtnFail;
    }
    // Only the count is reset. Entries past the final mCnt keep whatever the caller's list held,
    // so readers must stop at mCnt.
    list->mCnt = 0;
    // With first 1 and bound 4 this visits ids 1, 2 and 3. room must not exceed the capacity of
    // mList, since it is the only limit on the writes; rows beyond it are dropped without a
    // warning and the result is still success.
    for (xui32 id = first; id < bound && list->mCnt < room; id++) {
        // The count moves on only when read succeeds, so a failed row leaves no gap: if id 2 of 1
        // to 3 fails, id 3 lands in slot 1 and mCnt ends at 2.
        if (read(id, list->mCnt, &list->mList[list->mCnt]))
            list->mCnt++;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] Count[%u]", fn, (unsigned)list->mCnt);
    end(fn);
    return scfgRtnSucc;
}

// A list kept in the host record, copied out whole; what names it in the
// dump line.
template <class List>
ScfgRtn hostList(const char* fn, xHostID hostid, List* idList, List HostInfo::*member, const char* what)
{
    // The list type is deduced from both idList and the member pointer, so pairing a host record's
    // member with the wrong kind of list does not compile.
    if (ScfgRtn r = enter(fn, "idList", idList); r != scfgRtnSucc)
        return r;
    // Refills the shared sHost, so anything still needed from an earlier host lookup must have
    // been copied out before this call.
    if (!gShmMng.mGetHostInfo(hostid, &sHost)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] hostID(%u) not exist", fn, (unsigned)hostid);
        return scfgRtnNotExist;
    }
    *idList = sHost.*member;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] host(%u) %s(%u)", fn, (unsigned)hostid, what, (unsigned)idList->mCnt);
    end(fn);
    return scfgRtnSucc;
}

// The common ending of both scfgGetBlkInfo forms. The struct is filled before the dump because
// scfgBlkInfo2Str reads the caller's copy.
ScfgRtn blkInfoDone(const char* fn, ScfgBlkInfo* bInfo, const BlkInfo& b)
{
    fillBlkInfo(bInfo, b);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s", fn, scfgBlkInfo2Str(bInfo));
    end(fn);
    return scfgRtnSucc;
}

} // namespace

// --- Hosts ---------------------------------------------------------------------------

ScfgRtn scfgGetMyHostID(xHostID* hid)
{
    static const char fn[] = "scfgGetMyHostID";
    if (ScfgRtn r = enter(fn, "hid", hid); r != scfgRtnSucc)
        return r;
    // Read into a local first, so the caller's value changes only on success.
    xHostID id = 0;
    if (!gShmMng.mGetMyHostID(&id))
        return scfgRtnFail;
    *hid = id;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] MyHostID(%u)", fn, (unsigned)id);
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgGetHostID(const xc8* hostname, xHostID* hid)
{
    static const char fn[] = "scfgGetHostID";
    if (ScfgRtn r = enter(fn, "hostname", hostname, "hid", hid); r != scfgRtnSucc)
        return r;
    if (!gShmMng.mGetHostInfo(hostname, &sHost)) {
        // The precision caps how much of the caller's name is printed at SCFG_NAME_LEN - 1
        // characters, however long the string is.
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s] host(%.*s) not exist", fn, (int)(SCFG_NAME_LEN - 1), hostname);
        return scfgRtnNotExist;
    }
    *hid = sHost.mID;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] host(%s) to ID(%u)", fn, sHost.mName, (unsigned)sHost.mID);
    end(fn);
    return scfgRtnSucc;
}

// Copies the host's name into a buffer of the stated size. An unknown host gives scfgRtnNotExist
// and a short buffer scfgRtnBadVal; in both cases the buffer is not written.
ScfgRtn scfgGetHostName(xHostID hostid, xc8* name, size_t size)
{
    static const char fn[] = "scfgGetHostName";
    if (ScfgRtn r = enter(fn, "name", name); r != scfgRtnSucc)
        return r;
    if (!gShmMng.mGetHostInfo(hostid, &sHost)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] hostID(%u) not exist", fn, (unsigned)hostid);
        return scfgRtnNotExist;
    }
    // Must come before copyField, which is bounded by the record's field and knows nothing of the
    // caller's size. A 6-character name needs size 7 or more, and a buffer smaller than
    // SCFG_NAME_LEN is fine as long as the text fits.
    if (!fits(fn, "hInfo.mName", fieldLen(sHost.mName, SCFG_NAME_LEN), size))
        return scfgRtnBadVal;
    copyField(name, sHost.mName, SCFG_NAME_LEN);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] hostID(%u) to name(%s)", fn, (unsigned)hostid, name);
    end(fn);
    return scfgRtnSucc;
}

// The caller's buffer must hold SCFG_NAME_LEN bytes. With that size the fit check can't refuse,
// since a field's text counts at most SCFG_NAME_LEN - 1 characters.
ScfgRtn scfgGetHostName(xHostID hostid, xc8* name)
{
    return scfgGetHostName(hostid, name, SCFG_NAME_LEN);
}

ScfgRtn scfgGetHostIDList(HostIDList* hIDList)
{
    static const char fn[] = "scfgGetHostIDList";
    if (ScfgRtn r = enter(fn, "hIDList", hIDList); r != scfgRtnSucc)
        return r;
    // Host ids are counted from 1, so row 0 is not asked for.
    return listRows(fn, CFGSHM_HOST_INFO, "host info", 1, SCFG_MAX_HOST_ID_NUM, hIDList,
                    [](xui32 id, xui32 nth, xHostID* out) {
                        // Each row overwrites sHost, which holds the last host read once the
                        // listing is done.
                        if (!gShmMng.mGetHostInfo((xHostID)id, &sHost)) {
                            ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]fail to get host info hid(%d) ", fn, (int)id);
                            return false;
                        }
                        *out = sHost.mID;
                        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %uth hostID(%u)", fn, (unsigned)nth,
                             (unsigned)sHost.mID);
                        return true;
                    });
}

// Most of the answer comes from one host record, but the link set list is a separate request to
// the manager. A failure there returns scfgRtnNotExist although the host itself was found.
ScfgRtn scfgGetHostInfo(xHostID hid, ScfgHostInfo* hInfo)
{
    static const char fn[] = "scfgGetHostInfo";
    if (ScfgRtn r = enter(fn, "hInfo", hInfo); r != scfgRtnSucc)
        return r;
    if (!gShmMng.mGetHostInfo(hid, &sHost)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get host sts (%d)", fn, (int)hid);
        return scfgRtnNotExist;
    }
    hInfo->mID = sHost.mID;
    copyField(hInfo->mName, sHost.mName, SCFG_NAME_LEN);
    hInfo->mSubIDList = sHost.mSubsysIDList;
    hInfo->mBlkIDList = sHost.mBlkIDList;
    hInfo->mIpcIDList = sHost.mIpcIDList;
    // The host-record part stays in the caller's buffer when this fails.
    if (!gShmMng.mGetHostLinkSetIDList(hid, &hInfo->mLinkSetIDList))
        return scfgRtnNotExist;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] Host(%s:%u) BlkNum(%u) IpcNum(%u) LinkSetNum(%u)", fn,
         hInfo->mName, (unsigned)hInfo->mID, (unsigned)hInfo->mBlkIDList.mCnt, (unsigned)hInfo->mIpcIDList.mCnt,
         (unsigned)hInfo->mLinkSetIDList.mCnt);
    end(fn);
    return scfgRtnSucc;
}

// Uses the record found by name just for its id, then has the id form read the host again and fill
// hInfo.
ScfgRtn scfgGetHostInfo(const xc8* name, ScfgHostInfo* hInfo)
{
    static const char fn[] = "scfgGetHostInfo";
    if (ScfgRtn r = enter(fn, "name", name, "hInfo", hInfo); r != scfgRtnSucc)
        return r;
    if (!gShmMng.mGetHostInfo(name, &sHost)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get host sts (%.*s)", fn, (int)(SCFG_NAME_LEN - 1), name);
        return scfgRtnNotExist;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] myHost(%s) ID(%u)", fn, sHost.mName, (unsigned)sHost.mID);
    // The id is passed by value, which matters because the called form overwrites sHost while it
    // still needs the id.
    return scfgGetHostInfo(sHost.mID, hInfo);
}

ScfgRtn scfgGetMyHostInfo(ScfgHostInfo* hInfo)
{
    static const char fn[] = "scfgGetMyHostInfo";
    if (ScfgRtn r = enter(fn, "hInfo", hInfo); r != scfgRtnSucc)
        return r;
    xHostID hid = 0;
    // A missing host id gives scfgRtnFail, which lets a caller tell it from scfgRtnNotExist,
    // returned when the id is known but its record can't be read.
    if (!gShmMng.mGetMyHostID(&hid)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get current host id", fn);
        return scfgRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] myHostID(%u)", fn, (unsigned)hid);
    return scfgGetHostInfo(hid, hInfo);
}

ScfgRtn scfgGetHostBlkIDList(xHostID hostid, BlkIDList* idList)
{
    // The name literal is what appears in the traces, since hostList does the entry checks and
    // logging on behalf of its caller.
    return hostList("scfgGetHostBlkIDList", hostid, idList, &HostInfo::mBlkIDList, "blkNum");
}

ScfgRtn scfgGetHostBlkIpcIDList(xHostID hostid, IpcIDList* idList)
{
    return hostList("scfgGetHostBlkIpcIDList", hostid, idList, &HostInfo::mIpcIDList, "IpcNum");
}

// --- Blocks --------------------------------------------------------------------------

ScfgRtn scfgGetBlkIDList(BlkIDList* bidList)
{
    static const char fn[] = "scfgGetBlkIDList";
    if (ScfgRtn r = enter(fn, "bidList", bidList); r != scfgRtnSucc)
        return r;
    // Block ids start at 1 like host ids, and the list takes at most SCFG_MAX_BLK_ID of them.
    return listRows(fn, CFGSHM_BLK_INFO, "blk info", 1, SCFG_MAX_BLK_ID, bidList,
                    [](xui32 id, xui32 nth, xBlockID* out) {
                        BlkInfo b;
                        // Block records are read into a local, not a shared scratch copy as host
                        // records are, so nested block lookups don't disturb each other.
                        if (!gShmMng.mGetBlkInfo((xBlockID)id, &b)) {
                            ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]fail to get blk info (%d) ", fn, (int)id);
                            return false;
                        }
                        *out = b.mID;
                        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %uth blockID(%u)", fn, (unsigned)nth,
                             (unsigned)b.mID);
                        return true;
                    });
}

// An unknown name gives scfgRtnFail here, while scfgGetBlkInfo by name gives scfgRtnNotExist for
// the same case. Callers that test for one code must know which function they used.
ScfgRtn scfgGetBlkID(const xc8* name, xBlockID* blkID)
{
    static const char fn[] = "scfgGetBlkID";
    if (ScfgRtn r = enter(fn, "name", name, "blkID", blkID); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(name, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk info (name: %.*s)", fn, (int)(SCFG_NAME_LEN - 1),
             name);
        return scfgRtnFail;
    }
    *blkID = b.mID;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] block(%s) ID(%u)", fn, b.mName, (unsigned)b.mID);
    end(fn);
    return scfgRtnSucc;
}

ScfgRtn scfgGetBlkName(xBlockID blkID, xc8* name, size_t size)
{
    static const char fn[] = "scfgGetBlkName";
    if (ScfgRtn r = enter(fn, "name", name); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(blkID, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk info (bid: %d) ", fn, (int)blkID);
        return scfgRtnNotExist;
    }
    // Same order as in scfgGetHostName: the fit is checked first because the copy itself is not
    // bounded by size.
    if (!fits(fn, "blkInfo.mName", fieldLen(b.mName, SCFG_NAME_LEN), size))
        return scfgRtnBadVal;
    copyField(name, b.mName, SCFG_NAME_LEN);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] block(%u) name(%s)", fn, (unsigned)blkID, name);
    end(fn);
    return scfgRtnSucc;
}

// Needs a buffer of SCFG_NAME_LEN bytes, which is enough for whatever name the record holds.
ScfgRtn scfgGetBlkName(xBlockID blkID, xc8* name)
{
    return scfgGetBlkName(blkID, name, SCFG_NAME_LEN);
}

ScfgRtn scfgGetBlkInfo(xBlockID id, ScfgBlkInfo* bInfo)
{
    static const char fn[] = "scfgGetBlkInfo";
    if (ScfgRtn r = enter(fn, "bInfo", bInfo); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(id, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][BLK ID: %d]", fn, (int)id);
        return scfgRtnNotExist;
    }
    // The output struct is first written in here, so a failed lookup leaves it as it was.
    return blkInfoDone(fn, bInfo, b);
}

ScfgRtn scfgGetBlkInfo(const xc8* name, ScfgBlkInfo* bInfo)
{
    static const char fn[] = "scfgGetBlkInfo";
    if (ScfgRtn r = enter(fn, "name", name, "bInfo", bInfo); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(name, &b)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get blk info (%.*s)", fn, (int)(SCFG_NAME_LEN - 1), name);
        return scfgRtnNotExist;
    }
    return blkInfoDone(fn, bInfo, b);
}

ScfgRtn scfgGetBlkMaxInstNum(xBlockID blkID, xui8* maxInstNum)
{
    static const char fn[] = "scfgGetBlkMaxInstNum";
    if (ScfgRtn r = enter(fn, "maxInstNum", maxInstNum); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    // A missing block is reported by the return code alone; no line is logged here.
    // scfgGetBlkMaxStamp does the same.
    if (!gShmMng.mGetBlkInfo(blkID, &b))
        return scfgRtnNotExist;
    *maxInstNum = (xui8)(b.mMaxInst & 0xFF);
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] block(%u:%s) MaxInst(%d)", fn, (unsigned)blkID, b.mName,
         (int)*maxInstNum);
    end(fn);
    return scfgRtnSucc;
}

// Hands out the record's mMaxStamp at full width, without the narrowing done for the instance
// count.
ScfgRtn scfgGetBlkMaxStamp(xBlockID blkID, xui32* maxStamp)
{
    static const char fn[] = "scfgGetBlkMaxStamp";
    if (ScfgRtn r = enter(fn, "maxStamp", maxStamp); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(blkID, &b))
        return scfgRtnNotExist;
    *maxStamp = b.mMaxStamp;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] block(%u:%s) MaxStamp(%d)", fn, (unsigned)blkID, b.mName,
         (int)b.mMaxStamp);
    end(fn);
    return scfgRtnSucc;
}

// The block record does not supply its hosts here, so the answer is built in reverse: walk the
// host records and keep those whose block list contains blkID. A block that is on no host gives
// success with a count of 0.
ScfgRtn scfgGetBlkHostIDList(xBlockID blkID, HostIDList* idList)
{
    static const char fn[] = "scfgGetBlkHostIDList";
    start(fn);
    // No open check of its own: a closed manager refuses the bound below.
    if (nullPtr(fn, "idList", idList))
        return scfgRtnBadArg;
    // Cleared before the first lookup, so each failure after the null check leaves an empty list
    // and not the caller's old one.
    memset(idList, 0, sizeof(*idList));
    xui32 blkBound = 0;
    if (!gShmMng.mGetMaxEleID(CFGSHM_BLK_INFO, &blkBound)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]invailed block id(%d), block elem id(%d)", fn, (int)blkID,
             (int)blkBound);
        return scfgRtnFail;
    }
    // Valid ids run from 1 to the bound less one: with a bound of 10, 1 to 9 pass while 0 and 10
    // give scfgRtnBadVal.
    if (blkID == 0 || blkID >= blkBound) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]invailed block id(%d), block elem id(%d)", fn, (int)blkID,
             (int)blkBound);
        return scfgRtnBadVal;
    }
    xui32 hostBound = 0;
    if (!gShmMng.mGetMaxEleID(CFGSHM_HOST_INFO, &hostBound)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to get host max elem id", fn);
        return scfgRtnFail;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] BlockID(%u) get hostIDList", fn, (unsigned)blkID);
    xui32 cnt = 0;
    // Stops at the end of the host table or when the list is full. The second condition guards the
    // write to mList[cnt] below.
    for (xui32 hid = 1; hid < hostBound && cnt < SCFG_MAX_HOST_ID_NUM; hid++) {
        if (!gShmMng.mGetHostInfo((xHostID)hid, &sHost)) {
            ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]fail to get host sts (hid: %d", fn, (int)hid);
            // One unreadable host is skipped, so the result may lack it and still be a success.
            continue;
        }
        // The count and the entries both come from sHost, so nothing inside the inner loop may
        // look up another host.
        xui32 n = scfgListCnt(sHost.mBlkIDList);
        for (xui32 i = 0; i < n; i++) {
            if (sHost.mBlkIDList.mList[i] == blkID) {
                ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %uth HostID(%u)", fn, (unsigned)cnt,
                     (unsigned)sHost.mID);
                idList->mList[cnt++] = sHost.mID;
                // One match is enough. Leaving the inner loop keeps a host from being listed twice
                // if its block list repeats the id.
                break;
            }
        }
    }
    // The count is stored last; until then the cleared list reads as empty.
    idList->mCnt = cnt;
    end(fn);
    return scfgRtnSucc;
}

// --- Instances -----------------------------------------------------------------------

ScfgRtn scfgGetBlkInstIDList(IpcIDList* idList)
{
    static const char fn[] = "scfgGetBlkInstIDList";
    if (ScfgRtn r = enter(fn, "idList", idList); r != scfgRtnSucc)
        return r;
    // Status rows are counted from 0.
    return listRows(fn, CFGSHM_BLK_STS, "blk sts", 0, SCFG_MAX_IPC_ID, idList, [](xui32 idx, xui32 nth, IpcID* out) {
        BlkSts s;
        // The xui32 argument selects the lookup by row number, which is what the table bound
        // counts. The IpcID is an output here, taken from the row found.
        if (!gShmMng.mGetBlkSts(idx, &s)) {
            ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]fail to get blk info (%d) ", fn, (int)idx);
            return false;
        }
        *out = s.mIpcID;
        ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %uth %s", fn, (unsigned)nth, ipcStr(s.mIpcID));
        return true;
    });
}

// Builds the id from its three parts and hands it out only if a status row exists for it. The
// instance's state is not checked, so success does not mean that the process is running.
ScfgRtn scfgGetBlkIpcID(xHostID hid, xBlockID blkID, xInstID instNum, IpcID* ipcID)
{
    static const char fn[] = "scfgGetBlkIpcID";
    if (ScfgRtn r = enter(fn, "ipcID", ipcID); r != scfgRtnSucc)
        return r;
    IpcID  id = makeIpcID(hid, blkID, instNum);
    BlkSts s;
    if (!gShmMng.mGetBlkSts(id, &s)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]invailed ipcid %s", fn, ipcStr(id));
        return scfgRtnNotExist;
    }
    *ipcID = id;
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s] %s", fn, ipcStr(id));
    end(fn);
    return scfgRtnSucc;
}

// Turns the block name into its id and leaves the status check to the id form. A null or empty
// name gives scfgRtnBadArg and an unknown one scfgRtnNotExist.
ScfgRtn scfgGetBlkIpcID(xHostID hid, const xc8* bName, xInstID instNum, IpcID* ipcID)
{
    static const char fn[] = "scfgGetBlkIpcID";
    if (ScfgRtn r = enter(fn, "bName", bName, "ipcID", ipcID); r != scfgRtnSucc)
        return r;
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(bName, &b)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]invalid block name(%.*s)", fn, (int)(SCFG_NAME_LEN - 1), bName);
        return scfgRtnNotExist;
    }
    return scfgGetBlkIpcID(hid, b.mID, instNum, ipcID);
}

// Differs from the form above in more than argument order: an unknown name gives scfgRtnFail here,
// not scfgRtnNotExist. Swapping one call for the other changes the codes a caller sees.
ScfgRtn scfgGetBlkIpcID(const xc8* name, xHostID hid, xInstID instNum, IpcID* ipcID)
{
    static const char fn[] = "scfgGetBlkIpcID";
    // With three arguments this picks the enter meant for out pointers, which tests the name for
    // null only. An empty name therefore passes on to the manager's lookup.
    if (ScfgRtn r = enter(fn, "name", name); r != scfgRtnSucc)
        return r;
    if (nullPtr(fn, "ipcID", ipcID))
        return scfgRtnBadArg;
    // An empty or unknown name: the manager's own line only.
    BlkInfo b;
    if (!gShmMng.mGetBlkInfo(name, &b))
        return scfgRtnFail;
    return scfgGetBlkIpcID(hid, b.mID, instNum, ipcID);
}

// Has no entry checks of its own: scfgGetMyHostID does the open check and scfgGetBlkIpcID tests
// ipcID. A null ipcID is thus noticed only after the host id was found.
ScfgRtn scfgGetMyIpcID(xBlockID bID, xInstID instID, IpcID* ipcID)
{
    xHostID hid = 0;
    ScfgRtn r = scfgGetMyHostID(&hid);
    if (r != scfgRtnSucc)
        return r;
    return scfgGetBlkIpcID(hid, bID, instID, ipcID);
}

// Works like the block id form, with the name checked by scfgGetBlkIpcID after the host id is
// known.
ScfgRtn scfgGetMyIpcID(const xc8* bName, xInstID instID, IpcID* ipcID)
{
    xHostID hid = 0;
    ScfgRtn r = scfgGetMyHostID(&hid);
    if (r != scfgRtnSucc)
        return r;
    return scfgGetBlkIpcID(hid, bName, instID, ipcID);
}

// Searches the host's instance list for the process. The first matching row wins, and *ipcID is
// written only on a match.
ScfgRtn scfgGetBlkIpcID(xHostID hid, pid_t pid, IpcID* ipcID)
{
    static const char fn[] = "scfgGetBlkIpcID";
    if (ScfgRtn r = enter(fn, "ipcID", ipcID); r != scfgRtnSucc)
        return r;
    // Refused up front so that rows holding a pid of 0 can't match.
    if (pid == 0) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]invaield pid(0)", fn);
        return scfgRtnBadVal;
    }
    if (!gShmMng.mGetHostInfo(hid, &sHost)) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s] host(%u) not exist", fn, (unsigned)hid);
        return scfgRtnNotExist;
    }
    // The loop walks the list inside sHost, so no call added to it may refill that record.
    xui32 n = scfgListCnt(sHost.mIpcIDList);
    for (xui32 i = 0; i < n; i++) {
        BlkSts s;
        // An id in the host's list without a readable status row is passed over, and the search
        // goes on.
        if (!gShmMng.mGetBlkSts(sHost.mIpcIDList.mList[i], &s))
            continue;
        // A pid is compared only for instances in one of these two states, so a number left in the
        // row of an instance in another state is not taken for the process. This is wider than
        // scfgGetBlkInstPID, which accepts BLK_NORM_STS alone.
        bool live = s.mBlkSts == BLK_ALVE_STS || s.mBlkSts == BLK_NORM_STS;
        if (s.mIpcID.ipcid_s.mHostID == hid && live && s.mPid == pid) {
            *ipcID = s.mIpcID;
            ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]HOST ID: %d, PID: %d, IPCID: 0x%08x", fn, (int)hid, (int)pid,
                 (unsigned)s.mIpcID.ipcid_i);
            end(fn);
            return scfgRtnSucc;
        }
    }
    // Reached when no row fits, including for an empty list. The code is scfgRtnFail, which sets
    // this case apart from an unknown host.
    ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]fail to find blk inst info by pid(%d)", fn, (int)pid);
    return scfgRtnFail;
}
