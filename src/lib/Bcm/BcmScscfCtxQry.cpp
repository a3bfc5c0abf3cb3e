// What the S-CSCF reads about a user without going through the SIP managers:
// registration contexts by identity, the registrar's bindings joined with
// their registration contexts, the subscriptions kept for an identity joined
// with their SIP subscriptions and dialogs, the registration counts, and a
// call's texts for the call model's context lookup. Every read is of shared
// rows other processes may change: copied, never changed, counts bounded by
// their arrays.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipRegCore/SipRegApi.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"

namespace {

const char kSrc[] = "BcmScscfCtxQry";
// Paired with regTbl() in the checks below, so this one name is logged both when the manager is
// missing and when it has no registration table.
const char kMgrName[] = "BCM_SCSCF_CTX_MGR";

// The clusters a query searches: the one named, or the manager's list.
struct Clusters {
    // Number of entries of mIds in use, 0 to 2. With 0 the search loops below run no times, and
    // what that means for the result is up to each query.
    xui32 mNum;
    xui32 mIds[2];
};

// Turns the clustId argument of the queries into a list to loop over. A nonzero clustId gives
// exactly that cluster, without checking it against the manager's list. Zero means the manager's
// own clusters, or none at all while there is no manager instance.
Clusters clustersOf(xui8 clustId)
{
    Clusters c{};
    if (clustId != 0) {
        c.mNum = 1;
        c.mIds[0] = clustId;
        return c;
    }
    const BcmScscfCtxMgr* m = BcmScscfCtxMgr::sInstance;
    if (m == nullptr)
        return c;
    // The count is cut to the size of mIds, so a configured count of 3 gives the first 2 clusters
    // and the copy below stays inside the array.
    c.mNum = m->mParam.mClustNum < 2 ? m->mParam.mClustNum : 2;
    for (xui32 i = 0; i < c.mNum; i++)
        c.mIds[i] = m->mParam.mClustIDs[i];
    return c;
}

// The first of the named pointers that is null, logged; names and pointers
// in the order they are checked.
struct Need {
    const char* mName;
    const void* mPtr;
};

// Returns true when the caller has to give up. The caller's whole array is built before the first
// check runs, so an entry that reaches through another pointer must guard that step itself, as
// regTbl() and aorIdx() do. Listing the outer pointer before its member makes the log name the one
// that is really null.
template <size_t N> bool missing(const char* fn, const Need (&needs)[N])
{
    for (const Need& n : needs) {
        if (n.mPtr == nullptr) {
            ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", n.mName);
            // Closes the begin/end trace here, because the caller returns at once when this
            // function gives true.
            ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
            return true;
        }
    }
    return false;
}

// Null when either the manager or its table is missing, so it can be used in a Need array before
// anything has been checked.
BcmSRegCtxMgr* regTbl()
{
    return BcmScscfCtxMgr::sInstance != nullptr ? BcmScscfCtxMgr::sInstance->mRegMgr : nullptr;
}

AorShmHash* aorIdx()
{
    return g_RegShmMgr != nullptr ? g_RegShmMgr->mAorShmHash : nullptr;
}

// The binding ids of an index record, read once: its places change under us.
template <class V> void placesOf(const V* rec, SipRegBindId (&ids)[SIP_REG_MAX_BIND_PER_KEY])
{
    memcpy(ids, rec->mBindList, sizeof(ids));
}

// The binding snapshot of bindId in cluster c into *out. prid non-null: the
// binding must carry exactly that private identity.
bool bindSnapshot(const char* fn, xui32 c, SipRegBindId bindId, const xc8* prid, BcmSRegBindInfo* out)
{
    const xui32    uid = sipRegGetUId(bindId);
    SipRegBindCtx* row = nullptr;
    if (!g_RegShmMgr->mBindShmUId->mFind(c, (xi32)uid, &row) || row == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :  bindUId->mFind(%u, %u) fail. err(%s)", fn, c, uid, errorData.string);
        return false;
    }
    // One copy of the row: the fields below then agree with each other.
    SipRegBindCtx b;
    memcpy(static_cast<void*>(&b), row, sizeof(b));
    // An index entry left behind by a freed binding names a slot that may
    // now hold another user's.
    if (b.bindId != bindId) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : bindId(%lx) stale, slot holds %lx", fn, (unsigned long)bindId,
             (unsigned long)b.bindId);
        return false;
    }
    // userPtr carries a context id stored in a pointer-sized field; it is converted back to a
    // number and never dereferenced. Only the slot part is taken from it, the cluster stays the
    // one being searched.
    const xi32  regUid = bcmUtilGetUId((BcmBcsmId)(uintptr_t)b.userPtr);
    BcmSRegCTX* reg = nullptr;
    if (!BcmScscfCtxMgr::sInstance->mRegMgr->mFind(c, regUid, &reg) || reg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mRegMgr->mFind(%u,%u) fail. err(%s)", fn, c, (unsigned)regUid,
             errorData.string);
        return false;
    }
    // A binding without a private identity never matches here, not even when the caller passes an
    // empty prid. The stored text is first copied to a local buffer of the same size, and the
    // compare and the log both use that copy.
    if (prid != nullptr) {
        xc8 own[sizeof(b.prid)];
        uStrCopyField(own, b.prid);
        if (own[0] == '\0' || strcmp(own, prid) != 0) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : have other prid(%s)", fn, own);
            return false;
        }
    }
    memcpy(&out->mRegCTX, reg, sizeof(out->mRegCTX));
    SipRegBindInfo& i = out->mInfo;
    // Clearing the whole struct also clears bit_mask, so each bit set further down stands for a
    // field this call really filled.
    memset(static_cast<void*>(&i), 0, sizeof(i));
    i.mClustId = b.clustId;
    uStrCopyField(i.mContact, b.contact);
    i.mContactInfoFlag = b.contactInfoFlag;
    uStrCopyField(i.mCanContact, b.canContact);
    uStrCopyField(i.mAor, b.aor);
    uStrCopyField(i.mSipCallId, b.sipCallId);
    i.mBindState = b.bindState;
    i.mInitRegiTime = b.timeInfo.initRegiTime;
    i.mLastRegiTime = b.timeInfo.lastRegiTime;
    i.mExpireTime = b.timeInfo.expireTime;
    i.mExpires = b.expires;
    i.mUserPtr = b.userPtr;
    // Optional fields are copied and flagged only when the row has them. Readers must test the bit
    // before using the field, as mFindReg does with mPrid on the info it gets from the registrar.
    if (b.prid[0] != '\0') {
        uStrCopyField(i.mPrid, b.prid);
        i.bit_mask |= SipRegBindInfo_mPrid_present;
    }
    if (b.pathList[0] != '\0') {
        uStrCopyField(i.mPathList, b.pathList);
        i.bit_mask |= SipRegBindInfo_mPathList_present;
    }
    if (b.uaInfo[0] != '\0') {
        uStrCopyField(i.mUaInfo, b.uaInfo);
        i.bit_mask |= SipRegBindInfo_mUaInfo_present;
    }
    if (b.replaceBindId != 0) {
        i.mReplaceBindId = b.replaceBindId;
        i.bit_mask |= SipRegBindInfo_mReplaceBindId_present;
    }
    // The q value stays out of the snapshot: mQval 0, its bit clear.
    return true;
}

