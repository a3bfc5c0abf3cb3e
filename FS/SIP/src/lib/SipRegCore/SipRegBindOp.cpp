// Binding rows and the AOR and private-identity indexes.
#include "FS/SIP/SipRegCore/SipRegBindOp.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "FS/SIP/SipCom/SipCtxIdSeq.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {

// Creates, finds, restores and removes the rows that hold registration bindings, and keeps two
// indexes that lead from an AOR or a private identity to binding ids. The operations reach pool
// and tables through ctxMgr, so they fail once the core is stopped. A lookup goes from text to an
// index entry and from its ids to rows, where sipRegFindBindCtx rejects an id the row no longer
// carries. Removal takes the index entries out while the row still holds its keys, then wipes
// credentials, then frees the row.
const char kSrc[] = "SipRegBindOp.cpp";

#define REG_SPAN(fn) SipRegSpan span(kSrc, fn, __LINE__)

// The segment's manager of a started core; null once terminated.
SipRegCtxMgr* ctxMgr()
{
    // Each link is tested because the core may not be started or may already be terminated. Later
    // code relies on this: after a non-null result, sInstance is used without another test.
    SipRegEntity* ent = SipRegEntity::sInstance;
    if (ent == nullptr || ent->mRegDataMgr == nullptr || ent->mRegDataMgr->mRegCtxMgr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "registration core not running");
        return nullptr;
    }
    SipRegCtxMgr* mgr = ent->mRegDataMgr->mRegCtxMgr;
    if (mgr->mBindShmUId == nullptr || mgr->mAorShmHash == nullptr || mgr->mPridShmHash == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "registration segment not open");
        return nullptr;
    }
    return mgr;
}

// True means the argument is bad and the caller must return failure; the three helpers share this
// sense.
bool nullArg(const void* p, const char* name) { return sipRegNullArg(p, name, kSrc); }
bool emptyArg(const xc8* s, const char* name) { return sipRegEmptyArg(s, name, kSrc); }
bool zeroId(SipRegBindId bindId) { return sipRegZeroId(bindId, kSrc); }

// N is deduced from the destination array, so a plain pointer will not compile here. Longer text
// is cut to N - 1 characters and terminated; null gives an empty string.
template <size_t N> void copyText(xc8 (&dst)[N], const xc8* src)
{
    snprintf(dst, N, "%s", src == nullptr ? "" : src);
}
// One algorithm over two indexes of one value layout.
struct AorIdx {
    typedef AorShmHash     Tbl;
    typedef SipRegAor2Bind Val;
    static constexpr const char* sTbl = "REG_AOR_HASH";
    static constexpr const char* sWhat = "aor";
    static Tbl* sGet(SipRegCtxMgr* m) { return m->mAorShmHash; }
    // Returns the array by reference and not as a pointer, since copyText needs its size.
    static auto& sText(Val* v) { return v->mAor; }
};
// Must offer the same names as AorIdx, because the three templates below reach the table through
// them.
struct PridIdx {
    typedef PridShmHash     Tbl;
    typedef SipRegPrid2Bind Val;
    static constexpr const char* sTbl = "REG_PRID_HASH";
    static constexpr const char* sWhat = "prid";
    static Tbl* sGet(SipRegCtxMgr* m) { return m->mPridShmHash; }
    static auto& sText(Val* v) { return v->mPrid; }
};

// Sets *out on success and leaves it alone otherwise. Callers that go on to remove ids copy
// mBindList first, since removing the last id deletes the entry.
template <class I> Boolean idxLookup(SipRegCtxMgr* mgr, const xc8* text, xui8 clustId, typename I::Val** out)
{
    SipRegAorHashKey key;
    xui32            len = sipRegMakeAorHashKey(&key, text);
    typename I::Val* val = nullptr;
    if (!I::sGet(mgr)->mLookup(clustId, key.aor, len, &val, nullptr, nullptr, uFalse)) {
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "FAIL %s->mLookup(clustId:%d %s:%s)", I::sTbl, (int)clustId, I::sWhat,
             text);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "OK %s->mLookup(clustId:%d %s:%s) bindCnt:%d", I::sTbl, (int)clustId, I::sWhat,
         text, (int)val->mBindCnt);
    *out = val;
    return uTrue;
}

