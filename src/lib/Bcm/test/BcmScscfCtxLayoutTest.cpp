// The S-CSCF's shared context records against ScscfCtxLayout.py, a
// description written from the layout tables with nothing but byte
// formats: every size, offset and flag bit agrees.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "Bcm/BcmScscfCTX.h"
#include "UTestSupport.h"

namespace {

typedef std::map<std::string, unsigned long> Facts;

#define SZ(R) m[#R " size"] = sizeof(R)
#define OFF(R, f) m[#R "." #f] = offsetof(R, f)

Facts layout()
{
    Facts m;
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
    SZ(BcmSRegCtxMgr_2_Ele);
    OFF(BcmSRegCtxMgr_2_Ele, mIsUsed);
    OFF(BcmSRegCtxMgr_2_Ele, mBase);
    OFF(BcmSRegCtxMgr_2_Ele, mUserIdx);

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
    SZ(BcmSCallCtxMgr_2_Ele);
    OFF(BcmSCallCtxMgr_2_Ele, mIsUsed);
    OFF(BcmSCallCtxMgr_2_Ele, mBase);
    OFF(BcmSCallCtxMgr_2_Ele, mUserIdx);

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

// The lowest bit a field set to 1 turns on, counted over the whole word.
template <class W>
unsigned long bitOf(const W& w)
{
    unsigned char b[sizeof(W)];
    memcpy(b, &w, sizeof(W));
    for (unsigned long i = 0; i < sizeof(W) * 8; ++i)
        if (b[i / 8] & (1u << (i % 8)))
            return i;
    return ~0ul;
}

#define BIT(W, f)                                                                                                  \
    do {                                                                                                           \
        W w;                                                                                                       \
        memset(&w, 0, sizeof(w));                                                                                  \
        w.f = 1;                                                                                                   \
        m[#W "." #f " bit"] = bitOf(w);                                                                            \
    } while (0)

Facts bits()
{
    Facts m;
    BIT(BcmSRegFlags, mNeedSyncWithBindId);
    BIT(BcmSRegFlags, mReReg);
    BIT(BcmSRegFlags, mCheckAuth);
    BIT(BcmSRegFlags, mDeRegIng);
    BIT(BcmSRegFlags, mWIMPU);
    BIT(BcmSRegFlags, mIsTrc);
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
    BIT(BcmLegID, mType);
    BIT(BcmLegID, mLeg);
    BIT(BcmLegID, mID);
    BIT(BcmLegID, mForked);
    BIT(BcmLegID, mReserved);
    return m;
}

#ifdef BCM_PYTHON
// "NAME.field value" or "NAME size value" lines; the key is all but the
// last word.
Facts described(const char* what)
{
    std::string cmd = std::string(BCM_PYTHON) + " " ZOVE_TEST_DATA_DIR "/ScscfCtxLayout.py " + what;
    std::string out;
    EXPECT_EQ(utRunCmd(cmd, &out), 0) << cmd;
    Facts              m;
    std::istringstream in(out);
    std::string        line;
    while (std::getline(in, line)) {
        size_t sp = line.rfind(' ');
        if (sp == std::string::npos)
            continue;
        m[line.substr(0, sp)] = std::stoul(line.substr(sp + 1));
    }
    return m;
}

void expectSame(const Facts& compiled, const Facts& desc)
{
    ASSERT_FALSE(desc.empty());
    for (const auto& [k, v] : desc) {
        auto it = compiled.find(k);
        if (it == compiled.end())
            ADD_FAILURE() << k << " described, not compiled";
        else
            EXPECT_EQ(it->second, v) << k;
    }
    for (const auto& [k, v] : compiled)
        EXPECT_TRUE(desc.count(k)) << k << " compiled, not described";
}
#endif

TEST(ScscfCtxLayout, RecordsMatchTheDescription)
{
    Facts c = layout();
    // The fields the context lookup hands out in place.
    EXPECT_EQ(c["BcmSCallCTX.mCallingURI"], 7032u);
    EXPECT_EQ(c["BcmSCallCTX.mLocalSDP"], 9160u);
#ifndef BCM_PYTHON
    GTEST_SKIP() << "no Python interpreter";
#else
    expectSame(c, described("layout"));
#endif
}

TEST(ScscfCtxLayout, FlagBitsMatchTheDescription)
{
    Facts b = bits();
    // The bits the mate's readers test first.
    EXPECT_EQ(b["BcmSCallFlags.mTrfRoute bit"], 18u);
    EXPECT_EQ(b["BcmSCallFlags.mReserved bit"], 32u);
    EXPECT_EQ(b["BcmSTrFlags.mReserved bit"], 32u);
#ifdef BCM_PYTHON
    expectSame(b, described("bits"));
#endif
}

} // namespace
