// The charging block's stand-in end to end: this test is the I-CSCF (block
// ZOVE) sending records as it would; the configuration store, the HA view,
// the messaging manager and relay and cdrm-sim are those of one node, the
// stand-ins in processes of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/IpcUtil.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "icsm/SimNode.h"

using simnode::Proc;

namespace {

constexpr xBlockID kCdrm = 31;
constexpr int      kWaitMs = 30000;
constexpr xui32    kRecLen = sizeof(CSCF_ChargingInfo_NF);
constexpr xui32    kOther = 0x03950e40; // a message other than a charging record

using simnode::hex16;

template <size_t N>
void setText(xc8 (&f)[N], const char* s)
{
    snprintf(f, N, "%s", s);
}

// A record as the I-CSCF fills one: zeroed, then the fields set.
std::unique_ptr<CSCF_ChargingInfo_NF> record(B_CallTicketType kind, xui64 ctx, const char* icid)
{
    auto r = std::make_unique<CSCF_ChargingInfo_NF>();
    memset(r.get(), 0, sizeof(*r));
    r->mCallTicketType = kind;
    r->mVClustId = 5;
    r->mSystemId = 7;
    r->mInstId = 0;
    r->mCdrLoc = cdrLoc_I_CSCF;
    r->mCtxId = ctx;
    r->mCallLogType = CallLogType_Sub_Call;
    r->mUEType = UEType_SoIP;
    setText(r->mCvInfo.mICID, icid);
    return r;
}

// One node: CDRM with one instance in the store, in messaging and on this
// host.
class Node : public simnode::Node {
public:
    Node(key_t storeKey, key_t haKey)
        : simnode::Node(storeKey, haKey, {{"CDRM", kCdrm, 1}}, {{5, 1, kCdrm}}, kWaitMs)
    {
    }

    // cdrm-sim with args after "-i 0", and this process as block ZOVE that
    // reaches it.
    bool start(const std::vector<std::string>& args)
    {
        std::vector<std::string> a = {CDRM_SIM_PATH, "-i", "0"};
        a.insert(a.end(), args.begin(), args.end());
        return simnode::Node::start(cdrm, a) && joinMessaging() && until([&] { return reachable(kCdrm, 0); });
    }
    // A body of len bytes as message id to CDRM instance 0, header sequence seq.
    bool send(const void* body, xui32 len, xui32 seq, xui32 id = CSCF_nfChargingInfo)
    {
        mMsg->mHead.mMsgID = id;
        mMsg->mHead.mSrcID.value = mEnt->mMyPhID.value;
        mMsg->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, IPC_HOST_LOCAL, kCdrm, 0);
        mMsg->mHead.mSeqNum = seq;
        mMsg->mHead.mUserParm = 0;
        mMsg->mHead.mBodyLen = len;
        memcpy(mMsg->mBody, body, len);
        xi32 rdm = -1;
        return ipcSend(mMsg.get(), &rdm) == ipcRtn_SUCCESS;
    }
    bool send(const CSCF_ChargingInfo_NF& r, xui32 seq) { return send(&r, kRecLen, seq); }
    // Runs messaging until the stand-in printed n lines holding piece from
    // line from on.
    bool seen(const std::string& piece, int n = 1, size_t from = 0)
    {
        return until([&] { return cdrm.count(piece, from) >= n; });
    }
    // The stand-in's answer to a command.
    std::string command(const std::string& cmd, const std::string& prefix)
    {
        size_t m = cdrm.mark();
        cdrm.send(cmd);
        seen(prefix, 1, m);
        return cdrm.find(prefix, m);
    }

    Proc& cdrm = standIn();

private:
    std::unique_ptr<IpcMsg> mMsg{new IpcMsg};
};

// The lines of a file.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream            f(path);
    std::vector<std::string> l;
    for (std::string s; std::getline(f, s);)
        l.push_back(s);
    return l;
}

// A program run to its end with stdin as given; its exit status, its lines
// in out.
int runTool(const std::vector<std::string>& args, const std::string& in, std::vector<std::string>* out)
{
    Proc p;
    if (!p.start(args))
        return -1;
    (void)!write(p.in, in.data(), in.size());
    close(p.in);
    p.in = -1;
    int rc = p.wait(kWaitMs);
    if (rc < 0)
        p.stop(SIGKILL);
    *out = p.lines;
    return rc;
}