// The id under the key in one locked step: held already, a free place, a
// full entry, or a new entry.
template <class I> Boolean idxInsert(SipRegBindId bindId, const xc8* text, xui8 clustId)
{
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    SipRegAorHashKey key;
    xui32            len = sipRegMakeAorHashKey(&key, text);
    // Set inside the lambda because Keep is returned for a duplicate, a newly filled place and a
    // full entry alike, so the action alone cannot tell the full case.
    bool             full = false;
    Boolean          ok = I::sGet(mgr)->mEdit(clustId, key.aor, len, [&](typename I::Val* cur, typename I::Val* fresh) {
        if (cur == nullptr) {
            copyText(I::sText(fresh), text);
            fresh->mBindCnt = 1;
            fresh->mBindList[0] = bindId;
            return genShmHashEdit_Insert;
        }
        // The scan goes on past the first free place, because the id may sit further back. With
        // places 7, 0, 9, inserting 9 finds it at index 2 and changes nothing; inserting 8 fills
        // index 1 and raises the count from 2 to 3.
        xi32 freeAt = -1;
        for (xi32 i = 0; i < (xi32)SIP_REG_MAX_BIND_PER_KEY; i++) {
            if (cur->mBindList[i] == bindId)
                return genShmHashEdit_Keep;
            if (cur->mBindList[i] == 0 && freeAt < 0)
                freeAt = i;
        }
        if (freeAt < 0 || cur->mBindCnt >= SIP_REG_MAX_BIND_PER_KEY) {
            full = true;
            return genShmHashEdit_Keep;
        }
        cur->mBindList[freeAt] = bindId;
        cur->mBindCnt++;
        return genShmHashEdit_Keep;
    });
    if (full) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) too many binding (%s:%s)", (unsigned long)bindId, I::sWhat, text);
        return uFalse;
    }
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL %s->mInsert(%s:%s err:%s)", (unsigned long)bindId, I::sTbl,
             I::sWhat, text, errorData.string);
        return uFalse;
    }
    return uTrue;
}

// The id out from under the key; the last one out deletes the entry.
template <class I> Boolean idxDelete(SipRegBindId bindId, const xc8* text, xui8 clustId)
{
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    SipRegAorHashKey key;
    xui32            len = sipRegMakeAorHashKey(&key, text);
    bool             deleting = false;
    Boolean          ok = I::sGet(mgr)->mEdit(clustId, key.aor, len, [&](typename I::Val* cur, typename I::Val*) {
        // A missing entry or a zero count is left as it is, which also keeps the count from
        // dropping below zero.
        if (cur == nullptr || cur->mBindCnt == 0)
            return genShmHashEdit_Keep;
        // The place is zeroed and the list not closed up, so idxInsert can reuse the hole. With
        // ids 7 and 9, deleting 7 leaves 0 and 9 with count 1; deleting 9 brings the count to 0
        // and the entry goes.
        for (xui32 i = 0; i < SIP_REG_MAX_BIND_PER_KEY; i++) {
            if (cur->mBindList[i] == bindId) {
                cur->mBindList[i] = 0;
                cur->mBindCnt--;
                break;
            }
        }
        deleting = cur->mBindCnt == 0;
        return deleting ? genShmHashEdit_Delete : genShmHashEdit_Keep;
    });
    if (!ok && deleting)
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL %s->mDelete(%s:%s err:%s)", (unsigned long)bindId, I::sTbl,
             I::sWhat, text, errorData.string);
    // An id or entry that was not there counts as success, so deleting twice does no harm.
    return uTrue;
}

// The canonical form of an associated URI, or null.
const xc8* canonical(SipRegBindId bindId, const xc8* uri)
{
    // Static, so the returned text lasts only until the next call; assocUris finishes with one
    // result before asking for the next.
    static xc8 buf[SIP_REG_URI_LEN];
    xc8        in[SIP_REG_URI_LEN];
    copyText(in, uri);
    xui32 len = 0;
    // A length equal to the buffer size is refused too, because the terminator below needs
    // buf[len] to lie inside the buffer.
    if (sipMsgEncodeSipUri2Canonical(in, buf, sizeof(buf), &len, uFalse) != sipRtn_OK || len >= sizeof(buf)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(bindId:0x%lx assocUri:%s)",
             (unsigned long)bindId, uri);
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

// Each associated URI (other than aor) in or out; their failures are logged
// only.
void assocUris(SipRegBindCtx* b, bool insert)
{
    xui32 cnt = b->assocUriList.mAssocUriCnt;
    // Capped because the loop indexes mAssocUriList with it.
    if (cnt > SIP_REG_MAX_ASSOC_URI)
        cnt = SIP_REG_MAX_ASSOC_URI;
    const char* op = insert ? "sipRegInsertAorHash" : "sipRegDeleteAorHash";
    for (xui32 i = 0; i < cnt; i++) {
        xc8 uri[SIP_REG_URI_LEN];
        uStrCopyField(uri, b->assocUriList.mAssocUriList[i]);
        if (uri[0] == '\0')
            continue;
        // The binding's own AOR is left to the callers, which handle it under their own flag. Two
        // URIs with one canonical form do no harm: the second insert finds the id present, the
        // second delete finds it gone.
        const xc8* can = canonical(b->bindId, uri);
        if (can == nullptr || strcmp(can, b->aor) == 0)
            continue;
        Boolean ok = insert ? sipRegInsertAorHash(b->bindId, can, b->clustId)
                            : sipRegDeleteAorHash(b->bindId, can, b->clustId);
        if (ok)
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "OK %s(bindId:0x%lx assocUri:%s canAor:%s)", op,
                 (unsigned long)b->bindId, uri, can);
        else
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL %s(bindId:0x%lx assocUri:%s canAor:%s)", op,
                 (unsigned long)b->bindId, uri, can);
    }
}

