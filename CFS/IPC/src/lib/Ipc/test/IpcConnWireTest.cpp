// Framing and byte order of messaging frames: the conversion table against
// an independent struct('>...') oracle, the length bounds, and the send path
// (caller's buffer, bottleneck watch, out-buffer resize).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sys/ioctl.h>

#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Checks how messaging frames are turned between host and network order, where the conversion
// stops for short or oversized bodies, and how frames leave and arrive on a live link. Sample
// frames are built in host order and compared with the output of a Python script, first through
// the conversion functions alone and then through real sends. For the link cases the test plays
// the manager on a raw socket: it listens, accepts the application's handshake and answers its
// channel requests before any frame under test is exchanged. The frame builder, the script and the
// byte offsets used in the checks describe the same layouts and have to stay in step.
constexpr xui32 kSrc = 0xF1010203;
// The eight bytes of the two ids all differ, so a swapped byte or exchanged ids show up in a
// comparison.
constexpr xui32 kDst = 0xF2040506;

// A frame in host order, built field by field.
struct HostFrame {
    // Holds the body only. Nothing is padded automatically, so a gap in a structure has to be
    // written out with raw().
    std::string b;
    void u32(xui32 v) { b.append((const char*)&v, 4); }
    void u16(xui16 v) { b.append((const char*)&v, 2); }
    void u64(xui64 v) { b.append((const char*)&v, 8); }
    void raw(const std::string& s) { b += s; }
    std::string frame(xui32 id) const
    {
        // The header is six 32-bit words, 24 bytes, with the body length last at offset 20. It is
        // built in a second HostFrame, so this one stays unchanged.
        HostFrame h;
        for (xui32 v : {id, kSrc, kDst, 0x0A0B0C0Du, 0x11121314u, (xui32)b.size()})
            h.u32(v);
        return h.b + b;
    }
};

// The body is 2136 bytes: 16 of fixed fields, 16 destinations of 4 bytes, 64 history entries of 32
// bytes, and two closing words. The two counts are single bytes at offsets 6 and 7.
std::string traceBody(xui8 dests, xui8 hist)
{
    HostFrame f;
    f.u32(0x01020304);
    f.raw(std::string{1, 0, (char)dests, (char)hist, 7, 8, (char)0x99, (char)0x98});
    f.u32(0xFFFFFFFE);
    // Slots past the count get other values, so that a conversion running beyond the count differs
    // from the script's frame.
    for (xui32 i = 0; i < 16; i++)
        f.u32(i < dests ? 0x30000000 + i : 0x40000000 + i);
    for (xui32 i = 0; i < 64; i++) {
        if (i < hist) {
            f.u32(0x50000000 + i);
            f.u32(0);
            f.u64(1700000000 + i);
            f.u64(500000 + i);
            f.u32(0x60000000 + i);
            f.u32(0);
        } else {
            f.raw(std::string(32, (char)i));
        }
    }
    f.u32(0xCAFEBABE);
    f.u32(0);
    return f.b;
}

