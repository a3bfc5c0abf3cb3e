// The call contexts on the call fixture: rows of the replicated call table,
// their legs, the message data they keep, their release.
#include <cstring>
#include <string>

#include "ZoveCallFixture.h"

namespace {

using calltest::gRepl;

// Each test loads INVITE text, creates a call in the call manager and hangs a context on it
// through zoveCallAssignNew, then checks the row's fields directly and through zoveCallFindCTX.
// Call and context point at each other: the context keeps the call's id in mLegID, and the call's
// user pointer carries the context's id. Replication reports pile up in the shared gRepl, so a
// test either compares counts with an earlier reading or clears the list first.
class CallCtx : public calltest::CallTest {
protected:
    // A call of the call manager to hang a context on.
    SipCallId newCall()
    {
        SipCallId id = 0;
        EXPECT_EQ(sipCallCreate(&id, peerTp(calltest::kScscf, calltest::kScscfPort), nullptr), sipRtn_OK);
        return id;
    }
    SipTpInfo tp() const { return peerTp(calltest::kPeer, calltest::kPeerPort); }
    // The user pointer holds the context id itself, cast through uintptr_t, and not an address to
    // follow. A call with no context attached reads as 0.
    static BcmBcsmId userPtrOf(SipCallId call)
    {
        void* p = nullptr;
        EXPECT_EQ(sipCallGetUserPtr(call, &p), sipRtn_OK);
        return (BcmBcsmId)(uintptr_t)p;
    }
    static size_t reported(xui32 op)
    {
        size_t n = 0;
        for (const calltest::ReplSeen& r : gRepl)
            n += r.mOp == op;
        return n;
    }
};

TEST_F(CallCtx, NewContextCarriesIdHeadLegTransportAndUrisAsWritten)
{
    const SipMsgId inv = loadText(invite("invite_term.sip", "X-Probe: 1\r\n"));
    struct Case {
        B_bcsmDir dir;
        B_bcsmPic pic;
    } cases[] = {{BCSM_DIR_originate, BCSM_PIC_O_Null}, {BCSM_DIR_terminate, BCSM_PIC_T_Null}};
    for (const Case& c : cases) {
        SCOPED_TRACE(STR_B_bcsmDir(c.dir));
        const SipCallId call = newCall();
        SipTpInfo       t = tp();
        BcmICallCTX*    ctx = zoveCallAssignNew(call, inv, &t, c.dir);
        ASSERT_NE(ctx, nullptr);
        const BcmBcsmId id = ctx->mBcsm.mCtxId;
        EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_call);
        EXPECT_EQ(bcmUtilGetClustId(id), bcmtest::kClustId);
        // Building the id again from its own type, cluster, instance and UId must give the same
        // value, which also proves the row was made under kInstId.
        EXPECT_EQ(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId, bcmUtilGetUId(id)), id);
        EXPECT_EQ(ctx->mBcsm.mBcsmDir, c.dir);
        EXPECT_EQ(ctx->mBcsm.mBcsmPic, c.pic);
        // The call handed in becomes the LEG_TYPE_term leg in both directions; the other slot
        // stays 0 until zoveCallSaveLeg fills it.
        EXPECT_EQ(ctx->mLegID[LEG_TYPE_term], call);
        EXPECT_EQ(ctx->mLegID[LEG_TYPE_orig], 0u);
        EXPECT_EQ(userPtrOf(call), id);
        EXPECT_EQ(memcmp(&ctx->mTpInfo, &t, sizeof(t)), 0);
        EXPECT_STREQ(ctx->mOrgReqURI, "sip:bob@home.test");
        EXPECT_STREQ(ctx->mCalledURI, "sip:bob@home.test");
        EXPECT_STREQ(ctx->mCallingURI, "sip:alice@home.test");
        EXPECT_EQ(zoveCallFindCTX(id), ctx);
        // The list is not cleared between the two turns, so the originating turn sees one Set and
        // the terminating turn sees two.
        EXPECT_EQ(reported(genShmOp_Set), c.dir == BCSM_DIR_originate ? 1u : 2u);
    }
}

