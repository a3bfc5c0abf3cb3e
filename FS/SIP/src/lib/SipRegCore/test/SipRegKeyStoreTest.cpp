// The GRUU key setting of the node's store: a key that fits replaces the
// built-in one; any other leaves the built-in key with one line that never
// shows the value. No line of the run shows either key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "UTestSupport.h"

namespace {

const char kKey16[] = "Kx7-q2Lm9Pz4Wv8R";
const char kKey40[] = "T0o-long-for-the-record-4c9b3e1f0a7d2b5e";
const char kKey31[] = "Thirty-one-characters-fit-ok-31";
const char kKey32[] = "Thirty-two-characters-refused-32";
// The search at the end of the parameterized test covers these in each case, so a key added above
// must be listed here too or its appearance in the output would go unnoticed.
const char* const kKeys[] = {kKey16, kKey40, kKey31, kKey32};

struct Case {
    const char* cfg;     // beside the tests
    const char* key;     // the record's key
    int         refused; // length named by the one MIN line; 0: none
};

// GoogleTest picks this up to print the parameter. Without it a failure would dump the raw bytes
// of the struct; this way the file name identifies the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.cfg; }

// The fixture also serves the TEST_F below, which has no parameter, so SetUp and TearDown must not
// call GetParam.
class SipRegKeyStore : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        char b[32];
        // Private IPC namespace; the key also keeps this store apart without one.
        snprintf(b, sizeof(b), "0x%x", 0x5E600000u + ((unsigned)getpid() & 0xFFFF));
        // Set before the first command so that the child processes and the later scfgOpen work
        // under the same key. Process id 70000 is 0x11170, its low 16 bits are 0x1170, and the key
        // becomes 0x5E601170.
        setenv(SCFG_SHMKEY_ENV, b, 1);
        utRunCmd(std::string(ZURE_SIM_PATH) + " down");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body at once, so the closing is done here, repeated
        // until no open is left.
        while (scfgIsOpen())
            scfgClose();
        // Runs while the variable is still set, since the command needs the key to find this
        // test's store.
        utRunCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
    }
};

