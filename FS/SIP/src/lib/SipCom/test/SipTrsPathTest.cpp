// Receive and send paths of the transaction layer in relay mode: matching
// and new server transactions, the top Via and its branch, the builders,
// stray responses and ACKs, and the send rules.
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "SipTrsTestUtil.h"

#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "ULogTallyClock.h"

using namespace siptest;

namespace {

// What a receive handler saw of the message while it was alive.
struct Seen {
    SipTrsId    trsId;
    xui32       vias;
    std::string topVia;
    std::string startLine;
};
std::vector<Seen>                             gSeen;
std::function<void(SipTrsId, SipMsgId)>       gOnRecv;
std::vector<xui32>                            gBitInUser;   // bit 0 of bit_mask seen by user code

std::string hdr(SipMsgId id, const char* name, xui32 idx = 0)
{
    SipMsgHdrValue v{nullptr, 0};
    std::string    n(name);
    if (sipMsgGetHdrValue(id, n.data(), &v, idx) != sipRtn_OK)
        return "";
    return std::string(v.mValue, v.mLength);
}

xui32 hdrCount(SipMsgId id, const char* name)
{
    xui32       n = 0;
    std::string s(name);
    sipMsgGetHdrValueCount(id, s.data(), &n);
    return n;
}

void seeRecv(SipEntity*, SipTrsId trsId, SipMsgId msgId, SipTpInfo, xc8*, xui32, void*)
{
    gSeen.push_back({trsId, hdrCount(msgId, "Via"), hdr(msgId, "Via"), hdr(msgId, "StartLine")});
    if (gEnt != nullptr)
        gBitInUser.push_back(gEnt->mTrsEntity->bit_mask & 1u);
    if (gOnRecv)
        gOnRecv(trsId, msgId);
}

std::function<SipUserType(SipMsgId)> gOnSelect;

SipUserType selectHook(SipEntity*, SipTrsId trsId, SipTpInfo, SipMsgId msgId)
{
    gSelectCalls++;
    gSelectTrsId = trsId;
    if (gEnt != nullptr)
        gBitInUser.push_back(gEnt->mTrsEntity->bit_mask & 1u);
    return gOnSelect ? gOnSelect(msgId) : gSelect;
}

// A request as a user hands it to the stack: no Via yet.
std::string userRequest(const std::string& method, const std::string& extra = "",
                        bool contentLength = true)
{
    return method + " sip:bob@example.com SIP/2.0\r\nFrom: <sip:a@example.com>;tag=1\r\n"
                    "To: <sip:bob@example.com>\r\nCall-ID: u1\r\nCSeq: 7 " +
           (method == "ACK" ? std::string("ACK") : method) + "\r\n" + extra +
           (contentLength ? "Content-Length: 0\r\n" : "") + "\r\n";
}

// The request with the To of a dialog (its header value and tag).
std::string withTo(std::string req, const std::string& to)
{
    req.replace(req.find("To: <sip:bob@example.com>"), 25, "To: " + to);
    return req;
}

std::string branchOf(const std::string& text)
{
    std::smatch m;
    std::regex  re("\r\nVia: [^\r]*;branch=([^;\r]+)");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

std::string topViaOf(const std::string& text)
{
    std::smatch m;
    std::regex  re("\r\nVia: ([^\r]*)");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

// A final answer to an INVITE of Call-ID s1, through via.
std::string strayAnswer(int code, const std::string& via, const std::string& extra)
{
    return "SIP/2.0 " + std::to_string(code) + " X\r\nVia: " + via +
           "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=t9\r\n"
           "Call-ID: s1\r\nCSeq: 4 INVITE\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

xui32 heldMessages()
{
    xui32 hold = 0;
    sipMsgGetHoldNum(&hold, nullptr);
    return hold;
}

// The URL-safe alphabet back to bytes, for the id's fields.
std::vector<xuc8> unB64(const std::string& s)
{
    const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<xuc8> out;
    xui32             acc = 0;
    int               bits = 0;
    for (char c : s) {
        size_t v = a.find(c);
        if (v == std::string::npos)
            break;
        acc = (acc << 6) | (xui32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((xuc8)(acc >> bits));
        }
    }
    return out;
}

timeval gFixedTime{1765584000, 123456};
int     fixedTime(timeval* tv)
{
    *tv = gFixedTime;
    return 0;
}

class PathTest : public TrsTest {
protected:
    void SetUp() override
    {
        TrsTest::SetUp();
        gSeen.clear();
        gOnRecv = nullptr;
        gOnSelect = nullptr;
        gBitInUser.clear();
    }
    void TearDown() override
    {
        gOnRecv = nullptr;
        gOnSelect = nullptr;
        TrsTest::TearDown();
    }
    void startPath()
    {
        start();
        te->mTrsRecvFn = seeRecv;
        ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
    }
    // A user message, not registered for the fixture's clean-up: the stack owns it once sent.
    static SipMsgId userMsg(const std::string& text)
    {
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK)
            << text;
        return id;
    }
    static std::string encode(SipMsgId id)
    {
        std::vector<xc8> buf(SIP_TRS_ENC_BUFF_LEN);
        xui32            n = 0;
        EXPECT_EQ(sipMsgEncode(id, buf.data(), (xui32)buf.size(), &n), sipRtn_OK);
        return std::string(buf.data(), n);
    }
    // A client transaction that sent the given request; its sent text.
    SipTrsId sendRequest(const std::string& text, SipProtocol p = sipProtocol_udp, xui8 clust = 0,
                         SipRtn want = sipRtn_OK)
    {
        SipTrsId id = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(p, clust), nullptr, &id, sipUserType_App), sipRtn_OK);
        SipMsgId m = userMsg(text);
        SipRtn   r = sipTrsSend(ent, id, m, nullptr, nullptr, nullptr);
        EXPECT_EQ(r, want);
        if (r != sipRtn_OK)
            sipMsgDelete(m);
        return id;
    }
    // The answer to the last sent request, through its top Via.
    std::string answer(int code, const std::string& method, const std::string& extra = "")
    {
        std::string via = topViaOf(gSent.back().text);
        return "SIP/2.0 " + std::to_string(code) + " X\r\nVia: " + via +
               "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=9\r\n"
               "Call-ID: u1\r\nCSeq: 7 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    // Ends the INVITEs' transactions and turns the wheel past timer M:
    // nothing is held, every block is back in its pool.
    void endPastTimerM(const std::vector<SipTrsId>& invs)
    {
        for (SipTrsId id : invs) {
            ASSERT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
        }
        run(33000);
        EXPECT_EQ(liveTrs(), 0u);
        EXPECT_EQ(te->mTextPool.mCount(), te->mTextPool.mFreeNum());
        EXPECT_EQ(te->mReAckPool.mCount(), te->mReAckPool.mFreeNum());
    }
    SipTrsId lastServerId() const
    {
        for (auto it = gSeen.rbegin(); it != gSeen.rend(); ++it)
            if (it->trsId != 0)
                return it->trsId;
        return 0;
    }
};

const std::string kRegister =
    "REGISTER sip:ims.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP ue.example.com:5070;branch=z9hG4bKreg1\r\n"
    "Via: SIP/2.0/UDP pcscf.example.com;branch=z9hG4bKp1\r\n"
    "Record-Route: <sip:rr1.example.com;lr>\r\n"
    "From: <sip:u@example.com>;tag=f1\r\nTo: <sip:u@example.com>\r\nCall-ID: r1\r\n"
    "CSeq: 3 REGISTER\r\nP-Trc-Info: trace-7\r\nContent-Length: 0\r\n\r\n";

// --- Receive, answer, absorb ------------------------------------------------------

TEST_F(PathTest, RegisterIsAnsweredEndToEndAndItsRetransmissionAbsorbed)
{
    startPath();
    xui32 before = heldMessages();
    ASSERT_EQ(push(kRegister, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    SipTrsId id = gSeen[0].trsId;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(heldMessages(), before);
    SipTpInfo stored{};
    ASSERT_EQ(sipTrsGetTpInfo(ent, id, &stored), sipRtn_OK);
    EXPECT_EQ(stored.mRemoteAddr.mPort, 5062);

    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 200, id, &rsp, nullptr), sipRtn_OK);
    std::string built = encode(rsp);
    EXPECT_NE(built.find("SIP/2.0 200 OK\r\n"), std::string::npos) << built;
    size_t v1 = built.find("Via: SIP/2.0/UDP ue.example.com:5070;branch=z9hG4bKreg1;received=10.0.0.2");
    size_t v2 = built.find("SIP/2.0/UDP pcscf.example.com;branch=z9hG4bKp1");
    ASSERT_NE(v1, std::string::npos) << built;
    ASSERT_NE(v2, std::string::npos) << built;
    EXPECT_LT(v1, v2);
    EXPECT_EQ(built.find("Record-Route"), std::string::npos);
    EXPECT_NE(built.find("To: sip:u@example.com\r\n"), std::string::npos) << built;
    EXPECT_NE(built.find("P-Trc-Info: trace-7"), std::string::npos) << built;
    EXPECT_NE(built.find("\r\nContent-Length: 0\r\n"), std::string::npos) << built;

    xc8*  enc = nullptr;
    xui32 encLen = 0;
    ASSERT_EQ(sipTrsSend(ent, id, rsp, &enc, &encLen, nullptr), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(std::string(gSent[0].info.mRemoteAddr.mHost.mValue), "10.0.0.2");
    EXPECT_EQ(gSent[0].info.mRemoteAddr.mPort, 5070);
    EXPECT_EQ(std::string(enc, encLen), gSent[0].text);
    EXPECT_EQ(heldMessages(), before);

    gCalls.clear();
    xui32 retransR = ent->mStatValue.mGeneral.mRetransR;
    ASSERT_EQ(push(kRegister, info(sipProtocol_udp)), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), 1u);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].text, gSent[0].text);
    EXPECT_EQ(ent->mStatValue.mGeneral.mRetransR, retransR + 1);
    auto traces = calls('t');
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_FALSE(traces[0].trace.mIsSend);
    EXPECT_TRUE(traces[0].trace.mIsRetrans);
    EXPECT_TRUE(traces[1].trace.mIsSend);
    EXPECT_TRUE(traces[1].trace.mIsRetrans);
    EXPECT_EQ(traces[1].text, gSent[0].text);
    EXPECT_EQ(heldMessages(), before);
}

TEST_F(PathTest, UdpResponseGoesWhereTheSavedTopViaSays)
{
    struct Case {
        const char* via;
        const char* host;
        xui16       port;
    } cases[] = {
        {"SIP/2.0/UDP ue.example.com:5070;branch=z9hG4bKd1", "10.0.0.2", 5070},
        {"SIP/2.0/UDP ue.example.com;branch=z9hG4bKd2", "10.0.0.2", 5060},
        {"SIP/2.0/UDP ue.example.com:5070;rport;branch=z9hG4bKd3", "10.0.0.2", 5062},
        {"SIP/2.0/UDP 10.0.0.3:5070;maddr=10.9.9.9;branch=z9hG4bKd4", "10.9.9.9", 5070},
        {"SIP/2.0/UDP 10.0.0.3;maddr=10.9.9.8;branch=z9hG4bKd5", "10.9.9.8", 5060},
    };
    startPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.via);
        gSeen.clear();
        ASSERT_EQ(push(request("OPTIONS", c.via), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 1u);
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, gSeen[0].trsId, &rsp, nullptr), sipRtn_OK);
        ASSERT_EQ(sipTrsSend(ent, gSeen[0].trsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
        EXPECT_EQ(std::string(gSent.back().info.mRemoteAddr.mHost.mValue), c.host);
        EXPECT_EQ(gSent.back().info.mRemoteAddr.mPort, c.port);
    }
}

// --- Branch and top Via --------------------------------------------------------------

TEST_F(PathTest, BranchHelpers)
{
    xuc8 out[8] = {};
    ASSERT_TRUE(sipTrsUtilBase64Encode((const xuc8*)"abc", 3, out, 8));
    EXPECT_EQ(std::string((char*)out, 4), "YWJj");
    ASSERT_TRUE(sipTrsUtilBase64Encode((const xuc8*)"\xfb", 1, out, 8));
    EXPECT_EQ(std::string((char*)out, 4), "-wxx");
    ASSERT_TRUE(sipTrsUtilBase64Encode((const xuc8*)"\xff\xf0", 2, out, 8));
    EXPECT_EQ(std::string((char*)out, 4), "__Ax");
    EXPECT_FALSE(sipTrsUtilBase64Encode((const xuc8*)"abcd", 4, out, 7));
    EXPECT_FALSE(sipTrsUtilBase64Encode(nullptr, 3, out, 8));

    xc8 mc[] = "z9hG4bKx";
    xc8 upper[] = "Z9HG4BKx";
    EXPECT_TRUE(sipTrsUtilIsExistMC(mc, 7));
    EXPECT_FALSE(sipTrsUtilIsExistMC(mc, 6));
    EXPECT_FALSE(sipTrsUtilIsExistMC(upper, 8));

    // Same microsecond throughout: the counter and the sequence keep ids apart.
    sipUtilSetTimeOfDayFn(fixedTime);
    xui16                 seq = 0;
    timeval               saved{};
    std::set<std::string> ids;
    xc8                   buf[32];
    xui32                 used = 0;
    for (int i = 0; i < 100000; i++) {
        ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, sizeof(buf), &used), sipRtn_OK);
        ASSERT_EQ(used, 22u);
        ids.insert(std::string(buf));
    }
    EXPECT_EQ(ids.size(), 100000u);
    EXPECT_EQ(saved.tv_usec, gFixedTime.tv_usec);

    auto seqField = [&] {
        std::vector<xuc8> rec = unB64(std::string(buf, 22));
        return (xui32)(rec[12] | (rec[13] << 8)) >> 3;
    };
    seq = 8191;
    ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, sizeof(buf), &used), sipRtn_OK);
    EXPECT_EQ(seq, 8192);
    EXPECT_EQ(seqField(), 0u);
    ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, sizeof(buf), &used), sipRtn_OK);
    EXPECT_EQ(seq, 0);
    ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, sizeof(buf), &used), sipRtn_OK);
    EXPECT_EQ(seqField(), 1u);
    std::vector<xuc8> rec = unB64(std::string(buf, 22));
    EXPECT_EQ(rec[14] | (rec[15] << 8), (int)(gFixedTime.tv_sec & 0xFFFF));

    // Without a length the 24 characters stay unterminated.
    memset(buf, '#', sizeof(buf));
    ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, sizeof(buf), nullptr), sipRtn_OK);
    EXPECT_EQ(std::string(buf + 22, 3), "xx#");
    xui16 seqBefore = seq;
    EXPECT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, 9, &used), sipRtn_BadArg);
    EXPECT_EQ(seq, seqBefore);
    EXPECT_EQ(sipTrsUtilGenerateGID(&seq, &saved, buf, 23, &used), sipRtn_InternalErr);
    EXPECT_EQ(seq, seqBefore + 1);   // used up all the same
}

// The bit positions of the ids' random bytes (the first 8 of each id's
// record) at which the ids differ as coin flips do: ones in 40 to 60 in a
// hundred, and a change from one id to the next as often. The clock stands
// still, as it does for ids made within a microsecond; the counter, the
// sequence and the hash beside them are not counted, since they vary
// whatever the random source gives.
int coinFlipBits(const std::vector<std::string>& ids)
{
    constexpr int    kRandomBits = 64;
    std::vector<int> ones(kRandomBits, 0), changes(kRandomBits, 0);
    std::vector<xuc8> last;
    for (const std::string& id : ids) {
        std::vector<xuc8> rec = unB64(id);
        if (rec.size() < kRandomBits / 8)
            return 0;
        for (int b = 0; b < kRandomBits; b++) {
            const int bit = (rec[b / 8] >> (b % 8)) & 1;
            ones[b] += bit;
            changes[b] += !last.empty() && bit != ((last[b / 8] >> (b % 8)) & 1) ? 1 : 0;
        }
        last = rec;
    }
    auto coin = [&](int k) { return k * 10 >= (int)ids.size() * 4 && k * 10 <= (int)ids.size() * 6; };
    int  n = 0;
    for (int b = 0; b < kRandomBits; b++)
        n += coin(ones[b]) && coin(changes[b]) ? 1 : 0;
    return n;
}

