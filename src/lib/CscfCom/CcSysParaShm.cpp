// The system-parameter segment: its eight tables, their layout and opening.
#include "CscfCom/CcSysParaShm.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "CcSegTbl.h"
#include "CscfCom/CcCfgApp.h"

namespace {

const char kSrc[] = "CcSysParaShm";

} // namespace

// Null until ccAttachSysParaShm runs. The accessors below reach their tables through it.
T_SysParaShm* gSysParaShm = nullptr;

T_SysParaShm::T_SysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    InitEnv(pWorld, pGssEntity, isMaster);
}

// Adds this file's log name to the shared opener, which builds the table in the process that
// created the segment and waits for it in the others.
template <class Tbl>
Boolean T_SysParaShm::sInitTbl(xui32 tbl_id, void** mPtr)
{
    return ccseg::initTbl<Tbl>(this, tbl_id, mPtr, kSrc);
}

// The eight init methods share one signature so that ccOpenSysParaShm can hand each of them to
// openTbl as a member pointer.
Boolean T_SysParaShm::mInit_R_CSCF_SYSTEM_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_SYSTEM_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_TIMER_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_TIMER_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_AUTH_DATAShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_AUTH_DATAShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_LD_INFOShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_LD_INFOShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_OVLD_CONFShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_OVLD_CONFShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_NUM_PLANShmUId(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_NUM_PLANShmUId>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_HOME_DOMAINShmHash(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_HOME_DOMAINShmHash>(tbl_id, mPtr);
}
Boolean T_SysParaShm::mInit_R_CSCF_DIA_PEERShmHash(xui32 tbl_id, void** mPtr)
{
    return sInitTbl<R_CSCF_DIA_PEERShmHash>(tbl_id, mPtr);
}

// Tables that were never opened are null and are skipped, so this also works on a partly opened
// segment.
void T_SysParaShm::mRebuild(xVClustID vcID)
{
    ccseg::rebuild(vcID, mR_SYSTEM_INFOUId, mR_TIMER_INFOUId, mR_AUTH_DATAUId, mR_LD_INFOUId, mR_OVLD_CONFUId,
                   mR_NUM_PLANUId, mR_HOME_DOMAINHash, mR_DIA_PEERHash);
}

// Registers the eight tables and attaches the segment; the table members are filled only by
// ccOpenSysParaShm. The order inside matters: environment, key, clusters, tables, attach.
Boolean ccAttachSysParaShm(BkWorld* pWorld, Boolean isMaster)
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "ENTER ccInitSysParaShm.........");
    // A second set-up replaces the object; the first stays, as its tables
    // may still be in use.
    T_SysParaShm* seg = new T_SysParaShm();
    seg->InitEnv(pWorld, nullptr, isMaster);
    // Published before the attach, so a non-null pointer does not prove that the segment is
    // attached or its tables open.
    gSysParaShm = seg;
    seg->SetKey((key_t)ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", CSCF_SYS_PARAM_SHMKEY_DEF));
    // Has to precede the registrations below, which size each table by the segment's cluster
    // count.
    seg->chkCluster("LCDH");

    // initTbl finds a table by searching these registrations for its id. A table opened in
    // ccOpenSysParaShm therefore needs its line here too, with the same table number.
    ccseg::addIdTbl<R_CSCF_SYSTEM_INFOShmUId>(seg, CSCF_TBL_SYSTEM_INFO, CSCF_SYSTEM_INFO_ROWS);
    ccseg::addIdTbl<R_CSCF_TIMER_INFOShmUId>(seg, CSCF_TBL_TIMER_INFO, CSCF_TIMER_INFO_ROWS);
    ccseg::addIdTbl<R_CSCF_AUTH_DATAShmUId>(seg, CSCF_TBL_AUTH_DATA, CSCF_AUTH_DATA_ROWS);
    ccseg::addIdTbl<R_CSCF_LD_INFOShmUId>(seg, CSCF_TBL_LD_INFO, CSCF_LD_INFO_ROWS);
    ccseg::addIdTbl<R_CSCF_OVLD_CONFShmUId>(seg, CSCF_TBL_OVLD_CONF, CSCF_OVLD_CONF_ROWS);
    ccseg::addIdTbl<R_CSCF_NUM_PLANShmUId>(seg, CSCF_TBL_NUM_PLAN, CSCF_NUM_PLAN_ROWS);
    // The hash tables are sized by key length, bucket count and entries per bucket instead of a
    // row count.
    ccseg::addHashTbl<R_CSCF_HOME_DOMAINShmHash>(seg, CSCF_TBL_HOME_DOMAIN, CSCF_HOME_DOMAIN_KEY_LEN,
                                                 CSCF_HOME_DOMAIN_BUCKETS, CSCF_HASH_PER_BUCKET);
    ccseg::addHashTbl<R_CSCF_DIA_PEERShmHash>(seg, CSCF_TBL_DIA_PEER, CSCF_DIA_PEER_KEY_LEN, CSCF_DIA_PEER_BUCKETS,
                                              CSCF_HASH_PER_BUCKET);
    return seg->AttachShm();
}

