// A registration core on the stack's transaction kit: the entity with its
// default parameters, REGISTER server transactions, and reads of the
// responses built for them.
#pragma once

#include <string>
#include <vector>

#include "BASE/Sec/SecAES.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "SipTrsTestUtil.h"
#include "UTestSupport.h"

namespace regtest {

// The registration segment of one cluster (eight bindings) under the test's
// own key, created afresh and served by regEnt for the stack entity ent.
inline bool openRegSegment(SipRegDataMgr& dm, SipRegEntity& regEnt, SipEntity* ent, key_t key, xui8 clust)
{
    utShmRemove(key);
    SipCapaInfo c{};
    c.mMaxBindNum = 8;
    c.mRegShmKey = key;
    c.mRegTableId[0] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = clust;
    c.mCreateShm = uTrue;
    if (!dm.mInitialize(&c))
        return false;
    regEnt.mRegDataMgr = &dm;
    regEnt.mSipEntity = ent;
    regEnt.mClustCnt = 1;
    regEnt.mClustInfo[0].mId = clust;
    return true;
}

inline void closeRegSegment(SipRegDataMgr& dm, SipRegEntity& regEnt, key_t key)
{
    regEnt.mRegDataMgr = nullptr;
    dm.mTerminate();
    utShmRemove(key);
}

class RegRspTest : public siptest::TrsTest {
protected:
    SipRegEntity regEnt;

    void SetUp() override
    {
        TrsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(sipRegGetDefaultParm(&regEnt.mRcParm), sipRtn_OK);
        ASSERT_TRUE(secAESetKey(reinterpret_cast<const xuc8*>("0123456789abcdef"), &regEnt.mAesKS, AES_KEY128));
        regEnt.mSipEntity = ent;
    }

    // The server transaction of a REGISTER carrying extra header lines,
    // received as the transport hands it up.
    SipTrsId registerTrs(const std::string& branch, const std::string& extra = "")
    {
        std::string text = siptest::request("REGISTER", "SIP/2.0/UDP 10.0.0.2:5062;branch=" + branch, extra);
        size_t      seen = siptest::gCalls.size();
        EXPECT_EQ(sipTpPushMsg(ent, info(sipProtocol_udp), text.data(), (xui32)text.size()), sipRtn_OK);
        if (siptest::gCalls.size() != seen + 1 || siptest::gCalls.back().kind != 'r')
            return 0;
        return siptest::gCalls.back().trsId;
    }

    // A message built for the test; deleted at the end.
    SipMsgId keep(SipMsgId id)
    {
        if (id != 0)
            msgs.push_back(id);
        return id;
    }

    static std::string encode(SipMsgId id)
    {
        static xc8 buf[8192];
        xui32      len = 0;
        EXPECT_EQ(sipMsgEncode(id, buf, sizeof(buf), &len), sipRtn_OK);
        return std::string(buf, len);
    }

    static std::vector<std::string> values(SipMsgId id, const char* hdr)
    {
        std::vector<std::string> out;
        xui32                    n = 0;
        if (sipMsgGetHdrValueCount(id, const_cast<xc8*>(hdr), &n) != sipRtn_OK)
            return out;
        for (xui32 i = 0; i < n; i++) {
            SipMsgHdrValue v{};
            if (sipMsgGetHdrValue(id, const_cast<xc8*>(hdr), &v, i) == sipRtn_OK)
                out.emplace_back(v.mValue, v.mLength);
        }
        return out;
    }

    static xui32 heldMsgs()
    {
        xui32 n = 0;
        sipMsgGetHoldNum(&n, nullptr);
        return n;
    }
};

} // namespace regtest