// The list queries by public or private identity: one index, its words.
template <class Idx, class V>
Boolean listBindings(const char* fn, Idx* idx, const char* idxName, const char* keyName, const xc8* key,
                     BcmSRegBindInfoList* pList, xui8 clustId)
{
    // Reset before the first lookup, so a failed call leaves an empty list and not the entries of
    // an earlier query.
    pList->mBindCnt = 0;
    const Clusters cl = clustersOf(clustId);
    const xui32    keyLen = (xui32)strlen(key);
    for (xui32 k = 0; k < cl.mNum; k++) {
        const xui32 c = cl.mIds[k];
        V*          rec = nullptr;
        // A miss means different things by caller. With a named cluster it is the answer and the
        // query fails; with clustId 0 the identity may live in the next cluster, so the miss is
        // only logged at a lower level and the loop goes on.
        if (!idx->mLookup(c, key, keyLen, &rec, nullptr, nullptr, uFalse) || rec == nullptr) {
            if (clustId != 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mLookup(%u,%s) fail. err(%s)", fn, idxName, c, key,
                     errorData.string);
                return uFalse;
            }
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s->mLookup(%u,%s) fail. err(%s)", fn, idxName, c, key,
                 errorData.string);
            continue;
        }
        SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
        placesOf(rec, ids);
        // Bindings of all searched clusters are gathered in one list. An id whose snapshot fails
        // adds nothing: with ids 5, 0 and 9 where 9 is stale, the list grows by one entry.
        for (SipRegBindId id : ids)
            if (id != 0)
                insertBindInfo(pList, (xui8)c, id);
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s(%s) BindCnt(%u) OK", fn, keyName, key, pList->mBindCnt);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    // With clustId 0 this is reached even if no cluster knew the key, so callers must look at
    // mBindCnt to tell an empty result from a found one.
    return uTrue;
}

