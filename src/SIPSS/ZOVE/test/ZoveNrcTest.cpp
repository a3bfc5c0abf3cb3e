// The routing requests to NRCM as the messaging layer is handed them (whole
// bodies compared with records built here, over a send buffer full of an
// earlier message), the next hop's transport of a routing answer, and the
// routing answer on its way to the asking context's point in call (contexts
// of the I-CSCF's store on a segment of the test's own key).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bcm/BcmIpc.h"
#include "Bcm/BcmMain.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveTrFixture.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpcKit;
using bcmtest::IpStack;
using bcmtest::kClustId;
using bcmtest::kInstId;

// The same value, written in hexadecimal without a prefix, appears in the expected log lines as
// ctxId(1234000000000042), so a change here has to be carried over to those texts.
constexpr BcmBcsmId      kCtxId = 0x1234000000000042ULL;
constexpr AS_TRC_CALL_ID kTrc = {3, 77, 1765000000};

// The array comes in by reference so that N is its real size: a longer text is cut at N - 1
// characters and ended with a zero byte. Bytes after that zero keep their old value, so a record
// meant for a byte-by-byte comparison has to be cleared before put is used on it.
template <size_t N>
void put(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

// Clears the whole structure, gaps between its members included, because the result is copied into
// expected bodies that are compared as raw memory. A member not named here is thereby expected to
// be zero in the request.
T_addrInfo addr(const char* user, const char* domain, const char* phoneContext = "")
{
    T_addrInfo a;
    memset(&a, 0, sizeof(a));
    put(a.mUserInfo, user);
    put(a.mDomain, domain);
    put(a.mPhoneContext, phoneContext);
    return a;
}

// Callers give either an address or a domain and leave the other as an empty text, which stays all
// zero. No IP version is set, so the expected bodies require that member to be zero even for
// 198.51.100.7.
T_domainAddr viaOf(const char* ip, const char* domain, xui16 port)
{
    T_domainAddr a;
    memset(&a, 0, sizeof(a));
    put(a.mIP, ip);
    put(a.mDomain, domain);
    a.mPort = port;
    return a;
}

// The fields of the request, to name where two bodies differ.
struct Field {
    // Name, position and length are enough to compare a field as bytes, whatever its type, so one
    // loop can serve numbers, texts and nested structures.
    const char* name;
    size_t      off;
    size_t      len;
};
#define RQ_FIELD(f) Field{#f, offsetof(CSCF_Tran_RQ, f), sizeof(CSCF_Tran_RQ::f)}
// The list serves to name a difference, not to decide whether there is one: diff compares the
// whole record as well. A member of CSCF_Tran_RQ left out here would still fail the test, but be
// told as padding.
const Field kFields[] = {
    RQ_FIELD(mCallID),           RQ_FIELD(mSubID),           RQ_FIELD(mSysType),
    RQ_FIELD(mBcsmDir),          RQ_FIELD(mNrcReq),          RQ_FIELD(mCdAddr),
    RQ_FIELD(mToAddr),           RQ_FIELD(mCgAddr),          RQ_FIELD(mTrcJob),
    RQ_FIELD(mVisitedNetworkID), RQ_FIELD(mServiceRouteDomain), RQ_FIELD(mServiceRouteIP),
    RQ_FIELD(mServiceRouteIPVer), RQ_FIELD(mServiceRoutePort), RQ_FIELD(mPad0),
    RQ_FIELD(mServiceRouteProto), RQ_FIELD(mSubsAddr_for_LIR), RQ_FIELD(mServerName_from_LIR),
    RQ_FIELD(mUnavailHSS),       RQ_FIELD(mApplicationServer), RQ_FIELD(mOrig_IOI),
    RQ_FIELD(mTerm_IOI),         RQ_FIELD(mIncAddr),         RQ_FIELD(mCapaInfo),
    RQ_FIELD(mSCapaPriority),    RQ_FIELD(mPAssertedID),     RQ_FIELD(mPAssertedService),
    RQ_FIELD(mRoutingNum),       RQ_FIELD(mReserved),
};
#undef RQ_FIELD

// The fields whose bytes differ, with both texts of text fields.
std::string diff(const CSCF_Tran_RQ& got, const CSCF_Tran_RQ& want)
{
    const char* g = reinterpret_cast<const char*>(&got);
    const char* w = reinterpret_cast<const char*>(&want);
    std::string out;
    for (const Field& f : kFields) {
        if (memcmp(g + f.off, w + f.off, f.len) == 0)
            continue;
        out += std::string(" ") + f.name;
        // Length decides what is printed as text: a field of 32 bytes or more is shown up to its
        // first zero byte, a shorter one by name alone. A large nested structure is therefore
        // shown by its leading text, and strnlen keeps the read inside a field that has no
        // terminator.
        if (f.len >= 32)
            out += "(got \"" + std::string(g + f.off, strnlen(g + f.off, f.len)) + "\" want \"" +
                   std::string(w + f.off, strnlen(w + f.off, f.len)) + "\")";
    }
    // Reached with equal named fields, this catches bytes that belong to none of them, such as
    // alignment gaps still holding 0xa5 from the dirtied buffer. An empty result therefore means
    // that the two records are the same in every byte.
    if (out.empty() && memcmp(g, w, sizeof(CSCF_Tran_RQ)) != 0)
        out = " padding";
    return out;
}

// Removes the first line that starts with the given name, and returns the text unchanged when
// there is none. The line break in front is part of the search, so the name cannot match in the
// middle of another line, and the match is case-sensitive.
std::string withoutHeader(std::string text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ":");
    // The break before the header stays and the one after it goes. With the match at 100 and the
    // next break at 150, 50 characters are erased from 102 on, up to 151, so the following header
    // moves up and no empty line is left, which would end the headers early.
    if (at != std::string::npos)
        text.erase(at + 2, text.find("\r\n", at + 2) - at);
    return text;
}

