// The registration core's commands, binding operations and queries.
#include "FS/SIP/SipRegCore/SipRegApi.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegHdlr.h"

namespace {

// Entry points through which the application drives and reads registration bindings, each named by
// a SipRegBindId. A call first checks that the core instance exists, then its arguments, and then
// looks the binding up. The four response commands become an event for the binding state machine,
// whose result goes back to the caller. The other setters change the binding context directly and
// pass it to report() once the change is complete. Queries copy out of the context, or resolve an
// AOR or prid through its index and drop ids whose binding can no longer be found.
const char kSrc[] = "SipRegApi.cpp";

// Must be tested before binding(), which reads mInstId through sInstance without a check of its
// own.
bool noCore() { return SipRegEntity::sInstance == nullptr; }

// These three wrappers return true when the argument is bad and log it under this file's name, so
// callers can chain them with || and stop at the first bad one.
bool badId(SipRegBindId bindId) { return sipRegZeroId(bindId, kSrc); }
bool nullArg(const void* p, const char* name) { return sipRegNullArg(p, name, kSrc); }
bool emptyArg(const xc8* s, const char* name) { return sipRegEmptyArg(s, name, kSrc); }

// The binding after the argument checks: it exists and, for a binding only
// its maker drives, this instance made it. Null with *rtn set otherwise.
SipRegBindCtx* binding(SipRegBindId bindId, bool ownOnly, SipRtn* rtn)
{
    SipRegBindCtx* b = nullptr;
    // Both the return value and the pointer are tested, so a lookup that reports success but
    // yields no context still ends as sipRtn_NotExist.
    if (!sipRegFindBindCtx(bindId, &b) || b == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegFindBindCtx(bindId:0x%lx)", (unsigned long)bindId);
        *rtn = sipRtn_NotExist;
        return nullptr;
    }
    xui8 own = SipRegEntity::sInstance->mInstId;
    // Ownership matters only to callers passing ownOnly: the state machine commands and
    // sipRegSetAssocUriList. The others may work on a binding that carries another instance's id.
    if (ownOnly && b->instId != own) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "bindId:0x%lx) INSTANCE ID mismatched(binding:%u VS block:%u)",
             (unsigned long)bindId, (unsigned)b->instId, (unsigned)own);
        *rtn = sipRtn_Unexpected;
        return nullptr;
    }
    *rtn = sipRtn_OK;
    return b;
}

// Core, id and the pointer argument (when named), then the binding as
// binding() gives it.
SipRegBindCtx* checked(SipRegBindId bindId, const void* arg, const char* argName, bool ownOnly, SipRtn* rtn)
{
    // The order decides which error wins: a missing core hides a bad id, and a bad id hides an
    // unknown binding. A null argName means the caller has no pointer argument to check.
    if (noCore()) {
        *rtn = sipRtn_NotInit;
        return nullptr;
    }
    if (badId(bindId) || (argName != nullptr && nullArg(arg, argName))) {
        *rtn = sipRtn_BadArg;
        return nullptr;
    }
    return binding(bindId, ownOnly, rtn);
}

// A command's message: a response to REGISTER of the class the command
// sends.
bool msgFits(SipMsgId msgId, bool final2xx)
{
    // Neutral starting values; they are judged only after sipMsgGetType has succeeded.
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_REGISTER)
        return false;
    // With final2xx a 200 passes and a 404 does not. Without it the code must be 300 or higher, so
    // 302, 404 and 503 pass while 180 and 200 are refused.
    return final2xx ? cls == sipRspCls_2xx : code >= 300;
}

