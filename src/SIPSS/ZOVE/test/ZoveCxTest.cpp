// The Cx requests to DIFM as the messaging layer is handed them: head,
// destination and every byte of the body, from stored REGISTERs and test
// contexts, on a node of the test's own (home domains, numbering plan).
#include "SIPSS/ZOVE/ZoveCx.h"

#include <cstring>
#include <memory>
#include <string>

#include "BcmCfgTestUtil.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "UTestSupport.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpcKit;
using bcmtest::IpcSent;

// Exercises zoveCxQueryUser and zoveCxQueryLocation against a send layer that records messages
// instead of delivering them. The fixture builds a node with one home domain and points g_ZoveVar
// at its own ZoveVar; a test then makes a query and takes the recorded message out with onlySent,
// which checks the head and empties the record for the next query. Bodies are compared with
// structs built from zeroed memory, so padding and text tails count as well as fields. Failure
// paths are checked through the return code, the empty record and the captured log.
constexpr xBlockID  kDifm = 0x21;
constexpr xui32     kMyAddr = 0x0f011e01;
constexpr xui8      kCtxClust = 0x0b;
constexpr xui32     kDomainIdx = 5;
// Passed into the queries and copied into the expected bodies, so the trace job is part of the
// byte comparison.
const AS_TRC_CALL_ID kTrc = {3, 0x1234, 1765000000};

class ZoveCxTest : public bcmtest::CallModelTest {
protected:
    void SetUp() override
    {
        CallModelTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the setup would go on with a base that is not ready.
        if (HasFatalFailure())
            return;
        setNode(bcmtest::IpStack::v4);
        node = std::make_unique<bcmtest::CfgNode>();
        ASSERT_TRUE(node->ok());
        R_CSCF_HOME_DOMAIN d;
        memset(&d, 0, sizeof(d));
        d.VCID = 1;
        snprintf(d.C_DOMAIN, sizeof(d.C_DOMAIN), "%s", "home.test");
        // This index, not the domain's name, is what the expected bodies carry as mDomainID.
        d.C_DOMAIN_SHM_IDX = (xui16)kDomainIdx;
        ASSERT_EQ(cscfDHSetHomeDomain(&d), uTrue);
        bcmtest::CfgNode::sysInfo(systemInfoType_defHomeDomain, "home.test");
        kit = std::make_unique<IpcKit>();
        memset(&var, 0, sizeof(var));
        var.mDIFM = kDifm;
        var.mMyIpcAddr.value = kMyAddr;
        // The code under test reads its state through this global, which now points into the
        // fixture object; TearDown has to clear it before the object goes away.
        g_ZoveVar = &var;
        memset(&tr, 0, sizeof(tr));
        // The cluster put into the id here comes back in the destination address that onlySent
        // checks, and the whole id comes back as mCallID in the body.
        tr.mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, kCtxClust, bcmtest::kInstId, 42);
        tr.mBcsm.mBcsmDir = BCSM_DIR_terminate;
        // What an earlier message left in the shared send buffer.
        memset(bcm->mIpcMsg.mBody, 0xa5, 4096);
    }
    // Undoes SetUp in reverse: the global pointer first, then the kit, then the node it was
    // created after, and the base last.
    void TearDown() override
    {
        g_ZoveVar = nullptr;
        kit.reset();
        node.reset();
        CallModelTest::TearDown();
    }

    // Each call reads the stored REGISTER afresh and adds the given header lines, so an empty
    // string gives the template as it is and no case sees another's headers.
    SipMsgId registerWith(const std::string& lines)
    {
        return loadText(bcmtest::withHeaders(bcmtest::readFile(dataPath("cx/register.sip")), lines));
    }

    // The one request sent since the last call, with the head every Cx
    // request carries.
    IpcSent onlySent(xui32 id)
    {
        // The function returns a value, so it cannot use the ASSERT macros; this check does not
        // stop it, and the empty case has to be handled before back() is called.
        EXPECT_EQ(IpcKit::sSent.size(), 1u);
        if (IpcKit::sSent.empty())
            return IpcSent{};
        IpcSent s = IpcKit::sSent.back();
        // Clearing here is what makes the next call count from zero; s is already a copy and stays
        // valid.
        IpcKit::sSent.clear();
        EXPECT_EQ(s.id, id);
        EXPECT_EQ(s.head.mMsgID, id);
        EXPECT_EQ(s.head.mSrcID.value, kMyAddr);
        // From the least significant byte: any instance, DIFM, the context's
        // cluster, the cluster's active side on any relay.
        EXPECT_EQ(s.head.mDestID.value, 0x2f000000u | (xui32)kCtxClust << 16 | (xui32)kDifm << 8 | 0xffu);
        EXPECT_EQ(s.head.mUserParm, 0u);
        // The length told in the head and, on the next line, the bytes really recorded are held to
        // the same figure, so neither can drift from the other.
        EXPECT_EQ(s.head.mBodyLen, bcmUtilGetCxMsgLen(id));
        EXPECT_EQ(s.body.size(), (size_t)bcmUtilGetCxMsgLen(id));
        return s;
    }

    // The struct is zeroed before it is filled, because callers may compare it with memcmp, where
    // a stray byte in padding or behind a text's end would count as a difference. The identity,
    // visited network and address match the defaults of queryUser; change them together.
    CSCF_rqCxUserRegStatusStruct expectedUser(CscfAuthorType type, const char* prid)
    {
        CSCF_rqCxUserRegStatusStruct e;
        memset(&e, 0, sizeof(e));
        e.mDomainID = kDomainIdx;
        e.mCallID = tr.mBcsm.mCtxId;
        snprintf(e.mPUID, sizeof(e.mPUID), "%s", "sip:alice@home.test");
        snprintf(e.mVNID, sizeof(e.mVNID), "%s", "visited.test");
        snprintf(e.mPRID, sizeof(e.mPRID), "%s", prid);
        e.mAuthorType = type;
        // Set whatever the address is: the body test reuses this value for an empty address and
        // still expects the bit.
        e.bit_mask = CSCF_rqCxUserRegStatus_UEIP_present;
        snprintf(e.mUEIP, sizeof(e.mUEIP), "%s", "10.0.0.5");
        e.mTrcJob = kTrc;
        return e;
    }

    // Fixes the arguments that the cases do not vary. The context is the fixture's, so its id is
    // the one expectedUser writes.
    ZoveQueryRtn queryUser(SipMsgId msg, Boolean forced, const char* ueip = "10.0.0.5")
    {
        return zoveCxQueryUser(&tr, msg, "sip:alice@home.test", "visited.test", ueip, &kTrc, forced);
    }

    std::unique_ptr<bcmtest::CfgNode> node;
    std::unique_ptr<IpcKit>           kit;
    ZoveVar                           var{};
    BcmITrCTX                         tr{};
};

