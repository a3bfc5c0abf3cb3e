// Debug texts of the S-CSCF's contexts. The shared rows are written by
// other processes and the mate: their counts are printed as stored and
// bound only the loops, their texts are read within their fields and
// escaped.
#include <cstring>

#include "Bcm/BcmScscfCTX.h"
#include "Bcm/BcmUtil.h"
#include "BcmUtilInt.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"

using bcmUtil::bounded;
using bcmUtil::TextBuf;

namespace {

constexpr xui32 kStaticLen = 8192;

// Both parameters are references, so a caller that brought no buffer finds its own pBuff pointing
// at the static one afterwards; that is why the printers can end with a plain return pBuff.
TextBuf out(xc8*& buff, xui32& buffLen)
{
    // One buffer serves all the context printers here: a second text taken without an own buffer
    // overwrites the first, so use or copy the text before the next such call.
    static xc8 sBuff[kStaticLen];
    // A zero length counts as no buffer even when the pointer is set, so callers have to use the
    // returned pointer and not the one they passed.
    if (buff == nullptr || buffLen == 0) {
        buff = sBuff;
        buffLen = kStaticLen;
    }
    return TextBuf(buff, buffLen);
}

// The head a call and a transaction share. The context's text is taken
// before the registration id's: it embeds an id text of the same printer.
template <class CTX>
void putHead(TextBuf& t, const CTX& c)
{
    const xc8* bcsm = STR_BcsmCtx(&c.mBcsm);
    // Put in a call of its own: the arguments of one call are evaluated in no fixed order, so
    // joining this with the next put would lose the order the two texts need.
    t.put("\t%s\n", bcsm);
    t.put("\tRegID(%lx..%s) DomainID(%u) TermLeg(0x%lx) OrigLeg(0x%lx))\n\t%s\n", (unsigned long)c.mRegID,
          STR_BcmBcsmId(c.mRegID), (unsigned)c.mDomainID, (unsigned long)c.mLegID[LEG_TYPE_term],
          (unsigned long)c.mLegID[LEG_TYPE_orig], STR_BcmRelCauseInd(&c.mRelCauseInd));
}

template <class CTX>
void putUris(TextBuf& t, const CTX& c)
{
    t.put("\tPUID(%s) OrgReqURI(%s) ChrgReqURI(%s) CallingURI(%s) CalledURI(%s)\n ", t.f(c.mPUID), t.f(c.mOrgReqURI),
          t.f(c.mChrgReqURI), t.f(c.mCallingURI), t.f(c.mCalledURI));
    t.put("\tUEIP(%s) IOI(%s:%s) ICID(%s) Cha(%s) NeedReport_OgtAddr(%u:%s) SaveMsg(0x%lx)\n", t.f(c.mUEIP),
          t.f(c.mOrigIOI), t.f(c.mTermIOI), t.f(c.mICID), t.f(c.mCha), (unsigned)c.mNeedToReport_mOgtAddr,
          STR_T_domainAddr(&c.mOgtAddr), (unsigned long)c.mSaveMsg);
}

// One leg towards an application server; a call's text names the IOIs by
// side, a transaction's does not.
template <class LEG>
void putIfcLeg(TextBuf& t, bool bySide, xui32 i, const LEG& l)
{
    // Both formats take the same seven arguments in the same order, so a change to one has to be
    // made to the other. Each IOI pair is the originating, then the terminating IOI of that leg.
    t.put(bySide ? "\tIFCLeg %uth : TermLeg(0x%lx) TermIOI(%s:%s) OrigLeg(0x%lx) OrigIOI(%s:%s)\n"
                 : "\tIFCLeg %uth : TermLeg(0x%lx) IOI(%s:%s) OrigLeg(0x%lx) IOI(%s:%s)\n",
          (unsigned)i, (unsigned long)l.mLegID[LEG_TYPE_term], t.f(l.mOrigIOI[LEG_TYPE_term]),
          t.f(l.mTermIOI[LEG_TYPE_term]), (unsigned long)l.mLegID[LEG_TYPE_orig], t.f(l.mOrigIOI[LEG_TYPE_orig]),
          t.f(l.mTermIOI[LEG_TYPE_orig]));
    t.put("\t\t AS(%s) SvcInfo(%s) CalledURI(%s) NeedReport_OgtAddr(%u:%s)\n", t.f(l.mAsSipUri), t.f(l.mServiceInfo),
          t.f(l.mCalledURI), (unsigned)l.mNeedToReport_mOgtAddr, STR_T_domainAddr(&l.mOgtAddr));
}

} // namespace

