// Per-message cost of the stream transport: 1 KiB bodies behind a 24-byte
// header, sent by one entity and read by another over a loopback TCP pair,
// both served by one select world. Each iteration sends a batch of 16
// messages and runs passes until all 16 were delivered.
//
// BM_CTCPLoopback/1 and /16 differ in messages read per readiness; the
// connections read into a 65000-byte buffer, as the messaging links do.
// BM_BufferedSelectLoop is the floor: the same framing and batches over the
// same kind of pair with a hand-written select loop that reads what is
// there into one buffer and cuts every whole message out of it.
// BM_PlainSelectLoop reads header, then body, per message, as the transport
// once did. allocs_per_msg counts heap allocations after the warm-up
// batches.
//
// BM_CTCPPassSends: what one pass of the loop sends. Each iteration writes
// one frame to a reading connection; its read callback answers with
// state.range(0) messages on each of two links (sequenced-packet pairs, so
// that every write reaches the peer as one record). sends_per_pass counts
// the messages, writes_per_pass the writes the links made; allocs counts
// heap allocations in the timed loop. /1024 sends 200 KB per link in a
// pass: still one write per link.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/un.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchUtil.h"
#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"

namespace {

constexpr xui32 kHead = 24;
constexpr xui32 kBody = 1024;
constexpr xui32 kMsg = kHead + kBody;
constexpr int   kBatch = 16;

long gDelivered = 0;

xui32 bodyLen(xc8* head)
{
    xui32 v;
    memcpy(&v, head + 20, 4);
    return v;
}

void onRead(BkCTCPEntity*, BkCTCPConn*, xc8* buf, xui32 len)
{
    benchmark::DoNotOptimize(buf[len - 1]);
    gDelivered++;
}

void onEvent(BkCTCPEntity*, BkCTCPConn*, BkCTCPState) {}

// The message the batches send: a body of 'm's behind its header.
struct Message {
    xc8 b[kMsg];
    Message()
    {
        memset(b, 'm', sizeof(b));
        memcpy(b + 20, &kBody, 4);
    }
};

bool loopbackPair(int* a, int* b)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (l < 0 || bind(l, (sockaddr*)&sa, sizeof(sa)) != 0 || listen(l, 1) != 0 ||
        getsockname(l, (sockaddr*)&sa, &len) != 0)
        return false;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, (sockaddr*)&sa, sizeof(sa)) != 0)
        return false;
    int s = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    for (int fd : {c, s}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    *a = c;
    *b = s;
    return s >= 0;
}

BkCTCPConn* pushIn(BkCTCPEntity* e, int fd)
{
    BkCTCPConnSpec sp;
    memset(&sp, 0, sizeof(sp));
    sp.mFd = fd;
    socklen_t len = sizeof(BkAddr);
    getsockname(fd, (sockaddr*)&sp.mLocAddr, &len);
    len = sizeof(BkAddr);
    getpeername(fd, (sockaddr*)&sp.mPeerAddr, &len);
    sp.mChoice = bkCTCPChoiceClient;
    sp.mType = bkCTCPConnTypeTCP;
    BkCTCPConn* c = nullptr;
    return bkCTCPEntityPushIn(e, &sp, &c) == bkRtn_SUCCESS ? c : nullptr;
}

// The options both ends use: the benchmark's framing and no soft close (no
// wheel, so a pass waits on the sockets alone).
BkCTCPInitOpt framingOpt()
{
    BkCTCPInitOpt o;
    bkCTCPInitOptSetDefault(&o);
    o.mHandleHead = bodyLen;
    o.mHeadLen = kHead;
    o.mSoftClose = uFalse;
    return o;
}

// A select world with two stream entities, e[0] reading with read0 and e[1]
// with read1; they end with it. error: why the set-up failed, or null.
struct TwoEntityWorld {
    BkWorld*      w = nullptr;
    BkCTCPEntity* e[2] = {nullptr, nullptr};
    const char*   error = nullptr;

    TwoEntityWorld(BkCTCPInitOpt o, BkCTCPHandleRead read0, BkCTCPHandleRead read1)
    {
        w = benchSelectWorld();
        if (w == nullptr) {
            error = "bkWorldInit failed";
            return;
        }
        if (bkCTCPInit(w, bkCTCPEntityHead, read0, onEvent, nullptr, &o, &e[0]) != bkRtn_SUCCESS ||
            bkCTCPInit(w, bkCTCPEntityHead, read1, onEvent, nullptr, &o, &e[1]) != bkRtn_SUCCESS)
            error = "set-up failed";
    }
    ~TwoEntityWorld()
    {
        for (BkCTCPEntity* x : e)
            if (x != nullptr)
                bkCTCPDestroy(x);
        if (w != nullptr) {
            bkMTmEntityDestroy(w);
            delete w;
        }
        g_World = nullptr;
    }
    TwoEntityWorld(const TwoEntityWorld&) = delete;
    TwoEntityWorld& operator=(const TwoEntityWorld&) = delete;
};

