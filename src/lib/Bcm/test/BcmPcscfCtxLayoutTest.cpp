// The P-CSCF's shared context records against PcscfCtxLayout.py, a
// description written from the layout tables with nothing but byte
// formats: every size, offset, flag bit and reserved width agrees. Also
// what a new transaction entry holds and the room the row printers ask for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Bcm/BcmPcscfCTX.h"
#include "Bcm/BcmScscfCTX.h"
#include "BcmCtxTestUtil.h"

namespace {

using bcmtest::Facts;

// Turns the compiled P-CSCF records into named numbers, one list for sizes and offsets and one for
// flag positions, and compares each list with the section of the Python description that covers
// it. A few values are also written into the tests, so a build without Python still checks
// something. Two further tests work on live objects: a transaction pool is asked for an entry
// whose defaults are read back, and the row printers are run with buffers cut to the exact length
// at which a room check changes its answer.
Facts layout()
{
    // The SZ and OFF macros are given just a type and a member, so they rely on the list being a
    // local called m; renaming it breaks the lines below. An offset is filed under "Type.member",
    // for example "BcmPCallCTX.mCallingURI", which is the spelling the test uses to read it back.
    Facts m;
    SZ(CscsfFlows);
    OFF(CscsfFlows, mMediaComponentNumber);
    OFF(CscsfFlows, mFlowNumberNum);
    OFF(CscsfFlows, mFlowNumber);

    SZ(CscfAccessNetworkChargingID);
    OFF(CscfAccessNetworkChargingID, mAccessNetworkChargingIDValue);
    OFF(CscfAccessNetworkChargingID, mFlowsNum);
    OFF(CscfAccessNetworkChargingID, mFlows);

    SZ(BcmPNrcRslt);
    OFF(BcmPNrcRslt, mEmergencyCallFlag);
    OFF(BcmPNrcRslt, mRoamingCallFlag);
    OFF(BcmPNrcRslt, mChgFlag);
    OFF(BcmPNrcRslt, mChgToFlag);
    OFF(BcmPNrcRslt, mChgCgFlag);
    OFF(BcmPNrcRslt, mChgCdAddr);
    OFF(BcmPNrcRslt, mChgToAddr);
    OFF(BcmPNrcRslt, mChgCgAddr);

    SZ(BcmPCallCTX);
    // A field added to the record needs a line here and an entry in the description. If both are
    // forgotten, the new field still shows up as a difference in later offsets or in the size,
    // unless it falls into padding.
    OFF(BcmPCallCTX, mBcsm);
    OFF(BcmPCallCTX, mUsed);
    OFF(BcmPCallCTX, mCallingURI);
    OFF(BcmPCallCTX, mCalledURI);
    OFF(BcmPCallCTX, mTxCallingURI);
    OFF(BcmPCallCTX, mTxCalledURI);
    OFF(BcmPCallCTX, mReqURI);
    OFF(BcmPCallCTX, mAssertedUser);
    OFF(BcmPCallCTX, mVDN);
    OFF(BcmPCallCTX, mRelCauseInd);
    OFF(BcmPCallCTX, mNrcRslt);
    OFF(BcmPCallCTX, mIncAddr);
    OFF(BcmPCallCTX, mOgtAddr);
    OFF(BcmPCallCTX, mOgtTrpt);
    OFF(BcmPCallCTX, mNeedToReport_mIncAddr);
    OFF(BcmPCallCTX, mNeedToReport_mOgtAddr);
    OFF(BcmPCallCTX, mUserBindId);
    OFF(BcmPCallCTX, mServiceRte);
    OFF(BcmPCallCTX, mLegId);
    OFF(BcmPCallCTX, mInitRmtAddr);
    OFF(BcmPCallCTX, mRR4UE);
    OFF(BcmPCallCTX, mRR4NE);
    OFF(BcmPCallCTX, mPZQUEIP);
    OFF(BcmPCallCTX, mRmtPZQUEIP);
    OFF(BcmPCallCTX, mPCalledPartyID);
    OFF(BcmPCallCTX, mFlags);
    OFF(BcmPCallCTX, mCallTime);
    OFF(BcmPCallCTX, mOrigIOI);
    OFF(BcmPCallCTX, mTermIOI);
    OFF(BcmPCallCTX, mICID);
    OFF(BcmPCallCTX, mCha);
    OFF(BcmPCallCTX, mChrgAddr);
    OFF(BcmPCallCTX, mPVistNetID);
    OFF(BcmPCallCTX, mSipEvt);
    OFF(BcmPCallCTX, mQmimAddr);
    OFF(BcmPCallCTX, mMGFMAddr);
    OFF(BcmPCallCTX, mSubsId);
    OFF(BcmPCallCTX, mRxSessId);
    OFF(BcmPCallCTX, mLocalSdp);
    OFF(BcmPCallCTX, mRemoteSdp);
    OFF(BcmPCallCTX, mAnswerSdp);
    OFF(BcmPCallCTX, mDestRealm);
    OFF(BcmPCallCTX, mDestHost);
    OFF(BcmPCallCTX, mANCIDNum);
    OFF(BcmPCallCTX, mANCID);
    OFF(BcmPCallCTX, mANCAddr);
    OFF(BcmPCallCTX, mRxAbortCause);
    OFF(BcmPCallCTX, mRxAbortCause_PCF);
    OFF(BcmPCallCTX, mEventType);
    OFF(BcmPCallCTX, mTrcJobs);
    OFF(BcmPCallCTX, mPaId);
    OFF(BcmPCallCTX, mCDRMInstId);
    OFF(BcmPCallCTX, mRdmInstId);
    OFF(BcmPCallCTX, mCgUAInfo);
    OFF(BcmPCallCTX, mCdUAInfo);
    OFF(BcmPCallCTX, mPPreferredSVC);
    OFF(BcmPCallCTX, mResoursePriority);
    OFF(BcmPCallCTX, mPAccessNetworkInfo);
    OFF(BcmPCallCTX, mPPreferredId);
    OFF(BcmPCallCTX, mCallerPAssertId);
    OFF(BcmPCallCTX, mCalleePAssertId);
    OFF(BcmPCallCTX, mLoLocalAudioIP);
    OFF(BcmPCallCTX, mLoRemoteAudioIP);
    OFF(BcmPCallCTX, mLoLocalVideoIP);
    OFF(BcmPCallCTX, mLoRemoteVideoIP);
    OFF(BcmPCallCTX, mLoLocalAppIP);
    OFF(BcmPCallCTX, mLoRemoteAppIP);
    OFF(BcmPCallCTX, mLoLocalAudioPort);
    OFF(BcmPCallCTX, mLoRmtAudioPort);
    OFF(BcmPCallCTX, mLoLocalVideoPort);
    OFF(BcmPCallCTX, mLoRmtVideoPort);
    OFF(BcmPCallCTX, mLoLocalAppPort);
    OFF(BcmPCallCTX, mLoRmtAppPort);
    OFF(BcmPCallCTX, mIndAscUri);
    OFF(BcmPCallCTX, mTrfAddr);

    // The row a table stores is larger than the record a caller sees: the record sits at mBase,
    // next to the row's own mIsUsed and mUserIdx. The row is therefore measured apart from
    // BcmPCallCTX, since a change to either one moves what other processes read.
    SZ(BcmPCallCtxMgr_2_Ele);
    OFF(BcmPCallCtxMgr_2_Ele, mIsUsed);
    OFF(BcmPCallCtxMgr_2_Ele, mBase);
    OFF(BcmPCallCtxMgr_2_Ele, mUserIdx);

    SZ(BcmPSubsCTX);
    OFF(BcmPSubsCTX, mBcsm);
    OFF(BcmPSubsCTX, mUsed);
    OFF(BcmPSubsCTX, mCallingURI);
    OFF(BcmPSubsCTX, mCalledURI);
    OFF(BcmPSubsCTX, mReqURI);
    OFF(BcmPSubsCTX, mAssertedUser);
    OFF(BcmPSubsCTX, mRelCauseInd);
    OFF(BcmPSubsCTX, mNrcRslt);
    OFF(BcmPSubsCTX, mOgtAddr);
    OFF(BcmPSubsCTX, mUserBindId);
    OFF(BcmPSubsCTX, mServiceRte);
    OFF(BcmPSubsCTX, mLegId);
    OFF(BcmPSubsCTX, mFlags);
    OFF(BcmPSubsCTX, mTrTime);
    OFF(BcmPSubsCTX, mICID);
    OFF(BcmPSubsCTX, mChrgAddr);
    OFF(BcmPSubsCTX, mEvent);
    OFF(BcmPSubsCTX, mUnsubsRsn);
    OFF(BcmPSubsCTX, mTrcJobs);

    SZ(BcmPSubsCtxMgr_2_Ele);
    OFF(BcmPSubsCtxMgr_2_Ele, mIsUsed);
    OFF(BcmPSubsCtxMgr_2_Ele, mBase);
    OFF(BcmPSubsCtxMgr_2_Ele, mUserIdx);

    SZ(Security);
    OFF(Security, mUsed);
    OFF(Security, mIsParm);
    OFF(Security, mSaIdx);
    OFF(Security, mName);
    OFF(Security, mParm);

    SZ(BcmPBindCTX);
    OFF(BcmPBindCTX, mBindId);
    OFF(BcmPBindCTX, mUsed);
    OFF(BcmPBindCTX, mAor);
    OFF(BcmPBindCTX, mPrid);
    OFF(BcmPBindCTX, mSipCallId);
    OFF(BcmPBindCTX, mCanContact);
    OFF(BcmPBindCTX, mContact);
    OFF(BcmPBindCTX, mContactInfoFlag);
    OFF(BcmPBindCTX, mUaInfo);
    OFF(BcmPBindCTX, mUEAddr);
    OFF(BcmPBindCTX, mRmtAddr);
    OFF(BcmPBindCTX, mExpires);
    OFF(BcmPBindCTX, mServiceRte);
    OFF(BcmPBindCTX, mIK);
    OFF(BcmPBindCTX, mCK);
    OFF(BcmPBindCTX, mBindState);
    OFF(BcmPBindCTX, mPAssocURICnt);
    OFF(BcmPBindCTX, mPAssocURI);
    OFF(BcmPBindCTX, mPZQUEIP);
    OFF(BcmPBindCTX, mTimer);
    OFF(BcmPBindCTX, mFlags);
    OFF(BcmPBindCTX, mBindTime);
    OFF(BcmPBindCTX, mSubsCtxId);
    OFF(BcmPBindCTX, mReplaceBindId);
    OFF(BcmPBindCTX, mTrcJobs);
    OFF(BcmPBindCTX, mIPSecState);
    OFF(BcmPBindCTX, mOldIPSecState);
    OFF(BcmPBindCTX, mIsIpscQuery);
    OFF(BcmPBindCTX, mClient);
    OFF(BcmPBindCTX, mServer);
    OFF(BcmPBindCTX, mRxSessId);
    OFF(BcmPBindCTX, mDestRealm);
    OFF(BcmPBindCTX, mDestHost);
    OFF(BcmPBindCTX, mQmimAddr);
    OFF(BcmPBindCTX, mTrBcsm);
    OFF(BcmPBindCTX, mCallBcsm);

    SZ(BcmPBindCtxMgr_2_Ele);
    OFF(BcmPBindCtxMgr_2_Ele, mIsUsed);
    OFF(BcmPBindCtxMgr_2_Ele, mBase);
    OFF(BcmPBindCtxMgr_2_Ele, mUserIdx);

    SZ(BcmPPuid2Bind);
    OFF(BcmPPuid2Bind, mBindCnt);
    OFF(BcmPPuid2Bind, mBindIdList);

    // Index rows add mNextID, mKeyOffset, mKeySize and mID to what the call, subscription and
    // binding rows hold, and they keep their record in mObj instead of mBase.
    SZ(BcmPPuidHashMgr_2_Entry);
    OFF(BcmPPuidHashMgr_2_Entry, mIsUsed);
    OFF(BcmPPuidHashMgr_2_Entry, mNextID);
    OFF(BcmPPuidHashMgr_2_Entry, mKeyOffset);
    OFF(BcmPPuidHashMgr_2_Entry, mKeySize);
    OFF(BcmPPuidHashMgr_2_Entry, mObj);
    OFF(BcmPPuidHashMgr_2_Entry, mID);
    OFF(BcmPPuidHashMgr_2_Entry, mUserIdx);

    SZ(BcmPIPAssocInfo);
    OFF(BcmPIPAssocInfo, mUEAddr);
    OFF(BcmPIPAssocInfo, mRmtAddr);
    OFF(BcmPIPAssocInfo, mPAssocURICnt);
    OFF(BcmPIPAssocInfo, mPAssocURI);
    OFF(BcmPIPAssocInfo, mBindId);

    SZ(BcmPIPAssocHashMgr_2_Entry);
    OFF(BcmPIPAssocHashMgr_2_Entry, mIsUsed);
    OFF(BcmPIPAssocHashMgr_2_Entry, mNextID);
    OFF(BcmPIPAssocHashMgr_2_Entry, mKeyOffset);
    OFF(BcmPIPAssocHashMgr_2_Entry, mKeySize);
    OFF(BcmPIPAssocHashMgr_2_Entry, mObj);
    OFF(BcmPIPAssocHashMgr_2_Entry, mID);
    OFF(BcmPIPAssocHashMgr_2_Entry, mUserIdx);
    return m;
}

// Records the flags by bit position, because C++ does not allow offsetof on a bit field. BIT files
// its result under "Type.member bit", so these names cannot collide with the plain offsets of
// layout(). As there, the macros need a local called m.
Facts bits()
{
    Facts m;
    BIT(BcmPTrFlags, mIsNrcQuery);
    BIT(BcmPTrFlags, mIsAuthUser);
    BIT(BcmPTrFlags, mIsReqInDlg);
    BIT(BcmPTrFlags, mIsPBXTr);
    BIT(BcmPTrFlags, mIsTrc);
    BIT(BcmPTrFlags, mIsSigComp);
    BIT(BcmPTrFlags, mFlowHeader);
    BIT(BcmPTrFlags, mlsFlowInfoLocal);
    BIT(BcmPTrFlags, mlsFlowInfoLocalAudio);
    BIT(BcmPTrFlags, mlsFlowInfoLocalVideo);
    BIT(BcmPTrFlags, mlsFlowInfoRemote);
    BIT(BcmPTrFlags, mlsFlowInfoRemoteAudio);
    BIT(BcmPTrFlags, mlsFlowInfoRemoteVideo);
    BIT(BcmPTrFlags, mReserved);
    // The start of the reserved field does not tell where it ends, so its width is recorded as
    // well.
    WIDTH(BcmPTrFlags, mReserved);

    // The 32 flags listed here take one bit each and fill bits 0 to 31, so the reserved field
    // starts at bit 32 without a gap.
    BIT(BcmPCallFlags, mIsNrcQuery);
    BIT(BcmPCallFlags, mIsAuthUser);
    BIT(BcmPCallFlags, mRelOrigLeg);
    BIT(BcmPCallFlags, mRelTermLeg);
    BIT(BcmPCallFlags, mNeedSyncFS);
    BIT(BcmPCallFlags, mRecvOffer);
    BIT(BcmPCallFlags, mQmAuthed);
    BIT(BcmPCallFlags, mQmSessTermProc);
    BIT(BcmPCallFlags, mIsINVAcked);
    BIT(BcmPCallFlags, mIsPBXCall);
    BIT(BcmPCallFlags, mIsNotiStartCDR);
    BIT(BcmPCallFlags, mRelCallByOper);
    BIT(BcmPCallFlags, mIsTrc);
    BIT(BcmPCallFlags, mIsSigComp);
    BIT(BcmPCallFlags, mEOC);
    BIT(BcmPCallFlags, mPlayAnnm);
    BIT(BcmPCallFlags, mIsSessTimer);
    BIT(BcmPCallFlags, mInitRelCall);
    BIT(BcmPCallFlags, mIsPrecondition);
    BIT(BcmPCallFlags, mIsEarlyMedia);
    BIT(BcmPCallFlags, mIsAlgQuery);
    BIT(BcmPCallFlags, mIsAlg183);
    BIT(BcmPCallFlags, mReqPrecondition);
    BIT(BcmPCallFlags, mFlowHeader);
    BIT(BcmPCallFlags, mlsFlowInfoLocal);
    BIT(BcmPCallFlags, mlsFlowInfoLocalAudio);
    BIT(BcmPCallFlags, mlsFlowInfoLocalVideo);
    BIT(BcmPCallFlags, mIsFlowInfoLocalApplication);
    BIT(BcmPCallFlags, mlsFlowInfoRemote);
    BIT(BcmPCallFlags, mlsFlowInfoRemoteAudio);
    BIT(BcmPCallFlags, mlsFlowInfoRemoteVideo);
    BIT(BcmPCallFlags, mIsFlowInfoRemoteApplication);
    BIT(BcmPCallFlags, mReserved);
    WIDTH(BcmPCallFlags, mReserved);

    // Four flags take bits 0 to 3 and the reserved field follows at bit 4 in the same unit, unlike
    // in the other three flag sets.
    BIT(BcmPSubsFlags, mIsNrcQuery);
    BIT(BcmPSubsFlags, mNeedSyncFS);
    BIT(BcmPSubsFlags, mNeedToReSubs);
    BIT(BcmPSubsFlags, mIsTrc);
    BIT(BcmPSubsFlags, mReserved);
    WIDTH(BcmPSubsFlags, mReserved);

    BIT(BcmPBindFlags, mAorInAssocURI);
    BIT(BcmPBindFlags, mIns2SipLD);
    BIT(BcmPBindFlags, mIsVDNRegi);
    BIT(BcmPBindFlags, mRegistered);
    BIT(BcmPBindFlags, mIsSynced);
    BIT(BcmPBindFlags, mLoadFromBackup);
    BIT(BcmPBindFlags, mNotiReg2Sld);
    BIT(BcmPBindFlags, mQmAuthed);
    BIT(BcmPBindFlags, mIsTrc);
    BIT(BcmPBindFlags, mReserved);
    WIDTH(BcmPBindFlags, mReserved);
    return m;
}

// Two offsets are compared with written numbers ahead of the Python branch, so a build without an
// interpreter still notices when either moves before it skips the rest.
TEST(PcscfCtxLayout, RecordsMatchTheDescription)
{
    Facts c = layout();
    // The fields the context lookup hands out in place.
    EXPECT_EQ(c["BcmPCallCTX.mCallingURI"], 28u);
    EXPECT_EQ(c["BcmPCallCTX.mLocalSdp"], 4128u);
#ifndef BCM_PYTHON
    GTEST_SKIP() << "no Python interpreter";
#else
    // The section name must go with the list: "layout" for layout() and "bits" for bits().
    bcmtest::expectSame(c, bcmtest::described("PcscfCtxLayout.py", "layout"));
#endif
}

// There is no skip in this test: without Python it passes or fails on the four reserved positions
// alone, and the single flags are not compared.
TEST(PcscfCtxLayout, FlagBitsMatchTheDescription)
{
    // Worked through for the transaction flags: with one bit each, 13 flags leave 19 bits of the
    // first 32-bit unit. A reserved field wider than that is not split across two units, so it
    // starts at bit 32.
    Facts b = bits();
    // Reserved fields that do not fit behind the flags start the second unit.
    EXPECT_EQ(b["BcmPTrFlags.mReserved bit"], 32u);
    EXPECT_EQ(b["BcmPCallFlags.mReserved bit"], 32u);
    EXPECT_EQ(b["BcmPBindFlags.mReserved bit"], 32u);
    EXPECT_EQ(b["BcmPSubsFlags.mReserved bit"], 4u);
#ifdef BCM_PYTHON
    bcmtest::expectSame(b, bcmtest::described("PcscfCtxLayout.py", "bits"));
#endif
}

// A pool entry's record starts zero but for the messaging address:
// instance 0, relay channel not given (15), physical.
TEST(PcscfCtxLayout, NewTransactionEntryHoldsTheDefaultAddress)
{
    // The pool is built on its own, without a manager or a shared segment, so the defaults seen
    // below come from the pool's entry itself.
    BcmPTrCtxMgr pool(1, 2, "STANDALONE-TRANSACTION", -1);
    ASSERT_TRUE(pool.mIsValid);
    xi32       id = 0;
    BcmPTrCTX* ctx = nullptr;
    ASSERT_TRUE(pool.mPreSet(&id, &ctx));
    // In 0x0F000000 only bits 24 to 27 are set, and they give the 15 that mGetRdmID() returns. The
    // record is therefore not all zeros, and clearing an entry with memset would lose this
    // default.
    EXPECT_EQ(ctx->mQmimAddr.value, 0x0F000000u);
    EXPECT_EQ(ctx->mQmimAddr.mGetRdmID(), IPC_RDM_NOTSPEC);
    EXPECT_EQ(ctx->mQmimAddr.mGetChoice(), (xui8)IpcAddrChoice_Physical);
    const T_domainAddr zero{};
    // A comparison of bytes rather than members, so padding inside the address has to be zero too.
    EXPECT_EQ(memcmp(&ctx->mOgtAddr, &zero, sizeof(zero)), 0);
    EXPECT_EQ(ctx->mANCIDNum, 0u);
    EXPECT_EQ(ctx->mUserBindId, 0u);
}

// The row printers of the three id tables ask for 43 characters of room
// before their "too big" line, where the registration table asks for 38.
template <class Ele>
std::string rowError(xui32 extra, xui32* lenBefore)
{
    static Ele row; // too large for the stack of a sanitizer build
    // The row is static and keeps its contents between calls. Clearing it makes each print produce
    // the same text, so a position measured in the first print below also holds for the second.
    memset(&row, 0, sizeof(row));
    xc8 full[1024];
    // A record this large is replaced by one line giving its size, which is how a row of 39192
    // bytes can be printed into 1024 characters.
    EXPECT_GT(row.mPrint(full, sizeof(full), 0), 0u);
    const char* line = strstr(full, " Size(");
    EXPECT_NE(line, nullptr);
    // The line's indent is written behind the position reached.
    *lenBefore = (xui32)(line - full) - 5;
    // Emptied first, so that the text read after the second print can come from that print alone.
    errorData.string[0] = '\0';
    // The buffer ends exactly extra characters after the start of the size line. If that line is
    // found at position 105, lenBefore is 100, and an extra of 43 gives a buffer of 100 + 5 + 43 =
    // 148 characters.
    std::string out(*lenBefore + 5 + extra, '\0');
    xui32       n = row.mPrint(out.data(), (xui32)out.size(), 0);
    std::string err = errorData.string;
    // A return of 0 means the printer gave up, and its message is handed on. Success gives a fixed
    // word that contains no "at mBase", which the caller's second check relies on.
    return n == 0 ? err : "printed";
}

// Looks at both sides of the boundary for each table: with the reserve the printer must refuse at
// mBase, and with one character more it must get past that point. Together the two runs fix the
// reserve to the character, where one run would show just a lower or an upper limit.
TEST(PcscfCtxLayout, RowPrintersReserveRoomBeforeTheTooBigLine)
{
    struct Case {
        const char* name;
        // Holds one instantiation of rowError, so a single loop can drive four different row
        // types.
        std::string (*run)(xui32, xui32*);
        xui32       reserve;
        const char* big;
    };
    const Case cases[] = {
        {"call", rowError<BcmPCallCtxMgr_2_Ele>, 43, " Size(39192) is too big(>= 2048)"},
        {"binding", rowError<BcmPBindCtxMgr_2_Ele>, 43, " Size(4280) is too big(>= 2048)"},
        {"subscription", rowError<BcmPSubsCtxMgr_2_Ele>, 43, " Size(2184) is too big(>= 2048)"},
        {"registration", rowError<BcmSRegCtxMgr_2_Ele>, 42, " Size(8280) is too big(>= 2048)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xui32       before = 0;
        std::string atReserve = c.run(c.reserve, &before);
        // The expected number is the whole buffer length, built the same way as in rowError. That
        // is why the run has to come first: it fills in before.
        std::string want = "<mPrint> Exceed buffLen(" + std::to_string(before + 5 + c.reserve) + ") at mBase";
        EXPECT_EQ(atReserve, want);
        // One more character and the line is written; the next line fails.
        std::string past = c.run(c.reserve + 1, &before);
        EXPECT_EQ(past.find("at mBase"), std::string::npos) << past;
    }
}

} // namespace