// Branches of requests sent here and the ids of its tags carry 64 bits no
// peer can guess from the ones it saw, and none comes twice.
TEST_F(PathTest, BranchesAndTagsCarry64BitsOfChance)
{
    startPath();
    sipUtilSetTimeOfDayFn(fixedTime);
    SipTrsId trs = 0;
    ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &trs, sipUserType_App), sipRtn_OK);
    constexpr int kIds = 4000;
    struct Case {
        const char*                  what;
        std::function<std::string()> make; // the id, without the branch's fixed start
    } cases[] = {
        {"branch of a sent request",
         [&] {
             SipMsgId m = userMsg(userRequest("OPTIONS"));
             EXPECT_EQ(sipTrsSetTopVia(ent, trs, m, nullptr, nullptr, nullptr), sipRtn_OK);
             std::string v = hdr(m, "Via");
             sipMsgDelete(m);
             size_t at = v.find(";branch=z9hG4bK");
             return at == std::string::npos || v.size() < at + 15 + SIP_TRS_BRANCH_ID_LEN
                        ? v
                        : v.substr(v.size() - SIP_TRS_BRANCH_ID_LEN);
         }},
        {"id of a tag",
         [&] {
             xc8   buf[32];
             xui32 used = 0;
             EXPECT_EQ(sipTrsUtilGenerateGID(&te->mClockSeq, &te->mSavedUTCTime, buf, sizeof(buf), &used),
                       sipRtn_OK);
             return std::string(buf, used);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ids;
        std::set<std::string>    distinct;
        for (int i = 0; i < kIds; i++) {
            ids.push_back(c.make());
            distinct.insert(ids.back());
        }
        EXPECT_EQ(distinct.size(), (size_t)kIds);
        EXPECT_EQ(coinFlipBits(ids), 64) << ids[0] << " " << ids[1];
    }
}

// The relay's branch names the cluster and the instance in two lower-case
// hexadecimal digits each, whatever their values.
TEST_F(PathTest, RelayBranchNamesClusterAndInstanceInTwoHexDigitsEach)
{
    startPath();
    ASSERT_EQ(sipSetRelay(ent, relayTimed, 0), sipRtn_OK);
    struct Case {
        xui8        cluster, inst;
        const char* value;
    };
    const Case cases[] = {{0x00, 0x00, "v00i00"}, {0x0a, 0x0f, "v0ai0f"}, {0xff, 0xab, "vffiab"},
                          {0x10, 0x01, "v10i01"}, {0x9c, 0xe0, "v9cie0"}};
    const xui8 instBefore = ent->mInstNum;
    for (const Case& c : cases) {
        ent->mInstNum = c.inst;
        gSent.clear();
        sendRequest(userRequest("OPTIONS"), sipProtocol_udp, c.cluster);
        ASSERT_EQ(gSent.size(), 1u) << c.value;
        const std::string branch = branchOf(gSent[0].text);
        EXPECT_EQ(branch.substr(0, 13), std::string("z9hG4bK") + c.value) << branch;
        EXPECT_EQ(branch.size(), 45u) << branch;
    }
    ent->mInstNum = instBefore;
}

TEST_F(PathTest, InviteClientGetsItsBranchAndItsAnswersLoseTheTopVia)
{
    startPath();
    ASSERT_EQ(sipSetRelay(ent, relayTimed, 0), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"), sipProtocol_udp, 1);
    ASSERT_EQ(gSent.size(), 1u);
    std::string via = topViaOf(gSent[0].text);
    EXPECT_TRUE(std::regex_match(via, std::regex("SIP/2\\.0/UDP 10\\.0\\.0\\.1:5060;branch=z9hG4bKv01i00[A-Za-z0-9_-]{32}")))
        << via;
    EXPECT_EQ(branchOf(gSent[0].text).size(), 45u);
    EXPECT_EQ(via.find("qel_extension"), std::string::npos);
    EXPECT_EQ(via.find("rport"), std::string::npos);

    gOnRecv = [](SipTrsId, SipMsgId) {};
    ASSERT_EQ(push(answer(180, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
    const std::string ok200 = answer(200, "INVITE");
    ASSERT_EQ(push(ok200, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 2u);
    for (const Seen& s : gSeen) {
        EXPECT_EQ(s.trsId, inv);
        EXPECT_EQ(s.vias, 0u);
    }
    SipTrsState st{};
    ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateTerminated);

    // The ACK of the 2xx: only with a transport description, and never keyed.
    SipMsgId ack = userMsg(userRequest("ACK"));
    xui32    fails = ent->mStatValue.mGeneral.mSendFail;
    EXPECT_EQ(sipTrsSend(ent, inv, ack, nullptr, nullptr, nullptr), sipRtn_BadArg);
    EXPECT_EQ(ent->mStatValue.mGeneral.mSendFail, fails + 1);
    sipMsgDelete(ack);
    EXPECT_EQ(sipTrsSetAutoResend(ent, uTrue, uFalse), sipRtn_OK);
    xui32 keys = te->mTrsPID->mGetHoldEntryNum();
    ack = userMsg(userRequest("ACK"));
    SipTpInfo to = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.5", 5080, 1);
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, ack, to, nullptr, nullptr), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].text.rfind("ACK sip:bob@example.com SIP/2.0\r\n", 0), 0u) << gSent[1].text;
    EXPECT_EQ(gSent[1].info.mRemoteAddr.mPort, 5080);
    EXPECT_NE(branchOf(gSent[1].text), branchOf(gSent[0].text));
    EXPECT_EQ(te->mTrsPID->mGetHoldEntryNum(), keys);
    EXPECT_NE(te->mFindTrs(inv)->mAckTmrId, 0u);

    // A retransmitted 200 brings the ACK again while its timer runs.
    ASSERT_EQ(push(ok200, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(gSent[2].text, gSent[1].text);
    EXPECT_EQ(gSeen.size(), 2u);
}

// After the first 2xx only its own retransmissions are absorbed (and bring
// its ACK again); a 2xx with another To tag comes from another fork and
// goes to the user, and the ACK sent for it leaves the first one's text,
// transport and timer as they were.
TEST_F(PathTest, SecondForkTwoHundredReachesTheUserAndItsAckIsNotKept)
{
    startPath();
    ASSERT_EQ(sipSetRelay(ent, relayTimed, 0), sipRtn_OK);
    ASSERT_EQ(sipTrsSetAutoResend(ent, uTrue, uFalse), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"), sipProtocol_udp, 1);
    gOnRecv = [](SipTrsId, SipMsgId) {};
    const std::string first = answer(200, "INVITE");
    ASSERT_EQ(push(first, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    auto forked = [](std::string t, const std::string& tag) {
        t.replace(t.find(";tag=9"), 6, ";tag=" + tag);
        return t;
    };
    auto ackTo = [](const std::string& tag) {
        return withTo(userRequest("ACK"), "<sip:bob@example.com>;tag=" + tag);
    };
    SipTpInfo toFirst = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.5", 5080, 1);
    SipTpInfo toSecond = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.6", 5090, 1);
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, userMsg(ackTo("9")), toFirst, nullptr, nullptr), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    const std::string firstAck = gSent[1].text;
    const xui32       ackTimer = te->mFindTrs(inv)->mAckTmrId;
    ASSERT_NE(ackTimer, 0u);

    // The second fork's 2xx, and its retransmission: both to the user, no ACK
    // re-sent for them by the stack.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(push(forked(first, "fork2"), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 2u + i);
        EXPECT_EQ(gSeen.back().trsId, inv);
        EXPECT_EQ(gSent.size(), 2u);
    }
    // Its ACK leaves for its own peer and is kept nowhere.
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, userMsg(ackTo("fork2")), toSecond, nullptr, nullptr), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_NE(gSent[2].text.find(";tag=fork2"), std::string::npos) << gSent[2].text;
    EXPECT_EQ(gSent[2].info.mRemoteAddr.mPort, 5090);
    EXPECT_EQ(te->mFindTrs(inv)->mAckTmrId, ackTimer);

    // The first fork's retransmission is still absorbed and answered with
    // its own ACK, to its own peer.
    ASSERT_EQ(push(first, info(sipProtocol_udp)), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), 3u);
    ASSERT_EQ(gSent.size(), 4u);
    EXPECT_EQ(gSent[3].text, firstAck);
    EXPECT_EQ(gSent[3].info.mRemoteAddr.mPort, 5080);
}

// A 2xx with the To tag of another fork, and the Contact and Record-Route
// that fork's callee writes.
std::string ofFork(std::string t, const std::string& tag)
{
    t.replace(t.find(";tag=9"), 6, ";tag=" + tag);
    const std::string extra = "Contact: <sip:peer2@10.0.0.6:5090;transport=udp>\r\n"
                              "Record-Route: <sip:scscf.example.com;lr>, <sip:pcscf.example.com;lr>\r\n";
    t.insert(t.find("Content-Length"), extra);
    return t;
}

std::vector<Sent> sentSince(size_t mark, const std::string& start)
{
    std::vector<Sent> out;
    for (size_t i = mark; i < gSent.size(); i++)
        if (gSent[i].text.rfind(start, 0) == 0)
            out.push_back(gSent[i]);
    return out;
}

// Accepted: once a 2xx came, the INVITE client outlives its user's end,
// forced or not, until timer M (64*T1), or the ACK timer that takes over
// from M when the ACK starts one: the 2xx again is absorbed, not taken for
// another fork's, and another fork's 2xx still goes to the user on that
// transaction. Then it goes by itself.
TEST_F(PathTest, AnsweredInviteClientStaysUntilTimerMWhateverItsUserEnds)
{
    startPath();
    const struct {
        const char* name;
        Boolean     force;
        Boolean     ackTimer;
    } cases[] = {
        {"ended", uFalse, uFalse},
        {"ended by force", uTrue, uFalse},
        {"ended by force, its ACK timer running", uTrue, uTrue},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Boolean force = k.force;
        ASSERT_EQ(sipTrsSetAutoResend(ent, k.ackTimer, uFalse), sipRtn_OK);
        gSeen.clear();
        SipTrsId          inv = sendRequest(userRequest("INVITE"));
        const std::string ok = answer(200, "INVITE");
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 1u);
        SipMsgId ack = userMsg(userRequest("ACK"));
        ASSERT_EQ(sipTrsSend2XXACK(ent, inv, ack, info(sipProtocol_udp), nullptr, nullptr), sipRtn_OK);
        EXPECT_EQ(te->mFindTrs(inv)->mAckTmrId != 0, (bool)k.ackTimer);
        EXPECT_EQ(te->mFindTrs(inv)->mAcceptTmrId != 0, !k.ackTimer);
        run(1000);
        ASSERT_EQ(sipTermTrs(ent, inv, force), sipRtn_OK);
        ASSERT_NE(te->mFindTrs(inv), nullptr);

        const size_t mark = gSent.size();
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
        EXPECT_EQ(gSeen.size(), 1u);
        ASSERT_EQ(push(ofFork(ok, "fork2"), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 2u);
        EXPECT_EQ(gSeen[1].trsId, inv);
        EXPECT_TRUE(sentSince(mark, "BYE").empty());

        run(30900);
        ASSERT_NE(te->mFindTrs(inv), nullptr);
        run(200);
        EXPECT_EQ(te->mFindTrs(inv), nullptr);
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// Each answered INVITE keeps the ACKs again of its own 2xx: forty calls
// whose callee resends its 2xx once, T1 after, each get their ACK again,
// whatever the others hold. A copy at once after it is too soon for a
// callee's resend: nothing, and counted.
TEST_F(PathTest, EveryCallsTwoHundredResentGetsItsAckAgainWhateverTheOthersHold)
{
    startPath();
    ASSERT_EQ(sipTrsSetAutoResend(ent, uTrue, uFalse), sipRtn_OK);
    constexpr int kCalls = 40;
    auto          ofCall = [](std::string t, int k) {
        t.replace(t.find("Call-ID: u1"), 11, "Call-ID: c" + std::to_string(k));
        return t;
    };
    std::vector<SipTrsId>    invs;
    std::vector<std::string> oks, acks;
    for (int k = 0; k < kCalls; k++) {
        invs.push_back(sendRequest(ofCall(userRequest("INVITE"), k)));
        oks.push_back(ofCall(answer(200, "INVITE"), k));
        ASSERT_EQ(push(oks.back(), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(sipTrsSend2XXACK(ent, invs.back(), userMsg(ofCall(userRequest("ACK"), k)), info(sipProtocol_udp),
                                   nullptr, nullptr),
                  sipRtn_OK);
        acks.push_back(gSent.back().text);
    }
    run(500);
    const xui64 dropped = te->mReAckDropped;
    size_t      mark = gSent.size();
    for (const std::string& ok : oks) {
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    }
    ASSERT_EQ(gSent.size(), mark + kCalls);
    for (int k = 0; k < kCalls; k++)
        EXPECT_EQ(gSent[mark + k].text, acks[k]) << "call " << k;
    EXPECT_EQ(te->mReAckDropped, dropped);
    mark = gSent.size();
    for (const std::string& ok : oks) {
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    }
    EXPECT_EQ(gSent.size(), mark);
    EXPECT_EQ(te->mReAckDropped, dropped + kCalls);
    EXPECT_EQ(gSeen.size(), (size_t)kCalls);
    ASSERT_NO_FATAL_FAILURE(endPastTimerM(invs));
}

// The INVITE's ACKs again are for the 2xx its ACK answered: a copy with
// the branch and To tag but another Call-ID, From tag or CSeq, coming
// first, draws nothing (counted) and leaves the callee's own copies their
// ACK again as the callee spaces them.
TEST_F(PathTest, OnlyCopiesOfTheTwoHundredItsAckAnsweredDrawItsAckAgain)
{
    startPath();
    ASSERT_EQ(sipTrsSetAutoResend(ent, uTrue, uFalse), sipRtn_OK);
    const struct {
        const char* name;
        std::string genuine, forged;
    } cases[] = {
        {"another Call-ID", "Call-ID: u1", "Call-ID: forged"},
        {"another From tag", "From: <sip:a@example.com>;tag=1", "From: <sip:a@example.com>;tag=2"},
        {"another CSeq", "CSeq: 7 INVITE", "CSeq: 8 INVITE"},
    };
    std::vector<SipTrsId> invs;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        invs.push_back(sendRequest(userRequest("INVITE")));
        const std::string ok = answer(200, "INVITE");
        std::string       forged = ok;
        forged.replace(forged.find(k.genuine), k.genuine.size(), k.forged);
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(sipTrsSend2XXACK(ent, invs.back(), userMsg(userRequest("ACK")), info(sipProtocol_udp), nullptr,
                                   nullptr),
                  sipRtn_OK);
        const std::string ack = gSent.back().text;
        const xui64       dropped = te->mReAckDropped;
        size_t            mark = gSent.size();
        ASSERT_EQ(push(forged, info(sipProtocol_udp)), sipRtn_OK);
        EXPECT_EQ(gSent.size(), mark);
        EXPECT_EQ(te->mReAckDropped, dropped + 1);
        for (xui32 gap : {500u, 1000u}) {
            run(gap);
            ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
            ASSERT_EQ(gSent.size(), ++mark) << gap << " ms on";
            EXPECT_EQ(gSent.back().text, ack);
        }
        EXPECT_EQ(te->mReAckDropped, dropped + 1);
        EXPECT_EQ(gSeen.size(), invs.size());
    }
    ASSERT_NO_FATAL_FAILURE(endPastTimerM(invs));
}

// A 2xx to an INVITE this side no longer keeps (timer M past), or never
// sent, that no user takes (the select function refuses responses): a peer
// must not make this side send for it. It is dropped and counted, nothing
// goes out, whatever its Via. A 2xx a user takes is the user's.
// The same 2xx with the route set's first hop an address.
std::string viaProxyAt(std::string t)
{
    t.replace(t.find("<sip:pcscf.example.com;lr>"), 26, "<sip:10.0.0.9:5070;lr>");
    return t;
}

TEST_F(PathTest, AStrayTwoHundredOfNoKeptInviteIsDroppedAndCounted)
{
    startPath();
    SipTrsId          inv = sendRequest(userRequest("INVITE"));
    const std::string invBranch = branchOf(gSent.back().text);
    const std::string ok = answer(200, "INVITE");
    ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, userMsg(userRequest("ACK")), info(sipProtocol_udp), nullptr, nullptr),
              sipRtn_OK);
    ASSERT_EQ(sipTermTrs(ent, inv, uFalse), sipRtn_OK);
    run(33000);
    ASSERT_EQ(te->mFindTrs(inv), nullptr);

    // Taken by the user: nothing sent.
    size_t            mark = gSent.size();
    const std::string fork = ofFork(ok, "fork2");
    ASSERT_EQ(push(fork, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[1].trsId, 0u);
    EXPECT_EQ(gSent.size(), mark);

    gOnSelect = [](SipMsgId m) {
        SipMethod method = (SipMethod)0;
        SipRspCls cls = sipRspCls_none;
        xui16     code = 0;
        sipMsgGetType(m, &method, &cls, &code);
        return cls == sipRspCls_none ? sipUserType_App : sipUserType_None;
    };
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectHook), sipRtn_OK);
    const SipTpInfo from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.7", 5070);
    std::string     forged = ofFork(ok, "forged");
    forged.replace(forged.find(invBranch), invBranch.size(), invBranch.substr(0, 13) + "inventedbranch");
    const xui64 dropped = te->mStray2xxDropped;
    mark = gSent.size();
    for (const std::string* m : std::initializer_list<const std::string*>{&fork, &forged, &fork, &forged}) {
        ASSERT_EQ(push(*m, from), sipRtn_OK);
    }
    EXPECT_EQ(gSent.size(), mark);
    EXPECT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(te->mStray2xxDropped, dropped + 4);
    EXPECT_EQ(liveTrs(), 0u);
}

// A 2xx of another fork to an INVITE this side still keeps, which its
// owner cannot take: the stack acknowledges it and ends its dialog with
// BYE, both along the 2xx's Record-Route reversed to its Contact and sent
// to where the INVITE went, never to an address the 2xx names nor to
// where it came from, each with a branch of its own. The same 2xx again
// gets its ACK again and no second BYE; the BYE's answer reaches nobody
// and its transaction goes by itself. At most four forks of one INVITE
// are ended so, whatever other INVITEs' forks hold; the 2xx of any other
// fork of it is dropped with nothing sent, and counted.
TEST_F(PathTest, AForkTwoHundredOfAKeptInviteNobodyTakesIsAcknowledgedAndEndedAlongItsRouteSet)
{
    startPath();
    SipTrsId          inv = sendRequest(userRequest("INVITE"));
    const std::string invBranch = branchOf(gSent.back().text);
    const std::string ok = answer(200, "INVITE");
    ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, userMsg(userRequest("ACK")), info(sipProtocol_udp), nullptr, nullptr),
              sipRtn_OK);
    // Its owner takes no response any more.
    gOnSelect = [](SipMsgId) { return sipUserType_App; };
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectHook), sipRtn_OK);
    te->mFindTrs(inv)->mUserType = sipUserType_RegCore;

    const SipTpInfo   from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.7", 5070);
    const std::string fork = viaProxyAt(ofFork(ok, "fork2"));
    size_t            mark = gSent.size();
    ASSERT_EQ(push(fork, from), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), 1u);
    std::vector<Sent> acks = sentSince(mark, "ACK ");
    std::vector<Sent> byes = sentSince(mark, "BYE ");
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(gSent.size(), mark + 2);
    for (const Sent* m : {&acks[0], &byes[0]}) {
        const std::string& t = m->text;
        EXPECT_EQ(t.rfind(t.substr(0, 4) + "sip:peer2@10.0.0.6:5090;transport=udp SIP/2.0\r\n", 0), 0u) << t;
        size_t route = t.find("\r\nRoute: ");
        ASSERT_NE(route, std::string::npos) << t;
        size_t r1 = t.find("<sip:10.0.0.9:5070;lr>", route);
        size_t r2 = t.find("<sip:scscf.example.com;lr>", route);
        ASSERT_NE(r1, std::string::npos) << t;
        ASSERT_NE(r2, std::string::npos) << t;
        EXPECT_LT(r1, r2) << t;
        EXPECT_NE(t.find(";tag=fork2"), std::string::npos) << t;
        EXPECT_NE(t.find("From: <sip:a@example.com>;tag=1"), std::string::npos) << t;
        EXPECT_NE(t.find("Call-ID: u1"), std::string::npos) << t;
        EXPECT_NE(t.find("Content-Length: 0"), std::string::npos) << t;
        EXPECT_EQ(std::string(m->info.mRemoteAddr.mHost.mValue),
                  std::string(info(sipProtocol_udp).mRemoteAddr.mHost.mValue))
            << t;
        EXPECT_EQ(m->info.mRemoteAddr.mPort, info(sipProtocol_udp).mRemoteAddr.mPort) << t;
    }
    EXPECT_NE(acks[0].text.find("CSeq: 7 ACK"), std::string::npos) << acks[0].text;
    EXPECT_NE(byes[0].text.find("CSeq: 8 BYE"), std::string::npos) << byes[0].text;
    const std::string ackBranch = branchOf(acks[0].text), byeBranch = branchOf(byes[0].text);
    EXPECT_EQ(ackBranch.rfind("z9hG4bK", 0), 0u);
    EXPECT_NE(ackBranch, invBranch);
    EXPECT_NE(ackBranch, byeBranch);

    // The same 2xx again: at once, too soon after its ACK for a callee's
    // resend, nothing; after T1 its ACK again and no second BYE; then
    // nothing more for that fork. Each copy refused is counted. The BYE,
    // unanswered meanwhile, went twice.
    const xui64  reAckDropped = te->mReAckDropped;
    const size_t byeMark = gSent.size();
    mark = gSent.size();
    ASSERT_EQ(push(fork, from), sipRtn_OK);
    EXPECT_EQ(gSent.size(), mark);
    run(600);
    mark = gSent.size();
    ASSERT_EQ(push(fork, from), sipRtn_OK);
    EXPECT_EQ(sentSince(mark, "ACK ").size(), 1u);
    EXPECT_EQ(gSent.size(), mark + 1);
    run(4000);
    mark = gSent.size();
    ASSERT_EQ(push(fork, from), sipRtn_OK);
    EXPECT_EQ(gSent.size(), mark);
    EXPECT_EQ(te->mReAckDropped, reAckDropped + 2);
    EXPECT_EQ(sentSince(byeMark, "BYE ").size(), SipTrsEntity::kForkByeSends - 1);

    std::string byeOk = "SIP/2.0 200 OK\r\nVia: " + topViaOf(byes[0].text) +
                        "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=fork2\r\n"
                        "Call-ID: u1\r\nCSeq: 8 BYE\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(push(byeOk, from), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), 1u);

    // A flood of forks of that INVITE: three more are ended, the rest
    // dropped.
    run(6000);
    auto answerByes = [&](const std::vector<Sent>& sent) {
        for (const Sent& b : sent) {
            std::string a = "SIP/2.0 200 OK\r\nVia: " + topViaOf(b.text) + "\r\n" +
                            b.text.substr(b.text.find("From: "));
            a = a.substr(0, a.find("\r\n\r\n")) + "\r\n\r\n";
            ASSERT_EQ(push(a, from), sipRtn_OK);
        }
    };
    const xui64 dropped = te->mFork2xxDropped;
    mark = gSent.size();
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(push(viaProxyAt(ofFork(ok, "g" + std::to_string(i))), from), sipRtn_OK);
    }
    EXPECT_EQ(sentSince(mark, "ACK ").size(), 3u);
    byes = sentSince(mark, "BYE ");
    EXPECT_EQ(byes.size(), 3u);
    EXPECT_EQ(gSent.size(), mark + 6);
    EXPECT_EQ(te->mFork2xxDropped, dropped + 3);
    ASSERT_NO_FATAL_FAILURE(answerByes(byes));

    // Across INVITEs no room is shared: nine INVITEs of four forks each,
    // every fork acknowledged and ended while the others' BYEs are under
    // way; a fifth fork of one of them is past that INVITE's own bound.
    run(6000);
    std::vector<SipTrsId> invs;
    std::vector<std::string> oks;
    for (int k = 0; k < 9; k++) {
        invs.push_back(sendRequest(userRequest("INVITE")));
        oks.push_back(answer(200, "INVITE"));
        ASSERT_EQ(push(oks.back(), info(sipProtocol_udp)), sipRtn_OK);
        te->mFindTrs(invs.back())->mUserType = sipUserType_RegCore;
    }
    mark = gSent.size();
    for (int k = 0; k < 9; k++)
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(push(viaProxyAt(ofFork(oks[k], "f" + std::to_string(k * 4 + i))), from), sipRtn_OK);
        }
    EXPECT_EQ(sentSince(mark, "ACK ").size(), 36u);
    byes = sentSince(mark, "BYE ");
    EXPECT_EQ(byes.size(), 36u);
    EXPECT_EQ(gSent.size(), mark + 72);
    EXPECT_EQ(te->mOwnByeNum, 36u);
    EXPECT_EQ(te->mFork2xxDropped, dropped + 3);
    mark = gSent.size();
    ASSERT_EQ(push(viaProxyAt(ofFork(oks.back(), "f36")), from), sipRtn_OK);
    EXPECT_EQ(gSent.size(), mark);
    EXPECT_EQ(te->mFork2xxDropped, dropped + 3 + 1);
    ASSERT_NO_FATAL_FAILURE(answerByes(byes));
    invs.push_back(inv);
    ASSERT_NO_FATAL_FAILURE(endPastTimerM(invs));
    EXPECT_EQ(te->mOwnByeNum, 0u);
}

