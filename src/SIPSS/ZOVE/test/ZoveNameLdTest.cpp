// Names at the bounds of what the node keeps, sent through ld-sim into the
// I-CSCF: host names of 63 to 254 characters in the Request-URI, the Via's
// sent-by, From and To of an INVITE, a MESSAGE and a REGISTER. The stack
// holds hosts up to DNS's 253 characters; the routing query splits a URI
// into fields of 63 and the context and the charging record keep a URI of
// 127. The same bounds hold for the P-Asserted-Identity, and a REGISTER's
// Authorization user name, the registration query's private identity,
// within 127. A name that fits everywhere is forwarded and reaches the
// queries whole; one the stack holds but a query or the record cannot is
// refused at once, naming the header, before any query or record is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "Bcm/BcmCb.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "UDnsName.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;
using trtest::header;
using trtest::startLine;

constexpr key_t kDlgKey = 0x1C5C0E51;
constexpr key_t kCallKey = 0x1C5C0E52;
// The peer's own port: the node's namespace is private.
constexpr xui16 kPeerPort = 5071;

class Udp : public trtest::LoopbackPeer {
public:
    // The first datagram of the Call-ID whose start line begins with start,
    // provisional answers passed over; "" if none yet. from, when given, is
    // where it came from.
    std::string next(const std::string& start, const std::string& cid, sockaddr_in* from = nullptr)
    {
        for (const Got& g : got())
            if (g.text.compare(0, start.size(), start) == 0 && header(g.text, "Call-ID") == cid &&
                g.text.compare(0, 9, "SIP/2.0 1") != 0) {
                if (from != nullptr)
                    *from = g.from;
                return g.text;
            }
        return "";
    }
};

// Where a row's long name stands.
// ReqUriText: the whole Request-URI's length, its host short and an
// extension parameter making up the rest; PaiText likewise the whole
// P-Asserted-Identity value's. AuthUser: the Authorization's user name.
enum class At { ReqUri, ReqUriText, Via, From, To, Pai, PaiText, AuthUser };

const char* nameOf(At at)
{
    switch (at) {
    case At::ReqUri: return "Request-URI";
    case At::ReqUriText: return "Request-URI";
    case At::Via: return "Via";
    case At::From: return "From";
    case At::To: return "To";
    case At::Pai: return "P-Asserted-Identity";
    case At::PaiText: return "P-Asserted-Identity";
    case At::AuthUser: return "Authorization user";
    }
    return "";
}

struct Row {
    At          at;
    size_t      len;    // characters of the host name (of the whole Request-URI for ReqUriText)
    const char* answer; // the start line of the node's final answer; null: forwarded
    bool        regOnly = false; // answered so to a REGISTER only, others forwarded
};

// Every position at every length: 63 fits everywhere; 64 to 253 the stack
// holds, the routing query does not (but for the Via, whose sent-by no
// query copies: the received address stands for it); 254 the stack
// refuses itself, before the I-CSCF.
std::vector<Row> rows()
{
    std::vector<Row> r;
    for (size_t len : {63, 64, 65, 127, 128, 253}) {
        const bool fits = len <= 63;
        r.push_back({At::ReqUri, len, fits ? nullptr : "SIP/2.0 414 Request-URI Too Long"});
        r.push_back({At::Via, len, nullptr});
        r.push_back({At::From, len, fits ? nullptr : "SIP/2.0 400 From Too Long"});
        r.push_back({At::To, len, fits ? nullptr : "SIP/2.0 400 To Too Long"});
    }
    r.push_back({At::ReqUri, 254, "SIP/2.0 414 Request-URI Too Long"});
    r.push_back({At::Via, 254, "SIP/2.0 400 Bad Via Header"});
    r.push_back({At::From, 254, "SIP/2.0 400 Bad From Header"});
    r.push_back({At::To, 254, "SIP/2.0 400 Bad To Header"});
    // The call's charging record keeps the Request-URI as received, whole.
    r.push_back({At::ReqUriText, 127, nullptr});
    r.push_back({At::ReqUriText, 128, "SIP/2.0 414 Request-URI Too Long"});
    r.push_back({At::ReqUriText, 300, "SIP/2.0 414 Request-URI Too Long"});
    // The trust query carries the asserted identity split as the parties
    // are; the context keeps it whole as the originating identity.
    r.push_back({At::Pai, 63, nullptr});
    r.push_back({At::Pai, 64, "SIP/2.0 400 P-Asserted-Identity Too Long"});
    r.push_back({At::PaiText, 127, nullptr});
    r.push_back({At::PaiText, 128, "SIP/2.0 400 P-Asserted-Identity Too Long"});
    // A REGISTER's user name becomes the registration query's private
    // identity; past what the stack decodes (128) it is still named.
    r.push_back({At::AuthUser, 127, nullptr});
    r.push_back({At::AuthUser, 128, "SIP/2.0 400 Authorization Too Long", true});
    r.push_back({At::AuthUser, 300, "SIP/2.0 400 Authorization Too Long", true});
    return r;
}

// held(): I-CSCF contexts (of calls and of stand-alone requests), calls,
// dialogs and transactions.
class NameLd : public trtest::CallLdNodeTest {
protected:
    Udp peer;
    Udp scscf;
    // What the routing block and the HSS say of every request.
    enum class Says { Routes, RoutingRefuses, UserUnknown };
    Says says = Says::Routes;

    NameLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldButOptions) {}

    void SetUp() override
    {
        CallLdNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startRegTr());
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(false));
        ASSERT_TRUE(peer.open(kPeerPort));
        ASSERT_TRUE(scscf.open(trtest::kLdScscfPort));
    }
    void TearDown() override
    {
        stopServices();
        CallLdNodeTest::TearDown();
    }
    void answer(const IpcSent& s) override
    {
        if (says == Says::RoutingRefuses && s.id == CSCF_rqTran) {
            CSCF_Tran_RS rs = tranAnswer(s.as<CSCF_Tran_RQ>());
            rs.mTodoNrc = TodoNrc_fail;
            rs.mFailCode = FC_routing_fail;
            ipc->inject(CSCF_rsTran, rs);
        } else if (says == Says::UserUnknown && s.id == CSCF_rqCxUserRegStatus) {
            CSCF_rsCxUserRegStatusStruct a{};
            a.mCallID = s.as<CSCF_rqCxUserRegStatusStruct>().mCallID;
            a.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
            ipc->inject(CSCF_rsCxUserRegStatus, a);
        } else if (says == Says::UserUnknown && s.id == CSCF_rqCxUserLocation) {
            CSCF_rsCxUserLocationStruct a{};
            a.mCallID = s.as<CSCF_rqCxUserLocationStruct>().mCallID;
            a.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
            ipc->inject(CSCF_rsCxUserLocation, a);
        } else
            answerRouted(s);
    }

    void runRows(const std::string& method);
};