// Counts the registration contexts of the searched clusters; domain null:
// every domain.
Boolean countBindings(const char* fn, const xui32* domain, xui32* pRegBindNum, xui32* pTotalBindNum, xui8 clustId)
{
    BcmSRegCtxMgr* tbl = regTbl();
    xui32          reg = 0;
    xui32          total = 0;
    const Clusters cl = clustersOf(clustId);
    for (xui32 k = 0; k < cl.mNum; k++) {
        const xui32 c = cl.mIds[k];
        if (domain != nullptr) {
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : DomainID(%u) clustID(%u)", fn, *domain, c);
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : GetHoldEleNum(%u)", fn, tbl->mGetHoldEleNum(c));
        }
        // A cluster the table does not have counts nothing.
        if (!tbl->mRewind(c))
            continue;
        BcmSRegCTX* ctx = nullptr;
        xi32        uid = 0;
        // A live walk over shared rows, so the numbers are a momentary picture. The total takes
        // contexts in any state, the other count only registered ones: three contexts of which two
        // are registered give total 3 and reg 2.
        while (tbl->mNext(c, &ctx, &uid)) {
            if (ctx == nullptr || (domain != nullptr && ctx->mDomainID != *domain))
                continue;
            total++;
            if (ctx->mState == sipRegBindState_Registered)
                reg++;
        }
    }
    *pRegBindNum = reg;
    *pTotalBindNum = total;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : TotalBindNum(%u) RegNum(%u)", fn, total, reg);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// The call model's context lookup in the S-CSCF: pointers into the call row.
Boolean findCallInfo(xui32 clustId, xi32 uid, BcmCtxInfo* pInfo)
{
    BcmScscfCtxMgr* m = BcmScscfCtxMgr::sInstance;
    if (m == nullptr || m->mCallMgr == nullptr) {
        genErrSet("no S-CSCF context manager");
        return uFalse;
    }
    BcmSCallCTX* ctx = nullptr;
    if (!m->mCallMgr->mFind(clustId, uid, &ctx) || ctx == nullptr)
        return uFalse;
    pInfo->mCallingURI = ctx->mCallingURI;
    pInfo->mCalledURI = ctx->mCalledURI;
    pInfo->mLocalSDP = ctx->mLocalSDP;
    return uTrue;
}

} // namespace

// Installs findCallInfo as the lookup for the S-CSCF system type, or removes it by setting null.
// The manager instance is read at each lookup and not here, so this may be called before the
// manager exists.
void bcmScscfCtxSetLookup(Boolean on)
{
    bcmCtxSetFindFn(SysType_scscf, on ? findCallInfo : nullptr);
}

// --- Registration contexts by identity, through the registrar -------------------------

