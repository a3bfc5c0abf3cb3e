// The start-up of one table of a context manager's segment, shared by the
// S-CSCF and P-CSCF managers: its replication registration, its build in
// the process that created the segment, or the wait for it and the attach
// elsewhere. Each manager writes its own lines through a Lines object.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "BASE/Gen/GenShmUId.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UShmHandler.h"

class GssEntity;

namespace bcmCtxSeg {

// gssAppAddTbl's form.
typedef Boolean (*AddTblFn)(GssEntity* pEntity, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset);

// One table of the segment and what the manager gives every table.
struct Tbl {
    const char*        src; // log source
    const char*        fn;  // the operation's name in the lines
    UShmHandler*       shm; // open
    GssEntity*         gss;
    xui32              shmKey;
    xi32               tblId;
    xsize_t            offset; // from the start of the segment's data
    xui32              clustNum;
    const xui32*       clustIds;
    xui32              maxClust; // entries of clustIds
    AddTblFn           addTbl;
    GenShmChgdNotifyFn sync;
};

// Registers the table for replication when it has an id and a client,
// builds it in the creator (build(chgFn, useNtfy) is its mInit) or waits
// for it and attaches every part of it elsewhere. A table complete under
// another id is not ours: it is awaited as an incomplete one, one line per
// failed look, the last one included. Lines has addFail, addOk, buildFail,
// buildOk, wait, timeout, completed, attachFail and attachOk.
template <class T, class Build, class Lines>
Boolean start(const Tbl& t, T* tbl, Boolean isCreated, Build build, const Lines& lines)
{
    GenShmChgdNotifyFn chgFn = nullptr;
    Boolean            useNtfy = uFalse;
    const xsize_t      shmSize = t.shm->mSize;
    // Creator and attachers alike register the table.
    if (t.tblId != -1 && t.gss != nullptr) {
        if (!t.addTbl(t.gss, (key_t)t.shmKey, shmSize, (xptrdiff_t)t.offset)) {
            lines.addFail(t, shmSize);
            return uFalse;
        }
        lines.addOk(t, shmSize);
        chgFn = t.sync;
        useNtfy = uTrue;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, t.src, "<%s> : notifyFn(%p)", t.fn, reinterpret_cast<void*>(chgFn));

    if (isCreated) {
        if (!build(chgFn, useNtfy)) {
            lines.buildFail(t);
            return uFalse;
        }
        lines.buildOk(t, useNtfy);
    } else {
        const xui32 limit = t.shm->mMaxRetryCnt;
        xui32       looks = 0;
        Boolean     done = uShmAwait(limit, [&]() {
            if (tbl->mChkInitCompleted(t.tblId))
                return true;
            looks++;
            lines.wait(t, looks, limit);
            return false;
        });
        if (!done) {
            lines.timeout(t);
            return uFalse;
        }
        lines.completed(t);
        if (!tbl->mChgNtfyUser(t.tblId, chgFn, t.gss, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            lines.attachFail(t, chgFn);
            return uFalse;
        }
        lines.attachOk(t, useNtfy);
    }
    for (xui32 i = 0; i < t.clustNum && i < t.maxClust; i++)
        ULOG_NODE(LOG_MIN, MOD_APP, t.src, "<%s> : %uth ClustID[%u]", t.fn, i, t.clustIds[i]);
    return uTrue;
}

// Ends a manager's hold of its segment. Only the process that created it
// removes it: a master that found it leaves it to the processes still
// using it.
inline void release(UShmHandler*& h)
{
    if (h != nullptr && !h->mIsCreated)
        h->mIsMaster = uFalse;
    delete h;
    h = nullptr;
}

// One table's start by a member of the manager, and its name in the line.
template <class Mgr>
struct Step {
    Boolean (Mgr::*init)(Boolean isCreated);
    const char* name;
};

// Starts the tables in order, stopping at the first that fails with the
// line "<fn> : NAME(isCreated) fail".
template <class Mgr, size_t N>
Boolean startAll(const char* src, const char* fn, Mgr* m, const Step<Mgr> (&steps)[N], Boolean isCreated)
{
    for (const Step<Mgr>& s : steps) {
        if (!(m->*s.init)(isCreated)) {
            ULOG_NODE(LOG_MIN, MOD_APP, src, "<%s> : %s(%u) fail", fn, s.name, (unsigned)isCreated);
            return uFalse;
        }
    }
    return uTrue;
}

} // namespace bcmCtxSeg