// The request of a row: the long name where the row puts it, names of the
// home network elsewhere.
std::string requestOf(const std::string& method, const Row& row, const std::string& name, const std::string& cid)
{
    const bool        reg = method == "REGISTER";
    const std::string home = "home.test";
    const std::string ruriHost = row.at == At::ReqUri ? name : home;
    const std::string ruri = row.at == At::ReqUriText ? name : reg ? "sip:" + ruriHost : "sip:bob@" + ruriHost;
    const std::string toUser = reg ? "alice" : "bob";
    return method + " " + ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + (row.at == At::Via ? name : "127.0.0.1") + ":" +
           std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid + "\r\nMax-Forwards: 70\r\nTo: <sip:" + toUser + "@" +
           (row.at == At::To ? name : home) + ">\r\nFrom: <sip:alice@" + (row.at == At::From ? name : home) +
           ">;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: 1 " + method + "\r\n" +
           (method == "MESSAGE" ? "Content-Type: text/plain\r\n" : "Contact: <sip:alice@127.0.0.1:5071>\r\n") +
           (reg ? "Expires: 600\r\nP-Visited-Network-ID: \"visited.test\"\r\n" : "") +
           (row.at == At::Pai ? "P-Asserted-Identity: <sip:alice@" + name + ">\r\n" : "") +
           (row.at == At::PaiText ? "P-Asserted-Identity: " + name + "\r\n" : "") +
           (row.at == At::AuthUser ? "Authorization: Digest username=\"" + name +
                                         "\", realm=\"home.test\", nonce=\"n1\", uri=\"sip:home.test\", "
                                         "response=\"abc0123456789def\"\r\n"
                                   : "") +
           "Content-Length: " +
           (method == "MESSAGE" ? "2\r\n\r\nhi" : "0\r\n\r\n");
}

// The header lines of a SIP text named name, in order, with their line ends.
std::string linesNamed(const std::string& text, const std::string& name)
{
    std::string out;
    for (size_t at = text.find("\r\n" + name + ":"); at != std::string::npos;
         at = text.find("\r\n" + name + ":", at + 2))
        out += text.substr(at + 2, text.find("\r\n", at + 2) - at);
    return out;
}

// The S-CSCF's final answer to a forwarded request.
std::string answerTo(const std::string& fwd, const std::string& status)
{
    return "SIP/2.0 " + status + "\r\n" + linesNamed(fwd, "Via") + "To: " + header(fwd, "To") + ";tag=sc1\r\nFrom: " +
           header(fwd, "From") + "\r\nCall-ID: " + header(fwd, "Call-ID") + "\r\nCSeq: " + header(fwd, "CSeq") +
           "\r\nContent-Length: 0\r\n\r\n";
}

void NameLd::runRows(const std::string& method)
{
    const sockaddr_in ld = trtest::loopback(sipnode::kSipPort);
    int               n = 0;
    for (const Row& row : rows()) {
        std::string name = utDnsName(row.len, n);
        if (row.at == At::ReqUriText) {
            name = method == "REGISTER" ? "sip:home.test;x=" : "sip:bob@home.test;x=";
            name.append(row.len - name.size(), 'p');
        } else if (row.at == At::PaiText) {
            name = "<sip:alice@home.test;x=";
            name.append(row.len - name.size() - 1, 'p');
            name += '>';
        } else if (row.at == At::AuthUser) {
            name = "alice@home.test";
            name.insert(0, row.len - name.size(), 'u');
        }
        const char* answer = row.regOnly && method != "REGISTER" ? nullptr : row.answer;
        const std::string cid = method.substr(0, 3) + "name" + std::to_string(++n);
        const bool whole = row.at == At::ReqUriText || row.at == At::PaiText || row.at == At::AuthUser;
        SCOPED_TRACE(method + ": " + nameOf(row.at) + (whole ? " of " : " host of ") +
                     std::to_string(row.len));
        IpcKit::sSent.clear();
        size_t done = 0;
        ASSERT_TRUE(peer.sendTo(ld, requestOf(method, row, name, cid)));
        if (answer != nullptr) {
            std::string got;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(got = peer.next("SIP/2.0 ", cid)).empty();
            })) << "no answer";
            EXPECT_EQ(startLine(got), answer) << got;
            EXPECT_NE(header(got, "To").find(";tag="), std::string::npos) << got;
            // Refused before anything was asked.
            EXPECT_TRUE(IpcKit::of(CSCF_rqTran).empty());
        } else {
            sockaddr_in from{};
            std::string fwd;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(fwd = scscf.next(method + " ", cid, &from)).empty();
            })) << "not forwarded";
            ASSERT_FALSE(fwd.empty());
            const bool  invite = method == "INVITE";
            const bool  reg = method == "REGISTER";
            // A REGISTER goes on to the S-CSCF's own URI.
            if (!(reg && (row.at == At::ReqUri || row.at == At::ReqUriText))) {
                EXPECT_NE(fwd.find(name), std::string::npos) << fwd;
            }
            std::string status = invite ? "486 Busy Here" : "200 OK";
            ASSERT_TRUE(scscf.sendTo(from, answerTo(fwd, status)));
            std::string got;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(got = peer.next("SIP/2.0 " + status.substr(0, 3), cid)).empty();
            })) << "S-CSCF's answer not relayed";
            if (invite) {
                ASSERT_TRUE(peer.sendTo(ld, "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP " +
                                                (row.at == At::Via ? name : std::string("127.0.0.1")) + ":" +
                                                std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid +
                                                "\r\nMax-Forwards: 70\r\nTo: " + header(got, "To") +
                                                "\r\nFrom: " + header(got, "From") + "\r\nCall-ID: " + cid +
                                                "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
            }
            // What the queries carried: the party whole, or, for the Via,
            // the address the request came from.
            std::vector<IpcSent> tran = IpcKit::of(CSCF_rqTran);
            ASSERT_FALSE(tran.empty());
            const CSCF_Tran_RQ& rq = tran[0].as<CSCF_Tran_RQ>();
            switch (row.at) {
            case At::Via: EXPECT_STREQ(rq.mIncAddr.mIP, "127.0.0.1"); break;
            case At::ReqUriText:
                if (!reg) {
                    EXPECT_STREQ(rq.mCdAddr.mDomain, "home.test");
                }
                break;
            case At::ReqUri:
                if (!reg) {
                    EXPECT_EQ(rq.mCdAddr.mDomain, name);
                    std::vector<IpcSent> lir = IpcKit::of(CSCF_rqCxUserLocation);
                    ASSERT_FALSE(lir.empty());
                    EXPECT_EQ(lir[0].as<CSCF_rqCxUserLocationStruct>().mPUID, "sip:bob@" + name);
                }
                break;
            case At::From:
                if (!reg) {
                    EXPECT_EQ(rq.mCgAddr.mDomain, name);
                }
                break;
            case At::Pai:
            case At::PaiText:
                if (!reg) {
                    const std::string host = row.at == At::Pai ? name : "home.test";
                    EXPECT_EQ(rq.mPAssertedID.mDomain, host);
                    EXPECT_STREQ(rq.mPAssertedID.mUserInfo, "alice");
                }
                break;
            case At::AuthUser:
                if (reg) {
                    std::vector<IpcSent> uar = IpcKit::of(CSCF_rqCxUserRegStatus);
                    ASSERT_FALSE(uar.empty());
                    EXPECT_EQ(uar[0].as<CSCF_rqCxUserRegStatusStruct>().mPRID, name);
                }
                break;
            case At::To:
                if (reg) {
                    std::vector<IpcSent> uar = IpcKit::of(CSCF_rqCxUserRegStatus);
                    ASSERT_FALSE(uar.empty());
                    EXPECT_EQ(uar[0].as<CSCF_rqCxUserRegStatusStruct>().mPUID, "sip:alice@" + name);
                } else {
                    EXPECT_EQ(rq.mToAddr.mDomain, name);
                }
                break;
            }
        }
        // Nothing of the row stays once its transactions' last waits are over.
        const std::vector<xui32> none(held().size(), 0);
        advance(40, [&] { return held() == none; });
        EXPECT_EQ(held(), none) << heldText();
        // The charging records of a forwarded request keep the party whole.
        size_t checked = 0;
        for (const IpcSent& rec : IpcKit::of(CSCF_nfChargingInfo)) {
            const CSCF_ChargingInfo_NF& r = rec.as<CSCF_ChargingInfo_NF>();
            // A call's record of an answer keeps no Request-URI.
            const bool ruri = row.at == At::ReqUri || row.at == At::ReqUriText;
            if (ruri && method == "INVITE" && r.mSIPResponse != 0)
                continue;
            const std::string kept = ruri                 ? r.mReqUri
                                     : row.at == At::From ? r.mFrom
                                     : row.at == At::To   ? r.mTo
                                                          : name;
            // A stand-alone request's record keeps the bare Request-URI.
            if (row.at == At::ReqUriText && method != "INVITE") {
                EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << kept;
                EXPECT_NE(kept.find("home.test"), std::string::npos) << kept;
            } else {
                EXPECT_NE(kept.find(name), std::string::npos) << kept;
            }
            checked++;
        }
        EXPECT_EQ(checked != 0, answer == nullptr) << checked << " records";
    }
}