namespace {

// Supplies the log name and the caller's name for the line that is written when a table does not
// open.
template <class Tbl>
void openTbl(T_SysParaShm* seg, xui32 low, Boolean (T_SysParaShm::*fn)(xui32, void**), Tbl** member)
{
    ccseg::openTbl(seg, low, fn, member, kSrc, "ccInitSysParaShm");
}

} // namespace

// Needs ccAttachSysParaShm first and does nothing without a segment object. Each table is opened
// on its own: a failure is logged and the remaining tables are still tried.
void ccOpenSysParaShm()
{
    T_SysParaShm* s = gSysParaShm;
    if (s == nullptr)
        return;
    openTbl(s, CSCF_TBL_SYSTEM_INFO, &T_SysParaShm::mInit_R_CSCF_SYSTEM_INFOShmUId, &s->mR_SYSTEM_INFOUId);
    openTbl(s, CSCF_TBL_TIMER_INFO, &T_SysParaShm::mInit_R_CSCF_TIMER_INFOShmUId, &s->mR_TIMER_INFOUId);
    openTbl(s, CSCF_TBL_AUTH_DATA, &T_SysParaShm::mInit_R_CSCF_AUTH_DATAShmUId, &s->mR_AUTH_DATAUId);
    openTbl(s, CSCF_TBL_LD_INFO, &T_SysParaShm::mInit_R_CSCF_LD_INFOShmUId, &s->mR_LD_INFOUId);
    openTbl(s, CSCF_TBL_OVLD_CONF, &T_SysParaShm::mInit_R_CSCF_OVLD_CONFShmUId, &s->mR_OVLD_CONFUId);
    openTbl(s, CSCF_TBL_NUM_PLAN, &T_SysParaShm::mInit_R_CSCF_NUM_PLANShmUId, &s->mR_NUM_PLANUId);
    openTbl(s, CSCF_TBL_HOME_DOMAIN, &T_SysParaShm::mInit_R_CSCF_HOME_DOMAINShmHash, &s->mR_HOME_DOMAINHash);
    openTbl(s, CSCF_TBL_DIA_PEER, &T_SysParaShm::mInit_R_CSCF_DIA_PEERShmHash, &s->mR_DIA_PEERHash);
}

// uTrue says that the segment is attached, not that every table opened. A table that failed shows
// only in the log and in what its accessors return.
Boolean ccInitSysParaShm(BkWorld* pWorld, GssEntity* pGssEntity, Boolean isMaster)
{
    // The segment object never gets a replication entity.
    (void)pGssEntity;
    if (!ccAttachSysParaShm(pWorld, isMaster))
        return uFalse;
    ccOpenSysParaShm();
    return uTrue;
}

// --- Accessors ------------------------------------------------------------------