// Shared path of the four commands. msgClass 2 demands a 2xx message, any other non-zero value
// demands a code from 300 up, and 0 leaves the message unchecked. Only the instance that made the
// binding gets as far as the state machine.
SipRtn command(SipRegBindId bindId, xui32 evtId, xui16 rspCode, SipMsgId msgId, int msgClass)
{
    if (noCore())
        return sipRtn_NotInit;
    if (badId(bindId))
        return sipRtn_BadArg;
    // A msgId of 0 means the caller supplies no message, so there is nothing to match. This test
    // runs before the lookup, so an unfit message gives sipRtn_InvalidMsg even when the binding
    // does not exist.
    if (msgId != 0 && msgClass != 0 && !msgFits(msgId, msgClass == 2))
        return sipRtn_InvalidMsg;
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = binding(bindId, true, &rtn);
    if (b == nullptr)
        return rtn;
    SipRegEvt evt;
    // Clears the fields not set below, so the state machine sees no stack leftovers in them.
    memset(&evt, 0, sizeof(evt));
    evt.evtId = evtId;
    evt.msgId = msgId;
    evt.rspCode = rspCode;
    // Runs the event synchronously: the outcome is read from evt.rslt as soon as the call returns.
    sipRegBindBSM(&evt, b);
    return evt.rslt;
}

// An in-place change reaches the mate; the change stands either way.
void report(SipRegBindCtx* b) { (void)sipRegSyncBindCtx(b); }

// Canonical form without port into buf (SIP_REG_URI_LEN).
bool canonical(const xc8* uri, xc8* buf)
{
    xc8 in[SIP_REG_URI_LEN];
    // Works on a bounded, terminated copy. A URI of SIP_REG_URI_LEN characters or more is cut to
    // fit before it is encoded.
    snprintf(in, sizeof(in), "%s", uri);
    xui32 len = 0;
    // A length equal to SIP_REG_URI_LEN is refused too, because the terminator written below needs
    // one more place in buf.
    if (sipMsgEncodeSipUri2Canonical(in, buf, SIP_REG_URI_LEN, &len, uFalse) != sipRtn_OK || len >= SIP_REG_URI_LEN)
        return false;
    buf[len] = '\0';
    return true;
}

// Reads the first mBindCnt places, so it suits a packed list such as the one packLive() makes; in
// a list with gaps it would print zeros and miss later ids. The second bound keeps a wrong count
// inside the array.
template <class V> void idList(const V* v, xc8* buf, size_t size)
{
    UTextOut out(buf, size);
    for (xui32 i = 0; i < v->mBindCnt && i < SIP_REG_MAX_BIND_PER_KEY; i++)
        out.put("0x%lx ", (unsigned long)v->mBindList[i]);
}

// The live bindings of an index value packed into the caller's record.
template <class V> SipRtn packLive(const V* ent, V* out, const xc8* key, const char* what)
{
    // An entry with no bindings ends here, before the caller's record is touched.
    if (ent->mBindCnt == 0)
        return sipRtn_NotExist;
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    memcpy(ids, ent->mBindList, sizeof(ids));
    out->mBindCnt = 0;
    memset(out->mBindList, 0, sizeof(out->mBindList));
    xui8 cnt = 0;
    // Walks every place instead of the first mBindCnt, since ids may sit behind empty places. For
    // example, places 5, 0, 7 with 7 no longer found give a packed list of 5 alone and a count of
    // 1.
    for (SipRegBindId id : ids) {
        if (id == 0)
            continue;
        SipRegBindCtx* b = nullptr;
        if (!sipRegFindBindCtx(id, &b) || b == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegFindBindCtx(bindId:0x%lx) %s(%s)", (unsigned long)id, what, key);
            continue;
        }
        out->mBindList[cnt++] = id;
    }
    // When every id proved dead the caller gets sipRtn_NotExist, and the record has already been
    // emptied.
    if (cnt == 0)
        return sipRtn_NotExist;
    out->mBindCnt = cnt;
    return sipRtn_OK;
}

// The live bindings under key in one index, packed into out with the
// caller's text; the record stays untouched when the key has no entry.
template <class V>
SipRtn findLive(const xc8* key, const xc8* asked, xui8 clustId, V* out, xc8 (&text)[SIP_REG_URI_LEN],
                const char* what, Boolean (*get)(const xc8*, xui8, V**))
{
    V* ent = nullptr;
    if (!get(key, clustId, &ent) || ent == nullptr)
        return sipRtn_NotExist;
    SipRtn rtn = packLive(ent, out, asked, what);
    if (rtn != sipRtn_OK)
        return rtn;
    // Stores the text the caller asked with, which for an AOR may differ from the canonical key
    // used in the lookup.
    snprintf(text, sizeof(text), "%s", asked);
    // The level is tested first so that the id text is built only when it will be logged.
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        static xc8 ids[1024];
        idList(out, ids, sizeof(ids));
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s(%s) bindCnt(%d) bindIds(%s)", what, asked, (int)out->mBindCnt, ids);
    }
    return sipRtn_OK;
}

} // namespace

