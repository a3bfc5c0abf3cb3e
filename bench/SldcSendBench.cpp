// Outgoing SIP through the load-distributor client: 2 KB SIP texts as
// outgoing-SIP frames on the hub, to a loopback peer that reads and discards
// them. BM_SldcSend goes through sldcSend; BM_CTCPConnSend hands the same
// frames to the stream transport on the same connection, the floor the
// client's checks and header filling add to. BM_SldcSendHeld sends them
// while the entity holds its writes, as when the frames answer one read:
// the 16 frames (32 KB, one batch) leave in one write, not one each. Each
// iteration sends 16 frames and runs passes until nothing waits in the
// queue; allocs counts heap allocations after the warm-up.
//
// BM_SldcReceive: incoming SIP the other way. Each iteration the hub's peer
// writes 16 incoming-SIP frames of 1 KB at once, as the distributor does
// when several requests and answers are queued for the I-CSCF, and passes
// run until the client handed all 16 up; reads_per_burst counts the reads
// the link made, allocs the heap allocations in the timed loop.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "BenchUtil.h"
#include "CFS/HA/Ha/Ha.h"
#include "CscfBenchStore.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"

namespace {

constexpr key_t kCfgKey = 0x5F1001;
constexpr key_t kHaKey = 0x5F1002;
constexpr xui32 kText = 2048;
constexpr int   kBatch = 16;

// The distributor's end of a link: the hub answers the announcement; both
// ends then read and forget, and send a watchdog every 200 ms as a
// distributor does. A client that hears nothing on a link for three of its
// ticks drops it and connects again, and an instance link nobody listens
// on is retried for ever: either allocates inside the timed loop of a long
// run.
struct Peer {
    bool              answer = true;
    std::string       burst;          // written whole on each request
    std::atomic<int>  bursts{0};      // requested, not yet written
    int               wake[2] = {-1, -1};
    int               listenFd = -1;
    xui16             port = 0;
    std::atomic<bool> stop{false};
    std::thread       th;

