// cdh-sim: stand-in of the node's CSCF data handlers.
//
//   cdh-sim db-init FIXTURE
//       creates the system-parameter and fail-code tables where missing and inserts the
//       fixture's rows in one transaction; nothing is written when a line is
//       wrong.
//   cdh-sim --sysparam [--hold-ms N] [--block B] [--inst I]
//           [--notify BLOCK[/INST]]... [--no-ipc] [--log FILE] [--verbose]
//       creates the system-parameter segment, fills it from the database,
//       prints "ready", then takes commands on stdin (see onLine). Every
//       change goes to the database first, then into the segment, and is
//       announced with CSCF_nfShmInfo.
//   cdh-sim ... --failcode [--failcode-incomplete N]
//       also (or only) creates the fail-code segment and fills it from the
//       database; its rows change with the fc commands, without notice.
//       --failcode-incomplete (tests only) leaves table N (1..4) marked
//       incomplete.
//   cdh-sim ... --ovld ROWS
//       also (or only) creates the overload segment with the uid-1 rows
//       asked for (none, bcm, lock, both); "ovld" commands set and show its
//       row and hold its lock.
//
// Database settings come from the configuration store (DB_*); the clusters
// from the HA view of block LCDH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/XDI/Xdi/Xdi.h"
#include "CFS/XDI/Xdi/XdiSql.h"
#include "CdhOvld.h"
#include "CdhRows.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcSysParaShm.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "platform/emsql/emsql.h"