// An INVITE answered 2xx whose user lets go of its transaction before
// sending the ACK (a call freed as its answer crossed a CANCEL): the stack
// acknowledges that 2xx and ends the call with BYE itself, along the 2xx's
// route set, at once when the user let go inside the 2xx's handler, at the
// 2xx's next retransmission otherwise; later retransmissions get the ACK
// alone.
TEST_F(PathTest, AnAnsweredInviteItsUserLetsGoBeforeTheAckIsAcknowledgedAndEndedByTheStack)
{
    startPath();
    const struct {
        const char* name;
        bool        inHandler;
    } cases[] = {{"let go in the 2xx's handler", true}, {"let go after it", false}};
    const SipTpInfo from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.7", 5070);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        gSeen.clear();
        SipTrsId          inv = sendRequest(userRequest("INVITE"));
        const std::string ok = ofFork(answer(200, "INVITE"), k.inHandler ? "t1" : "t2");
        gOnRecv = [&](SipTrsId id, SipMsgId) {
            if (k.inHandler && id == inv) {
                EXPECT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
            }
        };
        size_t mark = gSent.size();
        ASSERT_EQ(push(ok, from), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 1u);
        gOnRecv = nullptr;
        if (!k.inHandler) {
            EXPECT_EQ(gSent.size(), mark);
            ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
            EXPECT_EQ(gSent.size(), mark);
            ASSERT_EQ(push(ok, from), sipRtn_OK);
        }
        std::vector<Sent> acks = sentSince(mark, "ACK ");
        std::vector<Sent> byes = sentSince(mark, "BYE ");
        ASSERT_EQ(acks.size(), 1u);
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(gSent.size(), mark + 2);
        for (const Sent* m : {&acks[0], &byes[0]}) {
            EXPECT_EQ(m->text.rfind(m->text.substr(0, 4) + "sip:peer2@10.0.0.6:5090;transport=udp SIP/2.0", 0), 0u)
                << m->text;
            // Its first hop a name: the INVITE's own next hop.
            EXPECT_EQ(std::string(m->info.mRemoteAddr.mHost.mValue),
                      std::string(info(sipProtocol_udp).mRemoteAddr.mHost.mValue))
                << m->text;
            EXPECT_EQ(m->info.mRemoteAddr.mPort, info(sipProtocol_udp).mRemoteAddr.mPort) << m->text;
        }
        EXPECT_NE(acks[0].text.find("CSeq: 7 ACK"), std::string::npos) << acks[0].text;
        EXPECT_NE(byes[0].text.find("CSeq: 8 BYE"), std::string::npos) << byes[0].text;

        run(500);
        mark = gSent.size();
        ASSERT_EQ(push(ok, from), sipRtn_OK);
        EXPECT_EQ(sentSince(mark, "ACK ").size(), 1u);
        EXPECT_EQ(gSent.size(), mark + 1);
        EXPECT_EQ(gSeen.size(), 1u);
        run(40000);
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// The ACK and BYE the stack makes for a 2xx no dialog takes carry the
// route set that 2xx's dialog would have had, each value whole: of a
// dialog's first INVITE, the values of the 2xx's Record-Route above those
// the INVITE carried (its sender's own and its caller's side's), reversed;
// of an INVITE sent in a dialog, its own Route as sent, whatever the 2xx's
// Record-Route.
TEST_F(PathTest, TheStacksAckAndByeOfATwoHundredCarryTheRouteSetItsDialogWouldHaveHad)
{
    startPath();
    const std::string own = "<sip:icscf@10.0.0.1:5060;lr>", pcscf = "<sip:10.0.0.8:5070;lr;dlg=7f3a;dir=up>",
                      scscf = "<sip:10.0.0.5:5060;lr;dlg=7f3a;dir=dn>", as = "<sip:10.0.0.6:5090;lr;dlg=9b;dir=dn>";
    const struct {
        const char*              name;
        std::string              inviteExtra, to, okRecordRoute;
        std::vector<std::string> route;
    } cases[] = {
        {"a dialog's first INVITE", "Record-Route: " + own + ", " + pcscf + "\r\n", "<sip:bob@example.com>",
         "Record-Route: " + as + ", " + scscf + ", " + own + ", " + pcscf + "\r\n", {scscf, as}},
        {"a dialog's first INVITE, its 2xx with fewer values than it carried",
         "Record-Route: " + own + ", " + pcscf + "\r\n", "<sip:bob@example.com>",
         "Record-Route: <sip:10.0.0.7:5070;lr>\r\n", {}},
        {"an INVITE sent in a dialog, its 2xx without Record-Route", "Route: " + scscf + ", " + as + "\r\n",
         "<sip:bob@example.com>;tag=9", "", {scscf, as}},
        {"an INVITE sent in a dialog, its 2xx with a Record-Route", "Route: " + scscf + "\r\n",
         "<sip:bob@example.com>;tag=9", "Record-Route: " + as + ", " + own + "\r\n", {scscf}},
    };
    auto routeOf = [](const std::string& text) {
        SipMsgId                 id = userMsg(text);
        std::vector<std::string> v;
        for (xui32 i = 0; i < hdrCount(id, "Route"); i++)
            v.push_back(hdr(id, "Route", i));
        sipMsgDelete(id);
        return v;
    };
    std::vector<SipTrsId> invs;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const SipTrsId inv = sendRequest(withTo(userRequest("INVITE", k.inviteExtra), k.to));
        invs.push_back(inv);
        std::string ok = answer(200, "INVITE", "Contact: <sip:peer2@10.0.0.6:5090>\r\n" + k.okRecordRoute);
        // Its user lets go of it in the 2xx's handler: no dialog takes it.
        gOnRecv = [&](SipTrsId id, SipMsgId) {
            if (id == inv) {
                EXPECT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
            }
        };
        const size_t mark = gSent.size();
        ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
        gOnRecv = nullptr;
        const std::vector<Sent> acks = sentSince(mark, "ACK "), byes = sentSince(mark, "BYE ");
        ASSERT_EQ(acks.size(), 1u);
        ASSERT_EQ(byes.size(), 1u);
        EXPECT_EQ(routeOf(acks[0].text), k.route) << acks[0].text;
        EXPECT_EQ(routeOf(byes[0].text), k.route) << byes[0].text;
    }
    run(40000);
    EXPECT_EQ(liveTrs(), 0u);
}

// A re-INVITE answered 2xx whose dialog ended before its ACK went: the
// dialog tells the last CSeq it sent as it lets go, and the stack's own
// BYE of that 2xx, sent again, is numbered past it (RFC 3261 12.2.1.1),
// not past the re-INVITE alone.
TEST_F(PathTest, AReInvitesTwoHundredItsDialogLetGoIsEndedWithAByePastTheDialogsLastRequest)
{
    startPath();
    const std::string reinv = withTo(userRequest("INVITE"), "<sip:bob@example.com>;tag=9");
    const SipTrsId    inv = sendRequest(reinv);
    const std::string ok = answer(200, "INVITE");
    ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    // The dialog sent a BYE and more after the re-INVITE, then ended.
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    EXPECT_EQ(sipTrsKeepDlgLastCSeq(ent, inv, 12), sipRtn_OK);
    const size_t mark = gSent.size();
    ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    const std::vector<Sent> acks = sentSince(mark, "ACK ");
    const std::vector<Sent> byes = sentSince(mark, "BYE ");
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_NE(acks[0].text.find("CSeq: 7 ACK"), std::string::npos) << acks[0].text;
    EXPECT_NE(byes[0].text.find("CSeq: 13 BYE"), std::string::npos) << byes[0].text;
    run(40000);
    EXPECT_EQ(liveTrs(), 0u);
}