namespace {

// The cluster whose rows the load-distributor search walks. The 0 given without a segment ends up
// only in table's error text.
xui32 firstCluster()
{
    T_SysParaShm* s = gSysParaShm;
    return s != nullptr ? s->mClustIds[0] : 0;
}

// The table of the segment; null, with the operation's "no part" text, when
// the segment or the table was never set up.
template <class Tbl>
Tbl* table(Tbl* T_SysParaShm::*member, const char* op)
{
    T_SysParaShm* s = gSysParaShm;
    Tbl*          t = s != nullptr ? s->*member : nullptr;
    // A missing segment and a missing table give the same error text; op names the operation that
    // was tried.
    if (t == nullptr)
        genErrSet("%s> mGetVClusterIdx(%d) fail.", op, (int)firstCluster());
    return t;
}

// May return null, so each caller tests the result before using it.
template <class Tbl>
typename Tbl::Part* part(Tbl* T_SysParaShm::*member, const char* op)
{
    return ccSysParaPart(member, op);
}

// The uid is taken from the record through key, which ccseg::idSet calls only after it has refused
// a null record.
template <class X, class Tbl>
Boolean idSet(Tbl* T_SysParaShm::*member, X* rec, xi32 (*key)(const X*))
{
    return ccseg::idSet(gSysParaShm, member, rec, key);
}

template <class Tbl>
Boolean idDel(Tbl* T_SysParaShm::*member, xi32 uid)
{
    return ccseg::idDel(gSysParaShm, member, uid);
}

// Here the uid comes from the caller. The record's own key field is not compared with it, so the
// caller must keep the two in step.
template <class X, class Tbl>
Boolean idChg(Tbl* T_SysParaShm::*member, xi32 uid, X* rec)
{
    return ccseg::idChg(gSysParaShm, member, uid, rec);
}

// This and the following key functions name the field that serves as the uid of each id table. The
// value given to Del or Chg must equal that field's value at Set.
xi32 keySysInfo(const R_CSCF_SYSTEM_INFO* r)
{
    return (xi32)r->C_SYSTEMINFO_TYPE;
}
xi32 keyTimer(const R_CSCF_TIMER_INFO* r)
{
    return (xi32)r->C_TIMER_ID;
}
xi32 keyAuth(const R_CSCF_AUTH_DATA* r)
{
    return (xi32)r->C_AUTH_IDX;
}
xi32 keyLd(const R_CSCF_LD_INFO* r)
{
    return (xi32)r->C_SYS_TYPE;
}
xi32 keyOvld(const R_CSCF_OVLD_CONF* r)
{
    // The same widening as in the Del and Chg calls for this table, so all three arrive at the
    // same uid.
    return (xi32)(xui32)r->C_HOST_ID;
}
xi32 keyNumPlan(const R_CSCF_NUM_PLAN* r)
{
    return (xi32)r->C_NUMPLAN_IDX;
}

// A text field of na bytes written by another process, whose NUL may be
// missing, against another such field (or a caller's text, nb its room):
// equal texts up to and including the NUL. Stops at the first difference.
bool textEq(const xc8* a, xsize_t na, const xc8* b, xsize_t nb)
{
    // Only the room that both sides share is compared first. Neither side needs a NUL inside it,
    // as strncmp stops at n.
    xsize_t n = na < nb ? na : nb;
    if (strncmp(a, b, n) != 0)
        return false;
    // Equal so far: equal texts when they ended together inside the room,
    // or both end right behind it.
    return memchr(a, '\0', n) != nullptr || ((n == na || a[n] == '\0') && (n == nb || b[n] == '\0'));
}
// A caller's text against a field of n bytes: one byte more than the field
// tells a longer text apart.
bool fieldIs(const xc8* field, xsize_t n, const xc8* text)
{
    // With a 64-byte field filled to the end, a 64-character text matches because its NUL is found
    // at text[64]; a 70-character text with the same start does not. text[n] is read only if no
    // NUL came earlier, so a short text is not read past its end.
    return textEq(field, n, text, n + 1);
}

// The load-distributor search: ascending id, the table part's own walk.
R_CSCF_LD_INFO* ldSearch(const xc8* text, bool byIp)
{
    R_CSCF_LD_INFOShmUId* t = table(&T_SysParaShm::mR_LD_INFOUId, "mRewind");
    // A null text finds nothing, just like a missing table or a failed rewind.
    if (t == nullptr || !t->mRewind(firstCluster()) || text == nullptr)
        return nullptr;
    R_CSCF_LD_INFO* row = nullptr;
    xi32            uid = 0;
    // A linear walk that ends at the first match, so if several rows carry the same text the
    // lowest id wins.
    while (t->mNext(firstCluster(), &row, &uid)) {
        const xc8* f = byIp ? row->C_IP : row->C_SYSTEM_DOMAIN;
        if (fieldIs(f, sizeof(row->C_IP), text))
            return row;
    }
    return nullptr;
}

// Builds a key: every byte cleared, the text within the field, the integer.
// A text that does not fit is refused, never cut: a cut text would match
// another row sharing those 64 characters. room bounds the read of a text
// that lies in a record field.
bool textOfKey(xc8 (&dst)[64], const xc8* text, xsize_t room)
{
    // strnlen stops at room, because a record field that is filled to the end has no NUL.
    xsize_t len = strnlen(text, room);
    // A text of exactly 64 characters is accepted and leaves the key without a NUL; 65 are
    // refused.
    if (len > sizeof(dst)) {
        genErrSet("too long key len(%d)/(%d)", (int)len, (int)sizeof(dst));
        return false;
    }
    // No NUL is copied. The bytes behind a shorter text are zero only because the callers clear
    // the key first.
    memcpy(dst, text, len);
    return true;
}
// Both the domain and its index form the key, so one domain can be stored under several indexes.
bool homeKeyOf(T_homeDomainKey* k, const xc8* domain, xsize_t room, xui16 idx)
{
    // The tables receive the key as sizeof(k) raw bytes. Leftover bytes behind the text or in
    // padding would make equal keys differ.
    memset(k, 0, sizeof(*k));
    if (!textOfKey(k->mDomain, domain, room))
        return false;
    k->mDomainShmIdx = idx;
    return true;
}
// The system type is part of the key, so the same identity can exist once per system type.
bool peerKeyOf(T_diaPeerKey* k, const xc8* identity, xsize_t room, B_sysType sysType)
{
    // Cleared whole for the same reason as in homeKeyOf: the key is handed over as raw bytes.
    memset(k, 0, sizeof(*k));
    if (!textOfKey(k->mIdentity, identity, room))
        return false;
    k->mSysType = (xui32)sysType;
    return true;
}

// Walks a hash table part from its start; visit returns true to stop. The
// key and row of the stop are handed back.
template <class X, class Tbl, class Visit>
X* hashWalk(Tbl* T_SysParaShm::*member, Visit visit, void** key = nullptr, xui32* keySize = nullptr)
{
    // Null is returned both for a missing table part and for a walk that visit never stopped; only
    // the first sets an error text here.
    typename Tbl::Part* p = part(member, "mRewind");
    if (p == nullptr)
        return nullptr;
    // A null key of length 0 starts the walk at the beginning of the part.
    p->mRewind(nullptr, 0);
    void* k = nullptr;
    xui32 ks = 0;
    X*    row = nullptr;
    while (p->mNext(&k, &ks, &row)) {
        // visit may also collect rows as it goes: cscfDHGetDiaPeer gathers matches this way and
        // returns true only when its list is full.
        if (visit(row)) {
            if (key)
                *key = k;
            if (keySize)
                *keySize = ks;
            return row;
        }
    }
    return nullptr;
}

// Deletes the entry a walk stopped at, through the key stored with it.
template <class X, class Tbl, class Visit>
Boolean hashDelFirst(Tbl* T_SysParaShm::*member, Visit visit)
{
    // Filled by the walk. Using the stored key removes exactly the entry that matched, even though
    // the caller knows only one half of it.
    void* key = nullptr;
    xui32 ks = 0;
    // Only the first match is deleted; further entries that would match stay in the table.
    if (hashWalk<X>(member, visit, &key, &ks) == nullptr)
        return uFalse;
    typename Tbl::Part* p = part(member, "mDelete");
    return p != nullptr ? p->mDelete(key, ks) : uFalse;
}

// One list for the whole process, refilled by each cscfDHGetDiaPeer call that asks by peer type.
DiaPeerList gDiaPeerList;

} // namespace