// The binding's field of a key kind; null for an unknown kind.
const xc8* keyField(SipRegBindCtx* b, xui8 keyType)
{
    switch (keyType) {
    case SIP_REG_KEY_CONTACT:
        return b->canContact;
    case SIP_REG_KEY_PRID:
        return b->prid;
    case SIP_REG_KEY_CALL_ID:
        return b->sipCallId;
    default:
        return nullptr;
    }
}

// A live binding of an AOR's place, or null after taking a dead id out.
SipRegBindCtx* placeBinding(SipRegBindId id, const xc8* aor, xui8 clustId)
{
    // An id is dead when its row is free or holds a different id. Taking it out may delete the
    // whole index entry, so the caller must not be reading from that entry.
    SipRegBindCtx* b = nullptr;
    if (sipRegFindBindCtx(id, &b))
        return b;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc,
         "invalid bindId(0x%lx). bindId(0x%lx) exists in AorHashTable but not in BindCtx", (unsigned long)id,
         (unsigned long)id);
    sipRegDeleteAorHash(id, aor, clustId);
    return nullptr;
}

// Nothing of a freed row may still tell credentials, here or on the mate.
void clearCredentials(SipRegBindCtx* b)
{
    // explicit_bzero is used because the compiler may drop a plain memset of memory that is not
    // read afterwards.
    explicit_bzero(&b->multiAuthInfo, sizeof(b->multiAuthInfo));
    explicit_bzero(b->nonce, sizeof(b->nonce));
    explicit_bzero(b->opaque, sizeof(b->opaque));
}

} // namespace

// Takes a free row from the pool, empties it and gives it an id made of row index, sequence,
// instance and cluster. The row is in no index until the insert functions are called for it.
Boolean sipRegGetBindCtx(xui8 clustId, xui8 instId, SipRegBindCtx** ppBindCtx)
{
    REG_SPAN("sipRegGetBindCtx");
    if (nullArg(ppBindCtx, "ppBindCtx"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    xi32           uid = 0;
    SipRegBindCtx* b = nullptr;
    if (!mgr->mBindShmUId->mPreSet(clustId, &uid, &b)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL REG_BIND_UID->mPreSet err(%s)", errorData.string);
        return uFalse;
    }
    const xui16 lastSeq = b->idSeq; // the row's previous id, still named by late commands
    memset(static_cast<void*>(b), 0, sizeof(*b));
    b->clustId = clustId;
    b->instId = instId;
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    // The clock's seconds go into the new sequence along with the old one. sipRegFindBindCtx
    // compares whole ids, so an id from the row's earlier use fails to match once the sequence
    // differs.
    b->idSeq = sipCtxIdSeq(lastSeq, (xui64)now.tv_sec);
    SipRegBindIdType id;
    // Zeroing the whole value first leaves no stray bits outside the four fields, which matters
    // because ids are compared as plain numbers.
    id.val = 0;
    id.s.idx = (xui32)uid;
    id.s.seq = b->idSeq;
    id.s.instId = instId;
    id.s.clustId = clustId;
    // A nonzero bindId marks the row as in use; removal sets it back to 0.
    b->bindId = id.val;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx %lu) new SipRegBindCtx created.(clustId:%d instId:%d uid:%d)",
         (unsigned long)b->bindId, (unsigned long)b->bindId, (int)clustId, (int)instId, (int)uid);
    *ppBindCtx = b;
    return uTrue;
}

// Puts a ready record into the given row and keeps the id it brings, unlike sipRegGetBindCtx,
// which makes a new one. It adds nothing to the indexes.
Boolean sipRegSetBindCtx(xui8 clustId, xi32 uid, SipRegBindCtx* pBindCtx)
{
    REG_SPAN("sipRegSetBindCtx");
    if (nullArg(pBindCtx, "pBindCtx"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    // The sequence sits in bits 32 to 47 of the id: 0x0102000500000007 shifted right by 32 is
    // 0x01020005, and the cast keeps 0x0005. sipRegGetBindCtx continues from idSeq when the row is
    // taken again, so it must match the id.
    pBindCtx->idSeq = (xui16)(pBindCtx->bindId >> 32);
    if (!mgr->mBindShmUId->mISet(clustId, uid, pBindCtx, nullptr, uFalse)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL REG_BIND_UID->mISet(clustId:%d uid:%d bindId:0x%lx) err(%s)",
             (int)clustId, (int)uid, (unsigned long)pBindCtx->bindId, errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx %lu) new SipRegBindCtx set.(clustId:%d uid:%d)",
         (unsigned long)pBindCtx->bindId, (unsigned long)pBindCtx->bindId, (int)clustId, (int)uid);
    return uTrue;
}

// Turns an id into its row by cluster and row index, then checks that the row still carries that
// very id. *ppBindCtx is written only on success.
Boolean sipRegFindBindCtx(SipRegBindId bindId, SipRegBindCtx** ppBindCtx)
{
    REG_SPAN("sipRegFindBindCtx");
    if (zeroId(bindId) || nullArg(ppBindCtx, "ppBindCtx"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    SipRegBindIdType id;
    id.val = bindId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx %lu) sipRegFindBindCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)bindId, (unsigned long)bindId, (int)id.s.clustId, (int)id.s.instId, (int)id.s.idx);
    SipRegBindCtx* b = nullptr;
    if (!mgr->mBindShmUId->mFind(sipRegGetClustId(bindId), (xi32)sipRegGetUId(bindId), &b) || b == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL REG_BIND_UID->mFind", (unsigned long)bindId);
        return uFalse;
    }
    // Rows are reused, so the index alone proves nothing. An id with index 7 and sequence 5 fails
    // here if row 7 now holds sequence 6, or if it was freed and holds 0.
    if (b->bindId != bindId) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId differenct bindId(%lu VS %lu)", (unsigned long)bindId,
             (unsigned long)b->bindId);
        return uFalse;
    }
    *ppBindCtx = b;
    return uTrue;
}