// A re-INVITE (its To names the dialog's tag) whose only 2xx are of
// another tag: each goes to its user, and once timer M ends the wait for
// its own (64*T1 after the first) the user is told the request timed out;
// ended then, the transaction goes once M has waited as long again for
// that 2xx. Its own 2xx before then goes to its user and no time-out
// follows.
TEST_F(PathTest, AReInviteWithoutItsOwnTwoHundredTimesOutWhenTimerMEnds)
{
    startPath();
    for (bool ownComes : {false, true}) {
        SCOPED_TRACE(ownComes ? "its own 2xx comes" : "only another tag's");
        gSeen.clear();
        gCalls.clear();
        const std::string reinv = withTo(userRequest("INVITE"), "<sip:bob@example.com>;tag=9");
        const SipTrsId    inv = sendRequest(reinv);
        const std::string ok = answer(200, "INVITE");
        ASSERT_EQ(push(ofFork(ok, "dev2"), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 1u);
        run(1000);
        if (ownComes) {
            ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
            ASSERT_EQ(gSeen.size(), 2u);
        }
        auto timeOuts = [&] {
            int n = 0;
            for (const UserCall& c : gCalls)
                n += c.kind == 'e' && c.trsId == inv && c.event == sipTrsEventTimeOut;
            return n;
        };
        run(30800);
        EXPECT_EQ(timeOuts(), 0);
        run(400);
        EXPECT_EQ(timeOuts(), ownComes ? 0 : 1);
        ASSERT_NE(te->mFindTrs(inv), nullptr);
        ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
        run(33000);
        EXPECT_EQ(te->mFindTrs(inv), nullptr);
        EXPECT_EQ(timeOuts(), ownComes ? 0 : 1);
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// A re-INVITE no answer reached by timer B: its user is told it timed out,
// and it waits as long again, the request no longer sent. A final answer
// then goes to its user the ordinary way (a failure acknowledged by the
// stack) and nothing more is told; a provisional one leaves B running.
// Without a final answer the user is told once more as B ends again, and
// ends it.
TEST_F(PathTest, AReInviteToldTimedOutAtTimerBStillTakesALateFinalAnswer)
{
    startPath();
    for (int late : {200, 486, 180, 0}) {
        SCOPED_TRACE(late);
        gSeen.clear();
        gCalls.clear();
        const std::string reinv = withTo(userRequest("INVITE"), "<sip:bob@example.com>;tag=9");
        const SipTrsId inv = sendRequest(reinv);
        auto timeOuts = [&] {
            int n = 0;
            for (const UserCall& c : gCalls)
                n += c.kind == 'e' && c.trsId == inv && c.event == sipTrsEventTimeOut;
            return n;
        };
        const std::string answer = late == 0 ? "" : this->answer(late, "INVITE");
        run(31900);
        EXPECT_EQ(timeOuts(), 0);
        run(200);
        EXPECT_EQ(timeOuts(), 1);
        ASSERT_NE(te->mFindTrs(inv), nullptr);
        SipTrsLateWait wait = sipTrsLateWait_None;
        EXPECT_EQ(sipTrsGetLateWait(ent, inv, &wait), sipRtn_OK);
        EXPECT_EQ(wait, sipTrsLateWait_Waits);
        const size_t mark = gSent.size();
        run(20000);
        EXPECT_TRUE(sentSince(mark, "INVITE ").empty()) << "sent again past its time-out";
        if (late != 0) {
            ASSERT_EQ(push(answer, info(sipProtocol_udp)), sipRtn_OK);
            EXPECT_EQ(gSeen.size(), 1u) << "the late answer not passed to the user";
        }
        run(12000);
        EXPECT_EQ(timeOuts(), late == 0 || late == 180 ? 2 : 1);
        if (te->mFindTrs(inv) != nullptr) {
            EXPECT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
        }
        run(40000);
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// A 2xx whose To the grammar cannot read (a parameter of 10,000
// characters after the tag) that no dialog takes: the stack ends it, its
// To text whole in the ACK and BYE, only as the first answer of an INVITE
// not answered yet. To a re-INVITE, or to an INVITE its user took another
// 2xx of, it is dropped and counted with nothing sent: no request of this
// side's carries a header it could not read.
TEST_F(PathTest, ATwoHundredWhoseToDoesNotReadIsEndedOnlyAsAnUnansweredInvitesFirst)
{
    startPath();
    const std::string pad = ";pad=" + std::string(10000, 'p');
    const struct {
        const char* name;
        bool        reInvite, answered, ended;
    } cases[] = {
        {"an INVITE's first answer", false, false, true},
        {"a re-INVITE's answer", true, false, false},
        {"an answered INVITE's", false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        gSeen.clear();
        std::string req = userRequest("INVITE");
        if (k.reInvite)
            req = withTo(req, "<sip:bob@example.com>;tag=9");
        const SipTrsId    inv = sendRequest(req);
        const std::string ok = answer(200, "INVITE");
        std::string       unread = ofFork(ok, "9" + pad);
        SipRtn            ended = sipRtn_InternalErr;
        gOnRecv = [&](SipTrsId id, SipMsgId m) {
            if (id == inv && hdr(m, "To").find(pad) != std::string::npos)
                ended = sipTrsEndStray2xx(ent, id, m, info(sipProtocol_udp));
        };
        if (k.answered) {
            ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
        }
        const size_t mark = gSent.size();
        const xui64  dropped = te->mStray2xxDropped;
        ASSERT_EQ(push(unread, info(sipProtocol_udp)), sipRtn_OK);
        gOnRecv = nullptr;
        ASSERT_EQ(gSeen.size(), k.answered ? 2u : 1u);
        if (k.ended) {
            EXPECT_EQ(ended, sipRtn_OK);
            EXPECT_EQ(te->mStray2xxDropped, dropped);
            ASSERT_EQ(gSent.size(), mark + 2);
            for (size_t i = mark; i < gSent.size(); i++)
                EXPECT_NE(gSent[i].text.find("tag=9" + pad), std::string::npos) << gSent[i].text.substr(0, 200);
        } else {
            EXPECT_EQ(ended, sipRtn_DecodeErr);
            EXPECT_EQ(te->mStray2xxDropped, dropped + 1);
            EXPECT_EQ(gSent.size(), mark);
        }
        ASSERT_NO_FATAL_FAILURE(endPastTimerM({inv}));
    }
}

TEST_F(PathTest, TopViaStepOnItsOwn)
{
    startPath();
    SipTrsId id = 0;
    SipTpInfo sc = info(sipProtocol_udp, 2);
    sc.mIsSigComp = uTrue;
    ASSERT_EQ(sipCreateTrs(ent, sc, nullptr, &id, sipUserType_App), sipRtn_OK);

    // A caller's branch is written as it stands, cookie or not.
    SipMsgId m = msg(userRequest("OPTIONS"));
    xc8      own[] = "my-branch-1";
    ASSERT_EQ(sipTrsSetTopVia(ent, id, m, own, nullptr, nullptr), sipRtn_OK);
    EXPECT_EQ(hdr(m, "Via"), "SIP/2.0/UDP 10.0.0.1:5060;branch=my-branch-1");

    std::string uuid46(46, 'u');
    EXPECT_EQ(sipSetUUID(ent, uuid46.data()), sipRtn_BadArg);
    xc8 uuid[] = "urn:uuid:0001";
    ASSERT_EQ(sipSetUUID(ent, uuid), sipRtn_OK);
    m = msg(userRequest("OPTIONS"));
    ASSERT_EQ(sipTrsSetTopVia(ent, id, m, nullptr, nullptr, nullptr), sipRtn_OK);
    std::string via = hdr(m, "Via");
    EXPECT_NE(via.find(";comp=sigcomp"), std::string::npos) << via;
    EXPECT_NE(via.find(";sigcomp-id=\"urn:uuid:0001\""), std::string::npos) << via;
    EXPECT_EQ(branchOf("\r\nVia: " + via).size(), 39u);   // no origin outside the send path

    std::string longBranch(130, 'b');
    m = msg(userRequest("OPTIONS"));
    EXPECT_EQ(sipTrsSetTopVia(ent, id, m, longBranch.data(), nullptr, nullptr), sipRtn_ResourceLimit);
    EXPECT_EQ(hdrCount(m, "Via"), 0u);
    EXPECT_EQ(sipTrsSetTopVia(ent, id, 0, nullptr, nullptr, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipTrsSetTopVia(ent, 999, m, nullptr, nullptr, nullptr), sipRtn_NotExist);
    EXPECT_EQ(sipTrsSetTopVia(ent, id, msg(response(200, "OPTIONS", "SIP/2.0/UDP h;branch=z9hG4bKr")),
                              nullptr, nullptr, nullptr),
              sipRtn_InvalidMsg);

    // A server transaction gets no Via, but its id is used up first.
    SipTrs* srv = server(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKsv"));
    xui16   seq = te->mClockSeq;
    m = msg(userRequest("OPTIONS"));
    EXPECT_EQ(sipTrsSetTopVia(ent, srv->mTrsIdx, m, nullptr, nullptr, nullptr), sipRtn_BadState);
    EXPECT_EQ(te->mClockSeq, (xui16)(seq + 1));
    EXPECT_EQ(hdrCount(m, "Via"), 0u);
}

TEST_F(PathTest, AckOfA2xxGoesOutWithoutTransaction)
{
    startPath();
    const std::string inv = request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKack2");
    ASSERT_EQ(push(inv, info(sipProtocol_udp)), sipRtn_OK);
    SipTrsId id = lastServerId();
    SipMsgId ok = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 200, id, &ok, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(ent, id, ok, nullptr, nullptr, nullptr), sipRtn_OK);
    gSeen.clear();
    ASSERT_EQ(push(request("ACK", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKack2"), info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].trsId, 0u);
}

TEST_F(PathTest, CancelAndNon2xxAckCarryTheInvitesTopVia)
{
    startPath();
    SipTrsId inv = sendRequest(userRequest("INVITE", "Route: <sip:p1.example.com;lr>\r\n"
                                                     "Route: <sip:p2.example.com;lr>\r\n"));
    std::string invVia = topViaOf(gSent.back().text);
    SipTrsId    cid = 0;
    ASSERT_EQ(sipCreateCancelTrs(ent, inv, nullptr, &cid), sipRtn_OK);
    SipMsgId cancel = 0;
    ASSERT_EQ(sipTrsMakeCancel(ent, cid, &cancel), sipRtn_OK);
    EXPECT_EQ(hdrCount(cancel, "Via"), 0u);
    ASSERT_EQ(sipTrsSend(ent, cid, cancel, nullptr, nullptr, nullptr), sipRtn_OK);
    std::string c = gSent.back().text;
    EXPECT_EQ(c.rfind("CANCEL sip:bob@example.com SIP/2.0\r\n", 0), 0u) << c;
    EXPECT_EQ(topViaOf(c), invVia);
    EXPECT_NE(c.find("CSeq: 7 CANCEL\r\n"), std::string::npos) << c;
    size_t r1 = c.find("Route: <sip:p1.example.com;lr>");
    size_t r2 = c.find("<sip:p2.example.com;lr>");
    ASSERT_NE(r1, std::string::npos) << c;
    ASSERT_NE(r2, std::string::npos) << c;
    EXPECT_LT(r1, r2);
    EXPECT_NE(c.find("Max-Forwards: 70\r\n"), std::string::npos);

    // The INVITE is answered 486: its ACK takes the INVITE's Via while Completed.
    ASSERT_EQ(push(answer(486, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
    SipTrsState st{};
    ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
    ASSERT_EQ(st, sipTrsStateCompleted);
    SipMsgId ack = userMsg(userRequest("ACK"));
    ASSERT_EQ(sipTrsSend(ent, inv, ack, nullptr, nullptr, nullptr), sipRtn_OK);
    EXPECT_EQ(topViaOf(gSent.back().text), invVia);
    run(33000);
    ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
    ASSERT_EQ(st, sipTrsStateTerminated);
    ack = userMsg(userRequest("ACK"));
    ASSERT_EQ(sipTrsSetTopVia(ent, inv, ack, nullptr, nullptr, nullptr), sipRtn_OK);
    std::string late = hdr(ack, "Via");
    EXPECT_NE(late, invVia);
    EXPECT_NE(late.find(";branch=z9hG4bK"), std::string::npos) << late;
    sipMsgDelete(ack);

    // Without its INVITE transaction a CANCEL gets no Via at all.
    SipTrsId cid2 = 0;
    ASSERT_EQ(sipCreateCancelTrs(ent, inv, nullptr, &cid2), sipRtn_OK);
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    cancel = 0;
    ASSERT_EQ(sipTrsMakeCancel(ent, cid2, &cancel), sipRtn_OK);
    EXPECT_EQ(sipTrsSend(ent, cid2, cancel, nullptr, nullptr, nullptr), sipRtn_InternalErr);
    EXPECT_EQ(hdrCount(cancel, "Via"), 0u);
    sipMsgDelete(cancel);
}

// --- Strays and owners ---------------------------------------------------------------

// A final answer whose transaction this side no longer keeps (as after a
// switch-over) is acknowledged, so that its sender stops sending it, from
// the answer itself and to where it came from.
TEST_F(PathTest, StrayNon2xxToAnInviteSentHereIsAcknowledged)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"));
    const std::string branch = branchOf(gSent.back().text);
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    ASSERT_EQ(te->mFindTrs(inv), nullptr);
    const std::string via = "SIP/2.0/UDP 10.0.0.1:5060;received=10.1.1.1;branch=" + branch + ";x=y";
    size_t            mark = gSent.size();
    ASSERT_EQ(push(strayAnswer(486, via, "Contact: <sip:bob@10.0.0.7:5070;transport=udp>\r\n"),
                   info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(gSent.size(), mark + 1);
    std::string a = gSent.back().text;
    EXPECT_EQ(a.rfind("ACK sip:bob@10.0.0.7:5070;transport=udp SIP/2.0\r\n", 0), 0u) << a;
    EXPECT_EQ(topViaOf(a), "SIP/2.0/UDP 10.0.0.1:5060;branch=" + branch);
    EXPECT_NE(a.find("To: <sip:bob@example.com>;tag=t9"), std::string::npos) << a;
    EXPECT_NE(a.find("CSeq: 4 ACK\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("Max-Forwards: 70\r\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("Route"), std::string::npos);
    EXPECT_EQ(std::string(gSent.back().info.mRemoteAddr.mHost.mValue), "10.0.0.2");
    EXPECT_EQ(gSent.back().info.mRemoteAddr.mPort, 5062);

    ASSERT_EQ(push(strayAnswer(603, "SIP/2.0/UDP 10.0.0.1:5060;branch=" + branch, ""), info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(gSent.size(), mark + 2);
    EXPECT_EQ(gSent.back().text.rfind("ACK sip:bob@example.com SIP/2.0\r\n", 0), 0u) << gSent.back().text;
    EXPECT_EQ(te->mStrayNon2xxAcked, 2u);
    EXPECT_EQ(te->mStrayNon2xxDropped, 0u);

    // A provisional answer brings nothing; with the switch off, neither does a final one.
    ASSERT_EQ(push(strayAnswer(180, "SIP/2.0/UDP 10.0.0.1:5060;branch=" + branch, ""), info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uFalse), sipRtn_OK);
    ASSERT_EQ(push(strayAnswer(486, "SIP/2.0/UDP 10.0.0.1:5060;branch=" + branch, ""), info(sipProtocol_udp)),
              sipRtn_OK);
    EXPECT_EQ(gSent.size(), mark + 2);
    EXPECT_TRUE(gSeen.empty());
}

// Stray final answers to INVITEs this side never sent, from anyone: over
// UDP the source may be forged, and an ACK each would reflect a flood onto
// it. Nothing is sent for them, and no line tells of each: they are counted.
TEST_F(PathTest, StrayNon2xxOfAnotherBranchOrSentByDrawsNothing)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"));
    const std::string branch = branchOf(gSent.back().text);
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    // The id is the branch's last 32 characters, after the cluster's mark.
    ASSERT_GT(branch.size(), 32u);
    const std::string mark0 = branch.substr(0, branch.size() - 32);
    std::string       changed = branch;
    changed[mark0.size() + 5] = changed[mark0.size() + 5] == 'A' ? 'B' : 'A';
    const std::string own = "SIP/2.0/UDP 10.0.0.1:5060;branch=";
    struct Case {
        const char* what;
        std::string via;
    } cases[] = {
        {"one character of the id changed", own + changed},
        {"an id of the branch's form never issued", own + mark0 + std::string(32, 'Q')},
        {"the id's hash without its id", own + mark0 + branch.substr(branch.size() - 11)},
        {"a branch of another form", own + "z9hG4bKs1"},
        {"another sent-by host", "SIP/2.0/UDP 10.0.0.9:5060;branch=" + branch},
        {"another sent-by port", "SIP/2.0/UDP 10.0.0.1:5070;branch=" + branch},
        {"no branch", "SIP/2.0/UDP 10.0.0.1:5060"},
    };
    ULogCapture    log("straynon2xx", LOG_MIN | LOG_MAJ | LOG_CRIT);
    ULogTallyClock clock;
    const size_t   mark = gSent.size();
    xui64          dropped = 0;
    for (int round = 0; round < 3; round++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            for (int code : {486, 603, 302}) {
                ASSERT_EQ(push(strayAnswer(code, c.via, ""), info(sipProtocol_udp)), sipRtn_OK);
                EXPECT_EQ(gSent.size(), mark) << gSent.back().text;
                EXPECT_EQ(te->mStrayNon2xxDropped, ++dropped);
            }
        }
    }
    EXPECT_EQ(te->mStrayNon2xxAcked, 0u);
    EXPECT_TRUE(gSeen.empty());
    // The first of the spell is told; the rest wait for the interval.
    EXPECT_EQ(log.count("final answer to an INVITE this side did not send"), 1) << log.text();
    EXPECT_EQ(log.count("non-2xx"), 0) << log.text();
    clock.nextInterval();
    EXPECT_EQ(log.count("final answer to an INVITE this side did not send"), 2) << log.text();
}

// A branch is known as this side's by the key alone, the cluster's mark
// included: the mate given the same key knows it after a switch-over, and
// under another key it is a stranger's.
TEST_F(PathTest, StrayNon2xxBranchIsKnownByTheKeyAndTheClustersMark)
{
    startPath();
    ASSERT_EQ(sipSetRelay(ent, relayTimed, 0), sipRtn_OK);
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    xuc8 key[16], other[16];
    for (int i = 0; i < 16; i++) {
        key[i] = (xuc8)(0x40 + i);
        other[i] = (xuc8)(0x41 + i);
    }
    EXPECT_EQ(sipSetBranchKey(ent, key, 15), sipRtn_InvalParam);
    EXPECT_EQ(sipSetBranchKey(nullptr, key, 16), sipRtn_BadArg);
    ASSERT_EQ(sipSetBranchKey(ent, key, 16), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"), sipProtocol_udp, 1);
    const std::string branch = branchOf(gSent.back().text);
    ASSERT_EQ(branch.substr(0, 13), "z9hG4bKv01i00");
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    std::string otherCluster = branch;
    otherCluster[9] = '2';
    struct Case {
        const char* what;
        const xuc8* key;
        std::string branch;
        bool        acked;
    } cases[] = {
        {"under the key it was issued with", key, branch, true},
        {"with another cluster's mark", key, otherCluster, false},
        {"under another key", other, branch, false},
        {"under its key again", key, branch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sipSetBranchKey(ent, c.key, 16), sipRtn_OK);
        size_t mark = gSent.size();
        ASSERT_EQ(push(strayAnswer(486, "SIP/2.0/UDP 10.0.0.1:5060;branch=" + c.branch, ""),
                       info(sipProtocol_udp, 1)),
                  sipRtn_OK);
        EXPECT_EQ(gSent.size(), mark + (c.acked ? 1 : 0));
    }
    EXPECT_EQ(te->mStrayNon2xxAcked, 2u);
    EXPECT_EQ(te->mStrayNon2xxDropped, 2u);
}

// The ACK of a late answer carries the answer's top Via as decoded: its
// sent protocol, sent-by and branch, whatever the case, the order and the
// company of the branch parameter.
TEST_F(PathTest, TheLateAnswersAckTakesTheDecodedTopVia)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    SipTrsId inv = sendRequest(userRequest("INVITE"));
    const std::string branch = branchOf(gSent.back().text);
    ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    const std::string sentBy = "SIP/2.0/UDP 10.0.0.1:5060";
    struct Case {
        const char* what;
        std::string via;
    } cases[] = {
        {"branch in capitals", sentBy + ";BRANCH=" + branch},
        {"a parameter ending in branch before it", sentBy + ";xbranch=1;branch=" + branch},
        {"between received, rport and others", sentBy + ";received=10.1.1.1;rport=7;branch=" + branch + ";x=y"},
        {"with a second value on the line", sentBy + ";branch=" + branch + ",SIP/2.0/UDP 10.9.9.9;branch=z9hG4bKo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = gSent.size();
        ASSERT_EQ(push(strayAnswer(486, c.via, ""), info(sipProtocol_udp)), sipRtn_OK);
        EXPECT_EQ(gSent.size(), mark + 1);
        if (gSent.size() == mark + 1) {
            EXPECT_EQ(topViaOf(gSent.back().text), sentBy + ";branch=" + branch) << gSent.back().text;
        }
    }
    EXPECT_EQ(te->mStrayNon2xxAcked, 4u);
}

namespace {
timeval gWall{1765584000, 0};
int     wallTime(timeval* tv)
{
    *tv = gWall;
    return 0;
}
} // namespace

// A genuine final answer replayed, from anyone, draws at most as many ACKs
// as its callee would send copies of it, and none once its branch is older
// than the longest INVITE client transaction (timer C and 64xT1): the
// branch's second is under its hash, wrapped or not.
TEST_F(PathTest, ALateAnswerIsAckedAsOftenAsACalleeSendsWhileItsBranchIsYoung)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    sipUtilSetTimeOfDayFn(wallTime);
    const timeval start = gWall;
    auto issue = [&] {
        SipTrsId          inv = sendRequest(userRequest("INVITE"));
        const std::string b = branchOf(gSent.back().text);
        EXPECT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
        return "SIP/2.0/UDP 10.0.0.1:5060;branch=" + b;
    };
    auto acksOf = [&](const std::string& via, int copies) {
        const size_t mark = gSent.size();
        for (int i = 0; i < copies; i++)
            EXPECT_EQ(push(strayAnswer(486, via, ""), info(sipProtocol_udp)), sipRtn_OK);
        return gSent.size() - mark;
    };

    // 50 copies of one answer: the callee's 11, the rest dropped and counted.
    const std::string first = issue();
    gWall.tv_sec += 35;
    EXPECT_EQ(acksOf(first, 50), SipTrsEntity::kLateAckPerBranch);
    EXPECT_EQ(te->mStrayNon2xxAcked, SipTrsEntity::kLateAckPerBranch);
    EXPECT_EQ(te->mStrayNon2xxSpent, 50 - SipTrsEntity::kLateAckPerBranch);
    EXPECT_EQ(te->mStrayNon2xxDropped, 0u);
    // Another branch is counted on its own; 600 s later neither draws any.
    const std::string second = issue();
    EXPECT_EQ(acksOf(second, 1), 1u);
    gWall.tv_sec += 600;
    EXPECT_EQ(acksOf(first, 50), 0u);
    EXPECT_EQ(acksOf(second, 1), 0u);
    EXPECT_EQ(te->mStrayNon2xxDropped, 0u);

    // The age of a branch answered once: timer C (three minutes when not
    // set) and 64xT1 of 500 ms make 212 s; the mate's clock may run 32 s
    // ahead of this one.
    struct Case {
        const char* what;
        xi64        age;
        xui32       timerC;
        bool        acked;
    } cases[] = {
        {"at once", 0, 0, true},
        {"at 212 s", 212, 0, true},
        {"at 213 s", 213, 0, false},
        {"at 600 s", 600, 0, false},
        {"after the second's 16 bits wrapped", 65536, 0, false},
        {"after they wrapped, and a minute", 65536 + 60, 0, false},
        {"issued 32 s ahead of this clock", -32, 0, true},
        {"issued 40 s ahead of this clock", -40, 0, false},
        {"at 272 s with timer C of 240 s", 272, 240000, true},
        {"at 273 s with timer C of 240 s", 273, 240000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerC, c.timerC), sipRtn_OK);
        gWall.tv_sec = start.tv_sec + 100000;
        const std::string via = issue();
        gWall.tv_sec += c.age;
        const xui64 dropped = te->mStrayNon2xxDropped;
        EXPECT_EQ(acksOf(via, 1), c.acked ? 1u : 0u);
        // Too old or too far ahead, the branch no longer reads as this side's.
        EXPECT_EQ(te->mStrayNon2xxDropped - dropped, !c.acked && (c.age < 0 || c.age >= 65536) ? 1u : 0u);
    }
}

// Branches answered beyond the memory's room are dropped, never one still
// young forgotten: each branch's ACKs stay within the bound whatever the
// number of branches answered meanwhile, and the room comes back as they
// age.
TEST_F(PathTest, LateAnswersPastTheRoomAreDroppedAndNoYoungBranchForgotten)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    sipUtilSetTimeOfDayFn(wallTime);
    gWall = timeval{1765584000, 0};
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    via.mSentProtocol = sipProtocol_udp;
    via.mSentBy.mHost.mType = sipHostType_IPv4;
    snprintf(via.mSentBy.mHost.mValue, sizeof(via.mSentBy.mHost.mValue), "10.0.0.1");
    via.mSentBy.mPort = 5060;
    // Branches as the stack issues them, without a request each.
    auto branch = [&] {
        xc8   b[64] = "z9hG4bK";
        xui32 used = 0;
        EXPECT_EQ(sipTrsUtilBranchId(te->mBranchKey, &te->mClockSeq, &te->mSavedUTCTime, via, b, 7, b + 7,
                                     sizeof(b) - 7, &used),
                  sipRtn_OK);
        return "SIP/2.0/UDP 10.0.0.1:5060;branch=" + std::string(b);
    };
    std::map<std::string, size_t> acks;
    auto answer = [&](const std::string& v, int copies) {
        for (int i = 0; i < copies; i++) {
            const size_t mark = gSent.size();
            ASSERT_EQ(push(strayAnswer(486, v, ""), info(sipProtocol_udp)), sipRtn_OK);
            acks[v] += gSent.size() - mark;
        }
    };
    constexpr xui32 kRoom = SipTrsEntity::kLateAckedNum;
    std::vector<std::string> old, later;
    for (xui32 i = 0; i < kRoom; i++) {
        old.push_back(branch());
        answer(old.back(), SipTrsEntity::kLateAckPerBranch);
    }
    for (xui32 i = 0; i < kRoom; i++) {
        later.push_back(branch());
        answer(later.back(), 1);
    }
    gWall.tv_sec += 100;
    for (const std::string& v : old)
        answer(v, 1);
    size_t oldAcked = 0, laterAcked = 0;
    for (const std::string& v : old) {
        EXPECT_LE(acks[v], SipTrsEntity::kLateAckPerBranch);
        oldAcked += acks[v] != 0 ? 1 : 0;
    }
    for (const std::string& v : later)
        laterAcked += acks[v];
    // The room is of kRoom branches: most of the first ones found some, few of
    // those after them.
    EXPECT_GT(oldAcked, kRoom / 2);
    EXPECT_LT(laterAcked, kRoom / 2);
    EXPECT_EQ(te->mStrayNon2xxAcked + te->mStrayNon2xxSpent,
              kRoom * (SipTrsEntity::kLateAckPerBranch + 2));
    EXPECT_EQ(te->mStrayNon2xxDropped, 0u);

    // Once they are too old to be answered, their room serves new branches.
    // Few enough that no set of ways is filled by the new ones themselves
    // (a thousand over 512 sets of 8 overflow one about once in ten).
    gWall.tv_sec += 300;
    acks.clear();
    for (xui32 i = 0; i < SipTrsEntity::kLateAckedNum / SipTrsEntity::kLateAckedWays / 8; i++) {
        const std::string v = branch();
        answer(v, 1);
        EXPECT_EQ(acks[v], 1u) << i;
    }
}

TEST_F(PathTest, OwnersAnd501)
{
    startPath();
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectHook), sipRtn_OK);

    // A stray 2xx goes to the chosen owner with id 0 and its Via kept.
    gSelect = sipUserType_App;
    ASSERT_EQ(push(response(200, "INVITE", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKx200"),
                   info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].trsId, 0u);
    EXPECT_EQ(gSeen[0].vias, 1u);

    struct Case {
        const char* name;
        SipUserType owner;
        const char* method;
        bool        answered;
        SipTrsState after;   // of the server transaction, when it stays
    } cases[] = {
        {"RegCore without handler", sipUserType_RegCore, "MESSAGE", true, sipTrsStateCompleted},
        {"nobody", sipUserType_None, "OPTIONS", true, sipTrsStateCompleted},
        {"nobody, INVITE", sipUserType_None, "INVITE", true, sipTrsStateCompleted},
        {"nobody, ACK", sipUserType_None, "ACK", false, sipTrsStateIdle},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSelect = c.owner;
        size_t      sent = gSent.size();
        std::string text = request(c.method, "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKo" +
                                                 std::to_string(++n));
        ASSERT_EQ(push(text, info(sipProtocol_udp)), sipRtn_OK);
        if (!c.answered) {
            EXPECT_EQ(gSent.size(), sent);
            continue;
        }
        ASSERT_EQ(gSent.size(), sent + 1);
        EXPECT_EQ(gSent.back().text.rfind("SIP/2.0 501 Not Implemented\r\n", 0), 0u);
        // The stack answers as a UAS: its To gets a tag (an INVITE's To as
        // it was written).
        const std::string& sentText = gSent.back().text;
        EXPECT_TRUE(sentText.find("\r\nTo: sip:bob@example.com;tag=") != std::string::npos ||
                    sentText.find("\r\nTo: <sip:bob@example.com>;tag=") != std::string::npos)
            << sentText;
        SipTrsId found = 0;
        ASSERT_EQ(sipFindTrs(ent, msg(text), &found, uFalse), sipRtn_OK);
        SipTrsState st{};
        ASSERT_EQ(sipTrsGetState(ent, found, &st), sipRtn_OK);
        EXPECT_EQ(st, c.after);
        EXPECT_EQ(te->mFindTrs(found)->mDoDelete, std::string(c.method) != "INVITE");
    }
}

TEST_F(PathTest, UserCodeRunsWithTheKeyFlagClearAndKeysItsOwnRequests)
{
    startPath();
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectHook), sipRtn_OK);
    SipTrsId started = 0;
    gOnSelect = [&](SipMsgId) {
        // A client transaction begun while the request's key is being stored.
        started = sendRequest(userRequest("MESSAGE"));
        return sipUserType_App;
    };
    ASSERT_EQ(push(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKsel"), info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_NE(started, 0u);
    gOnSelect = nullptr;
    gSeen.clear();
    ASSERT_EQ(push(answer(200, "MESSAGE"), info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].trsId, started);

    // Inside the handler of a stray 2xx too.
    SipTrsId fromStray = 0;
    gOnRecv = [&](SipTrsId trsId, SipMsgId) {
        if (trsId == 0 && fromStray == 0)
            fromStray = sendRequest(userRequest("OPTIONS"));
    };
    ASSERT_EQ(push(response(200, "INVITE", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKst2"),
                   info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_NE(fromStray, 0u);
    gOnRecv = nullptr;
    gSeen.clear();
    ASSERT_EQ(push(answer(200, "OPTIONS"), info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].trsId, fromStray);
    for (xui32 bit : gBitInUser)
        EXPECT_EQ(bit, 0u);
    EXPECT_GE(gBitInUser.size(), 4u);
}

// --- Send rules ----------------------------------------------------------------------

TEST_F(PathTest, OversizedUdpRequestMovesToTcpAndResponsesNever)
{
    startPath();
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    EXPECT_EQ(sipTrsSetUDPMaxMsgLen(ent, 0), sipRtn_BadArg);
    const std::string req = userRequest("INVITE", "", false);
    sendRequest(req);
    xui32 len = (xui32)gSent.back().text.size();

    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, len), sipRtn_OK);
    SipTrsId same = sendRequest(req);
    EXPECT_EQ(gSent.back().info.mProtocol, sipProtocol_udp);
    EXPECT_NE(te->mFindTrs(same)->mTmrId[sipTrsTimerA], 0u);

    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, len - 1), sipRtn_OK);
    SipTrsId moved = sendRequest(req);
    EXPECT_EQ(gSent.back().info.mProtocol, sipProtocol_tcp);
    EXPECT_EQ(topViaOf(gSent.back().text).rfind("SIP/2.0/TCP ", 0), 0u);
    EXPECT_NE(gSent.back().text.find("Content-Length: 0\r\n"), std::string::npos);
    SipTrs* t = te->mFindTrs(moved);
    EXPECT_EQ(t->mTmrId[sipTrsTimerA], 0u);
    EXPECT_NE(t->mTmrId[sipTrsTimerB], 0u);

    // Off, the same request stays on UDP.
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uFalse), sipRtn_OK);
    sendRequest(req);
    EXPECT_EQ(gSent.back().info.mProtocol, sipProtocol_udp);

    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 10), sipRtn_OK);
    ASSERT_EQ(push(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKbig"), info(sipProtocol_udp)),
              sipRtn_OK);
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 200, lastServerId(), &rsp, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(ent, lastServerId(), rsp, nullptr, nullptr, nullptr), sipRtn_OK);
    EXPECT_EQ(gSent.back().info.mProtocol, sipProtocol_udp);
    EXPECT_EQ(topViaOf(gSent.back().text).rfind("SIP/2.0/UDP ", 0), 0u);
}

namespace {
// A message to measure and send: its transport, whether the user wrote its
// Content-Length, and its body's size.
struct SendCase {
    const char* what;
    SipProtocol p;
    bool        contentLength;
    size_t      body;
};

// Gives a message a body of len bytes.
void setBody(SipMsgId m, size_t len)
{
    const std::string body(len, 'b');
    EXPECT_EQ(sipMsgSetBody(m, SipMsgBody{const_cast<xc8*>(body.data()), (xui32)len}), sipRtn_OK);
}

// The body that fills the buffer to its last byte is sent, a byte more is
// refused, and the measure says so before each send.
template <class MeasureAndSend> void expectTheEdgeAndOnePast(MeasureAndSend measureAndSend, size_t edge)
{
    for (size_t past : {0, 1}) {
        SCOPED_TRACE(past);
        xui32   len = 0;
        Boolean fits = uFalse;
        EXPECT_EQ(measureAndSend(edge + past, &len, &fits), past == 0 ? sipRtn_OK : sipRtn_BuffOverflow);
        EXPECT_EQ(len, SIP_TRS_ENC_BUFF_LEN + past);
        EXPECT_EQ(fits, past == 0 ? uTrue : uFalse);
    }
}
} // namespace

// A request is measured as its send would write it, without sending it:
// with the stack's own Via, the Content-Length a stream needs, on TCP once
// too large for UDP. It fits with a body up to the buffer's last byte and
// without one a byte short of it, as the send itself has it.
TEST_F(PathTest, ARequestIsMeasuredAsItsSendWritesIt)
{
    startPath();
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 1300), sipRtn_OK);
    // What would be sent, and what the send makes of it.
    auto measureAndSend = [&](SipProtocol p, bool contentLength, size_t bodyLen, xui32* pLen, Boolean* pFits) {
        SipMsgId          m = userMsg(userRequest("MESSAGE", "", contentLength));
        if (bodyLen != 0) {
            setBody(m, bodyLen);
        }
        xui32 before = 0, after = 0;
        EXPECT_EQ(sipMsgEncodedLen(m, &before), sipRtn_OK);
        EXPECT_EQ(sipTrsSentLen(ent, info(p), m, pLen, pFits), sipRtn_OK);
        EXPECT_EQ(sipMsgEncodedLen(m, &after), sipRtn_OK);
        EXPECT_EQ(after, before) << "the request is left as it was";
        SipTrsId trs = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(p), nullptr, &trs, sipUserType_App), sipRtn_OK);
        const size_t sent = gSent.size();
        SipRtn       r = sipTrsSend(ent, trs, m, nullptr, nullptr, nullptr);
        if (r != sipRtn_OK) {
            sipMsgDelete(m);
            sipTermTrs(ent, trs, uTrue);
            return r;
        }
        EXPECT_EQ(gSent.size(), sent + 1);
        EXPECT_EQ(gSent.back().text.size(), *pLen) << gSent.back().text.substr(0, 400);
        return r;
    };
    const SendCase cases[] = {
        {"on UDP", sipProtocol_udp, true, 0},
        {"on TCP, its Content-Length the stack's", sipProtocol_tcp, false, 40},
        {"moved to TCP, its Content-Length the stack's", sipProtocol_udp, false, 3000},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        xui32   len = 0;
        Boolean fits = uFalse;
        EXPECT_EQ(measureAndSend(c.p, c.contentLength, c.body, &len, &fits), sipRtn_OK);
        EXPECT_EQ(fits, uTrue);
    }
    // At the edge with a body, and past it.
    xui32   len = 0;
    Boolean fits = uFalse;
    ASSERT_EQ(measureAndSend(sipProtocol_tcp, true, 100, &len, &fits), sipRtn_OK);
    const size_t edge = SIP_TRS_ENC_BUFF_LEN - (len - 100);
    expectTheEdgeAndOnePast(
        [&](size_t body, xui32* pLen, Boolean* pFits) { return measureAndSend(sipProtocol_tcp, true, body, pLen, pFits); },
        edge);
    // Without a body the header section must be shorter than the buffer.
    SipMsgId plain = userMsg(userRequest("MESSAGE", "X-F: f\r\n"));
    ASSERT_EQ(sipTrsSentLen(ent, info(sipProtocol_tcp), plain, &len, &fits), sipRtn_OK);
    sipMsgDelete(plain);
    const size_t headEdge = SIP_TRS_ENC_BUFF_LEN - len;
    for (size_t past : {0, 1}) {
        SCOPED_TRACE(past);
        SipMsgId m = userMsg(userRequest("MESSAGE", "X-F: " + std::string(headEdge + past, 'f') + "\r\n"));
        ASSERT_EQ(sipTrsSentLen(ent, info(sipProtocol_tcp), m, &len, &fits), sipRtn_OK);
        EXPECT_EQ(len, SIP_TRS_ENC_BUFF_LEN - 1 + past);
        EXPECT_EQ(fits, past == 0 ? uTrue : uFalse);
        SipTrsId trs = 0;
        ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_tcp), nullptr, &trs, sipUserType_App), sipRtn_OK);
        SipRtn r = sipTrsSend(ent, trs, m, nullptr, nullptr, nullptr);
        EXPECT_EQ(r, past == 0 ? sipRtn_OK : sipRtn_BuffOverflow);
        if (r != sipRtn_OK) {
            sipMsgDelete(m);
            sipTermTrs(ent, trs, uTrue);
        }
    }
}

