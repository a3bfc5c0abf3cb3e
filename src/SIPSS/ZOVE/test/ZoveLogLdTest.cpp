// What a peer's floods make the I-CSCF write: a corpus of kinds of request
// and answer, routine and odd, each two hundred times across ld-sim into the
// node in this process, on the node's shipped data. Every line the process
// writes at WARN or above is read, from every module, while the kind is sent
// and while what it left is settled (held requests answered, queries timed
// out, calls ended, the transactions' last waits over): not the phrases
// expected, whatever comes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmOpt.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MODE/CscfComType.h"
#include "MSG/CscfMsgId.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "CscfSegTestUtil.h"
#include "UDnsName.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"
#include "ZoveNodeData.h"

namespace {

using bcmtest::IpcSent;
using trtest::header;
using trtest::startLine;

constexpr key_t kDlgKey = 0x1C5C0B51;
constexpr key_t kCallKey = 0x1C5C0B52;
constexpr xui16 kPeerPort = 5073;
constexpr int   kEach = 200;
// A line at WARN or above: its prefix, its text cut at the logger's bound
// with the cut marked, the count of the lines held back since its last.
constexpr size_t kLineMax = ULOG_LIMITED_TEXT_MAX + 160;
// Lines a kind may draw while it is sent and settled, each from a call
// site of its own.
constexpr size_t kKindLines = 4;

const std::string kPeerAt = "127.0.0.1:" + std::to_string(kPeerPort);

// A UDP socket on loopback talking to ld-sim's SIP port.
class Udp : public trtest::LoopbackPeer {
public:
    // The messages received since index from whose Call-ID is cid.
    std::vector<std::string> of(const std::string& cid, size_t from = 0)
    {
        const std::vector<Got>& g = got();
        for (; mIndexed < g.size(); mIndexed++)
            mByCid[header(g[mIndexed].text, "Call-ID")].push_back(mIndexed);
        std::vector<std::string> v;
        auto                     it = mByCid.find(cid);
        if (it != mByCid.end())
            for (size_t i : it->second)
                if (i >= from)
                    v.push_back(g[i].text);
        return v;
    }
    // The first final answer of cid from index from on, to method when
    // given; "" if none yet.
    std::string finalOf(const std::string& cid, size_t from = 0, const std::string& method = "")
    {
        for (const std::string& m : of(cid, from))
            if (m.compare(0, 8, "SIP/2.0 ") == 0 && m.compare(0, 9, "SIP/2.0 1") != 0 &&
                (method.empty() || header(m, "CSeq").find(" " + method) != std::string::npos))
                return m;
        return "";
    }

private:
    size_t                                     mIndexed = 0;
    std::map<std::string, std::vector<size_t>> mByCid;
};

// Every value line of a header, in order, with its line end.
std::string linesNamed(const std::string& msg, const std::string& name)
{
    std::string t, key = "\r\n" + name + ":";
    for (size_t at = msg.find(key); at != std::string::npos; at = msg.find(key, at + 2)) {
        size_t from = at + 2;
        t += msg.substr(from, msg.find("\r\n", from) + 2 - from);
    }
    return t;
}

std::string lines(const char* name, int n, const std::function<std::string(int)>& value)
{
    std::string t;
    for (int i = 0; i < n; i++)
        t += std::string(name) + ": " + value(i) + "\r\n";
    return t;
}

std::string request(const std::string& method, const std::string& cid, const std::string& extra = "",
                    const std::string& body = "")
{
    return trtest::peerRequest(method, kPeerPort, cid, method == "INVITE", extra, body);
}

std::string message(const std::string& cid, const std::string& extra = "", const std::string& body = "")
{
    return request("MESSAGE", cid, extra, body);
}

std::string invite(const std::string& cid, const std::string& extra = "")
{
    return request("INVITE", cid, extra);
}

// A REGISTER of alice from the visited network given ("" for none).
std::string registerOf(const std::string& cid, const std::string& extra = "",
                       const std::string& vnid = "\"visited.test\"")
{
    return "REGISTER sip:home.test SIP/2.0\r\nVia: SIP/2.0/UDP " + kPeerAt + ";branch=z9hG4bK" + cid +
           "\r\nMax-Forwards: 70\r\nTo: <sip:alice@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
           cid + "\r\nCSeq: 1 REGISTER\r\nContact: <sip:alice@" + kPeerAt + ">\r\nExpires: 600\r\n" +
           (vnid.empty() ? "" : "P-Visited-Network-ID: " + vnid + "\r\n") + extra + "Content-Length: 0\r\n\r\n";
}

std::string via(const std::string& cid, const std::string& host = "127.0.0.1")
{
    return "Via: SIP/2.0/UDP " + host + ":" + std::to_string(kPeerPort) + ";branch=z9hG4bK" + cid + "\r\n";
}

std::string stray(const char* status, const char* method, const std::string& cid)
{
    return std::string("SIP/2.0 ") + status + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKnever" + cid +
           "\r\nTo: <sip:bob@home.test>;tag=far" + cid + "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
           cid + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

// A request inside a dialog this side never had.
std::string noDialog(const std::string& method, const std::string& cid, const std::string& extra)
{
    return method + " sip:bob@" + kPeerAt + " SIP/2.0\r\n" + via(cid) +
           "Max-Forwards: 70\r\nTo: <sip:bob@home.test>;tag=gone" + cid +
           "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: 2 " + method + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// text with its first from replaced by to.
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A final answer to a request, its Vias and dialog headers as they came,
// the To tagged so unless it is.
std::string answerTo(const std::string& req, const std::string& status, const std::string& tag = "sc1",
                     const std::string& extra = "")
{
    std::string to = header(req, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=" + tag;
    return "SIP/2.0 " + status + "\r\n" + linesNamed(req, "Via") + "To: " + to + "\r\nFrom: " + header(req, "From") +
           "\r\nCall-ID: " + header(req, "Call-ID") + "\r\nCSeq: " + header(req, "CSeq") + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// The ACK of a final answer of 300 or more to an INVITE, on its branch.
std::string ackOf(const std::string& answer)
{
    std::string v = header(answer, "Via");
    v = v.substr(0, v.find(','));
    const std::string cseq = header(answer, "CSeq");
    return "ACK sip:bob@home.test SIP/2.0\r\nVia: " + v + "\r\nMax-Forwards: 70\r\nTo: " + header(answer, "To") +
           "\r\nFrom: " + header(answer, "From") + "\r\nCall-ID: " + header(answer, "Call-ID") + "\r\nCSeq: " +
           cseq.substr(0, cseq.find(' ')) + " ACK\r\nContent-Length: 0\r\n\r\n";
}

// One line of the log: where it was written, its level and its text.
struct Line {
    std::string site;   // source and line of the prefix
    std::string level;
    std::string text;
    std::string whole;
};

// The log's lines; a line that is no line of the log's own (a newline of a
// peer's text wrote it) goes to broken.
std::vector<Line> linesOf(const std::string& log, std::vector<std::string>* broken)
{
    static const std::regex prefix("^\\d\\d:\\d\\d:\\d\\d\\.\\S+ -?\\d+ \\(\\s*([^,]*?)\\s*,\\s*(\\d+)\\) (\\w+) (.*)$");
    std::vector<Line> out;
    utEachLine(log, [&](const std::string& l) {
        std::smatch m;
        if (std::regex_match(l, m, prefix))
            out.push_back({m[1].str() + ":" + m[2].str(), m[3], m[4], l});
        else
            broken->push_back(l);
    });
    return out;
}

bool rawControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A call site of a fault of the node, named by its source and a piece of
// its text: the only lines at WARN or above a kind may draw besides the
// tallies' and the counts of these sites.
struct NodeSite {
    const char* src;
    const char* text;
    bool        drawn = false; // the kind must draw it
    bool of(const Line& l) const
    {
        return l.site.compare(0, strlen(src) + 1, std::string(src) + ":") == 0 &&
               l.text.find(text) != std::string::npos;
    }
};

// Faults of the node any kind may meet: the shipped rows name no default
// domain, which each call asks for.
const NodeSite kNodeSites[] = {
    {"BcmUtilParm", "cscfDHGetDefDomain() is NULL"},
};

// How the routing block and the HSS answer a kind's queries.
enum class Nrc {
    Refuse,        // the routing block refuses every request
    Route,         // routed to the S-CSCF socket and trusted; the HSS names it
    Silent,        // the routing block never answers
    RoamRefused,   // the roaming check refused, the rest routed
    UserUnknown,   // routed, and the HSS knows no such user
};

class LogFloodLd;

// One kind of input. A plain kind is text, sent count times; a kind that
// needs steps of its own (a call set up, the node's bounds moved) has drive.
struct Kind {
    const char*                                        what = "";
    const char*                                        tag = "";   // Call-IDs begin with it, and a dash
    Nrc                                                nrc = Nrc::Refuse;
    std::function<std::string(const std::string& cid)> text;
    // The answer each of a plain kind's requests gets: the start line's
    // beginning ("SIP/2.0 " for any final answer); "" for nothing at all.
    std::string answer = "SIP/2.0 ";
    std::function<void(LogFloodLd&, const Kind&)> drive;
    int                                           count = kEach;
    // The routing block's answers held back while the kind is sent.
    bool holdQueries = false;
    // The S-CSCF socket's answer to an INVITE, and the lines it adds (else
    // the drive answers).
    std::string scscfAnswer;
    std::string scscfLines;
    // Call-IDs made this long.
    size_t cidLen = 0;
    // Run once before the log is read too: it holds more than the others,
    // and the node's tables grow to it.
    bool grows = false;
    // Each few requests' final answers awaited before the next are sent:
    // calls the S-CSCF answers.
    bool paced = false;
    // The fail codes the routing block refuses with, in turn.
    std::vector<B_failCode> fcs = {FC_routing_fail};
    // Faults of the node the kind meets, beyond kNodeSites.
    std::vector<NodeSite> faults;
};

using TextFn = std::function<std::string(const std::string& cid)>;
using DriveFn = std::function<void(LogFloodLd&, const Kind&)>;

Kind plain(const char* what, const char* tag, Nrc nrc, TextFn text, std::string answer = "SIP/2.0 ")
{
    Kind k;
    k.what = what;
    k.tag = tag;
    k.nrc = nrc;
    k.text = std::move(text);
    k.answer = std::move(answer);
    return k;
}

Kind stepped(const char* what, const char* tag, Nrc nrc, DriveFn drive)
{
    Kind k;
    k.what = what;
    k.tag = tag;
    k.nrc = nrc;
    k.drive = std::move(drive);
    return k;
}

class LogFloodLd : public trtest::CallLdNodeTest {
public:
    using LdNodeTest::advance;
    using LdNodeTest::answered;
    using LdNodeTest::answerQueries;
    using LdNodeTest::store;
    Udp         peer;    // the caller's side, on kPeerPort
    Udp         scscf;   // the S-CSCF's, on the routing answer's port
    const Kind* kind = nullptr;

    LogFloodLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldEvery)
    {
        useNodeData();
        // A kind's calls each wait out their transaction's last timer.
        storeCalls = 2 * kEach;
    }

    // The Call-IDs of the round before the log is read are their own.
    bool        growing = false;
    std::string cid(const Kind& k, int i) const
    {
        std::string c = std::string(k.tag) + (growing ? "-g" : "-") + std::to_string(i);
        if (c.size() < k.cidLen)
            c.append(k.cidLen - c.size(), 'c');
        return c;
    }

    // Transactions and messages made at start-up, as the node's sizing
    // makes them: a flood meets them made, not growing one by one.
    void sizeStack(SipCapaInfo& c) override
    {
        c.mInitTrsNum = 4096;
        c.mInitMsgNum = 4096;
    }
    // The node's release-cause rows, the program's users, request checks
    // and stray answer's ACK, as its start-up sets them.
    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows());
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startServices(true));
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(true));
    }
    void stopKits() override
    {
        zoveTrSetWaitMax(0);
        stopServices();
        calls.stop();
        stopNodeRows();
    }
    void answer(const IpcSent& s) override
    {
        const Nrc nrc = kind != nullptr ? kind->nrc : Nrc::Refuse;
        if (s.id == CSCF_rqDomSts) {
            CSCF_DomSts_RS rs{};
            rs.mTR_IDX = s.as<CSCF_DomSts_RQ>().mTR_IDX;
            rs.mResult = uTrue;
            ipc->inject(CSCF_rsDomSts, rs);
        } else if (s.id == CSCF_rqTran) {
            if (nrc == Nrc::Silent)
                return;
            const CSCF_Tran_RQ& rq = s.as<CSCF_Tran_RQ>();
            CSCF_Tran_RS        rs = tranAnswer(rq);
            rs.mIncAddr.mIsTrust = uTrue;
            if (nrc == Nrc::Refuse ||
                (nrc == Nrc::RoamRefused && rq.mNrcReq == NrcReq_i_register_chk_RoamingNetwork)) {
                rs.mTodoNrc = TodoNrc_fail;
                rs.mFailCode = kind != nullptr ? kind->fcs[mRefusals++ % kind->fcs.size()] : FC_routing_fail;
                rs.mIncAddr.mIsTrust = uFalse;
            }
            ipc->inject(CSCF_rsTran, rs);
        } else if (s.id == CSCF_rqCxUserLocation) {
            if (nrc == Nrc::UserUnknown)
                userUnknown<CSCF_rqCxUserLocationStruct, CSCF_rsCxUserLocationStruct>(s, CSCF_rsCxUserLocation);
            else
                injectServerName<CSCF_rqCxUserLocationStruct, CSCF_rsCxUserLocationStruct>(
                    s, CSCF_rsCxUserLocation, CSCF_rsCxUserLocation_ServerName_present);
        } else if (s.id == CSCF_rqCxUserRegStatus) {
            if (nrc == Nrc::UserUnknown)
                userUnknown<CSCF_rqCxUserRegStatusStruct, CSCF_rsCxUserRegStatusStruct>(s, CSCF_rsCxUserRegStatus);
            else
                injectServerName<CSCF_rqCxUserRegStatusStruct, CSCF_rsCxUserRegStatusStruct>(
                    s, CSCF_rsCxUserRegStatus, CSCF_rsCxUserRegStatus_ServerName_present);
        }
    }
    template <typename Rq, typename Rs>
    void userUnknown(const IpcSent& s, int answerId)
    {
        Rs a;
        memset(&a, 0, sizeof(a));
        a.mCallID = s.as<Rq>().mCallID;
        a.mResult = uFalse;
        a.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
        ipc->inject(answerId, a);
    }