// Sets up one asking context and a messaging layer whose sends can be inspected. The tests load a
// stored SIP message, call a query on ctx and look at what arrived in IpcKit::sSent, a static list
// that keeps growing within a test until it is cleared.
class NrcQuery : public bcmtest::CallModelTest {
protected:
    std::unique_ptr<IpcKit> ipc;
    BcsmCtx                 ctx{kCtxId, BCSM_DIR_terminate, BCSM_PIC_T_SelectRoute, 0};
    // A changeable copy of kTrc, whose address the queries are given. The expected body takes its
    // trace id from the constant, so a query that altered the caller's copy could not make both
    // sides agree.
    AS_TRC_CALL_ID          trc = kTrc;

    void SetUp() override
    {
        CallModelTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this check the
        // set-up would go on with a fixture that is half made.
        if (HasFatalFailure())
            return;
        setNode(IpStack::v4);
        ipc = std::make_unique<IpcKit>();
    }
    void TearDown() override
    {
        // The messaging kit was made after the base set-up and goes before the base is taken down,
        // the reverse of the order in SetUp.
        ipc.reset();
        CallModelTest::TearDown();
    }
    // Loads a message from the nrc data directory, on request with one header cut out of its text
    // first, so that one file serves both the case with the header and the case without it.
    SipMsgId stored(const std::string& name, const std::string& dropHeader = "")
    {
        std::string text = bcmtest::readFile(dataPath("nrc/" + name));
        return loadText(dropHeader.empty() ? text : withoutHeader(text, dropHeader));
    }
    // An earlier, larger message left in the shared send buffer.
    static void dirtyBuffer() { memset(g_IpcMsg->mBody, 0xa5, sizeof(g_IpcMsg->mBody)); }
    // The part that every query's body has in common. The direction is read from ctx at the time
    // of the call, so a test that changes ctx.mBcsmDir has to do so before it builds the expected
    // record. What neither base nor the case's fill sets has to be zero in the body sent.
    CSCF_Tran_RQ base(B_nrcReq kind) const
    {
        CSCF_Tran_RQ r;
        memset(&r, 0, sizeof(r));
        r.mCallID = kCtxId;
        r.mSysType = SysType_icscf;
        r.mBcsmDir = ctx.mBcsmDir;
        r.mNrcReq = kind;
        r.mTrcJob = kTrc;
        return r;
    }
};

// Each count equals the number of entries filled, and the values all differ, so an entry copied to
// the wrong place or list shows up in the comparison. The selection queries must send this
// structure unchanged.
T_capaInfo capaOf()
{
    T_capaInfo c;
    memset(&c, 0, sizeof(c));
    c.mManCapaCnt = 2;
    c.mManCapa[0] = 11;
    c.mManCapa[1] = 12;
    c.mOptCapaCnt = 1;
    c.mOptCapa[0] = 21;
    c.mServerNameCnt = 2;
    put(c.mServerName[0], "sip:scscf1.home.test");
    put(c.mServerName[1], "sip:scscf2.home.test");
    return c;
}