// Stored under the record's C_SYSTEMINFO_TYPE, whereas Del and Chg take the type as an argument.
Boolean cscfDHSetSystemInfo(R_CSCF_SYSTEM_INFO* sysInfo)
{
    return idSet(&T_SysParaShm::mR_SYSTEM_INFOUId, sysInfo, keySysInfo);
}
Boolean cscfDHDelSystemInfo(B_systemInfoType sysInfoType)
{
    return idDel(&T_SysParaShm::mR_SYSTEM_INFOUId, (xi32)sysInfoType);
}
Boolean cscfDHChgSystemInfo(B_systemInfoType sysInfoType, R_CSCF_SYSTEM_INFO* sysInfo)
{
    return idChg(&T_SysParaShm::mR_SYSTEM_INFOUId, (xi32)sysInfoType, sysInfo);
}

// The uid is the record's C_TIMER_ID; a null record is refused with an error text.
Boolean cscfDHSetTimerInfo(R_CSCF_TIMER_INFO* timerInfo)
{
    return idSet(&T_SysParaShm::mR_TIMER_INFOUId, timerInfo, keyTimer);
}
Boolean cscfDHDelTimerInfo(B_TimerType timerType)
{
    return idDel(&T_SysParaShm::mR_TIMER_INFOUId, (xi32)timerType);
}
Boolean cscfDHChgTimerInfo(B_TimerType timerType, R_CSCF_TIMER_INFO* timerInfo)
{
    return idChg(&T_SysParaShm::mR_TIMER_INFOUId, (xi32)timerType, timerInfo);
}