std::map<std::string, std::string> hostCases()
{
    std::map<std::string, std::string> m;
    HostFrame f;
    f.raw("\x01\x02\x03\x04\x05\x06\x07");
    m["app"] = f.frame(0x01000001);
    f = {};
    // The two raw bytes fill the gap after the 16-bit field and bring the body to 16 bytes.
    // Fillers are nonzero so that a change to them is noticed.
    f.u32(0x11223344), f.u32(0x55667788), f.u16(0x99AA), f.raw("\xbb\xcc"), f.u32(0x00100000);
    m["reqauth"] = f.frame((xui32)-2);
    f = {};
    f.u32(1), f.u32(2), f.u32(0x00080000);
    m["resauth"] = f.frame((xui32)-3);
    f = {};
    f.raw("\x01\x02\x03\x04");
    m["ntfrdmchn"] = f.frame((xui32)-5);
    f = {};
    // The state word at body offset 8 is 1 here and goes out as 00 01 00 00: a 16-bit value
    // followed by two zero bytes, not a swapped 32-bit word.
    f.u32(0x0201001A), f.u16(3), f.raw("\x77\x88"), f.u32(1), f.u32(0x01020304);
    m["reqrdmchn"] = f.frame((xui32)-6);
    f = {};
    f.u16(1), f.u16(2), f.u32(0x0A0B0C0D);
    m["resrdmchn"] = f.frame((xui32)-7);
    f = {};
    f.raw("\x02\x03\x55\x66"), f.u32(1);
    m["ntfremrdm"] = f.frame((xui32)-9);
    f = {};
    f.raw(traceBody(0, 0));
    m["trace00"] = f.frame((xui32)-10);
    f = {};
    f.raw(traceBody(2, 1));
    m["trace21"] = f.frame((xui32)-10);
    f = {};
    f.u32(0x1A), f.raw("\x44\x45\x46\x47"), f.u64(1700000001), f.u64(123456), f.u32(kDst), f.raw("\x48\x49\x4a\x4b"),
        f.u32((xui32)-3), f.raw("\x4c\x4d\x4e\x4f");
    m["traceresult"] = f.frame((xui32)-11);
    f = {};
    f.u32(1);
    m["setlogres"] = f.frame((xui32)-14);
    f = {};
    f.u32(0x01020304);
    m["hostntfy"] = f.frame((xui32)-15);
    f = {};
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    f.raw(std::string("\x07\x00\x00\x00", 4)), f.u32(2);
    m["hoststate"] = f.frame((xui32)-16);
    f = {};
    f.u32(0x0A0B0C0D);
    m["word17"] = f.frame((xui32)-17);
    f = {};
    for (xui32 v = 1; v <= 6; v++)
        f.u32(v);
    m["six19"] = f.frame((xui32)-19);
    f = {};
    for (xui32 v = 7; v <= 12; v++)
        f.u32(v);
    m["six20"] = f.frame((xui32)-20);
    f = {};
    f.raw("\x01\x02\x03\x04");
    m["watcher"] = f.frame((xui32)-12);
    f = {};
    f.raw(std::string("+DEB1\x00", 6));
    m["setlogreq"] = f.frame((xui32)-13);
    return m;
}

// Two digits make one byte, so "0a1b" gives 0x0A and 0x1B. A single digit left at the end is
// ignored; other characters make stoi throw.
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
    return out;
}

// Reads lines of the form "name hex" into the map. Returns false if the pipe cannot be opened, the
// command exits with an error or no line was usable, and the caller then does without the
// comparison.
bool loadOracle(std::map<std::string, std::string>* out)
{
    std::string cmd = std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/IpcWireOracle.py 2>/dev/null";
    FILE*       p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return false;
    // The longest frame, a trace of 24 + 2136 = 2160 bytes, needs 4320 digits plus its name; a
    // line longer than the buffer would be split by fgets.
    char line[20000];
    while (fgets(line, sizeof(line), p) != nullptr) {
        std::string l(line);
        size_t      sp = l.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string hex = l.substr(sp + 1);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
            hex.pop_back();
        (*out)[l.substr(0, sp)] = unhex(hex);
    }
    // pclose stands first so that the pipe is closed whatever the map holds.
    return pclose(p) == 0 && !out->empty();
}

class WireTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

TEST_F(WireTest, ConversionTableBothWaysAgainstOracle)
{
    std::map<std::string, std::string> oracle;
    if (!loadOracle(&oracle))
        GTEST_SKIP() << "python3 not available";
    std::map<std::string, std::string> host = hostCases();
    // Equal sizes together with the lookup of each name below mean that neither side has a case
    // the other lacks.
    ASSERT_EQ(oracle.size(), host.size());
    for (auto& [name, h] : host) {
        SCOPED_TRACE(name);
        ASSERT_EQ(oracle.count(name), 1u);
        std::string buf = h;
        ipcConnHtoN(buf.data(), (xui32)buf.size());
        EXPECT_EQ(buf, oracle[name]);
        // The way back starts from the script's bytes, not from the result above, so equal
        // mistakes in both directions cannot cancel out.
        std::string back = oracle[name];
        ipcConnNtoH(back.data(), (xui32)back.size());
        EXPECT_EQ(back, h);
    }
    // The state of a relay-channel request on the wire.
    EXPECT_EQ(oracle["reqrdmchn"].substr(24 + 8, 4), std::string("\x00\x01\x00\x00", 4));
    // A trace without entries: only its three words besides the header.
    std::string t = host["trace00"], w = oracle["trace00"];
    size_t      diff = 0;
    for (size_t i = 24; i < t.size(); i++)
        diff += t[i] != w[i];
    // Those words lie at body offsets 0, 12 and 2128, four bytes each. It is an upper bound, since
    // swapping a word can leave some of its bytes equal.
    EXPECT_LE(diff, 12u);
    EXPECT_EQ(w.substr(24 + 16, 2112), t.substr(24 + 16, 2112));
    EXPECT_TRUE(log.has("ipcConnHtoN : not defined structure _IPC_MSG_ID_NTF_RDM_CHN_"));
}

