// Readers of OAM_CFG.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "CFS/OAMA/ACom/OaIfIni.h"

namespace {

using acomtest::LogCapture;
using acomtest::TempHome;

// Checks the readers of OAM_CFG.ini by writing small configuration texts into a temporary JQ_HOME
// and comparing the values and return codes that come back. The home member is built before SetUp
// runs, so JQ_HOME already points at the temporary directory when the store is started. readOamc
// flattens the collector list into Entry values, which the table cases compare as whole vectors.
// The last fixture test takes away the variable, the usable path and the file in turn and expects
// the readers to fail.
class OaIfIniStore : public acomtest::StoreTest {
protected:
    // Destroyed after TearDown, so stopping the store still sees the temporary JQ_HOME. Its
    // destructor then restores the old value even where a test has changed or unset the variable.
    TempHome home;
};

struct Entry {
    std::string blk;
    xui32       inst;
    std::string host;
    xui16       port;
    xui32       mask;
    bool operator==(const Entry& o) const
    {
        return blk == o.blk && inst == o.inst && host == o.host && port == o.port && mask == o.mask;
    }
};

// Lets a failed vector comparison print readable entries; it has to stay in the namespace of Entry
// to be found by argument lookup.
std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << e.blk << "/" << e.inst << "@" << e.host << ":" << e.port << " mask " << e.mask;
}

// The list is walked without looking at the return code first, so a failed read must leave the
// head null to give an empty result.
std::vector<Entry> readOamc(OaRtn* rtn)
{
    OaIfIniOamcInfoList list;
    *rtn = oaIfIniGetOamcInfo(&list);
    std::vector<Entry> out;
    for (OaIfIniOamcInfoCons* c = list.head; c != nullptr; c = c->cdr) {
        out.push_back({c->car->mBlkInfo.mName, c->car->mBlkInfo.mInstId, c->car->mHostInfo.mName,
                       c->car->mHostInfo.mPort, c->car->mMstMask});
        // No configuration line names a system id, yet each entry must carry 7. Checking it here
        // covers every case without another field in Entry.
        EXPECT_EQ(c->car->mSysId, 7u);
    }
    return out;
}

