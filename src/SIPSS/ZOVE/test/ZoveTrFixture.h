// The stand-alone entry's tests: the call-model kit with the I-CSCF's
// context store on a segment of the test's own key (private IPC
// namespace), removed at the end.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "BcmTestKit.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "UTestSupport.h"

namespace trtest {

constexpr key_t kStoreKey = 0x1C5C0B01;
// Few slots, so that a test can fill the table.
constexpr xui32 kInitTrs = 4;

// The store on kStoreKey (an old segment of the key removed first), its
// call table callTblId replicated through gss when both are given, a fixed
// pool of trCtxNum transaction records when not 0; the caller checks
// mIsValid, deletes it and removes the key.
inline BcmIcscfCtxMgr* makeStore(xui32 maxCalls = 2, xi32 callTblId = -1, GssEntity* gss = nullptr,
                                 xui32 trCtxNum = 0)
{
    utShmRemove(kStoreKey);
    BcmIcscfParam p{};
    p.mMaxCallNum = maxCalls;
    p.mInitTrsNum = kInitTrs;
    p.mShmKey = (xui32)kStoreKey;
    p.mCallTblId = callTblId;
    p.mClustNum = 1;
    p.mClustIDs[0] = bcmtest::kClustId;
    p.mIsMaster = uTrue;
    p.mGssEntity = gss;
    p.mTrCtxNum = trCtxNum;
    return new BcmIcscfCtxMgr(&p);
}

class StoreTest : public bcmtest::CallModelTest {
protected:
    BcmIcscfCtxMgr* store = nullptr;

    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        store = makeStore();
        ASSERT_TRUE(store->mIsValid);
        ASSERT_EQ(BcmIcscfCtxMgr::sInstance, store);
        // Messaging up, as once start-up completed it.
        bcm->mNrcService = uTrue;
    }
    void TearDown() override
    {
        // Whatever way a context ended, its record went back with its id.
        if (store != nullptr && store->mTrPool != nullptr) {
            EXPECT_EQ(store->mTrPool->mGetSize() - store->mTrPool->mGetFreeNum(), held())
                << "transaction records taken, against ids held";
        }
        delete store;
        store = nullptr;
        utShmRemove(kStoreKey);
        CallModelTest::TearDown();
    }

    xui32 held() const { return store->mTrMgr->mGetHoldEntryNum(); }

    // Messages in the store.
    static xui32 storedMsgs()
    {
        SipMsgFactory* f = SipMsgFactory::sGetInstance();
        return f != nullptr && f->mMsgUId != nullptr ? f->mMsgUId->mGetHoldEntryNum() : 0;
    }
};

// Header value of name in a SIP text, "" without one.
inline std::string header(const std::string& msg, const std::string& name)
{
    size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    while (at < msg.size() && msg[at] == ' ')
        at++;
    return msg.substr(at, msg.find("\r\n", at) - at);
}
inline std::string startLine(const std::string& msg)
{
    return msg.substr(0, msg.find("\r\n"));
}

} // namespace trtest