Boolean BcmScscfCtxMgr::mFindReg(xc8* puid, xc8* prid, BcmSRegCTX** ppCTX, xui8 clustID)
{
    if (puid == nullptr || prid == nullptr || ppCTX == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> null input puid(%p) prid(%p) ppCTX(%p)", __func__,
             static_cast<void*>(puid), static_cast<void*>(prid), static_cast<void*>(ppCTX));
        return uFalse;
    }
    // The first cluster that knows the identity is the only one searched.
    const Clusters cl = clustersOf(clustID);
    SipRegAor2Bind rec;
    memset(&rec, 0, sizeof(rec));
    xui32 found = 0;
    bool  known = false;
    // The loop ends on the first hit, which leaves that cluster's record in rec and its number in
    // found. If none of its bindings carries prid, the call fails without trying another cluster.
    for (xui32 k = 0; k < cl.mNum && !known; k++) {
        if (sipRegFindBindingByAor(puid, (xui8)cl.mIds[k], &rec) == sipRtn_OK) {
            known = true;
            found = cl.mIds[k];
        }
    }
    if (!known) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : PUID(%s) PRID(%s) have no binding information. clustID(%u)", __func__,
             puid, prid, (unsigned)clustID);
        return uFalse;
    }
    // The stored count is limited to the array size before it drives the loop, so a larger count
    // reads only the places that exist.
    const xui32 n = rec.mBindCnt < SIP_REG_MAX_BIND_PER_KEY ? rec.mBindCnt : SIP_REG_MAX_BIND_PER_KEY;
    bool        match = false;
    for (xui32 i = 0; i < n; i++) {
        const SipRegBindId id = rec.mBindList[i];
        SipRegBindInfo     info;
        SipRtn             r = sipRegGetBindingInfo(id, &info);
        // A binding that cannot be read is skipped and does not end the search, since a later one
        // may still carry the wanted private identity.
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipRegGetBindingInfo(%lx:%lu) fail. err(%u:%s)", __func__,
                 (unsigned long)id, (unsigned long)id, (unsigned)r, STR_SipRtn(r));
            continue;
        }
        // The presence bit is tested first, so mPrid is compared only when the registrar says it
        // was filled.
        if ((info.bit_mask & SipRegBindInfo_mPrid_present) == 0 || strcmp(info.mPrid, prid) != 0)
            continue;
        // The registration context lives in the cluster and slot of its id.
        const BcmBcsmId regId = (BcmBcsmId)(uintptr_t)info.mUserPtr;
        const xui32     c = bcmUtilGetClustId(regId);
        const xi32      uid = bcmUtilGetUId(regId);
        BcmSRegCTX*     ctx = nullptr;
        if (mRegMgr == nullptr || !mRegMgr->mFind(c, uid, &ctx) || ctx == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mRegMgr->mFind(%u,%u) fail. err(%s)", __func__, c, (unsigned)uid,
                 errorData.string);
            continue;
        }
        *ppCTX = ctx;
        // The loop has no early exit. If two bindings carry the same private identity, the context
        // of the later one in the list is returned.
        match = true;
    }
    if (!match) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : PUID(%s) PRID(%s) have no binding information. clustID(%u)", __func__,
             puid, prid, found);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : PUID(%s) PRID(%s) clustID(%u) RegCTX(%p)", __func__, puid, prid, found,
         static_cast<void*>(*ppCTX));
    return uTrue;
}

namespace {

// The two id-list lookups: the index by public or private identity.
template <class V>
Boolean findRegIds(const char* fn, const char* keyName, const xc8* key, BcmRegIDList* pList,
                   xui8 clustID, SipRtn (*find)(const xc8*, xui8, V*))
{
    pList->mRegIDCnt = 0;
    const Clusters cl = clustersOf(clustID);
    V              rec;
    memset(&rec, 0, sizeof(rec));
    bool known = false;
    // The first cluster that knows the key ends the loop, so the ids of two clusters are never
    // mixed.
    for (xui32 k = 0; k < cl.mNum && !known; k++)
        known = find(key, (xui8)cl.mIds[k], &rec) == sipRtn_OK;
    if (!known) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s(%s) have no binding information. clustID(%u)", fn, keyName, key,
             (unsigned)clustID);
        return uFalse;
    }
    // Unlike mFindReg, which cuts a too large count down, this refuses the whole record. The list
    // then stays empty, as it was reset above.
    if (rec.mBindCnt > SIP_REG_MAX_BIND_PER_KEY) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : binding number(%u) > max number(%u)", fn, (unsigned)rec.mBindCnt,
             SIP_REG_MAX_BIND_PER_KEY);
        return uFalse;
    }
    for (xui32 i = 0; i < rec.mBindCnt; i++) {
        const SipRegBindId id = rec.mBindList[i];
        void*              user = nullptr;
        SipRtn             r = sipRegGetUserPtr(id, &user);
        // Failed ids leave no gap, because the write position is mRegIDCnt and not i. With three
        // bindings where the second fails, the ids land in places 0 and 1 and the count is 2. If
        // all fail, the result is still true with count 0.
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipRegGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn, (unsigned long)id,
                 (unsigned long)id, (unsigned)r, STR_SipRtn(r));
            continue;
        }
        const BcmBcsmId regId = (BcmBcsmId)(uintptr_t)user;
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %uth RegID(%s)", fn, (unsigned)pList->mRegIDCnt, STR_BcmBcsmId(regId));
        pList->mRegIDList[pList->mRegIDCnt++] = regId;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s(%s) RegIDCnt(%u)", fn, keyName, key, (unsigned)pList->mRegIDCnt);
    return uTrue;
}

} // namespace