const xc8* STR_BcmSRegCTX(const BcmSRegCTX* pCTX, xc8* pBuff, xui32 buffLen)
{
    // Runs before the null test, so that a null context still returns a usable pointer when the
    // caller brought no buffer.
    TextBuf t = out(pBuff, buffLen);
    if (pCTX == nullptr)
        return pBuff;
    const BcmSRegCTX& c = *pCTX;
    t.put("\t%s BindId(0x%lx) %s %s DomainID(%u)\n", STR_BcsmCtx(&c.mBcsm), (unsigned long)c.mBindId, t.f(c.mPUID),
          STR_SipRegBindState(c.mState), (unsigned)c.mDomainID);
    t.put("\tRealm(%s) IOI(%s:%s) ICID(%s) %s VNID(%s)\n", t.f(c.mRealm), t.f(c.mOrigIOI), t.f(c.mTermIOI),
          t.f(c.mICID), STR_CscfChrgAddr(&c.mChrgAddr), t.f(c.mPVistNetID));
    // The stored count goes out here as it is, so an odd value shows in the text although the loop
    // below is bounded.
    t.put("\tPCSCF(%s) UEIP(%s) HSS(%s) 3rdReg(%lx) MsgId(%lx) TimerId(%u) IRSCnt(%u)\n", t.f(c.mPCSCF), t.f(c.mUEIP),
          t.f(c.mHSS), (unsigned long)c.m3rdRegID, (unsigned long)c.mMsgId, (unsigned)c.mTimerId,
          (unsigned)c.mIRS.mAssocUriCnt);
    // An address with an empty IP is taken as not set; the CSeq and the AS URI are then left out
    // with it.
    if (c.mOgtAddr.mIP[0] != '\0')
        t.put("\tDomain(%s) Trust(%d) IP(%s) IPVer(%s) Port(%d), CSEQ(%u), ASURI(%s)", t.f(c.mOgtAddr.mDomain),
              (int)c.mOgtAddr.mIsTrust, t.f(c.mOgtAddr.mIP), STR_B_ipVer(c.mOgtAddr.mIPVer), (int)c.mOgtAddr.mPort,
              (unsigned)c.mCSeq, t.f(c.mAsSipUri));
    if (c.mPsAddr.mIP[0] != '\0')
        t.put("\tPsDomain(%s) Trust(%d) PsIP(%s) PsPort(%d) ASURI(%s)", t.f(c.mPsAddr.mDomain), (int)c.mPsAddr.mIsTrust,
              t.f(c.mPsAddr.mIP), (int)c.mPsAddr.mPort, t.f(c.mPsSipUri));
    // The count comes from a shared row, so it is held to the list's limit before it controls the
    // indexing.
    xui32 n = bounded(c.mIRS.mAssocUriCnt, SIP_REG_MAX_ASSOC_URI);
    for (xui32 i = 0; i < n; ++i)
        t.put("\t\tIRS#%u = [%s]\n", (unsigned)i, t.f(c.mIRS.mAssocUriList[i]));
    return pBuff;
}

const xc8* STR_BcmSCallCTX(const BcmSCallCTX* pCTX, xc8* pBuff, xui32 buffLen)
{
    TextBuf t = out(pBuff, buffLen);
    if (pCTX == nullptr)
        return pBuff;
    const BcmSCallCTX&   c = *pCTX;
    const BcmSCallFlags& fl = c.mFlags;
    putHead(t, c);
    t.put("\tFlags : mIsIfcTriggering(%u) mIsDetOrigLeg(%u) mIsSequentialFork(%u) mIsParallelFork(%u) mIsTermToAS(%u) "
          "mIsHavePCFA(%u) mIsRegistered(%u) mNeedSyncWithCall_orig(%u) mNeedSyncWithCall_term(%u)\n",
          (unsigned)fl.mIsIfcTriggering, (unsigned)fl.mIsDetOrigLeg, (unsigned)fl.mIsSequentialFork,
          (unsigned)fl.mIsParallelFork, (unsigned)fl.mIsTermToAS, (unsigned)fl.mIsHavePCFA, (unsigned)fl.mIsRegistered,
          (unsigned)fl.mNeedSyncWithCall_orig, (unsigned)fl.mNeedSyncWithCall_term);
    putUris(t, c);
    // The printer gets the address of a local copy, so it holds no pointer into the shared row.
    SipCallTime tm = c.mCallTime;
    t.put("%s\n", STR_SipCallTime(&tm));
    xui32 n = bounded(c.mIFCSet.mLegCnt, BCM_MAX_IFC_LEG);
    for (xui32 i = 0; i < n; ++i)
        putIfcLeg(t, true, i, c.mIFCSet.mLegs[i]);
    n = bounded(c.mForkSet.mLegCnt, BCM_MAX_FORK_LEG);
    for (xui32 j = 0; j < n; ++j) {
        const BcmForkLeg& l = c.mForkSet.mLegs[j];
        SipAddress        hop = l.mNextHop;
        // The address text goes to a buffer of this iteration, which lives until the put below has
        // used it.
        xc8               hopText[256];
        t.put("\tForkLeg %uth : Leg(0x%lx) RegID(0x%lx) NextHop(%s)\n\t\t Flags : IsUsed(%u) Wait4RoutingRsp(%u) "
              "IsDetNextHop(%u)\n",
              (unsigned)j, (unsigned long)l.mLegID, (unsigned long)l.mRegID,
              STR_SipAddress(&hop, hopText, sizeof(hopText)), (unsigned)l.mFlags.mIsUsed,
              (unsigned)l.mFlags.mWait4RoutingRsp, (unsigned)l.mFlags.mIsDetNextHop);
    }
    return pBuff;
}