TEST_F(WireTest, BoundsOfBodiesAndLists)
{
    struct Case {
        const char* name;
        xui32       id;
        xui32       bodyLen;  // announced and present
        Boolean     authIng;
        size_t      bodyTouched; // bytes of the body that may change
    };
    // The full bodies are 16, 12, 16, 2136, 40 and 24 bytes, so each short case stays below its
    // structure. The last two have full bodies and differ in the authentication flag, under which
    // only the ReqAuth may convert.
    const Case cases[] = {
        {"short reqauth", (xui32)-2, 15, uFalse, 0},
        {"short resauth", (xui32)-3, 11, uFalse, 0},
        {"short reqrdmchn", (xui32)-6, 12, uFalse, 0},
        {"short trace", (xui32)-10, 2135, uFalse, 0},
        {"short result", (xui32)-11, 39, uFalse, 0},
        {"short six", (xui32)-19, 20, uFalse, 0},
        {"resrdmchn while authenticating", (xui32)-7, 8, uTrue, 0},
        {"reqauth while authenticating", (xui32)-2, 16, uTrue, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the frame on the heap: ASan sees any byte beyond it.
        std::vector<xc8> v(IPC_MSG_HEAD_LEN + c.bodyLen, (xc8)0x5A);
        memcpy(v.data(), &c.id, 4);
        memcpy(v.data() + 20, &c.bodyLen, 4);
        std::vector<xc8> orig = v;
        ipcConnHtoN(v.data(), (xui32)v.size(), c.authIng);
        ipcConnNtoH(v.data(), (xui32)v.size(), c.authIng);
        EXPECT_EQ(v, orig);
        std::vector<xc8> once = orig;
        ipcConnHtoN(once.data(), (xui32)once.size(), c.authIng);
        size_t changed = 0;
        for (size_t i = IPC_MSG_HEAD_LEN; i < once.size(); i++)
            changed += once[i] != orig[i];
        EXPECT_LE(changed, c.bodyTouched);
    }
    // Counts beyond the lists: the words convert, the lists stay.
    std::string t = hostCases()["trace21"];
    // The lists have room for 16 and 64 entries. A count of 255 is not cut down to the room: the
    // whole list stays in host order, even the entries that were valid before.
    t[24 + 6] = (char)255;
    t[24 + 7] = (char)255;
    std::vector<xc8> v(t.begin(), t.end());
    ipcConnHtoN(v.data(), (xui32)v.size());
    EXPECT_EQ(std::string(v.data() + 24 + 16, 2112), t.substr(24 + 16, 2112));
    xui32 w0;
    memcpy(&w0, v.data() + 24, 4);
    EXPECT_EQ(w0, htonl(0x01020304));
    // An announced body longer than the bytes present converts only what
    // is there.
    std::vector<xc8> cut(IPC_MSG_HEAD_LEN + 4, 0);
    // The header announces 2136 bytes while the buffer holds 4 of them, so the length passed in
    // has to limit the conversion, not the one in the header.
    xui32 id = (xui32)-10, len = 2136;
    memcpy(cut.data(), &id, 4);
    memcpy(cut.data() + 20, &len, 4);
    ipcConnHtoN(cut.data(), (xui32)cut.size());
    ipcConnNtoH(cut.data(), (xui32)cut.size());

    // Header callback: the largest body the transport may carry, then one
    // more ends the connection.
    xc8 h[24] = {};
    // 64976 plus the 24-byte header makes a frame of 65000 bytes. The callback gets the header in
    // network order and signals refusal by a result that is negative when read as signed.
    xui32 n = htonl(64976);
    memcpy(h + 20, &n, 4);
    EXPECT_EQ(ipcConnCTCPHandleHead(h), 64976u);
    n = htonl(64977);
    memcpy(h + 20, &n, 4);
    EXPECT_LT((xi32)ipcConnCTCPHandleHead(h), 0);
    n = htonl(0xFFFFFFFF);
    memcpy(h + 20, &n, 4);
    EXPECT_LT((xi32)ipcConnCTCPHandleHead(h), 0);
}

// Both ends must arrive at the same value, so it may depend only on the two ids. It must also tell
// their order apart and react to a change in the lowest or the highest byte.
TEST_F(WireTest, AccessValueIsOneFixedFunction)
{
    EXPECT_EQ(ipcConnAccessValue(kSrc, kDst), ipcConnAccessValue(kSrc, kDst));
    EXPECT_NE(ipcConnAccessValue(kSrc, kDst), ipcConnAccessValue(kDst, kSrc));
    EXPECT_NE(ipcConnAccessValue(kSrc, kDst), ipcConnAccessValue(kSrc + 1, kDst));
    EXPECT_NE(ipcConnAccessValue(kSrc, kDst), ipcConnAccessValue(kSrc, kDst ^ 0x0F000000));
}

// --- Send path over a live link ------------------------------------------------

// An application, on a node of free ports, whose manager link is a raw
// socket of the test.
struct RawManager {
    Loop       L;
    Rec        rec;
    NodeCfg    cfg;
    IpcEntity* app = nullptr;
    int        lsm = -1, sm = -1;
    std::string req;
    xui32       me = 0, smId = 0;  // the application's and the manager's ids

    // The order matters: the port listens before the application exists, and gRec is set before
    // the entity can raise events. The ids come from the ReqAuth header, source at offset 4 and
    // destination at offset 8.
    bool start(xui32 connQLen = 0)
    {
        placeNode(cfg);
        lsm = listenOn(cfg.smPort());
        if (lsm < 0 || !L.start())
            return false;
        gRec = &rec;
        app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App, nullptr, nullptr, connQLen);
        if (!app->mIsValid)
            return false;
        sm = rawHandshake(L, lsm, &req);
        if (sm < 0 || !L.until([&] { return app->mSmConn != nullptr; }))
            return false;
        me = get32(req, 4);
        smId = get32(req, 8);
        // Answer the relay-channel requests the link brings, so that no
        // resend mixes with the frames under test.
        for (int i = 0; i < 2; i++) {
            std::string f;
            if (!readFrame(L, sm, &f, 50))
                break;
            // The channel is a 16-bit field at body offset 4, so 24 + 4 = 28. The reply exchanges
            // source and destination and echoes the request's last word, at offset 36.
            xui16 ch;
            memcpy(&ch, f.data() + 28, 2);
            if (get32(f, 0) == IPC_MSG_ID_REQ_RDM_CHN)
                writeAll(sm, resRdmChn(get32(f, 8), get32(f, 4), 1, ntohs(ch), get32(f, 36)));
        }
        L.until([&] { return app->mRegRdmInfoOK[0] && app->mRegRdmInfoOK[1]; }, 200);
        return true;
    }
    // The entity is deleted while the loop it was created on still exists, and the sockets close
    // last, so the application does not see its manager vanish first.
    void stop()
    {
        gRec = nullptr;
        delete app;
        L.stop();
        close(sm);
        close(lsm);
    }
};