// The manager's registration table is not needed for this query: it depends only on the
// registrar's records and the cluster list.
Boolean BcmScscfCtxMgr::mFindRegByPUID(xc8* puid, BcmRegIDList* pList, xui8 clustID)
{
    if (puid == nullptr || pList == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> null input puid(%p) pList(%p)", __func__, static_cast<void*>(puid),
             static_cast<void*>(pList));
        return uFalse;
    }
    return findRegIds<SipRegAor2Bind>(__func__, "PUID", puid, pList, clustID, sipRegFindBindingByAor);
}

Boolean BcmScscfCtxMgr::mFindRegByPRID(xc8* prid, BcmRegIDList* pList, xui8 clustID)
{
    if (prid == nullptr || pList == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> null input prid(%p) pList(%p)", __func__, static_cast<void*>(prid),
             static_cast<void*>(pList));
        return uFalse;
    }
    return findRegIds<SipRegPrid2Bind>(__func__, "PRID", prid, pList, clustID, sipRegFindBindingByPrid);
}

// --- Bindings ----------------------------------------------------------------------------

Boolean checkBindInfo(const xc8* prid, xui8 clustId, SipRegBindId bindId, BcmSRegBindInfo* pInfo)
{
    return bindSnapshot(__func__, clustId, bindId, prid != nullptr ? prid : "", pInfo) ? uTrue : uFalse;
}

// Appends one binding if it can be read. The caller sets mBindCnt to 0 before the first call and
// gets no return value when an entry is dropped, whether the list is full or the binding is stale;
// only the log tells.
void insertBindInfo(BcmSRegBindInfoList* pList, xui8 clustId, SipRegBindId bindId)
{
    if (pList->mBindCnt >= BCM_MAX_BIND_INFO) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : too many bindInfo..max(%u)", __func__, BCM_MAX_BIND_INFO);
        return;
    }
    // The snapshot is built directly in the first free place and counted only on success, so a
    // failed one leaves that place to the next binding.
    if (bindSnapshot(__func__, clustId, bindId, nullptr, &pList->mBindInfo[pList->mBindCnt]))
        pList->mBindCnt++;
}