    // What the peers do on their own: the caller acknowledges every final
    // answer of 300 or more to an INVITE; the S-CSCF answers what reaches
    // it, 200 but to an INVITE (486 when the kind asks) and to the BYEs the
    // node sends for forks (none: a next hop that never answers them).
    void peers()
    {
        if (kind == nullptr || !kind->holdQueries)
            answerQueries(&answered);
        const std::vector<trtest::LoopbackPeer::Got>& c = peer.got();
        for (; mCallerSeen < c.size(); mCallerSeen++) {
            const std::string& m = c[mCallerSeen].text;
            if (m.compare(0, 8, "SIP/2.0 ") != 0 || m.compare(8, 1, "1") == 0 || m.compare(8, 1, "2") == 0)
                continue;
            const std::string cseq = header(m, "CSeq");
            if (cseq.size() < 7 || cseq.compare(cseq.size() - 7, 7, " INVITE") != 0)
                continue;
            (void)peer.send(ackOf(m));
        }
        const std::vector<trtest::LoopbackPeer::Got>& s = scscf.got();
        for (; mScscfSeen < s.size(); mScscfSeen++) {
            const std::string& m = s[mScscfSeen].text;
            if (m.compare(0, 8, "SIP/2.0 ") == 0 && m.compare(8, 1, "1") != 0 && m.compare(8, 1, "2") != 0 &&
                header(m, "CSeq").find(" INVITE") != std::string::npos) {
                // A refusal of an INVITE the S-CSCF sent (sent back to the node).
                (void)scscf.send(ackOf(m));
                continue;
            }
            if (m.compare(0, 8, "SIP/2.0 ") == 0 || m.compare(0, 4, "ACK ") == 0)
                continue;
            if (m.compare(0, 7, "INVITE ") == 0) {
                if (kind != nullptr && !kind->scscfAnswer.empty())
                    (void)scscf.send(answerTo(m, kind->scscfAnswer, "sc1", kind->scscfLines));
                continue;
            }
            if (m.compare(0, 4, "BYE ") == 0 && header(m, "To").find(";tag=fork") != std::string::npos)
                continue;
            (void)scscf.send(answerTo(m, "200 OK"));
        }
    }
    // A few loop passes, the node's clock held, the peers answering.
    void passes(int n = 3)
    {
        int k = 0;
        loopUntil([&] {
            peers();
            return ++k > n;
        }, true);
    }
    // Loop passes, the node's clock held and the peers answering, until
    // pred holds.
    bool until(const std::function<bool()>& pred)
    {
        return loopUntil([&] {
            peers();
            return pred();
        }, true);
    }
    // A request the stack refuses at once (no Max-Forwards left) on the
    // peer's link, and the wait for its answer: what came before it on the
    // link has come.
    void barrier()
    {
        const std::string b = "barrier-" + std::to_string(++mBarriers);
        ASSERT_TRUE(peer.send(edited(message(b), "Max-Forwards: 70", "Max-Forwards: 0")));
        ASSERT_TRUE(until([&] { return !peer.finalOf(b).empty(); })) << "no 483 to " << b;
    }
    // The kind's texts, a few at a time so that no socket on the way
    // overflows, each few followed by a barrier and a slot of the node's
    // clock: what their timers do later comes a few at a time too.
    void flood(const Kind& k)
    {
        const size_t size = k.text(cid(k, 0)).size();
        // A call takes two of the call manager's 16 records, a leg each.
        const int    batch = size > 32000 ? 1 : size > 8000 || k.paced ? 4 : size > 1500 ? 10 : 25;
        for (int i = 0; i < k.count; i++) {
            ASSERT_TRUE(peer.send(k.text(cid(k, i)))) << i;
            if ((i + 1) % batch != 0 && i + 1 != k.count)
                continue;
            if (k.paced) {
                ASSERT_TRUE(until([&] {
                    for (int b = i / batch * batch; b <= i; b++)
                        if (peer.finalOf(cid(k, b)).empty())
                            return false;
                    return true;
                })) << "no answer to the batch before " << cid(k, i);
                // The call manager holds a few calls: they end before the next.
                for (int n = 0; n < 60 && held()[3] != 0; n++)
                    step(1);
            }
            ASSERT_NO_FATAL_FAILURE(barrier());
            slot();
        }
    }
    // One slot of the node's wheel, the link counted as heard.
    void slot()
    {
        if (sldc->mMsgCnt == 0)
            sldc->mMsgCnt = 1;
        for (xui32 k = 0; k < SLDC_MAX_LP_NUM; k++)
            if (sldc->mLpConnected[k] && sldc->mLpMsgCnt[k] == 0)
                sldc->mLpMsgCnt[k] = 1;
        tick();
    }
    // Turns the node's clock, the peers answering, until nothing is held
    // (or what left gives) and done holds: held requests answered or timed
    // out, calls ended, transactions past their last waits.
    bool settle(const std::function<bool()>& done = nullptr, const std::vector<xui32>& left = {}, int secs = 120)
    {
        auto over = [&] { return (left.empty() ? heldAll() == 0 : held() == left) && (!done || done()); };
        for (int s = 0; s < secs; s++) {
            passes();
            if (over())
                return true;
            step(1);
        }
        passes();
        return over();
    }
    // s seconds of the node's clock, a slot of its wheel at a time, what
    // each slot sends passed on and the peers answering: timers that fire
    // together do not meet sockets full.
    void step(int s)
    {
        advance(s, [&] {
            pump(1);
            node.ld.pump();
            peers();
            return false;
        });
    }