TEST_P(SipRegKeyStore, KeyFromTheStoreOrTheBuiltInOne)
{
    const Case& c = GetParam();
    // Created before the store comes up, so that lines logged while opening and reading it are
    // captured as well.
    ULogCapture log("sipregkey", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    std::string out;
    ASSERT_EQ(utRunCmd(std::string(ZURE_SIM_PATH) + " up " + ZOVE_TEST_DATA_DIR "/" + c.cfg + " 2>&1", &out), 0)
        << out;
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    SipRegParm p;
    // The nonzero fill exposes a field, or the tail of one, that the call leaves unwritten.
    memset(&p, 0xA5, sizeof(p));
    ASSERT_EQ(sipRegGetDefaultParm(&p), sipRtn_OK);
    EXPECT_STREQ(p.mGruuEncryptKey, c.key);
    size_t n = strlen(c.key);
    // Starts at the terminator and runs to the last byte of the field: a 16-character key must be
    // followed by zeros from index 16 on.
    for (size_t i = n; i < sizeof(p.mGruuEncryptKey); i++)
        ASSERT_EQ(p.mGruuEncryptKey[i], 0) << i;
    // These two defaults must hold whether the key was taken, refused or absent.
    EXPECT_EQ(p.mDefaultRegiExpires, 3600u);
    EXPECT_EQ(p.mMaxAuthCnt, 3);
    // The count is exact: a refused key reported twice fails, and so does a refusal for a key that
    // fits or is not set.
    EXPECT_EQ(log.count(" refused: "), c.refused ? 1 : 0) << log.text();
    if (c.refused) {
        EXPECT_TRUE(log.has("CSCF_REG_TGRUU_KEY refused: " + std::to_string(c.refused) +
                            " characters (1 to 31); the built-in key is used"))
            << log.text();
    }
    // The file without a key has no such line; the others log the name with a masked value, even
    // when the key is refused.
    if (strcmp(c.cfg, "reg_key_none.cfg") != 0) {
        EXPECT_TRUE(log.has("param(CSCF_REG_TGRUU_KEY) value(****)")) << log.text();
    }
    std::string all = log.text() + out;
    for (const char* k : kKeys)
        EXPECT_EQ(all.find(k), std::string::npos) << k << " in " << all;
}

// 31 characters is the longest key taken and 32 the shortest refused here; a refused key is
// neither cut nor used in part.
INSTANTIATE_TEST_SUITE_P(Settings, SipRegKeyStore,
                         ::testing::Values(Case{"reg_key_16.cfg", kKey16, 0}, Case{"reg_key_31.cfg", kKey31, 0},
                                           Case{"reg_key_32.cfg", SIP_REG_DEFAULT_GRUU_KEY, 32},
                                           Case{"reg_key_40.cfg", SIP_REG_DEFAULT_GRUU_KEY, 40},
                                           Case{"reg_key_none.cfg", SIP_REG_DEFAULT_GRUU_KEY, 0}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so the part from the dot on is dropped: reg_key_16.cfg gives
                             // reg_key_16.
                             std::string n = i.param.cfg;
                             return n.substr(0, n.find('.'));
                         });

// The GRUU vector setting: 32 hexadecimal digits replace the built-in
// vector; anything else, or nothing, leaves it with one line without the
// value.
TEST_F(SipRegKeyStore, GruuVectorFromTheStoreOrTheBuiltInOne)
{
    const AesBlock fromStore = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    struct Vec {
        const char* cfg;
        bool        taken;
        const char* line; // the one MIN line when not taken
        // Null where the file sets no vector; the masked line and the search for the value are
        // then skipped.
        const char* value;
    } cases[] = {
        {"reg_iv_ok.cfg", true, nullptr, "00112233445566778899AaBbCcDdEeFf"},
        {"reg_iv_short.cfg", false, "CSCF_REG_TGRUU_IVKEY refused: 32 hexadecimal digits expected",
         "00112233445566778899aabbccddee"},
        {"reg_iv_nonhex.cfg", false, "CSCF_REG_TGRUU_IVKEY refused: 32 hexadecimal digits expected",
         "00112233445566778899aabbccddeeXZ"},
        {"reg_key_none.cfg", false, "CSCF_REG_TGRUU_IVKEY not set", nullptr},
    };
    for (const Vec& c : cases) {
        ULogCapture log("sipregiv", ULogCapture::kAllLevels, 0xFFFFFFFFu);
        std::string out;
        ASSERT_EQ(utRunCmd(std::string(ZURE_SIM_PATH) + " up " + ZOVE_TEST_DATA_DIR "/" + c.cfg + " 2>&1", &out), 0)
            << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        AesBlock iv;
        // With this fill the comparison below fails if a refused setting leaves the output
        // untouched: the built-in vector must be written even when the call returns uFalse.
        memset(iv, 0xA5, sizeof(iv));
        EXPECT_EQ(sipRegUtilReadGruuIv(&iv) != uFalse, c.taken) << c.cfg;
        EXPECT_EQ(memcmp(iv, c.taken ? fromStore : SIP_REG_DEFAULT_GRUU_IV, sizeof(iv)), 0) << c.cfg;
        EXPECT_EQ(log.count("the built-in vector is used"), c.line ? 1 : 0) << log.text();
        if (c.line) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
        if (c.value) {
            EXPECT_TRUE(log.has("param(CSCF_REG_TGRUU_IVKEY) value(****)")) << log.text();
            std::string all = log.text() + out;
            EXPECT_EQ(all.find(c.value), std::string::npos) << all;
        }
        // TearDown runs once after the whole loop, so each round must close and take down its own
        // store before the next file is loaded.
        while (scfgIsOpen())
            scfgClose();
        utRunCmd(std::string(ZURE_SIM_PATH) + " down");
    }
}

} // namespace