namespace {

// Applies to command lines from stdin and to fixture lines, without their newline.
constexpr size_t kLineMax = 4096;

// Flushed after every line, because stdout into a pipe is otherwise buffered and a program waiting
// for the answer would not see it.
void say(const std::string& s)
{
    fputs(s.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The names stand in the order of the enumeration values. A new XdiRtn value needs its name at the
// same position, since the bound tested is xdiRtn_MAXIMUM and not the size of the array.
const char* rtnName(XdiRtn r)
{
    static const char* const kNames[] = {
        "xdiRtn_SUCCESS",          "xdiRtn_NO_DATA",          "xdiRtn_EXIST",
        "xdiRtn_INVAILD_HANDLE",   "xdiRtn_SQL_ERROR",        "xdiRtn_INVALID_VALUE",
        "xdiRtn_DISCONNECTED",     "xdiRtn_NOT_EXIST",        "xdiRtn_CONN_ERROR",
        "xdiRtn_SHADOW_KEY_NOT_EXIST", "xdiRtn_SHADOW_KEY_MAX_ERROR", "xdiRtn_METADB_ERROR",
        "xdiRtn_SHADOW_PAGE_CREATE_ERROR", "xdiRtn_INVALID_COMMAND", "xdiRtn_INVAILD_HSTMT",
        "xdiRtn_ALLOC_STMT_ERROR", "xdiRtn_SQL_PREPARE_ERROR", "xdiRtn_SQL_BIND_ERROR",
        "xdiRtn_SQL_EXECUTE_ERROR",
    };
    return r >= 0 && r < xdiRtn_MAXIMUM ? kNames[r] : "xdiRtn_unknown";
}

// --- Database by key ----------------------------------------------------------------

// The where of a row's key, from the key columns: texts as quoted literals,
// numbers by their type. Only the typed builder reaches the SQL text.
template <class Op>
XdiRtn byKey(const CdhTbl& t, const void* rec, Op op)
{
    // Builds format and arguments side by side. For R_CSCF_DIA_PEER the format becomes "C_IDENTITY
    // = %s AND C_SYS_TYPE = %d", with a[0] and a[1] in the same order.
    std::string fmt;
    TblWhereArg a[2];
    int         n = 0;
    for (int i = 0; i < 2 && t.mKeyCols[i] >= 0; i++, n++) {
        const TblColDesc& c = t.mDesc->mCols[t.mKeyCols[i]];
        fmt += std::string(i == 0 ? "" : " AND ") + c.mName;
        if (c.mKind == tblCol_TEXT) {
            fmt += " = %s";
            a[i] = tblWhereArg(SqlText((const xc8*)rec + c.mOffset));
        } else if (c.mKind == tblCol_ENUM) {
            fmt += " = %d";
            a[i] = tblWhereArg((xi32)cdhColNum(c, rec));
        } else {
            fmt += " = %u";
            a[i] = tblWhereArg((xui32)cdhColNum(c, rec));
        }
    }
    // The argument list must be as long as the number of placeholders, so a key of one column
    // passes a[0] alone.
    return n == 1 ? op(fmt.c_str(), TblWhereArgs{a[0]}) : op(fmt.c_str(), TblWhereArgs{a[0], a[1]});
}

// key needs its key columns filled and nothing else; the row found goes to out.
XdiRtn selectByKey(const CdhTbl& t, void* out, const void* key)
{
    return byKey(t, key, [&](const xc8* f, TblWhereArgs a) { return tblSelect(*t.mDesc, out, f, a); });
}

// The same record gives the condition and the new values, so a row's key cannot be changed this
// way.
XdiRtn updateByKey(const CdhTbl& t, const void* rec)
{
    return byKey(t, rec, [&](const xc8* f, TblWhereArgs a) { return tblUpdate(*t.mDesc, rec, f, a); });
}

XdiRtn deleteByKey(const CdhTbl& t, const void* rec)
{
    return byKey(t, rec, [&](const xc8* f, TblWhereArgs a) { return tblDelete(*t.mDesc, f, a); });
}

// The line of a row the load leaves out.
void sayLoad(const CdhTbl& t, const void* rec, const std::string& why)
{
    say(std::string("load ") + t.mName + " " + cdhKeyText(t, rec) + ": " + why);
}

// A fetch that had to cut a text: the row holds a value wider than its
// column, written around the runtime's checks.
bool cutRow(XdiRtn rc)
{
    // Reads the state left by the last fetch, so it has to be called before any other SQL
    // statement runs. 01004 is the standard state for a text cut on the right.
    return rc == xdiRtn_SQL_ERROR && ulpGetSqlca()->sqlcode == 1 && strcmp(ulpGetSqlstate(), "01004") == 0;
}

// Every row of a table; a row too wide for its record is skipped with its
// load line instead of failing the table.
XdiRtn readAll(const CdhTbl& t, std::vector<CdhRec>& rows)
{
    // Rows read before an error stay in the vector, so the caller must look at the result first;
    // reload throws them away.
    rows.clear();
    CdhRec r{};
    XdiRtn rc = tblSelect(*t.mDesc, &r, "", {});
    // A cut row keeps the loop going; any other error ends it and is returned.
    while (rc == xdiRtn_SUCCESS || cutRow(rc)) {
        if (rc == xdiRtn_SUCCESS) {
            rows.push_back(r);
        } else {
            // Comes before sayLoad, which builds the key text of the skipped row from r.
            tblFetchedRow(*t.mDesc, &r);
            sayLoad(t, r.b, "a value wider than its column");
        }
        // Cleared between fetches so that no bytes of the previous row stay behind a shorter text.
        memset(&r, 0, sizeof(r));
        rc = tblSelectNext(*t.mDesc, &r);
    }
    // Running out of rows is the normal end, so an empty table is a success with no rows.
    return rc == xdiRtn_NO_DATA ? xdiRtn_SUCCESS : rc;
}

// A lost connection is tried again once before a command.
bool reconnectIfLost()
{
    // An open connection is used as it is. On false the fail line is already printed, so callers
    // just return.
    if (gXdiConn.mDbConn.mConnStatus == XDI_CONN_OPEN || gXdiConn.mEstablishDbConn(uFalse))
        return true;
    say(std::string("fail ") + rtnName(xdiRtn_DISCONNECTED));
    return false;
}

// --- Segment parts -------------------------------------------------------------------

struct SegOps {
    // The common interface of the segment tables, so that commands need not know the table class.
    // vc picks the cluster's part, and put covers both a new and an existing row.
    bool (*put)(xui32 vc, const CdhTbl& t, const void* rec, std::string* err);
    bool (*has)(xui32 vc, const CdhTbl& t, const void* rec);
    bool (*remove)(xui32 vc, const CdhTbl& t, const void* rec, std::string* err);
    bool (*clean)(xui32 vc, std::string* err);
    // Collects the row pointers the table hands out, not copies; cmdShow prints them right away.
    void (*walk)(xui32 vc, std::vector<const void*>& rows);
};

// G is the address of the global segment pointer, not its value. It is read on each call, so the
// ops can be constants although the segment is attached later.
template <class X, class Seg, Seg** G, class Tbl, Tbl* Seg::*M>
struct IdOps {
    static Tbl* tbl() { return (*G)->*M; }
    // The value of the first key column is used directly as the row's id in the segment table.
    static xi32 uid(const CdhTbl& t, const void* rec) { return (xi32)cdhColNum(t.mDesc->mCols[t.mKeyCols[0]], rec); }
    static bool put(xui32 vc, const CdhTbl& t, const void* rec, std::string* err)
    {
        // A typed, writable copy, since rec is a const byte buffer.
        X row;
        memcpy(&row, rec, sizeof(X));
        xi32 id = uid(t, rec);
        // mModify for a row that is there, mSet for one that is not. They report success
        // differently, one with uTrue and the other with a pointer that is not null.
        bool ok = has(vc, t, rec) ? tbl()->mModify(vc, id, &row) == uTrue : tbl()->mSet(vc, id, &row) != nullptr;
        if (!ok)
            *err = errorData.string;
        return ok;
    }
    static bool has(xui32 vc, const CdhTbl& t, const void* rec)
    {
        // Only the return value matters; the pointer found is dropped.
        X* cur = nullptr;
        return tbl()->mFind(vc, uid(t, rec), &cur) == uTrue;
    }
    static bool remove(xui32 vc, const CdhTbl& t, const void* rec, std::string* err)
    {
        if (tbl()->mReset(vc, uid(t, rec)) == uTrue)
            return true;
        *err = errorData.string;
        return false;
    }
    static bool clean(xui32 vc, std::string* err)
    {
        if (tbl()->mClean(vc) == uTrue)
            return true;
        *err = errorData.string;
        return false;
    }
    static void walk(xui32 vc, std::vector<const void*>& rows)
    {
        X*   base = nullptr;
        xi32 id = 0;
        // mNext continues from a position kept in the table, so the walk has to start with
        // mRewind.
        tbl()->mRewind(vc);
        while (tbl()->mNext(vc, &base, &id))
            rows.push_back(base);
    }
    static constexpr SegOps ops{put, has, remove, clean, walk};
};

// The table takes the key as sizeof(k) raw bytes. Clearing the structure first makes padding and
// the unused end of the domain equal for equal keys; without it a lookup could miss a row that is
// there.
void homeKey(T_homeDomainKey* k, const R_CSCF_HOME_DOMAIN* r)
{
    memset(k, 0, sizeof(*k));
    memcpy(k->mDomain, r->C_DOMAIN, strnlen(r->C_DOMAIN, sizeof(k->mDomain)));
    k->mDomainShmIdx = r->C_DOMAIN_SHM_IDX;
}

// Cleared first for the same reason as in homeKey: identity tail and padding are part of the
// compared bytes.
void peerKey(T_diaPeerKey* k, const R_CSCF_DIA_PEER* r)
{
    memset(k, 0, sizeof(*k));
    memcpy(k->mIdentity, r->C_IDENTITY, strnlen(r->C_IDENTITY, sizeof(k->mIdentity)));
    k->mSysType = (xui32)r->C_SYS_TYPE;
}

// The key of an announcement code: the first 16 bytes of its id.
struct AnnmKey {
    xc8 mId[CSCF_ANNM_ID_LEN];
};

void annmKey(AnnmKey* k, const R_CSCF_ANNM_CODE* r)
{
    // Copies the full length whatever the text holds. Bytes behind the terminator of a shorter id
    // therefore belong to the key, and two records match only when those bytes match too.
    memcpy(k->mId, r->C_ANNM_ID, sizeof(k->mId));
}

// The counterpart of IdOps for tables found by a key structure. KeyOf builds that structure from
// the record, so put, has and remove agree on its bytes.
template <class X, class K, class Seg, Seg** G, class Tbl, Tbl* Seg::*M, void (*KeyOf)(K*, const X*)>
struct HashOps {
    static Tbl* tbl() { return (*G)->*M; }
    static bool put(xui32 vc, const CdhTbl& t, const void* rec, std::string* err)
    {
        X row;
        memcpy(&row, rec, sizeof(X));
        K k;
        KeyOf(&k, &row);
        // The lookup decides between update and insert, so a repeated put of the same key replaces
        // the row.
        bool ok = has(vc, t, rec) ? tbl()->mUpdate(vc, &k, sizeof(k), &row) == uTrue
                                  : tbl()->mInsert(vc, &k, sizeof(k), &row) != nullptr;
        if (!ok)
            *err = errorData.string;
        return ok;
    }
    static bool has(xui32 vc, const CdhTbl&, const void* rec)
    {
        K k;
        KeyOf(&k, (const X*)rec);
        X* cur = nullptr;
        return tbl()->mLookup(vc, &k, sizeof(k), &cur, nullptr, nullptr, uFalse) == uTrue;
    }
    static bool remove(xui32 vc, const CdhTbl&, const void* rec, std::string* err)
    {
        K k;
        KeyOf(&k, (const X*)rec);
        if (tbl()->mDelete(vc, &k, sizeof(k)) == uTrue)
            return true;
        *err = errorData.string;
        return false;
    }
    static bool clean(xui32 vc, std::string* err)
    {
        if (tbl()->mClean(vc) == uTrue)
            return true;
        *err = errorData.string;
        return false;
    }
    static void walk(xui32 vc, std::vector<const void*>& rows)
    {
        void* k = nullptr;
        xui32 ks = 0;
        X*    row = nullptr;
        // When the rewind fails, rows stays as it was, and cmdShow then reports 0 rows.
        if (tbl()->mRewind(vc, nullptr, 0) != uTrue)
            return;
        while (tbl()->mNext(vc, &k, &ks, &row))
            rows.push_back(row);
    }
    static constexpr SegOps ops{put, has, remove, clean, walk};
};

using SP = T_SysParaShm;
using FC = T_FailCodeShm;

// In the order of cdhTables().
const SegOps* const kSegOps[] = {
    &IdOps<R_CSCF_SYSTEM_INFO, SP, &gSysParaShm, R_CSCF_SYSTEM_INFOShmUId, &SP::mR_SYSTEM_INFOUId>::ops,
    &IdOps<R_CSCF_TIMER_INFO, SP, &gSysParaShm, R_CSCF_TIMER_INFOShmUId, &SP::mR_TIMER_INFOUId>::ops,
    &IdOps<R_CSCF_AUTH_DATA, SP, &gSysParaShm, R_CSCF_AUTH_DATAShmUId, &SP::mR_AUTH_DATAUId>::ops,
    &IdOps<R_CSCF_LD_INFO, SP, &gSysParaShm, R_CSCF_LD_INFOShmUId, &SP::mR_LD_INFOUId>::ops,
    &IdOps<R_CSCF_OVLD_CONF, SP, &gSysParaShm, R_CSCF_OVLD_CONFShmUId, &SP::mR_OVLD_CONFUId>::ops,
    &IdOps<R_CSCF_NUM_PLAN, SP, &gSysParaShm, R_CSCF_NUM_PLANShmUId, &SP::mR_NUM_PLANUId>::ops,
    &HashOps<R_CSCF_HOME_DOMAIN, T_homeDomainKey, SP, &gSysParaShm, R_CSCF_HOME_DOMAINShmHash,
             &SP::mR_HOME_DOMAINHash, homeKey>::ops,
    &HashOps<R_CSCF_DIA_PEER, T_diaPeerKey, SP, &gSysParaShm, R_CSCF_DIA_PEERShmHash, &SP::mR_DIA_PEERHash,
             peerKey>::ops,
};

// In the order of cdhFcTables().
const SegOps* const kFcSegOps[] = {
    &IdOps<R_CSCF_FAIL_CODE, FC, &gFailCodeShm, R_CSCF_FAIL_CODEShmUId, &FC::mR_FAIL_CODEUId>::ops,
    &IdOps<R_CSCF_Q850_CAUSE, FC, &gFailCodeShm, R_CSCF_Q850_CAUSEShmUId, &FC::mR_Q850_CAUSEUId>::ops,
    &IdOps<R_CSCF_SIP_STATUS_CODE, FC, &gFailCodeShm, R_CSCF_SIP_STATUS_CODEShmUId, &FC::mR_SIP_STATUS_CODEUId>::ops,
    &HashOps<R_CSCF_ANNM_CODE, AnnmKey, FC, &gFailCodeShm, R_CSCF_ANNM_CODEShmHash, &FC::mR_CSCF_ANNM_CODEHash,
             annmKey>::ops,
};

// Decides by address, so t must be an element of one of the two lists; a copy of an entry would be
// taken for a system-parameter table.
bool isFc(const CdhTbl& t)
{
    return &t >= cdhFcTables().data() && &t < cdhFcTables().data() + cdhFcTables().size();
}

const SegOps& segOps(const CdhTbl& t)
{
    // The position in the list is the index of the ops: R_CSCF_AUTH_DATA is the third table, so it
    // gets kSegOps[2].
    return isFc(t) ? *kFcSegOps[&t - cdhFcTables().data()] : *kSegOps[&t - cdhTables().data()];
}

// The segment that holds the table.
T_GenShm* segOf(const CdhTbl& t)
{
    // The casts give both branches the common base type that ?: needs. The result is null when
    // that segment was not made, which onLine rules out before a command runs.
    return isFc(t) ? static_cast<T_GenShm*>(gFailCodeShm) : static_cast<T_GenShm*>(gSysParaShm);
}

xui8 vcidOf(const void* rec)
{
    return *(const xui8*)rec; // VCID leads every record
}

bool isLocal(const T_GenShm* seg, xui32 vc)
{
    for (xui32 i = 0; i < seg->mClustCnt; i++)
        if (seg->mClustIds[i] == vc)
            return true;
    return false;
}

// Writes a row into every local part it belongs to (VCID 0: all of them)
// and takes it out of the parts it no longer belongs to. false with one
// reason when a part refused it.
bool rowToParts(const CdhTbl& t, const void* rec, std::string* why)
{
    const SegOps& ops = segOps(t);
    T_GenShm*     seg = segOf(t);
    xui8          vcid = vcidOf(rec);
    // The reason is noted but the loop still runs: with local clusters 1 and 2 and a row for
    // cluster 5, old copies are taken out of 1 and 2 and the result is false.
    if (vcid != 0 && !isLocal(seg, vcid))
        *why = "cluster " + std::to_string(vcid) + " not local";
    // why must be empty on entry, since any text in it counts as a failure.
    bool ok = why->empty();
    for (xui32 i = 0; i < seg->mClustCnt; i++) {
        xui32       vc = seg->mClustIds[i];
        std::string err;
        // With local clusters 1 and 2, a row with VCID 2 is put into part 2 and removed from part
        // 1, and a row with VCID 0 is put into both.
        if (vcid == 0 || vcid == vc) {
            if (!ops.put(vc, t, rec, &err)) {
                *why = "cluster " + std::to_string(vc) + ": " + err;
                // The loop goes on after a refusal, so the other parts are still brought up to
                // date; why ends with the last reason.
                ok = false;
            }
        } else if (ops.has(vc, t, rec) && !ops.remove(vc, t, rec, &err)) {
            *why = "cluster " + std::to_string(vc) + ": " + err;
            ok = false;
        }
    }
    return ok;
}

// Looks in the part of every local cluster whatever the VCID of rec, so no copy depends on that
// value being current.
void rowOutOfParts(const CdhTbl& t, const void* rec)
{
    const SegOps& ops = segOps(t);
    T_GenShm*     seg = segOf(t);
    for (xui32 i = 0; i < seg->mClustCnt; i++) {
        xui32       vc = seg->mClustIds[i];
        std::string err;
        // Asked first, so parts that do not hold the row are left alone.
        if (ops.has(vc, t, rec))
            ops.remove(vc, t, rec, &err);
    }
}

// Empties the table's parts and writes the rows; a row that does not go in
// gives one line and the rest follow.
void fillParts(const CdhTbl& t, const std::vector<CdhRec>& rows)
{
    T_GenShm* seg = segOf(t);
    // Emptied before the rows go in, so that rows deleted from the database do not survive a
    // reload.
    for (xui32 i = 0; i < seg->mClustCnt; i++) {
        std::string err;
        if (!segOps(t).clean(seg->mClustIds[i], &err))
            say(std::string("load ") + t.mName + ": clean: " + err);
    }
    for (const CdhRec& r : rows) {
        // A fresh why for each row, as rowToParts needs it empty.
        std::string why;
        if (!rowToParts(t, r.b, &why))
            sayLoad(t, r.b, why);
    }
}

// --- Messaging -------------------------------------------------------------------------

struct Dest {
    std::string name;
    // 0 means the name has not been resolved yet; announce looks it up at the first notice.
    xBlockID    blk = 0;
    xInstID     inst = 0;
};

struct Opts {
    // Milliseconds to wait between filling the system-parameter segment and marking it complete.
    xi64              holdMs = 0;
    std::string       block = "LCDH";
    int               inst = 0;
    std::vector<Dest> notify;
    bool              ipc = true;
    std::string       log;
    bool              verbose = false;
    bool              sysparam = false;
    bool              failcode = false;
    // A negative value means no overload segment; 0 and above is passed to cdhOvldMake.
    int               ovldRows = -1; // none asked for
    int               fcIncomplete = 0; // table 1..4 left incomplete
};

Opts                    gOpts;
BkWorld*                gWorld = nullptr;
// Null while there is no messaging, as with --no-ipc; announce then does nothing.
IpcEntity*              gIpc = nullptr;
std::unique_ptr<IpcMsg> gMsg;

// Just the null entry: no message is handled on arrival.
IpcMsgHandler gNoHandlers[] = {{nullptr, 0, nullptr, nullptr}};

// Messaging starts after "ready" is printed, so this line comes later; notices can be refused
// before it.
void onIpcComplete(IpcEntity*)
{
    say("ipc ready");
}

// Sends one notice to each destination. A refusal gives its own line and the loop goes on, so it
// does not change the answer of the command.
void announce(B_sysParaType type)
{
    // The fail-code tables have no notice type: readers see them in place.
    if (gIpc == nullptr || type == sysParaType_none)
        return;
    CSCF_nfShmInfoType body{type};
    for (Dest& d : gOpts.notify) {
        // d is a reference into gOpts, so an id found here is kept and the name is not looked up
        // again.
        if (d.blk == 0 && ipcUtilConfig()->BlkName2ID(d.name.c_str(), &d.blk) != uTrue) {
            say("notify " + d.name + "/" + std::to_string(d.inst) + " refused: unknown block");
            continue;
        }
        // One message buffer serves all sends, so the body is written again for each destination.
        memcpy(gMsg->mBody, &body, sizeof(body));
        // The host id is the program's own, so notices go to blocks on the same host.
        IpcPhysicalID to =
            ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, gIpc->mMyPhID.mGetHostID(), d.blk, d.inst));
        xi32   rdm = -1;
        IpcRtn r = ipcSend2Phy(CSCF_nfShmInfo, (xui16)sizeof(body), to, &rdm, gMsg.get(), 0, gIpc);
        if (r != ipcRtn_SUCCESS)
            say("notify " + d.name + "/" + std::to_string(d.inst) + " refused (" + std::to_string((int)r) + ")");
    }
}

// --- Commands --------------------------------------------------------------------------

void cmdSet(const CdhTbl& t, const std::string& key, const std::vector<std::string>& assigns)
{
    // The order is check, database, segment, notice. Each return before the insert or update
    // leaves database and segment unchanged.
    CdhRec      keyRec{};
    std::string why;
    if (!cdhSetKey(t, keyRec.b, key, &why))
        return say("fail key " + why);
    // An id beyond the segment's rows is refused here, before it can reach the database: with
    // mRows 4 the allowed keys are 0..3.
    if (t.mKind == cdhKind_Id) {
        long long id = cdhColNum(t.mDesc->mCols[t.mKeyCols[0]], keyRec.b);
        if (id < 0 || id >= (long long)t.mRows)
            return say("fail key out of range (0.." + std::to_string(t.mRows - 1) + ")");
    }
    struct Assign {
        xi32        col;
        std::string value;
    };
    std::vector<Assign> values;
    std::set<xi32>      seen;
    for (const std::string& a : assigns) {
        size_t eq = a.find('=');
        xi32   col = eq == std::string::npos ? -1 : cdhColIdx(t, a.substr(0, eq));
        if (col < 0)
            return say("fail unknown column " + a.substr(0, eq));
        // The key is given by the key argument. Assigning it as well would make the update's
        // condition point at another row.
        if (cdhIsKeyCol(t, col))
            return say(std::string("fail key column ") + t.mDesc->mCols[col].mName);
        if (!seen.insert(col).second)
            return say(std::string("fail column given twice ") + t.mDesc->mCols[col].mName);
        // The value is checked here, before anything is written.
        CdhRec probe{};
        // Parsed into a scratch record just for the check; the text is kept and parsed again once
        // the row is known.
        if (!cdhSetCol(t.mDesc->mCols[col], probe.b, a.substr(eq + 1), &why))
            return say(std::string("fail ") + t.mDesc->mCols[col].mName + ": " + why);
        values.push_back({col, a.substr(eq + 1)});
    }
    if (!reconnectIfLost())
        return;
    CdhRec row{};
    // The stored row is the starting point, so columns the command does not name keep their
    // values.
    XdiRtn rc = selectByKey(t, row.b, keyRec.b);
    bool   isNew = rc == xdiRtn_NO_DATA;
    if (rc != xdiRtn_SUCCESS && !isNew)
        return say(std::string("fail ") + rtnName(rc));
    if (isNew) {
        // The failed select may have touched the buffer, so a new row starts from a cleared one
        // and gets its key set again.
        memset(&row, 0, sizeof(row));
        tblSetZero(*t.mDesc, row.b);
        cdhSetKey(t, row.b, key, &why);
    }
    // These texts passed the same check above, so the result is not tested again.
    for (const Assign& a : values)
        cdhSetCol(t.mDesc->mCols[a.col], row.b, a.value, &why);
    rc = isNew ? tblInsert(*t.mDesc, row.b) : updateByKey(t, row.b);
    if (rc != xdiRtn_SUCCESS)
        return say(std::string("fail ") + rtnName(rc));
    CdhRec back{};
    // The segment is filled from what the database returns and not from the buffer that was
    // written, so both hold the same row.
    if ((rc = selectByKey(t, back.b, keyRec.b)) != xdiRtn_SUCCESS)
        return say(std::string("fail ") + rtnName(rc));
    // Emptied because rowToParts takes any text in why as a failure.
    why.clear();
    bool ok = rowToParts(t, back.b, &why);
    // Announced even when a part refused the row, since other parts may have changed.
    announce(t.mType);
    say(ok ? std::string(isNew ? "ok inserted " : "ok updated ") + t.mName + " " + cdhKeyText(t, back.b)
           : "fail segment " + why);
}

// Deletes in the database first and touches the segment only after that succeeded.
void cmdDel(const CdhTbl& t, const std::string& key)
{
    CdhRec      keyRec{};
    std::string why;
    if (!cdhSetKey(t, keyRec.b, key, &why))
        return say("fail key " + why);
    if (!reconnectIfLost())
        return;
    CdhRec row{};
    // The row is read first: a missing one gives xdiRtn_NO_DATA as the answer, and its key text is
    // needed for the ok line.
    XdiRtn rc = selectByKey(t, row.b, keyRec.b);
    if (rc == xdiRtn_SUCCESS)
        rc = deleteByKey(t, keyRec.b);
    if (rc != xdiRtn_SUCCESS)
        return say(std::string("fail ") + rtnName(rc));
    rowOutOfParts(t, row.b);
    announce(t.mType);
    say(std::string("ok deleted ") + t.mName + " " + cdhKeyText(t, row.b));
}

// Re-reads the tables; the parts change only once every table was read.
bool reload(const std::vector<const CdhTbl*>& tables, std::string* why)
{
    // Holds the rows of all tables asked for at once; a read error in the last of them still
    // leaves the segment as it was.
    std::vector<std::vector<CdhRec>> rows(tables.size());
    for (size_t i = 0; i < tables.size(); i++) {
        XdiRtn rc = readAll(*tables[i], rows[i]);
        if (rc != xdiRtn_SUCCESS) {
            *why = std::string(rtnName(rc)) + " " + tables[i]->mName;
            return false;
        }
    }
    for (size_t i = 0; i < tables.size(); i++)
        fillParts(*tables[i], rows[i]);
    return true;
}

// set must be one of the two global lists itself, since its address decides which lookup and which
// notice are used.
void cmdReload(const std::vector<CdhTbl>& set, const std::string& which)
{
    std::vector<const CdhTbl*> tables;
    if (which == "all") {
        for (const CdhTbl& t : set)
            tables.push_back(&t);
    } else if (const CdhTbl* t = &set == &cdhFcTables() ? cdhFcTable(which) : cdhTable(which)) {
        tables.push_back(t);
    } else {
        return say("fail unknown table " + which);
    }
    if (!reconnectIfLost())
        return;
    std::string why;
    if (!reload(tables, &why))
        return say("fail " + why);
    // Reloading all system-parameter tables sends one sysParaType_all notice instead of one per
    // table. For the fail-code tables mType is sysParaType_none, so nothing is sent.
    announce(which == "all" && &set == &cdhTables() ? sysParaType_all : tables[0]->mType);
    say("ok reloaded " + which);
}

// Shows what is in the segment, not what is in the database.
void cmdShow(const CdhTbl& t, const std::string* key)
{
    CdhRec      keyRec{};
    std::string why, want;
    if (key != nullptr) {
        if (!cdhSetKey(t, keyRec.b, *key, &why))
            return say("fail key " + why);
        // The key is parsed and printed again, so that "007" finds the row whose key text is "7".
        want = cdhKeyText(t, keyRec.b);
    }
    std::vector<const void*> rows;
    T_GenShm*                seg = segOf(t);
    // Just the first local cluster's part is shown. Rows that belong to another cluster do not
    // appear, and without local clusters the answer is 0 rows.
    if (seg->mClustCnt > 0)
        segOps(t).walk(seg->mClustIds[0], rows);
    int n = 0;
    for (const void* r : rows) {
        if (key != nullptr && cdhKeyText(t, r) != want)
            continue;
        say(cdhRowText(t, r));
        n++;
    }
    say("ok " + std::to_string(n) + " rows");
}

void cleanUpAndExit(int code);

// Runs one command line. Most branches answer through the function they call, and a blank or
// comment line gets no answer.
void onLine(const std::string& line)
{
    // onStdin limits just the unfinished rest of its buffer, so a complete line can still arrive
    // here over the limit.
    if (line.size() > kLineMax)
        return say("fail line over " + std::to_string(kLineMax) + " characters");
    std::vector<std::string> w;
    std::string              why;
    if (!cdhSplit(line, w, &why))
        return say("fail " + why);
    if (w.empty())
        return;
    // Does not come back: cleanUpAndExit ends the process.
    if (w[0] == "quit")
        cleanUpAndExit(0);
    if (w[0] == "notify") {
        std::string err;
        CdhRec      r{};
        // A column made up for this parse. Its offset is 0, so the number lands in the first four
        // bytes of r, from where it is copied into type.
        static const TblColDesc kType = {"TYPE", tblCol_ENUM, "", 0, uFalse, uFalse, uFalse, uFalse, 0, nullptr};
        if (w.size() != 2 || !cdhSetCol(kType, r.b, w[1], &err))
            return say("fail usage: notify TYPE");
        xi32 type;
        memcpy(&type, r.b, 4);
        announce((B_sysParaType)type);
        return say("ok notified " + w[1]);
    }
    if (w[0] == "ovld")
        return say(cdhOvldCommand(w));
    bool fc = w[0] == "fc";
    // Three words at least, because w[1] and w[2] are read below.
    if ((w[0] != "sp" && !fc) || w.size() < 3)
        return say("fail unknown command");
    // The casts give the two pointer types a common one. Null means the segment was not asked for
    // at start.
    if ((fc ? (void*)gFailCodeShm : (void*)gSysParaShm) == nullptr)
        return say(fc ? "fail no fail-code segment" : "fail no system-parameter segment");
    const std::vector<CdhTbl>& set = fc ? cdhFcTables() : cdhTables();
    const std::string&         op = w[1];
    // Handled before the table lookup, since its third word may be "all", which is no table name.
    if (op == "reload")
        return w.size() == 3 ? cmdReload(set, w[2]) : say("fail usage: " + w[0] + " reload TABLE|all");
    const CdhTbl* t = fc ? cdhFcTable(w[2]) : cdhTable(w[2]);
    if (t == nullptr)
        return say("fail unknown table " + w[2]);
    // Four words are enough: a set without assignments inserts a row holding just its key, or
    // writes an existing row back as it is.
    if (op == "set" && w.size() >= 4)
        return cmdSet(*t, w[3], std::vector<std::string>(w.begin() + 4, w.end()));
    if (op == "del" && w.size() == 4)
        return cmdDel(*t, w[3]);
    // Three words show the whole table, four the row with that key.
    if (op == "show" && w.size() <= 4)
        return cmdShow(*t, w.size() == 4 ? &w[3] : nullptr);
    say("fail unknown command");
}

// --- Life cycle ------------------------------------------------------------------------

void dropFcSegment()
{
    T_FailCodeShm* f = gFailCodeShm;
    if (f == nullptr)
        return;
    // Cleared before the deletes, so a second call returns at once and segOf no longer hands the
    // segment out.
    gFailCodeShm = nullptr;
    // The table objects are reached through f, so they go before f itself.
    delete f->mR_FAIL_CODEUId;
    delete f->mR_Q850_CAUSEUId;
    delete f->mR_SIP_STATUS_CODEUId;
    delete f->mR_CSCF_ANNM_CODEHash;
    delete f; // the creator's handler removes the segment
}

// Takes down all three segments. Parts that were not made, or are gone already, are passed over,
// so the error paths can call it at any stage.
void dropSegment()
{
    cdhOvldDrop();
    dropFcSegment();
    T_SysParaShm* s = gSysParaShm;
    if (s == nullptr)
        return;
    gSysParaShm = nullptr;
    delete s->mR_SYSTEM_INFOUId;
    delete s->mR_TIMER_INFOUId;
    delete s->mR_AUTH_DATAUId;
    delete s->mR_LD_INFOUId;
    delete s->mR_OVLD_CONFUId;
    delete s->mR_NUM_PLANUId;
    delete s->mR_HOME_DOMAINHash;
    delete s->mR_DIA_PEERHash;
    delete s; // the creator's handler removes the segment
}

// Ends messaging first, then the segments, then the database connection. Clearing gIpc keeps
// announce from using an entity that was ended.
void cleanUpAndExit(int code)
{
    if (gIpc != nullptr)
        ipcTerm(gIpc);
    gIpc = nullptr;
    dropSegment();
    xdiDbDisconnect();
    exit(code);
}

// Input that has no newline yet; it is kept from one read to the next.
std::string gPending;
bool        gDiscard = false; // the rest of a refused line is still coming

void onStdin(BkWorld*, BkSensorRdFd*)
{
    char    b[4096];
    // One read may bring part of a line or several lines, hence the buffer and the loop below.
    ssize_t n = read(0, b, sizeof(b));
    // End of input and a read error both end the program with code 0.
    if (n <= 0)
        cleanUpAndExit(0);
    gPending.append(b, (size_t)n);
    if (gDiscard) {
        // Drops everything up to and including the next newline; what follows is handled as normal
        // input. Without a newline the whole buffer goes and discarding continues.
        size_t nl = gPending.find('\n');
        gPending.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
        gDiscard = nl == std::string::npos;
    }
    for (size_t nl; (nl = gPending.find('\n')) != std::string::npos;) {
        std::string l = gPending.substr(0, nl);
        // The line is taken out of the buffer before it runs, so the loop moves on whatever the
        // command does.
        gPending.erase(0, nl + 1);
        onLine(l);
    }
    // What is left here has no newline. For a line of 5000 bytes a first read of 4096 passes, the
    // rest takes it over the limit, and the line is refused once.
    if (gPending.size() > kLineMax) {
        say("fail line over " + std::to_string(kLineMax) + " characters");
        gPending.clear();
        gDiscard = true;
    }
}

// INT and HUP: the world runs this before its orderly exit.
void onStdinClean(BkWorld*, BkSensorRdFd*)
{
    // The same steps as cleanUpAndExit but without exit, which is left to the world. gIpc and the
    // segment pointers are cleared, so a later cleanUpAndExit passes over those steps.
    if (gIpc != nullptr)
        ipcTerm(gIpc);
    gIpc = nullptr;
    dropSegment();
    xdiDbDisconnect();
}

void setLog(const Opts& o)
{
    const char* home = getenv("JQ_HOME");
    // The --log file comes first, then cdh-sim.log under JQ_HOME, then cdh-sim.log in the working
    // directory.
    std::string log = !o.log.empty() ? o.log : home != nullptr ? std::string(home) + "/cdh-sim.log" : "cdh-sim.log";
    // A path longer than g_destFile is cut.
    snprintf(g_destFile, sizeof(g_destFile), "%s", log.c_str());
    g_logLev = LOG_FILE | LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT;
    if (o.verbose)
        g_logLev |= LOG_DEB0 | LOG_DEB1 | LOG_DEB2 | LOG_DEB3;
    g_procMask = MOD_APP | MOD_LIBXDI | MOD_LIBHA | MOD_LIBIPCA | MOD_LIBNCFG;
}

// Prints its own fail line, as connectDb does, so callers just return 1.
bool openStore()
{
    if (scfgOpen() == scfgRtnSucc)
        return true;
    say("fail configuration store not open");
    return false;
}

bool connectDb()
{
    if (xdiDbConnect(uTrue) != xdiRtn_SUCCESS) {
        say("fail database settings");
        return false;
    }
    return true;
}

// Created, zeroed and stamped; marked at once, so no attacher takes the
// empty tables for complete.
bool makeSysParam()
{
    if (ccAttachSysParaShm(gWorld, uTrue) != uTrue) {
        say("fail segment not created");
        return false;
    }
    // Attaching also succeeds on a segment that is there already. That one is refused before
    // anything is written to it.
    if (gSysParaShm->mHandler.mIsCreated != uTrue) {
        say("fail segment exists already");
        dropSegment();
        return false;
    }
    // Comes before ccOpenSysParaShm, so the tables are built under the mark.
    gSysParaShm->mSetInitSts();
    ccOpenSysParaShm();
    // No replication client: the parts report to nobody.
    for (T_tblShm* s = gSysParaShm->tblShm; s < gSysParaShm->tblShm + gSysParaShm->countall; s++) {
        // The calls below go through the table objects, so a table that was not built ends the
        // start here.
        if (s->objPtr == nullptr) {
            say("fail table " + std::to_string(s->TbId) + " not built");
            dropSegment();
            return false;
        }
    }
    for (xui32 i = 0; i < gSysParaShm->mClustCnt; i++) {
        xui32 vc = gSysParaShm->mClustIds[i];
        // The entries are used by position: s[0] to s[7] must stand in the order of the eight
        // calls below.
        const T_tblShm* s = gSysParaShm->tblShm;
        gSysParaShm->mR_SYSTEM_INFOUId->mChgNtfyUser((xi32)s[0].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_TIMER_INFOUId->mChgNtfyUser((xi32)s[1].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_AUTH_DATAUId->mChgNtfyUser((xi32)s[2].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_LD_INFOUId->mChgNtfyUser((xi32)s[3].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_OVLD_CONFUId->mChgNtfyUser((xi32)s[4].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_NUM_PLANUId->mChgNtfyUser((xi32)s[5].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_HOME_DOMAINHash->mChgNtfyUser((xi32)s[6].TbId, nullptr, nullptr, vc, nullptr);
        gSysParaShm->mR_DIA_PEERHash->mChgNtfyUser((xi32)s[7].TbId, nullptr, nullptr, vc, nullptr);
    }

    std::vector<const CdhTbl*> all;
    for (const CdhTbl& t : cdhTables())
        all.push_back(&t);
    std::string why;
    // Rows a part refuses give load lines and do not end the start; only a failed read does.
    if (!reload(all, &why)) {
        say("fail " + why);
        dropSegment();
        return false;
    }
    // Keeps the filled segment marked as incomplete for a while, 500 giving 500000 microseconds,
    // so that attachers can be observed waiting.
    if (gOpts.holdMs > 0)
        usleep((useconds_t)(gOpts.holdMs * 1000));
    // Last step: attachers may take the tables as complete from here on.
    gSysParaShm->mSetInitComplete();
    return true;
}

// The fail-code segment, in the same order as the system-parameter one.
bool makeFailCode()
{
    if (ccAttachFailCodeShm(gWorld, uTrue) != uTrue) {
        say("fail fail-code segment not created");
        return false;
    }
    T_FailCodeShm* f = gFailCodeShm;
    // Only this segment is let go; runSegments drops the others when false comes back.
    if (f->mHandler.mIsCreated != uTrue) {
        say("fail fail-code segment exists already");
        dropFcSegment();
        return false;
    }
    f->mSetInitSts();
    ccOpenFailCodeShm();
    for (T_tblShm* s = f->tblShm; s < f->tblShm + f->countall; s++) {
        if (s->objPtr == nullptr) {
            say("fail table " + std::to_string(s->TbId) + " not built");
            dropFcSegment();
            return false;
        }
    }
    // Used by position as in makeSysParam, here s[0] to s[3].
    const T_tblShm* s = f->tblShm;
    for (xui32 i = 0; i < f->mClustCnt; i++) {
        xui32 vc = f->mClustIds[i];
        f->mR_FAIL_CODEUId->mChgNtfyUser((xi32)s[0].TbId, nullptr, nullptr, vc, nullptr);
        f->mR_Q850_CAUSEUId->mChgNtfyUser((xi32)s[1].TbId, nullptr, nullptr, vc, nullptr);
        f->mR_SIP_STATUS_CODEUId->mChgNtfyUser((xi32)s[2].TbId, nullptr, nullptr, vc, nullptr);
        f->mR_CSCF_ANNM_CODEHash->mChgNtfyUser((xi32)s[3].TbId, nullptr, nullptr, vc, nullptr);
    }
    std::vector<const CdhTbl*> all;
    for (const CdhTbl& t : cdhFcTables())
        all.push_back(&t);
    std::string why;
    if (!reload(all, &why)) {
        say("fail " + why);
        dropFcSegment();
        return false;
    }
    // Clears the flag in the head of one table before the segment as a whole is marked complete.
    // 0, the default, and numbers outside 1..4 change nothing.
    switch (gOpts.fcIncomplete) {
    case 1: f->mR_FAIL_CODEUId->mHead->mIsComplete = uFalse; break;
    case 2: f->mR_Q850_CAUSEUId->mHead->mIsComplete = uFalse; break;
    case 3: f->mR_SIP_STATUS_CODEUId->mHead->mIsComplete = uFalse; break;
    case 4: f->mR_CSCF_ANNM_CODEHash->mHead->mIsComplete = uFalse; break;
    default: break;
    }
    f->mSetInitComplete();
    return true;
}

int runSegments()
{
    // The HA view finds its segment through the store.
    if (!openStore())
        return 1;
    if (haOpen() != haRtn_SUCCESS) {
        say("fail HA view not open");
        return 1;
    }
    if (!connectDb())
        return 1;
    BkWorldOpt wo;
    bkWorldOptSetDefault(bkWorld_Select, &wo);
    // Lets the world catch the signals; its orderly exit then calls onStdinClean, registered
    // below.
    wo.mIsUseSignalHandler = uTrue;
    char  a0[] = "cdh-sim";
    char* av[] = {a0, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, av, wo, &gWorld) != bkRtn_SUCCESS) {
        say("fail event world");
        return 1;
    }
    // makeSysParam has dropped its segment when it fails. The later steps drop what was made
    // before them, so a failed start does not leave a segment behind.
    if (gOpts.sysparam && !makeSysParam())
        return 1;
    if (gOpts.failcode && !makeFailCode()) {
        dropSegment();
        return 1;
    }
    std::string why;
    // The reason comes back in why, unlike the two steps above, which print their own line.
    if (gOpts.ovldRows >= 0 && !cdhOvldMake(gWorld, gOpts.ovldRows, &why)) {
        say("fail " + why);
        dropSegment();
        return 1;
    }
    // Printed before stdin is registered; commands sent at once wait in the pipe until the world
    // runs.
    say("ready");

    BkSensorRdFdOpt in{};
    in.mHandleRdFd = onStdin;
    in.mFd = 0;
    // Without this handler a signal would end the world with segments and connection still open.
    in.mHandleCleanRdFd = onStdinClean;
    BkSensorRdFd* sensor = nullptr;
    if (bkWorldRegister(gWorld, &in, &sensor) != bkRtn_SUCCESS) {
        say("fail stdin");
        cleanUpAndExit(1);
    }
    if (gOpts.ipc) {
        // Made before gIpc can be set, because announce uses gMsg whenever gIpc is not null.
        gMsg = std::make_unique<IpcMsg>();
        if (ipcInit(gWorld, gOpts.block.c_str(), (xInstID)gOpts.inst, gNoHandlers, nullptr, IpcEntityChoice_App,
                    &gIpc) != ipcRtn_SUCCESS) {
            // Reset so that cleanUpAndExit does not end an entity that never started.
            gIpc = nullptr;
            say("fail messaging");
            cleanUpAndExit(1);
        }
        ipcSetInitCompleteMon(onIpcComplete, gIpc);
    }
    bkWorldRun(gWorld);
    // Does not return; the line after it merely satisfies the return type.
    cleanUpAndExit(0);
    return 0;
}

// --- db-init ----------------------------------------------------------------------------

struct FixRow {
    // Points into the static table lists, so it stays valid when rows are copied.
    const CdhTbl* t;
    CdhRec        rec;
};

// Every line is checked before anything is written; errors name the line
// and the column, never the value.
bool readFixture(const std::string& path, std::vector<FixRow>& rows)
{
    std::ifstream f(path);
    if (!f) {
        say("fail cannot read the fixture");
        return false;
    }
    // Table name and key text of the rows so far. As the key text is normalised, ids 7 and 007 of
    // one table count as the same key.
    std::set<std::string> keys;
    std::string           line;
    bool                  ok = true;
    // The line number advances in the loop header, so a continue does not lose count.
    for (int no = 1; std::getline(f, line); no++) {
        // Captures ok by reference: any report, also one made inside cdhReadRow, makes the whole
        // fixture fail while the remaining lines are still checked.
        auto err = [&](const std::string& col, const std::string& why) {
            say("fail line " + std::to_string(no) + (col.empty() ? "" : " column " + col) + ": " + why);
            ok = false;
        };
        if (line.size() > kLineMax) {
            err("", "line over " + std::to_string(kLineMax) + " characters");
            continue;
        }
        FixRow r{nullptr, {}};
        // A blank or comment line comes back as true with a null table and is skipped without a
        // report.
        if (!cdhReadRow(line, &r.t, &r.rec, err) || r.t == nullptr)
            continue;
        const CdhTbl* t = r.t;
        if (!keys.insert(std::string(t->mName) + " " + cdhKeyText(*t, r.rec.b)).second) {
            std::string names = t->mDesc->mCols[t->mKeyCols[0]].mName;
            if (t->mKeyCols[1] >= 0)
                names += std::string("/") + t->mDesc->mCols[t->mKeyCols[1]].mName;
            err(names, "key given twice");
            continue;
        }
        rows.push_back(r);
    }
    return ok;
}

int runDbInit(const std::string& fixture)
{
    std::vector<FixRow> rows;
    // The fixture is checked before store and database are opened, so a wrong line changes nothing
    // there.
    if (!readFixture(fixture, rows))
        return 1;
    if (!openStore() || !connectDb())
        return 1;
    // Tables are created before the transaction begins, so the rollbacks below are meant for the
    // rows.
    for (const std::vector<CdhTbl>* set : {&cdhTables(), &cdhFcTables()}) {
        for (const CdhTbl& t : *set) {
            XdiRtn rc = tblCreateTable(*t.mDesc);
            if (rc != xdiRtn_SUCCESS) {
                say(std::string("fail create ") + t.mName + ": " + rtnName(rc));
                return 1;
            }
        }
    }
    XdiRtn rc = xdiDbBegin();
    if (rc != xdiRtn_SUCCESS) {
        say(std::string("fail begin: ") + rtnName(rc));
        return 1;
    }
    // Inserted in the order of the fixture; the first failure rolls back the rows before it.
    for (size_t i = 0; i < rows.size(); i++) {
        if ((rc = tblInsert(*rows[i].t->mDesc, rows[i].rec.b)) != xdiRtn_SUCCESS) {
            say(std::string("fail insert ") + rows[i].t->mName + " " + cdhKeyText(*rows[i].t, rows[i].rec.b) + ": " +
                rtnName(rc));
            xdiDbRollback();
            return 1;
        }
    }
    if ((rc = xdiDbCommit()) != xdiRtn_SUCCESS) {
        say(std::string("fail commit: ") + rtnName(rc));
        xdiDbRollback();
        return 1;
    }
    xdiDbDisconnect();
    say("ok " + std::to_string(rows.size()) + " rows");
    return 0;
}

// Goes to stderr, so stdout carries answer lines alone. Code 2 tells a wrong call from code 1, a
// failed run.
int usage()
{
    fprintf(stderr,
            "usage: cdh-sim db-init FIXTURE\n"
            "       cdh-sim --sysparam [--hold-ms N] [--block B] [--inst I] [--notify BLOCK[/INST]]...\n"
            "               [--no-ipc] [--log FILE] [--verbose] [--failcode [--failcode-incomplete N]]\n"
            "               [--ovld none|bcm|lock|both]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Needs exactly three arguments; with any other count "db-init" reaches the option loop and
    // ends in usage.
    if (argc == 3 && strcmp(argv[1], "db-init") == 0) {
        setLog(gOpts);
        return runDbInit(argv[2]);
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that takes a value matches only when a word follows, so one at the very end
        // falls through to usage.
        bool        more = i + 1 < argc;
        if (a == "--sysparam") {
            gOpts.sysparam = true;
        } else if (a == "--failcode") {
            gOpts.failcode = true;
        } else if (a == "--failcode-incomplete" && more) {
            // atoi gives 0 for a word that is no number, which means no table is left incomplete.
            gOpts.fcIncomplete = atoi(argv[++i]);
        } else if (a == "--ovld" && more) {
            if (!cdhOvldRows(argv[++i], &gOpts.ovldRows))
                return usage();
        } else if (a == "--hold-ms" && more) {
            gOpts.holdMs = atoll(argv[++i]);
        } else if (a == "--block" && more) {
            gOpts.block = argv[++i];
        } else if (a == "--inst" && more) {
            gOpts.inst = atoi(argv[++i]);
        } else if (a == "--notify" && more) {
            std::string v = argv[++i];
            // "ZOVE/2" gives block ZOVE and instance 2. Without '/', s is npos, so the whole word
            // is the name and the instance is 0.
            size_t      s = v.find('/');
            Dest        d;
            d.name = v.substr(0, s);
            d.inst = s == std::string::npos ? 0 : (xInstID)atoi(v.c_str() + s + 1);
            gOpts.notify.push_back(d);
        } else if (a == "--no-ipc") {
            gOpts.ipc = false;
        } else if (a == "--log" && more) {
            gOpts.log = argv[++i];
        } else if (a == "--verbose") {
            gOpts.verbose = true;
        } else {
            return usage();
        }
    }
    // Each segment is made only when asked for.
    if (!gOpts.sysparam && !gOpts.failcode && gOpts.ovldRows < 0) {
        fprintf(stderr, "cdh-sim: no segment asked for\n");
        return usage();
    }
    // The default destination applies only when no --notify was given; it is not added to a list
    // of named ones.
    if (gOpts.notify.empty())
        gOpts.notify.push_back(Dest{"ZOVE", 0, 0});
    setLog(gOpts);
    return runSegments();
}