void BM_CTCPLoopback(benchmark::State& state)
{
    BkCTCPInitOpt o = framingOpt();
    o.mOnePollRcvNum = (xui32)state.range(0);
    o.mBuffLen = 65000;
    TwoEntityWorld tw(o, onRead, onRead);
    int a = -1, b = -1;
    if (tw.error != nullptr || !loopbackPair(&a, &b)) {
        state.SkipWithError(tw.error != nullptr ? tw.error : "set-up failed");
        return;
    }
    BkWorld*      w = tw.w;
    BkCTCPEntity* tx = tw.e[0];
    BkCTCPEntity* rx = tw.e[1];
    BkCTCPConn* out = pushIn(tx, a);
    BkCTCPConn* in = pushIn(rx, b);
    if (out == nullptr || in == nullptr) {
        state.SkipWithError("push-in failed");
        return;
    }

    Message m;
    auto    batch = [&]() {
        long target = gDelivered + kBatch;
        for (int i = 0; i < kBatch; i++)
            bkCTCPConnSend(out, m.b, kMsg, uTrue);
        while (gDelivered < target)
            w->sOnePass();
    };
    for (int i = 0; i < 64; i++)
        batch();

    long msgs = 0;
    long allocsBefore = uTestAllocs();
    for (auto _ : state) {
        batch();
        msgs += kBatch;
    }
    long allocs = uTestAllocs() - allocsBefore;
    state.SetItemsProcessed(msgs);
    state.SetBytesProcessed(msgs * (long)kMsg);
    state.counters["allocs_per_msg"] = msgs ? (double)allocs / (double)msgs : 0.0;
}

// n bytes, waiting for the rest of a message once part of it is there.
bool readExact(int fd, xc8* buf, xui32 n)
{
    xui32 off = 0;
    while (off < n) {
        ssize_t r = read(fd, buf + off, n - off);
        if (r > 0) {
            off += (xui32)r;
            continue;
        }
        if (r < 0 && errno == EAGAIN && off != 0) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(fd, &rd);
            select(fd + 1, &rd, nullptr, nullptr, nullptr);
            continue;
        }
        return false;
    }
    return true;
}

// The same traffic over a loopback pair and a hand-written select loop: each
// message written whole, and on each readiness readReady(fd, delivered,
// target) takes what it can of the batch.
template <class ReadReady>
void selectLoopBatches(benchmark::State& state, ReadReady readReady)
{
    int a = -1, b = -1;
    if (!loopbackPair(&a, &b)) {
        state.SkipWithError("set-up failed");
        return;
    }
    Message m;
    long    delivered = 0;
    auto    batch = [&]() {
        long target = delivered + kBatch;
        for (int i = 0; i < kBatch; i++) {
            xui32 off = 0;
            while (off < kMsg) {
                ssize_t r = send(a, m.b + off, kMsg - off, MSG_NOSIGNAL);
                if (r > 0)
                    off += (xui32)r;
            }
        }
        while (delivered < target) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(b, &rd);
            if (select(b + 1, &rd, nullptr, nullptr, nullptr) > 0)
                readReady(b, delivered, target);
        }
    };
    for (int i = 0; i < 64; i++)
        batch();
    long msgs = 0;
    for (auto _ : state) {
        batch();
        msgs += kBatch;
    }
    state.SetItemsProcessed(msgs);
    state.SetBytesProcessed(msgs * (long)kMsg);
    close(a);
    close(b);
}

// Header, then body, per message.
void BM_PlainSelectLoop(benchmark::State& state)
{
    static xc8 rbuf[kMsg + 1];
    selectLoopBatches(state, [](int fd, long& delivered, long target) {
        while (delivered < target && readExact(fd, rbuf, kHead)) {
            if (!readExact(fd, rbuf + kHead, bodyLen(rbuf)))
                break;
            benchmark::DoNotOptimize(rbuf[kMsg - 1]);
            delivered++;
        }
    });
}

// The floor: on each readiness one read of what the socket has, then every
// whole message cut out of the buffer; a partial one moves to the front.
void BM_BufferedSelectLoop(benchmark::State& state)
{
    static xc8 rbuf[65000];
    xui32      held = 0;
    selectLoopBatches(state, [&held](int fd, long& delivered, long) {
        ssize_t r = read(fd, rbuf + held, sizeof(rbuf) - held);
        if (r <= 0)
            return;
        held += (xui32)r;
        xui32 at = 0;
        while (held - at >= kHead && held - at >= kHead + bodyLen(rbuf + at)) {
            xui32 len = kHead + bodyLen(rbuf + at);
            benchmark::DoNotOptimize(rbuf[at + len - 1]);
            delivered++;
            at += len;
        }
        memmove(rbuf, rbuf + at, held - at);
        held -= at;
    });
}