// Lines start with the stand-in's milliseconds.
bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined(const std::vector<std::string>& l)
{
    std::string s;
    for (const std::string& x : l)
        s += x + "\n";
    return s;
}

} // namespace

// Three records, the second with one non-zero padding byte: three JSON
// lines Python reads, each field equal to what the layout description
// decodes from the dumped bytes; texts escaped, arrays whole.
TEST(CdrmSimTest, RecordsBecomeJsonLinesTheLayoutAgreesWith)
{
    IPC_IN_NODE([&] {
        Node n(0x5D450001, 0x5D450002);
        ASSERT_TRUE(n.ok());
        const std::string file = n.dir() + "/cdr.json";
        ASSERT_TRUE(n.start({"--file", file, "--dump-hex", "--strict"}));

        auto ev = record(CallTicketType_EVENT, 0x0501000b00000011ULL, "icid-1;\"q\"\\x");
        setText(ev->mSIPMethod, "REGISTER");
        ev->mSIPResponse = 200;
        setText(ev->mReqUri, "sip:home.test");
        setText(ev->mFrom, "sip:alice@home.test");
        setText(ev->mPZQUEIP, "caf\xe9\t1");
        ev->mIncomingEntIP.mHost.mType = sipHostType_IPv4;
        setText(ev->mIncomingEntIP.mHost.mValue, "127.0.0.1");
        ev->mIncomingEntIP.mPort = 5070;
        ev->mTrsTime[0] = {1765000000, 123456};
        ev->mTrsTime[1] = {1765000001, 999999};
        ev->mCauseType = causeType_failCode;
        ev->mFailCode = (B_failCode)15001;
        ev->mScInfo.mServerNameNum = 1;
        setText(ev->mScInfo.mServerName[0], "sip:scscf1.home.test");
        setText(ev->mChrgFnInfo.mActECF, "ecf1.home.test");
        ev->mTrcJob = {3, 44, 1765000000};

        auto start = record(CallTicketType_START, 0x0501000c00000012ULL, "icid-2");
        start->mPad2[1] = 0x5a;
        start->mCalledPAssertedIDNum = 3;
        setText(start->mCalledPAssertedID[0], "sip:bob@home.test");
        setText(start->mCalledPAssertedID[1], "tel:+4930123");
        start->mSdpMediaType = MediaType_Audio;
        setText(start->mSdp, "v=0\r\nm=audio 4000 RTP/AVP 0\r\n");
        start->mCallTime[3] = {1765000100, 5};

        auto stop = record(CallTicketType_STOP, 0x0501000c00000012ULL, "icid-2");
        stop->mScInfo.mCapInfo.mManCapaCnt = 2;
        stop->mScInfo.mCapInfo.mManCapa[0] = 10;
        stop->mScInfo.mCapInfo.mManCapa[1] = -3;
        stop->mScInfo.mCapInfo.mServerNameCnt = 1;
        setText(stop->mScInfo.mCapInfo.mServerName[0], "sip:scscf2.home.test");
        stop->mAsInfoNum = 1;
        setText(stop->mAsInfo[0].mAsURI, "sip:as1.home.test");
        stop->mAsInfo[0].mAsCalledURINum = 2;
        setText(stop->mAsInfo[0].mAsCalledURI[1], "sip:as2.home.test");
        stop->mDisconnectReason = DisconResType_Orig_Recovery;

        ASSERT_TRUE(n.send(*ev, 40));
        ASSERT_TRUE(n.send(*start, 41));
        ASSERT_TRUE(n.send(*stop, 42));
        ASSERT_TRUE(n.seen("CDR ", 3));

        // The line per record.
        std::string l = n.cdrm.find(" seq=40 ");
        EXPECT_EQ(simproc::field(l, "type"), "1") << l;
        EXPECT_EQ(simproc::field(l, "ctx"), hex16(ev->mCtxId)) << l;
        EXPECT_EQ(simproc::field(l, "icid"), "icid-1;\"q\"\\\\x") << l << " (escaped)";
        EXPECT_EQ(simproc::field(l, "len"), "11848") << l;
        EXPECT_EQ(strtoul(simproc::field(l, "src").c_str(), nullptr, 16) & 0x00ffffff, n.mEnt->mMyPhID.value & 0x00ffffff)
            << l << " comes from this process";
        EXPECT_EQ(simproc::field(n.cdrm.find(" seq=42 "), "type"), "4");

        // Standard JSON, one object a line.
        std::vector<std::string> out;
        std::string              text;
        for (const std::string& s : linesOf(file))
            text += s + "\n";
        EXPECT_EQ(runTool({"/usr/bin/python3", "-c", "import json,sys; [json.loads(l) for l in sys.stdin]"}, text,
                          &out),
                  0)
            << joined(out);
        std::vector<std::string> json = linesOf(file);
        ASSERT_EQ(json.size(), 3u);
        EXPECT_NE(json[0].find("\"mCallTicketType\":1,\"mCallTicketType_name\":\"CallTicketType_EVENT\""),
                  std::string::npos);
        EXPECT_NE(json[0].find("\"mPZQUEIP\":\"caf\\u00e9\\u00091\""), std::string::npos) << json[0];
        EXPECT_NE(json[0].find("\"mFailCode\":15001,"), std::string::npos);
        EXPECT_NE(json[0].find("\"hdr\":{\"id\":\"0x03950e2a\","), std::string::npos);
        EXPECT_NE(json[0].find("\"seq\":40,"), std::string::npos);
        EXPECT_NE(json[0].find("\"mTrsTime\":[{\"tv_sec\":1765000000,\"tv_usec\":123456},"), std::string::npos);
        const char* pads[] = {"\"pad_nonzero\":0,", "\"pad_nonzero\":1,", "\"pad_nonzero\":0,"};
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NE(json[i].find(pads[i]), std::string::npos) << i;
            EXPECT_NE(json[i].find("\"tail_nonzero\":0}"), std::string::npos) << i;
        }

        // Every field as the layout description decodes the dumped bytes.
        std::string dump = n.dir() + "/dump.txt";
        std::ofstream(dump) << joined(n.cdrm.lines);
        EXPECT_EQ(runTool({"/usr/bin/python3", CDRM_CHECK_PATH, LAYOUT_DIR, file, dump}, "", &out), 0)
            << joined(out);
        EXPECT_EQ(joined(out).rfind("agree records=3 fields=", 0), 0u) << joined(out);

        EXPECT_EQ(n.cdrm.count("VIOLATION"), 0);
        n.cdrm.send("quit");
        EXPECT_EQ(n.cdrm.wait(kWaitMs), 0) << "--strict without a violation";
    });
}