// The entry may still list ids whose rows are gone, so each id has to be resolved with
// sipRegFindBindCtx before use.
Boolean sipRegGetAor2Bind(const xc8* aor, xui8 clustId, SipRegAor2Bind** ppAor2Bind)
{
    REG_SPAN("sipRegGetAor2Bind");
    if (emptyArg(aor, "aor") || nullArg(ppAor2Bind, "ppAor2Bind"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    return mgr != nullptr && idxLookup<AorIdx>(mgr, aor, clustId, ppAor2Bind) ? uTrue : uFalse;
}

Boolean sipRegGetPrid2Bind(const xc8* prid, xui8 clustId, SipRegPrid2Bind** ppPrid2Bind)
{
    REG_SPAN("sipRegGetPrid2Bind");
    if (emptyArg(prid, "prid") || nullArg(ppPrid2Bind, "ppPrid2Bind"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    return mgr != nullptr && idxLookup<PridIdx>(mgr, prid, clustId, ppPrid2Bind) ? uTrue : uFalse;
}

// Repeating an insert for the same id succeeds without a change. A full entry, bad arguments or a
// stopped core give uFalse.
Boolean sipRegInsertAorHash(SipRegBindId bindId, const xc8* aor, xui8 clustId)
{
    REG_SPAN("sipRegInsertAorHash");
    if (zeroId(bindId) || emptyArg(aor, "aor"))
        return uFalse;
    return idxInsert<AorIdx>(bindId, aor, clustId);
}

// sipRegRemoveBindCtx undoes this insert only when flags.usePrid is set, so the flag has to go
// with the entry.
Boolean sipRegInsertPridHash(SipRegBindId bindId, const xc8* prid, xui8 clustId)
{
    REG_SPAN("sipRegInsertPridHash");
    if (zeroId(bindId) || emptyArg(prid, "prid"))
        return uFalse;
    return idxInsert<PridIdx>(bindId, prid, clustId);
}

Boolean sipRegDeleteAorHash(SipRegBindId bindId, const xc8* aor, xui8 clustId)
{
    REG_SPAN("sipRegDeleteAorHash");
    if (zeroId(bindId) || emptyArg(aor, "aor"))
        return uFalse;
    return idxDelete<AorIdx>(bindId, aor, clustId);
}

// The prid must be the one the id was inserted under; another one leaves the old entry untouched
// and still returns uTrue.
Boolean sipRegDeletePridHash(SipRegBindId bindId, const xc8* prid, xui8 clustId)
{
    REG_SPAN("sipRegDeletePridHash");
    if (zeroId(bindId) || emptyArg(prid, "prid"))
        return uFalse;
    return idxDelete<PridIdx>(bindId, prid, clustId);
}

Boolean sipRegInsertAorsInHash(SipRegBindCtx* pBindCtx, Boolean doInsBindAor)
{
    REG_SPAN("sipRegInsertAorsInHash");
    if (nullArg(pBindCtx, "pBindCtx") || zeroId(pBindCtx->bindId))
        return uFalse;
    // Tested up front, so a stopped core is reported as a failure even though assocUris returns
    // nothing.
    if (ctxMgr() == nullptr)
        return uFalse;
    assocUris(pBindCtx, true);
    if (doInsBindAor && !sipRegInsertAorHash(pBindCtx->bindId, pBindCtx->aor, pBindCtx->clustId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegInsertAorHash(bindId:0x%lx aor:%s)",
             (unsigned long)pBindCtx->bindId, pBindCtx->aor);
        return uFalse;
    }
    return uTrue;
}

// Rebuilds the keys from assocUriList and aor, so it must run before either is changed; otherwise
// the old entries keep this id. A failed entry is logged and the result stays uTrue, which lets a
// removal carry on.
Boolean sipRegDeleteAorsInHash(SipRegBindCtx* pBindCtx, Boolean doDelBindAor)
{
    REG_SPAN("sipRegDeleteAorsInHash");
    if (nullArg(pBindCtx, "pBindCtx") || zeroId(pBindCtx->bindId))
        return uFalse;
    if (ctxMgr() == nullptr)
        return uFalse;
    assocUris(pBindCtx, false);
    if (doDelBindAor && !sipRegDeleteAorHash(pBindCtx->bindId, pBindCtx->aor, pBindCtx->clustId))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegDeleteAorHash(bindId:0x%lx aor:%s)",
             (unsigned long)pBindCtx->bindId, pBindCtx->aor);
    return uTrue;
}

// Searches one AOR's bindings for the first whose canonical contact, private identity or Call-ID
// equals key. ppBindCtx may be null for a pure existence test.
Boolean sipRegFindBindCtx(xui8 clustId, const xc8* aor, const xc8* key, xui8 keyType, SipRegBindCtx** ppBindCtx)
{
    REG_SPAN("sipRegFindBindCtx");
    if (emptyArg(aor, "aor") || emptyArg(key, "key"))
        return uFalse;
    SipRegAor2Bind* ent = nullptr;
    if (ctxMgr() == nullptr)
        return uFalse;
    if (!sipRegGetAor2Bind(aor, clustId, &ent)) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "FAIL sipRegGetAor2Bind(aor:%s clustId:%d)", aor, (int)clustId);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "OK sipRegGetAor2Bind(clustId:%d aor:%s) bindCnt:%d", (int)clustId, aor,
         (int)ent->mBindCnt);
    if (ent->mBindCnt == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "any binding(aor:%s clustId:%d) is not existed", aor, (int)clustId);
        return uFalse;
    }
    // Places are read once each: a dead id's removal may delete the entry.
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    memcpy(ids, ent->mBindList, sizeof(ids));
    // Zero places are skipped and do not end the scan, since deletions can leave holes anywhere in
    // the list.
    for (SipRegBindId id : ids) {
        if (id == 0)
            continue;
        SipRegBindCtx* b = placeBinding(id, aor, clustId);
        if (b == nullptr)
            continue;
        const xc8* field = keyField(b, keyType);
        // The kind is judged only once a live binding is at hand, and an unknown kind ends the
        // whole search there.
        if (field == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid keyType(%d)", (int)keyType);
            return uFalse;
        }
        if (strncmp(field, key, SIP_REG_URI_LEN) == 0) {
            ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "OK find binding(clustId:%d aor:%s key:%s)", (int)clustId, aor, LogText(key).mBuf);
            if (ppBindCtx != nullptr)
                *ppBindCtx = b;
            return uTrue;
        }
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "key value are different(bindId:0x%lx key:%s targetKey:%s)",
             (unsigned long)id, LogText(key).mBuf, LogText(field).mBuf);
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "NOK find binding(clustId:%d aor:%s key:%s)", (int)clustId, aor, LogText(key).mBuf);
    return uFalse;
}

