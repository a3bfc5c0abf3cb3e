// Debug texts of the P-CSCF's contexts. The shared rows are written by
// other processes and the mate: their counts are printed as stored and
// bound only the loops, their texts are read within their fields and
// escaped. Each embedded printer's text is written out before the next
// call of a printer that may share its buffer.
#include <cstring>

#include "Bcm/BcmPcscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "BcmUtilInt.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

using bcmUtil::bounded;
using bcmUtil::TextBuf;

namespace {

// Turns call, subscription and binding contexts, with their flag sets, query results and identity
// lists, into text. Each public function lays a TextBuf over a static buffer of its own, appends
// field by field and returns that buffer, so a result lasts until the same function runs again and
// a caller that needs it longer must copy it. The context printers call the flag and result
// printers for their embedded parts, which works because those fill other buffers. Small local
// helpers turn flags, enum values and keys into words, also for values outside the expected range.
const xc8* tf(xui32 v)
{
    // Any value other than 0 prints as T, so a stored 2 reads the same as a 1.
    return v != 0 ? "T" : "F";
}

// A text field that may fill its array, escaped.
template <size_t N>
void putText(TextBuf& t, const xc8 (&s)[N])
{
    // strnlen stops at N, so a full array without a terminator gives the length N and nothing
    // behind it is read.
    t.putEsc(s, (xui32)strnlen(s, N));
}

// Both keys are secrets: only whether one is set shows.
const xc8* secret(const xc8* key)
{
    // The first byte is enough to tell set from unset, and the fixed four stars keep the key's
    // length out of the text as well.
    return key[0] != '\0' ? "****" : "";
}

// The associated identities of a binding or UE address, when any.
void putAssocUris(TextBuf& t, xui8 cnt, const CscfURI (&uris)[BCM_MAX_PASSOC_URI])
{
    // With no identities the label is left out too, so the caller's text simply ends where it was.
    if (cnt == 0)
        return;
    t.put("\tmPAssocURI(");
    // A count above the array size walks the whole array and stops there; the caller has already
    // printed the raw number.
    xui32 n = bounded(cnt, BCM_MAX_PASSOC_URI);
    for (xui32 i = 0; i < n; ++i)
        t.put(" %s", t.f(uris[i]));
    t.put(" )\n");
}

const xc8* legName(B_legType leg)
{
    switch (leg) {
    case LEG_TYPE_term: return "LEG_TYPE_term";
    case LEG_TYPE_orig: return "LEG_TYPE_orig";
    // The leg comes from a stored row and may hold a value outside the enum, so the default must
    // return a printable text and not null.
    default: return "unknown B_legType";
    }
}

const xc8* regStateName(BcmPRegState s)
{
    // The position in this table is the enum value, so a state added to BcmPRegState needs its
    // name at the matching place.
    static const xc8* const names[] = {
        "bcmPRegState_Null",       "bcmPRegState_Registering",   "bcmPRegState_Challenging",
        "bcmPRegState_Authenticating", "bcmPRegState_Registered", "bcmPRegState_Reregistering",
        "bcmPRegState_Deregistering",
    };
    // The cast to unsigned turns a negative value into a huge one, so a single comparison covers
    // both ends. With seven names, 6 gives bcmPRegState_Reregistering's successor
    // bcmPRegState_Deregistering, and 7 or -1 gives the unknown text.
    return (xui32)s < sizeof(names) / sizeof(names[0]) ? names[s] : "unknown BcmPRegState";
}

const xc8* secStateName(SecState s)
{
    // Indexed by the enum value as in regStateName: the six names cover 0 to 5, and their order
    // must follow SecState.
    static const xc8* const names[] = {
        "secState_UNPROTECTED", "secState_INITIALIZE", "secState_PROCESSING",
        "secState_PROTECTED",   "secState_REREGISTER", "secState_ERROR",
    };
    return (xui32)s < sizeof(names) / sizeof(names[0]) ? names[s] : "unknown SecState";
}

} // namespace