Boolean cscfDHSetAuthData(R_CSCF_AUTH_DATA* authData)
{
    return idSet(&T_SysParaShm::mR_AUTH_DATAUId, authData, keyAuth);
}
// authAlg is used directly as the uid, so it has to be the value that C_AUTH_IDX had when the row
// was set.
Boolean cscfDHDelAuthData(xui32 authAlg)
{
    return idDel(&T_SysParaShm::mR_AUTH_DATAUId, (xi32)authAlg);
}
Boolean cscfDHChgAuthData(xui32 authAlg, R_CSCF_AUTH_DATA* authData)
{
    return idChg(&T_SysParaShm::mR_AUTH_DATAUId, (xi32)authAlg, authData);
}

// One row per C_SYS_TYPE, since that field is the uid.
Boolean cscfDHSetLDInfo(R_CSCF_LD_INFO* ldInfo)
{
    return idSet(&T_SysParaShm::mR_LD_INFOUId, ldInfo, keyLd);
}
Boolean cscfDHDelLDInfo(B_sysType sysType)
{
    return idDel(&T_SysParaShm::mR_LD_INFOUId, (xi32)sysType);
}
Boolean cscfDHChgLDInfo(B_sysType sysType, R_CSCF_LD_INFO* ldInfo)
{
    return idChg(&T_SysParaShm::mR_LD_INFOUId, (xi32)sysType, ldInfo);
}
// Searches by content because the uid of this table is the system type. The text must match in
// full and in case; null gives null.
R_CSCF_LD_INFO* cscfDHGetLDInfoByDomain(const xc8* domain)
{
    return ldSearch(domain, false);
}
R_CSCF_LD_INFO* cscfDHGetLDInfoByIp(const xc8* ipaddr)
{
    return ldSearch(ipaddr, true);
}