// Looks up the public identity in the registrar's index, then tries its bindings until one carries
// prid. *pInfo changes only when such a binding is found.
Boolean bcmScscfGetBindInfo(const xc8* puid, const xc8* prid, BcmSRegBindInfo* pInfo, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetBindInfo";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"puid", puid},
                          {"prid", prid},
                          {"pInfo", pInfo},
                          {"g_RegShmMgr", g_RegShmMgr},
                          {"g_RegShmMgr->mAorShmHash", aorIdx()},
                          {kMgrName, regTbl()}};
    if (missing(fn, needs))
        return uFalse;
    const Clusters cl = clustersOf(clustId);
    const xui32    keyLen = (xui32)strlen(puid);
    bool           found = false;
    for (xui32 k = 0; k < cl.mNum; k++) {
        const xui32     c = cl.mIds[k];
        SipRegAor2Bind* rec = nullptr;
        if (!g_RegShmMgr->mAorShmHash->mLookup(c, puid, keyLen, &rec, nullptr, nullptr, uFalse) || rec == nullptr) {
            if (clustId != 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pAorShmHash->mLookup(%u,%s) fail. err(%s)", fn, c, puid,
                     errorData.string);
                return uFalse;
            }
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : pAorShmHash->mLookup(%u,%s) fail. err(%s)", fn, c, puid,
                 errorData.string);
            continue;
        }
        SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
        placesOf(rec, ids);
        for (SipRegBindId id : ids) {
            // The break ends the walk through this cluster's ids only. With clustId 0 the
            // remaining clusters are still searched, and a match there replaces what *pInfo holds.
            if (id != 0 && checkBindInfo(prid, (xui8)c, id, pInfo)) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : PRID(%s) PUID(%s) have no bindingInfo", fn, prid, puid);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : PRID(%s) PUID(%s) have bindingInfo", fn, prid, puid);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// Takes every readable binding of the public identity, whatever its private identity. Success with
// clustId 0 can still mean an empty list.
Boolean bcmScscfGetBindInfo(const xc8* puid, BcmSRegBindInfoList* pList, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetBindInfo";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"puid", puid},
                          {"pList", pList},
                          {"g_RegShmMgr", g_RegShmMgr},
                          {"g_RegShmMgr->mAorShmHash", aorIdx()},
                          {kMgrName, regTbl()}};
    if (missing(fn, needs))
        return uFalse;
    return listBindings<AorShmHash, SipRegAor2Bind>(fn, g_RegShmMgr->mAorShmHash, "pAorShmHash", "AoR", puid, pList,
                                                    clustId);
}

Boolean bcmScscfGetBindInfoByPrid(const xc8* prid, BcmSRegBindInfoList* pList, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetBindInfoByPrid";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    // The index entry needs its own null guard: the array is filled before missing() looks at
    // g_RegShmMgr.
    const Need needs[] = {{"prid", prid},
                          {"pList", pList},
                          {"g_RegShmMgr", g_RegShmMgr},
                          {"g_RegShmMgr->mPridShmHash", g_RegShmMgr != nullptr ? g_RegShmMgr->mPridShmHash : nullptr},
                          {kMgrName, regTbl()}};
    if (missing(fn, needs))
        return uFalse;
    return listBindings<PridShmHash, SipRegPrid2Bind>(fn, g_RegShmMgr->mPridShmHash, "pPridShmHash", "Prid", prid,
                                                      pList, clustId);
}

// Gives the initial registration time and the expiry time of an identity's binding as texts. Each
// buffer must have room for BCM_SCSCF_TIME_STR_LEN characters. Both stay untouched when no live
// binding is reached, so callers should set them beforehand. The registration table is not used,
// hence not among the checks.
Boolean bcmScscfGetBindInfo_Time(const xc8* puid, BcmSRegBindInfoList* pList, xui8 clustId, xc8* initRegiTimeStr,
                                 xc8* expireRegiTimeStr)
{
    static const char fn[] = "bcmScscfGetBindInfo_Time";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"puid", puid},
                          {"pList", pList},
                          {"g_RegShmMgr", g_RegShmMgr},
                          {"g_RegShmMgr->mAorShmHash", aorIdx()}};
    if (missing(fn, needs))
        return uFalse;
    pList->mBindCnt = 0;
    const Clusters cl = clustersOf(clustId);
    const xui32    keyLen = (xui32)strlen(puid);
    for (xui32 k = 0; k < cl.mNum; k++) {
        const xui32     c = cl.mIds[k];
        SipRegAor2Bind* rec = nullptr;
        if (!g_RegShmMgr->mAorShmHash->mLookup(c, puid, keyLen, &rec, nullptr, nullptr, uFalse) || rec == nullptr) {
            if (clustId != 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pAorShmHash->mLookup(%u,%s) fail. err(%s)", fn, c, puid,
                     errorData.string);
                return uFalse;
            }
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : pAorShmHash->mLookup(%u,%s) fail. err(%s)", fn, c, puid,
                 errorData.string);
            continue;
        }
        // Only a named cluster gives the texts; each binding overwrites the
        // one before.
        if (clustId == 0)
            continue;
        SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
        placesOf(rec, ids);
        for (SipRegBindId id : ids) {
            if (id == 0)
                continue;
            SipRegBindCtx* b = nullptr;
            // A slot that cannot be found ends the query with failure, while an id that no longer
            // matches its slot is merely passed over below.
            if (!g_RegShmMgr->mBindShmUId->mFind(c, (xi32)sipRegGetUId(id), &b) || b == nullptr) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :  bindUId->mFind(%u, %u) fail. err(%s)", fn, c,
                     sipRegGetUId(id), errorData.string);
                return uFalse;
            }
            if (b->bindId != id)
                continue;
            // The times are copied out together before formatting, so the conversion of the first
            // text does not delay the read of the second value.
            const SipRegTime t = b->timeInfo;
            bcmUtilGetTimeStr(t.initRegiTime, initRegiTimeStr, BCM_SCSCF_TIME_STR_LEN);
            bcmUtilGetTimeStr(t.expireTime, expireRegiTimeStr, BCM_SCSCF_TIME_STR_LEN);
        }
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : AoR(%s) BindCnt(%u) OK", fn, puid, pList->mBindCnt);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}

