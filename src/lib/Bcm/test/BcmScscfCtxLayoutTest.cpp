// The S-CSCF's shared context records against ScscfCtxLayout.py, a
// description written from the layout tables with nothing but byte
// formats: every size, offset and flag bit agrees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Bcm/BcmScscfCTX.h"
#include "BcmCtxTestUtil.h"

namespace {

using bcmtest::Facts;

// Collects the sizes and offsets as this build's compiler lays the records out, keyed by names
// such as "BcmSCallCTX.mCallingURI". The macros take only type and member, so they rely on a local
// called m. A member added to one of these records needs a line here and an entry in the
// description, or the two sets no longer match.
Facts layout()
{
    Facts m;
    // The size is taken besides the offsets because a longer last member, or padding at the end,
    // moves no offset within the record. It would still move every following element of a table.
    SZ(BcmSRegCTX);
    OFF(BcmSRegCTX, mBcsm);
    OFF(BcmSRegCTX, mRelCauseInd);
    OFF(BcmSRegCTX, mFlags);
    OFF(BcmSRegCTX, mPUID);
    OFF(BcmSRegCTX, mBindId);
    OFF(BcmSRegCTX, mState);
    OFF(BcmSRegCTX, mDomainID);
    OFF(BcmSRegCTX, mRealm);
    OFF(BcmSRegCTX, mIRS);
    OFF(BcmSRegCTX, mOrigIOI);
    OFF(BcmSRegCTX, mTermIOI);
    OFF(BcmSRegCTX, mICID);
    OFF(BcmSRegCTX, mChrgAddr);
    OFF(BcmSRegCTX, mPVistNetID);
    OFF(BcmSRegCTX, mPCSCF);
    OFF(BcmSRegCTX, mUEIP);
    OFF(BcmSRegCTX, mHSS);
    OFF(BcmSRegCTX, mServiceRoute);
    OFF(BcmSRegCTX, m3rdRegID);
    OFF(BcmSRegCTX, mOgtAddr);
    OFF(BcmSRegCTX, mCSeq);
    OFF(BcmSRegCTX, mAsSipUri);
    OFF(BcmSRegCTX, mPsRegID);
    OFF(BcmSRegCTX, mPsAddr);
    OFF(BcmSRegCTX, mPsCSeq);
    OFF(BcmSRegCTX, mPsSipUri);
    OFF(BcmSRegCTX, mPsFlag);
    OFF(BcmSRegCTX, mPAccessNetworkInfo);
    OFF(BcmSRegCTX, mMsgId);
    OFF(BcmSRegCTX, mTimerId);
    OFF(BcmSRegCTX, mTrTime);
    OFF(BcmSRegCTX, mTpInfo);
    OFF(BcmSRegCTX, mVESKASDP);
    OFF(BcmSRegCTX, mVESKABOUND);
    OFF(BcmSRegCTX, mContentType);
    OFF(BcmSRegCTX, mTrcJobs);
    // The element that wraps a registration in its table. Its size is the step from one row to the
    // next, so a difference here misplaces all rows after the first even when the record itself
    // agrees.
    SZ(BcmSRegCtxMgr_2_Ele);
    OFF(BcmSRegCtxMgr_2_Ele, mIsUsed);
    OFF(BcmSRegCtxMgr_2_Ele, mBase);
    OFF(BcmSRegCtxMgr_2_Ele, mUserIdx);

    // The parts of a call's leg sets are measured on their own, so that a difference is reported
    // at the leg or set where it arises and not just as shifted offsets in a larger record.
    SZ(BcmIFCLeg);
    OFF(BcmIFCLeg, mFlags);
    OFF(BcmIFCLeg, mID);
    OFF(BcmIFCLeg, mLegID);
    OFF(BcmIFCLeg, mOrigIOI);
    OFF(BcmIFCLeg, mTermIOI);
    OFF(BcmIFCLeg, mAsSipUri);
    OFF(BcmIFCLeg, mServiceInfo);
    OFF(BcmIFCLeg, mCalledURI);
    OFF(BcmIFCLeg, mNeedToReport_mOgtAddr);
    OFF(BcmIFCLeg, mOgtAddr);
    SZ(BcmIFCSet);
    OFF(BcmIFCSet, mLegCnt);
    OFF(BcmIFCSet, mLegs);
    OFF(BcmIFCSet, mResp);
    SZ(BcmForkLeg);
    OFF(BcmForkLeg, mFlags);
    OFF(BcmForkLeg, mID);
    OFF(BcmForkLeg, mLegID);
    OFF(BcmForkLeg, mRegID);
    OFF(BcmForkLeg, mNextHop);
    SZ(BcmForkSet);
    OFF(BcmForkSet, mCurPos);
    OFF(BcmForkSet, mLegCnt);
    OFF(BcmForkSet, mLegs);

    // The call record is the longest list here. One member of the wrong length shifts those behind
    // it, so when many offsets differ, the first one in record order points to the cause.
    SZ(BcmSCallCTX);
    OFF(BcmSCallCTX, mBcsm);
    OFF(BcmSCallCTX, mRelCauseInd);
    OFF(BcmSCallCTX, mRegID);
    OFF(BcmSCallCTX, mDomainID);
    OFF(BcmSCallCTX, mLegID);
    OFF(BcmSCallCTX, mIFCSet);
    OFF(BcmSCallCTX, mForkSet);
    OFF(BcmSCallCTX, mFlags);
    OFF(BcmSCallCTX, mPUID);
    OFF(BcmSCallCTX, mOrgReqURI);
    OFF(BcmSCallCTX, mChrgReqURI);
    OFF(BcmSCallCTX, mCallingURI);
    OFF(BcmSCallCTX, mCalledURI);
    OFF(BcmSCallCTX, mTxCgURI);
    OFF(BcmSCallCTX, mTxCdURI);
    OFF(BcmSCallCTX, mUEIP);
    OFF(BcmSCallCTX, mOrigIOI);
    OFF(BcmSCallCTX, mTermIOI);
    OFF(BcmSCallCTX, mICID);
    OFF(BcmSCallCTX, mChrgAddr);
    OFF(BcmSCallCTX, mCha);
    OFF(BcmSCallCTX, mNeedToReport_mOgtAddr);
    OFF(BcmSCallCTX, mOgtAddr);
    OFF(BcmSCallCTX, mIncAddr);
    OFF(BcmSCallCTX, mCallTime);
    OFF(BcmSCallCTX, mTpInfo);
    OFF(BcmSCallCTX, mSaveMsg);
    OFF(BcmSCallCTX, mTrcJobs);
    OFF(BcmSCallCTX, mPaId);
    OFF(BcmSCallCTX, mLocalSDP);
    OFF(BcmSCallCTX, mCDRMInstId);
    OFF(BcmSCallCTX, mRdmInstId);
    OFF(BcmSCallCTX, mCgUAInfo);
    OFF(BcmSCallCTX, mCdUAInfo);
    OFF(BcmSCallCTX, mTrfUri);
    OFF(BcmSCallCTX, mLocalURI);
    // Same three members as the registration element, recorded separately because its size depends
    // on the call record it wraps.
    SZ(BcmSCallCtxMgr_2_Ele);
    OFF(BcmSCallCtxMgr_2_Ele, mIsUsed);
    OFF(BcmSCallCtxMgr_2_Ele, mBase);
    OFF(BcmSCallCtxMgr_2_Ele, mUserIdx);

    // One subscription, followed by the record that holds them per user with a count, mSubsCnt,
    // beside mSubs.
    SZ(BcmScscfSubs);
    OFF(BcmScscfSubs, mFlags);
    OFF(BcmScscfSubs, mSubsId);
    OFF(BcmScscfSubs, mICID);
    OFF(BcmScscfSubs, mTrTime);
    OFF(BcmScscfSubs, mUEIP);
    OFF(BcmScscfSubs, mTrcJobs);
    OFF(BcmScscfSubs, mOrigIOI);
    OFF(BcmScscfSubs, mTermIOI);
    SZ(BcmSSubsCTX);
    OFF(BcmSSubsCTX, mPUID);
    OFF(BcmSSubsCTX, mCtxId);
    OFF(BcmSSubsCTX, mChrgAddr);
    OFF(BcmSSubsCTX, mSubsCnt);
    OFF(BcmSSubsCTX, mSubs);
    // Subscriptions are found by key and not by a row number, so this entry has members the other
    // two elements lack: mNextID, mKeyOffset and mKeySize. Processes that share the table must
    // agree on these as well, or a lookup in one would misread entries made by another.
    SZ(BcmSSubsCtxMgr_2_Entry);
    OFF(BcmSSubsCtxMgr_2_Entry, mIsUsed);
    OFF(BcmSSubsCtxMgr_2_Entry, mNextID);
    OFF(BcmSSubsCtxMgr_2_Entry, mKeyOffset);
    OFF(BcmSSubsCtxMgr_2_Entry, mKeySize);
    OFF(BcmSSubsCtxMgr_2_Entry, mObj);
    OFF(BcmSSubsCtxMgr_2_Entry, mID);
    OFF(BcmSSubsCtxMgr_2_Entry, mUserIdx);
    return m;
}

// Flags need a collection of their own since offsetof cannot be applied to a bit-field. The type
// name is part of the key, which keeps members of the same name apart: mIsTrc occurs in four of
// these types and mReserved in six.
Facts bits()
{
    Facts m;
    BIT(BcmSRegFlags, mNeedSyncWithBindId);
    BIT(BcmSRegFlags, mReReg);
    BIT(BcmSRegFlags, mCheckAuth);
    BIT(BcmSRegFlags, mDeRegIng);
    BIT(BcmSRegFlags, mWIMPU);
    BIT(BcmSRegFlags, mIsTrc);
    // The order follows the record. mTrfRoute is the nineteenth flag listed, which is bit 18
    // counted from 0, the number the test below expects.
    BIT(BcmSCallFlags, mIsIfcTriggering);
    BIT(BcmSCallFlags, mIsDetOrigLeg);
    BIT(BcmSCallFlags, mIsSequentialFork);
    BIT(BcmSCallFlags, mIsParallelFork);
    BIT(BcmSCallFlags, mIsTermToAS);
    BIT(BcmSCallFlags, mIsIndirectPSI);
    BIT(BcmSCallFlags, mIsHavePCFA);
    BIT(BcmSCallFlags, mIsRegistered);
    BIT(BcmSCallFlags, mNeedSyncWithCall_orig);
    BIT(BcmSCallFlags, mNeedSyncWithCall_term);
    BIT(BcmSCallFlags, mIsWCardMatched);
    BIT(BcmSCallFlags, mIsOamRel);
    BIT(BcmSCallFlags, mIsTrc);
    BIT(BcmSCallFlags, mPlayAnnm);
    BIT(BcmSCallFlags, mIsSessTimer);
    BIT(BcmSCallFlags, mInitRelCall);
    BIT(BcmSCallFlags, mIsRestored);
    BIT(BcmSCallFlags, mIsASOrig);
    BIT(BcmSCallFlags, mTrfRoute);
    BIT(BcmSCallFlags, mReserved);
    BIT(BcmIFCLegFlags, mIsUsed);
    BIT(BcmIFCLegFlags, mNeedSyncWithCall_orig);
    BIT(BcmIFCLegFlags, mNeedSyncWithCall_term);
    BIT(BcmIFCLegFlags, mReserved);
    BIT(BcmForkLegFlags, mIsUsed);
    BIT(BcmForkLegFlags, mWait4RoutingRsp);
    BIT(BcmForkLegFlags, mIsDetNextHop);
    BIT(BcmForkLegFlags, mIsCanceled);
    BIT(BcmForkLegFlags, mReserved);
    BIT(BcmScscfSubsFlags, mNeedSyncWithSubsId);
    BIT(BcmScscfSubsFlags, mIsTrc);
    BIT(BcmScscfSubsFlags, mReserved);
    BIT(BcmSTrFlags, mIsIfcTriggering);
    BIT(BcmSTrFlags, mIsDetOrigLeg);
    BIT(BcmSTrFlags, mIsTermToAS);
    BIT(BcmSTrFlags, mIsHavePCFA);
    BIT(BcmSTrFlags, mIsRegistered);
    BIT(BcmSTrFlags, mIsWCardMatched);
    BIT(BcmSTrFlags, mIsTrc);
    BIT(BcmSTrFlags, mIsRestored);
    BIT(BcmSTrFlags, mIsASOrig);
    BIT(BcmSTrFlags, mReserved);
    // An id made of parts goes through the same macro as the flags. A boundary that moved between
    // its parts would make one process read another's leg ids wrongly, though the size stayed the
    // same.
    BIT(BcmLegID, mType);
    BIT(BcmLegID, mLeg);
    BIT(BcmLegID, mID);
    BIT(BcmLegID, mForked);
    BIT(BcmLegID, mReserved);
    return m;
}

// Two offsets are pinned as plain numbers and the full set is then compared with the Python
// description.
TEST(ScscfCtxLayout, RecordsMatchTheDescription)
{
    Facts c = layout();
    // The fields the context lookup hands out in place.
    EXPECT_EQ(c["BcmSCallCTX.mCallingURI"], 7032u);
    // Both numbers are checked before the interpreter is asked for, so a shift in the call record
    // fails the test even where Python is not available.
    EXPECT_EQ(c["BcmSCallCTX.mLocalSDP"], 9160u);
#ifndef BCM_PYTHON
    // Skipping leaves the test at this point but does not hide a failure already recorded above.
    GTEST_SKIP() << "no Python interpreter";
#else
    // The whole sets are compared, so the description has to be kept in step with layout().
    bcmtest::expectSame(c, bcmtest::described("ScscfCtxLayout.py", "layout"));
#endif
}

// Unlike the layout test, this one does not report a skip without Python; it then rests on the
// three numbers alone.
TEST(ScscfCtxLayout, FlagBitsMatchTheDescription)
{
    Facts b = bits();
    // The bits the mate's readers test first.
    EXPECT_EQ(b["BcmSCallFlags.mTrfRoute bit"], 18u);
    // The reserved part is expected at bit 32, past the first 32 bits, in both types, although 19
    // flags come before it here and 9 in BcmSTrFlags. A new flag therefore must not push it along.
    EXPECT_EQ(b["BcmSCallFlags.mReserved bit"], 32u);
    EXPECT_EQ(b["BcmSTrFlags.mReserved bit"], 32u);
#ifdef BCM_PYTHON
    bcmtest::expectSame(b, bcmtest::described("ScscfCtxLayout.py", "bits"));
#endif
}

} // namespace