// Returns true for a bad argument. The caller passes src so that the log line names the file where
// the check was made.
bool sipRegNullArg(const void* p, const char* name, const char* src)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_DEB2, MOD_LIBPS, src, "%s is NULL", name);
    return true;
}

// Treats a null pointer and an empty string alike; the pointer is tested first, so s[0] is read
// only when there is a string.
bool sipRegEmptyArg(const xc8* s, const char* name, const char* src)
{
    if (s != nullptr && s[0] != '\0')
        return false;
    ULOG(LOG_DEB2, MOD_LIBPS, src, "%s is NULL or null value", name);
    return true;
}

// Zero is the reserved "no binding" id, the same value that marks an empty place in the index
// lists.
bool sipRegZeroId(SipRegBindId bindId, const char* src)
{
    if (bindId != 0)
        return false;
    ULOG(LOG_MIN, MOD_LIBPS, src, "SipRegBindId is invalid");
    return true;
}

// --- Commands ----------------------------------------------------------------------------

SipRtn sipRegAcceptBinding(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId)
{
    return command(bindId, sipRegCmdEvt_AcceptBinding, rspCode, msgId, 2);
}

// Passes class 3, so a supplied message may carry any final code outside 2xx, a 3xx redirect
// included.
SipRtn sipRegRejectBinding(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId)
{
    return command(bindId, sipRegCmdEvt_RejectBinding, rspCode, msgId, 3);
}

// Passes class 0: neither the message nor rspCode is checked here before the event reaches the
// state machine.
SipRtn sipRegRespond(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId)
{
    return command(bindId, sipRegCmdEvt_Respond, rspCode, msgId, 0);
}

// The response code is fixed at 401 Unauthorized, the SIP challenge; a supplied message is not
// checked against it.
SipRtn sipRegReqAuth(SipRegBindId bindId, SipMsgId msgId)
{
    return command(bindId, sipRegCmdEvt_ReqAuth, 401, msgId, 0);
}

// --- Other binding operations ---------------------------------------------------------------

SipRtn sipRegMakeRsp(SipRegBindId bindId, xui16 rspCode, SipMsgId* pMsgId)
{
    // Builds a response for the binding without sending an event, so the ownership test of the
    // commands does not apply.
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pMsgId, "pMsgId", false, &rtn);
    if (b == nullptr)
        return rtn;
    return sipRegMakeResponse(b, rspCode, pMsgId) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegRemoveBinding(SipRegBindId bindId)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, nullptr, nullptr, false, &rtn);
    if (b == nullptr)
        return rtn;
    // The context must not be used after a successful removal, so the log line takes the id from
    // the parameter and not from b.
    if (!sipRegRemoveBindCtx(b, uTrue)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", (unsigned long)bindId);
        return sipRtn_DbErr;
    }
    return sipRtn_OK;
}

SipRtn sipRegSetDeregBinding(SipRegBindId bindId)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, nullptr, nullptr, false, &rtn);
    if (b == nullptr)
        return rtn;
    // Marks the binding and stops all its timers but leaves it in place: it can still be found and
    // queried until it is removed. No state machine event is raised.
    b->bindState = sipRegBindState_Deregistered;
    sipRegCancelTimer(b, sipRegTimerId_all);
    report(b);
    return sipRtn_OK;
}