TEST_F(CallCtx, ReleaseFreesRowDeletesSavedCopyAndStaleIdFindsNothing)
{
    const SipMsgId inv = loadText(invite("invite_orig.sip"));
    SipTpInfo      t = tp();
    // Both release functions must leave the same state behind, so the whole sequence runs once for
    // each.
    for (void (*release)(BcmICallCTX*) : {zoveCallTermCTX, zoveCallReleaseCTX}) {
        BcmICallCTX* ctx = zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_originate);
        ASSERT_NE(ctx, nullptr);
        zoveCallSaveMsg(ctx, inv);
        // Both ids are copied out now because the release zeroes these fields in the row.
        const SipMsgId  saved = ctx->mSaveMsg;
        const BcmBcsmId id = ctx->mBcsm.mCtxId;
        ASSERT_TRUE(bcmtest::isHeld(saved));
        ASSERT_EQ(bcmBcsmSetTimer(ctx, BCSM_TIMER_NrcQeury, nullptr), uTrue);
        // The second turn already finds the first turn's Reset in the list, hence the check for
        // exactly one more instead of a fixed count.
        const size_t resets = reported(genShmOp_Reset);
        release(ctx);
        EXPECT_EQ(ctx->mBcsm.mCtxId, 0u);
        EXPECT_EQ(ctx->mSaveMsg, 0u);
        EXPECT_FALSE(bcmtest::isHeld(saved));
        // Only the context's own copy goes; the INVITE still belongs to the test, which uses it
        // again for the next context.
        EXPECT_TRUE(bcmtest::isHeld(inv));
        EXPECT_EQ(zoveCallFindCTX(id), nullptr);
        EXPECT_EQ(reported(genShmOp_Reset), resets + 1);
        // The timer was cancelled with the row: the wheel past it raises
        // nothing on the engine (there is none to log a stray).
        pastGuard();
    }
    // A row taken again gets a new id; the old one still finds nothing.
    BcmICallCTX* a = zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate);
    ASSERT_NE(a, nullptr);
    // The rebuilt id equals the live one and the XOR flips its lowest bit, so this id is a single
    // bit away from a row in use. The lookup must still refuse it.
    const BcmBcsmId stale = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId,
                                                 bcmUtilGetUId(a->mBcsm.mCtxId)) ^ 0x1;
    EXPECT_EQ(zoveCallFindCTX(stale), nullptr);
    EXPECT_EQ(zoveCallFindCTX(bcmUtilChgInstId(a->mBcsm.mCtxId, bcmtest::kInstId + 1)), nullptr);
}

TEST_F(CallCtx, FullTableOrNoTransportGivesNoContext)
{
    const SipMsgId inv = loadText(invite("invite_term.sip"));
    SipTpInfo      t = tp();
    // Two contexts fill the table here; the third gets null, and no row in use is taken over for
    // it.
    ASSERT_NE(zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate), nullptr);
    ASSERT_NE(zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate), nullptr);
    EXPECT_EQ(zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate), nullptr);
    EXPECT_EQ(zoveCallAssignNew(newCall(), inv, nullptr, BCSM_DIR_terminate), nullptr);
    // A cluster the table has no part for.
    t.mClusterId = bcmtest::kClustId + 1;
    EXPECT_EQ(zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate), nullptr);
}

TEST_F(CallCtx, LegsByTypeAndByCall)
{
    const SipMsgId inv = loadText(invite("invite_term.sip"));
    SipTpInfo      t = tp();
    // The first call becomes the head leg, the second is saved as the other leg, and the third is
    // never attached, to serve as the stranger in the lookups.
    const SipCallId in = newCall(), out = newCall(), other = newCall();
    BcmICallCTX*    ctx = zoveCallAssignNew(in, inv, &t, BCSM_DIR_terminate);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(zoveCallIsTermAll(ctx), uFalse);
    zoveCallSaveLeg(ctx, LEG_TYPE_orig, out);
    EXPECT_EQ(userPtrOf(out), ctx->mBcsm.mCtxId);
    // An invalid leg type stores nothing and leaves the call alone.
    zoveCallSaveLeg(ctx, LEG_TYPE_max, other);
    EXPECT_EQ(userPtrOf(other), 0u);
    // LEG_TYPE_max doubles as the answer for "no such leg", given both for a call the context does
    // not hold and for call id 0.
    struct Case {
        SipCallId call;
        B_legType leg;
    } cases[] = {{in, LEG_TYPE_term}, {out, LEG_TYPE_orig}, {other, LEG_TYPE_max}, {0, LEG_TYPE_max}};
    for (const Case& c : cases)
        EXPECT_EQ(zoveCallGetLegType(ctx, c.call), c.leg) << c.call;
    EXPECT_EQ(zoveCallGetCallId(ctx, LEG_TYPE_term), in);
    EXPECT_EQ(zoveCallGetCallId(ctx, LEG_TYPE_orig), out);
    EXPECT_EQ(zoveCallGetCallId(ctx, LEG_TYPE_max), 0u);
    EXPECT_EQ(zoveCallGetCallId(nullptr, LEG_TYPE_term), 0u);
    // Ending one leg is not enough: zoveCallIsTermAll turns true only once both have been ended.
    zoveCallTermLeg(ctx, LEG_TYPE_term);
    EXPECT_EQ(zoveCallIsTermAll(ctx), uFalse);
    zoveCallTermLeg(ctx, LEG_TYPE_orig);
    EXPECT_EQ(zoveCallIsTermAll(ctx), uTrue);
    // The calls themselves live on.
    SipCallState st = sipCallState_Null;
    EXPECT_EQ(sipCallGetState(in, &st), sipRtn_OK);
    EXPECT_EQ(sipCallGetState(out, &st), sipRtn_OK);
}