// Detaches the binding from its timers, transaction, index entries and the binding it replaces,
// then frees the row. Trouble in a middle step is logged and the removal goes on; only bad
// arguments, a stopped core or a failed mReset give uFalse.
Boolean sipRegRemoveBindCtx(SipRegBindCtx* pBindCtx, Boolean stopTimer)
{
    REG_SPAN("sipRegRemoveBindCtx");
    if (nullArg(pBindCtx, "pBindCtx") || zeroId(pBindCtx->bindId))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr)
        return uFalse;
    SipRegBindId bindId = pBindCtx->bindId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) sipRegRemoveBindCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)bindId, (int)pBindCtx->clustId, (int)pBindCtx->instId, (int)sipRegGetUId(bindId));
    if (stopTimer)
        sipRegCancelTimer(pBindCtx, sipRegTimerId_all);
    if (pBindCtx->reqTrsId != 0) {
        SipTrsId trsId = pBindCtx->reqTrsId;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "terminate the transaction(trsId:0x%lx)", (unsigned long)trsId);
        SipEntity* sipEnt = SipRegEntity::sInstance->mSipEntity;
        void*      user = nullptr;
        if (sipTrsGetTrUserPtr(sipEnt, trsId, &user) == sipRtn_OK) {
            // The transaction's user pointer carries a binding id as a number and is not an
            // address to follow. A transaction that names another binding is left running.
            if ((SipRegBindId)(uintptr_t)user == bindId) {
                if (sipTermTrs(sipEnt, trsId, uTrue) != sipRtn_OK)
                    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipTermTrs(trsId:0x%lx)",
                         (unsigned long)bindId, (unsigned long)trsId);
            } else {
                ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) trsId(0x%lx) has invalid bindId(0x%lx)",
                     (unsigned long)bindId, (unsigned long)trsId, (unsigned long)(uintptr_t)user);
            }
        }
    }
    // Done while aor, assocUriList and prid are still in the row, because the index keys are built
    // from them.
    sipRegDeleteAorsInHash(pBindCtx, uTrue);
    if (pBindCtx->flags.usePrid && !sipRegDeletePridHash(bindId, pBindCtx->prid, pBindCtx->clustId))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipRegDataDeletePridHash(prid:%s)", (unsigned long)bindId,
             pBindCtx->prid);
    // This binding was taking over from another of the same UE. With it gone, the older one is no
    // longer being replaced, so its flag is lowered.
    if (pBindCtx->replaceBindId != 0) {
        SipRegBindCtx* old = nullptr;
        if (sipRegFindBindCtx(pBindCtx->replaceBindId, &old))
            old->flags.isSameUERegistering = 0;
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegFindBindCtx(replaceBindId:0x%lx)",
                 (unsigned long)bindId, (unsigned long)pBindCtx->replaceBindId);
    }
    // Cleared before the free reports the row, so the mate's copy is too.
    clearCredentials(pBindCtx);
    if (!mgr->mBindShmUId->mReset(sipRegGetClustId(bindId), (xi32)sipRegGetUId(bindId))) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "bindId:0x%lx) FAIL REG_BIND_UID->mReset err(%s)", (unsigned long)bindId,
             errorData.string);
        return uFalse;
    }
    // Code that still holds the row pointer, such as sipRegBindBsmRun, reads 0 here as removed.
    pBindCtx->bindId = 0;
    return uTrue;
}