const xc8* STR_BcmSSubsCTX(const BcmSSubsCTX* pCTX, xc8* pBuff, xui32 buffLen)
{
    TextBuf t = out(pBuff, buffLen);
    if (pCTX == nullptr)
        return pBuff;
    const BcmSSubsCTX& c = *pCTX;
    t.put("\t%s PUID(%s) SubsCnt(%u)\n", STR_BcmBcsmId(c.mCtxId), t.f(c.mPUID), (unsigned)c.mSubsCnt);
    xui32 n = bounded(c.mSubsCnt, BCM_MAX_SCSCF_SUBS);
    for (xui32 i = 0; i < n; ++i)
        t.put("\tSubsId#%u[0x%lx] ICID(%s) UEIP(%s)\n ", (unsigned)i, (unsigned long)c.mSubs[i].mSubsId,
              t.f(c.mSubs[i].mICID), t.f(c.mSubs[i].mUEIP));
    return pBuff;
}

// Shares the head and URI lines with the call's text, then adds method, event, transport and
// times; a transaction has no fork legs to print.
const xc8* STR_BcmSTrCTX(const BcmSTrCTX* pCTX, xc8* pBuff, xui32 buffLen)
{
    TextBuf t = out(pBuff, buffLen);
    if (pCTX == nullptr)
        return pBuff;
    const BcmSTrCTX&   c = *pCTX;
    const BcmSTrFlags& fl = c.mFlags;
    putHead(t, c);
    t.put("\tFlags : mIsIfcTriggering(%u) mIsDetOrigLeg(%u) IsTermToAS(%u) IsHavePCFA(%u) IsRegistered(%u) \n",
          (unsigned)fl.mIsIfcTriggering, (unsigned)fl.mIsDetOrigLeg, (unsigned)fl.mIsTermToAS,
          (unsigned)fl.mIsHavePCFA, (unsigned)fl.mIsRegistered);
    putUris(t, c);
    SipTpInfo tp = c.mTpInfo;
    t.put("\t%s Event(%s) TP(%s)", STR_SipMethod(c.mMethod, uFalse), t.f(c.mEvent), STR_SipTpInfo(&tp));
    // Two times, two buffers: the time printer's own buffer holds one.
    xc8 start[BCM_TIME_STR_LEN];
    xc8 end[BCM_TIME_STR_LEN];
    // Index 0 of mTrTime is printed as the start, index 1 as the end. Each call fills its own
    // buffer, so the order in which the arguments are evaluated does not matter.
    t.put("\tTR_START [%s]  TR_END[%s]\n", bcmUtilGetTimeStr(c.mTrTime[0], start, sizeof(start)),
          bcmUtilGetTimeStr(c.mTrTime[1], end, sizeof(end)));
    xui32 n = bounded(c.mIFCSet.mLegCnt, BCM_MAX_IFC_LEG);
    for (xui32 i = 0; i < n; ++i)
        putIfcLeg(t, false, i, c.mIFCSet.mLegs[i]);
    return pBuff;
}

const xc8* STR_BcmLegID(BcmLegID legID)
{
    // Each call rewrites this one buffer, so two leg ids in the same print statement would show
    // the same text.
    static xc8 buf[128];
    // Any type other than bcmLeg_physical reads as service. A text longer than the buffer is cut
    // but still terminated.
    snprintf(buf, sizeof(buf), "%s %s id(%u) forked(%u)", legID.mType == bcmLeg_physical ? "physical" : "service",
             STR_B_legType((B_legType)legID.mLeg), (unsigned)legID.mID, (unsigned)legID.mForked);
    return buf;
}