TEST_F(NameLd, InviteNamesAreForwardedWholeOrRefusedNamingTheHeader)
{
    runRows("INVITE");
}

TEST_F(NameLd, MessageNamesAreForwardedWholeOrRefusedNamingTheHeader)
{
    runRows("MESSAGE");
}

TEST_F(NameLd, RegisterNamesAreForwardedWholeOrRefusedNamingTheHeader)
{
    runRows("REGISTER");
}

// A stand-alone request refused at the entry before any context (here
// while messaging is not up) leaves no transaction behind once the
// answer's last wait is over.
TEST_F(NameLd, ARequestRefusedAtTheEntryLeavesNoTransaction)
{
    bcm->mNrcService = uFalse;
    const Row         row{At::ReqUri, 9, nullptr};
    const std::string cid = "busy1";
    ASSERT_TRUE(peer.sendTo(trtest::loopback(sipnode::kSipPort), requestOf("MESSAGE", row, "home.test", cid)));
    std::string got;
    EXPECT_TRUE(loopUntil([&] { return !(got = peer.next("SIP/2.0 ", cid)).empty(); })) << "no answer";
    EXPECT_EQ(startLine(got), "SIP/2.0 503 Service Unavailable");
    const std::vector<xui32> none(held().size(), 0);
    advance(40, [&] { return held() == none; });
    EXPECT_EQ(held(), none) << heldText();
}

} // namespace

namespace {

// A request of the peer's at home with extra headers; a MESSAGE carries a
// body of bodyLen bytes.
std::string plainRequest(const std::string& method, const std::string& cid, const std::string& extra,
                         size_t bodyLen = 2)
{
    const bool reg = method == "REGISTER";
    std::string t = method + (reg ? " sip:home.test" : " sip:bob@home.test") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                    std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid + "\r\nMax-Forwards: 70\r\nTo: <sip:" +
                    (reg ? "alice" : "bob") + "@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
                    "\r\nCSeq: 1 " + method + "\r\n" +
                    (method == "MESSAGE" ? "Content-Type: text/plain\r\n" : "Contact: <sip:alice@127.0.0.1:5071>\r\n") +
                    (reg ? "Expires: 600\r\n" : "") + extra;
    const size_t body = method == "MESSAGE" ? bodyLen : 0;
    return t + "Content-Length: " + std::to_string(body) + "\r\n\r\n" + std::string(body, 'm');
}

// A MESSAGE of exactly size bytes.
std::string messageOf(const std::string& cid, size_t size)
{
    const size_t head = plainRequest("MESSAGE", cid, "", 10000).size() - 10000;
    return plainRequest("MESSAGE", cid, "", size - head);
}

// A request of exactly size bytes: a filler header makes up the rest.
std::string filledOf(const std::string& method, const std::string& cid, size_t size)
{
    const size_t head = plainRequest(method, cid, "X-Filler: \r\n").size();
    return plainRequest(method, cid, "X-Filler: " + std::string(size - head, 'f') + "\r\n");
}

} // namespace