const xc8* STR_BcmPNrcRslt(const BcmPNrcRslt* pRslt)
{
    static xc8 buf[512];
    TextBuf    t(buf, sizeof(buf));
    if (pRslt == nullptr)
        return buf;
    const BcmPNrcRslt& r = *pRslt;
    t.put("mEmergencyCallFlag:%s mChgFlag:%s mChgToFlag:%s mChgCgFlag:%s", tf(r.mEmergencyCallFlag), tf(r.mChgFlag),
          tf(r.mChgToFlag), tf(r.mChgCgFlag));
    // One put for each address: arguments are all evaluated before formatting, so three calls in
    // one put could show the last address three times if the printer returns the same buffer.
    t.put(" mChgCdAddr:%s", STR_T_addrInfo(&r.mChgCdAddr));
    t.put(" mChgToAddr:%s", STR_T_addrInfo(&r.mChgToAddr));
    t.put(" mChgCgAddr:%s", STR_T_addrInfo(&r.mChgCgAddr));
    return buf;
}

const xc8* STR_BcmPCallFlags(BcmPCallFlags flags)
{
    // A flag takes one letter, so the length is fixed at 203 characters: 70 for each of the first
    // two rows with their line breaks and 63 for the third. A new flag has to fit in what is left,
    // terminator included.
    static xc8 buf[256];
    TextBuf    t(buf, sizeof(buf));
    // Format and arguments are matched by position alone. A flag inserted into the text needs its
    // argument at the same place, or the letters after it shift to the wrong names.
    t.put("mIsNrcQuery:%s mIsAuthUser:%s mRelOrigLeg:%s mRelTermLeg:%s mNeedSyncFS:%s\nmRecvOffer:%s mQmAuthed:%s "
          "mQmSessTermProc:%s mIsINVAcked:%s mIsPBXCall:%s\nmIsNotiStartCDR:%s mRelCallByOper:%s mIsTrc:%s "
          "mIsSigComp:%s mEOC:%s",
          tf(flags.mIsNrcQuery), tf(flags.mIsAuthUser), tf(flags.mRelOrigLeg), tf(flags.mRelTermLeg),
          tf(flags.mNeedSyncFS), tf(flags.mRecvOffer), tf(flags.mQmAuthed), tf(flags.mQmSessTermProc),
          tf(flags.mIsINVAcked), tf(flags.mIsPBXCall), tf(flags.mIsNotiStartCDR), tf(flags.mRelCallByOper),
          tf(flags.mIsTrc), tf(flags.mIsSigComp), tf(flags.mEOC));
    return buf;
}