SipRtn sipRegAdjustExpiresTime(SipRegBindId bindId, xui32 remainSec)
{
    if (noCore())
        return sipRtn_NotInit;
    if (badId(bindId))
        return sipRtn_BadArg;
    // Zero is refused as a bad argument, so this call cannot be used to expire a binding at once.
    if (remainSec == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "remainSec");
        return sipRtn_BadArg;
    }
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = binding(bindId, false, &rtn);
    if (b == nullptr)
        return rtn;
    // Only a registered binding has its expiry moved; in any other state the timers and times stay
    // as they were.
    if (b->bindState != sipRegBindState_Registered) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid binding state(%s)", (unsigned long)bindId,
             STR_SipRegBindState(b->bindState));
        return sipRtn_BadState;
    }
    // The running refresh timer goes first, so that the old deadline cannot fire beside the new
    // one.
    sipRegCancelTimer(b, sipRegTimerId_refresh_await);
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    // The new deadline counts from now and not from the old expiry. With the clock at 1000 s and
    // 250000 us, a remainSec of 60 gives 1060 s and 250000 us. The expires field of the binding
    // keeps its value.
    b->timeInfo.expireTime.tv_sec = now.tv_sec + (time_t)remainSec;
    b->timeInfo.expireTime.tv_usec = now.tv_usec;
    (void)sipRegSetTimer(b, sipRegTimerId_refresh_await, remainSec);
    report(b);
    return sipRtn_OK;
}

SipRtn sipRegSetAuth(SipRegBindId bindId, SipAuthInfo* pAuthInfo, xi32 nNumItem, xi32 nNumberAuthItem)
{
    if (noCore())
        return sipRtn_NotInit;
    if (badId(bindId) || nullArg(pAuthInfo, "pAuthInfo"))
        return sipRtn_BadArg;
    // An empty mPrid gives sipRtn_InvalParam, while a null pAuthInfo gives sipRtn_BadArg, so the
    // caller can tell the two apart.
    if (pAuthInfo->mPrid[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "pAuthInfo->mPrid");
        return sipRtn_InvalParam;
    }
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = binding(bindId, false, &rtn);
    if (b == nullptr)
        return rtn;
    // When the authentication data is refused the call ends before report(), so the mate is not
    // told of anything.
    if (!sipRegSetAuthBindCtx(b, pAuthInfo, nNumItem, nNumberAuthItem))
        return sipRtn_InvalParam;
    report(b);
    return sipRtn_OK;
}

// Moves the binding on to its next authentication vector. sipRtn_OK means a further one is now
// current; sipRtn_InternalErr means there was none left, or no more than one to begin with.
SipRtn sipRegCheckMultiAuth(SipRegBindId bindId)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, nullptr, nullptr, false, &rtn);
    if (b == nullptr)
        return rtn;
    SipMultiAuthInfo& m = b->multiAuthInfo;
    // mCurrAuthItem counts from 0. With three items, 0 and 1 may advance, and 2 is the last and
    // fails. Testing for <= 1 first keeps the subtraction from going below zero.
    if (m.mAuthItemNum <= 1 || m.mCurrAuthItem >= m.mAuthItemNum - 1)
        return sipRtn_InternalErr;
    m.mCurrAuthItem++;
    // The log counts from 1: moving from item 0 to item 1 of three prints num[2/3].
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : set authentication vector : num[%d/%d]", "sipRegCheckMultiAuth",
         (int)m.mCurrAuthItem + 1, (int)m.mAuthItemNum);
    report(b);
    return sipRtn_OK;
}

SipRtn sipRegRemoveBindingByPrid(const xc8* prid, xui8 clustId)
{
    if (noCore())
        return sipRtn_NotInit;
    if (emptyArg(prid, "prid"))
        return sipRtn_BadArg;
    SipRegPrid2Bind* ent = nullptr;
    if (!sipRegGetPrid2Bind(prid, clustId, &ent) || ent == nullptr)
        return sipRtn_NotExist;
    // Each removal takes its id out of the entry and the last one deletes
    // it: the places are read from a copy.
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    memcpy(ids, ent->mBindList, sizeof(ids));
    // A binding that cannot be found or removed is logged and skipped so the rest still go. The
    // call therefore returns sipRtn_OK once the prid has an entry, even if some removals failed.
    for (SipRegBindId id : ids) {
        if (id == 0)
            continue;
        SipRegBindCtx* b = nullptr;
        if (!sipRegFindBindCtx(id, &b) || b == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegFindBindCtx(bindId:0x%lx)", (unsigned long)id);
            continue;
        }
        if (!sipRegRemoveBindCtx(b, uTrue))
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", (unsigned long)id);
    }
    return sipRtn_OK;
}

