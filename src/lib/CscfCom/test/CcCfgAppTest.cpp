// Settings read from the configuration store and the system-type tables.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "CcIpTestUtil.h"
#include "CscfCom/CcCfgApp.h"
#include "CscfTestUtil.h"

using namespace cctest;

namespace {

// Given to each store and to each HA view in these tests, so that a view lies under the key its
// store was set up with.
constexpr key_t kHaKey = 0x5C0C0401;

class CcCfgApp : public ::testing::Test {
protected:
    // The default IP version outlives a single call, so it is reset on both sides of a test to
    // keep one test from steering the next.
    void SetUp() override { resetIPState(); }
    void TearDown() override { resetIPState(); }
};

// Makes one configuration line, ending in a newline so that several can be joined with '+'. The
// quotes allow an empty value; nothing is escaped, so a value must not contain a quote itself.
std::string param(const std::string& name, const std::string& value)
{
    return "param name=" + name + " value=\"" + value + "\"\n";
}

// The second argument comes back only when the name has no key of the requested kind: CSCF_OVLD
// yields its configured 0x7100 and not the 0x7000 passed in.
TEST_F(CcCfgApp, KeysFallBackToTheDefault)
{
    Store st(0x5C0C0402, kHaKey,
             "shmkey name=CSCF_OVLD key=0x7100\n"
             "semkey name=CSCF_SEM key=0x7200\n");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(ccGetShmFromSysParam("CSCF_FAIL_CODE_SHMKEY", 0xb000), 0xb000u);
    EXPECT_EQ(ccGetShmFromSysParam("CSCF_OVLD", 0x7000), 0x7100u);
    EXPECT_EQ(ccGetSemFromSysParam("CSCF_SEM", 1), 0x7200u);
    EXPECT_EQ(ccGetSemFromSysParam("CSCF_OVLD", 5), 5u); // a shared-memory key is no semaphore key
}

// The default is for a missing parameter only. A value that is present is read as far as its
// digits go, after leading blanks: "12abc" gives 12, and "abc" gives 0 instead of 99.
TEST_F(CcCfgApp, NumbersAndTexts)
{
    Store st(0x5C0C0403, kHaKey,
             param("N_TRAIL", "12abc") + param("N_NONE", "abc") + param("N_BLANK", "  7") +
                 param("T_FULL", std::string(63, 'x')));
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(ccGetIntFromSysParam("N_TRAIL", 99), 12u);
    EXPECT_EQ(ccGetIntFromSysParam("N_NONE", 99), 0u);
    EXPECT_EQ(ccGetIntFromSysParam("N_BLANK", 99), 7u);
    EXPECT_EQ(ccGetIntFromSysParam("N_MISSING", 99), 99u);

    // Exactly enough for the 63 characters of T_FULL and the terminator.
    xc8 v[64];
    ccGetValFromSysParam("T_FULL", v, "def");
    EXPECT_EQ(std::string(v), std::string(63, 'x'));
    ccGetValFromSysParam("T_MISSING", v, "def");
    EXPECT_STREQ(v, "def");
}

// An empty value means the unspecified address of the default version, even when a default is
// passed. A value of the other family counts as unusable and gives way to the default. With
// neither value nor default, the buffer is not touched.
TEST_F(CcCfgApp, AddressOfAParameterInTheDefaultVersion)
{
    struct Case {
        const char* version; // EXTERNAL_IP_VERSION, "" for none
        const char* name;
        const char* def;
        const char* want; // "keep": the buffer is left as it was
    } cases[] = {
        {"", "P_EMPTY", "9.9.9.9", "0.0.0.0"},
        {"", "P_V4", "9.9.9.9", "10.1.2.3"},
        {"", "P_V6", "9.9.9.9", "9.9.9.9"}, // not an IPv4 address
        {"", "P_MISSING", "9.9.9.9", "9.9.9.9"},
        {"", "P_MISSING", nullptr, "keep"},
        {"IPv6", "P_EMPTY", nullptr, "::"},
        {"IPv6", "P_V6", nullptr, "::1"},
        {"IPv6", "P_V4", "::9", "::9"},
    };
    const std::string params = param("P_EMPTY", "") + param("P_V4", "10.1.2.3") + param("P_V6", "::1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name);
        // Has to precede the new store, or the version taken from the previous case could still be
        // in effect.
        resetIPState();
        // An empty version adds no line at all, which leaves the default at IPv4.
        Store st(0x5C0C0404, kHaKey, params + (*c.version ? param("EXTERNAL_IP_VERSION", c.version) : ""));
        ASSERT_TRUE(st.ok());
        Log log;
        xc8 ip[INET6_ADDRSTRLEN] = "keep";
        ccGetIPFromSysParam(c.name, ip, c.def);
        EXPECT_STREQ(ip, c.want);
        if (strcmp(c.want, "keep") == 0) {
            EXPECT_TRUE(log.has(std::string("<ccGetIPFromSysParam> SysParam[") + c.name + "] no information"));
        }
    }
}

TEST_F(CcCfgApp, HostNameByTheDefaultVersion)
{
    Store st(0x5C0C0409, kHaKey, param("P_LOCAL", "localhost"));
    ASSERT_TRUE(st.ok());
    for (B_ipVer ver : {ipVer_v4, ipVer_v6}) {
        // The lambda reports through its return value, 0 for a match and 1 for a mismatch, because
        // the test judges only the rc that withHosts hands back.
        int rc = withHosts(kBothFamilies, [ver] {
            setIPVer(ver);
            xc8 ip[INET6_ADDRSTRLEN] = {};
            ccGetIPFromSysParam("P_LOCAL", ip, nullptr);
            return strcmp(ip, ver == ipVer_v6 ? "::1" : "127.0.0.1") == 0 ? 0 : 1;
        });
        // The skip leaves the whole test, so the other version is not tried either.
        if (rc == kNoPrivateHosts)
            GTEST_SKIP() << "no private /etc/hosts on this machine";
        EXPECT_EQ(rc, 0) << STR_B_ipVer(ver);
    }
}

// Each expected text differs from the one before it, so a call that left the shared buffer alone
// would be noticed. The IPv4 value is rejected in favour of fe80::1, and the closing check shows
// that the default version is still IPv4.
TEST_F(CcCfgApp, IPv6AddressWhateverTheDefault)
{
    Store st(0x5C0C0405, kHaKey, param("P_V6", "::1") + param("P_V4", "10.1.2.3") + param("P_EMPTY", ""));
    ASSERT_TRUE(st.ok());
    Log log;
    xc8 ip[INET6_ADDRSTRLEN] = {};
    ccGetIP6FromSysParam("P_V6", ip, nullptr);
    EXPECT_STREQ(ip, "::1");
    EXPECT_TRUE(log.has("<ccGetIP6FromSysParam> SysParam[P_V6] --> IP[::1] IPVer V6"));
    ccGetIP6FromSysParam("P_EMPTY", ip, nullptr);
    EXPECT_STREQ(ip, "::");
    ccGetIP6FromSysParam("P_V4", ip, "fe80::1");
    EXPECT_STREQ(ip, "fe80::1");
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
}

// Several blocks can be present, so their precedence matters: ZOVE alone means SysType_icscf, but
// PSLP beside it makes the host SysType_pcscf, and SSLP with ISLP gives SysType_icscf.
TEST_F(CcCfgApp, SystemTypeByTheBlocksOfThisHost)
{
    struct Case {
        std::vector<const char*> blocks;
        B_sysType                want;
    } cases[] = {
        {{"PSLP", "ZOVE"}, SysType_pcscf},
        {{"ZOVE"}, SysType_icscf},
        {{"SSLP", "ISLP"}, SysType_icscf},
        {{"SBCM"}, SysType_scscf},
        {{}, SysType_none},
    };
    for (const Case& c : cases) {
        std::string extra;
        // Counts up from 40, which stays clear of the fixed id 60 below.
        int         id = 40;
        for (const char* b : c.blocks)
            extra += "block id=" + std::to_string(id++) + " name=" + b + " maxinst=0 hosts=1\n";
        // A block configured on the other host only does not count.
        extra += "block id=60 name=PBCM maxinst=0 hosts=2\n";
        SCOPED_TRACE(extra);
        Store st(0x5C0C0406, kHaKey, extra);
        ASSERT_TRUE(st.ok());
        Log log;
        EXPECT_EQ(ccGetSysType(), c.want);
        EXPECT_TRUE(log.has(std::string("<ccGetSysType> HOST(1) --> SYSTEMTYPE[") + STR_B_sysType(c.want) + "]"));
    }
    // No store to open.
    Log log;
    // Each store above ended with its loop pass, so the host id cannot be read and the type falls
    // back to SysType_none.
    EXPECT_EQ(ccGetSysType(), SysType_none);
    EXPECT_TRUE(log.has("<ccGetSysType> scfgGetMyHostID() fail.. sysType(SysType_none)"));
    // Repeats until nothing is reported open, so that no open store is carried into the next test.
    while (scfgIsOpen())
        scfgClose();
}

// The two lookups treat an unsupported type differently: the block name is a null pointer, the
// prefix an empty string. SysType_bgcf is a declared type but counts as unsupported in both.
TEST_F(CcCfgApp, NamesAndNumbersOfTheSystemTypes)
{
    struct Case {
        B_sysType   type;
        const char* blk;
        const char* prefix;
    } types[] = {
        {SysType_pcscf, "PDFS", "PCSCF"}, {SysType_icscf, "IDFS", "ICSCF"}, {SysType_scscf, "SDFS", "SCSCF"},
        {SysType_none, nullptr, ""},      {SysType_bgcf, nullptr, ""},      {B_sysType(77), nullptr, ""},
    };
    for (const Case& c : types) {
        SCOPED_TRACE(c.type);
        Log log;
        const xc8* blk = ccGetDFSMBlkName(c.type);
        EXPECT_STREQ(ccGetPrefixStr(c.type), c.prefix);
        if (c.blk == nullptr) {
            EXPECT_EQ(blk, nullptr);
            EXPECT_TRUE(log.has("<ccGetDFSMBlkName> Unknown sysType(" + std::to_string(c.type) + ")"));
            EXPECT_TRUE(log.has("<ccGetPrefixStr> not supported type[" + std::to_string(c.type) + "]"));
        } else {
            EXPECT_STREQ(blk, c.blk);
        }
    }

    struct Peer {
        B_diaPeerType type;
        xui32         app;
    } peers[] = {
        {diaPeerType_HSS, 16777216}, {diaPeerType_SLF, 16777216}, {diaPeerType_PCRF, 16777236},
        {diaPeerType_CDF, 3},        {diaPeerType_DRA, 0},        {diaPeerType_none, 0},
        {B_diaPeerType(4), 0},
    };
    for (const Peer& p : peers) {
        SCOPED_TRACE(p.type);
        Log log;
        EXPECT_EQ(ccGetDiameterAppId(p.type), p.app);
        // The warning has to appear exactly when the id is 0, which includes the declared type
        // diaPeerType_DRA.
        EXPECT_EQ(log.has("<ccGetDiameterAppId> Unknown peerType(" + std::to_string(p.type) + ")"), p.app == 0);
    }
}

// The parameter name is the type's prefix followed by "_ADDR", so SysType_icscf reads ICSCF_ADDR.
// SysType_bgcf has an empty prefix and ends up at "_ADDR", which is not configured.
TEST_F(CcCfgApp, ExternalDiameterAddress)
{
    Store st(0x5C0C0407, kHaKey, param("ICSCF_ADDR", "10.0.0.7"));
    ASSERT_TRUE(st.ok());
    Log log;
    xc8 ip[INET6_ADDRSTRLEN] = "old";
    EXPECT_EQ(ccGetDFSMExtIP(SysType_icscf, ip), uTrue);
    EXPECT_STREQ(ip, "10.0.0.7");
    EXPECT_TRUE(log.has("<ccGetDFSMExtIP>  sysType[SysType_icscf] --> DFSM IP[10.0.0.7]"));

    strcpy(ip, "old");
    // The result is uTrue even though no address was found; the only sign is the emptied buffer,
    // so a caller has to look at the text.
    EXPECT_EQ(ccGetDFSMExtIP(SysType_bgcf, ip), uTrue);
    EXPECT_STREQ(ip, "");
    EXPECT_TRUE(log.has("<ccGetIPFromSysParam> SysParam[_ADDR] default IP[]"));
}

// More virtual IPs than the five the list once held: every one is appended
// after the caller's entries, and nothing is written past the view's room.
TEST_F(CcCfgApp, EveryVirtualIPOfTheNode)
{
    Store st(0x5C0C0408, kHaKey);
    ASSERT_TRUE(st.ok());
    auto        vars = haBase();
    std::string names;
    for (int i = 1; i <= 8; i++) {
        names += "v" + std::to_string(i) + " ";
        // The view is described by lists of names and one entry per name: "v1" in X_VIP_L refers
        // to V_v1, and the cluster and server lists work the same way.
        vars["V_v" + std::to_string(i)] =
            std::to_string(i) + " 10.0.9." + std::to_string(i) + " 255.255.255.0 1 0";
    }
    vars["X_VIP_L"] = names;
    vars["X_CLUST_L"] = "c1";
    vars["C_c1"] = "1 ACT 1 1";
    vars["X_SERVER_L"] = "s1";
    vars["S_s1"] = "1 1 1 20";
    {
        HaView ha(kHaKey, vars);
        ASSERT_TRUE(ha.ok());
        Log   log;
        // Two entries of the caller, eight for the node's addresses and one spare at index 10 that
        // has to stay empty.
        xc8   ips[11][HA_IP_LEN] = {"mine", "mine too"};
        // Goes in as the number of entries already used and comes back as the new total, here 2 +
        // 8 = 10; appending starts at this index.
        xui32 cnt = 2;
        EXPECT_EQ(ccGetDFSMExtIPs(SysType_icscf, &cnt, ips), uTrue);
        EXPECT_EQ(cnt, 10u);
        EXPECT_STREQ(ips[0], "mine");
        EXPECT_STREQ(ips[1], "mine too");
        std::vector<std::string> got(ips + 2, ips + 10), want;
        for (int i = 1; i <= 8; i++)
            want.push_back("10.0.9." + std::to_string(i));
        EXPECT_EQ(got, want);
        EXPECT_STREQ(ips[10], "");
        EXPECT_TRUE(log.has("<ccGetDFSMExtIPs> ccGetDFSMExtIPs cnt=10"));
    }
    {
        auto none = vars;
        // The V_ entries remain, but without the list that names them the call fails although the
        // view itself opens.
        none.erase("X_VIP_L");
        HaView ha(kHaKey, none);
        ASSERT_TRUE(ha.ok());
        Log   log;
        xc8   ips[1][HA_IP_LEN] = {};
        xui32 cnt = 0;
        EXPECT_EQ(ccGetDFSMExtIPs(SysType_icscf, &cnt, ips), uFalse);
        EXPECT_TRUE(log.has("<ccGetDFSMExtIPs> ccGetDFSMExtIPs fail"));
    }
    // HA not open.
    Log   log;
    xc8   ips[1][HA_IP_LEN] = {};
    xui32 cnt = 0;
    EXPECT_EQ(ccGetDFSMExtIPs(SysType_icscf, &cnt, ips), uFalse);
    EXPECT_TRUE(log.has("<ccGetDFSMExtIPs>  haGetAllVClustIpList fail"));
    // A failed call leaves the caller's count as it was.
    EXPECT_EQ(cnt, 0u);
}

} // namespace