// The authorization type by the REGISTER's lifetime: 0 de-registers even
// when capabilities are forced; no lifetime at all, or no Contact, is a
// registration.
TEST_F(ZoveCxTest, UserAuthorizationTypeByLifetime)
{
    // The rows fix an order of precedence: an Expires header decides over the Contact's parameter,
    // so Expires 600 with expires=0 stays a registration, and Expires 0 with expires=600 is a
    // de-registration. The forced flag turns Reg into RegCapa but leaves Dereg alone.
    const struct {
        const char*    lines;
        Boolean        forced;
        CscfAuthorType type;
    } cases[] = {
        {"Expires: 0\r\n", uFalse, cscfAuthorType_Dereg},
        {"Expires: 0\r\nContact: <sip:alice@10.0.0.5:5060>;expires=600\r\n", uTrue, cscfAuthorType_Dereg},
        {"Expires: 600\r\nContact: <sip:alice@10.0.0.5:5060>;expires=0\r\n", uFalse, cscfAuthorType_Reg},
        {"Expires: 600\r\n", uTrue, cscfAuthorType_RegCapa},
        {"Contact: <sip:alice@10.0.0.5:5060>;expires=0\r\n", uFalse, cscfAuthorType_Dereg},
        {"Contact: <sip:alice@10.0.0.5:5060>;expires=0\r\n", uTrue, cscfAuthorType_Dereg},
        {"Contact: <sip:alice@10.0.0.5:5060>;expires=300\r\n", uTrue, cscfAuthorType_RegCapa},
        {"Contact: <sip:alice@10.0.0.5:5060>\r\n", uFalse, cscfAuthorType_Reg},
        {"Contact: <sip:alice@10.0.0.5:5060>\r\n", uTrue, cscfAuthorType_RegCapa},
        // Only the first Contact counts.
        {"Contact: <sip:alice@10.0.0.5:5060>, <sip:alice@10.0.0.6>;expires=0\r\n", uFalse, cscfAuthorType_Reg},
        {"", uFalse, cscfAuthorType_Reg},
        {"", uTrue, cscfAuthorType_RegCapa},
    };
    ULogCapture log("zove-cx-type", ULogCapture::kAllLevels, MOD_APP);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + (c.forced ? " forced" : ""));
        ASSERT_EQ(queryUser(registerWith(c.lines), c.forced), zoveQueryRtn_Sent);
        IpcSent s = onlySent(CSCF_rqCxUserRegStatus);
        const auto& rq = s.as<CSCF_rqCxUserRegStatusStruct>();
        EXPECT_EQ(rq.mAuthorType, c.type);
    }
    // A missing lifetime is no failure: nothing at MIN about it.
    EXPECT_FALSE(log.has("header fail")) << log.text();
    EXPECT_FALSE(log.has("have no expires parameter")) << log.text();
}