// What is wrong with a record is said; one that cannot be read is not
// written; --strict ends with 1.
struct Fault {
    const char* what;
    xui32       len;
    void (*spoil)(CSCF_ChargingInfo_NF* r);
    const char* line; // the VIOLATION line's text, or "" for none
    bool        written;
};

const Fault kFaults[] = {
    {"one byte short", kRecLen - 1, [](CSCF_ChargingInfo_NF*) {}, "CSCF_nfChargingInfo len=11847 want=11848", false},
    {"kind 0", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mCallTicketType = (B_CallTicketType)0; },
     "CSCF_nfChargingInfo mCallTicketType=0 outside 1-6", true},
    {"kind 7", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mCallTicketType = B_CallTicketType_Max; },
     "CSCF_nfChargingInfo mCallTicketType=7 outside 1-6", true},
    {"text without NUL", kRecLen, [](CSCF_ChargingInfo_NF* r) { memset(r->mCvInfo.mICID, 'a', sizeof(r->mCvInfo.mICID)); },
     "CSCF_nfChargingInfo mCvInfo.mICID without NUL", true},
    {"name in a list without NUL", kRecLen,
     [](CSCF_ChargingInfo_NF* r) { memset(r->mAsInfo[2].mAsCalledURI[1], 'b', sizeof(CscfURI)); },
     "CSCF_nfChargingInfo mAsInfo[2].mAsCalledURI[1] without NUL", true},
    {"four server names", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mScInfo.mServerNameNum = 4; },
     "CSCF_nfChargingInfo mScInfo.mServerNameNum=4 above 3", true},
    {"nine mandatory capabilities", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mScInfo.mCapInfo.mManCapaCnt = 9; },
     "CSCF_nfChargingInfo mScInfo.mCapInfo.mManCapaCnt=9 above 8", true},
    {"five application servers", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mAsInfoNum = 5; },
     "CSCF_nfChargingInfo mAsInfoNum=5 above 4", true},
    // The header's own counts: more values than the record stores.
    {"three asserted identities", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mCallingPAssertedIDNum = 3; }, "", true},
    {"four associated URIs", kRecLen, [](CSCF_ChargingInfo_NF* r) { r->mPAssociatedURINum = 4; }, "", true},
};

