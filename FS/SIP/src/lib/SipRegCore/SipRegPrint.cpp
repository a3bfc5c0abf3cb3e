// Text of the registration core's records for log lines. Each printer owns
// a static buffer (not reentrant). Rows others wrote are read within their
// fields: texts up to the field's end, counts bounded by their arrays.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

namespace {

// Length of a text field that may lack its NUL.
template <size_t N> int fl(const xc8 (&s)[N]) { return (int)strnlen(s, N); }

void putTime(UTextOut& out, const xc8* name, const timeval& tv)
{
    // Only needs to last for the put below, which uses the text before returning.
    xc8 buf[48];
    out.put("\n\t%s(%s) ", name, uStrTimeMs(tv, buf, sizeof(buf)));
}

// The items both binding dumps begin with.
void putBindHead(UTextOut& out, const xc8 (&contact)[SIP_REG_CONTACT_LEN], xui32 infoFlag,
                 const xc8 (&canContact)[SIP_REG_URI_LEN], const xc8 (&aor)[SIP_REG_URI_LEN], SipRegBindState state,
                 xui32 expires)
{
    // Each text goes out as "%.*s" with its length from fl, so a field without a NUL is not read
    // past its end. The flags appear in hex and decimal, 0x11 as "0x11/17".
    out.put("\n\tmContact(%.*s) \n\tmContactInfoFlag(0x%x/%d) \n\tmCanContact(%.*s) \n\tmAor(%.*s) "
            "\n\tmBindState(%s) \n\tmExpires(%d) ",
            fl(contact), contact, infoFlag, (int)infoFlag, fl(canContact), canContact, fl(aor), aor,
            STR_SipRegBindState(state), (int)expires);
}

// An index value: the key, the count as stored and all five places.
xc8* indexText(xc8* buf, size_t cap, const xc8* keyName, const xc8 (&key)[SIP_REG_URI_LEN], xui8 cnt,
               const SipRegBindId (&list)[SIP_REG_MAX_BIND_PER_KEY])
{
    UTextOut out(buf, cap);
    // The stored count is printed next to the places and not checked against them, so a mismatch
    // shows in the log. Free places print as 0x0 and can lie between ids, because cleanIndex
    // clears an id where it stands: " 0x0 0x2a 0x0 0x0 0x0" with a count of 1.
    out.put("%s(%.*s) mBindCnt(%u) mBindList(", keyName, fl(key), key, (unsigned)cnt);
    for (SipRegBindId id : list)
        out.put(" 0x%lx", (unsigned long)id);
    out.put(" )");
    return buf;
}

} // namespace

// Returns literals, so several results can be used in one log line, unlike the printers with a
// static buffer. A value outside the enum, which a row written elsewhere may hold, gets the
// default text.
const xc8* STR_SipRegBindState(SipRegBindState state)
{
    switch (state) {
    case sipRegBindState_Null: return "sipRegBindState_Null";
    case sipRegBindState_Registering: return "sipRegBindState_Registering";
    case sipRegBindState_Challenging: return "sipRegBindState_Challenging";
    case sipRegBindState_Authenticated: return "sipRegBindState_Authenticated";
    case sipRegBindState_Registered: return "sipRegBindState_Registered";
    case sipRegBindState_Deregistered: return "sipRegBindState_Deregistered";
    default: return "unknown_SipRegBindState";
    }
}