TEST_F(WireTest, SendKeepsTheCallersBufferAndEnforcesTheFrameLimit)
{
    IPC_IN_NODE([&] {
        std::map<std::string, std::string> oracle;
        // Without Python the check that the buffer comes back still runs; only the comparison of
        // the bytes sent is left out.
        bool haveOracle = loadOracle(&oracle);
        RawManager m;
        ASSERT_TRUE(m.start());
        IpcConn* c = m.app->mSmConn;
        for (auto& [name, h] : hostCases()) {
            SCOPED_TRACE(name);
            std::string buf = h;
            // High bits that the wire cannot carry come back as well.
            if (name == "reqrdmchn")
                buf[24 + 10] = 0x44;
            // Taken after the extra bits are set. Converting the sent bytes back could not restore
            // them, yet the buffer must match, while the frame on the wire must equal the one
            // without them.
            std::string before = buf;
            ASSERT_TRUE(c->mSend(buf.data(), (xui32)buf.size()));
            EXPECT_EQ(buf, before);
            std::string got;
            ASSERT_TRUE(readFrame(m.L, m.sm, &got));
            if (haveOracle) {
                EXPECT_EQ(got, oracle[name]);
            }
        }
        // Refusals leave the buffer as it was.
        IpcMsg* msg = (IpcMsg*)calloc(1, sizeof(IpcMsg));
        // A type that has a conversion, so a refusal that came after converting and did not undo
        // it would show in the snapshot.
        msg->mHead.mMsgID = (xui32)-6;
        msg->mHead.mBodyLen = IPC_CONN_BODY_MAX + 1;
        memset(msg->mBody, 0x3C, 64);
        std::string before((char*)msg, 24 + 64);
        EXPECT_FALSE(c->mSend((xc8*)msg, IPC_MSG_HEAD_LEN + IPC_CONN_BODY_MAX + 1));
        EXPECT_EQ(std::string((char*)msg, 24 + 64), before);
        // The same refusal through the entity is reported as -1, where the connection returns
        // false.
        EXPECT_EQ(m.app->mSend(msg, c), -1);
        msg->mHead.mBodyLen = 16;
        // The header says 24 + 16 = 40 bytes and the call says 41.
        EXPECT_FALSE(c->mSend((xc8*)msg, 41));  // frame and header disagree
        before.assign((char*)msg, 24 + 16);
        // The largest body goes; the peer reads exactly one frame of it.
        msg->mHead.mMsgID = 0x01000002;
        msg->mHead.mBodyLen = IPC_CONN_BODY_MAX;
        EXPECT_EQ(m.app->mSend(msg, c), 0);
        std::string got;
        ASSERT_TRUE(readFrame(m.L, m.sm, &got));
        EXPECT_EQ(got.size(), (size_t)IPC_CONN_FRAME_MAX);
        // A transport that is not connected refuses, and the buffer is back.
        IpcConn* r0 = nullptr;
        IpcConn** pr = nullptr;
        // Nothing listens on the relay ports in this case, so relay 0 has an entry in the array
        // but no established connection.
        ASSERT_TRUE(m.app->mRdmConnArray->mFind(0, &pr));
        r0 = *pr;
        std::string h = hostCases()["reqrdmchn"];
        h[24 + 11] = 0x7F;
        std::string hb = h;
        EXPECT_FALSE(r0->mSend(h.data(), (xui32)h.size()));
        EXPECT_EQ(h, hb);
        free(msg);
        m.stop();
    });
}