SipRtn sipRegSetUserPtr(SipRegBindId bindId, void* pUserPtr)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, nullptr, nullptr, false, &rtn);
    if (b == nullptr)
        return rtn;
    // Only the pointer value is stored; a null is accepted and simply replaces the earlier value.
    b->userPtr = pUserPtr;
    report(b);
    return sipRtn_OK;
}

// Replaces the binding's associated URIs and, once it is registered, brings the AOR index into
// line by applying only the differences. Only the instance that made the binding may do this.
SipRtn sipRegSetAssocUriList(SipRegBindId bindId, SipRegAssocUriList* pAssocUriList)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pAssocUriList, "pAssocUriList", true, &rtn);
    if (b == nullptr)
        return rtn;
    // Before registration completes the list is just stored; this path makes no index changes and
    // does not check the URIs.
    if (b->bindState == sipRegBindState_Registering || b->bindState == sipRegBindState_Authenticated) {
        memcpy(&b->assocUriList, pAssocUriList, sizeof(b->assocUriList));
        report(b);
        return sipRtn_OK;
    }
    if (b->bindState != sipRegBindState_Registered) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid binding state(%s) aor(%s)", (unsigned long)bindId,
             STR_SipRegBindState(b->bindState), b->aor);
        return sipRtn_BadState;
    }
    // Canonical forms of both lists first: any failure changes nothing.
    struct Side {
        const SipRegAssocUriList* list;
        xui32                     cnt;
        xc8                       can[SIP_REG_MAX_ASSOC_URI][SIP_REG_URI_LEN];
    };
    // Static because two full sets of canonical URIs are large for a stack. Each call overwrites
    // them, so their contents mean nothing between calls.
    static Side sides[2]; // present, new
    sides[0].list = &b->assocUriList;
    sides[1].list = pAssocUriList;
    for (Side& s : sides) {
        // The count comes from the record, so it is capped at the array size before it is used as
        // a loop bound.
        s.cnt = s.list->mAssocUriCnt < SIP_REG_MAX_ASSOC_URI ? s.list->mAssocUriCnt : SIP_REG_MAX_ASSOC_URI;
        for (xui32 i = 0; i < s.cnt; i++) {
            xc8 uri[SIP_REG_URI_LEN];
            uStrCopyField(uri, s.list->mAssocUriList[i]);
            // An empty URI keeps an empty canonical form, which changes() later passes over; it is
            // not an error.
            s.can[i][0] = '\0';
            if (uri[0] != '\0' && !canonical(uri, s.can[i])) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipMsgEncodeSipUri2Canonical(uri:%s)",
                     (unsigned long)bindId, uri);
                return sipRtn_InternalErr;
            }
        }
    }
    // Compares canonical forms, so two spellings of one URI count as the same and cause no index
    // change.
    auto holds = [](const Side& s, const xc8* can) {
        for (xui32 i = 0; i < s.cnt; i++)
            if (strcmp(s.can[i], can) == 0)
                return true;
        return false;
    };
    // The binding's own AOR stays in the index whatever its list says: it
    // leaves only with the binding.
    auto changes = [&](const Side& from, const Side& other, bool* pick) {
        xui32 n = 0;
        for (xui32 i = 0; i < from.cnt; i++) {
            pick[i] = from.can[i][0] != '\0' && strcmp(from.can[i], b->aor) != 0 && !holds(other, from.can[i]);
            n += pick[i] ? 1 : 0;
        }
        return n;
    };
    bool        del[SIP_REG_MAX_ASSOC_URI] = {};
    bool        add[SIP_REG_MAX_ASSOC_URI] = {};
    xui32       delCnt = changes(sides[0], sides[1], del);
    xui32       addCnt = changes(sides[1], sides[0], add);
    static xc8  logList[2][4096];
    const bool* picks[2] = {del, add};
    xui32       cnts[2] = {delCnt, addCnt};
    for (int k = 0; k < 2; k++) {
        // Nothing is formatted for an empty set of changes or when the level is off.
        if (cnts[k] == 0 || !ULOG_ON(LOG_INFO, MOD_LIBPS))
            continue;
        UTextOut    out(logList[k], sizeof(logList[k]));
        const char* sep = "";
        for (xui32 i = 0; i < sides[k].cnt; i++) {
            if (!picks[k][i])
                continue;
            xc8 uri[SIP_REG_URI_LEN];
            uStrCopyField(uri, sides[k].list->mAssocUriList[i]);
            out.put("%s%s(%s)", sep, uri, sides[k].can[i]);
            sep = ", ";
        }
        if (k == 0)
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx toDelIdxInOldListCnt(%d) toDelIdxInOldList(%s)",
                 (unsigned long)bindId, (int)cnts[k], logList[k]);
        else
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx toAddIdxInNewListCnt(%d) toAddIdxInNewList(%s)",
                 (unsigned long)bindId, (int)cnts[k], logList[k]);
    }
    // Index failures from here on are logged and do not stop the call: the new list is still
    // stored and sipRtn_OK returned. Only the canonical step above can turn the whole change down.
    for (xui32 i = 0; i < sides[0].cnt; i++)
        if (del[i] && !sipRegDeleteAorHash(bindId, sides[0].can[i], b->clustId))
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegDeleteAorHash(aor:%s)", (unsigned long)bindId,
                 sides[0].can[i]);
    for (xui32 i = 0; i < sides[1].cnt; i++)
        if (add[i] && !sipRegInsertAorHash(bindId, sides[1].can[i], b->clustId))
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegInsertAorHash(aor:%s clustId:%d)",
                 (unsigned long)bindId, sides[1].can[i], (int)b->clustId);
    // Must come after the log and index steps, because sides[0].list points into this very field
    // and would otherwise show the new list as the old one.
    memcpy(&b->assocUriList, pAssocUriList, sizeof(b->assocUriList));
    report(b);
    return sipRtn_OK;
}