namespace {

// The same node on its shipped rows (causes, fail codes, domains), as the
// answers of refused requests take them.
class OutcomeLd : public NameLd {
protected:
    OutcomeLd() { useNodeData(); }
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows());
        // The default home domain every provisioned node holds.
        R_CSCF_HOME_DOMAIN d{};
        d.VCID = 1;
        snprintf(d.C_DOMAIN, sizeof(d.C_DOMAIN), "%s", "home.test");
        d.C_DOMAIN_SHM_IDX = 3;
        ASSERT_EQ(cscfDHSetHomeDomain(&d), uTrue);
        R_CSCF_SYSTEM_INFO info{};
        info.VCID = 1;
        info.C_SYSTEMINFO_TYPE = systemInfoType_defHomeDomain;
        snprintf(info.C_VALUE, sizeof(info.C_VALUE), "%s", "home.test");
        ASSERT_EQ(cscfDHSetSystemInfo(&info), uTrue);
        ASSERT_NO_FATAL_FAILURE(startCalls());
    }
    void stopKits() override
    {
        calls.stop();
        stopNodeRows();
    }

    struct Outcome {
        std::string what;
        const char* method;
        std::string text;   // the request, its Call-ID cid<n>
        Says        says;
        const char* answer; // the final answer's start line (a prefix); "": any of 4xx-6xx; null: forwarded
        std::function<void(const CSCF_Tran_RQ&)> query = nullptr; // checks the first routing query
        std::function<void(const std::string&)>  forwarded = nullptr; // checks the copy the S-CSCF got
        bool queried = false; // a refusal after the routing query, not before it
        std::function<void(const std::string&)> answered = nullptr; // checks the final answer
    };
    // Each row sent, answered or forwarded and answered by the S-CSCF,
    // until nothing of it is held; nothing at WARN or above from the
    // I-CSCF and the call model but the tallies' lines; quiet: from any
    // layer.
    void run(const std::vector<Outcome>& rows, bool quiet = false);
};

// The Authorization of a REGISTER of alice's: Digest with the
// parameters given after the user name.
std::string digest(const std::string& params, const std::string& user = "alice@home.test")
{
    return "Authorization: Digest " + (user.empty() ? "" : "username=\"" + user + "\", ") + params + "\r\n";
}

// A check of the first routing query's row: the registration query's
// private identity is user.
std::function<void(const CSCF_Tran_RQ&)> pridIs(const std::string& user)
{
    return [user](const CSCF_Tran_RQ&) {
        std::vector<IpcSent> uar = IpcKit::of(CSCF_rqCxUserRegStatus);
        ASSERT_FALSE(uar.empty());
        EXPECT_EQ(uar[0].as<CSCF_rqCxUserRegStatusStruct>().mPRID, user);
    };
}

} // namespace