const xc8* STR_BcmPCallCTX(const BcmPCallCTX* pCTX)
{
    static xc8 buf[4096];
    TextBuf    t(buf, sizeof(buf));
    if (pCTX == nullptr)
        return buf;
    const BcmPCallCTX& c = *pCTX;
    t.put("\n\tmBcsm:%s\tmUsed:%s", STR_BcsmCtx(&c.mBcsm), tf(c.mUsed));
    t.put("\n\tmCallingURI:%s\tmCalledURI:%s\tmReqURI:%s\n\tmTxCallingURI:%s\tmTxCalledURI:%s\n\tmAssertedUser:%s"
          "\tmVDN:%s",
          t.f(c.mCallingURI), t.f(c.mCalledURI), t.f(c.mReqURI), t.f(c.mTxCallingURI), t.f(c.mTxCalledURI),
          t.f(c.mAssertedUser), t.f(c.mVDN));
    // The id appears in hex and in decimal so that it can be matched with either form: 255 shows
    // as 0xff(255).
    t.put("\n\tmUserBindId:0x%lx(%lu)", (unsigned long)c.mUserBindId, (unsigned long)c.mUserBindId);
    t.put("\n\tmNrcRslt:%s", STR_BcmPNrcRslt(&c.mNrcRslt));
    t.put("\n\tmIncAddr:%s", STR_T_domainAddr(&c.mIncAddr));
    t.put("\n\tmOgtAddr:%s", STR_T_domainAddr(&c.mOgtAddr));
    t.put("\n\tmOgtTrpt:%s\n\tmNeedToReport_mIncAddr:%s\tmNeedToReport_mOgtAddr:%s\n\tmServiceRte:%s",
          STR_SipProtocol(c.mOgtTrpt), tf(c.mNeedToReport_mIncAddr), tf(c.mNeedToReport_mOgtAddr),
          t.f(c.mServiceRte));
    // mLegId is indexed by the leg type itself, so both enum values must remain valid indexes of
    // that array.
    t.put("\n\tmLegId(term:0x%lx orig:0x%lx)", (unsigned long)c.mLegId[LEG_TYPE_term],
          (unsigned long)c.mLegId[LEG_TYPE_orig]);
    // STR_SipAddress gets a local copy, so nothing it does through the pointer can reach the
    // stored row.
    SipAddress rmt = c.mInitRmtAddr;
    t.put("\n\tmInitRmtAddr:%s", STR_SipAddress(&rmt, nullptr, 0));
    t.put("\n\tmRR4UE:%s\tmRR4NE:%s\n\tmPZQUEIP:%s\tmRmtPZQUEIP:%s\n\tmPCalledPartyID:%s", t.f(c.mRR4UE),
          t.f(c.mRR4NE), t.f(c.mPZQUEIP), t.f(c.mRmtPZQUEIP), t.f(c.mPCalledPartyID));
    t.put("\n\tmFlags:%s", STR_BcmPCallFlags(c.mFlags));
    // These names follow the index of mCallTime, from 0 for attempt to 4 for release. The loop
    // bound below must change together with this list.
    static const xc8* const times[] = {"attempt", "setup", "alert", "answer", "release"};
    t.put("\n\tmCallTime:");
    for (xui32 i = 0; i < 5; ++i) {
        xc8 tm[BCM_TIME_STR_LEN];
        t.put("\n\t\t%s:%s", times[i], bcmUtilGetTimeStr(c.mCallTime[i], tm, sizeof(tm)));
    }
    t.put("\n\tmICID:%s mCha:%s", t.f(c.mICID), t.f(c.mCha));
    t.put("\n\tmChrgAddr:%s", STR_CscfChrgAddr(&c.mChrgAddr));
    t.put("\n\tmPVistNetID:%s", t.f(c.mPVistNetID));
    t.put("\n\tmRelCauseInd:%s", STR_BcmRelCauseInd(&c.mRelCauseInd));
    t.put("\n\tmQmimAddr:%s", ipcUtilAddrID2Str(c.mQmimAddr));
    t.put("\n\tmRxSessId:%s\n\tmSubsId:%s\n\tmLocalSdp:", t.f(c.mRxSessId), t.f(c.mSubsId));
    putText(t, c.mLocalSdp);
    t.put("\n\tmRemoteSdp:");
    putText(t, c.mRemoteSdp);
    t.put("\n\tmDestRealm:%s\tmDestHost:%s\n\tmRxAbortCause:%d\n\tmPPreferredSVC:%s\n\tmmResoursePriority:%s",
          t.f(c.mDestRealm), t.f(c.mDestHost), (int)c.mRxAbortCause, t.f(c.mPPreferredSVC),
          t.f(c.mResoursePriority));
    t.put("\n\t[volatile data] mSipMsgId:0x%lx mLeg:%s\n", (unsigned long)c.mSipEvt.mSipMsgId,
          legName(c.mSipEvt.mLeg));
    return buf;
}

const xc8* STR_BcmPSubsFlags(BcmPSubsFlags flags)
{
    static xc8 buf[256];
    TextBuf    t(buf, sizeof(buf));
    t.put("mIsNrcQuery:%s mNeedSyncFS:%s mNeedToReSubs:%s mIsTrc:%s", tf(flags.mIsNrcQuery), tf(flags.mNeedSyncFS),
          tf(flags.mNeedToReSubs), tf(flags.mIsTrc));
    return buf;
}