TEST_F(WireTest, LargestBodyIsReadOneMoreEndsTheLink)
{
    IPC_IN_NODE([&] {
        RawManager m;
        ASSERT_TRUE(m.start());
        std::string body(IPC_CONN_BODY_MAX, 'b');
        // ResAuth and the relay-channel answers came before.
        xui32 rx0 = m.app->mSmConn->mStatCur.mRxByte;
        // The id is one the application does not handle itself, so the frame ends up in
        // unknownIds, which shows that it was delivered whole.
        ASSERT_TRUE(writeAll(m.sm, frame(0x03000077, m.smId, m.me, body)));
        ASSERT_TRUE(m.L.until([&] { return m.rec.unknownIds.size() == 1; }));
        EXPECT_EQ(m.rec.unknownIds[0], 0x03000077u);
        EXPECT_EQ(m.app->mSmConn->mStatCur.mRxByte, rx0 + IPC_CONN_FRAME_MAX);

        // Only the header is sent. The announced length alone must end the link, without waiting
        // for a body.
        ASSERT_TRUE(writeAll(m.sm, frame(0x03000078, m.smId, m.me, "", IPC_CONN_BODY_MAX + 1)));
        ASSERT_TRUE(m.L.until([&] { return m.rec.count(IpcConnState_ABORT, IpcConnWith_IPCSM) == 1; }));
        EXPECT_EQ(m.app->mSmConn, nullptr);
        EXPECT_EQ(m.app->mMyBState, IpcBlkState_NULL);
        EXPECT_EQ(m.rec.unknownIds.size(), 1u);
        m.stop();
    });
}