// --- Sends of one pass -------------------------------------------------------

struct PassSends {
    BkCTCPConn* links[2] = {nullptr, nullptr};
    xc8         msg[200];
    int         perLink = 1;
    long        answered = 0;
};
PassSends gPass;

void onTrigger(BkCTCPEntity*, BkCTCPConn*, xc8*, xui32)
{
    for (int i = 0; i < gPass.perLink; i++)
        for (BkCTCPConn* c : gPass.links)
            bkCTCPConnSend(c, gPass.msg, sizeof(gPass.msg), uTrue);
    gPass.answered++;
}

BkCTCPConn* pushInUnix(BkCTCPEntity* e, int fd)
{
    BkCTCPConnSpec sp;
    memset(&sp, 0, sizeof(sp));
    sp.mFd = fd;
    sp.mChoice = bkCTCPChoiceClient;
    sp.mType = bkCTCPConnTypeUnTCP;
    BkCTCPConn* c = nullptr;
    return bkCTCPEntityPushIn(e, &sp, &c) == bkRtn_SUCCESS ? c : nullptr;
}

// Records waiting at a peer, drained; bytes added to *bytes.
long drainRecords(int fd, long* bytes)
{
    static xc8 buf[1 << 20];
    long n = 0;
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r <= 0)
            return n;
        *bytes += r;
        n++;
    }
}

void BM_CTCPPassSends(benchmark::State& state)
{
    TwoEntityWorld tw(framingOpt(), onRead, onTrigger);
    int ta = -1, tb = -1, pa[2] = {-1, -1}, pb[2] = {-1, -1};
    if (tw.error != nullptr || !loopbackPair(&ta, &tb) ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, pa) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, pb) != 0) {
        state.SkipWithError(tw.error != nullptr ? tw.error : "set-up failed");
        return;
    }
    BkWorld*      w = tw.w;
    BkCTCPEntity* links = tw.e[0];
    BkCTCPEntity* trig = tw.e[1];
    // Room for a pass's largest batch as one record.
    int room = 2 * (int)BK_CTCP_BATCH_LEN;
    for (int fd : {pa[0], pb[0]})
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    gPass = {};
    gPass.perLink = (int)state.range(0);
    xui32 body = sizeof(gPass.msg) - kHead;
    memset(gPass.msg, 'p', sizeof(gPass.msg));
    memcpy(gPass.msg + 20, &body, 4);
    gPass.links[0] = pushInUnix(links, pa[0]);
    gPass.links[1] = pushInUnix(links, pb[0]);
    if (pushIn(trig, tb) == nullptr || gPass.links[0] == nullptr || gPass.links[1] == nullptr) {
        state.SkipWithError("push-in failed");
        return;
    }
    xc8 trigger[kHead];
    memset(trigger, 0, sizeof(trigger));
    long writes = 0, bytes = 0;
    auto pass = [&]() {
        long target = gPass.answered + 1;
        while (send(ta, trigger, sizeof(trigger), MSG_NOSIGNAL) != (ssize_t)sizeof(trigger)) {
        }
        while (gPass.answered < target)
            w->sOnePass();
        writes += drainRecords(pa[1], &bytes) + drainRecords(pb[1], &bytes);
    };
    for (int i = 0; i < 64; i++)
        pass();
    writes = bytes = 0;
    long passes = 0;
    {
        AllocCount allocs(state);
        for (auto _ : state) {
            long before = allocs.now();
            pass();
            allocs.total += allocs.now() - before;
            passes++;
        }
    }
    state.counters["sends_per_pass"] = passes ? 2.0 * gPass.perLink : 0.0;
    state.counters["writes_per_pass"] = passes ? (double)writes / (double)passes : 0.0;
    if (bytes != passes * 2L * gPass.perLink * (long)sizeof(gPass.msg))
        state.SkipWithError("bytes lost");
    state.SetItemsProcessed(passes * 2L * gPass.perLink);

    close(ta);
    close(pa[1]);
    close(pb[1]);
}

} // namespace

BENCHMARK(BM_CTCPLoopback)->Arg(1)->Arg(16);
BENCHMARK(BM_CTCPPassSends)->Arg(1)->Arg(4)->Arg(16)->Arg(1024);
BENCHMARK(BM_BufferedSelectLoop);
BENCHMARK(BM_PlainSelectLoop);
