// Every received SIP message is matched to its transaction. A transaction
// table built for 45632 transactions (the I-CSCF's default), filled to 10 %,
// 50 % and 100 % with server transactions of distinct branches; a decoded
// request that hits and one that misses are looked up, beside the decoding
// of the same request (as a stream and as a datagram, whose body is cut at
// its Content-Length). An ACK whose branch lacks the cookie is matched by
// the RFC 2543 key: to an initial INVITE at the first lookup, to a re-INVITE
// (To tag in its key) at the second. The key index alone at the load run's
// sizing (96384 transactions, half of them keyed): a key stored and the
// oldest removed, as transactions come and go; the heap it takes, beside
// that of the former layout (a 512-byte key buffer in every entry). A 2xx's
// To tag as the INVITE's transaction reads it. No heap allocation in the
// timed loops.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipCom/SipTrsKeyStore.h"

namespace {

constexpr xui32 kMaxTrs = 45632;

std::string request(xui32 n)
{
    return "INVITE sip:bob@ims.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bK" + std::to_string(n) +
           "a7f3c2e9d1;rport\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:alice@ims.example.com>;tag=8f3a1c\r\n"
           "To: <sip:bob@ims.example.com>\r\n"
           "Call-ID: 4f9c2a7e-1b3d@10.20.30.40\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:alice@10.20.30.40:5060>\r\n"
           "Content-Length: 0\r\n\r\n";
}

void relayNone(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}
void recvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void eventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

struct Table {
    BkWorld*   world = nullptr;
    SipEntity* ent = nullptr;
    xui32      filled = 0;
};

Table& table()
{
    static Table t = [] {
        Table x;
        g_logLev = 0;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "SipTrsLookupBench";
        char* argv[] = {a0, nullptr};
        bkWorldInit(bkWorld_Select, 1, argv, opt, &x.world);
        SipCapaInfo capa{};
        capa.mInitTpNum = 16;
        capa.mInitTrsNum = kMaxTrs;
        capa.mInitMsgNum = 16;
        if (sipInit(x.world, recvNone, eventNone, &capa, nullptr, &x.ent) != sipRtn_OK)
            return x;
        SipTpId relay = 0;
        sipSetRelay(x.ent, relayNone, 1);
        sipMakeRelayTp(x.ent, &relay);
        return x;
    }();
    return t;
}

// Server transactions up to count, each keyed by its request.
bool fill(Table& t, xui32 count)
{
    SipTrsEntity* te = t.ent->mTrsEntity;
    SipTpInfo     info{};
    info.mProtocol = sipProtocol_udp;
    for (; t.filled < count; t.filled++) {
        std::string text = request(t.filled);
        SipMsgId    id = 0;
        SipTrs*     trs = nullptr;
        if (sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK ||
            te->mCreateTrs(info, &trs, uFalse, nullptr) != sipRtn_OK)
            return false;
        trs->mMsgInfo.mMethod = sipMethod_INVITE;
        SipRtn r = te->mSetPID(trs->mTrsIdx, id);
        sipMsgDelete(id);
        if (r != sipRtn_OK)
            return false;
    }
    return true;
}

void lookup(benchmark::State& st, bool hit)
{
    Table& t = table();
    xui32  count = (xui32)((xui64)kMaxTrs * (xui64)st.range(0) / 100);
    if (t.ent == nullptr || !fill(t, count)) {
        st.SkipWithError("set-up failed");
        return;
    }
    std::string text = request(hit ? count / 2 : kMaxTrs + 7);
    SipMsgId    id = 0;
    if (sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK) {
        st.SkipWithError("decode failed");
        return;
    }
    SipTrsEntity* te = t.ent->mTrsEntity;
    SipRtn        want = hit ? sipRtn_OK : sipRtn_NotExist;
    SipTrsId      found = 0;
    te->mFindTrs(id, &found, uFalse, uFalse);   // warm-up
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (te->mFindTrs(id, &found, uFalse, uFalse) != want)
            st.SkipWithError("unexpected lookup result");
        benchmark::DoNotOptimize(found);
        ac.total += ac.now() - a0;
    }
    sipMsgDelete(id);
    st.counters["transactions"] = t.filled;
    st.counters["key_index_MB"] = (double)te->mKeyIndexBytes() / 1e6;
}

void BM_FindHit(benchmark::State& st) { lookup(st, true); }
void BM_FindMiss(benchmark::State& st) { lookup(st, false); }

// The same request decoded (and released, so the store does not fill).
void BM_DecodeSameRequest(benchmark::State& st)
{
    table();
    std::string text = request(kMaxTrs / 2);
    SipMsgId    id = 0;
    sipMsgDecode(&id, text.data(), (xui32)text.size());
    sipMsgDelete(id);
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK)
            st.SkipWithError("decode failed");
        sipMsgDelete(id);
        ac.total += ac.now() - a0;
    }
}