TEST_F(WireTest, BottleneckWatchAndOutBufferResize)
{
    IPC_IN_NODE([&] {
        RawManager m;
        ASSERT_TRUE(m.start(8192));
        IpcConn* c = m.app->mSmConn;
        GenPool* q = nullptr;
        ASSERT_EQ(bkCTCPConnGetOutgoingQ(c->uc.mTCP, &q), bkRtn_SUCCESS);
        EXPECT_EQ(q->mQueueSize, 8192u);
        // Without the force flag a smaller size is accepted but changes nothing: the same pool
        // stays at 8192. With it the queue does shrink to 4096.
        EXPECT_TRUE(c->mResizeOutBuff(4096, uFalse));
        GenPool* q2 = nullptr;
        bkCTCPConnGetOutgoingQ(c->uc.mTCP, &q2);
        EXPECT_EQ(q2, q);
        EXPECT_EQ(q2->mQueueSize, 8192u);
        EXPECT_TRUE(c->mResizeOutBuff(4096, uTrue));
        bkCTCPConnGetOutgoingQ(c->uc.mTCP, &q2);
        EXPECT_EQ(q2->mQueueSize, 4096u);
        EXPECT_TRUE(c->mResizeOutBuff(0x100000, uTrue));
        // Fetched again because a resize may have replaced the pool; the counts below need the
        // current one.
        bkCTCPConnGetOutgoingQ(c->uc.mTCP, &q);

        // The peer reads nothing: fill the socket until the queue starts.
        IpcMsg* msg = (IpcMsg*)calloc(1, sizeof(IpcMsg));
        msg->mHead.mMsgID = 0x01000003;
        msg->mHead.mBodyLen = 60000;
        // Large bodies fill the socket buffers quickly. The loop stops at the first frame that has
        // to wait, and the limit of 2000 keeps it from running forever.
        for (int i = 0; i < 2000 && q->mCurPCount == 0; i++)
            ASSERT_EQ(m.app->mSend(msg, c), 0);
        ASSERT_EQ(q->mCurPCount, 1u);
        msg->mHead.mBodyLen = 0;
        while (q->mCurPCount < 100)
            ASSERT_EQ(m.app->mSend(msg, c), 0);
        // The watch is entered above 100 waiting frames and left below 100. At exactly 100 it
        // keeps its state: off here on the way up, still on further down on the way back.
        EXPECT_FALSE(c->mBottleNeck);
        ASSERT_EQ(m.app->mSend(msg, c), 0); // 101
        EXPECT_TRUE(c->mBottleNeck);
        // Takes frames straight out of the queue. No loop pass runs meanwhile, so the counts are
        // exact: 101 - 2 + 1 = 100, then 100 - 2 + 1 = 99.
        auto drop = [&](int n) {
            for (int i = 0; i < n; i++)
                q->mGetPayload(nullptr, nullptr, nullptr, nullptr);
        };
        drop(2);
        ASSERT_EQ(m.app->mSend(msg, c), 0); // 100
        EXPECT_TRUE(c->mBottleNeck);
        drop(2);
        ASSERT_EQ(m.app->mSend(msg, c), 0); // 99
        EXPECT_FALSE(c->mBottleNeck);
        free(msg);
        m.stop();
    });
    EXPECT_EQ(log.count("enter in bottleneck"), 1);
    EXPECT_EQ(log.count("exit from bottleneck"), 1);
}