// Each query's whole body: its kind and own fields, the trace id, the
// message's fields where the query takes them, and zero in every other
// byte although the buffer held an earlier message.
TEST_F(NrcQuery, RequestBodies)
{
    T_capaInfo capa = capaOf();
    CscfVNID   vnid = "vnid.kept.in.context";
    CscfIOI    ioi = "ioi.kept.in.context";
    CscfURI    puid = "sip:bob@home.test";
    // 70 characters long, so it does not fit the limit of 63. The domain routing case expects
    // mServerName_from_LIR to stay empty for it: a cut name would name a different server, and the
    // rest of the request is still sent.
    const char longName[] = "sip:scscf-with-a-name-far-longer-than-sixty-three-characters.home.test";
    const T_domainAddr inviteVia = viaOf("198.51.100.7", "", 5060);
    const T_domainAddr messageVia = viaOf("", "pcscf.visited.example.net", 5070);
    const T_addrInfo   bob = addr("bob", "home.test"), alice = addr("alice", "home.test");

    using Call = std::function<ZoveQueryRtn(BcsmCtx*, SipMsgId)>;
    using Fill = std::function<void(CSCF_Tran_RQ&)>;
    // One query and its expected body: call runs the query on the stored file, fill adds to
    // base(kind) what this query sets. The functions capture by reference, so they use the locals
    // above and must run within this test.
    struct Case {
        const char* what;
        const char* file;
        const char* drop; // header removed from the stored text
        Call        call;
        B_nrcReq    kind;
        Fill        fill;
    } cases[] = {
        {"roaming, network from the header", "register.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcChkRoaming(c, m, &trc, nullptr); },
         NrcReq_i_register_chk_RoamingNetwork,
         [&](CSCF_Tran_RQ& r) {
             put(r.mVisitedNetworkID, "visited.example.net");
             r.mIncAddr = viaOf("192.0.2.10", "", 5062);
             put(r.mTerm_IOI, "pcscf.visited.example.net");
         }},
        {"roaming without P-Visited-Network-ID and a null pVNID", "register.sip", "P-Visited-Network-ID",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcChkRoaming(c, m, &trc, nullptr); },
         NrcReq_i_register_chk_RoamingNetwork,
         [&](CSCF_Tran_RQ& r) {
             // With the header gone and no network given by the context, mVisitedNetworkID is
             // expected to stay zero, and the query is sent all the same. The other two fields do
             // not depend on the removed header.
             r.mIncAddr = viaOf("192.0.2.10", "", 5062);
             put(r.mTerm_IOI, "pcscf.visited.example.net");
         }},
        {"roaming, network of the context", "register.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcChkRoaming(c, m, &trc, &vnid); },
         NrcReq_i_register_chk_RoamingNetwork,
         [&](CSCF_Tran_RQ& r) {
             // The stored REGISTER still carries its P-Visited-Network-ID, visited.example.net, so
             // this shows that a network handed in by the caller wins over the one in the message.
             put(r.mVisitedNetworkID, "vnid.kept.in.context");
             r.mIncAddr = viaOf("192.0.2.10", "", 5062);
             put(r.mTerm_IOI, "pcscf.visited.example.net");
         }},
        {"trust domain, orig-ioi of the header into mOrig_IOI", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcChkTrustDomain(c, m, &trc, nullptr); },
         NrcReq_i_invite_chk_ioi,
         [&](CSCF_Tran_RQ& r) {
             r.mCdAddr = bob;
             r.mCgAddr = alice;
             r.mToAddr = bob;
             // The trust domain query is the one that puts this value in mOrig_IOI. The selection,
             // routing and transit cases on the same INVITE expect the same orig.example.net in
             // mTerm_IOI and leave mOrig_IOI zero.
             put(r.mOrig_IOI, "orig.example.net");
             r.mIncAddr = inviteVia;
             r.mPAssertedID = alice;
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"trust domain, IOI of the context, no P-Asserted-Identity", "message.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcChkTrustDomain(c, m, &trc, &ioi); },
         NrcReq_i_invite_chk_ioi,
         [&](CSCF_Tran_RQ& r) {
             r.mCdAddr = addr("+15551230002", "home.test");
             r.mCgAddr = addr("carol", "visited.example.net");
             r.mToAddr = addr("+15551230002", "", "home.test");
             put(r.mOrig_IOI, "ioi.kept.in.context");
             r.mIncAddr = messageVia;
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15559990000");
         }},
        {"selection, first: priority 0", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcSelectSCSCF(c, &capa, m, &trc, 0); },
         NrcReq_i_uaa_capaSelection,
         [&](CSCF_Tran_RQ& r) {
             r.mCapaInfo = capa;
             put(r.mTerm_IOI, "orig.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"selection again after step 2 asks for step 3", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcSelectSCSCF(c, &capa, m, &trc, 2); },
         NrcReq_i_uaa_capaSelection,
         [&](CSCF_Tran_RQ& r) {
             r.mCapaInfo = capa;
             // The last argument is the step already tried, and the request asks for the one after
             // it: 2 gives 3 here, and 1 gives 2 in the next case. Zero is the exception: it marks
             // the first selection and is sent as 0, as the case before this shows.
             r.mSCapaPriority = 3;
             put(r.mTerm_IOI, "orig.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"selection without a message", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId) { return zoveNrcSelectSCSCF(c, &capa, 0, &trc, 1); },
         NrcReq_i_uaa_capaSelection,
         [&](CSCF_Tran_RQ& r) {
             // With message id 0 the selection is still sent, and the fields otherwise read from
             // the message stay zero: mTerm_IOI, mPAssertedService and mRoutingNum. The loaded
             // INVITE is deliberately not passed on.
             r.mCapaInfo = capa;
             r.mSCapaPriority = 2;
         }},
        {"HSS unavailable", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcUnavailHSS(c, m, &puid, &trc); },
         NrcReq_i_routing,
         [&](CSCF_Tran_RQ& r) {
             r.mCdAddr = bob;
             r.mCgAddr = alice;
             r.mToAddr = bob;
             r.mSubsAddr_for_LIR = bob;
             r.mIncAddr = inviteVia;
             // The flag is set without condition in this query. The transit query sets it when it
             // is given an identity, and the domain routing query leaves it zero even then, so an
             // identity in mSubsAddr_for_LIR does not by itself imply it.
             r.mUnavailHSS = uTrue;
             put(r.mTerm_IOI, "orig.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"transit: the given URI, not the Request-URI; no identity", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcTransit(c, "sip:+15550001111@transit.example.net", m, &trc, nullptr); },
         NrcReq_i_routing,
         [&](CSCF_Tran_RQ& r) {
             // The Request-URI of the stored INVITE gives bob at home.test, as the other routing
             // cases show; here the URI handed to the query takes its place. The calling and To
             // addresses still come from the message.
             r.mCdAddr = addr("+15550001111", "transit.example.net");
             r.mCgAddr = alice;
             r.mToAddr = bob;
             r.mIncAddr = inviteVia;
             put(r.mTerm_IOI, "orig.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"transit with an identity marks the HSS unavailable", "message.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcTransit(c, "tel:+15550001111", m, &trc, &puid); },
         NrcReq_i_routing,
         [&](CSCF_Tran_RQ& r) {
             // A tel URI has no host, so the number becomes the user part and the domain stays
             // empty.
             r.mCdAddr = addr("+15550001111", "");
             r.mCgAddr = addr("carol", "visited.example.net");
             r.mToAddr = addr("+15551230002", "", "home.test");
             r.mSubsAddr_for_LIR = bob;
             r.mUnavailHSS = uTrue;
             r.mIncAddr = messageVia;
             put(r.mTerm_IOI, "visited.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15559990000");
         }},
        {"domain routing: a name past 63 not sent cut, the HSS not marked", "invite.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcDomainRouting(c, longName, m, &trc, &puid); },
         NrcReq_i_routing,
         [&](CSCF_Tran_RQ& r) {
             r.mCdAddr = bob;
             r.mCgAddr = alice;
             r.mToAddr = bob;
             r.mSubsAddr_for_LIR = bob;
             r.mIncAddr = inviteVia;
             put(r.mTerm_IOI, "orig.example.net");
             put(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
             put(r.mRoutingNum, "+15558880000");
         }},
        {"domain routing of a REGISTER without identity", "register.sip", "",
         [&](BcsmCtx* c, SipMsgId m) { return zoveNrcDomainRouting(c, "sip:scscf1.home.test", m, &trc, nullptr); },
         NrcReq_i_routing,
         [&](CSCF_Tran_RQ& r) {
             // The Request-URI of this REGISTER names a domain without a user, hence the empty
             // user part. The server name below fits the field and is sent whole, with its sip:
             // scheme.
             r.mCdAddr = addr("", "home.test");
             r.mCgAddr = alice;
             r.mToAddr = alice;
             r.mIncAddr = viaOf("192.0.2.10", "", 5062);
             put(r.mServerName_from_LIR, "sip:scscf1.home.test");
             put(r.mTerm_IOI, "pcscf.visited.example.net");
         }},
    };
    // All cases run in both directions, as mBcsmDir is copied from the context into the request
    // and nothing else in the body may change with it.
    for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
        ctx.mBcsmDir = dir;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dir == BCSM_DIR_originate ? " (originating)" : " (terminating)"));
            SipMsgId msg = stored(c.file, c.drop);
            ASSERT_NE(msg, 0u);
            IpcKit::sSent.clear();
            // Runs after the message is loaded and right before the query. Bytes of 0xa5 in the
            // shared buffer make any field or gap that the query forgets to clear differ from the
            // zeros expected.
            dirtyBuffer();
            ASSERT_EQ(c.call(&ctx, msg), zoveQueryRtn_Sent);
            ASSERT_EQ(IpcKit::sSent.size(), 1u);
            const bcmtest::IpcSent& s = IpcKit::sSent[0];
            EXPECT_EQ(s.id, (xui32)CSCF_rqTran);
            // The size has to be right before the body is read as a CSCF_Tran_RQ, since a shorter
            // body would be read past its end.
            ASSERT_EQ(s.body.size(), sizeof(CSCF_Tran_RQ));
            CSCF_Tran_RQ want = base(c.kind);
            c.fill(want);
            EXPECT_EQ(diff(s.as<CSCF_Tran_RQ>(), want), "");
        }
    }
}

// A missing header is named where the query needs it, at INFO: it is the
// peer's; none stops it.
TEST_F(NrcQuery, MissingHeadersAreNamed)
{
    ULogCapture log("zove-nrc", LOG_INFO, MOD_APP);
    ASSERT_EQ(zoveNrcChkRoaming(&ctx, stored("register.sip", "P-Visited-Network-ID"), &trc, nullptr),
              zoveQueryRtn_Sent);
    EXPECT_TRUE(log.has("<zoveNrcChkRoaming> : ctxId(1234000000000042) get P-Visited-Network-ID fail"))
        << log.text();
    ASSERT_EQ(zoveNrcChkTrustDomain(&ctx, stored("invite.sip", "P-Charging-Vector"), &trc, nullptr),
              zoveQueryRtn_Sent);
    EXPECT_TRUE(log.has("<zoveNrcChkTrustDomain> : ctxId(1234000000000042) get orig-IOI fail")) << log.text();
    EXPECT_EQ(IpcKit::sSent.size(), 2u);
    // The request goes out with an empty text where the charging header was missing. Index 1 is
    // the second query of this test, because the list is not cleared between the two.
    EXPECT_EQ(IpcKit::sSent[1].as<CSCF_Tran_RQ>().mOrig_IOI[0], '\0');
}

// A refused argument fails the query, a refused send says so; only a send
// leaves a message.
TEST_F(NrcQuery, RefusalsSendNothing)
{
    T_capaInfo capa = capaOf();
    CscfURI    puid = "sip:bob@home.test";
    SipMsgId   msg = stored("invite.sip");
    // Which arguments are refused differs by query. A zero message id fails the roaming and the
    // trust domain query, whereas the selection accepts it, so no such case is listed for
    // zoveNrcSelectSCSCF.
    struct Case {
        const char*                    what;
        std::function<ZoveQueryRtn()>  call;
        const char*                    log;
    } cases[] = {
        {"roaming: null context", [&] { return zoveNrcChkRoaming(nullptr, msg, &trc, nullptr); },
         "<zoveNrcChkRoaming> : pCTX is null"},
        {"roaming: zero message", [&] { return zoveNrcChkRoaming(&ctx, 0, &trc, nullptr); },
         "<zoveNrcChkRoaming> : msgId is zero"},
        {"trust: null context", [&] { return zoveNrcChkTrustDomain(nullptr, msg, &trc, nullptr); },
         "<zoveNrcChkTrustDomain> : pCTX is null"},
        {"trust: zero message", [&] { return zoveNrcChkTrustDomain(&ctx, 0, &trc, nullptr); },
         "<zoveNrcChkTrustDomain> : msgId is zero"},
        {"selection: null context", [&] { return zoveNrcSelectSCSCF(nullptr, &capa, msg, &trc, 0); },
         "<zoveNrcSelectSCSCF> : pCTX is null"},
        {"selection: null capabilities", [&] { return zoveNrcSelectSCSCF(&ctx, nullptr, msg, &trc, 0); },
         "<zoveNrcSelectSCSCF> : pCapa is null"},
        {"unavailable HSS: null context", [&] { return zoveNrcUnavailHSS(nullptr, msg, &puid, &trc); },
         "<zoveNrcUnavailHSS> : pCTX is null"},
        {"transit: null context", [&] { return zoveNrcTransit(nullptr, "sip:x@y", msg, &trc, nullptr); },
         "<zoveNrcTransit> : pCTX is null"},
        {"transit: null URI", [&] { return zoveNrcTransit(&ctx, nullptr, msg, &trc, nullptr); },
         "<zoveNrcTransit> : reqURI is null"},
        {"domain: null context", [&] { return zoveNrcDomainRouting(nullptr, "scscf", msg, &trc, nullptr); },
         "<zoveNrcDomainRouting> : pCTX is null"},
        {"domain: null domain", [&] { return zoveNrcDomainRouting(&ctx, nullptr, msg, &trc, nullptr); },
         "<zoveNrcDomainRouting> : domain is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a line written by an earlier case cannot satisfy
        // the check of a later one.
        ULogCapture log("zove-nrc", LOG_MIN, MOD_APP);
        IpcKit::sSent.clear();
        EXPECT_EQ(c.call(), zoveQueryRtn_Fail);
        EXPECT_TRUE(IpcKit::sSent.empty());
        EXPECT_TRUE(log.has(c.log)) << log.text();
    }
    // The routing block refuses the request and the retry on any instance.
    ULogCapture log("zove-nrc", LOG_MIN, MOD_APP);
    IpcKit::sSent.clear();
    IpcKit::sRefuse = 2;
    // A refused send has a result of its own, apart from zoveQueryRtn_Fail, so a caller can tell
    // an argument that was never usable from a request the routing block would not take.
    EXPECT_EQ(zoveNrcUnavailHSS(&ctx, msg, &puid, &trc), zoveQueryRtn_Refused);
    EXPECT_TRUE(IpcKit::sSent.empty());
    EXPECT_TRUE(log.has("<zoveNrcUnavailHSS> : ctxId(1234000000000042) nrcAppSend() fail")) << log.text();
}

// --- Next hop -----------------------------------------------------------------------

class NextHop : public bcmtest::CallModelTest {};

// The local address is the node's own of the next hop's family (of tmpType
// for _Dual); types follow the answer, the port the direction, the cluster
// the answer's id.
TEST_F(NextHop, TransportOfTheAnswer)
{
    enum Fn { plain, sendOrig, dual };
    // One answer and the transport expected from it. tmpType has a say in the rows that call
    // zoveUtilMakeTp_Dual and is ignored in the others, where it is IPv4 even when an IPv6 result
    // is expected.
    struct Case {
        IpStack     stack;
        B_ipVer     ogtVer;
        Fn          fn;
        SipHostType tmpType;
        B_bcsmDir   dir;
        SipHostType type;
        // Checked apart from type because the two can disagree: on a dual-stack node, an IPv6
        // answer with tmpType IPv4 gives host type IPv6 on both ends but the local text 127.0.0.1.
        // With tmpType IPv6 and an IPv4 answer it is the other way round, type IPv4 and ::1.
        const char* local;
    } cases[] = {
        {IpStack::v4, ipVer_v4, plain, sipHostType_IPv4, BCSM_DIR_terminate, sipHostType_IPv4, "127.0.0.1"},
        {IpStack::v4, ipVer_v4, sendOrig, sipHostType_IPv4, BCSM_DIR_originate, sipHostType_IPv4, "127.0.0.1"},
        {IpStack::v4, ipVer_none, dual, sipHostType_IPv4, BCSM_DIR_terminate, sipHostType_IPv4, "127.0.0.1"},
        {IpStack::dual, ipVer_v4, plain, sipHostType_IPv4, BCSM_DIR_originate, sipHostType_IPv4, "127.0.0.1"},
        {IpStack::dual, ipVer_v6, plain, sipHostType_IPv4, BCSM_DIR_terminate, sipHostType_IPv6, "::1"},
        {IpStack::dual, ipVer_v6, sendOrig, sipHostType_IPv4, BCSM_DIR_originate, sipHostType_IPv6, "::1"},
        {IpStack::dual, ipVer_v6, dual, sipHostType_IPv6, BCSM_DIR_terminate, sipHostType_IPv6, "::1"},
        {IpStack::dual, ipVer_v6, dual, sipHostType_IPv4, BCSM_DIR_terminate, sipHostType_IPv6, "127.0.0.1"},
        {IpStack::dual, ipVer_v4, dual, sipHostType_IPv6, BCSM_DIR_originate, sipHostType_IPv4, "::1"},
        {IpStack::v6, ipVer_v6, plain, sipHostType_IPv4, BCSM_DIR_terminate, sipHostType_IPv6, "::1"},
        {IpStack::v6, ipVer_v6, sendOrig, sipHostType_IPv4, BCSM_DIR_originate, sipHostType_IPv6, "::1"},
        {IpStack::v6, ipVer_v6, dual, sipHostType_IPv6, BCSM_DIR_terminate, sipHostType_IPv6, "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stack " << (int)c.stack << " answer " << STR_B_ipVer(c.ogtVer)
                                        << " fn " << c.fn << " tmpType " << (int)c.tmpType << " dir " << c.dir);
        setNode(c.stack);
        CSCF_Tran_RS rs;
        memset(&rs, 0, sizeof(rs));
        // The second argument, 5, is the cluster put into the id. It has to come back as
        // mClusterId in the result, which shows that the cluster is taken out of the answer's id.
        rs.mCallID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 5, kInstId, 9);
        put(rs.mOgtAddr.mIP, c.ogtVer == ipVer_v6 ? "2001:db8::33" : "192.0.2.33");
        rs.mOgtAddr.mIPVer = c.ogtVer;
        rs.mOgtAddr.mPort = 5080;
        SipTpInfo tp;
        // A pattern that is not zero, so that a member or gap the function leaves unset differs
        // from the cleared record in the comparison of the whole structure below.
        memset(&tp, 0x5a, sizeof(tp));
        Boolean ok = c.fn == plain      ? zoveUtilMakeTp(&tp, &rs, c.dir)
                     : c.fn == sendOrig ? zoveUtilMakeTp_Send_Orig(&tp, &rs, c.dir)
                                        : zoveUtilMakeTp_Dual(&tp, &rs, c.dir, c.tmpType);
        ASSERT_EQ(ok, uTrue);
        SipTpInfo want;
        memset(&want, 0, sizeof(want));
        want.mProtocol = sipProtocol_udp;
        want.mLocalAddr.mHost.mType = c.type;
        put(want.mLocalAddr.mHost.mValue, c.local);
        // The port depends on the direction alone: the terminating side uses kTermPort, the
        // originating side kOrigPort, whichever address family was chosen.
        want.mLocalAddr.mPort = c.dir == BCSM_DIR_terminate ? bcmtest::kTermPort : bcmtest::kOrigPort;
        want.mRemoteAddr.mHost.mType = c.type;
        put(want.mRemoteAddr.mHost.mValue, rs.mOgtAddr.mIP);
        want.mRemoteAddr.mPort = 5080;
        want.mClusterId = 5;
        want.mIsSigComp = uFalse;
        EXPECT_EQ(memcmp(&tp, &want, sizeof(tp)), 0) << STR_SipTpInfo(&tp);
    }
    SipTpInfo    tp;
    CSCF_Tran_RS rs{};
    EXPECT_EQ(zoveUtilMakeTp(nullptr, &rs, BCSM_DIR_terminate), uFalse);
    EXPECT_EQ(zoveUtilMakeTp_Send_Orig(&tp, nullptr, BCSM_DIR_terminate), uFalse);
}

// --- Routing answers ----------------------------------------------------------------

// What the engines' PIC handlers were given.
struct Seen {
    // A copy of the values found in the event, taken while the handler runs. ctx and body are kept
    // as plain addresses, to be compared with the context and the answer the test passed in and
    // not to be read later.
    B_bcsmType type;
    B_bcsmPic  pic;
    void*      ctx;
    xui64      evtId;
    xui32      chosen;
    const void* body;
};
// Global because the handlers are plain functions in a table and have no fixture to write to. It
// is emptied in SetUp and again before each case, or calls from an earlier case would be counted.
std::vector<Seen> gSeen;

// One function for each engine type: the engine that made the call is known from the template
// argument, so an answer sent through the wrong engine is noticed. An event without information is
// recorded with 0 and a null body.
template <B_bcsmType T>
void record(BcsmEvent* e)
{
    gSeen.push_back({T, e->mPic, e->mCTXp, e->mEvtId, e->mEvtInfo != nullptr ? e->mEvtInfo->mChosen : 0,
                     e->mEvtInfo != nullptr ? static_cast<const void*>(e->mEvtInfo->u.mNrc.mMsg) : nullptr});
}

// Adds the three engines to the context store, with every point in call handled by record. A
// routing answer then ends in gSeen and runs none of the I-CSCF's own logic.
class NrcAnswer : public trtest::StoreTest {
protected:
    BcsmPicFunc callTbl[BCSM_PIC_max]{}, regTbl[BCSM_PIC_max]{}, trTbl[BCSM_PIC_max]{};

    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        setNode(IpStack::v4);
        gSeen.clear();
        // Every entry is filled, so that a call at an unexpected point in call is recorded and
        // fails the comparison of pic.
        for (int i = 0; i < BCSM_PIC_max; i++) {
            callTbl[i] = record<BCSM_TYPE_call>;
            regTbl[i] = record<BCSM_TYPE_reg>;
            trTbl[i] = record<BCSM_TYPE_tr>;
        }
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_call, callTbl), uTrue);
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_reg, regTbl), uTrue);
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_tr, trTbl), uTrue);
    }
    void TearDown() override
    {
        // The base set-up may have failed before bcm existed, and TearDown runs even then. Each
        // pointer is taken by reference and set to null after the delete, so the base's clean-up
        // does not find an engine that is already gone.
        if (bcm != nullptr) {
            for (BcmBcsm*& b : bcm->mBcsm) {
                delete b;
                b = nullptr;
            }
        }
        StoreTest::TearDown();
    }
    // Makes the context through zoveTrAssignNew, the program's own way, so its id and row are what
    // the callback will look up. The result can be null, which the callers check before they use
    // it.
    BcmITrCTX* trCtx(B_bcsmType type, const char* file)
    {
        SipTpInfo t = peerTp("10.0.0.5", 5060);
        return zoveTrAssignNew(type, 7, loadFile(dataPath(file)), &t);
    }
    // A call row taken in the store under the id of this slot and instance.
    BcmICallCTX* callCtx(xui8 inst = kInstId)
    {
        xi32         uid = 0;
        BcmICallCTX* c = nullptr;
        // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
        // value. The null check below covers the failure, and the callers assert on the result.
        EXPECT_EQ(store->mCallMgr->mPreSet(kClustId, &uid, &c), uTrue);
        if (c == nullptr)
            return nullptr;
        memset(static_cast<void*>(c), 0, sizeof(*c));
        // The id combines type, cluster, instance and the row number just obtained. Passing
        // another inst gives a row that exists in this store but whose id belongs to a different
        // instance, which the callback must ignore.
        c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClustId, inst, uid);
        c->mBcsm.mBcsmDir = BCSM_DIR_originate;
        c->mBcsm.mBcsmPic = BCSM_PIC_O_SelectRoute;
        return c;
    }
    static CSCF_Tran_RS answer(BcmBcsmId id, B_todoNrc todo = TodoNrc_routeTo)
    {
        // The whole record is cleared first, so mFailCode is zero unless a test sets it
        // afterwards.
        CSCF_Tran_RS rs;
        memset(&rs, 0, sizeof(rs));
        rs.mCallID = id;
        rs.mNrcRequested = NrcReq_i_routing;
        rs.mTodoNrc = todo;
        put(rs.mOgtAddr.mIP, "192.0.2.33");
        rs.mOgtAddr.mIPVer = ipVer_v4;
        rs.mOgtAddr.mPort = 5080;
        return rs;
    }
};