void BM_DecodeDatagram(benchmark::State& st)
{
    table();
    std::string text = request(kMaxTrs / 2);
    SipMsgId    id = 0;
    Boolean     shortBody = uFalse;
    sipMsgDecodeDatagram(&id, text.data(), (xui32)text.size(), &shortBody);
    sipMsgDelete(id);
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (sipMsgDecodeDatagram(&id, text.data(), (xui32)text.size(), &shortBody) != sipRtn_OK)
            st.SkipWithError("decode failed");
        sipMsgDelete(id);
        ac.total += ac.now() - a0;
    }
}

// An INVITE server transaction and the ACK of its non-2xx answer, both
// without the cookie; toTag: the INVITE is a re-INVITE inside a dialog.
std::string noCookie(const char* method, const char* cseq, bool reInvite, bool toTag)
{
    return std::string(method) + " sip:bob@ims.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=2543ab77\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:alice@ims.example.com>;tag=8f3a1c\r\n"
           "To: <sip:bob@ims.example.com>" + (toTag ? ";tag=dlg9" : "") + "\r\n"
           "Call-ID: 2543-" + (reInvite ? "re" : "init") + "@10.20.30.40\r\n"
           "CSeq: " + cseq + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The INVITE transaction and the decoded ACK, made at the first run of each
// variant (the framework calls a benchmark more than once).
struct AckCase {
    SipTrsId trs = 0;
    SipMsgId ack = 0;
};

bool makeAckCase(Table& t, bool reInvite, AckCase* c)
{
    if (c->ack != 0)
        return true;
    SipTrsEntity* te = t.ent->mTrsEntity;
    SipTpInfo     info{};
    info.mProtocol = sipProtocol_udp;
    std::string invite = noCookie("INVITE", "7 INVITE", reInvite, reInvite);
    // The ACK of a non-2xx carries the To tag of the answer.
    std::string ack = noCookie("ACK", "7 ACK", reInvite, true);
    SipMsgId    inv = 0;
    SipTrs*     trs = nullptr;
    if (sipMsgDecode(&inv, invite.data(), (xui32)invite.size()) != sipRtn_OK)
        return false;
    bool ok = te->mCreateTrs(info, &trs, uFalse, nullptr) == sipRtn_OK;
    if (ok) {
        trs->mMsgInfo.mMethod = sipMethod_INVITE;
        trs->mNon2xxSent = uTrue;
        std::strcpy(trs->mNon2xxToTag, "dlg9");
        ok = te->mSetPID(trs->mTrsIdx, inv) == sipRtn_OK &&
             sipMsgDecode(&c->ack, ack.data(), (xui32)ack.size()) == sipRtn_OK;
        c->trs = trs->mTrsIdx;
    }
    sipMsgDelete(inv);
    return ok;
}

void BM_FindAckNoCookie(benchmark::State& st)
{
    static AckCase cases[2];
    Table&         t = table();
    bool           reInvite = st.range(0) != 0;
    AckCase&       c = cases[reInvite ? 1 : 0];
    if (t.ent == nullptr || !fill(t, kMaxTrs / 2) || !makeAckCase(t, reInvite, &c)) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipTrsEntity* te = t.ent->mTrsEntity;
    SipTrsId      found = 0;
    te->mFindTrs(c.ack, &found, uFalse, uFalse);   // warm-up
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (te->mFindTrs(c.ack, &found, uFalse, uFalse) != sipRtn_OK || found != c.trs)
            st.SkipWithError("ACK not matched");
        benchmark::DoNotOptimize(found);
        ac.total += ac.now() - a0;
    }
}

// The To tag of an INVITE's 2xx as the client transaction reads it on
// every answer after the first 2xx, to tell another fork from a resend:
// through the stack's tag (a 6-character tag, then a 100-character one,
// which only the stack's tag reads), beside the typed To read alone, which
// the stack's tag starts with.
std::string twoHundred(size_t tagLen)
{
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bK77a7f3c2e9d1;rport\r\n"
           "From: <sip:alice@ims.example.com>;tag=8f3a1c\r\n"
           "To: <sip:bob@ims.example.com>;tag=" + std::string(tagLen, 'd') + "\r\n"
           "Call-ID: 4f9c2a7e-1b3d@10.20.30.40\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:bob@10.20.30.50:5060>\r\n"
           "Content-Length: 0\r\n\r\n";
}