TEST_F(CallCtx, SavedMessageData)
{
    SipTpInfo    t = tp();
    const SipMsgId orig = loadText(invite("invite_orig.sip"));
    BcmICallCTX* o = zoveCallAssignNew(newCall(), orig, &t, BCSM_DIR_originate);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(zoveCallSavePUID(o, orig), uTrue);
    EXPECT_STREQ(o->mPUID, "sip:alice@home.test");
    EXPECT_EQ(zoveCallSaveICID(o, orig), uTrue);
    EXPECT_STREQ(o->mICID, "pcscf-icid-1");
    EXPECT_STREQ(o->mOrigIOI, "visited.ioi");
    EXPECT_EQ(zoveCallSaveUEIP(o, orig), uTrue);
    EXPECT_STREQ(o->mUEIP, "127.0.0.2");

    // Terminating: the Request-URI canonical; without a P-Charging-Vector an
    // ICID is made and written into the message.
    std::string    bare = invite("invite_term.sip", "");
    size_t         at = bare.find("P-Charging-Vector:");
    // The length runs from the header's first character through its line break: a header at 100
    // whose CRLF is at 150 loses 150 + 2 - 100 = 52 characters, leaving no blank line that would
    // end the headers early.
    bare.erase(at, bare.find("\r\n", at) + 2 - at);
    const SipMsgId term = loadText(bare);
    BcmICallCTX*   c = zoveCallAssignNew(newCall(), term, &t, BCSM_DIR_terminate);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(zoveCallSavePUID(c, term), uTrue);
    EXPECT_STREQ(c->mPUID, "sip:bob@home.test");
    // This must run before zoveCallSaveICID, which writes a P-Charging-Vector into the same
    // message. A message without that header still counts as success with an empty IOI, while
    // message id 0 is a failure.
    EXPECT_EQ(zoveCallSaveIOI(c, term), uTrue);
    EXPECT_STREQ(c->mOrigIOI, "");
    EXPECT_EQ(zoveCallSaveIOI(c, 0), uFalse);
    EXPECT_EQ(zoveCallSaveICID(c, term), uTrue);
    EXPECT_EQ(strlen(c->mICID), 40u);
    CscfICID written{};
    EXPECT_EQ(bcmSipMsgGetPChrgVector(term, &written, nullptr, nullptr, nullptr, nullptr), uTrue);
    EXPECT_STREQ(written, c->mICID);

    // An originating INVITE without P-Asserted-Identity has no PUID.
    std::string noPai = invite("invite_orig.sip");
    at = noPai.find("P-Asserted-Identity:");
    noPai.erase(at, noPai.find("\r\n", at) + 2 - at);
    const SipMsgId np = loadText(noPai);
    // The context still holds alice's identity from the earlier save, so the failed save must also
    // empty the field, not just return uFalse.
    EXPECT_EQ(zoveCallSavePUID(o, np), uFalse);
    EXPECT_STREQ(o->mPUID, "");

    // One saved copy: a second save deletes the first.
    zoveCallSaveMsg(o, orig);
    const SipMsgId first = o->mSaveMsg;
    ASSERT_TRUE(bcmtest::isHeld(first));
    zoveCallSaveMsg(o, term);
    EXPECT_NE(o->mSaveMsg, 0u);
    EXPECT_NE(o->mSaveMsg, term);
    EXPECT_TRUE(bcmtest::isHeld(o->mSaveMsg));
    // The second copy may be given the id the first one had; that id is then rightly held again,
    // so the check applies only when the ids differ.
    if (o->mSaveMsg != first) {
        EXPECT_FALSE(bcmtest::isHeld(first));
    }

    for (Boolean r : {zoveCallSavePUID(nullptr, orig), zoveCallSaveUEIP(nullptr, orig), zoveCallSaveIOI(nullptr, orig),
                      zoveCallSaveICID(nullptr, orig)})
        EXPECT_EQ(r, uFalse);
}

TEST_F(CallCtx, SyncReportsTheLiveRowOnly)
{
    const SipMsgId inv = loadText(invite("invite_term.sip"));
    SipTpInfo      t = tp();
    BcmICallCTX*   ctx = zoveCallAssignNew(newCall(), inv, &t, BCSM_DIR_terminate);
    ASSERT_NE(ctx, nullptr);
    // Creating the context has already reported a Set; dropping it leaves only what the sync
    // itself reports.
    gRepl.clear();
    zoveCallSync(ctx);
    ASSERT_EQ(gRepl.size(), 1u);
    EXPECT_EQ(gRepl[0].mOp, (xui32)genShmOp_Update);
    zoveCallTermCTX(ctx);
    // The release reported a Reset, which is cleared so that an empty list proves both syncs
    // silent. The pointer still reaches the row's memory, but its context id is now 0.
    gRepl.clear();
    zoveCallSync(ctx);
    zoveCallSync(nullptr);
    EXPECT_TRUE(gRepl.empty());
}

} // namespace