const xc8* STR_BcmPSubsCTX(const BcmPSubsCTX* pCTX)
{
    static xc8 buf[4096];
    TextBuf    t(buf, sizeof(buf));
    if (pCTX == nullptr)
        return buf;
    const BcmPSubsCTX& c = *pCTX;
    t.put("\n\tmBcsm:%s\tmUsed:%s", STR_BcsmCtx(&c.mBcsm), tf(c.mUsed));
    t.put("\n\tmCallingURI:%s\tmCalledURI:%s\tmReqURI:%s\n\tmAssertedUser:%s\tmUserBindId:0x%lx(%lu)",
          t.f(c.mCallingURI), t.f(c.mCalledURI), t.f(c.mReqURI), t.f(c.mAssertedUser), (unsigned long)c.mUserBindId,
          (unsigned long)c.mUserBindId);
    t.put("\n\tmNrcRslt:%s", STR_BcmPNrcRslt(&c.mNrcRslt));
    t.put("\n\tmOgtAddr:%s", STR_T_domainAddr(&c.mOgtAddr));
    t.put("\n\tmServiceRte:%s\n\tmLegId:0x%lx", t.f(c.mServiceRte), (unsigned long)c.mLegId);
    t.put("\n\tmFlags:%s", STR_BcmPSubsFlags(c.mFlags));
    // Both times go out in a single put, so each needs its own buffer; with a shared one, start
    // and end would show the same time.
    xc8 start[BCM_TIME_STR_LEN];
    xc8 end[BCM_TIME_STR_LEN];
    t.put("\n\tmTrTime:\n\t\tstart:%s\n\t\tend:%s", bcmUtilGetTimeStr(c.mTrTime[0], start, sizeof(start)),
          bcmUtilGetTimeStr(c.mTrTime[1], end, sizeof(end)));
    t.put("\n\tmICID:%s", t.f(c.mICID));
    t.put("\n\tmChrgAddr:%s", STR_CscfChrgAddr(&c.mChrgAddr));
    t.put("\n\tmRelCauseInd:%s", STR_BcmRelCauseInd(&c.mRelCauseInd));
    t.put("\n\tmUnsubsRsn:%s\n", STR_SipSubsUnsubsRsn(c.mUnsubsRsn));
    return buf;
}

const xc8* STR_BcmPBindFlags(BcmPBindFlags flags)
{
    // The seven flags always give 101 characters, 102 with the terminator, so 26 bytes are left
    // for a further flag.
    static xc8 buf[128];
    TextBuf    t(buf, sizeof(buf));
    t.put("mAorInAssocURI:%s mIns2SipLD:%s mIsVDNRegi:%s mRegistered:%s mIsSynced:%s mLoadFromBackup:%s "
          "mNotiReg2Sld:%s",
          tf(flags.mAorInAssocURI), tf(flags.mIns2SipLD), tf(flags.mIsVDNRegi), tf(flags.mRegistered),
          tf(flags.mIsSynced), tf(flags.mLoadFromBackup), tf(flags.mNotiReg2Sld));
    return buf;
}