// Resolves the id first, so an out-of-date id fails here and cannot remove the binding that now
// has the row.
Boolean sipRegRemoveBindCtx(SipRegBindId bindId, Boolean stopTimer)
{
    REG_SPAN("sipRegRemoveBindCtx");
    if (zeroId(bindId))
        return uFalse;
    SipRegBindCtx* b = nullptr;
    if (!sipRegFindBindCtx(bindId, &b)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipRegFindBindCtx", (unsigned long)bindId);
        return uFalse;
    }
    return sipRegRemoveBindCtx(b, stopTimer);
}

// Drops unfinished bindings of one AOR that have another Call-ID but the same contact or private
// identity. If the list holds one with the given Call-ID, one Registered, and one unfinished with
// the same contact, only the last is removed and cnt ends at 1.
Boolean sipClearAuthRegBindCtx(xui8 clustId, const xc8* aor, const xc8* callId, const xc8* contact, const xc8* prid)
{
    REG_SPAN("sipClearAuthRegBindCtx");
    if (emptyArg(aor, "aor") || emptyArg(callId, "callId") || emptyArg(contact, "contact"))
        return uFalse;
    if (ctxMgr() == nullptr)
        return uFalse;
    SipRegAor2Bind* ent = nullptr;
    if (!sipRegGetAor2Bind(aor, clustId, &ent)) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "FAIL sipRegGetAor2Bind(aor:%s clustId:%d)", aor, (int)clustId);
        return uTrue;
    }
    if (ent->mBindCnt == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "any binding(aor:%s clustId:%d) is not existed", aor, (int)clustId);
        return uFalse;
    }
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    memcpy(ids, ent->mBindList, sizeof(ids));
    // prid is optional; without it the contact alone decides. An empty prid must not be compared,
    // or it would match bindings that have none.
    bool  withPrid = prid != nullptr && prid[0] != '\0';
    xui32 cnt = 0;
    for (SipRegBindId id : ids) {
        if (id == 0)
            continue;
        SipRegBindCtx* b = placeBinding(id, aor, clustId);
        // The order of the enum values matters: each state from Registered upward is spared.
        if (b == nullptr || strncmp(b->sipCallId, callId, SIP_REG_URI_LEN) == 0 ||
            b->bindState >= sipRegBindState_Registered)
            continue;
        if (strncmp(b->canContact, contact, SIP_REG_URI_LEN) == 0) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find Garbage BindCtx[%lu] msg's contact:%s VS bind's contact:%s",
                 (unsigned long)id, LogText(contact).mBuf, LogText(b->canContact).mBuf);
        } else if (withPrid && strncmp(b->prid, prid, SIP_REG_URI_LEN) == 0) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "Find Garbage BindCtx[%lu] msg's prid:%s VS bind's prid:%s",
                 (unsigned long)id, LogText(prid).mBuf, LogText(b->prid).mBuf);
        } else {
            continue;
        }
        // The user holds the id of every binding it was told of.
        SipRegCtxRemoveFn fn = SipRegEntity::sInstance->mRegCtxRemoveHandler;
        // Told before the removal, so the handler can still look the binding up by its id.
        if (fn != nullptr)
            fn(id);
        // Goes by id and not through b: if the handler has removed the binding already, the lookup
        // fails and no other binding is hit.
        sipRegRemoveBindCtx(id, uTrue);
        cnt++;
    }
    if (cnt != 0)
        ULOG(LOG_DEB0, MOD_APP, kSrc, "find binding(clustId:%d aor:%s cnt:%d)", (int)clustId, aor, (int)cnt);
    else
        ULOG(LOG_DEB0, MOD_APP, kSrc, "NOK find binding(clustId:%d aor:%s", (int)clustId, aor);
    return uTrue;
}