// --- Counts ------------------------------------------------------------------------------

Boolean bcmScscfGetBindNum(xui32* pRegBindNum, xui32* pTotalBindNum, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetBindNum";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"pRegBindNum", pRegBindNum}, {"pTotalBindNum", pTotalBindNum}, {kMgrName, regTbl()}};
    if (missing(fn, needs))
        return uFalse;
    return countBindings(fn, nullptr, pRegBindNum, pTotalBindNum, clustId);
}

Boolean bcmScscfGetBindNum(xui32 domainID, xui32* pRegBindNum, xui32* pTotalBindNum, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetBindNum";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"pRegBindNum", pRegBindNum}, {"pTotalBindNum", pTotalBindNum}, {kMgrName, regTbl()}};
    if (missing(fn, needs))
        return uFalse;
    return countBindings(fn, &domainID, pRegBindNum, pTotalBindNum, clustId);
}

// --- Subscriptions -----------------------------------------------------------------------

void insertSubsInfo(BcmSSubsInfoList* pList, SipSubsId subsId)
{
    static const char fn[] = "insertSubsInfo";
    const Need        needs[] = {
        {"g_SubsShmMgr", g_SubsShmMgr},
        {"g_SubsShmMgr->mSubsShmUId", g_SubsShmMgr != nullptr ? g_SubsShmMgr->mSubsShmUId : nullptr},
        {"pList", pList},
        {"g_DlgShmMgr", g_DlgShmMgr},
        {"g_DlgShmMgr->mShmUId", g_DlgShmMgr != nullptr ? g_DlgShmMgr->mShmUId : nullptr}};
    if (missing(fn, needs))
        return;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    if (pList->mSubsCnt > BCM_MAX_SUBS_INFO - 1) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : too many insert subsInfo(%u) >= max(%u)", fn, pList->mSubsCnt,
             BCM_MAX_SUBS_INFO);
        return;
    }
    // The dialog too is looked for in the subscription's cluster.
    const xui32 c = (xui32)(subsId >> 56);
    // The id carries its own location: the top 8 bits are the cluster, the low 32 the slot. For
    // example 0x0200000000000007 gives cluster 2 and uid 7. That is why no cluster argument is
    // needed.
    const xui32 uid = (xui32)(subsId & 0xFFFFFFFFull);
    SipSubsCtx* row = nullptr;
    if (!g_SubsShmMgr->mSubsShmUId->mFind(c, (xi32)uid, &row) || row == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :  pSubsUId->mFind(%u, %u) fail. err(%s)", fn, c, uid, errorData.string);
        return;
    }
    // Work goes on from a local copy, so the dialog id used for the next lookup and the fields
    // reported later come from the same read.
    SipSubsCtx s;
    memcpy(static_cast<void*>(&s), row, sizeof(s));
    const xi32 dlgUid = sipDlgUtilGetUID(s.dlgId);
    SipDlgCTX* dlg = nullptr;
    if (!g_DlgShmMgr->mShmUId->mFind(c, dlgUid, &dlg) || dlg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :  pDlgUId->mFind(%u, %u) fail. err(%s)", fn, c, (unsigned)dlgUid,
             errorData.string);
        return;
    }
    // A dialog whose stored route count passes its array gives no routes.
    SipDlgInfo d;
    // Zeroed first, so that fields the dialog does not fill read as empty. A failed mGetInfo does
    // not drop the subscription; it is still listed, with no routes.
    memset(static_cast<void*>(&d), 0, sizeof(d));
    if (dlg->mGetInfo(&d) != sipRtn_OK)
        d.mRouteSetNum = 0;

    sipSubsInfoOf(s, d, &pList->mSubsInfo[pList->mSubsCnt]);
    pList->mSubsInfo[pList->mSubsCnt].mSubsId = subsId; // as the set names it
    // Raised last, once the entry is complete, because the count also decides which place the
    // lines above write to.
    pList->mSubsCnt++;
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
}