const xc8* STR_BcmPBindCTX(const BcmPBindCTX* pCTX)
{
    static xc8 buf[2048];
    TextBuf    t(buf, sizeof(buf));
    if (pCTX == nullptr)
        return buf;
    const BcmPBindCTX& c = *pCTX;
    t.put("\n\tmBindId:%s\tmUsed:%s", STR_BcmBcsmId(c.mBindId), tf(c.mUsed));
    t.put("\n\tmAor:%s\tmBindState:%s\n\tmPrid:%s\n\tmCanContact:%s\n\tmSipCallId:%s\n\tmContact:",
          t.f(c.mAor), regStateName(c.mBindState), t.f(c.mPrid), t.f(c.mCanContact), t.f(c.mSipCallId));
    putText(t, c.mContact);
    t.put("\tmContactInfoFlag:0x%x\n\tmUaInfo:%s", (unsigned)c.mContactInfoFlag, t.f(c.mUaInfo));
    // A copy for the same reason as in STR_BcmPCallCTX: the printer is handed a pointer it could
    // write through.
    SipAddress rmt = c.mRmtAddr;
    t.put("\n\tmRmtAddr:%s", STR_SipAddress(&rmt, nullptr, 0));
    t.put("\n\tmServiceRte:%s\n\tmIK:%s\tmCK:%s\n\tmExpires:%d mTimer:%u\n\tmPZQUEIP:%s", t.f(c.mServiceRte),
          secret(c.mIK), secret(c.mCK), (int)c.mExpires, (unsigned)c.mTimer, t.f(c.mPZQUEIP));
    t.put("\n\tmFlags:%s", STR_BcmPBindFlags(c.mFlags));
    xc8 init[BCM_TIME_STR_LEN];
    xc8 last[BCM_TIME_STR_LEN];
    t.put("\n\tmInitRegiTime:%s\n\tmLastRegiTime:%s", bcmUtilGetTimeStr(c.mBindTime.mInitRegiTime, init, sizeof(init)),
          bcmUtilGetTimeStr(c.mBindTime.mLastRegiTime, last, sizeof(last)));
    // mPAssocURICnt goes out here as stored, while the identities follow at the very end through
    // putAssocUris. A count larger than the array therefore stands beside a shorter list.
    t.put("\n\tmSubsCtxId:0x%lx\n\tmReplaceBindId:0x%lx\n\tmPAssocURICnt:%d\n\tmIPSecState:%s\n\tmOldIPSecState:%s"
          "\n\tmIsIpscQuery:%d\n\tmClient.mUsed:%d\n\tmServer.mUsed:%d",
          (unsigned long)c.mSubsCtxId, (unsigned long)c.mReplaceBindId, (int)c.mPAssocURICnt,
          secStateName(c.mIPSecState), secStateName(c.mOldIPSecState), (int)c.mIsIpscQuery, (int)c.mClient.mUsed,
          (int)c.mServer.mUsed);
    t.put("\n\tmRxSessId:%s\n\tmDestRealm:%s\n\tmDestHost:%s\n", t.f(c.mRxSessId), t.f(c.mDestRealm),
          t.f(c.mDestHost));
    putAssocUris(t, c.mPAssocURICnt, c.mPAssocURI);
    return buf;
}

const xc8* STR_BcmPPuid2Bind(const BcmPPuid2Bind* pPuid2Bind)
{
    static xc8 buf[1024];
    TextBuf    t(buf, sizeof(buf));
    if (pPuid2Bind == nullptr)
        return buf;
    const BcmPPuid2Bind& p = *pPuid2Bind;
    t.put("mBindCnt:%d ", (int)p.mBindCnt);
    // An unbound record ends after its count, without an empty pair of brackets.
    if (p.mBindCnt == 0)
        return buf;
    t.put("(");
    // Two ids 0x10 and 0x11 give "mBindCnt:2 ( 0x10 0x11 )". A stored count beyond
    // BCM_MAX_PUID_BIND is still shown above, but the loop ends with the last element of
    // mBindIdList.
    xui32 n = bounded(p.mBindCnt, BCM_MAX_PUID_BIND);
    for (xui32 i = 0; i < n; ++i)
        t.put(" 0x%lx", (unsigned long)p.mBindIdList[i]);
    t.put(" )");
    return buf;
}

const xc8* STR_BcmPIPAssocInfo(const BcmPIPAssocInfo* pIPAssocInfo)
{
    static xc8 buf[512];
    TextBuf    t(buf, sizeof(buf));
    if (pIPAssocInfo == nullptr)
        return buf;
    const BcmPIPAssocInfo& a = *pIPAssocInfo;
    // Both addresses are copied before printing, which keeps the const record out of the printer's
    // reach.
    SipAddress             ue = a.mUEAddr;
    SipAddress             rmt = a.mRmtAddr;
    t.put("\tmUEAddr:%s", STR_SipAddress(&ue, nullptr, 0));
    t.put("\n\tmRmtAddr:%s", STR_SipAddress(&rmt, nullptr, 0));
    t.put("\n\tmPAssocURICnt:%d\n", (int)a.mPAssocURICnt);
    putAssocUris(t, a.mPAssocURICnt, a.mPAssocURI);
    return buf;
}