Boolean cscfDHSetOvldConf(R_CSCF_OVLD_CONF* ovldConf)
{
    return idSet(&T_SysParaShm::mR_OVLD_CONFUId, ovldConf, keyOvld);
}
Boolean cscfDHDelOvldConf(xui16 hostId)
{
    // Widening through an unsigned type keeps large host ids positive: 65535 stays 65535 and does
    // not become -1.
    return idDel(&T_SysParaShm::mR_OVLD_CONFUId, (xi32)(xui32)hostId);
}
Boolean cscfDHChgOvldConf(xui16 hostId, R_CSCF_OVLD_CONF* ovldConf)
{
    return idChg(&T_SysParaShm::mR_OVLD_CONFUId, (xi32)(xui32)hostId, ovldConf);
}

Boolean cscfDHSetNumPlan(R_CSCF_NUM_PLAN* numPlan)
{
    return idSet(&T_SysParaShm::mR_NUM_PLANUId, numPlan, keyNumPlan);
}
Boolean cscfDHDelNumPlan(xui32 numPlanIdx)
{
    return idDel(&T_SysParaShm::mR_NUM_PLANUId, (xi32)numPlanIdx);
}
// Unlike the other Chg functions for id tables it takes no uid: the record's C_NUMPLAN_IDX picks
// the row, so a row cannot be given another index this way.
Boolean cscfDHChgNumPlan(R_CSCF_NUM_PLAN* numPlan)
{
    R_CSCF_NUM_PLANShmUId_2_* p = part(&T_SysParaShm::mR_NUM_PLANUId, "mModify");
    if (p == nullptr)
        return uFalse;
    // The family refuses a null record with its own text.
    return numPlan != nullptr ? p->mModify(keyNumPlan(numPlan), numPlan) : p->mModify(0, nullptr);
}

// --- Home domains ------------------------------------------------------------------

R_CSCF_HOME_DOMAIN* cscfDHGetDefDomain()
{
    // Read on every call: a change of the item or of the domains shows.
    R_CSCF_SYSTEM_INFO* def = cscfDHGetSystemInfo(systemInfoType_defHomeDomain);
    // Without the default-domain item there is nothing to compare with. Null also results when the
    // item names a domain that is not in the table.
    if (def == nullptr)
        return nullptr;
    return hashWalk<R_CSCF_HOME_DOMAIN>(&T_SysParaShm::mR_HOME_DOMAINHash, [def](const R_CSCF_HOME_DOMAIN* r) {
        // Both texts are fixed-size fields of rows, so each side is given its own room.
        return textEq(r->C_DOMAIN, sizeof(r->C_DOMAIN), def->C_VALUE, sizeof(def->C_VALUE));
    });
}

// Walks the table because the key also holds the index, which the caller does not have. If a
// domain is stored under several indexes, the first one met is returned.
R_CSCF_HOME_DOMAIN* cscfDHMatchDomain(const xc8* domain)
{
    if (domain == nullptr)
        return nullptr;
    return hashWalk<R_CSCF_HOME_DOMAIN>(&T_SysParaShm::mR_HOME_DOMAINHash, [domain](const R_CSCF_HOME_DOMAIN* r) {
        return fieldIs(r->C_DOMAIN, sizeof(r->C_DOMAIN), domain);
    });
}

// Also a walk, as the index is only half of the key.
R_CSCF_HOME_DOMAIN* cscfDHGetDomain(xui32 index)
{
    return hashWalk<R_CSCF_HOME_DOMAIN>(&T_SysParaShm::mR_HOME_DOMAINHash,
                                        [index](const R_CSCF_HOME_DOMAIN* r) { return r->C_DOMAIN_SHM_IDX == index; });
}

Boolean cscfDHSetHomeDomain(R_CSCF_HOME_DOMAIN* homeDomain)
{
    if (homeDomain == nullptr) {
        genErrSet("Invalid NULL Input for GenShmHash::mInsert()");
        return uFalse;
    }
    R_CSCF_HOME_DOMAINShmHash_2_* p = part(&T_SysParaShm::mR_HOME_DOMAINHash, "mInsert");
    T_homeDomainKey               k;
    // The part is tested first, so its error text is not replaced by one about the key. The read
    // of C_DOMAIN is bounded by the field's size.
    if (p == nullptr ||
        !homeKeyOf(&k, homeDomain->C_DOMAIN, sizeof(homeDomain->C_DOMAIN), homeDomain->C_DOMAIN_SHM_IDX))
        return uFalse;
    return p->mInsert(&k, sizeof(k), homeDomain) != nullptr ? uTrue : uFalse;
}

