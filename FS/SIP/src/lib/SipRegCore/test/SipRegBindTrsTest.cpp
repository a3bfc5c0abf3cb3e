// Removal of a binding on the stack's transaction kit: the pending REGISTER
// transaction ends only when it is this binding's.
#include <gtest/gtest.h>

#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegTrsFixture.h"
#include "SipTrsTestUtil.h"
#include "UTestSupport.h"

namespace {

// Each test takes bindings from a registration segment opened over the transaction kit's own
// stack, gives each one a live server transaction for a REGISTER, and then removes it. The link
// runs both ways: the binding stores the transaction's id and the transaction's user pointer
// stores a binding id. Removal is judged by whether the transaction can still be found, and by
// what is logged.
constexpr key_t kKey = 0x5E6A0102;
constexpr xui8  kClust = 0;

class BindTrs : public siptest::TrsTest {
protected:
    SipRegEntity  regEnt;
    SipRegDataMgr dm;

    void SetUp() override
    {
        TrsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(regtest::openRegSegment(dm, regEnt, ent, kKey, kClust));
    }
    void TearDown() override
    {
        // The segment is closed while the base fixture's stack is still up, the reverse of the
        // order in SetUp.
        regtest::closeRegSegment(dm, regEnt, kKey);
        TrsTest::TearDown();
    }

    // A binding whose pending REGISTER transaction carries owner as its
    // user pointer.
    SipRegBindCtx* pending(const char* branch, SipRegBindId owner, SipTrsId* pTrsId, bool self)
    {
        SipRegBindCtx* b = nullptr;
        if (!sipRegGetBindCtx(kClust, 0, &b))
            return nullptr;
        snprintf(b->aor, sizeof(b->aor), "sip:bob@home");
        SipTrs* t = server(siptest::invite(branch, "10.0.0.2:5062", "REGISTER"));
        // The tests look transactions up by id later, so the index must already lead back to this
        // same one.
        if (t == nullptr || te->mFindTrs(t->mTrsIdx) != t)
            return nullptr;
        // With self set, owner is ignored and the binding's own id is stored, which is what lets
        // removal end the transaction.
        t->mUserPtr = (void*)(uintptr_t)(self ? b->bindId : owner);
        b->reqTrsId = t->mTrsIdx;
        *pTrsId = t->mTrsIdx;
        return b;
    }
};

TEST_F(BindTrs, RemovalEndsOnlyTheBindingsOwnTransaction)
{
    SipTrsId       own = 0, other = 0;
    SipRegBindCtx* a = pending("z9hG4bK-own", 0, &own, true);
    SipRegBindCtx* b = pending("z9hG4bK-other", 0x0100000000000042ull, &other, false);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(sipRegRemoveBindCtx(a, uFalse));
    EXPECT_EQ(te->mFindTrs(own), nullptr) << "its own transaction ended";
    ULogCapture log("regtrs", LOG_MIN, MOD_APP | MOD_LIBPS);
    SipRegBindId bid = b->bindId;
    ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    EXPECT_NE(te->mFindTrs(other), nullptr) << "another binding's transaction is left alone";
    // The expected text has no leading zero, since %lx style output turns 0x0100000000000042 into
    // 0x100000000000042.
    char line[128];
    snprintf(line, sizeof(line), "bindId:0x%lx) trsId(0x%lx) has invalid bindId(0x100000000000042)", (unsigned long)bid,
             (unsigned long)other);
    EXPECT_TRUE(log.has(line)) << log.text();
}

// Removal with stopTimer leaves nothing to expire; without it the expiry
// later finds no binding.
TEST_F(BindTrs, RemovalStopsTheBindingsTimersOnlyWhenAsked)
{
    for (Boolean stop : {uTrue, uFalse}) {
        SCOPED_TRACE(stop ? "stopTimer" : "timers left");
        SipTrsId       trs = 0;
        SipRegBindCtx* b = pending(stop ? "z9hG4bK-t1" : "z9hG4bK-t2", 0, &trs, true);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(sipRegSetTimer(b, sipRegTimerId_refresh_await, 2));
        ASSERT_NE(b->refresh_await_timer, 0u);
        ULogCapture log("regtrs", LOG_MIN | LOG_INFO | LOG_MAJ, MOD_APP | MOD_LIBPS);
        ASSERT_TRUE(sipRegRemoveBindCtx(b, stop));
        // Three seconds go past the 2 s refresh timer, so a timer left running has expired by the
        // check.
        run(3000);
        EXPECT_EQ(log.has("no binding context"), !stop) << log.text();
    }
}

} // namespace