TEST_F(OaIfIniStore, CollectorList)
{
    struct Case {
        const char*        what;
        const char*        file;
        OaRtn              want;
        std::vector<Entry> entries;
    };
    const std::string longName(70, 'h');
    // Kept in a named variable because the table below stores only its c_str() pointer, which must
    // stay valid through the loop.
    const std::string longLine = "[OAMC_INFO]\n0 OAMC 0 " + longName + " 7000 EVENT\n";
    // Masks are the OR of one bit per known word: TRACE 0x02 and TEST 0x04 give 0x06, and TRACE,
    // MSRMT 0x10 and RSCMT 0x20 give 0x32, with the lower-case trace adding nothing. A port beyond
    // 16 bits wraps, so 70000 reads as 4464.
    const Case cases[] = {
        {"a gap ends the keys", "[OAMC_INFO]\n0 OAMC 0 hostA 7000 EVENT\n1 OAMC 1 hostB 7001 TRACE TEST\n"
                                "3 OAMC 3 hostD 7003 CONF\n",
         oaRtnSuccess, {{"OAMC", 0, "hostA", 7000, 0x01}, {"OAMC", 1, "hostB", 7001, 0x06}}},
        {"three values are skipped", "[OAMC_INFO]\n0 OAMC 0 hostA\n1 OAMC 1 hostB 7001\n", oaRtnSuccess,
         {{"OAMC", 1, "hostB", 7001, 0}}},
        {"library words in exact case, once", "[OAMC_INFO]\n0 OAMC 0 h 1 trace TRACE TRACE RSCMT MSRMT\n",
         oaRtnSuccess, {{"OAMC", 0, "h", 1, 0x32}}},
        {"a '#' token ends the values", "[OAMC_INFO]\n0 OAMC 0 h 1 EVENT #TRACE\n1 OAMC 1 h 2 # TEST\n",
         oaRtnSuccess, {{"OAMC", 0, "h", 1, 0x01}, {"OAMC", 1, "h", 2, 0}}},
        {"lower-case section and repeated key", "[oamc_info]\n0 OAMC 0 h 1 EVENT\n0 OAMC 9 h 9 TEST\n",
         oaRtnSuccess, {{"OAMC", 0, "h", 1, 0x01}}},
        {"a second section is never read",
         "[OAMC_INFO]\n0 OAMC 0 h 1 EVENT\n[GENERAL]\nX 1\n[OAMC_INFO]\n1 OAMC 1 h 2 TEST\n", oaRtnSuccess,
         {{"OAMC", 0, "h", 1, 0x01}}},
        {"numbers read as leading digits", "[OAMC_INFO]\n0 OAMC 2x h 70000 EVENT\n", oaRtnSuccess,
         {{"OAMC", 2, "h", (xui16)70000, 0x01}}},
        {"names cut to 63 characters", longLine.c_str(), oaRtnSuccess,
         {{"OAMC", 0, longName.substr(0, 63), 7000, 0x01}}},
        {"empty section", "[OAMC_INFO]\n[GENERAL]\n", oaRtnFail, {}},
        {"no section", "[GENERAL]\nMSG_BDL_TYPE Queue\n", oaRtnFail, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.writeCfg(c.file);
        OaRtn rtn = oaRtnSuccess;
        EXPECT_EQ(readOamc(&rtn), c.entries);
        // Must follow the readOamc call, which fills rtn; the initial success value means that a
        // failing case shows the code was really written.
        EXPECT_EQ(rtn, c.want);
    }
    EXPECT_EQ(oaIfIniGetOamcInfo(nullptr), oaRtnInvalidParm);
}

TEST_F(OaIfIniStore, LinkTypeAndGeneralValues)
{
    // Covers a blank, a bare '=' and a spaced '=' between key and value, and a key with no value
    // at all.
    home.writeCfg("[IF_INFO]\nIF_TYPE IF_TCP_IPC\n[GENERAL]\nMSG_BDL_TYPE=Queue\nMSG_BDL_OPT_QSIZE = 20\n"
                  "MSG_BDL_OPT_MSEC 300\nLINE_SEPARATOR |\nFILED_SEPARATOR\n");
    OaIfType t = oaIfTypeMax;
    ASSERT_EQ(oaIfIniGetIfType(&t), oaRtnSuccess);
    EXPECT_EQ(t, oaIfTypeTcp_Ipc);
    struct Case {
        const char* key;
        OaRtn       want;
        const char* value;
    };
    const Case cases[] = {
        {"MSG_BDL_TYPE", oaRtnSuccess, "Queue"},   {"msg_bdl_opt_qsize", oaRtnSuccess, "20"},
        {"MSG_BDL_OPT_MSEC", oaRtnSuccess, "300"}, {"LINE_SEPARATOR", oaRtnSuccess, "|"},
        {"FILED_SEPARATOR", oaRtnFail, nullptr},   {"MISSING", oaRtnFail, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        xc8* v = nullptr;
        EXPECT_EQ(oaIfIniGetGeneralValue(c.key, &v), c.want);
        if (c.value != nullptr) {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.value);
        }
    }
    xc8* v = nullptr;
    EXPECT_EQ(oaIfIniGetGeneralValue(nullptr, &v), oaRtnInvalidParm);
    EXPECT_EQ(oaIfIniGetGeneralValue("X", nullptr), oaRtnInvalidParm);
    EXPECT_EQ(oaIfIniGetIfType(nullptr), oaRtnInvalidParm);

    // Unknown or wrongly cased words leave the caller's type alone.
    for (const char* word : {"IF_UDP", "if_tcp", ""}) {
        SCOPED_TRACE(word);
        home.writeCfg(std::string("[IF_INFO]\nIF_TYPE ") + word + "\n");
        // A valid type that none of the three words names, so an overwritten result would show.
        t = oaIfTypeIpc_Tcp;
        EXPECT_EQ(oaIfIniGetIfType(&t), oaRtnFail);
        EXPECT_EQ(t, oaIfTypeIpc_Tcp);
    }
}

TEST_F(OaIfIniStore, OtherSections)
{
    home.writeCfg("[OMIF_INFO]\nOMIF 2 omifhost 7100 extra\n[OAMM_INFO]\n0 OAMM 0 h0 7200 3\n1 OAMM 1 h1 7201\n"
                  "[CSM_INFO]\nOAMA ahost 7300\nOAMM mhost\n");
    OaIfIniConnInfo omif{};
    // A marker value: OMIF_INFO lines hold no host id, and the reader must not clear the field.
    omif.mHostId = 44;
    ASSERT_EQ(oaIfIniGetOmifInfo(&omif), oaRtnSuccess);
    EXPECT_STREQ(omif.mBlkInfo.mName, "OMIF");
    EXPECT_EQ(omif.mBlkInfo.mInstId, 2u);
    EXPECT_STREQ(omif.mHostInfo.mName, "omifhost");
    EXPECT_EQ(omif.mHostInfo.mPort, 7100);
    EXPECT_EQ(omif.mSysId, 7u);
    EXPECT_EQ(omif.mHostId, 44); // left as it was

    OaIfIniOammInfoList oamm;
    ASSERT_EQ(oaIfIniGetOammInfo(&oamm), oaRtnSuccess);
    ASSERT_EQ(oamm.length, 1); // the second line lacks its host id
    EXPECT_EQ(oamm.head->car->mHostId, 3);
    EXPECT_EQ(oamm.head->car->mHostInfo.mPort, 7200);

    OaIfHostInfo h{};
    ASSERT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOama, &h), oaRtnSuccess);
    EXPECT_STREQ(h.mName, "ahost");
    EXPECT_EQ(h.mPort, 7300);
    // The OAMM line has a host but no port, so it counts as a failure and not as port 0.
    EXPECT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOamm, &h), oaRtnFail);
    EXPECT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOama, nullptr), oaRtnInvalidParm);
    EXPECT_EQ(oaIfIniGetOmifInfo(nullptr), oaRtnInvalidParm);
}