Boolean cscfDHDelHomeDomain(const xc8* domain)
{
    // Tested before the walk, because the comparison would read through the pointer.
    if (domain == nullptr)
        return uFalse;
    return hashDelFirst<R_CSCF_HOME_DOMAIN>(&T_SysParaShm::mR_HOME_DOMAINHash, [domain](const R_CSCF_HOME_DOMAIN* r) {
        return fieldIs(r->C_DOMAIN, sizeof(r->C_DOMAIN), domain);
    });
}

// If several domains carry the same index, one call removes only the first that the walk meets.
Boolean cscfDHDelHomeDomain(xui32 index)
{
    return hashDelFirst<R_CSCF_HOME_DOMAIN>(&T_SysParaShm::mR_HOME_DOMAINHash,
                                            [index](const R_CSCF_HOME_DOMAIN* r) { return r->C_DOMAIN_SHM_IDX == index; });
}

namespace {

// The entry is found by the key built from the new record. A record with another domain or index
// makes another key, so the entry under the old key is not touched; a rename takes a delete and a
// set.
Boolean chgHomeDomain(R_CSCF_HOME_DOMAIN* homeDomain)
{
    if (homeDomain == nullptr) {
        genErrSet("Invalid NULL Input for GenShmHash::mUpdate()");
        return uFalse;
    }
    R_CSCF_HOME_DOMAINShmHash_2_* p = part(&T_SysParaShm::mR_HOME_DOMAINHash, "mUpdate");
    T_homeDomainKey               k;
    if (p == nullptr ||
        !homeKeyOf(&k, homeDomain->C_DOMAIN, sizeof(homeDomain->C_DOMAIN), homeDomain->C_DOMAIN_SHM_IDX))
        return uFalse;
    return p->mUpdate(&k, sizeof(k), homeDomain);
}

} // namespace

// The first argument only selects this overload and is otherwise ignored; the record decides which
// entry changes. The same goes for the overload that takes an index.
Boolean cscfDHChgHomeDomain(const xc8*, R_CSCF_HOME_DOMAIN* homeDomain)
{
    return chgHomeDomain(homeDomain);
}
Boolean cscfDHChgHomeDomain(xui32, R_CSCF_HOME_DOMAIN* homeDomain)
{
    return chgHomeDomain(homeDomain);
}

// --- Diameter peers ------------------------------------------------------------------

R_CSCF_DIA_PEER* cscfDHGetDiaPeer(B_sysType sysType, const xc8* identity)
{
    R_CSCF_DIA_PEERShmHash_2_* p = part(&T_SysParaShm::mR_DIA_PEERHash, "mLookup");
    T_diaPeerKey               k;
    R_CSCF_DIA_PEER*           row = nullptr;
    // A caller's text has no field size, so room is the largest value and the identity must end in
    // a NUL. An identity of more than 64 characters gives null and sets an error text.
    if (p == nullptr || identity == nullptr || !peerKeyOf(&k, identity, (xsize_t)-1, sysType))
        return nullptr;
    // System type and identity make up the full key, so this is a direct lookup without a walk.
    return p->mLookup(&k, sizeof(k), &row) ? row : nullptr;
}

DiaPeerList* cscfDHGetDiaPeer(B_sysType sysType, B_diaPeerType peerType)
{
    DiaPeerList& l = gDiaPeerList;
    // Reset before the walk, so a missing table also ends with an empty list and a null result.
    l.mDiaPeerCnt = 0;
    // The list holds 50 rows: the walk ends with what was gathered.
    hashWalk<R_CSCF_DIA_PEER>(&T_SysParaShm::mR_DIA_PEERHash, [&](const R_CSCF_DIA_PEER* r) {
        // Rows are copied, so later changes in the table do not show in the list. The index stays
        // in range because the walk stops as soon as the count reaches the limit.
        if (r->C_SYS_TYPE == sysType && r->C_PEER_TYPE == peerType)
            memcpy(&l.mDiaPeer[l.mDiaPeerCnt++], r, sizeof(*r));
        return l.mDiaPeerCnt >= CSCF_DIA_PEER_LIST_MAX;
    });
    // A caller gets null instead of an empty list. The list itself is shared and holds only until
    // the next call, which may ask for other types.
    return l.mDiaPeerCnt > 0 ? &l : nullptr;
}