// A response is measured as its server transaction sends it: its Vias as
// they are, never moved to TCP, a Content-Length added on a stream only;
// up to the buffer's last byte it fits.
TEST_F(PathTest, AResponseIsMeasuredAsItsServerTransactionSendsIt)
{
    startPath();
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 1300), sipRtn_OK);
    int  n = 0;
    auto measureAndSend = [&](SipProtocol p, size_t bodyLen, xui32* pLen, Boolean* pFits) {
        EXPECT_EQ(push(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKrsp" + std::to_string(++n)),
                       info(p)),
                  sipRtn_OK);
        const SipTrsId srv = lastServerId();
        SipMsgId       rsp = 0;
        EXPECT_EQ(sipTrsMakeResponse(ent, 200, srv, &rsp, nullptr), sipRtn_OK);
        setBody(rsp, bodyLen);
        xui32 before = 0, after = 0;
        EXPECT_EQ(sipMsgEncodedLen(rsp, &before), sipRtn_OK);
        EXPECT_EQ(sipTrsSentLen(ent, info(p), rsp, pLen, pFits), sipRtn_OK);
        EXPECT_EQ(sipMsgEncodedLen(rsp, &after), sipRtn_OK);
        EXPECT_EQ(after, before) << "the response is left as it was";
        const size_t sent = gSent.size();
        const SipRtn r = sipTrsSend(ent, srv, rsp, nullptr, nullptr, nullptr);
        if (r != sipRtn_OK) {
            sipMsgDelete(rsp);
            return r;
        }
        EXPECT_EQ(gSent.size(), sent + 1);
        EXPECT_EQ(gSent.back().text.size(), *pLen) << gSent.back().text.substr(0, 400);
        EXPECT_EQ(gSent.back().info.mProtocol, p);
        return r;
    };
    xui32   len = 0;
    Boolean fits = uFalse;
    for (SipProtocol p : {sipProtocol_udp, sipProtocol_tcp}) {
        SCOPED_TRACE(STR_SipProtocol(p));
        EXPECT_EQ(measureAndSend(p, 10000, &len, &fits), sipRtn_OK);
        EXPECT_EQ(fits, uTrue);
    }
    const size_t edge = SIP_TRS_ENC_BUFF_LEN - (len - 10000);
    expectTheEdgeAndOnePast(
        [&](size_t body, xui32* pLen, Boolean* pFits) { return measureAndSend(sipProtocol_tcp, body, pLen, pFits); },
        edge);
}

// The ACK of a 2xx is measured as its send writes it: with its own Via, a
// Content-Length on a stream only, and on the transport it is given however
// large, since the send moves no ACK to TCP, whatever it does with other
// requests too large for UDP. Up to the buffer's last byte it fits.
TEST_F(PathTest, AnAckOfA2xxIsMeasuredAsItsSendWritesIt)
{
    startPath();
    ASSERT_EQ(sipTrsSetChgProtocol(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 1300), sipRtn_OK);
    std::vector<SipTrsId> invs;
    auto measureAndSend = [&](SipProtocol p, bool contentLength, size_t bodyLen, xui32* pLen, Boolean* pFits) {
        invs.push_back(sendRequest(userRequest("INVITE")));
        EXPECT_EQ(push(answer(200, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
        SipMsgId          ack = userMsg(userRequest("ACK", "", contentLength));
        if (bodyLen != 0) {
            setBody(ack, bodyLen);
        }
        EXPECT_EQ(sipTrsSentLen(ent, info(p), ack, pLen, pFits), sipRtn_OK);
        const size_t sent = gSent.size();
        const SipRtn r = sipTrsSend2XXACK(ent, invs.back(), ack, info(p), nullptr, nullptr);
        if (r != sipRtn_OK) {
            sipMsgDelete(ack);
            return r;
        }
        EXPECT_EQ(gSent.size(), sent + 1);
        EXPECT_EQ(gSent.back().text.size(), *pLen) << gSent.back().text.substr(0, 400);
        EXPECT_EQ(gSent.back().info.mProtocol, p);
        EXPECT_EQ(gSent.back().text.find("Content-Length") != std::string::npos, contentLength || p != sipProtocol_udp);
        return r;
    };
    const SendCase cases[] = {
        {"on UDP past the move's size, with its Content-Length", sipProtocol_udp, true, 10000},
        {"on UDP past the move's size, without one", sipProtocol_udp, false, 10000},
        {"on TCP, its Content-Length the stack's", sipProtocol_tcp, false, 10000},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        xui32   len = 0;
        Boolean fits = uFalse;
        ASSERT_EQ(measureAndSend(c.p, c.contentLength, c.body, &len, &fits), sipRtn_OK);
        EXPECT_EQ(fits, uTrue);
        // At the edge, and a byte past it.
        const size_t edge = SIP_TRS_ENC_BUFF_LEN - (len - c.body);
        expectTheEdgeAndOnePast(
            [&](size_t body, xui32* pLen, Boolean* pFits) {
                return measureAndSend(c.p, c.contentLength, body, pLen, pFits);
            },
            edge);
    }
    endPastTimerM(invs);
}

TEST_F(PathTest, SendRefusals)
{
    startPath();
    xui32 fails = ent->mStatValue.mGeneral.mSendFail;

    // Too long for the transaction's buffer: the machine has not moved.
    SipTrsId id = 0;
    ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_OK);
    SipMsgId   big = userMsg(userRequest("MESSAGE"));
    std::string body(SIP_TRS_ENC_BUFF_LEN, 'b');
    ASSERT_EQ(sipMsgSetBody(big, SipMsgBody{body.data(), (xui32)body.size()}), sipRtn_OK);
    EXPECT_EQ(sipTrsSend(ent, id, big, nullptr, nullptr, nullptr), sipRtn_BuffOverflow);
    SipTrsState st{};
    ASSERT_EQ(sipTrsGetState(ent, id, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateIdle);
    sipMsgDelete(big);

    // A transport nobody can hand it to.
    sendRequest(userRequest("MESSAGE"), sipProtocol_sctp, 0, sipRtn_UnknownType);
    EXPECT_EQ(ent->mStatValue.mGeneral.mSendFail, fails + 2);

    // Wrong direction and wrong method.
    SipMsgId rq = userMsg(userRequest("OPTIONS"));
    EXPECT_EQ(sipTrsSend(ent, 0, rq, nullptr, nullptr, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipTrsSend(ent, 999, rq, nullptr, nullptr, nullptr), sipRtn_NotExist);
    EXPECT_EQ(sipTrsSend2XXACK(ent, id, rq, info(sipProtocol_udp), nullptr, nullptr), sipRtn_InvalidMsg);
    sipMsgDelete(rq);

    // rport without value in the saved Via: no destination.
    SipTrs*  srv = server(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;rport;branch=z9hG4bKrp"));
    ASSERT_EQ(srv->mSaveMsgInfo(msgs.back(), uTrue), sipRtn_OK);
    Boolean pass = uFalse;
    ASSERT_EQ(srv->mCtrlMsg(msgs.back(), uTrue, &pass, nullptr), sipRtn_OK);
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 200, srv->mTrsIdx, &rsp, nullptr), sipRtn_OK);
    EXPECT_EQ(sipTrsSend(ent, srv->mTrsIdx, rsp, nullptr, nullptr, nullptr), sipRtn_InvalidMsg);
    sipMsgDelete(rsp);
    SipMsgId wrongRsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 200, srv->mTrsIdx, &wrongRsp, nullptr), sipRtn_OK);
    srv->mMsgInfo.mMethod = sipMethod_INVITE;
    EXPECT_EQ(sipTrsSend(ent, srv->mTrsIdx, wrongRsp, nullptr, nullptr, nullptr), sipRtn_InvalidMsg);
    sipMsgDelete(wrongRsp);

    // A 2xx the Terminated INVITE server does not take is refused, and
    // stays the caller's to answer or release by.
    ASSERT_EQ(push(request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKinv2"), info(sipProtocol_udp)),
              sipRtn_OK);
    SipTrsId inv = lastServerId();
    for (int i = 0; i < 2; i++) {
        xui32    held = heldMessages();
        size_t   sent = gSent.size();
        fails = ent->mStatValue.mGeneral.mSendFail;
        SipMsgId ok = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, inv, &ok, nullptr), sipRtn_OK);
        EXPECT_EQ(sipTrsSend(ent, inv, ok, nullptr, nullptr, nullptr), i == 0 ? sipRtn_OK : sipRtn_BadState);
        EXPECT_EQ(heldMessages(), held + (i == 0 ? 0 : 1));
        EXPECT_EQ(gSent.size(), sent + (i == 0 ? 1 : 0));
        EXPECT_EQ(ent->mStatValue.mGeneral.mSendFail, fails + (i == 0 ? 0 : 1));
        if (i == 1) {
            EXPECT_EQ(sipMsgDelete(ok), sipRtn_OK);
        }
    }
    ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateTerminated);
}

// --- Outside input -------------------------------------------------------------------