// Finds the identity's subscription set in the S-CSCF's own table and joins each id in it through
// insertSubsInfo. In contrast to the binding lists, an empty result is a failure, and clusters are
// not merged: the first one that yields an entry supplies the whole list.
Boolean bcmScscfGetSubsInfo(const xc8* puid, BcmSSubsInfoList* pList, xui8 clustId)
{
    static const char fn[] = "bcmScscfGetSubsInfo";
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
    const Need needs[] = {{"puid", puid}, {"pList", pList}};
    if (missing(fn, needs))
        return uFalse;
    BcmScscfCtxMgr* m = BcmScscfCtxMgr::sInstance;
    if (m == nullptr || m->mSubsMgr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_SCSCF_CTX_MGR->mSubsMgr is NULL", fn);
        return uFalse;
    }
    pList->mSubsCnt = 0;
    const Clusters cl = clustersOf(clustId);
    const xui32    keyLen = (xui32)strlen(puid);
    // Kept for the closing log lines only: it names the last cluster looked at, or the caller's
    // clustId if there was none to search.
    xui32          tried = clustId;
    for (xui32 k = 0; k < cl.mNum; k++) {
        const xui32  c = cl.mIds[k];
        BcmSSubsCTX* ctx = nullptr;
        tried = c;
        if (!m->mSubsMgr->mLookup(c, puid, keyLen, &ctx, nullptr, nullptr, uFalse) || ctx == nullptr) {
            if (clustId != 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : pSubsCtxMgr->mLookup(%u, %s) fail. err(%s)", fn, c, puid,
                     errorData.string);
                return uFalse;
            }
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : pSubsCtxMgr->mLookup(%u, %s) fail. err(%s)", fn, c, puid,
                 errorData.string);
            continue;
        }
        // The stored count may pass the array: only the array is read.
        SipSubsId   ids[BCM_MAX_SCSCF_SUBS];
        const xui32 n = ctx->mSubsCnt < BCM_MAX_SCSCF_SUBS ? ctx->mSubsCnt : BCM_MAX_SCSCF_SUBS;
        // The ids are taken out of the shared row before the joins start, so the slower lookups
        // work on a list that no longer changes.
        for (xui32 j = 0; j < n; j++)
            ids[j] = ctx->mSubs[j].mSubsId;
        // Also stops when the output is full, so the remaining ids are not each rejected and
        // logged by insertSubsInfo.
        for (xui32 j = 0; j < n && pList->mSubsCnt < BCM_MAX_SUBS_INFO; j++)
            if (ids[j] != 0)
                insertSubsInfo(pList, ids[j]);
        // The test is on joined entries, not on the set being found. If cluster 1 has a set whose
        // subscriptions or dialogs are all gone, the count is still 0 and cluster 2 is tried.
        if (pList->mSubsCnt > 0)
            break;
    }
    if (pList->mSubsCnt == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : puid(%s) clustId(%u) find fail", fn, puid, tried);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : puid(%s) clustId(%u) infoCnt(%u) OK", fn, puid, tried, pList->mSubsCnt);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn);
    return uTrue;
}