const xc8* STR_SipRegBindEvt(SipRegBindEvt evt)
{
    switch (evt) {
    case sipRegBindEvt_Unknown: return "sipRegBindEvt_Unknown";
    case sipRegBindEvt_Registering: return "sipRegBindEvt_Registering";
    case sipRegBindEvt_Deregistered: return "sipRegBindEvt_Deregistered";
    case sipRegBindEvt_Refreshed: return "sipRegBindEvt_Refreshed";
    case sipRegBindEvt_Authenticated: return "sipRegBindEvt_Authenticated";
    case sipRegBindEvt_AuthFailed: return "sipRegBindEvt_AuthFailed";
    case sipRegBindEvt_InvalidReg: return "sipRegBindEvt_InvalidReg";
    case sipRegBindEvt_RegisteringCanceled: return "sipRegBindEvt_RegisteringCanceled";
    case sipRegBindEvt_MaxAuthCntReached: return "sipRegBindEvt_MaxAuthCntReached";
    case sipRegBindEvt_NeedSync: return "sipRegBindEvt_NeedSync";
    case sipRegBindEvt_ServerTrTimeOut: return "sipRegBindEvt_ServerTrTimeOut";
    default: return "unknown_SipRegBindEvt";
    }
}

const xc8* STR_SipRegDeRegRsn(SipRegDeRegRsn rsn)
{
    switch (rsn) {
    case sipRegDeRegRsn_Unknown: return "sipRegDeRegRsn_Unknown";
    case sipRegDeRegRsn_UE_deregistration: return "sipRegDeRegRsn_UE_deregistration";
    case sipRegDeRegRsn_Refresh_timer_expired: return "sipRegDeRegRsn_Refresh_timer_expired";
    case sipRegDeRegRsn_New_registration_same_ue: return "sipRegDeRegRsn_New_registration_same_ue";
    default: return "unknown_SipRegDeRegRsn";
    }
}

// The result stays valid until the next call, which writes over the same buffer; copy it to keep
// it or to print two records in one line.
xc8* STR_SipRegBindInfo(SipRegBindInfo* p)
{
    static xc8 sBuf[40960];
    UTextOut   out(sBuf, sizeof(sBuf));
    if (p == nullptr)
        return sBuf;
    putBindHead(out, p->mContact, p->mContactInfoFlag, p->mCanContact, p->mAor, p->mBindState, p->mExpires);
    // The mask decides here, not the content: a prid marked present but empty still prints as
    // "mPrid()", and one not marked is left out whatever the field holds.
    if (p->bit_mask & SipRegBindInfo_mPrid_present)
        out.put("\n\tmPrid(%.*s) ", fl(p->mPrid), p->mPrid);
    if (p->bit_mask & SipRegBindInfo_mPathList_present)
        out.put("\n\tmPathList(%.*s) ", fl(p->mPathList), p->mPathList);
    if (p->bit_mask & SipRegBindInfo_mUaInfo_present)
        out.put("\n\tmUaInfo(%.*s) ", fl(p->mUaInfo), p->mUaInfo);
    if (p->bit_mask & SipRegBindInfo_mQval_present)
        out.put("\n\tmQval(%3.2f) ", (double)p->mQval);
    putTime(out, "mInitRegiTime", p->mInitRegiTime);
    putTime(out, "mLastRegiTime", p->mLastRegiTime);
    putTime(out, "mExpireTime", p->mExpireTime);
    return sBuf;
}

xc8* STR_SipRegBkpBinding(SipRegBkpBinding* p)
{
    static xc8 sBuf[40960];
    UTextOut   out(sBuf, sizeof(sBuf));
    if (p == nullptr)
        return sBuf;
    putBindHead(out, p->mContact, p->mContactInfoFlag, p->mCanContact, p->mAor, p->mBindState, p->mExpires);
    // This record is printed without a presence mask, so an optional text counts as present when
    // its first byte is not NUL. An empty prid therefore gives no line, where STR_SipRegBindInfo
    // could print an empty one.
    if (fl(p->mPrid) != 0)
        out.put("\n\tmPrid(%.*s) ", fl(p->mPrid), p->mPrid);
    if (fl(p->mPathList) != 0)
        out.put("\n\tmPathList(%.*s) ", fl(p->mPathList), p->mPathList);
    if (fl(p->mUaInfo) != 0)
        out.put("\n\tmUaInfo(%.*s) ", fl(p->mUaInfo), p->mUaInfo);
    putTime(out, "mTimeInfo.initRegiTime", p->mTimeInfo.initRegiTime);
    putTime(out, "mTimeInfo.lastRegiTime", p->mTimeInfo.lastRegiTime);
    putTime(out, "mTimeInfo.expireTime", p->mTimeInfo.expireTime);
    return sBuf;
}