    bool start()
    {
        if (pipe(wake) != 0)
            return false;
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (listenFd < 0 || bind(listenFd, (sockaddr*)&a, sizeof(a)) != 0 || listen(listenFd, 1) != 0 ||
            getsockname(listenFd, (sockaddr*)&a, &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        th = std::thread([this] { run(); });
        return true;
    }
    void run()
    {
        int c = accept(listenFd, nullptr, nullptr);
        if (c < 0)
            return;
        if (answer) {
            SldcMsg m;
            size_t  got = 0;
            while (got < sizeof(m)) {
                ssize_t r = read(c, reinterpret_cast<char*>(&m) + got, sizeof(m) - got);
                if (r <= 0)
                    return;
                got += (size_t)r;
            }
            m.mHead.mMsgType = sldMsgTypePrcInfoRes;
            m.mHead.mSrc = {1, 0};
            (void)!write(c, &m, sizeof(m));
        }
        SldMsgHeader wd{};
        memcpy(wd.mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
        wd.mMsgVer.mVerNum = SLD_MSG_VER;
        wd.mMsgVer.mPatch = SLD_MSG_PATCH;
        wd.mMsgType = sldMsgTypeWatchdog;
        wd.mSrc = {1, 0};
        char buf[1 << 16];
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            pollfd p[2] = {{c, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(p, 2, 50) < 0 && errno != EINTR)
                break;
            if ((p[0].revents & POLLIN) != 0 && read(c, buf, sizeof(buf)) <= 0)
                break;
            if ((p[1].revents & POLLIN) != 0)
                (void)!read(wake[0], buf, sizeof(buf));
            for (; bursts.load() > 0; bursts--)
                if (write(c, burst.data(), burst.size()) != (ssize_t)burst.size())
                    return;
            if (std::chrono::steady_clock::now() >= next) {
                if (write(c, &wd, sizeof(wd)) != (ssize_t)sizeof(wd))
                    break;
                next += std::chrono::milliseconds(200);
            }
        }
        close(c);
    }
    ~Peer()
    {
        stop = true;
        if (listenFd >= 0)
            shutdown(listenFd, SHUT_RDWR);
        if (th.joinable())
            th.detach();
    }
};

long gReceived = 0;
long gReads = 0;

void onMsg(SldcEntity*, SldMsg* m, void*)
{
    benchmark::DoNotOptimize(m->mHead.mLen);
    gReceived++;
}

ssize_t countedRead(int fd, void* buf, size_t len)
{
    gReads++;
    return read(fd, buf, len);
}

// The frames of one burst: incoming SIP of 1 KB each.
std::string inBurst()
{
    std::string out;
    for (int k = 0; k < kBatch; k++) {
        std::string text = "SIP/2.0 200 OK\r\nCall-ID: c" + std::to_string(k) + "\r\n";
        text.resize(1024, 'x');
        SldMsgHeader h{};
        memcpy(h.mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
        h.mMsgVer.mVerNum = SLD_MSG_VER;
        h.mMsgVer.mPatch = SLD_MSG_PATCH;
        h.mMsgType = sldMsgTypeInSIPMsg;
        h.mLen = SLD_IN_SIP_HEAD_LEN + (xui32)text.size();
        h.mSrc = {1, 0};
        std::string fixed(SLD_IN_SIP_HEAD_LEN, '\0');
        xui32       len = (xui32)text.size();
        memcpy(&fixed[SLD_IN_SIP_HEAD_LEN - 4], &len, 4);
        out.append(reinterpret_cast<const char*>(&h), sizeof(h));
        out += fixed;
        out += text;
    }
    return out;
}

struct Setup {
    CfgSHMMng               mng;
    std::unique_ptr<HaShm>  ha;
    Peer                    peer;
    Peer                    instPeer;  // the distributor's one instance link
    BkWorld*                w = nullptr;
    SldcEntity*             s = nullptr;
    std::unique_ptr<SldMsg> msg{new SldMsg};
    const char*             err = nullptr;

    Setup()
    {
        instPeer.answer = false;
        peer.burst = inBurst();
        if (!peer.start() || !instPeer.start()) {
            err = "peer";
            return;
        }
        err = cscfBenchStore(mng, kCfgKey, kHaKey, "SLDC_BENCH", 0x5F1003, {{7, "ZOVE"}, {40, "ISLD"}, {41, "ISLP"}});
        if (err != nullptr)
            return;
        LinkSet l{};
        l.mID = 1;
        l.mHostID = 1;
        l.mType = SCFG_LINKSET_TYPE_IPC;
        l.mIPvMode = bkIPvModeV4;
        put(l.mName, "IPC1");
        put(l.mHostIP, "127.0.0.1");
        SysParam p{};
        put(p.mName, "LDDH_PORT");
        snprintf(p.mValue, sizeof(p.mValue), "%u", (unsigned)peer.port);
        mng.mSetLinkSet(l, uTrue);
        mng.mSetSysParam(p, uTrue);
        put(p.mName, "LDSH_PORT");
        snprintf(p.mValue, sizeof(p.mValue), "%u", (unsigned)instPeer.port);
        mng.mSetSysParam(p, uTrue);
        char host[64] = {};
        gethostname(host, sizeof(host) - 1);
        setenv("X_CLUST_L", "c1", 1);
        setenv("C_c1", "1 ACT 1 1", 1);
        setenv("X_SERVER_L", "s1", 1);
        setenv("S_s1", "1 1 1 7", 1);
        setenv("X_HOST_L", host, 1);
        setenv((std::string("H_") + host).c_str(), "1 1 7", 1);
        setenv("X_VIP_L", "v1", 1);
        setenv("V_v1", "1 127.0.0.1 255.0.0.0 1 1 1", 1);
        setenv("X_LINKSET_L", "ls1", 1);
        setenv("LS_ls1", "1 I 1 127.0.0.1 255.0.0.0 1 lo", 1);
        setenv("X_BLOCK_L", "ZOVE", 1);
        setenv("B_ZOVE", "7 0", 1);
        removeSeg(kHaKey);
        ha = std::make_unique<HaShm>(uTrue, kHaKey);
        if (!ha->mIsValid || !ha->mInitLoading()) {
            err = "HA view";
            return;
        }
        w = benchSelectWorld();
        if (w == nullptr) {
            err = "world";
            return;
        }
        SldcInitInfo i;
        memset(&i, 0, sizeof(i));
        i.mWorld = w;
        i.mType = sldPrcTypeSIPFS;
        i.mIMSEntType = sldIMSEntityICSCF;
        put(i.mMyBlk.mBlkName, "ZOVE");
        put(i.mSIPLD.mBlkName, "ISLD");
        i.mSIPLD.mVCID = 1;
        i.mMsgHandler = onMsg;
        s = sldcInit(&i);
        if (s == nullptr || sldcConnect(s) != bkRtn_SUCCESS) {
            err = "client";
            return;
        }
        for (int k = 0; k < 100000 && s->mFSState != sldcEventTypeInService; k++)
            w->sOnePass();
        if (s->mFSState != sldcEventTypeInService) {
            err = "not in service";
            return;
        }
        memset(msg.get(), 0, sizeof(SldMsg));
        msg->mHead.mMsgType = sldMsgTypeOutSIPMsg;
        msg->mOutMsg.mProt = sldTpProtTCP;
        msg->mOutMsg.mIPver = bkIPvModeV4;
        put(msg->mOutMsg.mDest.mIPAddr, "127.0.0.1");
        msg->mOutMsg.mDest.mPort = 5060;
        std::string t = "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n";
        t.resize(kText, 'x');
        memcpy(msg->mOutMsg.mSIPMsg, t.data(), t.size());
        msg->mOutMsg.mSIPMsgLen = kText;
    }
    // The segments go with the program.
    ~Setup()
    {
        delete s;
        haClose();
        while (scfgIsOpen())
            scfgClose();
        ha.reset();
        if (mng.mIsOpen())
            mng.mCloseSHM();
        removeSeg(kCfgKey);
        removeSeg(kHaKey);
    }
    // Passes until the queue is empty.
    void drain()
    {
        Boolean writing = uTrue;
        while (s->mConn != nullptr && bkCTCPConnIsWriting(s->mConn, &writing) == bkRtn_SUCCESS && writing)
            w->sOnePass();
    }
};

Setup& setup()
{
    static Setup one;
    return one;
}

template <class Send>
void run(benchmark::State& state, Send send, bool held = false)
{
    Setup& st = setup();
    if (st.err != nullptr) {
        state.SkipWithError(st.err);
        return;
    }
    BkCTCPEntity* ent = st.s->mConn != nullptr ? st.s->mConn->mEntity : nullptr;
    auto          batch = [&] {
        if (held)
            bkCTCPEntityHoldWrites(ent, uTrue);
        bool ok = true;
        for (int k = 0; k < kBatch; k++)
            ok = send(st) == bkRtn_SUCCESS && ok;
        if (held)
            bkCTCPEntityHoldWrites(ent, uFalse);
        return ok;
    };
    for (int i = 0; i < 64; i++) {
        batch();
        st.drain();
    }
    AllocCount allocs(state);
    long       frames = 0;
    for (auto _ : state) {
        long before = allocs.now();
        if (!batch()) {
            state.SkipWithError("send refused");
            return;
        }
        st.drain();
        allocs.total += allocs.now() - before;
        frames += kBatch;
    }
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * (long)(SLD_MSG_HEAD_LEN + SLD_OUT_SIP_HEAD_LEN + kText));
}

void BM_SldcSend(benchmark::State& state)
{
    run(state, [](Setup& st) { return sldcSend(st.s, st.msg.get()); });
}

void BM_SldcSendHeld(benchmark::State& state)
{
    run(state, [](Setup& st) { return sldcSend(st.s, st.msg.get()); }, true);
}

void BM_CTCPConnSend(benchmark::State& state)
{
    run(state, [](Setup& st) {
        return bkCTCPConnSend(st.s->mConn, reinterpret_cast<xc8*>(st.msg.get()),
                              SLD_MSG_HEAD_LEN + SLD_OUT_SIP_HEAD_LEN + kText, uTrue);
    });
}

void BM_SldcReceive(benchmark::State& state)
{
    Setup& st = setup();
    if (st.err != nullptr) {
        state.SkipWithError(st.err);
        return;
    }
    auto burst = [&] {
        long target = gReceived + kBatch;
        st.peer.bursts++;
        (void)!write(st.peer.wake[1], "w", 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (gReceived < target && std::chrono::steady_clock::now() < end)
            st.w->sOnePass();
        return gReceived >= target;
    };
    for (int i = 0; i < 64; i++)
        if (!burst()) {
            state.SkipWithError("frames not received");
            return;
        }
    AllocCount allocs(state);
    long       frames = 0;
    gReads = 0;
    bkCTCPSetReadFn(countedRead);
    for (auto _ : state) {
        long before = allocs.now();
        if (!burst()) {
            state.SkipWithError("frames not received");
            break;
        }
        allocs.total += allocs.now() - before;
        frames += kBatch;
    }
    bkCTCPSetReadFn(nullptr);
    state.SetItemsProcessed(frames);
    state.counters["reads_per_burst"] = frames ? (double)gReads * kBatch / (double)frames : 0.0;
}

} // namespace

BENCHMARK(BM_SldcSend);
BENCHMARK(BM_SldcSendHeld);
BENCHMARK(BM_CTCPConnSend);
BENCHMARK(BM_SldcReceive);