// The outcomes of a peer's own request, each answered as it should be: a
// value past what the node keeps refused at once naming its header, a
// request too large to forward with its own headers refused 513 before any
// query, the rest answered after the routing block's or the HSS's word or
// forwarded. None of them is a fault of the node: nothing at WARN or above
// but the tallies' lines, from the request until its last wait is over.
TEST_F(OutcomeLd, APeersOwnOutcomesAreAnsweredAndWriteNoFaultLines)
{
    const std::string vnid63(63, 'v'), vnid100(100, 'v');
    const std::string icid127(127, 'i'), icid200(200, 'i');
    const std::string route254 = "Route: <sip:" + utDnsName(254) + ";lr>\r\n";
    const std::string badDigest =
        "Authorization: Digest username=\"alice@home.test\" realm=\"home.test\",,, nonce=\"n1\" uri=\r\n";
    const std::string longNonce = "Authorization: Digest username=\"alice@home.test\", realm=\"home.test\", nonce=\"" +
                                  std::string(4000, 'n') +
                                  "\", uri=\"sip:home.test\", response=\"abc0123456789def\"\r\n";
    int         n = 0;
    auto        cid = [&] { return "out" + std::to_string(++n); };
    std::vector<Outcome> rows;
    auto add = [&](const char* what, const char* method, const std::string& extra, Says says, const char* answer,
                   std::function<void(const CSCF_Tran_RQ&)> query = nullptr) {
        rows.push_back({what, method, plainRequest(method, cid(), extra), says, answer, query});
    };
    add("from a visited network not allowed", "REGISTER", "P-Visited-Network-ID: \"visited.test\"\r\n",
        Says::RoutingRefuses, "");
    add("without P-Visited-Network-ID, refused", "REGISTER", "", Says::RoutingRefuses, "");
    add("of a user the HSS does not know", "REGISTER", "P-Visited-Network-ID: \"visited.test\"\r\n",
        Says::UserUnknown, "");
    // Tried in transit, which routes it.
    add("to a user the HSS does not know", "MESSAGE", "", Says::UserUnknown, nullptr);
    add("refused by the routing block", "MESSAGE", "", Says::RoutingRefuses, "");
    add("refused by the routing block", "INVITE", "", Says::RoutingRefuses, "");
    add("with a Digest Authorization that does not decode", "REGISTER", badDigest, Says::Routes,
        "SIP/2.0 400 Bad Authorization Header");
    add("with a Digest nonce of 4,000 bytes", "REGISTER", longNonce, Says::Routes, nullptr, pridIs("alice@home.test"));
    add("with a P-Visited-Network-ID of 63", "REGISTER", "P-Visited-Network-ID: \"" + vnid63 + "\"\r\n",
        Says::Routes, nullptr, [&](const CSCF_Tran_RQ& rq) { EXPECT_EQ(rq.mVisitedNetworkID, vnid63); });
    add("with a P-Visited-Network-ID of 100", "REGISTER", "P-Visited-Network-ID: \"" + vnid100 + "\"\r\n",
        Says::Routes, "SIP/2.0 400 P-Visited-Network-ID Too Long");
    add("with a P-Visited-Network-ID token of 100", "REGISTER", "P-Visited-Network-ID: " + vnid100 + "\r\n",
        Says::Routes, "SIP/2.0 400 P-Visited-Network-ID Too Long");
    for (const char* m : {"REGISTER", "MESSAGE", "INVITE"}) {
        add("with a P-Charging-Vector that does not decode", m, "P-Charging-Vector: ;;=;\"\r\n", Says::Routes,
            nullptr);
        // A REGISTER keeps what came; other requests carry the node's ICID
        // in its place, as when none came.
        if (std::string(m) != "REGISTER")
            rows.back().forwarded = [](const std::string& fwd) {
                EXPECT_EQ(utCount(fwd, "\r\nP-Charging-Vector: "), 1u) << fwd;
                EXPECT_EQ(header(fwd, "P-Charging-Vector").rfind("icid-value=\"", 0), 0u) << fwd;
            };
        add("with an icid-value of 127", m, "P-Charging-Vector: icid-value=\"" + icid127 + "\"\r\n", Says::Routes,
            nullptr);
        add("with an icid-value of 200", m, "P-Charging-Vector: icid-value=\"" + icid200 + "\"\r\n", Says::Routes,
            "SIP/2.0 400 P-Charging-Vector Too Long");
        add("with an orig-ioi of 100", m,
            "P-Charging-Vector: icid-value=abc;orig-ioi=" + std::string(100, 'o') + "\r\n", Says::Routes,
            "SIP/2.0 400 P-Charging-Vector Too Long");
        add("whose top Route has a 254-character host", m, route254, Says::Routes, "SIP/2.0 400 Bad Route Header");
        add("whose top Route does not read", m, "Route: <sip:@@;;lr\r\n", Says::Routes,
            "SIP/2.0 400 Bad Route Header");
    }
    add("with a P-ZQ-UE-IP of 200", "REGISTER", "P-ZQ-UE-IP: " + std::string(200, '1') + "\r\n", Says::Routes,
        "SIP/2.0 400 P-ZQ-UE-IP Too Long");
    // The charging record's session id keeps the Call-ID whole; a longer
    // one, which the dialogs hold, is forwarded and left out of it.
    for (size_t len : {127, 128}) {
        const std::string id = cid();
        std::string       t = plainRequest("MESSAGE", id, "");
        t.replace(t.find("Call-ID: " + id), 9 + id.size(), "Call-ID: " + id + std::string(len - id.size(), 'c'));
        rows.push_back({"with a Call-ID of " + std::to_string(len), "MESSAGE", t, Says::Routes, nullptr});
    }
    // What the node's edits add to a plain request of each method; a
    // request of many lines or values is forwarded no larger than it came
    // with them (a list as one line), whatever the number.
    std::map<std::string, size_t> edits;
    auto plain = [&](const char* method) {
        const std::string t = plainRequest(method, cid(), "");
        rows.push_back({"plain, its edits measured", method, t, Says::Routes, nullptr, nullptr,
                        [&edits, method, n = t.size()](const std::string& fwd) {
                            ASSERT_GT(fwd.size(), n);
                            edits[method] = fwd.size() - n;
                        }});
    };
    auto whole = [&](const char* what, const char* method, const std::string& t) {
        rows.push_back({what, method, t, Says::Routes, nullptr, nullptr,
                        [&edits, method, n = t.size()](const std::string& fwd) {
                            ASSERT_EQ(edits.count(method), 1u);
                            EXPECT_LE(fwd.size(), n + edits[method]) << fwd.substr(0, 2000);
                        }});
    };
    auto lines = [](int n, size_t len) { return utHeaderLines(n, len); };
    const auto list = utHeaderList;
    for (const char* m : {"REGISTER", "MESSAGE", "INVITE"})
        plain(m);
    auto with = [&](const char* method, const std::string& extra) { return plainRequest(method, cid(), extra); };
    whole("of 15 KB with 16 headers of 900 bytes", "REGISTER", with("REGISTER", lines(16, 900)));
    whole("with 100 extension headers of 100 bytes", "MESSAGE", with("MESSAGE", lines(100, 100)));
    whole("with 100 extension headers of 100 bytes", "INVITE", with("INVITE", lines(100, 100)));
    whole("with a list of 1,500 values", "MESSAGE", with("MESSAGE", list("Supported", 1500, "t")));
    whole("with Supported of 300 one-letter values", "MESSAGE", with("MESSAGE", list("Supported", 300, "x")));
    whole("with Request-Disposition of 400 values", "MESSAGE",
          with("MESSAGE", list("Request-Disposition", 400, "q")));
    whole("with P-Media-Authorization of 400 values", "INVITE",
          with("INVITE", list("P-Media-Authorization", 400, "0a")));
    // Whose forwarded copy fits, however near the stack's bound it comes.
    whole("of 16,400 bytes", "MESSAGE", messageOf(cid(), 16400));
    whole("of 17,700 bytes", "MESSAGE", messageOf(cid(), 17700));
    rows.push_back({"of 12,000 bytes", "MESSAGE", messageOf(cid(), 12000), Says::Routes, nullptr});
    rows.push_back({"of 18,432 bytes", "MESSAGE", messageOf(cid(), 18432), Says::Routes, "SIP/2.0 513 "});
    rows.push_back({"of 12,000 bytes", "INVITE", filledOf("INVITE", cid(), 12000), Says::Routes, nullptr});
    rows.push_back({"of 18,400 bytes", "INVITE", filledOf("INVITE", cid(), 18400), Says::Routes, "SIP/2.0 513 "});
    rows.push_back({"of 30,720 bytes", "INVITE", filledOf("INVITE", cid(), 30720), Says::Routes, "SIP/2.0 513 "});
    run(rows);
}

// A request is forwarded however near the stack's bound its copy comes,
// and gets 513 only once the copy would not fit: the edge is where a copy
// of what a plain request of the method gets here (its own Via, the route
// to the S-CSCF and the rest) fills the stack's buffer, a MESSAGE's body to
// its last byte. One byte past it the refusal comes after the routing
// query, writes nothing above DEB0 but its tally and leaves nothing held.
TEST_F(OutcomeLd, ACopyThatFitsIsForwardedAndOnlyOnePastTheBufferGets513)
{
    int  n = 0;
    auto cid = [&] { return "edge" + std::to_string(++n); };
    const char* const     methods[] = {"REGISTER", "MESSAGE", "INVITE"};
    std::map<std::string, size_t> edits;
    std::vector<Outcome>          probes;
    for (const char* m : methods) {
        const std::string t = plainRequest(m, cid(), "");
        probes.push_back({"plain, its edits measured", m, t, Says::Routes, nullptr, nullptr,
                          [&edits, m, len = t.size()](const std::string& fwd) {
                              ASSERT_GT(fwd.size(), len);
                              edits[m] = fwd.size() - len;
                          }});
    }
    ASSERT_NO_FATAL_FAILURE(run(probes));
    ASSERT_EQ(edits.size(), 3u);
    std::vector<Outcome> rows;
    for (const char* m : methods) {
        const bool   body = std::string(m) == "MESSAGE";
        const size_t copyMax = SIP_TRS_ENC_BUFF_LEN - (body ? 0 : 1);
        const size_t edge = copyMax - edits[m];
        auto         of = [&](size_t size) { return body ? messageOf(cid(), size) : filledOf(m, cid(), size); };
        rows.push_back({"at the edge, " + std::to_string(edge) + " bytes", m, of(edge), Says::Routes, nullptr, nullptr,
                        [&edits, m, edge, copyMax](const std::string& fwd) {
                            EXPECT_EQ(fwd.size(), edge + edits[m]);
                            EXPECT_EQ(fwd.size(), copyMax);
                        }});
        rows.push_back({"one byte past the edge", m, of(edge + 1), Says::Routes, "SIP/2.0 513 "});
        rows.back().queried = true;
        // A MESSAGE's answer keeps the charging vector and is recorded.
        if (body)
            rows.back().answered = [](const std::string& got) {
                EXPECT_NE(header(got, "P-Charging-Vector"), "") << got;
                EXPECT_EQ(IpcKit::of(CSCF_nfChargingInfo).size(), 1u);
            };
    }
    run(rows, true);
}