TEST_F(OaIfIniStore, MissingHomeOrFile)
{
    home.writeCfg("[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n0 OAMC 0 h 1 EVENT\n[GENERAL]\nX 1\n");
    OaIfType            t = oaIfTypeIpc;
    xc8*                v = nullptr;
    // A non-null marker, never dereferenced, which proves that a failing reader sets the pointer
    // to null.
    UCfgStrList*        sl = reinterpret_cast<UCfgStrList*>(1);
    OaIfIniConnInfo     ci{};
    OaIfHostInfo        hi{};
    OaIfIniOammInfoList oamm;
    // Captures by reference, so t must survive all three failing rounds with its first value.
    auto everyReaderFails = [&] {
        OaRtn rtn = oaRtnSuccess;
        EXPECT_TRUE(readOamc(&rtn).empty());
        EXPECT_EQ(rtn, oaRtnFail);
        EXPECT_EQ(oaIfIniGetIfType(&t), oaRtnFail);
        EXPECT_EQ(t, oaIfTypeIpc);
        EXPECT_EQ(oaIfIniGetGeneralValue("X", &v), oaRtnFail);
        EXPECT_EQ(oaIfIniGetStrList("GENERAL", "X", &sl), oaRtnFail);
        EXPECT_EQ(sl, nullptr);
        EXPECT_EQ(oaIfIniGetOmifInfo(&ci), oaRtnFail);
        EXPECT_EQ(oaIfIniGetOammInfo(&oamm), oaRtnFail);
        EXPECT_EQ(oaIfIniGetCsmInfo(oaIfIniCsmTypeOama, &hi), oaRtnFail);
    };
    {
        SCOPED_TRACE("JQ_HOME unset");
        unsetenv("JQ_HOME");
        LogCapture log;
        EXPECT_EQ(oaIfIniGetCfgFileName(), nullptr);
        everyReaderFails();
        EXPECT_TRUE(log.has("getStr fail"));
        EXPECT_FALSE(log.has("file open error")); // nothing relative was opened
    }
    {
        SCOPED_TRACE("path longer than 255 characters");
        // The home is 21 characters, so with the slash and 240 letters the path has 262 even
        // before the file part is added.
        setenv("JQ_HOME", (home.dir() + "/" + std::string(240, 'd')).c_str(), 1);
        LogCapture log;
        everyReaderFails();
        EXPECT_TRUE(log.has("cfg filename too long"));
    }
    {
        SCOPED_TRACE("file missing");
        setenv("JQ_HOME", (home.dir() + "/nowhere").c_str(), 1);
        everyReaderFails();
    }
    setenv("JQ_HOME", home.dir().c_str(), 1);
    EXPECT_EQ(std::string(oaIfIniGetCfgFileName()), home.dir() + "/COMMON/config/OAM_CFG.ini");
    // The variable is read again on each call, so the same process succeeds once JQ_HOME is back.
    ASSERT_EQ(oaIfIniGetStrList("oamc_info", "0", &sl), oaRtnSuccess);
    // The key itself is not counted: OAMC, 0, h, 1 and EVENT make five.
    EXPECT_EQ(sl->length, 5);
    // The caller owns the returned list.
    delete sl;
}

// Needs neither store nor home, and gtest does not allow TEST and TEST_F in one suite, hence the
// separate suite name.
TEST(OaIfIni, LibraryMask)
{
    EXPECT_EQ(oaIfIniGetMstMask("EVENT"), 0x01u);
    EXPECT_EQ(oaIfIniGetMstMask("RSCMT"), 0x20u);
    EXPECT_EQ(oaIfIniGetMstMask("Event"), 0u);
    EXPECT_EQ(oaIfIniGetMstMask(nullptr), 0u);
}

} // namespace
