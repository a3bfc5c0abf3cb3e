// The announcement point, which no transition enters: a terminating
// context forced into it asks the player for its fail code's
// announcement, answers the caller with the player's SDP, and ends by the
// player's completion or the caller's CANCEL.
#include <cstring>
#include <string>
#include <vector>

#include "Bcm/BcmMain.h"
#include "ZoveTermCallFixture.h"

namespace {

using bcmtest::headerOf;
using bcsmtest::startLine;

constexpr BcmBcsmId kPaId = 0x4000000000000077ull;
const char          kAnnSdp[] = "v=0\r\no=ann 1 1 IN IP4 10.0.0.50\r\ns=-\r\nc=IN IP4 10.0.0.50\r\nt=0 0\r\n"
                                "m=audio 6000 RTP/AVP 0\r\n";

class TermAnn : public termtest::TermCall {
protected:
    void TearDown() override
    {
        bcmtest::IpcKit::sRefuse = 0;
        TermCall::TearDown();
    }

    // A terminating context waiting for its trust answer, with a refusal
    // cause held, moved into the announcement point; refuse: the play
    // request is refused.
    BcmICallCTX* forcedIn(bool refuse)
    {
        BcmICallCTX* c = start();
        if (c == nullptr)
            return nullptr;
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        bcmSetFailCause(c, FC_called_barring, causeLoc1_localSys, uFalse);
        if (refuse)
            bcmtest::IpcKit::sRefuse = 1;
        BcmBcsm* engine = bcm->mBcsm[BCSM_TYPE_call];
        EXPECT_EQ(engine->mSetEvent(c, bcmCallEvtId_ReleaseCall, nullptr), uTrue);
        engine->mProcPic(BCSM_DIR_terminate, BCSM_PIC_B_PlayAnn);
        return c;
    }
    bool established()
    {
        CSCF_PA_SessEstablished s;
        memset(&s, 0, sizeof(s));
        s.mCallID = ctxId;
        s.mPaID = kPaId;
        calltest::put(s.mSDP, kAnnSdp);
        return ipc->inject(CSCF_nfSessEstablished, s);
    }
    bool completed(Boolean result)
    {
        CSCF_PA_OperComplete o;
        memset(&o, 0, sizeof(o));
        o.mCallID = ctxId;
        o.mResult = result;
        return ipc->inject(CSCF_nfOperComplete, o);
    }
};

TEST_F(TermAnn, PlaysAndEndsByCompletionOrCancel)
{
    enum class End { completed, cancelled, notRequested };
    struct Case {
        const char* name;
        End         end;
    } cases[] = {{"completed", End::completed}, {"cancelled", End::cancelled}, {"request refused", End::notRequested}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t mark = siptest::gRelayed.size();
        const size_t plays = bcmtest::IpcKit::of(CSCF_rqPlayAnn).size();
        BcmICallCTX* c = forcedIn(k.end == End::notRequested);
        ASSERT_NE(c, nullptr);
        if (k.end == End::notRequested) {
            EXPECT_EQ(bcmtest::IpcKit::of(CSCF_rqPlayAnn).size(), plays);
            EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 403, CS_CALL_REJECTED));
            continue;
        }
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
        EXPECT_EQ(c->mFlags.mPlayAnnm, 1u);
        std::vector<bcmtest::IpcSent> req = bcmtest::IpcKit::of(CSCF_rqPlayAnn);
        ASSERT_EQ(req.size(), plays + 1);
        const CSCF_PA_PlayAnn play = req.back().as<CSCF_PA_PlayAnn>();
        EXPECT_EQ(play.mCallID, ctxId);
        EXPECT_EQ(play.mFC, FC_called_barring);

        // The player's session: a 183 with its SDP to the caller.
        ASSERT_TRUE(established());
        EXPECT_EQ(c->mPaId, kPaId);
        std::vector<std::string> p = sentSince(mark, "SIP/2.0 183");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(headerOf(p[0], "Content-Type"), "application/sdp");
        EXPECT_EQ(p[0].substr(p[0].find("\r\n\r\n") + 4), kAnnSdp);
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);

        if (k.end == End::completed) {
            // Played out: the refusal's status, as a normal clearing.
            ASSERT_TRUE(completed(uTrue));
            EXPECT_EQ(c->mPaId, 0u);
            EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
            EXPECT_TRUE(bcmtest::IpcKit::of(CSCF_rqCancelAnn).empty());
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 403, CS_NORMAL_RELEASE));
            continue;
        }
        // The caller's CANCEL: its cause replaces the held one, the
        // announcement is cancelled by the player's id, 487 with its Reason.
        ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon);
        EXPECT_EQ(c->mRelCauseInd.mQ850, CS_NORMAL_RELEASE);
        EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_normal_release);
        std::vector<bcmtest::IpcSent> cancels = bcmtest::IpcKit::of(CSCF_rqCancelAnn);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].as<CSCF_PA_CancelAnn>().mCallID, ctxId);
        EXPECT_EQ(cancels[0].as<CSCF_PA_CancelAnn>().mPaID, kPaId);
        ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 487, CS_NORMAL_RELEASE));
    }
}

} // namespace