void OutcomeLd::run(const std::vector<Outcome>& rows, bool quiet)
{
    const sockaddr_in ld = trtest::loopback(sipnode::kSipPort);
    ULogCapture       log("outcomes", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    for (const Outcome& row : rows) {
        const std::string c = header(row.text, "Call-ID");
        const std::string method = row.method;
        SCOPED_TRACE(method + " " + row.what);
        says = row.says;
        log.clear();
        IpcKit::sSent.clear();
        size_t done = 0;
        ASSERT_TRUE(peer.sendTo(ld, row.text));
        std::string got;
        if (row.answer != nullptr) {
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(got = peer.next("SIP/2.0 ", c)).empty();
            })) << "no answer";
            const std::string line = startLine(got);
            if (row.answered)
                row.answered(got);
            if (*row.answer != '\0') {
                EXPECT_EQ(line.compare(0, strlen(row.answer), row.answer), 0) << line;
                // Refused before anything was asked, or once its route was.
                EXPECT_EQ(IpcKit::of(CSCF_rqTran).empty(), !row.queried);
                if (!row.queried) {
                    EXPECT_TRUE(IpcKit::of(CSCF_rqCxUserRegStatus).empty());
                    EXPECT_TRUE(IpcKit::of(CSCF_rqCxUserLocation).empty());
                }
            } else {
                EXPECT_GE(line.compare(0, 9, "SIP/2.0 4"), 0) << line;
            }
            EXPECT_EQ(scscf.next(method + " ", c), "") << "forwarded";
            if (method == "INVITE" && !got.empty()) {
                ASSERT_TRUE(peer.sendTo(ld, "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                                std::to_string(kPeerPort) + ";branch=z9hG4bK" + c +
                                                "\r\nMax-Forwards: 70\r\nTo: " + header(got, "To") + "\r\nFrom: " +
                                                header(got, "From") + "\r\nCall-ID: " + c +
                                                "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
            }
        } else {
            sockaddr_in from{};
            std::string fwd;
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(fwd = scscf.next(method + " ", c, &from)).empty();
            })) << "not forwarded";
            ASSERT_FALSE(fwd.empty());
            const std::string status = method == "INVITE" ? "486 Busy Here" : "200 OK";
            ASSERT_TRUE(scscf.sendTo(from, answerTo(fwd, status)));
            EXPECT_TRUE(loopUntil([&] {
                answerQueries(&done);
                return !(got = peer.next("SIP/2.0 " + status.substr(0, 3), c)).empty();
            })) << "S-CSCF's answer not relayed";
            if (method == "INVITE") {
                ASSERT_TRUE(peer.sendTo(ld, "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                                std::to_string(kPeerPort) + ";branch=z9hG4bK" + c +
                                                "\r\nMax-Forwards: 70\r\nTo: " + header(got, "To") + "\r\nFrom: " +
                                                header(got, "From") + "\r\nCall-ID: " + c +
                                                "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n"));
            }
            if (row.query) {
                std::vector<IpcSent> tran = IpcKit::of(CSCF_rqTran);
                ASSERT_FALSE(tran.empty());
                row.query(tran[0].as<CSCF_Tran_RQ>());
            }
            if (row.forwarded)
                row.forwarded(fwd);
        }
        // One final answer: no 500 of a failed encode or send besides.
        int finals = 0;
        for (const auto& g : peer.got())
            finals += g.text.compare(0, 9, "SIP/2.0 1") != 0 && header(g.text, "Call-ID") == c;
        EXPECT_EQ(finals, 1);
        const std::vector<xui32> none(held().size(), 0);
        advance(40, [&] { return held() == none; });
        EXPECT_EQ(held(), none) << heldText();
        // A forwarded request's charging records keep its Call-ID whole,
        // or not at all.
        for (const IpcSent& rec : IpcKit::of(CSCF_nfChargingInfo))
            if (row.answer == nullptr) {
                EXPECT_EQ(rec.as<CSCF_ChargingInfo_NF>().mUserSessionID,
                          c.size() < sizeof(CSCF_ChargingInfo_NF::mUserSessionID) ? c : "");
            }
        // The I-CSCF's and the call model's lines; the SIP layers below
        // have theirs checked on their own.
        static const std::regex ours("^\\S+ -?\\d+ \\((Zove|Bcm|Cc)");
        for (const std::string& e : trtest::logEntries(log.text()))
            if ((quiet || std::regex_search(e, ours)) && !utIsTallyLine(e))
                ADD_FAILURE() << "a line at WARN or above: " << e.substr(0, 300);
    }
}