xc8* STR_SipRegTime(SipRegTime* p)
{
    static xc8 sBuf[1024];
    UTextOut   out(sBuf, sizeof(sBuf));
    if (p == nullptr)
        return sBuf;
    xc8 buf[48];
    // One put for each time, because the three conversions share buf: joined into a single call,
    // they would overwrite each other before the text is written.
    out.put("\n\t\t%s:%s", "initRegiTime", uStrTimeMs(p->initRegiTime, buf, sizeof(buf)));
    out.put("\n\t\t%s:%s", "lastRegiTime", uStrTimeMs(p->lastRegiTime, buf, sizeof(buf)));
    out.put("\n\t\t%s:%s", "expireTime", uStrTimeMs(p->expireTime, buf, sizeof(buf)));
    return sBuf;
}

xc8* STR_SipRegFlags(SipRegFlags* p)
{
    static xc8 sBuf[512];
    UTextOut   out(sBuf, sizeof(sBuf));
    if (p == nullptr)
        return sBuf;
    // Takes the flag by value, as a bit-field cannot be passed by pointer.
    auto tf = [](xui32 bit) { return bit ? "T" : "F"; };
    out.put("isAuthed(%s) isDeregistering(%s) usePrid(%s) isSameUERegistering(%s) isChallengingInRegistered(%s) "
            "isGruuSupport(%s)",
            tf(p->isAuthed), tf(p->isDeregistering), tf(p->usePrid), tf(p->isSameUERegistering),
            tf(p->isChallengingInRegistered), tf(p->isGruuSupport));
    return sBuf;
}

xc8* STR_SipRegAssocUriList(SipRegAssocUriList* p)
{
    static xc8 sBuf[2048];
    UTextOut   out(sBuf, sizeof(sBuf));
    if (p == nullptr)
        return sBuf;
    // Count and default index are printed as stored, even when out of range; the index is not used
    // to reach into the list.
    out.put("mAssocUriCnt(%u) mDefaultAorIdx(%u) mAssocUriList(", (unsigned)p->mAssocUriCnt,
            (unsigned)p->mDefaultAorIdx);
    // A stored count above the array's size is cut to SIP_REG_MAX_ASSOC_URI, so the line may
    // announce more URIs than it lists.
    xui32 n = p->mAssocUriCnt < SIP_REG_MAX_ASSOC_URI ? p->mAssocUriCnt : SIP_REG_MAX_ASSOC_URI;
    for (xui32 i = 0; i < n; i++)
        out.put("%.*s ", fl(p->mAssocUriList[i]), p->mAssocUriList[i]);
    out.put(")");
    return sBuf;
}

xc8* STR_SipRegAor2Bind(SipRegAor2Bind* p)
{
    static xc8 sBuf[1024];
    if (p == nullptr) {
        // No UTextOut exists yet on this path, so the buffer is emptied by hand; otherwise the
        // text of the previous call would be returned.
        sBuf[0] = '\0';
        return sBuf;
    }
    return indexText(sBuf, sizeof(sBuf), "mAor", p->mAor, p->mBindCnt, p->mBindList);
}

xc8* STR_SipRegPrid2Bind(SipRegPrid2Bind* p)
{
    static xc8 sBuf[1024];
    if (p == nullptr) {
        // Emptied by hand for the same reason as in STR_SipRegAor2Bind. The two printers have
        // separate buffers, so one result of each can share a log line.
        sBuf[0] = '\0';
        return sBuf;
    }
    return indexText(sBuf, sizeof(sBuf), "mPrid", p->mPrid, p->mBindCnt, p->mBindList);
}