TEST(CdrmSimTest, FaultsAreReportedAndStrictEndsWithOne)
{
    IPC_IN_NODE([&] {
        Node n(0x5D450011, 0x5D450012);
        ASSERT_TRUE(n.ok());
        const std::string file = n.dir() + "/cdr.json";
        ASSERT_TRUE(n.start({"--file", file, "--strict"}));
        size_t written = 0;
        xui32  seq = 0;
        for (const Fault& f : kFaults) {
            SCOPED_TRACE(f.what);
            auto r = record(CallTicketType_ATTEMPT, 0x0501000d00000001ULL + seq, "icid");
            f.spoil(r.get());
            size_t m = n.cdrm.mark();
            ASSERT_TRUE(n.send(r.get(), f.len, ++seq));
            // A record that is written is said last: its line ends the wait.
            ASSERT_TRUE(n.seen(f.written ? "CDR id=0x03950e2a seq=" + std::to_string(seq) + " " : "VIOLATION", 1, m));
            written += f.written;
            EXPECT_EQ(n.cdrm.count("VIOLATION", m), f.line[0] != '\0' ? 1 : 0);
            if (f.line[0] != '\0') {
                std::string v = n.cdrm.find("VIOLATION", m);
                EXPECT_TRUE(endsWith(v, std::string(" VIOLATION ") + f.line)) << v;
            }
            EXPECT_EQ(linesOf(file).size(), written);
        }
        n.cdrm.send("quit");
        EXPECT_EQ(n.cdrm.wait(kWaitMs), 1);
    });
}

// stats counts what came, with no heap block taken per record once warm;
// reload starts a file moved away anew; any other message is one line.
TEST(CdrmSimTest, CommandsCountReloadAndTakeNoHeapPerRecord)
{
    IPC_IN_NODE([&] {
        Node n(0x5D450021, 0x5D450022);
        ASSERT_TRUE(n.ok());
        const std::string file = n.dir() + "/cdr.json";
        ASSERT_TRUE(n.start({"--file", file}));
        auto  r = record(CallTicketType_INTERIM, 0x0501000e00000001ULL, "icid-warm");
        xui32 seq = 0;
        // In turns of ten, each taken before the next is sent: the link's
        // buffer holds no more than a few records.
        auto sendAll = [&](int k) {
            for (int i = 0; i < k; i++)
                if (!n.send(*r, ++seq) || ((i % 10 == 9 || i == k - 1) && !n.seen(" seq=" + std::to_string(seq) + " ")))
                    return false;
            return true;
        };
        ASSERT_TRUE(sendAll(3));
        std::string warm = simproc::field(n.command("stats", "STATS"), "allocs");
        ASSERT_NE(warm, "");
        ASSERT_TRUE(sendAll(200));
        std::string l = n.command("stats", "STATS");
        EXPECT_EQ(simproc::field(l, "allocs"), warm) << l;
        EXPECT_EQ(simproc::field(l, "CSCF_nfChargingInfo"), "203/0") << l;
        EXPECT_EQ(simproc::field(l, "violations"), "0") << l;

        ASSERT_EQ(rename(file.c_str(), (file + ".old").c_str()), 0);
        l = n.command("reload", "reload");
        EXPECT_TRUE(endsWith(l, " reload ok")) << l;
        ASSERT_TRUE(sendAll(1));
        EXPECT_EQ(linesOf(file).size(), 1u);
        EXPECT_EQ(linesOf(file + ".old").size(), 203u);

        char other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(n.send(other, sizeof(other), 99, kOther));
        ASSERT_TRUE(n.seen("MSG id=0x03950e40 len=8 "));
        EXPECT_EQ(linesOf(file).size(), 1u);
        EXPECT_EQ(simproc::field(n.command("stats", "STATS"), "other"), "1/0");
        l = n.command("bogus", "fail:");
        EXPECT_TRUE(endsWith(l, " fail: unknown command bogus")) << l;
    });
}