// An answer reaches the current point in call of the context its id names,
// through the engine of its type, with the received body as the event's
// information; every other answer is named at MIN and reaches nothing.
TEST_F(NrcAnswer, AnswerReachesTheAskingContext)
{
    BcmITrCTX* reg = trCtx(BCSM_TYPE_reg, "nrc/register.sip");
    BcmITrCTX* tr = trCtx(BCSM_TYPE_tr, "nrc/message.sip");
    BcmITrCTX* gone = trCtx(BCSM_TYPE_tr, "nrc/message.sip");
    ASSERT_TRUE(reg != nullptr && tr != nullptr && gone != nullptr);
    reg->mBcsm.mBcsmPic = BCSM_PIC_T_AnalyzeNumber;
    tr->mBcsm.mBcsmPic = BCSM_PIC_T_SelectRoute;
    // Read before the context is ended, since the row cannot be relied on to hold its id
    // afterwards. The answer sent with it stands for one that arrives too late.
    const BcmBcsmId goneId = gone->mBcsm.mCtxId;
    zoveTrTermCTX(gone->mBcsm.mCtxId);
    BcmICallCTX* call = callCtx();
    BcmICallCTX* other = callCtx((xui8)(kInstId + 1)); // a row of another instance of the block
    ASSERT_TRUE(call != nullptr && other != nullptr);
    // A reused row: its id names another call now.
    const BcmBcsmId staleCall = call->mBcsm.mCtxId ^ (1ULL << 32);

    constexpr int kNone = -1;
    // The cases reach an engine, or have type kNone and must write a MIN line instead. The id for
    // the reused row differs from the live call's in bit 32 alone, so it shows that the whole id
    // is compared and not just the row found.
    struct Case {
        const char* what;
        xui32       msgId;
        BcmBcsmId   id;
        B_todoNrc   todo;
        int         type; // the engine reached, kNone
        void*       ctx;
        B_bcsmPic   pic;
        const char* log;  // a MIN line, or null
    } cases[] = {
        {"registration", CSCF_rsTran, reg->mBcsm.mCtxId, TodoNrc_routeTo, BCSM_TYPE_reg, reg, BCSM_PIC_T_AnalyzeNumber,
         nullptr},
        {"stand-alone", CSCF_rsTran, tr->mBcsm.mCtxId, TodoNrc_chkAllowed, BCSM_TYPE_tr, tr, BCSM_PIC_T_SelectRoute,
         nullptr},
        {"call", CSCF_rsTran, call->mBcsm.mCtxId, TodoNrc_routeTo, BCSM_TYPE_call, call, BCSM_PIC_O_SelectRoute,
         nullptr},
        // The routing block's word on the peer's request: no fault line.
        {"a refusal is handed on", CSCF_rsTran, tr->mBcsm.mCtxId, TodoNrc_fail, BCSM_TYPE_tr, tr,
         BCSM_PIC_T_SelectRoute, nullptr},
        {"domain routing answer", CSCF_rsDomainTran, tr->mBcsm.mCtxId, TodoNrc_routeTo, kNone, nullptr,
         BCSM_PIC_O_Null, "<zoveNrcRecvFn> : NOT IMPLEMENTED NRC event(2950e2f)"},
        {"OPTIONS context id", CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, kClustId, kInstId, 1),
         TodoNrc_routeTo, kNone, nullptr, BCSM_PIC_O_Null, "<zoveNrcRecvFn> : NOT IMPELMENTED type(4)"},
        {"stand-alone context ended", CSCF_rsTran, goneId, TodoNrc_routeTo, kNone, nullptr, BCSM_PIC_O_Null,
         "<zoveNrcRecvFn> : ignore NRC event(2950e2e)"},
        {"call row reused", CSCF_rsTran, staleCall, TodoNrc_routeTo, kNone, nullptr, BCSM_PIC_O_Null,
         "<zoveNrcRecvFn> : ignore NRC event(2950e2e)"},
        {"call of another instance", CSCF_rsTran, other->mBcsm.mCtxId, TodoNrc_routeTo, kNone, nullptr,
         BCSM_PIC_O_Null, "<zoveNrcRecvFn> : ignore NRC event(2950e2e)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ULogCapture  log("zove-nrc", LOG_MIN, MOD_APP);
        CSCF_Tran_RS rs = answer(c.id, c.todo);
        gSeen.clear();
        zoveNrcRecvFn(c.msgId, &rs);
        // A null log is a check too: an answer that was delivered, a refusal by the routing block
        // included, must write nothing at MIN.
        if (c.log != nullptr)
            EXPECT_TRUE(log.has(c.log)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
        if (c.type == kNone) {
            EXPECT_TRUE(gSeen.empty());
            continue;
        }
        ASSERT_EQ(gSeen.size(), 1u);
        EXPECT_EQ(gSeen[0].type, c.type);
        EXPECT_EQ(gSeen[0].pic, c.pic);
        EXPECT_EQ(gSeen[0].ctx, c.ctx);
        // The lower half is the message number, the 2950e2e seen in the log texts above, and the
        // upper half, 0x10, is added by the callback. Together they make the event id the engines
        // know as bcmNrcEvtId_rsTran.
        EXPECT_EQ(gSeen[0].evtId, 0x0000001002950e2eULL);
        EXPECT_EQ(gSeen[0].chosen, (xui32)bcmEvtInfo_Nrc_Chosen);
        // The event carries the address of the received answer, not of a copy. A handler may use
        // it while it runs, but must copy what it wants to keep.
        EXPECT_EQ(gSeen[0].body, &rs);
    }
}

// A refusal for a fail code that says the routing block itself failed is a
// fault of the node: a MIN line on a site of its own, which no number of the
// block's refusals of peers' requests (INFO) holds back, and which a spell
// of its failures writes once with a count. Every answer is handed on.
TEST_F(NrcAnswer, TheBlocksOwnFailureIsAFaultLineItsWordOnARequestIsNot)
{
    BcmITrCTX* tr = trCtx(BCSM_TYPE_tr, "nrc/message.sip");
    ASSERT_NE(tr, nullptr);
    tr->mBcsm.mBcsmPic = BCSM_PIC_T_SelectRoute;
    const B_failCode words[] = {FC_routing_fail,   FC_wrong_number,           FC_no_route_to_transit_network,
                                FC_called_barring, FC_cx_roaming_not_allowed, FC_incomplete_number};
    // FC_temp_fail has to stay first: a run of these failures writes its first one in full and
    // counts the rest, and the text expected below names code 48(FC_temp_fail).
    const B_failCode own[] = {FC_temp_fail,       FC_overload_st,
                              FC_resource_unavailable,  FC_svc_timeout,
                              FC_recovery_on_time_expiry, FC_internal_communication_problem,
                              FC_npdb_sysFail,    FC_npdb_resourceShortage};
    ULogCapture    log("zove-nrc", LOG_INFO | LOG_LIMITED, MOD_APP);
    ULogTallyClock still;
    auto           recv = [&](B_failCode fc) {
        CSCF_Tran_RS rs = answer(tr->mBcsm.mCtxId, TodoNrc_fail);
        rs.mFailCode = fc;
        zoveNrcRecvFn(CSCF_rsTran, &rs);
    };
    // 20 rounds of 6 codes make 120 refusals at INFO before the first failure of the block itself.
    // If both kinds shared one limit for repeated lines, this many would keep the MIN line from
    // being written.
    for (int round = 0; round < 20; round++)
        for (B_failCode fc : words)
            recv(fc);
    EXPECT_EQ(log.count(") INF <zoveNrcRecvFn>"), 20 * (int)std::size(words)) << log.text();
    for (B_failCode fc : words)
        EXPECT_TRUE(log.has(" refused. fail code " + std::to_string(fc) + "\n")) << STR_B_failCode(fc);
    for (B_failCode fc : own)
        recv(fc);
    // 120 refusals and 8 failures give 128 handler calls: holding back a log line must not hold
    // back the answer.
    EXPECT_EQ(gSeen.size(), 20 * std::size(words) + std::size(own));
    // Raw: the count held is the node's to tell, after the quiet.
    const std::string t = log.raw();
    EXPECT_EQ(utCount(t, ") INF <zoveNrcRecvFn>"), 20 * std::size(words)) << "an own failure told as a refusal";
    // The 8 failures have 8 different codes but come from one place in the code, so one line is
    // written and 7 are held for the count.
    EXPECT_EQ(utCount(t, ") MIN "), 1u) << t;
    char id[32];
    snprintf(id, sizeof(id), "%lx", (unsigned long)tr->mBcsm.mCtxId);
    EXPECT_NE(t.find(std::string(") MIN <zoveNrcRecvFn> : ctxId(") + id +
                     ") NrcReq_i_routing not served, the routing block failed. fail code 48(FC_temp_fail)\n"),
              std::string::npos)
        << t;
    // Moves the test's clock well past the period for which repeated lines are held, then runs the
    // tally by hand. That writes the closing line, with 7 more like this, without any real
    // waiting.
    still.advance(2 * uLogSiteSecs());
    uLogTallyTick();
    EXPECT_NE(log.raw().find(") MIN and " + std::to_string(std::size(own) - 1) + " more like this in "),
              std::string::npos)
        << log.raw();
}

// The I-CSCF's callback list hands the call model's routing answers to the
// routing callback.
TEST_F(NrcAnswer, CallModelHandsAnswersOn)
{
    IpcKit        ipc;
    IpcMsgHandler tbl[ZOVE_IPC_ROWS];
    // The order matters: the table is filled first, then entered in the callback list, and the
    // handler is registered last, before the first message is injected. tbl is a local array, so
    // it has to live until the injected answer has been handled.
    zoveFillIpcTable(tbl);
    zoveFillCBList(&bcm->mCBList, tbl);
    ASSERT_TRUE(ipc.registerTable(defaultIpcMsgHandler));
    BcmITrCTX* tr = trCtx(BCSM_TYPE_tr, "nrc/message.sip");
    ASSERT_NE(tr, nullptr);
    // Goes in as a message from the messaging layer would and is found by its number, so this
    // covers the table and the callback list, which the tests that call zoveNrcRecvFn directly
    // leave out.
    ASSERT_TRUE(ipc.inject(CSCF_rsTran, answer(tr->mBcsm.mCtxId)));
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].ctx, tr);
    EXPECT_EQ(gSeen[0].evtId, (xui64)bcmNrcEvtId_rsTran);
}

} // namespace