// What the queries and the charging record take from a request, as their
// readers decode it: a REGISTER's user name whatever its credentials'
// algorithm or realm, the P-Asserted-Service, the P-Charging-Vector's
// values past a quoted decoy, a quoted P-Visited-Network-ID with an escaped
// quote, the Request-URI's routing number. Each reaches the query whole, or the request is refused at once
// naming the header; refused only when no user name reads.
TEST_F(OutcomeLd, ValuesTheQueriesTakeAreWholeOrRefusedNamingTheHeader)
{
    int  n = 0;
    auto cid = [&] { return "val" + std::to_string(++n); };
    std::vector<Outcome> rows;
    auto add = [&](const std::string& what, const char* method, const std::string& extra, const char* answer,
                   std::function<void(const CSCF_Tran_RQ&)> query = nullptr) {
        rows.push_back({what, method, plainRequest(method, cid(), extra), Says::Routes, answer, query});
    };
    const auto prid = pridIs;
    const std::string nonce = "nonce=\"n1\", uri=\"sip:home.test\", ";
    const std::string md5 = "response=\"" + std::string(32, 'a') + "\"";
    const std::string sha256 = "response=\"" + std::string(64, 'b') + "\"";
    const struct {
        const char* what;
        std::string params;
    } creds[] = {
        {"SHA-256", "realm=\"home.test\", " + nonce + sha256 + ", algorithm=SHA-256"},
        {"SHA-512-256", "realm=\"home.test\", " + nonce + sha256 + ", algorithm=SHA-512-256, qop=auth, "
                        "nc=00000001, cnonce=\"c1\""},
        {"AKAv2-MD5", "realm=\"home.test\", " + nonce + md5 + ", algorithm=AKAv2-MD5"},
        {"a realm of 80", "realm=\"" + std::string(70, 'r') + ".home.test\", " + nonce + md5},
        {"an algorithm of no standard", "realm=\"home.test\", " + nonce + md5 + ", algorithm=X-Future-1"},
        {"no response yet", "realm=\"home.test\", nonce=\"\", uri=\"sip:home.test\", response=\"\""},
    };
    for (const auto& c : creds)
        add(std::string("with Digest credentials of ") + c.what, "REGISTER", digest(c.params), nullptr,
            prid("alice@home.test"));
    const std::string user127 = std::string(112, 'u') + "alice@home.test";
    add("with SHA-256 credentials of a user name of 127", "REGISTER",
        digest("realm=\"home.test\", " + nonce + sha256 + ", algorithm=SHA-256", user127), nullptr, prid(user127));
    add("with SHA-256 credentials of a user name of 128", "REGISTER",
        digest("realm=\"home.test\", " + nonce + sha256 + ", algorithm=SHA-256", "u" + user127),
        "SIP/2.0 400 Authorization Too Long");
    add("with Digest credentials naming no user", "REGISTER",
        digest("realm=\"home.test\", " + nonce + sha256 + ", algorithm=SHA-256", ""),
        "SIP/2.0 400 Bad Authorization Header");

    // The routing queries' P-Asserted-Service, orig-ioi and visited network.
    const std::string pas63 = "urn:urn-7:3gpp-service.ims.icsi.mmtel." + std::string(25, 's');
    const std::string ioi63(63, 'o'), decoy = "x=\"orig-ioi=1\";";
    // Quoted, an escaped quote inside: 63 and 64 characters as decoded.
    const std::string vnid63 = std::string(30, 'v') + "\\\"" + std::string(31, 'v');
    const std::string vnid64 = vnid63 + "v";
    for (const char* m : {"REGISTER", "MESSAGE", "INVITE"}) {
        add("with a P-Asserted-Service of 63", m, "P-Asserted-Service: " + pas63 + "\r\n", nullptr,
            [&](const CSCF_Tran_RQ& rq) { EXPECT_EQ(rq.mPAssertedService, pas63); });
        add("with a P-Asserted-Service of 64", m, "P-Asserted-Service: " + pas63 + "s\r\n",
            "SIP/2.0 400 P-Asserted-Service Too Long");
        add("with an orig-ioi of 63 behind a quoted decoy", m,
            "P-Charging-Vector: icid-value=abc;x=\"orig-ioi=" + std::string(100, 'd') + "\";orig-ioi=" + ioi63 +
                "\r\n",
            nullptr, [&](const CSCF_Tran_RQ& rq) {
                EXPECT_EQ(std::string(rq.mOrig_IOI) + std::string(rq.mTerm_IOI), ioi63);
            });
        add("with an orig-ioi of 64 behind a quoted decoy", m,
            "P-Charging-Vector: icid-value=abc;" + decoy + "orig-ioi=" + ioi63 + "o\r\n",
            "SIP/2.0 400 P-Charging-Vector Too Long");
    }
    // The routing queries' routing number, a parameter of the Request-URI.
    for (const char* m : {"MESSAGE", "INVITE"})
        for (size_t len : {31, 32}) {
            const std::string rn = "+1" + std::string(len - 2, '5');
            std::string       t = plainRequest(m, cid(), "");
            t.insert(t.find(" SIP/2.0\r\n"), ";rn=" + rn);
            rows.push_back({"with a routing number of " + std::to_string(len), m, t, Says::Routes,
                            len < 32 ? nullptr : "SIP/2.0 414 Request-URI Too Long",
                            [rn](const CSCF_Tran_RQ& rq) { EXPECT_EQ(rq.mRoutingNum, rn); }});
        }
    add("with a quoted P-Visited-Network-ID of 63, an escaped quote in it", "REGISTER",
        "P-Visited-Network-ID: \"" + vnid63 + "\"\r\n", nullptr,
        [&](const CSCF_Tran_RQ& rq) { EXPECT_EQ(rq.mVisitedNetworkID, vnid63); });
    add("with a quoted P-Visited-Network-ID of 64, an escaped quote in it", "REGISTER",
        "P-Visited-Network-ID: \"" + vnid64 + "\"\r\n", "SIP/2.0 400 P-Visited-Network-ID Too Long");
    run(rows);
}

