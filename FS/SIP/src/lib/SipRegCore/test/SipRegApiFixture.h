// The registrar started through sipRegCoreInit on the stack's transaction
// kit: the fixture of SipRegCoreTrsFixture.h with its hand-made core
// replaced by the real start-up over the stack's capacities.
#pragma once

#include <sys/shm.h>

#include "FS/SIP/SipRegCore/SipRegApi.h"
#include "SipRegCoreTrsFixture.h"

namespace regapitest {

using namespace regcoretest;

// Attachments of a System V segment; -1 when there is none.
inline int attachments(key_t key)
{
    int id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return (int)ds.shm_nattch;
}

class ApiTest : public RegTrs {
protected:
    xui32 bindNum = 8;

    void SetUp() override
    {
        RegTrs::SetUp();
        if (HasFatalFailure())
            return;
        dropHandMadeCore();
        setCapacity(bindNum);
        SipRegParm p;
        ASSERT_EQ(sipRegGetDefaultParm(&p), sipRtn_OK);
        ASSERT_EQ(sipRegCoreInit(ent, onUser, p), sipRtn_OK);
        reg = SipRegEntity::sInstance;
        ASSERT_EQ(sipRegSetTraceFn(onRegTrace), sipRtn_OK);
        ASSERT_EQ(sipRegSetCtxRemoveFn(onRemove), sipRtn_OK);
    }
    void TearDown() override
    {
        if (SipRegEntity::sInstance != nullptr && SipRegEntity::sInstance->mSipEntity != nullptr)
            sipRegCoreTerm();
        delete SipRegEntity::sInstance;
        reg = nullptr;
        dm = nullptr;
        RegTrs::TearDown();
    }

    // Transactions neither gone nor ended.
    xui32 openTrs() const
    {
        xui32 n = 0;
        for (xui32 i = 0; i <= te->mMaxTrsNum; i++) {
            SipTrs* t = nullptr;
            if (te->mTrsUID->mIsUsed((xi32)i) && te->mTrsUID->mFind((xi32)i, &t) && t != nullptr && !t->mDoDelete)
                n++;
        }
        return n;
    }

    void dropHandMadeCore()
    {
        reg->mRegDataMgr = nullptr;
        dm->mTerminate();
        delete dm;
        dm = nullptr;
        delete reg;
        reg = nullptr;
        utShmRemove(kKey);
    }

    void setCapacity(xui32 bindings)
    {
        static char fakeGss;
        SipCapaInfo& c = ent->mCapaInfo;
        c.mMaxBindNum = bindings;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = 0x21FF0301;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        c.mGssHandler = &fakeGss; // the fixture's seams stand for the client
        c.mInstID = 0;
    }

    // A REGISTER taken to Registering, its binding's id.
    SipRegBindId registering(const Reg& r)
    {
        size_t before = gUser.size();
        push(r);
        if (gUser.size() != before + 1 || gUser.back().evt != sipRegBindEvt_Registering)
            return 0;
        return gUser.back().id;
    }

    // One MD5 item for a private identity.
    static SipAuthInfo md5Item(const char* prid)
    {
        SipAuthInfo a{};
        snprintf(a.mPrid, sizeof(a.mPrid), "%s", prid);
        a.mAlg = sipDigestAlg_MD5;
        snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "secret");
        return a;
    }

    // A REGISTER of another user challenged by its user: Challenging.
    SipRegBindId challenged(const char* user)
    {
        Reg r;
        r.user = user;
        r.callId = std::string("call-") + user;
        r.contact = std::string("<sip:") + user + "@10.0.0.3:5062>";
        SipRegBindId id = registering(r);
        SipAuthInfo  a = md5Item((std::string(user) + "@home.net").c_str());
        if (id == 0 || sipRegSetAuth(id, &a, 0, 1) != sipRtn_OK || sipRegReqAuth(id, 0) != sipRtn_OK)
            return 0;
        SipRegBindCtx* b = find(id);
        return b != nullptr && b->bindState == sipRegBindState_Challenging ? id : 0;
    }

    // A free row of the pool with the given instance and state.
    static SipRegBindCtx* row(xui8 instId, SipRegBindState st, const char* aor = "sip:row@home.net")
    {
        SipRegBindCtx* b = nullptr;
        if (!sipRegGetBindCtx(kClust, instId, &b) || b == nullptr)
            return nullptr;
        b->bindState = st;
        snprintf(b->aor, sizeof(b->aor), "%s", aor);
        return b;
    }
};

} // namespace regapitest