// --- Queries -----------------------------------------------------------------------------------

SipRtn sipRegGetUserPtr(SipRegBindId bindId, void** ppUserPtr)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, ppUserPtr, "ppUserPtr", false, &rtn);
    // On failure the caller's variable is left as it was; the result code tells whether it was
    // filled. The other single-value getters do the same.
    if (b != nullptr)
        *ppUserPtr = b->userPtr;
    return rtn;
}

SipRtn sipRegGetDeRegRsn(SipRegBindId bindId, SipRegDeRegRsn* pReason)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pReason, "pReason", false, &rtn);
    if (b != nullptr)
        *pReason = b->deRegRsn;
    return rtn;
}

SipRtn sipRegGetBindingState(SipRegBindId bindId, SipRegBindState* pBindState)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pBindState, "pBindState", false, &rtn);
    if (b != nullptr)
        *pBindState = b->bindState;
    return rtn;
}

SipRtn sipRegGetBindingInfo(SipRegBindId bindId, SipRegBindInfo* pBindInfo)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pBindInfo, "pBindInfo", false, &rtn);
    if (b == nullptr)
        return rtn;
    SipRegBindInfo* i = pBindInfo;
    // Also clears bit_mask, so the optional fields below need only set their bits, and a field
    // whose bit is missing reads as zero or empty.
    memset(static_cast<void*>(i), 0, sizeof(*i));
    i->mClustId = b->clustId;
    uStrCopyField(i->mContact, b->contact);
    i->mContactInfoFlag = b->contactInfoFlag;
    uStrCopyField(i->mCanContact, b->canContact);
    uStrCopyField(i->mAor, b->aor);
    uStrCopyField(i->mSipCallId, b->sipCallId);
    i->mBindState = b->bindState;
    i->mInitRegiTime = b->timeInfo.initRegiTime;
    i->mLastRegiTime = b->timeInfo.lastRegiTime;
    i->mExpireTime = b->timeInfo.expireTime;
    i->mExpires = b->expires;
    i->mUserPtr = b->userPtr;
    if (b->prid[0] != '\0') {
        uStrCopyField(i->mPrid, b->prid);
        i->bit_mask |= SipRegBindInfo_mPrid_present;
    }
    if (b->pathList[0] != '\0') {
        uStrCopyField(i->mPathList, b->pathList);
        i->bit_mask |= SipRegBindInfo_mPathList_present;
    }
    if (b->uaInfo[0] != '\0') {
        uStrCopyField(i->mUaInfo, b->uaInfo);
        i->bit_mask |= SipRegBindInfo_mUaInfo_present;
    }
    if (b->replaceBindId != 0) {
        i->mReplaceBindId = b->replaceBindId;
        i->bit_mask |= SipRegBindInfo_mReplaceBindId_present;
    }
    // Presence of q is taken from the contact flag and not from qval itself, since 0 is a valid q
    // value in SIP.
    if (b->contactInfoFlag & SIP_REG_CONTACT_HAS_Q) {
        i->mQval = b->qval;
        i->bit_mask |= SipRegBindInfo_mQval_present;
    }
    return sipRtn_OK;
}