void BM_ForkTag(benchmark::State& st)
{
    table();
    const bool  typed = st.range(0) != 0;
    std::string text = twoHundred((size_t)st.range(1));
    SipMsgId    id = 0;
    if (sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK) {
        st.SkipWithError("decode failed");
        return;
    }
    xc8        tag[SIP_TRS_TAG_ROOM];
    SipToValue to;
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        bool ok = typed ? sipMsgGetValue(id, sipMsgPDU_To, &to, sizeof(to), 0) == sipRtn_OK
                        : sipTrsTagOf(id, sipMsgPDU_To, tag);
        if (!ok)
            st.SkipWithError("To not read");
        benchmark::DoNotOptimize(typed ? to.mTag[0] : tag[0]);
        ac.total += ac.now() - a0;
    }
    sipMsgDelete(id);
}

// A key as the I-CSCF's own branches and a P-CSCF's address make them.
xui32 loadKey(xui32 n, xuc8* key)
{
    int   len = snprintf((char*)key, 64, "z9hG4bKv01i00%022u", n);
    xui32 method = sipMethod_REGISTER;
    memcpy(key + len, &method, 4);
    len += 4;
    len += snprintf((char*)key + len, 16, "10.20.30.40");
    xui16 port = 5060;
    memcpy(key + len, &port, 2);
    xui32 side = 0;
    memcpy(key + len + 2, &side, 4);
    return (xui32)len + 6;
}

void BM_KeyAddRemove(benchmark::State& st)
{
    constexpr xui32            kLoadTrs = 96384;
    constexpr xui32            kLive = kLoadTrs / 2;
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(kLoadTrs, nullptr, nullptr, nullptr));
    SipTrsKeyStore             store(kLoadTrs);
    std::vector<SipTrsPIDEntry*> live(kLive, nullptr);
    xuc8                         key[64];
    for (xui32 i = 0; i < kLive; i++)
        if (sipTrsKeyAdd(pid.get(), &store, key, loadKey(i, key), i + 1, &live[i]) != sipRtn_OK) {
            st.SkipWithError("set-up failed");
            return;
        }
    xui32      next = kLive;
    AllocCount ac(st);
    for (auto _ : st) {
        long             a0 = ac.now();
        SipTrsPIDEntry*& slot = live[next % kLive];
        if (!sipTrsKeyRemove(pid.get(), &store, slot) ||
            sipTrsKeyAdd(pid.get(), &store, key, loadKey(next, key), next + 1, &slot) != sipRtn_OK)
            st.SkipWithError("key not stored");
        next++;
        ac.total += ac.now() - a0;
    }
    st.counters["key_index_MB"] = (double)sipTrsKeyIndexBytes(pid.get(), &store) / 1e6;
}

// Heap bytes of the index built for the load run's table: with digests
// and cells (0), with a 512-byte key buffer in every entry as before (1).
void BM_KeyIndexHeap(benchmark::State& st)
{
    constexpr xui32 kLoadTrs = 96384;
    for (auto _ : st) {
        size_t before = mallinfo2().uordblks;
        SipTrsPID*      pid = nullptr;
        SipTrsKeyStore* store = nullptr;
        if (st.range(0) == 0) {
            pid = sipTrsKeyNewPID(kLoadTrs, nullptr, nullptr, nullptr);
            store = new SipTrsKeyStore(kLoadTrs);
        } else {
            xui32 bNum = 0, beNum = 0;
            SipTrsEntity::sPIDSize(kLoadTrs, &bNum, &beNum);
            pid = new SipTrsPID(bNum, beNum, (xui16)SIP_TRS_KEY_LEN, "former", 2, -1, nullptr, nullptr,
                                genKeyFnDefOver16Byte, nullptr, nullptr);
        }
        st.counters["heap_MB"] = (double)(mallinfo2().uordblks - before) / 1e6;
        st.counters["entries"] = pid->mMaxEntryNum;
        delete store;
        delete pid;
    }
}

// The table only fills up: each load is run before the next.
BENCHMARK(BM_DecodeSameRequest);
BENCHMARK(BM_DecodeDatagram);
BENCHMARK(BM_FindHit)->Arg(10);
BENCHMARK(BM_FindMiss)->Arg(10);
BENCHMARK(BM_FindHit)->Arg(50);
BENCHMARK(BM_FindMiss)->Arg(50);
BENCHMARK(BM_FindHit)->Arg(100);
BENCHMARK(BM_FindMiss)->Arg(100);
BENCHMARK(BM_FindAckNoCookie)->ArgName("reInvite")->Arg(0)->Arg(1);
BENCHMARK(BM_ForkTag)->ArgNames({"typed", "tagLen"})->Args({1, 6})->Args({0, 6})->Args({0, 100});
BENCHMARK(BM_KeyAddRemove);
BENCHMARK(BM_KeyIndexHeap)->ArgName("former")->Arg(0)->Arg(1)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