TEST_F(PathTest, OversizedOutsideInput)
{
    startPath();
    std::string longVia = "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKlong;x=" + std::string(560, 'v');
    auto vias = [](int n) {
        std::string v;
        for (int i = 0; i < n; i++)
            v += "Via: SIP/2.0/UDP h" + std::to_string(i) + ".example.com;branch=z9hG4bKe" + std::to_string(i) +
                 "\r\n";
        return v;
    };
    auto recordRoutes = [](int n, size_t len) {
        std::string r;
        for (int i = 0; i < n; i++)
            r += "Record-Route: <sip:" + std::string(len, 'r') + "@r" + std::to_string(i) + ".example.com;lr>\r\n";
        return r;
    };
    // The values of one header of a message, in order.
    auto valuesOf = [](SipMsgId id, const char* name) {
        std::vector<std::string> v;
        xui32                    n = 0;
        sipMsgGetHdrValueCount(id, const_cast<xc8*>(name), &n);
        for (xui32 i = 0; i < n; i++) {
            SipMsgHdrValue h{nullptr, 0};
            EXPECT_EQ(sipMsgGetHdrValue(id, const_cast<xc8*>(name), &h, i), sipRtn_OK);
            v.emplace_back(h.mValue, h.mLength);
        }
        return v;
    };

    // Long paths are kept whole and answered with every value in order;
    // past the bounds the request is answered at once.
    struct Case {
        const char* name;
        std::string text;
        int         code;   // 0: a server transaction goes on to the user
    } cases[] = {
        {"600-character Via", request("OPTIONS", longVia), 0},
        {"32 Vias", request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK32v", vias(31)), 0},
        {"33 Vias", request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK33v", vias(32)), 500},
        {"32 Record-Routes",
         request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK32r", recordRoutes(32, 20)), 0},
        {"33 Record-Routes",
         request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK33r", recordRoutes(33, 20)), 500},
        {"4000-character Record-Routes",
         request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKlrr", recordRoutes(3, 4000)), 0},
        {"300-character P-Trc-Info",
         request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKtrc",
                 "P-Trc-Info: " + std::string(300, 't') + "\r\n"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSeen.clear();
        size_t sent = gSent.size();
        xui32  maxN = 0, hold = 0;
        ASSERT_EQ(push(c.text, info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold, nullptr), sipRtn_OK);
        EXPECT_EQ(hold, c.code == 0 ? 1u : 0u);
        EXPECT_EQ(gSeen.size(), c.code == 0 ? 1u : 0u);
        if (c.code != 0) {
            ASSERT_EQ(gSent.size(), sent + 1);
            EXPECT_EQ(gSent.back().text.substr(0, 12), "SIP/2.0 " + std::to_string(c.code) + " ");
            continue;
        }
        ASSERT_EQ(gSeen.size(), 1u);
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, gSeen[0].trsId, &rsp, nullptr), sipRtn_OK);
        SipMsgId req = userMsg(c.text);
        EXPECT_EQ(hdrCount(rsp, "P-Trc-Info"), 0u);
        // The top Via as received, with the sender's address added.
        std::vector<std::string> want = valuesOf(req, "Via"), got = valuesOf(rsp, "Via");
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(got[0].substr(0, want[0].size()), want[0]);
        EXPECT_TRUE(std::equal(want.begin() + 1, want.end(), got.begin() + 1));
        EXPECT_TRUE(valuesOf(rsp, "Record-Route") == valuesOf(req, "Record-Route"));
        sipMsgDelete(req);
        ASSERT_EQ(sipTrsSend(ent, gSeen[0].trsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
        ASSERT_EQ(sipTermTrs(ent, gSeen[0].trsId, uTrue), sipRtn_OK);
    }

    // Sent: an INVITE keeps a Route more than a request may bring; one
    // with more is refused before it goes out, and stays the caller's.
    for (int n : {33, 34}) {
        SCOPED_TRACE(n);
        std::string routes;
        for (int i = 0; i < n; i++)
            routes += "Route: <sip:q" + std::to_string(i) + ".example.com;lr>\r\n";
        size_t   sent = gSent.size();
        SipTrsId id = 0;
        ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_OK);
        SipMsgId m = userMsg(userRequest("INVITE", routes));
        SipRtn   r = sipTrsSend(ent, id, m, nullptr, nullptr, nullptr);
        if (n == 33) {
            EXPECT_EQ(r, sipRtn_OK);
            EXPECT_EQ(gSent.size(), sent + 1);
            EXPECT_EQ(te->mFindTrs(id)->mMsgInfo.mRouteCnt, 33u);
            EXPECT_EQ(std::string(te->mFindTrs(id)->mSavedRoute(32)), "<sip:q32.example.com;lr>");
        } else {
            EXPECT_EQ(r, sipRtn_ResourceLimit);
            EXPECT_EQ(gSent.size(), sent);
            SipTrsState st{};
            ASSERT_EQ(sipTrsGetState(ent, id, &st), sipRtn_OK);
            EXPECT_EQ(st, sipTrsStateIdle);
            EXPECT_EQ(sipMsgDelete(m), sipRtn_OK);
        }
        ASSERT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
    }

    // A caller's reason is cut to what the status line holds.
    ASSERT_EQ(push(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKrsn"), info(sipProtocol_udp)),
              sipRtn_OK);
    std::string reason(200, 'q');
    SipMsgId    rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 480, lastServerId(), &rsp, reason.data()), sipRtn_OK);
    EXPECT_EQ(hdr(rsp, "StartLine"), "SIP/2.0 480 " + std::string(128, 'q'));
    sipMsgDelete(rsp);

    // A default phrase of 64 characters needs 65 bytes.
    memset(ent->mDftReason[386], 'p', 64);
    ent->mDftReason[386][64] = 0;
    xc8 buf64[64], buf65[65];
    EXPECT_EQ(sipTrsUtilSetDftReason(ent, 486, buf64, sizeof(buf64)), sipRtn_ResourceLimit);
    EXPECT_EQ(sipTrsUtilSetDftReason(ent, 486, buf65, sizeof(buf65)), sipRtn_OK);
    EXPECT_EQ(std::string(buf65), std::string(64, 'p'));
    EXPECT_EQ(sipTrsUtilSetDftReason(ent, 486, buf65, 63), sipRtn_BadArg);
    EXPECT_EQ(sipTrsUtilSetDftReason(ent, 99, buf65, sizeof(buf65)), sipRtn_InvalParam);
    EXPECT_EQ(sipTrsUtilSetDftReason(ent, 499, buf65, sizeof(buf65)), sipRtn_NotExist);
}

TEST_F(PathTest, RefusedKeyOnReceiveLeavesNothingBehind)
{
    startPath();
    const std::string text = request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKdup");
    // A key whose transaction slot is gone: the lookup misses, the insertion is refused.
    SipTrs* stale = server(text);
    ASSERT_NE(stale, nullptr);
    SipTrsId staleId = stale->mTrsIdx;
    te->mUnlinkInTp(te->mFindTpData(stale->mTpId), stale);
    stale->mTerm();
    stale->mTrsPIDEntry = nullptr;
    ASSERT_TRUE(te->mTrsUID->mReset((xi32)staleId));

    ASSERT_EQ(push(text, info(sipProtocol_udp)), sipRtn_OK);
    xui32 maxN = 0, hold = 9;
    ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold, nullptr), sipRtn_OK);
    EXPECT_EQ(hold, 0u);
    EXPECT_TRUE(gSeen.empty());
    gCalls.clear();
    run(40000);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(gSent.empty());
}

// --- Matching ----------------------------------------------------------------------

// A request with the given To tag ("" none) and CSeq method.
std::string tagged(const std::string& method, const std::string& via, const std::string& toTag,
                   const std::string& callId = "c1")
{
    return method + " sip:bob@example.com SIP/2.0\r\nVia: " + via +
           "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: 1 " +
           method + "\r\nContent-Length: 0\r\n\r\n";
}

// Answers a server transaction with code, the To carrying toTag.
void answerWithTag(SipEntity* ent, SipTrsId id, xui32 code, const char* toTag)
{
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, code, id, &rsp, nullptr), sipRtn_OK);
    SipToValue to;
    ASSERT_EQ(sipMsgGetValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
    to.bit_mask |= SipFromTo_tag_present;
    snprintf(to.mTag, sizeof(to.mTag), "%s", toTag);
    ASSERT_EQ(sipMsgChgValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
}

// The ACK of a non-2xx final response confirms its INVITE server transaction
// with or without the cookie; without it the ACK must carry the To tag of the
// response the transaction sent.
TEST_F(PathTest, AckOfANon2xxConfirmsItsInviteWithOrWithoutTheCookie)
{
    startPath();
    struct Case {
        const char* name;
        const char* via;      // of the INVITE and of its ACK
        const char* invTag;   // To tag of the INVITE
        const char* ackTag;   // To tag of the ACK
        bool        matched;
    } cases[] = {
        {"RFC 2543 branch", "SIP/2.0/UDP 10.0.0.2:5062;branch=old1", "", "t486", true},
        {"no branch", "SIP/2.0/UDP 10.0.0.2:5063", "", "t486", true},
        {"re-INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=old2", "t486", "t486", true},
        {"cookie", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKna1", "", "t486", true},
        {"another tag", "SIP/2.0/UDP 10.0.0.2:5062;branch=old3", "", "t999", false},
        {"no tag", "SIP/2.0/UDP 10.0.0.2:5062;branch=old4", "", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string callId = "na" + std::to_string(++n);
        ASSERT_EQ(push(tagged("INVITE", c.via, c.invTag, callId), info(sipProtocol_udp)), sipRtn_OK);
        SipTrsId inv = lastServerId();
        ASSERT_NE(inv, 0u);
        ASSERT_NO_FATAL_FAILURE(answerWithTag(ent, inv, 486, "t486"));
        gSent.clear();
        gSeen.clear();
        ASSERT_EQ(push(tagged("ACK", c.via, c.ackTag, callId), info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), 1u);
        SipTrsState st{};
        ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
        if (c.matched) {
            // Its owner gets it on the transaction; G stops, I ends it.
            EXPECT_EQ(gSeen[0].trsId, inv);
            EXPECT_EQ(st, sipTrsStateConfirmed);
            run(8000);
            EXPECT_TRUE(gSent.empty());
            ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
            EXPECT_EQ(st, sipTrsStateTerminated);
        } else {
            // A stray ACK; G goes on re-sending the 486.
            EXPECT_EQ(gSeen[0].trsId, 0u);
            EXPECT_EQ(st, sipTrsStateCompleted);
            run(8000);
            EXPECT_EQ(gSent.size(), 4u);
        }
        ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
    }

    // The ACK of a stateless answer has no transaction: its owner gets it as such.
    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    const std::string via = "SIP/2.0/UDP 10.0.0.2:5062;branch=old9";
    std::string       inv = tagged("INVITE", via, "", "na9");
    inv.insert(inv.find("Content-Length"), "Max-Forwards: 0\r\n");
    gSent.clear();
    gSeen.clear();
    ASSERT_EQ(push(inv, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 483 ", 0), 0u) << gSent[0].text;
    std::smatch m;
    std::regex_search(gSent[0].text, m, std::regex("\r\nTo: [^\r]*;tag=([^;\r]+)"));
    ASSERT_EQ(push(tagged("ACK", via, m.empty() ? "" : m[1].str(), "na9"), info(sipProtocol_udp)),
              sipRtn_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].trsId, 0u);
    EXPECT_EQ(gSent.size(), 1u);
}

// The CANCEL lookup finds the INVITE server transaction with or without the
// cookie, never the CANCEL's own transaction.
TEST_F(PathTest, CancelFindsTheInviteItCancelsWithOrWithoutTheCookie)
{
    startPath();
    struct Case {
        const char* name;
        const char* via;
        const char* tag;   // To tag of both
        bool        invite;   // the INVITE came first
    } cases[] = {
        {"RFC 2543 branch", "SIP/2.0/UDP 10.0.0.2:5062;branch=old1", "", true},
        {"no branch", "SIP/2.0/UDP 10.0.0.2:5063", "", true},
        {"re-INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=old2", "t1", true},
        {"cookie", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKca1", "", true},
        {"no INVITE, RFC 2543 branch", "SIP/2.0/UDP 10.0.0.2:5062;branch=old3", "", false},
        {"no INVITE, cookie", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKca2", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string callId = "ca" + std::to_string(++n);
        SipTrsId    inv = 0;
        if (c.invite) {
            ASSERT_EQ(push(tagged("INVITE", c.via, c.tag, callId), info(sipProtocol_udp)), sipRtn_OK);
            inv = lastServerId();
            ASSERT_NE(inv, 0u);
        }
        SipTrsId own = 0, found = 0;
        SipRtn   r = sipRtn_OK;
        gOnRecv = [&](SipTrsId id, SipMsgId m) {
            own = id;
            r = sipFindCanceledTrs(ent, m, &found);
        };
        ASSERT_EQ(push(tagged("CANCEL", c.via, c.tag, callId), info(sipProtocol_udp)), sipRtn_OK);
        gOnRecv = nullptr;
        ASSERT_NE(own, 0u);
        if (c.invite) {
            EXPECT_EQ(r, sipRtn_OK);
            EXPECT_EQ(found, inv);
        } else {
            EXPECT_EQ(r, sipRtn_NotExist);
        }
    }
}

// The cookie key holds the whole sent-by: another port of the same host is
// another transaction; a Via without a port stands for its transport's default.
TEST_F(PathTest, SentByPortTellsCookieTransactionsApart)
{
    startPath();
    struct Case {
        const char* name;
        SipProtocol proto;
        const char* first;
        const char* second;
        bool        retransmission;
    } cases[] = {
        {"another port", sipProtocol_udp, "SIP/2.0/UDP 10.0.0.2:5062", "SIP/2.0/UDP 10.0.0.2:5070", false},
        {"the same port", sipProtocol_udp, "SIP/2.0/UDP 10.0.0.2:5062", "SIP/2.0/UDP 10.0.0.2:5062", true},
        {"UDP default", sipProtocol_udp, "SIP/2.0/UDP 10.0.0.2", "SIP/2.0/UDP 10.0.0.2:5060", true},
        {"TCP default", sipProtocol_tcp, "SIP/2.0/TCP 10.0.0.2:5060", "SIP/2.0/TCP 10.0.0.2", true},
        {"TLS default", sipProtocol_tls, "SIP/2.0/TLS 10.0.0.2", "SIP/2.0/TLS 10.0.0.2:5061", true},
        {"not the TLS default", sipProtocol_tls, "SIP/2.0/TLS 10.0.0.2:5060", "SIP/2.0/TLS 10.0.0.2", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* method : {"INVITE", "OPTIONS"}) {
            SCOPED_TRACE(method);
            std::string branch = ";branch=z9hG4bKport" + std::to_string(++n);
            gSeen.clear();
            xui32 retrans = ent->mStatValue.mGeneral.mRetransR;
            ASSERT_EQ(push(request(method, c.first + branch), info(c.proto)), sipRtn_OK);
            ASSERT_EQ(push(request(method, c.second + branch), info(c.proto)), sipRtn_OK);
            if (c.retransmission) {
                EXPECT_EQ(gSeen.size(), 1u);
                EXPECT_EQ(ent->mStatValue.mGeneral.mRetransR, retrans + 1);
            } else {
                ASSERT_EQ(gSeen.size(), 2u);
                EXPECT_NE(gSeen[0].trsId, 0u);
                EXPECT_NE(gSeen[1].trsId, 0u);
                EXPECT_NE(gSeen[0].trsId, gSeen[1].trsId);
            }
        }
    }
}

// Over TCP an INVITE client that got a non-2xx final response ends on the
// next slots, after its owner sent the ACK from the receive handler, with or
// without a provisional response first: no TimeOut comes later.
TEST_F(PathTest, InviteClientOverTcpEndsAfterANon2xxWithoutTimeOut)
{
    startPath();
    for (bool provisional : {false, true}) {
        for (bool deleteAsked : {false, true}) {
            SCOPED_TRACE(std::string(provisional ? "180 first" : "486 only") +
                         (deleteAsked ? ", deletion asked" : ""));
            gCalls.clear();
            gSent.clear();
            SipTrsId inv = sendRequest(userRequest("INVITE"), sipProtocol_tcp);
            ASSERT_NE(inv, 0u);
            if (provisional) {
                ASSERT_EQ(push(answer(180, "INVITE"), info(sipProtocol_tcp)), sipRtn_OK);
            }
            gOnRecv = [&](SipTrsId id, SipMsgId) {
                if (id == inv) {
                    EXPECT_EQ(sipTrsSend(ent, inv, userMsg(userRequest("ACK")), nullptr, nullptr, nullptr),
                              sipRtn_OK);
                }
            };
            ASSERT_EQ(push(answer(486, "INVITE"), info(sipProtocol_tcp)), sipRtn_OK);
            gOnRecv = nullptr;
            ASSERT_EQ(gSent.size(), 2u);
            EXPECT_EQ(gSent[1].text.rfind("ACK ", 0), 0u) << gSent[1].text;
            SipTrsState st{};
            ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
            EXPECT_EQ(st, sipTrsStateCompleted);
            if (deleteAsked) {
                ASSERT_EQ(sipTermTrs(ent, inv, uFalse), sipRtn_OK);
            }
            run(200);
            if (deleteAsked) {
                EXPECT_EQ(te->mFindTrs(inv), nullptr);
            } else {
                ASSERT_EQ(sipTrsGetState(ent, inv, &st), sipRtn_OK);
                EXPECT_EQ(st, sipTrsStateTerminated);
            }
            run(40000);
            EXPECT_TRUE(calls('e').empty());
            EXPECT_EQ(gSent.size(), 2u);
            if (te->mFindTrs(inv) != nullptr) {
                ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
            }
        }
    }
}

// --- Builders ------------------------------------------------------------------------

TEST_F(PathTest, ResponseBuilder)
{
    startPath();
    const std::string rr = "Record-Route: <sip:rr1.example.com;lr>\r\nRecord-Route: <sip:rr2.example.com;lr>\r\n";
    ASSERT_EQ(push(request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKrb", rr), info(sipProtocol_udp)),
              sipRtn_OK);
    SipTrsId inv = lastServerId();
    ASSERT_EQ(push(kRegister, info(sipProtocol_udp)), sipRtn_OK);
    SipTrsId reg = lastServerId();

    struct Case {
        SipTrsId* trs;
        xui32     code;
        xui32     routes;
    } cases[] = {{&inv, 183, 2}, {&inv, 180, 2}, {&inv, 200, 2}, {&inv, 190, 0},
                 {&inv, 100, 0}, {&inv, 486, 0}, {&reg, 200, 0}, {&reg, 180, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SipMsgId rsp = 0;
        xc8      why[] = "Why";
        ASSERT_EQ(sipTrsMakeResponse(ent, c.code, *c.trs, &rsp, why), sipRtn_OK);
        ASSERT_EQ(hdrCount(rsp, "Record-Route"), c.routes);
        if (c.routes == 2) {
            EXPECT_EQ(hdr(rsp, "Record-Route", 0), "<sip:rr1.example.com;lr>");
            EXPECT_EQ(hdr(rsp, "Record-Route", 1), "<sip:rr2.example.com;lr>");
        }
        sipMsgDelete(rsp);
    }

    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 486, inv, &rsp, nullptr), sipRtn_OK);
    EXPECT_EQ(hdr(rsp, "StartLine"), "SIP/2.0 486 Busy Here");
    sipMsgDelete(rsp);
    xui32 held = heldMessages();
    rsp = 0;
    EXPECT_EQ(sipTrsMakeResponse(ent, 700, inv, &rsp, nullptr), sipRtn_InvalParam);
    EXPECT_EQ(rsp, 0u);
    EXPECT_EQ(heldMessages(), held);
    xc8 why[] = "Beyond";
    ASSERT_EQ(sipTrsMakeResponse(ent, 700, inv, &rsp, why), sipRtn_OK);
    EXPECT_EQ(hdr(rsp, "StartLine"), "SIP/2.0 700 Beyond");
    sipMsgDelete(rsp);
    EXPECT_EQ(sipTrsMakeResponse(ent, 0, inv, &rsp, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipTrsMakeResponse(ent, 200, 999, &rsp, nullptr), sipRtn_NotExist);

    // Over TCP the builder adds "Content-Length: 0", over UDP nothing.
    for (SipProtocol p : {sipProtocol_tcp, sipProtocol_udp}) {
        std::string text = request("OPTIONS", std::string("SIP/2.0/") + (p == sipProtocol_tcp ? "TCP" : "UDP") +
                                                  " 10.0.0.2:5062;branch=z9hG4bKcl" + std::to_string((int)p));
        text.erase(text.find("Content-Length: 0\r\n"), 19);
        ASSERT_EQ(push(text, info(p)), sipRtn_OK);
        rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, lastServerId(), &rsp, nullptr), sipRtn_OK);
        EXPECT_EQ(hdr(rsp, "Content-Length"), p == sipProtocol_tcp ? "0" : "");
        sipMsgDelete(rsp);
    }

    // A transaction of an ACK answers nothing.
    te->mFindTrs(inv)->mMsgInfo.mCSeq.mMethod = sipMethod_ACK;
    EXPECT_EQ(sipTrsMakeResponse(ent, 200, inv, &rsp, nullptr), sipRtn_BadArg);
}

// --- A reused record ------------------------------------------------------------------------

std::string tpText(const SipTpInfo& i)
{
    return std::to_string((int)i.mProtocol) + " " + i.mLocalAddr.mHost.mValue + ":" +
           std::to_string(i.mLocalAddr.mPort) + " " + i.mRemoteAddr.mHost.mValue + ":" +
           std::to_string(i.mRemoteAddr.mPort) + " c" + std::to_string(i.mClusterId) + " s" +
           std::to_string((int)i.mIsSigComp);
}

// A transaction in a record that held another reads, through every getter,
// the builders, the trace and what it sends, exactly as one in a new record.
TEST_F(PathTest, AReusedRecordReadsLikeANewOne)
{
    capa.mInitTrsNum = 2;
    startPath();
    sipUtilSetTimeOfDayFn(fixedTime);
    const std::regex branch(";branch=z9hG4bK[^;\r\n]*");
    auto             norm = [&](const std::string& t) { return std::regex_replace(t, branch, ";branch=B"); };
    auto             built = [&](const char* what, SipRtn r, SipMsgId m) {
        std::string t = std::string(what) + " " + STR_SipRtn(r);
        if (r == sipRtn_OK) {
            // Some builders' results have no text yet: that shows too.
            std::vector<xc8> buf(SIP_TRS_ENC_BUFF_LEN);
            xui32            n = 0;
            SipRtn           er = sipMsgEncode(m, buf.data(), (xui32)buf.size(), &n);
            t += std::string(" ") + STR_SipRtn(er) + ":" + (er == sipRtn_OK ? std::string(buf.data(), n) : "");
            sipMsgDelete(m);
        }
        return t + "\n";
    };
    auto read = [&](SipTrsId id) {
        SipTrsState st = (SipTrsState)0;
        SipMethod   m = (SipMethod)0;
        SipTpInfo   i{};
        void*       up = nullptr;
        SipRtn      rs = sipTrsGetState(ent, id, &st), rm = sipTrsGetMethod(ent, id, &m),
               ri = sipTrsGetTpInfo(ent, id, &i), ru = sipTrsGetTrUserPtr(ent, id, &up);
        std::string t = "state " + std::string(STR_SipRtn(rs)) + ":" + STR_SipTrsState(st) + " method " +
                        STR_SipRtn(rm) + ":" + std::to_string((int)m) + " tp " + STR_SipRtn(ri) + ":" + tpText(i) +
                        " ptr " + STR_SipRtn(ru) + ":" + (up == &appPtr ? "app" : up == nullptr ? "null" : "other") +
                        "\n";
        for (xui32 code : {200u, 486u}) {
            SipMsgId rsp = 0;
            SipRtn   r = sipTrsMakeResponse(ent, code, id, &rsp, nullptr);
            t += built(std::to_string(code).c_str(), r, rsp);
        }
        SipMsgId c = 0;
        SipRtn   r = sipTrsMakeCancel(ent, id, &c);
        t += built("CANCEL", r, c);
        return norm(t);
    };
    // A client INVITE answered 486 and a received REGISTER answered 200;
    // neither has Route or P-Trc-Info, so nothing of theirs covers what a
    // former transaction left.
    auto scenario = [&]() {
        gCalls.clear();
        gSent.clear();
        gSeen.clear();
        SipTrsId cli = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), &appPtr, &cli, sipUserType_App), sipRtn_OK);
        std::string out = "client " + std::to_string(cli) + "\n" + read(cli);
        EXPECT_EQ(sipTrsSend(ent, cli, userMsg(userRequest("INVITE")), nullptr, nullptr, nullptr), sipRtn_OK);
        out += read(cli);
        EXPECT_EQ(push(answer(486, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
        out += read(cli);
        EXPECT_EQ(push(request("REGISTER", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKreuse"), info(sipProtocol_udp)),
                  sipRtn_OK);
        SipTrsId srv = lastServerId();
        out += "server " + std::to_string(srv) + "\n" + read(srv);
        SipMsgId rsp = 0;
        EXPECT_EQ(sipTrsMakeResponse(ent, 200, srv, &rsp, nullptr), sipRtn_OK);
        EXPECT_EQ(sipTrsSend(ent, srv, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
        out += read(srv);
        for (const Seen& r : gSeen)
            out += "recv " + std::to_string(r.trsId) + " " + std::to_string(r.vias) + " " + r.topVia + " " +
                   r.startLine + "\n";
        for (const UserCall& c : gCalls)
            out += std::string(1, c.kind) + " " + std::to_string(c.trsId) + " " + std::to_string((int)c.event) +
                   " " + std::to_string((int)c.state) + " " + std::to_string((int)c.trace.mIsSend) +
                   std::to_string((int)c.trace.mIsRetrans) + " " + tpText(c.trace.mTpInfo) + " " +
                   (c.trace.mUserPtr == &appPtr ? "app" : c.trace.mUserPtr == nullptr ? "null" : "other") +
                   "\n" + norm(c.text);
        for (const Sent& x : gSent)
            out += "sent " + tpText(x.info) + "\n" + norm(x.text);
        EXPECT_EQ(sipTermTrs(ent, cli, uTrue), sipRtn_OK);
        EXPECT_EQ(sipTermTrs(ent, srv, uTrue), sipRtn_OK);
        return out;
    };
    std::string fresh = scenario();
    EXPECT_NE(fresh.find("recv 1 0  SIP/2.0 486 X"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("sent 2 10.0.0.1:5060 10.0.0.2:5062 c0 s0\nSIP/2.0 200 OK"), std::string::npos) << fresh;
    // Whatever a former transaction could have left in both records.
    for (xui32 p = 0; p < 2; p++)
        memset(static_cast<void*>(&te->mTrsUID->mEntry[p]->mBase), 0xA5, sizeof(SipTrs));
    std::string reused = scenario();
    EXPECT_EQ(te->mTrsUID->mMaxBucketNum, 2u) << "the same two records";
    EXPECT_EQ(reused, fresh);
}

// --- Kept texts and their pool ---------------------------------------------------------

xui32 inUse(SipTrsEntity* te) { return te->mTextPool.mCount() - te->mTextPool.mFreeNum(); }

TEST(SipTrsTextPool, TakesTheSmallestFreeSizeAndRefusesWhenNoneIsLeft)
{
    SipTrsTextPool pool;
    const xui32    counts[SipTrsTextPool::kClassNum] = {1, 1, 1, 0, 0, 1};
    ASSERT_TRUE(pool.mBuild(counts));
    EXPECT_EQ(pool.mCount(), 4u);
    xui32 a = pool.mTake(10);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(SipTrsTextPool::sRoom(a), 512u);
    // Its own size used up, a text takes the next one up.
    xui32 b = pool.mTake(10);
    EXPECT_EQ(SipTrsTextPool::sRoom(b), 1024u);
    xui32 c = pool.mTake(600);
    EXPECT_EQ(SipTrsTextPool::sRoom(c), 2048u);
    // 4 and 8 KB have none: a 3 KB text takes the largest.
    xui32 d = pool.mTake(3000);
    EXPECT_EQ(SipTrsTextPool::sRoom(d), SIP_TRS_ENC_BUFF_LEN);
    EXPECT_EQ(pool.mTake(1), 0u);
    EXPECT_EQ(pool.mTake(SIP_TRS_ENC_BUFF_LEN + 1), 0u);
    EXPECT_EQ(pool.mRefused, 2u);
    // Blocks do not overlap. Each was taken for less than its room: the
    // owner says it uses the whole room before writing it.
    for (xui32 h : {a, b, c, d})
        pool.mSetUsed(h, SipTrsTextPool::sRoom(h));
    memset(pool.mAt(d), 'd', SIP_TRS_ENC_BUFF_LEN);
    memset(pool.mAt(c), 'c', 2048);
    memset(pool.mAt(b), 'b', 1024);
    memset(pool.mAt(a), 'a', 512);
    EXPECT_EQ(pool.mAt(b)[1023], 'b');
    EXPECT_EQ(pool.mAt(c)[2047], 'c');
    EXPECT_EQ(pool.mAt(d)[0], 'd');
    pool.mGive(b);
    pool.mGive(b);   // a second give must not hand the block out twice
    pool.mGive(0);
    EXPECT_EQ(pool.mFreeNum(), 1u);
    // The same block again, under a new handle: the old one stays refused.
    xui32 b2 = pool.mTake(5);
    EXPECT_EQ(pool.mAt(b2), pool.mAt(b));
    EXPECT_EQ(pool.mTake(5), 0u);
    pool.mGive(b);
    EXPECT_EQ(pool.mFreeNum(), 0u);
    for (xui32 h : {a, b2, c, d})
        pool.mGive(h);
    EXPECT_EQ(pool.mFreeNum(), pool.mCount());
}

TEST(SipTrsTextPool, GrowsWithTheTableAndWhenASizeIsOutWithoutMovingABlock)
{
    // A table of 10 records growing by 2, 16 messages in flight.
    SipTrsTextPool pool;
    ASSERT_TRUE(pool.mBuildFor(10, 16, 2));
    xui32 before[SipTrsTextPool::kClassNum];
    for (xui32 c = 0; c < SipTrsTextPool::kClassNum; c++)
        before[c] = pool.mCount(c);
    EXPECT_EQ(before[0], 10u);
    EXPECT_EQ(before[1], 10u);
    // Every full-size block out, each written whole.
    std::vector<xui32> big;
    std::vector<xc8*>  at;
    for (xui32 i = 0; i < before[5]; i++) {
        big.push_back(pool.mTake(SIP_TRS_ENC_BUFF_LEN));
        ASSERT_NE(big.back(), 0u);
        at.push_back(pool.mAt(big.back()));
        memset(at.back(), 'a' + (int)i, SIP_TRS_ENC_BUFF_LEN);
    }
    // One more: the size grows by its step instead of refusing.
    xui32 more = pool.mTake(SIP_TRS_ENC_BUFF_LEN);
    ASSERT_NE(more, 0u);
    EXPECT_EQ(SipTrsTextPool::sRoom(more), SIP_TRS_ENC_BUFF_LEN);
    EXPECT_EQ(pool.mGrownEmpty, 1u);
    EXPECT_EQ(pool.mRefused, 0u);
    EXPECT_EQ(pool.mCount(5), before[5] + 1);
    memset(pool.mAt(more), 'z', SIP_TRS_ENC_BUFF_LEN);
    // The table grows by 5 records: every size by its share, half its count.
    ASSERT_TRUE(pool.mGrowWithTable(5));
    EXPECT_EQ(pool.mCount(0), 15u);
    EXPECT_EQ(pool.mCount(1), 15u);
    for (xui32 c = 2; c < SipTrsTextPool::kClassNum; c++)
        EXPECT_EQ(pool.mCount(c), before[c] + (c == 5 ? 1 : 0) + (before[c] + 1) / 2) << c;
    // The blocks out stayed where they were, with what they held.
    for (size_t i = 0; i < big.size(); i++) {
        ASSERT_EQ(pool.mAt(big[i]), at[i]);
        EXPECT_EQ(at[i][0], 'a' + (int)i);
        EXPECT_EQ(at[i][SIP_TRS_ENC_BUFF_LEN - 1], 'a' + (int)i);
    }
    EXPECT_EQ(pool.mAt(more)[0], 'z');
    // No two blocks share memory: every block of every size written apart.
    std::vector<xui32> all;
    for (xui32 c = 0; c < SipTrsTextPool::kClassNum; c++)
        while (pool.mFreeNum(c) != 0) {
            xui32 h = pool.mTake(SipTrsTextPool::kSize[c]);
            ASSERT_EQ(SipTrsTextPool::sRoom(h), SipTrsTextPool::kSize[c]);
            memset(pool.mAt(h), (int)(all.size() & 0x7f), SipTrsTextPool::kSize[c]);
            all.push_back(h);
        }
    EXPECT_EQ(pool.mFreeNum(), 0u);
    for (size_t i = 0; i < all.size(); i++)
        ASSERT_EQ(pool.mAt(all[i])[0], (xc8)(i & 0x7f));
    for (xui32 h : all)
        pool.mGive(h);
    for (xui32 h : big)
        pool.mGive(h);
    pool.mGive(more);
    EXPECT_EQ(pool.mFreeNum(), pool.mCount());
}

TEST(SipTrsTextPool, SizedForTheMessagesInFlightNotForEveryRecord)
{
    // The node's sizing: 96,384 transactions, 7,344 messages in flight.
    xui32 counts[SipTrsTextPool::kClassNum];
    SipTrsTextPool::sCounts(96384, 7344, counts);
    size_t bytes = 0;
    xui32  blocks = 0;
    for (xui32 c = 0; c < SipTrsTextPool::kClassNum; c++) {
        bytes += (size_t)counts[c] * SipTrsTextPool::kSize[c];
        blocks += counts[c];
    }
    // Saved texts and a text of up to 1 KB for every record; a full-size
    // text for a sixteenth of the messages in flight.
    EXPECT_GE(blocks, 2 * 96384u);
    EXPECT_GE(counts[0] + counts[1], 2 * 96384u);
    EXPECT_GE(counts[SipTrsTextPool::kClassNum - 1], 7344u / 16);
    EXPECT_LT(bytes, (size_t)256 << 20);
    // The records themselves without a text, a Via list or their typed
    // values decoded: 96,384 of them under 80 MB, and a flag added takes
    // room the layout leaves (8 bytes more a slot are 770 KB a process).
    EXPECT_LE(sizeof(SipTrs), 856u);
}

void endInTrace(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo, SipMsgId)
{
    sipTermTrs(pEntity, trsId, uTrue);
}

TEST_F(PathTest, KeptTextGoesBackToThePoolOnEveryEnd)
{
    startPath();
    ASSERT_EQ(inUse(te), 0u);
    auto state = [&](SipTrsId id) {
        SipTrsState st{};
        return sipTrsGetState(ent, id, &st) == sipRtn_OK ? st : (SipTrsState)0;
    };
    auto kept = [&](SipTrsId id) {
        SipTrs* t = te->mFindTrs(id);
        return t != nullptr && t->mEncBlk != 0;
    };
    auto answerServer = [&](const std::string& req, int code, SipTrsId* pId) {
        gSeen.clear();
        ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
        *pId = lastServerId();
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, code, *pId, &rsp, nullptr), sipRtn_OK);
        ASSERT_EQ(sipTrsSend(ent, *pId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
    };
    int  n = 0;
    auto branch = [&] { return "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKk" + std::to_string(++n); };
    // Blocks in use while the case runs: a saved request and a kept text
    // per transaction that has them.
    struct Case {
        const char*           name;
        std::function<void()> run;
    } cases[] = {
        {"answered, then timer J", [&] {
             std::string req = request("OPTIONS", branch());
             SipTrsId    id = 0;
             answerServer(req, 200, &id);
             EXPECT_EQ(inUse(te), 2u);
             // The retransmission is answered with the same bytes.
             ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
             ASSERT_GE(gSent.size(), 2u);
             EXPECT_EQ(gSent[gSent.size() - 1].text, gSent[gSent.size() - 2].text);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(33000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"client answered: its text back at the answer", [&] {
             SipTrsId id = sendRequest(userRequest("OPTIONS"));
             EXPECT_EQ(inUse(te), 2u);
             ASSERT_EQ(push(answer(200, "OPTIONS"), info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_EQ(state(id), sipTrsStateCompleted);
             EXPECT_FALSE(kept(id));
             EXPECT_EQ(inUse(te), 1u);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(6000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"client time-out, ended by its owner", [&] {
             gDeleteInEvent = true;
             SipTrsId id = sendRequest(userRequest("OPTIONS"));
             run(33000);
             gDeleteInEvent = false;
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"INVITE answered 486, its ACK kept until timer D", [&] {
             SipTrsId id = sendRequest(userRequest("INVITE"));
             ASSERT_EQ(push(answer(180, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_FALSE(kept(id));
             ASSERT_EQ(push(answer(486, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, id, userMsg(userRequest("ACK")), nullptr, nullptr, nullptr), sipRtn_OK);
             std::string ack = gSent.back().text;
             EXPECT_TRUE(kept(id));
             EXPECT_EQ(inUse(te), 2u);
             // A retransmitted 486 is answered with the same ACK.
             ASSERT_EQ(push(answer(486, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_EQ(gSent.back().text, ack);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(33000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"INVITE answered 200, its ACK sent, kept until timer M", [&] {
             SipTrsId id = sendRequest(userRequest("INVITE"));
             ASSERT_EQ(push(answer(200, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_FALSE(kept(id));
             SipMsgId ack = userMsg(userRequest("ACK"));
             ASSERT_EQ(sipTrsSend2XXACK(ent, id, ack, info(sipProtocol_udp), nullptr, nullptr), sipRtn_OK);
             EXPECT_TRUE(kept(id));
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(33000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"cancelled INVITE", [&] {
             SipTrsId inv = sendRequest(userRequest("INVITE", "Route: <sip:p1.example.com;lr>\r\n"));
             ASSERT_EQ(push(answer(180, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             SipTrsId cid = 0;
             ASSERT_EQ(sipCreateCancelTrs(ent, inv, nullptr, &cid), sipRtn_OK);
             SipMsgId cancel = 0;
             ASSERT_EQ(sipTrsMakeCancel(ent, cid, &cancel), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, cid, cancel, nullptr, nullptr, nullptr), sipRtn_OK);
             EXPECT_TRUE(kept(cid));
             ASSERT_EQ(push(answer(200, "CANCEL"), info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_FALSE(kept(cid));
             ASSERT_EQ(push(answer(487, "INVITE"), info(sipProtocol_udp)), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, inv, userMsg(userRequest("ACK")), nullptr, nullptr, nullptr), sipRtn_OK);
             ASSERT_EQ(sipTermTrs(ent, inv, uFalse), sipRtn_OK);
             ASSERT_EQ(sipTermTrs(ent, cid, uFalse), sipRtn_OK);
             run(33000);
             EXPECT_EQ(te->mFindTrs(inv), nullptr);
             EXPECT_EQ(te->mFindTrs(cid), nullptr);
         }},
        {"INVITE server answered 487 and acknowledged", [&] {
             std::string inv = request("INVITE", branch());
             SipTrsId    id = 0;
             answerServer(inv, 180, &id);
             SipMsgId rsp = 0;
             ASSERT_EQ(sipTrsMakeResponse(ent, 487, id, &rsp, nullptr), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
             EXPECT_EQ(inUse(te), 2u);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_Unexpected);
             std::string ack = inv;
             ack.replace(0, 6, "ACK");
             ack.replace(ack.find("1 INVITE"), 8, "1 ACK");
             ASSERT_EQ(push(ack, info(sipProtocol_udp)), sipRtn_OK);
             EXPECT_EQ(state(id), sipTrsStateConfirmed);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(6000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"forced end while answering: the stack answers 500", [&] {
             SipTrsId id = 0;
             answerServer(request("INVITE", branch()), 183, &id);
             EXPECT_EQ(inUse(te), 2u);
             ASSERT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
             EXPECT_EQ(gSent.back().text.substr(0, 12), "SIP/2.0 500 ");
             run(33000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"standby takeover ends a cluster's transactions", [&] {
             sendRequest(userRequest("OPTIONS"), sipProtocol_udp, 1);
             sendRequest(userRequest("INVITE"), sipProtocol_udp, 1);
             EXPECT_EQ(inUse(te), 4u);
             ASSERT_EQ(sipTermTrsCID(ent, 1), sipRtn_OK);
         }},
        {"transport closed under them", [&] {
             SipTrsId id = sendRequest(userRequest("OPTIONS"));
             SipTrsId srv = 0;
             answerServer(request("OPTIONS", branch()), 100, &srv);
             EXPECT_EQ(inUse(te), 4u);
             SipTrs* t = te->mFindTrs(id);
             ASSERT_NE(t, nullptr);
             SipTrsEntity::mTpEventFn(ent, t->mTpId, sipTpStateClose, info(sipProtocol_udp));
             EXPECT_EQ(state(id), sipTrsStateTerminated);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             ASSERT_EQ(sipTermTrs(ent, srv, uFalse), sipRtn_OK);
         }},
        {"answer the machine refuses", [&] {
             SipTrsId id = 0;
             answerServer(request("OPTIONS", branch()), 200, &id);
             SipMsgId rsp = 0;
             ASSERT_EQ(sipTrsMakeResponse(ent, 486, id, &rsp, nullptr), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr), sipRtn_BadState);
             ASSERT_EQ(sipMsgDelete(rsp), sipRtn_OK);
             EXPECT_EQ(inUse(te), 2u);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             run(33000);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
        {"held while its transport is down, then the transport fails", [&] {
             SipTrsId id = 0;
             ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_OK);
             SipTrs* t = te->mFindTrs(id);
             ASSERT_NE(t, nullptr);
             SipTrsTpData* tp = te->mFindTpData(t->mTpId);
             ASSERT_NE(tp, nullptr);
             tp->mTpState = sipTpStateInit;
             size_t   sent = gSent.size();
             SipMsgId m = userMsg(userRequest("OPTIONS"));
             ASSERT_EQ(sipTrsSend(ent, id, m, nullptr, nullptr, nullptr), sipRtn_OK);
             EXPECT_EQ(gSent.size(), sent);
             EXPECT_TRUE(kept(id));
             SipTpId tpId = t->mTpId;
             SipTrsEntity::mTpEventFn(ent, tpId, sipTpStateAbort, info(sipProtocol_udp));
             EXPECT_EQ(state(id), sipTrsStateTerminated);
             ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
             // The relay's record outlives the event: up again for the next case.
             if (SipTrsTpData* up = te->mFindTpData(tpId))
                 up->mTpState = sipTpStateConnect;
         }},
        {"ended by its owner from the trace of its own send", [&] {
             ASSERT_EQ(sipTrsSetTraceFn(ent, endInTrace, sipUserType_App), sipRtn_OK);
             SipTrsId id = sendRequest(userRequest("INVITE", "Route: <sip:p1.example.com;lr>\r\n"));
             ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
             EXPECT_EQ(te->mFindTrs(id), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(inUse(te), 0u);
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// A burst five times the table the layer was built for: the table grows,
// the pool with it, and every request is answered; once timer J has run,
// every record and block is free again.
TEST_F(PathTest, ABurstFiveTimesTheFirstTableIsAllAnswered)
{
    capa.mInitTrsNum = 10;
    startPath();
    xui32 maxN = 0, held = 0;
    te->mGetLoad(&maxN, &held, nullptr);
    ASSERT_EQ(maxN, 10u);
    const int             n = 50;
    std::vector<std::string> reqs;
    for (int i = 0; i < n; i++) {
        std::string t = kRegister, tag = "b" + std::to_string(i);
        t.replace(t.find("z9hG4bKreg1"), 11, "z9hG4bK" + tag);
        t.replace(t.find("Call-ID: r1"), 11, "Call-ID: " + tag);
        gSeen.clear();
        ASSERT_EQ(push(t, info(sipProtocol_udp)), sipRtn_OK);
        SipTrsId id = lastServerId();
        ASSERT_NE(id, 0u) << "request " << i << " found no transaction";
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, 200, id, &rsp, nullptr), sipRtn_OK);
        SipRtn r = sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr);
        if (r != sipRtn_OK)
            sipMsgDelete(rsp);
        EXPECT_EQ(r, sipRtn_OK) << "request " << i << " unanswered";
        // Ended by its owner: gone once timer J has run.
        EXPECT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
        reqs.push_back(t);
    }
    EXPECT_EQ(gSent.size(), (size_t)n);
    EXPECT_EQ(te->mTextPool.mRefused, 0u);
    te->mGetLoad(&maxN, &held, nullptr);
    EXPECT_EQ(held, (xui32)n);
    EXPECT_GE(maxN, (xui32)n);
    // The two small sizes hold a block for every record of the grown table.
    EXPECT_GE(te->mTextPool.mCount(0), maxN);
    EXPECT_GE(te->mTextPool.mCount(1), maxN);
    // The last one's retransmission is answered with its kept answer.
    ASSERT_EQ(push(reqs.back(), info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), (size_t)n + 1);
    EXPECT_EQ(gSent[n].text, gSent[n - 1].text);
    run(33000);
    te->mGetLoad(nullptr, &held, nullptr);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(inUse(te), 0u);
}

TEST_F(PathTest, EmptyPoolRefusesAndRecovers)
{
    startPath();
    // Three small blocks: a request's saved texts take one, its answer one.
    const xui32 counts[SipTrsTextPool::kClassNum] = {3, 0, 0, 0, 0, 0};
    ASSERT_TRUE(te->mTextPool.mBuild(counts));
    xui32 fails = ent->mStatValue.mGeneral.mSendFail;
    auto  serve = [&](const std::string& req) {
        gSeen.clear();
        EXPECT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
        return lastServerId();
    };
    auto answer200 = [&](SipTrsId id) {
        SipMsgId rsp = 0;
        EXPECT_EQ(sipTrsMakeResponse(ent, 200, id, &rsp, nullptr), sipRtn_OK);
        SipRtn r = sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr);
        if (r != sipRtn_OK)
            sipMsgDelete(rsp);
        return r;
    };
    const std::string reqA = request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKea");
    const std::string reqC = request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKec");
    SipTrsId          a = serve(reqA);
    ASSERT_EQ(answer200(a), sipRtn_OK);
    // One block left: a request's text would take it and leave none for the
    // texts it is answered by. Refused before it goes out.
    SipTrsId early = sendRequest(userRequest("OPTIONS"), sipProtocol_udp, 0, sipRtn_NotAlloc);
    EXPECT_EQ(gSent.size(), 1u);
    EXPECT_EQ(te->mTextPool.mFreeNum(), 1u);
    ASSERT_EQ(sipTermTrs(ent, early, uTrue), sipRtn_OK);
    xui64 refused = te->mTextPool.mRefused;
    fails = ent->mStatValue.mGeneral.mSendFail;
    SipTrsId b = serve(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKeb"));
    ASSERT_NE(b, 0u);
    EXPECT_EQ(te->mTextPool.mFreeNum(), 0u);

    // An answer: refused before the machine moves, nothing sent.
    size_t sent = gSent.size();
    EXPECT_EQ(answer200(b), sipRtn_NotAlloc);
    EXPECT_EQ(gSent.size(), sent);
    EXPECT_EQ(te->mTextPool.mRefused, refused + 1);
    EXPECT_EQ(ent->mStatValue.mGeneral.mSendFail, fails + 1);
    SipTrsState st{};
    ASSERT_EQ(sipTrsGetState(ent, b, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateTrying);
    // A client's request: refused before its machine starts.
    SipTrsId cli = sendRequest(userRequest("OPTIONS"), sipProtocol_udp, 0, sipRtn_NotAlloc);
    ASSERT_EQ(sipTrsGetState(ent, cli, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateIdle);
    ASSERT_EQ(sipTermTrs(ent, cli, uTrue), sipRtn_OK);
    // A new request: no transaction can keep its texts; it is answered
    // from its own text.
    EXPECT_EQ(serve(reqC), 0u);
    ASSERT_EQ(gSent.size(), sent + 1);
    EXPECT_EQ(gSent.back().text.substr(0, 12), "SIP/2.0 500 ");
    sent = gSent.size();
    EXPECT_EQ(liveTrs(), 2u);
    run(1000);
    EXPECT_EQ(gSent.size(), sent);
    // What was kept is untouched: a's retransmission gets a's answer.
    ASSERT_EQ(push(reqA, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), sent + 1);
    EXPECT_EQ(gSent.back().text, gSent[0].text);

    // Blocks back, and all goes again.
    ASSERT_EQ(sipTermTrs(ent, a, uTrue), sipRtn_OK);
    EXPECT_EQ(answer200(b), sipRtn_OK);
    EXPECT_EQ(gSent.size(), sent + 2);
    SipTrsId c = serve(reqC);
    ASSERT_NE(c, 0u);
    ASSERT_EQ(sipTermTrs(ent, b, uTrue), sipRtn_OK);
    EXPECT_EQ(answer200(c), sipRtn_OK);
    ASSERT_EQ(sipTermTrs(ent, c, uTrue), sipRtn_OK);
    EXPECT_EQ(inUse(te), 0u);
}

TEST_F(PathTest, AnswerTheMachineRefusesLeavesTheKeptAnswerAlone)
{
    startPath();
    const std::string req = request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKtwice");
    ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
    SipTrsId id = lastServerId();
    for (int code : {200, 486}) {
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, code, id, &rsp, nullptr), sipRtn_OK);
        // The refused one stays the caller's.
        ASSERT_EQ(sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr), code == 200 ? sipRtn_OK : sipRtn_BadState);
        if (code != 200) {
            EXPECT_EQ(sipMsgDelete(rsp), sipRtn_OK);
        }
    }
    ASSERT_EQ(gSent.size(), 1u);
    ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].text, gSent[0].text);
}

} // namespace

namespace {
std::string headerOf(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

// A request's ACK for a non-2xx answer: same branch, the answer's To.
std::string ackOf(const std::string& inv, const std::string& answer)
{
    std::string ack = inv;
    ack.replace(0, 6, "ACK");
    ack.replace(ack.find("1 INVITE"), 8, "1 ACK");
    size_t to = ack.find("\r\nTo: ") + 2;
    ack.replace(to, ack.find("\r\n", to) - to, "To: " + headerOf(answer, "To"));
    return ack;
}
} // namespace

// A server transaction its user ends before any final answer: the peer gets
// 500 with one MIN line naming the transaction, the retransmissions get the
// same 500, the user hears of it no more, and every record ends by itself.
// One the user answered ends as it did.
// A request the transaction table has no room for is told to come back
// later, not dropped; the refusal is counted apart from decoding failures.
TEST_F(PathTest, NoRoomInTheTransactionTableAnswers503WithRetryAfter)
{
    startPath();
    ASSERT_EQ(sipSetRetryAfter(ent, 30), sipRtn_OK);
    te->mTrsUID->mChangeGrowNum(0);
    const xui32 room = te->mTrsUID->mMaxBucketNum - te->mTrsUID->mHoldBucket;
    for (xui32 i = 0; i < room; i++)
        ASSERT_EQ(push(request("OPTIONS", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKfill" + std::to_string(i)),
                       info(sipProtocol_udp)),
                  sipRtn_OK);
    ASSERT_EQ(te->mTrsUID->mHoldBucket, te->mTrsUID->mMaxBucketNum);
    const size_t sent = gSent.size();
    {
        ULogCapture    log("notrs", LOG_MIN, MOD_LIBPS);
        ULogTallyClock clock;
        push(request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKover"), info(sipProtocol_udp));
        EXPECT_TRUE(log.has("transactions refused, the table out of room: 1 (")) << log.text();
    }
    ASSERT_EQ(gSent.size(), sent + 1);
    const std::string& a = gSent.back().text;
    EXPECT_EQ(a.substr(0, 12), "SIP/2.0 503 ") << a;
    EXPECT_EQ(headerOf(a, "Retry-After"), "30") << a;
    EXPECT_NE(a.find("branch=z9hG4bKover"), std::string::npos) << a;
    EXPECT_EQ(ent->mMsgValEntity->mNoTrsRefused, 1u);
    EXPECT_EQ(ent->mStatValue.mGeneral.mDecodingFail, 0u);
}

TEST_F(PathTest, ARequestItsUserEndsUnansweredGets500)
{
    startPath();
    struct Case {
        const char* name;
        const char* method;
        int         provisional;   // sent by the user first; 0 none
        int         final;         // sent by the user first; 0 none
        Boolean     force;
    } cases[] = {
        {"OPTIONS ended by force", "OPTIONS", 0, 0, uTrue},
        {"OPTIONS after 100, ended", "OPTIONS", 100, 0, uFalse},
        {"INVITE after 180, ended by force", "INVITE", 180, 0, uTrue},
        {"INVITE after 100, ended", "INVITE", 100, 0, uFalse},
        {"OPTIONS answered 200, ended by force", "OPTIONS", 0, 200, uTrue},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string req = request(c.method, "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKun" + std::to_string(++n));
        gSeen.clear();
        gCalls.clear();
        ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
        SipTrsId id = lastServerId();
        ASSERT_NE(id, 0u);
        for (int code : {c.provisional, c.final}) {
            if (code == 0)
                continue;
            SipMsgId rsp = 0;
            ASSERT_EQ(sipTrsMakeResponse(ent, code, id, &rsp, nullptr), sipRtn_OK);
            ASSERT_EQ(sipTrsSend(ent, id, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
        }
        size_t      sent = gSent.size();
        ULogCapture log("untaken", LOG_MIN, MOD_LIBPS);
        ASSERT_EQ(sipTermTrs(ent, id, c.force), sipRtn_OK);
        if (c.final != 0) {
            EXPECT_EQ(gSent.size(), sent);
            EXPECT_EQ(te->mFindTrs(id), nullptr);
            continue;
        }
        ASSERT_EQ(gSent.size(), sent + 1);
        std::string answer = gSent.back().text;
        EXPECT_EQ(answer.substr(0, 12), "SIP/2.0 500 ");
        EXPECT_NE(headerOf(answer, "To").find(";tag="), std::string::npos) << answer;
        EXPECT_TRUE(log.has(std::string(c.method) + " ended by its user (App) before a final answer: 500"))
            << log.text();
        // The retransmission meets the same answer, not the user.
        ASSERT_EQ(push(req, info(sipProtocol_udp)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), sent + 2);
        EXPECT_EQ(gSent.back().text, answer);
        if (std::string(c.method) == "INVITE") {
            ASSERT_EQ(push(ackOf(req, answer), info(sipProtocol_udp)), sipRtn_OK);
        }
        EXPECT_EQ(gSeen.size(), 1u);
        run(33000);
        EXPECT_EQ(te->mFindTrs(id), nullptr);
        EXPECT_TRUE(calls('e').empty());
    }
    EXPECT_EQ(liveTrs(), 0u);
}

// --- Content-Length -------------------------------------------------------------------

// How many Content-Length lines a text has, and whether the last one gives
// the length of what follows the blank line.
struct ContLen {
    int  lines = 0;
    bool right = false;
};
ContLen contLenOf(const std::string& t)
{
    ContLen c;
    size_t  end = t.find("\r\n\r\n");
    if (end == std::string::npos)
        return c;
    std::string value;
    for (size_t at = t.find("\r\nContent-Length: "); at != std::string::npos && at < end;
         at = t.find("\r\nContent-Length: ", at + 2)) {
        c.lines++;
        size_t from = at + 18;
        value = t.substr(from, t.find("\r\n", from) - from);
    }
    c.right = c.lines != 0 && value == std::to_string(t.size() - end - 4);
    return c;
}

// Every message the stack or its user builds tells where it ends, also
// without a body and over UDP; a relayed message goes on as it came over
// UDP and gets one over a stream, TLS included.
TEST_F(PathTest, EveryMessageBuiltHereCarriesContentLength)
{
    startPath();
    ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    const std::string peerVia = "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK";
    int               n = 0;
    // A server transaction's answer built and sent as its user does it.
    auto answered = [&](int code, const std::string& body) {
        ASSERT_EQ(push(request("OPTIONS", peerVia + "cl" + std::to_string(++n)), info(sipProtocol_udp)), sipRtn_OK);
        SipMsgId rsp = 0;
        ASSERT_EQ(sipTrsMakeResponse(ent, code, lastServerId(), &rsp, nullptr), sipRtn_OK);
        if (!body.empty()) {
            ASSERT_EQ(sipMsgSetBody(rsp, SipMsgBody{const_cast<xc8*>(body.data()), (xui32)body.size()}),
                      sipRtn_OK);
        }
        ASSERT_EQ(sipTrsSend(ent, lastServerId(), rsp, nullptr, nullptr, nullptr), sipRtn_OK);
    };
    auto vias = [&](int k) {
        std::string v;
        for (int i = 0; i < k; i++)
            v += "Via: SIP/2.0/UDP h" + std::to_string(i) + ".example.com;branch=z9hG4bKv" + std::to_string(i) + "\r\n";
        return v;
    };
    struct Case {
        const char*           what;
        const char*           start;   // the sent message's start line begins so
        std::function<void()> make;
        int                   lines;   // Content-Length lines it carries
    } cases[] = {
        {"200 to OPTIONS, no body", "SIP/2.0 200 ", [&] { answered(200, ""); }, 1},
        {"403 refusal, no body", "SIP/2.0 403 ", [&] { answered(403, ""); }, 1},
        {"200 with a body set by its user", "SIP/2.0 200 ", [&] { answered(200, "Route-Inhibit: no"); }, 1},
        {"stateless 400: start line refused", "SIP/2.0 400 ",
         [&] {
             std::string t = request("MESSAGE", peerVia + "sl");
             t.replace(0, t.find("\r\n"), "MESSAGE  sip:bob@example.com SIP/2.0");
             ASSERT_EQ(push(t, info(sipProtocol_udp)), sipRtn_OK);
         },
         1},
        {"stateless 500: 33 Vias", "SIP/2.0 500 ",
         [&] { ASSERT_EQ(push(request("OPTIONS", peerVia + "33v", vias(32)), info(sipProtocol_udp)), sipRtn_OK); },
         1},
        {"stateless 513: larger than an arena", "SIP/2.0 513 ",
         [&] {
             push(request("MESSAGE", peerVia + "big", "X-Big: " + std::string(40000, 'b') + "\r\n"),
                  info(sipProtocol_udp));
         },
         1},
        {"ACK of a stray 486", "ACK ",
         [&] {
             SipTrsId          inv = sendRequest(userRequest("INVITE"));
             const std::string via = topViaOf(gSent.back().text);
             ASSERT_EQ(sipTermTrs(ent, inv, uTrue), sipRtn_OK);
             ASSERT_EQ(push(strayAnswer(486, via, ""), info(sipProtocol_udp)), sipRtn_OK);
         },
         1},
        {"CANCEL", "CANCEL ",
         [&] {
             SipTrsId inv = sendRequest(userRequest("INVITE"));
             SipTrsId cid = 0;
             ASSERT_EQ(sipCreateCancelTrs(ent, inv, nullptr, &cid), sipRtn_OK);
             SipMsgId cancel = 0;
             ASSERT_EQ(sipTrsMakeCancel(ent, cid, &cancel), sipRtn_OK);
             ASSERT_EQ(sipTrsSend(ent, cid, cancel, nullptr, nullptr, nullptr), sipRtn_OK);
         },
         1},
        {"relayed MESSAGE without one, UDP", "MESSAGE ",
         [&] { sendRequest(userRequest("MESSAGE", "", false)); }, 0},
        {"relayed MESSAGE without one, TLS", "MESSAGE ",
         [&] { sendRequest(userRequest("MESSAGE", "", false), sipProtocol_tls); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = gSent.size();
        ASSERT_NO_FATAL_FAILURE(c.make());
        std::vector<Sent> sent = sentSince(mark, c.start);
        ASSERT_FALSE(sent.empty());
        const std::string& t = sent.back().text;
        ContLen            cl = contLenOf(t);
        EXPECT_EQ(cl.lines, c.lines) << t;
        if (c.lines != 0) {
            EXPECT_TRUE(cl.right) << t;
        }
    }
    // The stack's own ACK and BYE for another fork's 2xx to an INVITE it
    // keeps, which the INVITE's owner does not take.
    SipTrsId          inv = sendRequest(userRequest("INVITE"));
    const std::string ok = answer(200, "INVITE");
    ASSERT_EQ(push(ok, info(sipProtocol_udp)), sipRtn_OK);
    ASSERT_EQ(sipTrsSend2XXACK(ent, inv, userMsg(userRequest("ACK")), info(sipProtocol_udp), nullptr, nullptr),
              sipRtn_OK);
    gOnSelect = [](SipMsgId) { return sipUserType_App; };
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectHook), sipRtn_OK);
    te->mFindTrs(inv)->mUserType = sipUserType_RegCore;
    size_t mark = gSent.size();
    ASSERT_EQ(push(viaProxyAt(ofFork(ok, "cl2")), tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.0.0.7", 5070)),
              sipRtn_OK);
    for (const char* start : {"ACK ", "BYE "}) {
        SCOPED_TRACE(start);
        std::vector<Sent> own = sentSince(mark, start);
        ASSERT_EQ(own.size(), 1u);
        ContLen cl = contLenOf(own[0].text);
        EXPECT_EQ(cl.lines, 1) << own[0].text;
        EXPECT_TRUE(cl.right) << own[0].text;
    }
    run(33000);

    // The table full, a request is refused with 503.
    te->mTrsUID->mChangeGrowNum(0);
    const xui32 room = te->mTrsUID->mMaxBucketNum - te->mTrsUID->mHoldBucket;
    for (xui32 i = 0; i < room; i++)
        ASSERT_EQ(push(request("OPTIONS", peerVia + "fill" + std::to_string(i)), info(sipProtocol_udp)), sipRtn_OK);
    mark = gSent.size();
    push(request("OPTIONS", peerVia + "over"), info(sipProtocol_udp));
    std::vector<Sent> sent = sentSince(mark, "SIP/2.0 503 ");
    ASSERT_EQ(sent.size(), 1u);
    ContLen cl = contLenOf(sent[0].text);
    EXPECT_EQ(cl.lines, 1) << sent[0].text;
    EXPECT_TRUE(cl.right) << sent[0].text;
}