// Every byte: the fields, the private identity from Authorization or from
// the public identity without its scheme, an empty UE address still marked
// present, and zeros elsewhere over what the buffer held before.
TEST_F(ZoveCxTest, UserAuthorizationBody)
{
    const char* auth = "Authorization: Digest username=\"alice_private@home.test\", realm=\"home.test\", "
                       "nonce=\"\", uri=\"sip:home.test\", response=\"\"\r\n";
    const struct {
        const char* lines;
        const char* ueip;
        const char* prid;
    } cases[] = {
        {auth, "10.0.0.5", "alice_private@home.test"},
        {"", "10.0.0.5", "alice@home.test"},
        {"", "", "alice@home.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_EQ(queryUser(registerWith(c.lines), uFalse, c.ueip), zoveQueryRtn_Sent);
        IpcSent s = onlySent(CSCF_rqCxUserRegStatus);
        CSCF_rqCxUserRegStatusStruct e = expectedUser(cscfAuthorType_Reg, c.prid);
        memset(e.mUEIP, 0, sizeof(e.mUEIP));
        snprintf(e.mUEIP, sizeof(e.mUEIP), "%s", c.ueip);
        // Fatal, because the comparison below reads sizeof(e) bytes from the recorded body.
        ASSERT_EQ(s.body.size(), sizeof(e));
        EXPECT_EQ(memcmp(s.body.data(), &e, sizeof(e)), 0)
            << "PRID(" << s.as<CSCF_rqCxUserRegStatusStruct>().mPRID << ") "
            << STR_CxMsg(CSCF_rqCxUserRegStatus, s.body.data());
    }
}

// Texts are copied whole: 127 characters fit; one longer (which the entry
// refuses before) is never sent cut, its field left empty and the node's
// fault said.
TEST_F(ZoveCxTest, UserAuthorizationTextsAreWholeOrEmpty)
{
    // The text fields hold 128 bytes with the terminator, so 127 is the longest text that fits,
    // and 300 is well past it.
    for (size_t len : {127, 300}) {
        SCOPED_TRACE(len);
        IpcKit::sSent.clear();
        ULogCapture       log("zove-cx-whole", LOG_MIN, MOD_APP);
        const std::string text(len, 'v');
        ASSERT_EQ(zoveCxQueryUser(&tr, registerWith(""), text.c_str(), text.c_str(), text.c_str(), &kTrc, uFalse),
                  zoveQueryRtn_Sent);
        IpcSent     s = onlySent(CSCF_rqCxUserRegStatus);
        const auto& rq = s.as<CSCF_rqCxUserRegStatusStruct>();
        for (const char* f : {rq.mPUID, rq.mVNID, rq.mUEIP}) {
            // Reads the whole field, terminators included. For 127 that is 127 letters and one
            // zero; for 300 it is 128 zeros, so neither a cut text nor old buffer content could
            // pass.
            EXPECT_EQ(std::string(f, 128), (len < 128 ? text : "") + std::string(128 - (len < 128 ? len : 0), '\0'));
        }
        EXPECT_EQ(log.has("past the query's 127: left empty"), len >= 128) << log.text();
        // An oversize text costs its own field alone: the request still goes out with its trace
        // job.
        EXPECT_EQ(rq.mTrcJob.callTime, kTrc.callTime);
    }
}

// Consecutive requests of either kind carry consecutive sequence numbers.
TEST_F(ZoveCxTest, SequenceNumbersFollowEachOther)
{
    ASSERT_EQ(queryUser(registerWith(""), uFalse), zoveQueryRtn_Sent);
    // The counter's starting value is not assumed; the later numbers are checked relative to this
    // one.
    xui32 first = onlySent(CSCF_rqCxUserRegStatus).head.mSeqNum;
    // The location query takes the bare mBcsm, so the registration context serves here too, and
    // the second number shows that both kinds draw on one counter.
    ASSERT_EQ(zoveCxQueryLocation(&tr.mBcsm, "sip:bob@home.test", &kTrc, uFalse), zoveQueryRtn_Sent);
    EXPECT_EQ(onlySent(CSCF_rqCxUserLocation).head.mSeqNum, first + 1);
    ASSERT_EQ(queryUser(registerWith(""), uFalse), zoveQueryRtn_Sent);
    EXPECT_EQ(onlySent(CSCF_rqCxUserRegStatus).head.mSeqNum, first + 2);
}

// A missing argument, an unreadable header or a refused send sends nothing
// and says why at MIN.
TEST_F(ZoveCxTest, UserAuthorizationRefusals)
{
    ULogCapture log("zove-cx-refuse", ULogCapture::kAllLevels, MOD_APP);
    SipMsgId    reg = registerWith("");
    // One site names the missing argument: each call its own line.
    EXPECT_EQ(zoveCxQueryUser(nullptr, reg, "sip:a@h", "v", "", &kTrc, uFalse), zoveQueryRtn_Fail);
    // A log site may hold back repeated lines; restarting it lets the next missing argument be
    // logged under its own name, which the loop below looks for.
    uLogSiteRestart();
    EXPECT_EQ(zoveCxQueryUser(&tr, reg, nullptr, "v", "", &kTrc, uFalse), zoveQueryRtn_Fail);
    uLogSiteRestart();
    EXPECT_EQ(zoveCxQueryUser(&tr, reg, "sip:a@h", nullptr, "", &kTrc, uFalse), zoveQueryRtn_Fail);
    uLogSiteRestart();
    EXPECT_EQ(zoveCxQueryUser(&tr, reg, "sip:a@h", "v", nullptr, &kTrc, uFalse), zoveQueryRtn_Fail);
    uLogSiteRestart();
    EXPECT_EQ(zoveCxQueryUser(&tr, reg, "sip:a@h", "v", "", nullptr, uFalse), zoveQueryRtn_Fail);
    for (const char* n : {"pCTX", "pPUID", "pVNID", "pUEIP", "pTrcJobs"})
        EXPECT_TRUE(log.has(std::string("<zoveCxQueryUser> : ") + n + " is null")) << n;
    EXPECT_TRUE(IpcKit::sSent.empty());

    char prefix[64];
    snprintf(prefix, sizeof(prefix), "<zoveCxQueryUser> : ctxId(%lx) sipMsgGetValue(", (unsigned long)tr.mBcsm.mCtxId);
    // Each row spoils one header: a username without a value, a negative lifetime, and a Contact
    // whose angle bracket is never closed. Unlike an absent header, which has a default, these
    // make the query fail.
    const struct {
        const char* lines;
        const char* why;
    } unreadable[] = {
        {"Authorization: Digest username=\r\n", ") Authorization header fail"},
        {"Expires: -5\r\n", ") Expires header fail"},
        {"Contact: <sip:alice@10.0.0.5:5060;expires=0\r\n", ") Contact header fail"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(queryUser(registerWith(c.lines), uFalse), zoveQueryRtn_Fail);
        EXPECT_TRUE(IpcKit::sSent.empty());
        EXPECT_TRUE(log.has(prefix)) << log.text();
        EXPECT_TRUE(log.has(c.why)) << log.text();
    }

    // The request itself is sound here and the send is turned down, so the result is Refused
    // rather than Fail, and both the query and zoveSendToDIFM log it.
    IpcKit::sRefuse = 1;
    EXPECT_EQ(queryUser(registerWith(""), uFalse), zoveQueryRtn_Refused);
    EXPECT_TRUE(log.has("<zoveCxQueryUser> : ctxId(") && log.has(") zoveSendToDIFM() CSCF_rqCxUserRegStatus fail"))
        << log.text();
    EXPECT_TRUE(log.has("<zoveSendToDIFM> : ctxId(")) << log.text();
    EXPECT_TRUE(log.has("send to DIFM(")) << log.text();
}

// Location-Info: direction, forced capabilities, the local-number form of
// the identity when a numbering-plan row applies, and every other byte.
TEST_F(ZoveCxTest, LocationInfoBody)
{
    R_CSCF_NUM_PLAN plan;
    memset(&plan, 0, sizeof(plan));
    plan.VCID = 1;
    plan.C_NUMPLAN_IDX = 1;
    // With country code 44 and toll access code 0, tel:+442079460000 loses +44 and gains the 0,
    // giving tel:02079460000. The sip identities in the table are expected unchanged under the
    // same row.
    plan.C_REQURI_NUM_TYPE = numPlanType_localNum;
    snprintf(plan.C_COUNTRY_CODE, sizeof(plan.C_COUNTRY_CODE), "%s", "44");
    snprintf(plan.C_TOLL_ACCESS_CODE, sizeof(plan.C_TOLL_ACCESS_CODE), "%s", "0");
    ASSERT_EQ(cscfDHSetNumPlan(&plan), uTrue);

    const struct {
        B_bcsmDir      dir;
        Boolean        forced;
        const char*    puid;
        const char*    sent;
        Boolean        orig;
        CscfAuthorType type;
    } cases[] = {
        {BCSM_DIR_originate, uFalse, "sip:alice@home.test", "sip:alice@home.test", uTrue, cscfAuthorType_Reg},
        {BCSM_DIR_terminate, uTrue, "sip:bob@home.test", "sip:bob@home.test", uFalse, cscfAuthorType_RegCapa},
        {BCSM_DIR_terminate, uFalse, "tel:+442079460000", "tel:02079460000", uFalse, cscfAuthorType_Reg},
    };
    ULogCapture log("zove-cx-lir", ULogCapture::kAllLevels, MOD_APP);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.puid);
        // A new call context for each row, since the direction is read from it; its id differs
        // from the fixture's and must be the one in mCallID.
        BcmICallCTX call;
        memset(&call, 0, sizeof(call));
        call.mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kCtxClust, bcmtest::kInstId, 7);
        call.mBcsm.mBcsmDir = c.dir;
        ASSERT_EQ(zoveCxQueryLocation(&call.mBcsm, c.puid, &kTrc, c.forced), zoveQueryRtn_Sent);
        IpcSent                     s = onlySent(CSCF_rqCxUserLocation);
        CSCF_rqCxUserLocationStruct e;
        memset(&e, 0, sizeof(e));
        // The tel row names no domain, yet the same home domain index is expected for it.
        e.mDomainID = kDomainIdx;
        e.mCallID = call.mBcsm.mCtxId;
        snprintf(e.mPUID, sizeof(e.mPUID), "%s", c.sent);
        e.mIsOriginating = c.orig;
        e.mAuthorType = c.type;
        e.mTrcJob = kTrc;
        ASSERT_EQ(s.body.size(), sizeof(e));
        EXPECT_EQ(memcmp(s.body.data(), &e, sizeof(e)), 0) << STR_CxMsg(CSCF_rqCxUserLocation, s.body.data());
    }
    EXPECT_TRUE(log.has("<zoveCxQueryLocation> : mLocalNum = tel:02079460000")) << log.text();

    EXPECT_EQ(zoveCxQueryLocation(nullptr, "sip:a@h", &kTrc, uFalse), zoveQueryRtn_Fail);
    uLogSiteRestart();
    EXPECT_EQ(zoveCxQueryLocation(&tr.mBcsm, nullptr, &kTrc, uFalse), zoveQueryRtn_Fail);
    EXPECT_TRUE(log.has("<zoveCxQueryLocation> : pCTX is null")) << log.text();
    EXPECT_TRUE(log.has("<zoveCxQueryLocation> : pPUID is null")) << log.text();
    IpcKit::sRefuse = 1;
    EXPECT_EQ(zoveCxQueryLocation(&tr.mBcsm, "sip:a@h", &kTrc, uFalse), zoveQueryRtn_Refused);
    EXPECT_TRUE(log.has(") zoveSendToDIFM() CSCF_rqCxUserLocation fail")) << log.text();
    // The loop's requests were taken out by onlySent, so an empty record covers the two failed
    // calls and the refused one together.
    EXPECT_TRUE(IpcKit::sSent.empty());
}

} // namespace