// Stores one of several authentication items in the row. nNumItem counts from 0 and
// nNumberAuthItem is the total, so item 0 of 2 is logged as [1/2].
Boolean sipRegSetAuthBindCtx(SipRegBindCtx* pBindCtx, SipAuthInfo* pAuthInfo, xi32 nNumItem, xi32 nNumberAuthItem)
{
    REG_SPAN("sipRegSetAuthBindCtx");
    if (nullArg(pBindCtx, "pBindCtx") || zeroId(pBindCtx->bindId) || nullArg(pAuthInfo, "pAuthInfo"))
        return uFalse;
    if (pAuthInfo->mPrid[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "pAuthInfo->mPrid");
        return uFalse;
    }
    if (ctxMgr() == nullptr)
        return uFalse;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) authentication info.(%s) AuthItem[%d/%d]",
         (unsigned long)pBindCtx->bindId, STR_SipAuthInfo(pAuthInfo, nullptr, 0), (int)nNumItem + 1,
         (int)nNumberAuthItem);
    // The item lands in a fixed array of a replicated row: both numbers are
    // bounded before anything is written.
    if (nNumItem < 0 || nNumberAuthItem < 1 || nNumberAuthItem > (xi32)SIP_MAX_AUTH_ITEM ||
        nNumItem >= nNumberAuthItem) {
        // With a total of 2, items 0 and 1 pass and item 2 ends here.
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid auth. AuthItem is overed [%d/%d]",
             (unsigned long)pBindCtx->bindId, (int)nNumItem + 1, (int)nNumberAuthItem);
        return uFalse;
    }
    SipMultiAuthInfo* m = &pBindCtx->multiAuthInfo;
    m->mAuthItemNum = (xi8)nNumberAuthItem;
    m->mCurrAuthItem = 0;
    xc8 itemPrid[sizeof(pAuthInfo->mPrid)];
    uStrCopyField(itemPrid, pAuthInfo->mPrid);
    // The identity from the authentication data wins over the one in the row.
    if (strncmp(itemPrid, pBindCtx->prid, sizeof(pBindCtx->prid)) != 0) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "bindId:0x%lx different prid(%s/%s)", (unsigned long)pBindCtx->bindId,
             pBindCtx->prid, itemPrid);
        uStrCopyField(pBindCtx->prid, itemPrid);
    }
    // Each algorithm family has its own member of the union u, so mAlg decides which fields may be
    // read. An item that lacks what its family needs is refused before it is stored.
    switch (pAuthInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        if (pAuthInfo->u.digestMD5.u.mPasswd[0] == '\0') {
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid auth. param (no password)",
                 (unsigned long)pBindCtx->bindId);
            return uFalse;
        }
        break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
        if (pAuthInfo->u.digestAKA.mAuthInfoLen == 0 || pAuthInfo->u.digestAKA.mXresLen == 0) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid auth. param (no authInfo or no Xres)",
                 (unsigned long)pBindCtx->bindId);
            return uFalse;
        }
        break;
    case sipDigestAlg_MD5_ZQ:
        if (pAuthInfo->u.digestMD5ZQ.mNonceLen == 0 || pAuthInfo->u.digestMD5ZQ.mResponse[0] == '\0') {
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid auth. param (no Nonce or no Response)",
                 (unsigned long)pBindCtx->bindId);
            return uFalse;
        }
        break;
    default:
        return uFalse;
    }
    memcpy(&m->mAuthInfo[nNumItem], pAuthInfo, sizeof(SipAuthInfo));
    return uTrue;
}

// Counts the rows in use in one cluster. The result of mRebuild is ignored, and *pBindCnt is
// untouched on failure.
Boolean sipRegGetBindCnt(xui8 clustId, xui32* pBindCnt)
{
    REG_SPAN("sipRegGetBindCnt");
    if (nullArg(pBindCnt, "pBindCnt"))
        return uFalse;
    SipRegCtxMgr* mgr = ctxMgr();
    if (mgr == nullptr || !SipRegEntity::sInstance->mCheckClustId(clustId))
        return uFalse;
    (void)mgr->mBindShmUId->mRebuild(clustId);
    *pBindCnt = mgr->mBindShmUId->mGetHoldEleNum(clustId);
    return uTrue;
}