    // --- A call across the node: the caller's INVITE forwarded to the S-CSCF socket.
    struct Call {
        std::string cid;
        std::string fwd;      // the INVITE as the S-CSCF got it
        std::string route;    // the I-CSCF's own Record-Route value
        std::string calleeTo; // the To of the S-CSCF's answers
    };
    void forwarded(Call& c, const std::string& extra = "")
    {
        const size_t mark = scscf.got().size();
        ASSERT_TRUE(peer.send(invite(c.cid, extra)));
        std::vector<std::string> v;
        ASSERT_TRUE(until([&] { return !(v = scscf.since(mark, "INVITE ")).empty(); })) << "INVITE not forwarded";
        c.fwd = v[0];
        c.route = header(c.fwd, "Record-Route");
        c.route = c.route.substr(0, c.route.find(','));
        ASSERT_FALSE(c.route.empty()) << c.fwd;
        c.calleeTo = header(c.fwd, "To") + ";tag=sc1";
    }
    // The S-CSCF's answer to the forwarded INVITE, with the path it got.
    std::string calleeAnswer(const Call& c, const std::string& status, const std::string& to,
                             const std::string& extra = "")
    {
        return "SIP/2.0 " + status + "\r\n" + linesNamed(c.fwd, "Via") + linesNamed(c.fwd, "Record-Route") +
               "To: " + to + "\r\nFrom: " + header(c.fwd, "From") + "\r\nCall-ID: " + header(c.fwd, "Call-ID") +
               "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n" +
               extra + "Content-Length: 0\r\n\r\n";
    }
    // The caller's request in the call, as the hop before the I-CSCF.
    std::string inCall(const Call& c, const std::string& method, int cseq, const std::string& branch,
                       const std::string& extra = "")
    {
        return method + " sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
               kPeerAt + ";branch=z9hG4bK" + branch + "\r\nMax-Forwards: 70\r\nRoute: " + c.route + "\r\nTo: " +
               c.calleeTo + "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid + "\r\nCSeq: " +
               std::to_string(cseq) + " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    // Answered 200 and acknowledged across the node.
    void confirmed(Call& c)
    {
        ASSERT_NO_FATAL_FAILURE(forwarded(c));
        const size_t mark = scscf.got().size();
        ASSERT_TRUE(scscf.send(calleeAnswer(c, "200 OK", c.calleeTo)));
        ASSERT_TRUE(until([&] { return peer.finalOf(c.cid, 0, "INVITE").compare(0, 12, "SIP/2.0 200 ") == 0; }))
            << "200 not relayed";
        ASSERT_TRUE(peer.send(inCall(c, "ACK", 1, c.cid + "ack")));
        ASSERT_TRUE(until([&] { return !scscf.since(mark, "ACK ").empty(); })) << "ACK not relayed";
    }
    // The caller's BYE, answered by the S-CSCF, its 200 back.
    void hungUp(const Call& c, int cseq)
    {
        const size_t mark = peer.got().size();
        ASSERT_TRUE(peer.send(inCall(c, "BYE", cseq, c.cid + "bye")));
        ASSERT_TRUE(until([&] {
            for (const std::string& m : peer.of(c.cid, mark))
                if (m.compare(0, 8, "SIP/2.0 ") == 0 && header(m, "CSeq") == std::to_string(cseq) + " BYE")
                    return true;
            return false;
        })) << "BYE not answered";
    }
    // Ringing with a reliable 183 across the node.
    void early(Call& c)
    {
        ASSERT_NO_FATAL_FAILURE(forwarded(c));
        ASSERT_TRUE(scscf.send(calleeAnswer(c, "183 Session Progress", c.calleeTo, "Require: 100rel\r\nRSeq: 1\r\n")));
        ASSERT_TRUE(until([&] {
            for (const std::string& m : peer.of(c.cid))
                if (m.compare(0, 12, "SIP/2.0 183 ") == 0)
                    return true;
            return false;
        })) << "183 not relayed";
    }
    // The S-CSCF refuses the forwarded INVITE; the caller's ACK follows.
    void busy(const Call& c)
    {
        ASSERT_TRUE(scscf.send(calleeAnswer(c, "486 Busy Here", c.calleeTo)));
        ASSERT_TRUE(until([&] { return !peer.finalOf(c.cid, 0, "INVITE").empty(); })) << "486 not relayed";
        EXPECT_EQ(peer.finalOf(c.cid, 0, "INVITE").substr(0, 12), "SIP/2.0 486 ") << peer.finalOf(c.cid, 0, "INVITE");
    }

    // Every request of a plain kind answered since index from.
    bool allAnswered(const Kind& k, size_t from)
    {
        for (int i = 0; i < k.count; i++)
            if (peer.finalOf(cid(k, i), from).empty())
                return false;
        return true;
    }
    // Each request of a plain kind got the answer the kind names, or none.
    void expectAnswers(const Kind& k, size_t from)
    {
        for (int i = 0; i < k.count; i++) {
            const std::string c = cid(k, i);
            const std::string got = k.answer.empty() ? (peer.of(c, from).empty() ? "" : peer.of(c, from)[0])
                                                     : peer.finalOf(c, from);
            // One is enough to tell.
            if (got.compare(0, k.answer.size(), k.answer) != 0 || (k.answer.empty() && !got.empty())) {
                ADD_FAILURE() << c << " answered \"" << startLine(got) << "\", not \"" << k.answer << "...\"";
                return;
            }
        }
    }
    // The lines of one kind, in its interval and in the counts that end it:
    // a line per site in the interval, four sites at most; a count line per
    // site at most, of a site that wrote in the interval. Each short, with
    // no raw control byte. Each a tally's, or of a fault of the node named
    // for every kind or for this one, or the count of such a site; each of
    // the kind's own faults drawn.
    void expectLines(const Kind& k, const std::vector<Line>& during, const std::vector<Line>& counts)
    {
        std::vector<const NodeSite*> named;
        for (const NodeSite& n : kNodeSites)
            named.push_back(&n);
        for (const NodeSite& n : k.faults)
            named.push_back(&n);
        std::set<std::string> faultSites;
        for (const Line& l : during)
            for (const NodeSite* n : named)
                if (n->of(l))
                    faultSites.insert(l.site);
        for (const NodeSite& n : k.faults) {
            if (n.drawn) {
                EXPECT_TRUE(std::any_of(during.begin(), during.end(),
                                        [&](const Line& l) { return n.of(l) && l.level != "WAR"; }))
                    << "no line at MIN or above of " << n.src << " \"" << n.text << "\"";
            }
        }
        for (const std::vector<Line>* v : {&during, &counts})
            for (const Line& l : *v)
                EXPECT_TRUE(utIsTallyLine(l.text) || faultSites.count(l.site) != 0)
                    << "a line neither a tally's nor of a fault of the node: " << l.whole.substr(0, kLineMax);
        std::map<std::string, std::pair<int, const Line*>> bySite;
        std::map<std::string, int>                         first, told;
        for (const Line& l : during)
            first[l.site]++;
        for (const Line& l : counts)
            told[l.site]++;
        for (const std::vector<Line>* v : {&during, &counts})
            for (const Line& l : *v) {
                EXPECT_LE(l.whole.size(), kLineMax) << l.whole.substr(0, kLineMax);
                EXPECT_FALSE(rawControl(l.whole)) << l.whole.substr(0, kLineMax);
                auto& e = bySite[l.site];
                if (e.first++ == 0)
                    e.second = &l;
            }
        // Each site once: its level, its lines, its first text.
        std::string shown;
        for (const auto& [site, e] : bySite)
            shown += "\n  " + site + " " + e.second->level + " x" + std::to_string(e.first) + " " +
                     e.second->text.substr(0, 160);
        for (const auto& [site, n] : first)
            EXPECT_EQ(n, 1) << "lines of one site in an interval: " << site << shown;
        EXPECT_LE(first.size(), kKindLines) << "sites" << shown;
        for (const auto& [site, n] : told) {
            EXPECT_EQ(n, 1) << "count lines of one site: " << site << shown;
            EXPECT_EQ(first.count(site), 1u) << "a count of a site that wrote nothing: " << site << shown;
        }
    }

private:
    int    mBarriers = 0;
    size_t mRefusals = 0;
    size_t mCallerSeen = 0;
    size_t mScscfSeen = 0;
};

// Requests of the caller in a call, each count times with its own branch
// and CSeq, each answered so.
void inCallFlood(LogFloodLd& t, const LogFloodLd::Call& c, const std::string& method, const std::string& extra,
                 const std::string& status, int count)
{
    const size_t mark = t.peer.got().size();
    for (int i = 0; i < count; i++) {
        ASSERT_TRUE(t.peer.send(t.inCall(c, method, 2 + i, c.cid + method + std::to_string(i), extra)));
        if ((i + 1) % 10 == 0 || i + 1 == count) {
            ASSERT_NO_FATAL_FAILURE(t.barrier());
        }
    }
    ASSERT_TRUE(t.until([&] {
        int n = 0;
        for (const std::string& m : t.peer.of(c.cid, mark))
            n += m.compare(0, 8, "SIP/2.0 ") == 0 && m.compare(8, 1, "1") != 0;
        return n >= count;
    })) << "not every " << method << " answered";
    std::map<std::string, int> got;
    for (const std::string& m : t.peer.of(c.cid, mark))
        if (m.compare(0, 8, "SIP/2.0 ") == 0 && m.compare(8, 1, "1") != 0)
            got[startLine(m)]++;
    for (const auto& [line, n] : got)
        EXPECT_EQ(line.substr(0, status.size()), status) << n << " answered " << line;
}

// Every kind the node has been seen to write for at a peer's rate.
std::vector<Kind> corpus()
{
    const std::string host254 = utDnsName(254);
    const std::string filler = "X-Filler: " + std::string(8000, 'f') + "\r\n";
    std::vector<Kind> k;

    // --- Start lines and framing, Vias and paths the stack refuses.
    k.push_back(plain("two agreeing Content-Length values", "twocl", Nrc::Refuse,
                 [](const std::string& c) { return message(c, "Content-Length: 0\r\n"); }));
    k.push_back(plain("a request line with a trailing space", "trail", Nrc::Refuse,
                 [](const std::string& c) {
                     std::string t = message(c);
                     return t.replace(0, t.find("\r\n"), "MESSAGE sip:bob@home.test SIP/2.0 ");
                 },
                 "SIP/2.0 400 Bad Request Line"));
    k.push_back(plain("a Content-Length past the datagram", "short", Nrc::Refuse, [](const std::string& c) {
                     return edited(message(c, "Content-Type: text/plain\r\n", "hello"), "Content-Length: 5",
                                   "Content-Length: 50");
                 }));
    k.push_back(plain("a 254-character host in the Request-URI", "ruri", Nrc::Refuse,
                 [host254](const std::string& c) {
                     std::string t = message(c);
                     return t.replace(0, t.find("\r\n"), "MESSAGE sip:bob@" + host254 + " SIP/2.0");
                 },
                 "SIP/2.0 414 "));
    k.push_back(plain("a 254-character host in the Via", "viahost", Nrc::Refuse,
                 [host254](const std::string& c) { return edited(message(c), " 127.0.0.1:", " " + host254 + ":"); },
                 "SIP/2.0 400 Bad Via Header"));
    k.push_back(plain("a 64,700-byte datagram", "big", Nrc::Refuse,
                 [](const std::string& c) {
                     return message(c, "", std::string(64700 - message(c).size() - 4, 'b'));
                 },
                 "SIP/2.0 5"));
    k.push_back(plain("a request with no Via", "novia", Nrc::Refuse,
                 [](const std::string& c) { return edited(message(c), via(c), ""); }, ""));
    k.push_back(plain("an 8 KB request with no Via", "novia8k", Nrc::Refuse,
                 [filler](const std::string& c) { return edited(message(c, filler), via(c), ""); }, ""));
    k.push_back(plain("33 Vias", "vias", Nrc::Refuse, [](const std::string& c) {
                     return message(c, lines("Via", 32, [](int v) {
                                        return "SIP/2.0/UDP as" + std::to_string(v) +
                                               ".home.test:5060;branch=z9hG4bKv" + std::to_string(v);
                                    }));
                 },
                 "SIP/2.0 500 More Than 32 Via Values"));
    k.push_back(plain("33 Record-Route values", "rr", Nrc::Refuse, [](const std::string& c) {
                     return invite(c, lines("Record-Route", 33, [](int v) {
                                       return "<sip:ibcf" + std::to_string(v) + ".visited.net:5060;lr>";
                                   }));
                 },
                 "SIP/2.0 500 More Than 32 Record-Route Values"));
    k.push_back(plain("Record-Route values past a dialog's room", "rroom", Nrc::Refuse, [](const std::string& c) {
                     return invite(c, lines("Record-Route", 10, [](int v) {
                                       return "<sip:" + std::string(110, 'u') + "@ibcf" + std::to_string(v) +
                                              ".visited.net:5060;lr>";
                                   }));
                 },
                 "SIP/2.0 500 Record-Route Values Longer Than"));
    // --- Answers and requests of nothing the node keeps.
    k.push_back(plain("a stray 486 to an INVITE never sent", "s486", Nrc::Refuse,
                 [](const std::string& c) { return stray("486 Busy Here", "INVITE", c); }, ""));
    k.push_back(plain("a stray 603 to an INVITE never sent", "s603", Nrc::Refuse,
                 [](const std::string& c) { return stray("603 Decline", "INVITE", c); }, ""));
    k.push_back(plain("a 200 to a MESSAGE that matches nothing", "s200", Nrc::Refuse,
                 [](const std::string& c) { return stray("200 OK", "MESSAGE", c); }, ""));
    k.push_back(plain("a BYE of no dialog", "nodlgbye", Nrc::Refuse,
                 [](const std::string& c) { return noDialog("BYE", c, ""); }, "SIP/2.0 481 "));
    k.push_back(plain("a re-INVITE of no dialog", "nodlginv", Nrc::Refuse,
                 [](const std::string& c) {
                     return noDialog("INVITE", c, "Contact: <sip:alice@" + kPeerAt + ">\r\n");
                 },
                 "SIP/2.0 481 "));
    k.push_back(plain("a CANCEL of no transaction", "cancel", Nrc::Refuse,
                 [](const std::string& c) { return request("CANCEL", c); }, "SIP/2.0 481 "));

    // --- Registrations the node refuses or cannot serve.
    k.push_back(plain("a REGISTER from a visited network not allowed", "roam", Nrc::RoamRefused,
                 [](const std::string& c) { return registerOf(c); }));
    k.push_back(plain("a REGISTER without P-Visited-Network-ID", "novnid", Nrc::RoamRefused,
                 [](const std::string& c) { return registerOf(c, "", ""); }));
    k.push_back(plain("a REGISTER the routing block refuses, roaming not allowed", "roamcode", Nrc::RoamRefused,
                 [](const std::string& c) { return registerOf(c); }, "SIP/2.0 403 "));
    k.back().fcs = {FC_cx_roaming_not_allowed};
    // The routing block down: a fault of the node, not the peer's.
    k.push_back(plain("a REGISTER while the routing block fails", "roamdown", Nrc::RoamRefused,
                 [](const std::string& c) { return registerOf(c); }));
    k.back().fcs = {FC_temp_fail, FC_overload_st, FC_resource_unavailable, FC_internal_communication_problem};
    k.back().faults = {{"ZoveNrc", "the routing block failed", true}};
    k.push_back(plain("a REGISTER of a user the HSS does not know", "reguser", Nrc::UserUnknown,
                 [](const std::string& c) { return registerOf(c); }));
    k.push_back(plain("a MESSAGE to a user the HSS does not know", "msguser", Nrc::UserUnknown,
                 [](const std::string& c) { return message(c); }));
    k.push_back(plain("a REGISTER whose Digest Authorization does not decode", "baddigest", Nrc::Route,
                 [](const std::string& c) {
                     return registerOf(c, "Authorization: Digest username=\"alice@home.test, realm=home.test,,\r\n");
                 },
                 "SIP/2.0 400 "));
    // Read past: the user name is all the node takes of credentials.
    k.push_back(plain("a REGISTER whose nonce is 4,000 bytes", "bignonce", Nrc::Route,
                 [](const std::string& c) {
                     return registerOf(c, "Authorization: Digest username=\"alice@home.test\", realm=\"home.test\", "
                                          "nonce=\"" + std::string(4000, 'n') +
                                              "\", uri=\"sip:home.test\", response=\"abc0123456789def\"\r\n");
                 },
                 "SIP/2.0 200 "));
    k.push_back(plain("a REGISTER whose P-Charging-Vector does not decode", "badpcv", Nrc::Refuse,
                 [](const std::string& c) {
                     return registerOf(c, "P-Charging-Vector: icid-value=;;orig-ioi=\"open;=;=\r\n");
                 }));
    k.push_back(plain("a REGISTER with Feature-Caps", "fcaps", Nrc::Refuse, [](const std::string& c) {
                     return registerOf(c, "Feature-Caps: *;+g.3gpp.trf=\"<sip:trf.visited.test;lr>\";"
                                          "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"\r\n");
                 }));
    // --- Values past what the node keeps: refused naming the header.
    k.push_back(plain("a REGISTER whose P-Visited-Network-ID is 100 characters", "vnid100", Nrc::Route,
                 [](const std::string& c) { return registerOf(c, "", "\"" + utDnsName(98) + "\""); },
                 "SIP/2.0 400 P-Visited-Network-ID"));
    k.push_back(plain("a REGISTER whose icid-value is 200 characters", "icid200", Nrc::Route,
                 [](const std::string& c) {
                     return registerOf(c, "P-Charging-Vector: icid-value=" + std::string(200, 'i') +
                                              ";orig-ioi=visited.ioi\r\n");
                 },
                 "SIP/2.0 400 P-Charging-Vector"));
    k.push_back(plain("a REGISTER whose P-ZQ-UE-IP is 100 characters", "zq100", Nrc::Route,
                 [](const std::string& c) { return registerOf(c, "P-ZQ-UE-IP: " + utDnsName(100) + "\r\n"); }));
    k.push_back(plain("an INVITE whose Call-ID is 128 characters", "longcid", Nrc::Route,
                 [](const std::string& c) {
                     return edited(invite(c), ";branch=z9hG4bK" + c,
                                   ";branch=z9hG4bKlong" + std::to_string(std::hash<std::string>{}(c)));
                 },
                 "SIP/2.0 486 "));
    k.back().cidLen = 128;
    k.back().scscfAnswer = "486 Busy Here";
    k.back().paced = true;
    k.back().count = kEach / 4;
    k.push_back(plain("a MESSAGE whose top Route has a 254-character host", "msgroute254", Nrc::Route,
                 [host254](const std::string& c) { return message(c, "Route: <sip:" + host254 + ";lr>\r\n"); },
                 "SIP/2.0 400 Bad Route Header"));
    k.push_back(plain("a REGISTER whose top Route has a 254-character host", "regroute254", Nrc::Route,
                 [host254](const std::string& c) { return registerOf(c, "Route: <sip:" + host254 + ";lr>\r\n"); },
                 "SIP/2.0 400 Bad Route Header"));
    k.push_back(plain("a MESSAGE whose top Route does not read", "badroute", Nrc::Route,
                 [](const std::string& c) { return message(c, "Route: <sip:127.0.0.1:5060;lr\r\n"); },
                 "SIP/2.0 400 Bad Route Header"));
    // --- Sizes: what the forwarded copy cannot hold is refused at once.
    k.push_back(plain("a MESSAGE of 18,432 bytes", "msg18k", Nrc::Route,
                 [](const std::string& c) {
                     const std::string t = message(c, "Content-Type: text/plain\r\n", "x");
                     const size_t      body = 18432 - (t.size() - 1) - 4;
                     return message(c, "Content-Type: text/plain\r\n", std::string(body, 'x'));
                 },
                 "SIP/2.0 513 "));
    k.push_back(plain("an INVITE of about 18.4 KB", "inv18k", Nrc::Route,
                 [](const std::string& c) { return invite(c, "X-Filler: " + std::string(18300, 'f') + "\r\n"); },
                 "SIP/2.0 513 "));
    k.back().paced = true;
    k.push_back(plain("an INVITE of about 30 KB", "inv30k", Nrc::Route,
                 [](const std::string& c) { return invite(c, "X-Filler: " + std::string(30000, 'f') + "\r\n"); },
                 "SIP/2.0 513 "));
    k.back().paced = true;
    // --- What the stack answers itself, and what it must never answer.
    k.push_back(plain("a MESSAGE with a To of 1 KB and Max-Forwards 0", "longto", Nrc::Refuse,
                 [](const std::string& c) {
                     return edited(edited(message(c), "Max-Forwards: 70", "Max-Forwards: 0"), "To: <sip:bob@home.test>",
                                   "To: \"" + std::string(1000, 'b') + "\" <sip:bob@home.test>");
                 },
                 "SIP/2.0 483 "));
    k.push_back(plain("an ACK after an LF, its request line refused", "lfack", Nrc::Refuse,
                 [](const std::string& c) {
                     return "\n" + edited(request("ACK", c), "ACK sip:bob@home.test SIP/2.0",
                                          "ACK  sip:bob@home.test SIP/2.0");
                 },
                 ""));
    k.push_back(plain("an ACK after a CR, a NUL among its headers", "crack", Nrc::Refuse,
                 [](const std::string& c) { return "\r" + request("ACK", c, std::string("Subject: a\0b\r\n", 14)); },
                 ""));
    k.push_back(plain("a 200 after an LF, a NUL among its headers", "lf200", Nrc::Refuse,
                 [](const std::string& c) {
                     return "\n" + edited(stray("200 OK", "MESSAGE", c), "Content-Length",
                                          std::string("Subject: a\0b\r\nContent-Length", 28));
                 },
                 ""));
    k.push_back(plain("a MESSAGE after LF LF, a NUL among its headers", "lflfnul", Nrc::Refuse,
                 [](const std::string& c) { return "\n\n" + message(c, std::string("Subject: a\0b\r\n", 14)); },
                 "SIP/2.0 400 NUL Byte in Header"));
    k.push_back(plain("a MESSAGE after LF CR LF, a NUL among its headers", "lfcrlfnul", Nrc::Refuse,
                 [](const std::string& c) { return "\n\r\n" + message(c, std::string("Subject: a\0b\r\n", 14)); },
                 "SIP/2.0 400 NUL Byte in Header"));
    // --- Routine requests the routing block refuses, or never answers.
    k.push_back(plain("a MESSAGE the routing block refuses", "nrcfail", Nrc::Refuse,
                 [](const std::string& c) { return message(c); }));
    k.push_back(plain("an INVITE the routing block refuses", "nrcfailinv", Nrc::Refuse,
                 [](const std::string& c) { return invite(c); }));
    k.back().paced = true;
    // A call set up each time: fewer.
    k.back().count = kEach / 4;
    k.push_back(plain("a MESSAGE whose routing query is never answered", "nrcsilent", Nrc::Silent,
                 [](const std::string& c) { return message(c); }));
    k.back().faults = {{"ZoveTrBcsm", "NRC query TIMEOUT", true}};
    k.push_back(plain("a MESSAGE while the routing block fails", "nrcdown", Nrc::Refuse,
                 [](const std::string& c) { return message(c); }));
    k.back().fcs = {FC_temp_fail, FC_overload_st, FC_resource_unavailable, FC_internal_communication_problem};
    k.back().faults = {{"ZoveNrc", "the routing block failed", true}};
    k.push_back(plain("an INVITE while the routing block fails", "nrcdowninv", Nrc::Refuse,
                 [](const std::string& c) { return invite(c); }));
    k.back().paced = true;
    k.back().count = kEach / 4;
    k.back().fcs = {FC_temp_fail, FC_overload_st, FC_resource_unavailable, FC_internal_communication_problem};
    k.back().faults = {{"ZoveNrc", "the routing block failed", true}};
    // --- Calls forwarded: each needs its own exchange with the S-CSCF.
    k.push_back(plain("an INVITE with Authorization or Proxy-Authorization", "invauth", Nrc::Route,
                 [](const std::string& c) {
                     const bool proxy = c.back() % 2 == 0;
                     return invite(c, std::string(proxy ? "Proxy-Authorization" : "Authorization") +
                                          ": Digest username=\"alice@home.test\", realm=\"home.test\", "
                                          "nonce=\"bm90LWlzc3VlZC1oZXJl\", uri=\"sip:bob@home.test\", "
                                          "response=\"0123456789abcdef0123456789abcdef\"\r\n");
                 },
                 "SIP/2.0 486 "));
    k.back().scscfAnswer = "486 Busy Here";
    k.back().paced = true;
    k.back().count = kEach / 4;
    // The callee's 200 without a Contact the node can keep, or with a
    // Record-Route it cannot hold: its error, 502.
    const std::string scscfRoute = "Record-Route: <sip:127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ";lr>\r\n";
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n";
    std::string       rr40;
    for (int i = 0; i < 40; i++)
        rr40 += "Record-Route: <sip:hop" + std::to_string(i) + ".home.test;lr>\r\n";
    const struct {
        const char* what;
        const char* tag;
        std::string lines;
    } unusable[] = {
        {"INVITEs the S-CSCF answers 200 without Contact", "oknocontact", scscfRoute},
        {"INVITEs the S-CSCF answers 200 whose Contact does not read", "okbadcontact",
         scscfRoute + "Contact: <garbage<<>\r\n"},
        {"INVITEs the S-CSCF answers 200 with Contact *", "okstarcontact", scscfRoute + "Contact: *\r\n"},
        {"INVITEs the S-CSCF answers 200 whose Record-Route does not read", "okbadrr",
         "Record-Route: <sip:@@;;lr\r\n" + contact},
        {"INVITEs the S-CSCF answers 200 with 40 Record-Route values", "okrr40", rr40 + contact},
    };
    for (const auto& t : unusable) {
        k.push_back(plain(t.what, t.tag, Nrc::Route, [](const std::string& c) { return invite(c); }, "SIP/2.0 502 "));
        k.back().scscfAnswer = "200 OK";
        k.back().scscfLines = t.lines;
        k.back().paced = true;
        k.back().count = kEach / 4;
    }
    // A callee that echoes no Record-Route: its 200 still reaches the caller.
    k.push_back(plain("INVITEs the S-CSCF answers 200 without Record-Route", "okrr0", Nrc::Route,
                 [](const std::string& c) { return invite(c); }, "SIP/2.0 200 "));
    k.back().scscfAnswer = "200 OK";
    k.back().scscfLines = contact;
    k.back().paced = true;
    k.back().count = kEach / 4;

    // --- Kinds that need steps of their own.
    k.push_back(stepped("repeated ACKs in a confirmed dialog", "reack", Nrc::Route,
                 [](LogFloodLd& t, const Kind& kd) {
                     LogFloodLd::Call c;
                     c.cid = t.cid(kd, 0);
                     ASSERT_NO_FATAL_FAILURE(t.confirmed(c));
                     const std::string ack = t.inCall(c, "ACK", 1, c.cid + "ack");
                     for (int i = 0; i < kd.count; i++) {
                         ASSERT_TRUE(t.peer.send(ack));
                         if ((i + 1) % 10 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     ASSERT_NO_FATAL_FAILURE(t.hungUp(c, 2));
                 }));
    // PRACKs in an early dialog whose RAck is missing or names nothing of it.
    const struct {
        const char* what;
        const char* tag;
        const char* rack;
        const char* answer;
    } pracks[] = {
        {"PRACKs without RAck in an early dialog", "norack", "", "SIP/2.0 400 Missing RAck Header"},
        {"PRACKs whose RAck names no provisional", "badrack", "RAck: 9 1 INVITE\r\n", "SIP/2.0 481 "},
        {"PRACKs whose RAck names no transaction of the dialog", "notrsrack", "RAck: 1 7 INVITE\r\n",
         "SIP/2.0 481 "},
    };
    for (const auto& p : pracks)
        k.push_back(stepped(p.what, p.tag, Nrc::Route, [p](LogFloodLd& t, const Kind& kd) {
            LogFloodLd::Call c;
            c.cid = t.cid(kd, 0);
            ASSERT_NO_FATAL_FAILURE(t.early(c));
            ASSERT_NO_FATAL_FAILURE(inCallFlood(t, c, "PRACK", p.rack, p.answer, kd.count));
            ASSERT_NO_FATAL_FAILURE(t.busy(c));
        }));
    k.push_back(stepped("INFOs in an early dialog", "earlyinfo", Nrc::Route,
                 [](LogFloodLd& t, const Kind& kd) {
                     LogFloodLd::Call c;
                     c.cid = t.cid(kd, 0);
                     ASSERT_NO_FATAL_FAILURE(t.early(c));
                     ASSERT_NO_FATAL_FAILURE(inCallFlood(t, c, "INFO", "", "SIP/2.0 ", kd.count));
                     ASSERT_NO_FATAL_FAILURE(t.busy(c));
                 }));
    k.push_back(stepped("a forwarded INVITE that comes back", "loop", Nrc::Route,
                 [](LogFloodLd& t, const Kind& kd) {
                     LogFloodLd::Call c;
                     c.cid = t.cid(kd, 0);
                     ASSERT_NO_FATAL_FAILURE(t.forwarded(c));
                     const size_t sl = c.fwd.find("\r\n") + 2;
                     const size_t mark = t.scscf.got().size();
                     for (int i = 0; i < kd.count; i++) {
                         ASSERT_TRUE(t.scscf.send(c.fwd.substr(0, sl) + "Via: SIP/2.0/UDP 127.0.0.1:" +
                                                  std::to_string(trtest::kLdScscfPort) + ";branch=z9hG4bKloop" +
                                                  std::to_string(i) + "\r\n" + c.fwd.substr(sl)));
                         if ((i + 1) % 10 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     std::vector<std::string> loops;
                     EXPECT_TRUE(t.until([&] {
                         return (int)(loops = t.scscf.since(mark, "SIP/2.0 482 ")).size() >= kd.count;
                     })) << loops.size() << " answered 482";
                     EXPECT_TRUE(t.scscf.since(mark, "INVITE ").empty()) << "the looped INVITE forwarded";
                     ASSERT_NO_FATAL_FAILURE(t.busy(c));
                 }));
    k.push_back(stepped("1xx whose To tag is over 64 characters", "longtag", Nrc::Route,
                 [](LogFloodLd& t, const Kind& kd) {
                     LogFloodLd::Call c;
                     c.cid = t.cid(kd, 0);
                     ASSERT_NO_FATAL_FAILURE(t.forwarded(c));
                     for (int i = 0; i < kd.count; i++) {
                         const std::string tag = std::to_string(i) + std::string(80, 't');
                         ASSERT_TRUE(t.scscf.send(t.calleeAnswer(c, "183 Session Progress",
                                                                 header(c.fwd, "To") + ";tag=" + tag)));
                         if ((i + 1) % 10 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     // The call still waits for its answer, and gets it.
                     ASSERT_NO_FATAL_FAILURE(t.busy(c));
                 }));
    k.push_back(stepped("forged forks of a call, their BYEs never answered", "fork", Nrc::Route,
                 [](LogFloodLd& t, const Kind& kd) {
                     LogFloodLd::Call c;
                     c.cid = t.cid(kd, 0);
                     ASSERT_NO_FATAL_FAILURE(t.confirmed(c));
                     for (int i = 0; i < kd.count; i++) {
                         ASSERT_TRUE(t.scscf.send(
                             t.calleeAnswer(c, "200 OK", header(c.fwd, "To") + ";tag=fork" + std::to_string(i))));
                         if ((i + 1) % 10 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     // The forks' BYEs run to their end unanswered first.
                     t.step(40);
                     ASSERT_NO_FATAL_FAILURE(t.hungUp(c, 2));
                 }));
    // Re-INVITEs either way in a confirmed call, each answered first by
    // 200s of other To tags (devices the call never had), then by its own:
    // the other tags' are ended by the stack within the re-INVITE's bound
    // of forks and the rest counted; the own 200 and its ACK are relayed.
    for (const bool fromCaller : {true, false})
        k.push_back(stepped(fromCaller ? "a caller's re-INVITEs answered 200 by other tags first"
                                       : "a callee's re-INVITEs answered 200 by other tags first",
                            fromCaller ? "reinvtags" : "calleereinvtags", Nrc::Route,
                            [fromCaller](LogFloodLd& t, const Kind& kd) {
            LogFloodLd::Call c;
            c.cid = t.cid(kd, 0);
            ASSERT_NO_FATAL_FAILURE(t.confirmed(c));
            constexpr int kRounds = 4;
            const std::string callee = "sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
            Udp&              sender = fromCaller ? t.peer : t.scscf;
            Udp&              answerer = fromCaller ? t.scscf : t.peer;
            const std::string ownTag = fromCaller ? ";tag=sc1" : ";tag=ue1";
            for (int r = 0; r < kRounds; r++) {
                const int         cseq = 2 + r;
                const std::string branch = c.cid + "reinv" + std::to_string(r);
                const std::string reinv =
                    fromCaller ? t.inCall(c, "INVITE", cseq, branch, "Contact: <sip:alice@" + kPeerAt + ">\r\n")
                               : "INVITE sip:alice@" + kPeerAt + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                     std::to_string(trtest::kLdScscfPort) + ";branch=z9hG4bK" + branch +
                                     "\r\nMax-Forwards: 70\r\nRoute: " + c.route + "\r\nFrom: " + c.calleeTo +
                                     "\r\nTo: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid + "\r\nCSeq: " +
                                     std::to_string(cseq) + " INVITE\r\nContact: <" + callee +
                                     ">\r\nContent-Length: 0\r\n\r\n";
                size_t mark = answerer.got().size();
                ASSERT_TRUE(sender.send(reinv));
                std::vector<std::string> got;
                ASSERT_TRUE(t.until([&] { return !(got = answerer.since(mark, "INVITE ")).empty(); }))
                    << "re-INVITE not relayed";
                const std::string own = answerTo(got[0], "200 OK", "", "Contact: <" +
                                                 (fromCaller ? callee : "sip:alice@" + kPeerAt) + ">\r\n");
                for (int i = 0; i < kd.count / kRounds; i++) {
                    std::string other = own;
                    other.replace(other.find(ownTag), ownTag.size(), ";tag=other" + std::to_string(i));
                    ASSERT_TRUE(answerer.send(other));
                    if ((i + 1) % 10 == 0) {
                        ASSERT_NO_FATAL_FAILURE(t.barrier());
                    }
                }
                const size_t senderMark = sender.got().size();
                ASSERT_TRUE(answerer.send(own));
                ASSERT_TRUE(t.until([&] {
                    for (const std::string& m : sender.since(senderMark, "SIP/2.0 200 "))
                        if (header(m, "CSeq") == std::to_string(cseq) + " INVITE")
                            return true;
                    return false;
                })) << "the re-INVITE's own 200 not relayed";
                mark = answerer.got().size();
                std::string ack = reinv;
                ack.replace(0, 6, "ACK");
                ack.replace(ack.find(branch), branch.size(), branch + "ack");
                ack.replace(ack.find(std::to_string(cseq) + " INVITE"), std::to_string(cseq).size() + 7,
                            std::to_string(cseq) + " ACK");
                ASSERT_TRUE(sender.send(ack));
                ASSERT_TRUE(t.until([&] {
                    for (const std::string& m : answerer.since(mark, "ACK "))
                        if (header(m, "To").find(ownTag) != std::string::npos)
                            return true;
                    return false;
                })) << "the re-INVITE's ACK not relayed";
                // The other tags' BYEs answered as their devices would.
                for (const std::string& b : answerer.since(0, "BYE "))
                    if (header(b, "Call-ID") == c.cid && header(b, "To").find(";tag=other") != std::string::npos)
                        (void)answerer.send(answerTo(b, "200 OK"));
            }
            ASSERT_NO_FATAL_FAILURE(t.hungUp(c, fromCaller ? 2 + kRounds : 2));
        }));
    // The bound on requests in progress: one held, the next refused, the
    // held one answered, the next admitted and held, and so on.
    k.push_back(stepped("admissions around the bound on requests in progress", "bound", Nrc::Refuse,
                 [](LogFloodLd& t, const Kind& kd) {
                     zoveTrSetWaitMax(1);
                     std::string held = t.cid(kd, 0) + "h";
                     ASSERT_TRUE(t.peer.send(message(held)));
                     ASSERT_TRUE(t.until([&] { return t.store->mTrMgr->mGetHoldEntryNum() == 1; }));
                     for (int i = 0; i < kd.count; i++) {
                         const std::string refused = t.cid(kd, i);
                         ASSERT_TRUE(t.peer.send(message(refused)));
                         ASSERT_TRUE(t.until([&] { return !t.peer.finalOf(refused).empty(); }));
                         EXPECT_EQ(t.peer.finalOf(refused).substr(0, 12), "SIP/2.0 503 ") << i;
                         t.answerQueries(&t.answered);
                         ASSERT_TRUE(t.until([&] { return !t.peer.finalOf(held).empty(); })) << held;
                         ASSERT_TRUE(t.until([&] { return t.store->mTrMgr->mGetHoldEntryNum() == 0; }));
                         held = t.cid(kd, i + 1) + "h";
                         ASSERT_TRUE(t.peer.send(message(held)));
                         ASSERT_TRUE(t.until([&] { return t.store->mTrMgr->mGetHoldEntryNum() == 1; }));
                     }
                     zoveTrSetWaitMax(0);
                     t.answerQueries(&t.answered);
                     ASSERT_TRUE(t.until([&] { return !t.peer.finalOf(held).empty(); })) << held;
                 }));
    k.back().holdQueries = true;
    k.back().grows = true;
    // Each round waits for three answers in turn: fewer.
    k.back().count = kEach / 8;
    // Requests held waiting for their routing query fill a request table
    // that cannot grow; the flood meets it full, then the held requests are
    // answered.
    k.push_back(stepped("requests meeting the request table full", "full", Nrc::Refuse,
                 [](LogFloodLd& t, const Kind& kd) {
                     BcmITrCtxMgr* tr = t.store->mTrMgr;
                     tr->mChangeGrowNum(0);
                     const xui32 room = tr->mMaxBucketNum - tr->mGetHoldEntryNum();
                     for (xui32 i = 0; i < room; i++) {
                         ASSERT_TRUE(t.peer.send(message(t.cid(kd, (int)i) + "hold")));
                         if ((i + 1) % 25 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     ASSERT_TRUE(t.until([&] { return tr->mGetHoldEntryNum() == tr->mMaxBucketNum; }));
                     for (int i = 0; i < kd.count; i++) {
                         ASSERT_TRUE(t.peer.send(message(t.cid(kd, i))));
                         if ((i + 1) % 10 == 0) {
                             ASSERT_NO_FATAL_FAILURE(t.barrier());
                         }
                     }
                     for (int i = 0; i < kd.count; i++)
                         EXPECT_EQ(t.peer.finalOf(t.cid(kd, i)).substr(0, 12), "SIP/2.0 500 ") << i;
                     tr->mChangeGrowNum(BCM_ICSCF_TR_GROW);
                     t.answerQueries(&t.answered);
                     ASSERT_TRUE(t.until([&] { return tr->mGetHoldEntryNum() == 0; }));
                 }));
    k.back().holdQueries = true;
    k.back().grows = true;
    return k;
}

// Each kind of the corpus, 200 times (200 messages in one call for the kinds
// inside a call; 50 where each needs a call of its own, 25 rounds at the
// bound): at WARN or above, from every module, while the kind is sent and
// settled, a call site writes at most one line per interval of the logger's
// limit and a kind draws lines from at most four sites; each site's count
// of the rest comes in at most one line more when the interval ends. Every
// line is a tally's or a named fault of the node's (and its count): a
// peer's own outcome writes none; a kind that meets a fault of the node
// (the routing block down or silent) draws its line. No line is long
// enough to carry a message or holds a raw control byte. Each kind gets the
// answer that fits, and once it is settled the node holds nothing of it.
// Sites and tallies start afresh with the fixture, whatever ran before in
// the process. LOGFLOOD_KINDS=tag,tag runs those rows alone.
TEST_F(LogFloodLd, ACorpusOfKindsDrawsAFewLinesEachAndTheAnswersThatFit)
{
    ASSERT_TRUE(peer.open(kPeerPort));
    ASSERT_TRUE(scscf.open(trtest::kLdScscfPort));
    // A first flood, not read, grows the node's tables to what the kinds
    // hold at once, as a node under load has them: requests held waiting for
    // their routing query, then refused, their transactions kept until their
    // last wait.
    Kind growth = plain("growth", "growth", Nrc::Refuse, [](const std::string& c) { return message(c); });
    growth.count = 300;
    growth.holdQueries = true;
    growing = true;
    kind = &growth;
    ASSERT_NO_FATAL_FAILURE(flood(growth));
    kind = nullptr;
    ASSERT_TRUE(settle()) << heldText();
    const std::vector<Kind> kinds = corpus();
    for (const Kind& k : kinds) {
        if (!k.grows)
            continue;
        kind = &k;
        ASSERT_NO_FATAL_FAILURE(k.drive(*this, k));
        kind = nullptr;
        ASSERT_TRUE(settle()) << heldText();
    }
    growing = false;

    // What the growth held is told before the log is read.
    const xi64 quiet = 2 * std::max<xi64>(uLogSiteSecs(), ULOG_TALLY_SECS);
    tallyClock.advance(quiet);
    uLogTallyFlush();
    ULogCapture log("logflood", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    size_t         read = 0;
    // The log's lines since the last read; what is no line of the log's own
    // is told.
    auto fresh = [&] {
        // Raw: what the node's own sweep tells after the quiet is checked.
        const std::string        t = log.raw();
        std::vector<std::string> broken;
        std::vector<Line>        v = linesOf(t.substr(std::min(read, t.size())), &broken);
        read = t.size();
        EXPECT_TRUE(broken.empty()) << broken.size() << " lines the log did not begin, the first: "
                                    << (broken.empty() ? "" : broken[0].substr(0, kLineMax));
        return v;
    };
    const char* only = getenv("LOGFLOOD_KINDS");
    for (const Kind& k : kinds) {
        if (only != nullptr && ("," + std::string(only) + ",").find("," + std::string(k.tag) + ",") == std::string::npos)
            continue;
        SCOPED_TRACE(k.what);
        kind = &k;
        // A new interval for each kind: the last one's spells are over.
        tallyClock.advance(quiet);
        uLogTallyTick();
        const size_t             callerMark = peer.got().size();
        const std::vector<xui32> before = held();
        // A kind that stops half way is told, and the next ones still run.
        if (k.drive) {
            EXPECT_NO_FATAL_FAILURE(k.drive(*this, k));
        } else {
            EXPECT_NO_FATAL_FAILURE(flood(k));
        }
        EXPECT_TRUE(settle([&] { return k.drive || k.answer.empty() || allAnswered(k, callerMark); }, before))
            << "held after: " << heldText();
        const std::vector<Line> during = fresh();
        // Quiet for two intervals: every site and tally tells what it held.
        tallyClock.advance(quiet);
        uLogTallyTick();
        expectLines(k, during, fresh());
        if (!k.drive) {
            expectAnswers(k, callerMark);
        }
        kind = nullptr;
    }
    EXPECT_EQ(heldAll(), 0u) << heldText();
}

} // namespace