// What one pass sends on a link, from a timer and from a handler of a
// message read in that pass, leaves at the pass's end in order: nothing is
// on the wire while the handler runs.
std::function<void()> gPassHook;
// The timer takes a plain function, which cannot carry captured variables, so the work is reached
// through the global hook.
void passHookTimer(BkWorld*, BkSensorTimer*)
{
    gPassHook();
}

TEST_F(WireTest, SendsOfOnePassLeaveTogetherAtItsEnd)
{
    IPC_IN_NODE([&] {
        RawManager m;
        ASSERT_TRUE(m.start());
        IpcConn* c = m.app->mSmConn;
        static IpcMsg out;
        auto send = [&](xui32 id) {
            memset(&out.mHead, 0, sizeof(out.mHead));
            out.mHead.mMsgID = id;
            out.mHead.mDestID = ipcAddrOf<IpcAddrID>(m.smId);
            out.mHead.mBodyLen = 4;
            memcpy(out.mBody, &id, 4);
            EXPECT_EQ(m.app->mSend(&out, c), 0);
        };
        // Stays -1 if the handler never runs; 0 means that it ran and found nothing to read on the
        // manager's side.
        int early = -1;
        // Static, so that the handler below can use it without a capture.
        static std::function<void(IpcMsg*)> onMsg;
        onMsg = [&](IpcMsg*) {
            send(0x03000002);
            send(0x03000003);
            pollfd p{m.sm, POLLIN, 0};
            early = poll(&p, 1, 0);
        };
        m.app->mUnknownMsgHandleFn = [](IpcEntity*, IpcConn*, IpcMsg* msg, void*) { onMsg(msg); };
        gPassHook = [&] { send(0x03000001); };
        BkSensorTimerOpt to;
        bkSensorTimerOptSetDefault(&to);
        to.mHandleTimer = passHookTimer;
        to.mInitial = to.mReload = 10;
        to.mRepeatNum = 1;
        BkSensorTimer* t = nullptr;
        ASSERT_EQ(bkWorldRegister(m.L.w, &to, &t), bkRtn_SUCCESS);

        ASSERT_TRUE(writeAll(m.sm, frame(0x03000077, m.smId, m.me, "in")));
        // Waits until the frame has reached the application's socket. Otherwise the single pass
        // might fire the timer without reading the message.
        pollfd p{c->uc.mTCP->mFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        m.L.pass(10);
        EXPECT_EQ(early, 0);
        for (xui32 id : {0x03000001u, 0x03000002u, 0x03000003u}) {
            std::string got;
            ASSERT_TRUE(readFrame(m.L, m.sm, &got));
            EXPECT_EQ(get32(got, 0), id);
        }
        // Both hooks refer to local variables of this case, so they are emptied before those go
        // out of scope.
        gPassHook = nullptr;
        onMsg = nullptr;
        m.stop();
    });
}

// Frames that arrive together are all handled in the pass that reads them.
TEST_F(WireTest, FramesThatArriveTogetherAreHandledInOnePass)
{
    IPC_IN_NODE([&] {
        RawManager m;
        ASSERT_TRUE(m.start());
        std::string in;
        for (xui32 id = 0x03000010; id < 0x03000015; id++)
            in += frame(id, m.smId, m.me, "x");
        // Drops whatever was recorded while the link came up, since the comparison below is exact.
        m.rec.unknownIds.clear();
        ASSERT_TRUE(writeAll(m.sm, in));
        pollfd p{m.app->mSmConn->uc.mTCP->mFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        // The whole write may take a moment to be all there.
        int avail = 0;
        // Five frames of 24 + 1 bytes make 125. Waiting for all of them, for about five seconds at
        // most, keeps a split arrival from looking like a missed frame.
        for (int i = 0; i < 5000 && avail < (int)in.size(); i++) {
            ioctl(p.fd, FIONREAD, &avail);
            if (avail < (int)in.size())
                usleep(1000);
        }
        // Exactly one pass: repeating until all five had come would also accept one frame per
        // pass.
        m.L.pass(10);
        EXPECT_EQ(m.rec.unknownIds, (std::vector<xui32>{0x03000010, 0x03000011, 0x03000012, 0x03000013, 0x03000014}));
        m.stop();
    });
}

} // namespace
