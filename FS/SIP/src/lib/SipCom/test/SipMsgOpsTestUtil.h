// Shared by the tests of the whole-message services: a fresh store per test,
// messages read from test/data/ops, and the raw views the tests compare.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipMsg.h"
#include "UTestSupport.h"

namespace opst {

const unsigned int kAllMod = MOD_APP | MOD_LIBPS | MOD_LIBPSM;

inline std::string readData(const std::string& name)
{
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/ops/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline xui32 held()
{
    xui32 h = 99;
    EXPECT_EQ(sipMsgGetHoldNum(&h, nullptr), sipRtn_OK);
    return h;
}

inline std::string encode(SipMsgId id, SipRtn* r = nullptr)
{
    std::vector<xc8> buf(70000);
    xui32            n = 0;
    SipRtn           rr = sipMsgEncode(id, buf.data(), (xui32)buf.size(), &n);
    if (r != nullptr)
        *r = rr;
    return rr == sipRtn_OK ? std::string(buf.data(), n) : std::string();
}

inline std::string raw(SipMsgId id, const char* name, xui32 idx = 0)
{
    SipMsgHdrValue v{};
    std::string    n(name);
    return sipMsgGetHdrValue(id, n.data(), &v, idx) == sipRtn_OK ? std::string(v.mValue, v.mLength)
                                                                  : std::string("<none>");
}

// Each test starts on a store of its own (the old one stays reachable: the
// store is never destroyed) and must leave no message behind. Decoded
// texts live as long as the fixture.
class OpsTest : public ::testing::Test {
protected:
    SipMsgFactory* f = nullptr;

    void SetUp() override
    {
        static auto* retired = new std::vector<SipMsgFactory*>;
        if (SipMsgFactory::sFactory != nullptr)
            retired->push_back(SipMsgFactory::sFactory);
        SipMsgFactory::sFactory = nullptr;
        f = SipMsgFactory::sGetInstance();
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->mIsValid);
    }
    void TearDown() override
    {
        for (SipMsgId id : mIds)
            sipMsgDelete(id);
        EXPECT_EQ(held(), 0u);
    }

    SipMsgId decodeText(const std::string& text)
    {
        mTexts.push_back(std::make_unique<std::vector<xc8>>(text.begin(), text.end()));
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, mTexts.back()->data(), (xui32)text.size()), sipRtn_OK);
        mIds.push_back(id);
        return id;
    }
    SipMsgId decodeFile(const std::string& name) { return decodeText(readData(name)); }
    // A message the test made some other way, deleted at the end.
    SipMsgId keep(SipMsgId id)
    {
        mIds.push_back(id);
        return id;
    }
    SipMsg* msgOf(SipMsgId id)
    {
        SipMsg* m = nullptr;
        EXPECT_EQ(f->mFindMsg(id, &m), sipRtn_OK);
        return m;
    }

    std::vector<SipMsgId>                          mIds;
    std::vector<std::unique_ptr<std::vector<xc8>>> mTexts;
};

} // namespace opst