// Writes the binding into a record that sipRegSetBkpCtx can turn back into a row, so a field added
// to one must be added to the other. reqTrsId and replaceBindId are not carried; a restored row
// starts with both at 0.
Boolean sipRegGetBkpCtx(SipRegBindCtx* pBindCtx, SipRegBkpBinding* pBkpBinding)
{
    REG_SPAN("sipRegGetBkpCtx");
    if (nullArg(pBindCtx, "pBindCtx") || nullArg(pBkpBinding, "pBkpBinding"))
        return uFalse;
    if (ctxMgr() == nullptr)
        return uFalse;
    const SipRegBindCtx* b = pBindCtx;
    SipRegBkpBinding*    k = pBkpBinding;
    memset(static_cast<void*>(k), 0, sizeof(*k));
    // The id also carries cluster, instance and sequence, which is why they have no line of their
    // own.
    k->mBindId = b->bindId;
    uStrCopyField(k->mCanContact, b->canContact);
    uStrCopyField(k->mAor, b->aor);
    uStrCopyField(k->mContact, b->contact);
    k->mContactInfoFlag = b->contactInfoFlag;
    uStrCopyField(k->mFromUri, b->fromUri);
    uStrCopyField(k->mSipCallId, b->sipCallId);
    k->mCseq = b->cseq;
    uStrCopyField(k->mUaInfo, b->uaInfo);
    uStrCopyField(k->mPrid, b->prid);
    k->mDefaultRegiExpires = b->defaultRegiExpires;
    k->mMinRegiExpires = b->minRegiExpires;
    k->mMaxRegiExpires = b->maxRegiExpires;
    k->mTimeInfo = b->timeInfo;
    k->mQval = b->qval;
    k->mExpires = b->expires;
    k->mBindState = b->bindState;
    k->mUserPtr = b->userPtr;
    k->mDeRegRsn = b->deRegRsn;
    k->mFlags = b->flags;
    memcpy(&k->mAssocUriList, &b->assocUriList, sizeof(k->mAssocUriList));
    uStrCopyField(k->mPathList, b->pathList);
    memcpy(&k->mMultiAuthInfo, &b->multiAuthInfo, sizeof(k->mMultiAuthInfo));
    uStrCopyField(k->mNonce, b->nonce);
    k->mNonceCnt = b->nonceCnt;
    uStrCopyField(k->mOpaque, b->opaque);
    return uTrue;
}

// Rebuilds a row from a backup record and puts it at uid. Only the row is restored: this function
// starts no timer and makes no index entry.
Boolean sipRegSetBkpCtx(xui8 clustId, xi32 uid, SipRegBkpBinding* pBkpBinding)
{
    REG_SPAN("sipRegSetBkpCtx");
    if (nullArg(pBkpBinding, "pBkpBinding"))
        return uFalse;
    if (ctxMgr() == nullptr || !SipRegEntity::sInstance->mCheckClustId(clustId))
        return uFalse;
    // One static record serves all calls, so two calls must not overlap. It is zeroed because
    // fields absent from the backup would otherwise keep values from the call before.
    static SipRegBindCtx    rec;
    const SipRegBkpBinding* k = pBkpBinding;
    SipRegBindCtx*          b = &rec;
    memset(static_cast<void*>(b), 0, sizeof(*b));
    SipRegBindIdType id;
    id.val = k->mBindId;
    // Cluster and instance come from the id, while the clustId argument picks where the row is
    // written. The two have to agree, since lookups go by the id.
    b->clustId = (xui8)id.s.clustId;
    b->instId = (xui8)id.s.instId;
    b->bindId = k->mBindId;
    uStrCopyField(b->canContact, k->mCanContact);
    uStrCopyField(b->aor, k->mAor);
    uStrCopyField(b->contact, k->mContact);
    b->contactInfoFlag = k->mContactInfoFlag;
    uStrCopyField(b->fromUri, k->mFromUri);
    uStrCopyField(b->sipCallId, k->mSipCallId);
    b->cseq = k->mCseq;
    uStrCopyField(b->uaInfo, k->mUaInfo);
    uStrCopyField(b->prid, k->mPrid);
    b->defaultRegiExpires = k->mDefaultRegiExpires;
    b->minRegiExpires = k->mMinRegiExpires;
    b->maxRegiExpires = k->mMaxRegiExpires;
    b->timeInfo = k->mTimeInfo;
    b->qval = k->mQval;
    b->expires = k->mExpires;
    b->bindState = k->mBindState;
    b->userPtr = k->mUserPtr;
    b->deRegRsn = k->mDeRegRsn;
    b->flags = k->mFlags;
    memcpy(&b->assocUriList, &k->mAssocUriList, sizeof(b->assocUriList));
    uStrCopyField(b->pathList, k->mPathList);
    memcpy(&b->multiAuthInfo, &k->mMultiAuthInfo, sizeof(b->multiAuthInfo));
    uStrCopyField(b->nonce, k->mNonce);
    b->nonceCnt = k->mNonceCnt;
    uStrCopyField(b->opaque, k->mOpaque);
    // The result is held so that the wipe runs on success and failure alike. idSeq, which the
    // backup lacks, is set from the id inside this call.
    Boolean ok = sipRegSetBindCtx(clustId, uid, b);
    // The static copy held credentials.
    clearCredentials(b);
    return ok;
}