SipRtn sipRegGetAssocUriList(SipRegBindId bindId, SipRegAssocUriList* pAssocUriList)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pAssocUriList, "pAssocUriList", false, &rtn);
    // Copies the whole fixed-size record, so the caller owns its copy and later changes to the
    // binding do not reach it.
    if (b != nullptr)
        memcpy(pAssocUriList, &b->assocUriList, sizeof(*pAssocUriList));
    return rtn;
}

SipRtn sipRegFindBindingByAor(const xc8* aor, xui8 clustId, SipRegAor2Bind* pAor2Bind)
{
    if (noCore())
        return sipRtn_NotInit;
    if (emptyArg(aor, "aor") || nullArg(pAor2Bind, "pAor2Bind"))
        return sipRtn_BadArg;
    static xc8 can[SIP_REG_URI_LEN];
    // The index is keyed by the canonical form without port, the same form sipRegSetAssocUriList
    // inserts, so the caller's spelling must be converted before the lookup.
    if (!canonical(aor, can)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(aor:%s)", aor);
        return sipRtn_InternalErr;
    }
    return findLive(can, aor, clustId, pAor2Bind, pAor2Bind->mAor, "aor", sipRegGetAor2Bind);
}

SipRtn sipRegFindBindingByPrid(const xc8* prid, xui8 clustId, SipRegPrid2Bind* pPrid2Bind)
{
    if (noCore())
        return sipRtn_NotInit;
    if (emptyArg(prid, "prid") || nullArg(pPrid2Bind, "pPrid2Bind"))
        return sipRtn_BadArg;
    // A prid is looked up exactly as given, with no canonical step, so the key and the text stored
    // in the record are the same.
    return findLive(prid, prid, clustId, pPrid2Bind, pPrid2Bind->mPrid, "prid", sipRegGetPrid2Bind);
}

SipRtn sipRegGetBindingCnt(xui8 clustId, xui32* pBindCnt)
{
    if (noCore())
        return sipRtn_NotInit;
    // A null pointer and a failed count for clustId both come back as sipRtn_BadArg; the null test
    // runs first, so the count is not asked for without a place to put it.
    if (nullArg(pBindCnt, "pBindCnt") || !sipRegGetBindCnt(clustId, pBindCnt))
        return sipRtn_BadArg;
    return sipRtn_OK;
}

SipRtn sipRegGetBkpBinding(SipRegBindId bindId, SipRegBkpBinding* pBkpBinding)
{
    SipRtn         rtn = sipRtn_OK;
    SipRegBindCtx* b = checked(bindId, pBkpBinding, "pBkpBinding", false, &rtn);
    if (b == nullptr)
        return rtn;
    // Fills the caller's record from the live context; sipRegPushBinding takes a record of the
    // same type.
    return sipRegGetBkpCtx(b, pBkpBinding) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegPushBinding(xui8 clustId, SipRegBkpBinding* pBkpBinding)
{
    if (noCore())
        return sipRtn_NotInit;
    if (nullArg(pBkpBinding, "pBkpBinding"))
        return sipRtn_BadArg;
    // The uid is derived from the id inside the record, so no binding has to exist here beforehand
    // and no lookup is made. The cluster comes from the caller's argument.
    xi32 uid = (xi32)sipRegGetUId(pBkpBinding->mBindId);
    return sipRegSetBkpCtx(clustId, uid, pBkpBinding) ? sipRtn_OK : sipRtn_InternalErr;
}