// Returns the first row of both types whose C_IS_DEFAULT_ROUTING is exactly 1, or null. At the
// debug level used, each visited row gives a line with the wanted and found values.
R_CSCF_DIA_PEER* cscfDHGetDiaPeerDefRoute(B_sysType sysType, B_diaPeerType peerType)
{
    return hashWalk<R_CSCF_DIA_PEER>(&T_SysParaShm::mR_DIA_PEERHash, [&](const R_CSCF_DIA_PEER* r) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "INPUT:MY_TYPE[%d]|PEER_TYPE[%d] --- MY_TYPE[%d]|PEER_TYPE[%d]|D_ROUTING[%d]",
             (int)sysType, (int)peerType, (int)r->C_SYS_TYPE, (int)r->C_PEER_TYPE, (int)r->C_IS_DEFAULT_ROUTING);
        return r->C_SYS_TYPE == sysType && r->C_PEER_TYPE == peerType && r->C_IS_DEFAULT_ROUTING == 1;
    });
}

Boolean cscfDHDelDiaPeer(B_sysType sysType, const xc8* identity)
{
    R_CSCF_DIA_PEERShmHash_2_* p = part(&T_SysParaShm::mR_DIA_PEERHash, "mDelete");
    T_diaPeerKey               k;
    // A null or overlong identity is refused before the table is asked.
    if (p == nullptr || identity == nullptr || !peerKeyOf(&k, identity, (xsize_t)-1, sysType))
        return uFalse;
    return p->mDelete(&k, sizeof(k));
}

// System type and identity of the record select the entry, so neither can be changed here; that
// takes a delete and a set.
Boolean cscfDHChgDiaPeer(R_CSCF_DIA_PEER* diaPeer)
{
    if (diaPeer == nullptr) {
        genErrSet("Invalid NULL Input for GenShmHash::mUpdate()");
        return uFalse;
    }
    R_CSCF_DIA_PEERShmHash_2_* p = part(&T_SysParaShm::mR_DIA_PEERHash, "mUpdate");
    T_diaPeerKey               k;
    if (p == nullptr || !peerKeyOf(&k, diaPeer->C_IDENTITY, sizeof(diaPeer->C_IDENTITY), diaPeer->C_SYS_TYPE))
        return uFalse;
    return p->mUpdate(&k, sizeof(k), diaPeer);
}

Boolean cscfDHSetDiaPeer(R_CSCF_DIA_PEER* diaPeer)
{
    if (diaPeer == nullptr) {
        genErrSet("Invalid NULL Input for GenShmHash::mInsert()");
        return uFalse;
    }
    R_CSCF_DIA_PEERShmHash_2_* p = part(&T_SysParaShm::mR_DIA_PEERHash, "mInsert");
    T_diaPeerKey               k;
    // The identity is read within its field, which may be filled without a NUL, and not as the
    // open-ended text that the lookup and delete calls take.
    if (p == nullptr || !peerKeyOf(&k, diaPeer->C_IDENTITY, sizeof(diaPeer->C_IDENTITY), diaPeer->C_SYS_TYPE))
        return uFalse;
    return p->mInsert(&k, sizeof(k), diaPeer) != nullptr ? uTrue : uFalse;
}

// Hands out the table object itself without its type, so the caller has to cast it back to
// R_CSCF_DIA_PEERShmHash. Null means that there is no segment object or the table was not opened.
void* ccGetDiaPeerShm()
{
    return gSysParaShm != nullptr ? static_cast<void*>(gSysParaShm->mR_DIA_PEERHash) : nullptr;
}
