// The subscription manager started through sipSubsMgrInit on the dialog
// layer of the stack's kit: the machine fixture with its own usage and
// hand-made tables replaced by the real start-up over the stack's
// capacities, so that the manager's callbacks receive every message.
#pragma once

#include <sys/shm.h>

#include "FS/SIP/SipSubsMgr/SipSubsApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsDlgCb.h"
#include "SipSubsMachineTestUtil.h"

namespace substest {

// Attachments of a System V segment; -1 when there is none.
inline int attachments(key_t key)
{
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return (int)ds.shm_nattch;
}

// Trace copies handed to the user.
struct Traces {
    static inline std::vector<SipSubsId> sIds;
    static void onTrace(SipSubsId subsId, SipTraceInfo) { sIds.push_back(subsId); }
};

class ApiTest : public MachineTest {
protected:

    void SetUp() override
    {
        MachineTest::SetUp();
        if (HasFatalFailure())
            return;
        // The machine fixture's own usage and tables give way to the manager.
        ASSERT_EQ(sipDlgMgrTerm(sipDlgUsage_Subscription), sipRtn_OK);
        tables.reset();
        SipSubsCtxMgr::sAddTbl = [](GssEntity*, key_t, xsize_t, xptrdiff_t) -> Boolean { return uTrue; };
        SipSubsCtxMgr::sSync = [](void*, void*) -> Boolean { return uTrue; };
        Traces::sIds.clear();
        User::sEvents.clear();
        User::sHook = nullptr;
        setCapacity(poolSize, 0);
        SipSubsParm p;
        ASSERT_EQ(sipSubsGetDefaultParm(&p), sipRtn_OK);
        xc8         pkgs[] = "reg";
        ULogCapture log("subs-start", LOG_MAJ | LOG_MIN, MOD_LIBPS | MOD_APP);
        ASSERT_EQ(sipSubsMgrInit(ent, User::onEvent, pkgs, p), sipRtn_OK) << log.text();
    }
    void TearDown() override
    {
        if (SipSubsEntity::sInstance != nullptr && SipSubsEntity::sInstance->mSipEntity != nullptr)
            sipSubsMgrTerm();
        if (SipSubsEntity::sInstance != nullptr) {
            delete SipSubsEntity::sInstance->mSubsDataMgr;
            delete SipSubsEntity::sInstance;
        }
        g_sipSubsRebindUsage = sipDlgRebindUsage;
        SipSubsCtxMgr::sAddTbl = mAdd;
        SipSubsCtxMgr::sSync = mSync;
        utShmRemove(substest::kKey);
        MachineTest::TearDown();
    }

    void setCapacity(xui32 subs, xui8 instId)
    {
        static char  fakeGss;
        SipCapaInfo& c = ent->mCapaInfo;
        c.mMaxSubsNum = subs;
        c.mSubsShmKey = substest::kKey;
        c.mSubsTableId[0] = kTblId;
        c.mClustNum = 1;
        c.mClustIDs[0] = dlgtest::kClust;
        c.mCreateShm = uTrue;
        c.mGssHandler = &fakeGss; // the fixture's seams stand for the client
        c.mInstID = instId;
    }

    // The latest subscription the user heard of; 0 without.
    static SipSubsId lastUserSubs()
    {
        return User::sEvents.empty() ? 0 : User::sEvents.back().subsId;
    }
    // A SUBSCRIBE of the peer opening a dialog: the notifier it made, in
    // Subscribing.
    SipSubsId peerSubscribes(const std::string& extra = "Event: reg\r\nExpires: 600\r\n",
                             const std::string& callId = "n1@x.test")
    {
        User::sEvents.clear();
        EXPECT_EQ(fromPeer(dlgtest::peerReq("SUBSCRIBE", "b" + callId, "ft", "", 1, callId, extra)), sipRtn_OK);
        return lastUserSubs();
    }
    // What sipSubsCreate needs for a subscriber towards the peer.
    static SipSubsCreateInfo createInfo(const char* pkg = "reg", const char* callId = "s1@x.test")
    {
        SipSubsCreateInfo ci{};
        snprintf(ci.mCallId, sizeof(ci.mCallId), "%s", callId);
        snprintf(ci.mFromTag, sizeof(ci.mFromTag), "st1");
        snprintf(ci.mFromUri, sizeof(ci.mFromUri), "<sip:b@y.test>");
        snprintf(ci.mToUri, sizeof(ci.mToUri), "<sip:a@x.test>");
        snprintf(ci.mContactUri, sizeof(ci.mContactUri), "<sip:b@10.0.0.1>");
        snprintf(ci.mReqUri, sizeof(ci.mReqUri), "sip:a@10.0.0.2");
        snprintf(ci.mEvtPkg, sizeof(ci.mEvtPkg), "%s", pkg);
        return ci;
    }
    // A subscriber made by sipSubsCreate; 0 when refused.
    SipSubsId created(const char* pkg = "reg", const char* callId = "s1@x.test")
    {
        SipSubsCreateInfo ci = createInfo(pkg, callId);
        SipSubsId         id = 0;
        EXPECT_EQ(sipSubsCreate(&id, peer(), &ci), sipRtn_OK);
        return id;
    }

private:
    SipSubsCtxMgr::AddTblFn mAdd = SipSubsCtxMgr::sAddTbl;
    GenShmChgdNotifyFn      mSync = SipSubsCtxMgr::sSync;
};

} // namespace substest