// A REGISTER's credentials are read whole: no length of another of their
// values, up to the message's own bound (the forwarded copy filling the
// stack's buffer), keeps the user name from the registration query, and
// the credentials go on as they came; the user name's quoted pairs are
// undone. Of two Authorization headers, the one of the home network's
// realm is read, else the first. A user name past the query's field, or
// one that is no identity (not strict UTF-8, holding a control or a
// character that only formats, empty or spaces alone), is refused naming
// the header.
TEST_F(OutcomeLd, CredentialsAreReadWholeTheHomeRealmsFirst)
{
    int  n = 0;
    auto cid = [&] { return "cred" + std::to_string(++n); };
    // What the node's edits add to a plain REGISTER.
    size_t edits = 0;
    {
        const std::string t = plainRequest("REGISTER", cid(), "");
        ASSERT_NO_FATAL_FAILURE(run({{"plain, its edits measured", "REGISTER", t, Says::Routes, nullptr, nullptr,
                                      [&edits, len = t.size()](const std::string& fwd) {
                                          ASSERT_GT(fwd.size(), len);
                                          edits = fwd.size() - len;
                                      }}}));
        ASSERT_NE(edits, 0u);
    }
    const size_t         edge = SIP_TRS_ENC_BUFF_LEN - 1 - edits;
    std::vector<Outcome> rows;
    const std::string    user = "alice@home.test";
    const char* const    names[] = {"realm", "nonce", "uri", "response", "cnonce", "opaque", "x-ext"};
    for (const char* name : names) {
        // Every parameter a Digest response of qop auth carries, and an
        // extension one; name's value of the row's length.
        auto with = [&](const std::string& id, const std::string& value) {
            std::string params;
            for (const char* p : names) {
                const std::string v = p == std::string(name)           ? value
                                      : p == std::string("realm")      ? "home.test"
                                      : p == std::string("uri")        ? "sip:home.test"
                                      : p == std::string("response")   ? std::string(32, 'a')
                                                                       : std::string(p) + "1";
                params += std::string(p) + "=\"" + v + "\", ";
            }
            return plainRequest("REGISTER", id, digest(params + "qop=auth, nc=00000001, algorithm=MD5", user));
        };
        for (size_t len : {size_t(300), size_t(0)}) {
            const std::string id = cid();
            // 0: as long as the message's bound lets the copy go on.
            const size_t      valueLen = len != 0 ? len : edge - with(id, "").size();
            const std::string value = name + std::string(valueLen - strlen(name), 'v');
            rows.push_back({std::string("with a Digest ") + name + " of " + std::to_string(valueLen), "REGISTER",
                            with(id, value), Says::Routes, nullptr, pridIs(user),
                            [value, len](const std::string& fwd) {
                                EXPECT_NE(fwd.find("\"" + value + "\""), std::string::npos);
                                if (len == 0) {
                                    EXPECT_EQ(fwd.size(), SIP_TRS_ENC_BUFF_LEN - 1);
                                }
                            }});
        }
    }
    const std::string rest = "nonce=\"n1\", uri=\"sip:home.test\", response=\"" + std::string(32, 'a') + "\"";
    auto at = [&](const std::string& realm, const std::string& name) {
        return digest("realm=\"" + realm + "\", " + rest, name);
    };
    auto add = [&](const std::string& what, const std::string& extra, const char* answer, const std::string& prid) {
        rows.push_back({what, "REGISTER", plainRequest("REGISTER", cid(), extra), Says::Routes, answer,
                        answer == nullptr ? pridIs(prid) : nullptr});
    };
    const std::string other = at("other.test", "x@other.test");
    add("with another realm's credentials, then the home network's", other + at("home.test", user), nullptr, user);
    add("with the home network's credentials, then another realm's", at("home.test", user) + other, nullptr, user);
    add("with another realm's credentials, then the home network's in capitals",
        other + at("HOME.TEST", user), nullptr, user);
    add("with credentials of two other realms", other + at("else.test", "y@else.test"), nullptr, "x@other.test");
    add("with Bearer credentials, then the home network's",
        "Authorization: Bearer abc\r\n" + at("home.test", "alice.p@home.test"), nullptr, "alice.p@home.test");
    add("with a user name holding an escaped quote", at("home.test", "a\\\"b@home.test"), nullptr, "a\"b@home.test");
    // Judged as read: 127 characters once the quoted pairs are undone.
    const std::string escaped127 = std::string(100, 'u') + std::string(6, '\\') + "\\\"" + std::string(8, 'u') + user;
    const std::string read127 = std::string(100, 'u') + std::string(3, '\\') + "\"" + std::string(8, 'u') + user;
    ASSERT_EQ(read127.size(), 127u);
    add("with a user name of 127 read, escaped quotes in it", at("home.test", escaped127), nullptr, read127);
    add("with a user name of 128 read, escaped quotes in it", at("home.test", "u" + escaped127),
        "SIP/2.0 400 Authorization Too Long", "");
    add("with a user name of 128 and a nonce of 300",
        digest("realm=\"home.test\", nonce=\"" + std::string(300, 'n') + "\"", std::string(113, 'u') + user),
        "SIP/2.0 400 Authorization Too Long", "");
    add("with another realm's credentials, then the home network's of a user name of 128",
        other + at("home.test", std::string(113, 'u') + user),
        "SIP/2.0 400 Authorization Too Long", "");
    // A user name that is empty or spaces alone, is not strict UTF-8, or
    // holds a control character (its quoted pairs undone, its code points
    // decoded) or one that only formats, is no identity; letters beyond
    // ASCII are.
    auto named = [&](const std::string& realm, const std::string& text) {
        return "Authorization: Digest username=\"" + text + "\", realm=\"" + realm + "\", " + rest + "\r\n";
    };
    const std::string nul(1, '\0');
    const struct {
        const char* what;
        std::string text; // between the quotes
        const char* answer;
    } users[] = {
        {"empty", "", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a quoted pair of 0x01", "al\\\x01" "ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a quoted pair of TAB", "al\\\tice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a TAB", "al\tice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a quoted pair of DEL", "al\\\x7f" "ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding U+0085, a C1 control", "al\xc2\x85" "ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a quoted pair of NUL", "al\\" + nul + "ice@home.test", "SIP/2.0 400 NUL Byte in Header"},
        // U+0105: its second octet is 0x85 too.
        {"holding U+00E4 and U+0105", "\xc3\xa4l\xc4\x85" "ce@home.test", nullptr},
        {"holding an overlong NUL", "al\xc0\x80ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding an overlong U+0085", "al\xe0\x82\x85ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding a lone continuation byte", "al\x80ice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding FF", "al\xffice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"ending in a lead byte", "alice@home.test\xc2", "SIP/2.0 400 Bad Authorization Header"},
        {"holding U+202E", "al\xe2\x80\xaeice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"holding U+2028", "alice\xe2\x80\xa8@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"beginning with U+FEFF", "\xef\xbb\xbf" "alice@home.test", "SIP/2.0 400 Bad Authorization Header"},
        {"of a single space", " ", "SIP/2.0 400 Bad Authorization Header"},
        {"holding U+00E9", "jos\xc3\xa9@home.test", nullptr},
        {"holding U+1F600", "al\xf0\x9f\x98\x80ice@home.test", nullptr},
    };
    for (const auto& u : users)
        add(std::string("with a user name ") + u.what, named("home.test", u.text), u.answer, u.text);
    add("with another realm's credentials of an empty user name, then the home network's",
        named("other.test", "") + at("home.test", user), nullptr, user);
    add("with another realm's credentials, then the home network's of an empty user name",
        other + named("home.test", ""), "SIP/2.0 400 Bad Authorization Header", "");
    run(rows);
}