// Collects the whole row through the smaller printers. Each of those has its own static buffer, so
// their results can stand together in one argument list, but a call here also overwrites what an
// earlier direct call to them returned. logDuplicate copies the first dump into a buffer of this
// same size before asking for the second; keep the two sizes in step.
xc8* STR_SipRegBindCtx(SipRegBindCtx* p)
{
    static xc8 sBuf[10240];
    UTextOut   out(sBuf, sizeof(sBuf));
    // An id of 0 stands for no binding, as in the index lists, so such a row is not dumped.
    if (p == nullptr || p->bindId == 0)
        return sBuf;
    const SipMultiAuthInfo& ma = p->multiAuthInfo;
    // The index comes from a replicated row: only an item of the array prints.
    static xc8  sAuth[1024];
    const xc8*  auth = "";
    // The sign is tested before the cast. An index of -1 or of SIP_MAX_AUTH_ITEM leaves auth
    // empty, while the raw index is still printed below, for example "authInfo(|-1/2)".
    if (ma.mCurrAuthItem >= 0 && (xui32)ma.mCurrAuthItem < SIP_MAX_AUTH_ITEM)
        auth = STR_SipAuthInfo(&p->multiAuthInfo.mAuthInfo[ma.mCurrAuthItem], sAuth, sizeof(sAuth));
    SipRegFlags flags = p->flags;
    // The id is given in hex and decimal, 0x1f as "0x1f-31", so that it can be matched with log
    // lines using either form. The time text brings its own line breaks.
    out.put("BINDING INFO :: bindId(0x%lx-%lu) clustId(%u) instId(%u)\n\n"
            "\tcanContact(%.*s) aor(%.*s) contact(%.*s)\n"
            "\tcontactInfoFlag(0x%x) fromUri(%.*s) sipCallId(%.*s)\n"
            "\tcseq(%u) uaInfo(%.*s) prid(%.*s)\n"
            "\tdefaultRegiExpires(%u) minRegiExpires(%u) maxRegiExpires(%u)\n"
            "\ttimeInfo(%s)\n",
            (unsigned long)p->bindId, (unsigned long)p->bindId, (unsigned)p->clustId, (unsigned)p->instId,
            fl(p->canContact), p->canContact, fl(p->aor), p->aor, fl(p->contact), p->contact, p->contactInfoFlag,
            fl(p->fromUri), p->fromUri, fl(p->sipCallId), p->sipCallId, p->cseq, fl(p->uaInfo), p->uaInfo,
            fl(p->prid), p->prid, p->defaultRegiExpires, p->minRegiExpires, p->maxRegiExpires,
            STR_SipRegTime(&p->timeInfo));
    // userPtr is printed as a number and not followed, so the value need not be a valid address in
    // this process.
    out.put("\tqval(%3.2f) expires(%u) reg_await_timer(0x%x) refresh_await_timer(0x%x)\n"
            "\tbindState(%s) reqTrsId(0x%lx) userPtr(0x%lx)\n"
            "\tdeRegRsn(%s) authCnt(%u) flags(%s)\n",
            (double)p->qval, p->expires, p->reg_await_timer, p->refresh_await_timer,
            STR_SipRegBindState(p->bindState), (unsigned long)p->reqTrsId, (unsigned long)(uintptr_t)p->userPtr,
            STR_SipRegDeRegRsn(p->deRegRsn), (unsigned)p->authCnt, STR_SipRegFlags(&flags));
    out.put("\tassocUriList(%s) pathList(%.*s)\n", STR_SipRegAssocUriList(&p->assocUriList), fl(p->pathList),
            p->pathList);
    // authInfo shows the item's text, then the current index and the number of items as stored in
    // the row.
    out.put("\tauthInfo(%s|%d/%d) nonce(%.*s) nonceCnt(%u) opaque(%.*s)\n"
            "\treplaceBindId(0x%lx-%lu)\n",
            auth, (int)ma.mCurrAuthItem, (int)ma.mAuthItemNum, fl(p->nonce), p->nonce, p->nonceCnt,
            fl(p->opaque), p->opaque, (unsigned long)p->replaceBindId, (unsigned long)p->replaceBindId);
    return sBuf;
}
