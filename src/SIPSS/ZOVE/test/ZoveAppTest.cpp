// The I-CSCF's wiring: which SIP user takes a new request, and the init
// callback on a node of the test's own (context store, peer blocks, private
// headers, CSCF addresses, a process without the trace agent).
#include "SIPSS/ZOVE/ZoveApp.h"

#include <cstring>
#include <fstream>
#include <string>

#include "BcmCfgTestUtil.h"
#include "Bcm/BcmUtil.h"
#include "BcmTestKit.h"
#include "CscfCom/CcSysParaShm.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveTr.h"

namespace {

using bcmtest::dataPath;
using bcmtest::readFile;

class ZoveSelect : public bcmtest::CallModelTest {
protected:
    SipMsgId request(const std::string& method, const std::string& lines = "")
    {
        std::string t = readFile(dataPath("select/request.sip"));
        for (size_t at; (at = t.find("METHOD")) != std::string::npos;)
            t.replace(at, 6, method);
        return loadText(bcmtest::withHeaders(t, lines));
    }
    SipUserType select(SipMsgId id) { return zoveSelectFn(entity(), 0, SipTpInfo{}, id); }
    // The selector only passes the entity on.
    static SipEntity* entity()
    {
        static int dummy;
        return reinterpret_cast<SipEntity*>(&dummy);
    }
};

TEST_F(ZoveSelect, RequestsByMethodAndEvent)
{
    ULogCapture log("zove-select", ULogCapture::kAllLevels);
    const struct {
        const char* method;
        const char* lines;
        SipUserType user;
    } cases[] = {
        {"NOTIFY", "Event: telephone-event\r\n", sipUserType_Dialog},
        {"NOTIFY", "Event: presence\r\n", sipUserType_App},
        {"NOTIFY", "Event: telephone-events\r\n", sipUserType_App},
        {"NOTIFY", "Event: Telephone-Event\r\n", sipUserType_App},
        {"NOTIFY", "Event: telephone-event;id=1\r\n", sipUserType_App},
        {"NOTIFY", "", sipUserType_App},
        {"NOTIFY", "Event: presence\r\nEvent: telephone-event\r\n", sipUserType_App},
        {"INFO", "", sipUserType_Dialog},
        {"INVITE", "", sipUserType_Dialog},
        {"BYE", "", sipUserType_Dialog},
        {"UPDATE", "", sipUserType_Dialog},
        {"REFER", "", sipUserType_Dialog},
        {"MESSAGE", "", sipUserType_App},
        {"PUBLISH", "", sipUserType_App},
        {"PING", "", sipUserType_App},
        {"REGISTER", "", sipUserType_App},
        {"OPTIONS", "", sipUserType_App},
        {"SUBSCRIBE", "", sipUserType_App},
        {"FOOBAR", "", sipUserType_App},
    };
    for (const auto& c : cases) {
        SipMsgId id = request(c.method, c.lines);
        ASSERT_NE(id, 0u) << c.method;
        EXPECT_EQ(select(id), c.user) << c.method << " " << c.lines;
    }

    SipMsgId rsp = loadText(readFile(dataPath("select/response.sip")));
    ASSERT_NE(rsp, 0u);
    EXPECT_EQ(select(rsp), sipUserType_None);
    EXPECT_TRUE(log.has("<zoveSelectFn> : sipRspCls_2xx SIP-FS disoperated!!! --> a user-plugin can handle only SIP "
                        "request message"))
        << log.text();

    // A 2xx to an INVITE that met no transaction: the dialog layer's, to
    // answer with its dialog's ACK or count, without a line here.
    std::string inv2xx = readFile(dataPath("select/response.sip"));
    inv2xx.replace(inv2xx.find("1 MESSAGE"), 9, "1 INVITE");
    const SipMsgId ok = loadText(inv2xx);
    ASSERT_NE(ok, 0u);
    const int lines = log.count("SIP-FS disoperated");
    EXPECT_EQ(select(ok), sipUserType_Dialog);
    EXPECT_EQ(log.count("SIP-FS disoperated"), lines);

    EXPECT_EQ(zoveSelectFn(nullptr, 0, SipTpInfo{}, rsp), sipUserType_None);
    EXPECT_EQ(select(0), sipUserType_None);
    EXPECT_TRUE(log.has("<zoveSelectFn> : pEntity is null")) << log.text();
    EXPECT_TRUE(log.has("<zoveSelectFn> : msgId is zero")) << log.text();
}

// The store of the I-CSCF's node: small capacities and the context
// segment's key.
bcmtest::CfgSpec nodeSpec()
{
    bcmtest::CfgSpec s;
    s.params = {{"CSCF_CALL_CPS", "10"}, {"CSCF_CALL_AHT", "30"}, {"CSCF_BINDING_NUM", "1000"}};
    s.keys = {{"CSCF_ZOVE_CONTEXT_SHMKEY", (unsigned)bcmtest::kBase + 9}};
    return s;
}

R_CSCF_LD_INFO ldRow(B_sysType type, const char* ip)
{
    R_CSCF_LD_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_SYS_TYPE = type;
    snprintf(r.C_IP, sizeof(r.C_IP), "%s", ip);
    return r;
}

class ZoveUserInit : public ::testing::Test {
protected:
    void SetUp() override
    {
        bcm = bcmMainMakeBlank();
        bcm->mSysType = SysType_icscf;
        bcm->mBlkID = 30;
        bcm->mCapaInfo.mClustNum = 1;
        bcm->mCapaInfo.mClustIDs[0] = 10;
        g_ZoveVar = &var;
    }
    void TearDown() override
    {
        delete BcmIcscfCtxMgr::sInstance;
        zoveTrSetWaitMax(0);
        g_ZoveVar = nullptr;
        bcmMainDropBlank();
        cctest::removeSeg(bcmtest::kBase + 9);
    }
    ZoveVar  var{};
    BcmMain* bcm = nullptr;
};

// Peers known, the trace agent not: the process goes on without it.
TEST_F(ZoveUserInit, ContextStorePeersHeadersAndAddresses)
{
    ULogCapture       log("zove-init", ULogCapture::kAllLevels);
    bcmtest::CfgNode node(nodeSpec(), true,
                          "block id=40 name=DIFM maxinst=1 hosts=1\nblock id=41 name=CDRM maxinst=1 hosts=1\n");
    ASSERT_TRUE(node.ok());
    // Rows in the order added: a BGCF, then one of each CSCF type.
    for (auto r : {ldRow(SysType_bgcf, "10.0.0.4"), ldRow(SysType_scscf, "10.0.0.3"), ldRow(SysType_pcscf, "10.0.0.1"),
                   ldRow(SysType_icscf, "10.0.0.2")})
        ASSERT_EQ(cscfDHSetLDInfo(&r), uTrue);
    // Known to the registry already: the start-up goes on.
    static xc8 zqAuth[] = "P-ZQ-Auth";
    ASSERT_EQ(sipMsgRegHeader(zqAuth), sipRtn_OK);

    zoveUserInitFn();

    ASSERT_NE(BcmIcscfCtxMgr::sInstance, nullptr);
    EXPECT_TRUE(BcmIcscfCtxMgr::sInstance->mIsValid);
    EXPECT_EQ(var.mDIFM, 40);
    EXPECT_EQ(var.mCDRM, 41);
    EXPECT_STREQ(var.mCscfAddr[0], "10.0.0.1");
    EXPECT_STREQ(var.mCscfAddr[1], "10.0.0.2");
    EXPECT_STREQ(var.mCscfAddr[2], "10.0.0.3");
    // The call-context table takes the next shared-table id.
    EXPECT_EQ(bcm->mAssignTblID(), (xi32)((30u << 24) | (0xffu << 16) | 1));
    EXPECT_TRUE(log.has("header(P-ZQ-Auth) is already registered")) << log.text();
    EXPECT_TRUE(log.has("<zoveUserInitFn> : sipMsgRegHeader(P-ZQ-UE-IP) OK")) << log.text();
    // Every header's registration is a row of the start-up listing.
    for (const char* h : {"P-ZQ-UE-IP", "P-Charging-Vector", "P-Charging-Function-Addresses", "P-Visited-Network-ID",
                          "P-Profile-Key", "P-ZQ-Auth", "P-Served-User"})
        EXPECT_TRUE(log.has(std::string("<zoveUserInitFn> : sipMsgRegHeader(") + h + ") OK")) << h << "\n"
                                                                                           << log.text();
    // Removed from an untrusted sender's requests, so known by name.
    static xc8 served[] = "P-Served-User";
    EXPECT_EQ(sipMsgRegHeader(served), sipRtn_OK);
    EXPECT_TRUE(log.has("header(P-Served-User) is already registered")) << log.text();
    EXPECT_TRUE(log.has("<zoveUserInitFn> : mInitTrc fail")) << log.text();
}

// Without the charging block the I-CSCF cannot run: the process ends.
TEST_F(ZoveUserInit, MissingChargingBlockEndsTheProcess)
{
    ULogCapture      log("zove-init", ULogCapture::kAllLevels);
    bcmtest::CfgNode node(nodeSpec(), true, "block id=40 name=DIFM maxinst=1 hosts=1\n");
    ASSERT_TRUE(node.ok());
    EXPECT_EXIT(zoveUserInitFn(), ::testing::ExitedWithCode(255), "");
    EXPECT_TRUE(log.has("<zoveUserInitFn> : get CDRM BlockID fail")) << log.text();
    EXPECT_FALSE(log.has("get DIFM BlockID fail")) << log.text();
}

// The process's private writable memory in kB (VmData): what an allocation
// adds whether or not its pages were touched yet.
long vmDataKb()
{
    std::ifstream in("/proc/self/status");
    std::string   line;
    while (std::getline(in, line)) {
        if (line.rfind("VmData:", 0) == 0)
            return std::stol(line.substr(7));
    }
    return -1;
}

// At the load run's sizing (one cluster, one instance: 96,384 engineered
// transactions) the stand-alone table keeps an id for each, but 5-KB
// records only for the requests that may be in progress: the process locks
// all its memory, so a record per id would cost half a gigabyte.
TEST_F(ZoveUserInit, TransactionContextsAtLoadSizing)
{
    ULogCapture      log("zove-init", LOG_MIN);
    bcmtest::CfgSpec spec = nodeSpec();
    // A short holding time keeps the call table (shared memory) small.
    spec.params = {{"CSCF_CALL_CPS", "400"}, {"CSCF_CALL_AHT", "1"}, {"CSCF_BINDING_NUM", "100000"}};
    spec.maxInst = 1;
    bcmtest::CfgNode node(spec, true,
                          "block id=40 name=DIFM maxinst=1 hosts=1\nblock id=41 name=CDRM maxinst=1 hosts=1\n");
    ASSERT_TRUE(node.ok());
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    bcmUtilGetCapaFactor(&fc, SysType_icscf);
    bcmUtilCalCapaInfo(fc, &capa);
    ASSERT_EQ(capa.mMaxTrsNum, 96384u);

    const long before = vmDataKb();
    zoveUserInitFn();
    const long grown = vmDataKb() - before;

    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->mIsValid);
    EXPECT_EQ(m->mTrMgr->mMaxBucketNum, capa.mMaxTrsNum) << "the count of ids is kept";
    // A record for each request the entry lets in, and no more.
    ASSERT_NE(m->mTrPool, nullptr);
    EXPECT_TRUE(m->mTrPool->mIsFixed);
    EXPECT_EQ(m->mTrPool->mGetSize(), zoveTrGetWaitMax());
    EXPECT_EQ(m->mTrPool->mGetFreeNum(), m->mTrPool->mGetSize());
    EXPECT_EQ(zoveTrGetWaitMax(), 376u);
    EXPECT_GE(before, 0);
    EXPECT_LT(grown, 64L * 1024) << "kB taken by the start-up of the contexts";
}

}  // namespace
