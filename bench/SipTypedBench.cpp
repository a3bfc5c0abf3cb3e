// The SIP layers read and change a few typed headers of every message, many
// times over. On a decoded IMS INVITE: typed reads of the start line, From,
// the top Via, CSeq and Call-ID, each decoded (a first
// read) and served from the message's copy (a second read of the unchanged
// header), a change of the Request-URI and an added Via, beside decoding the
// whole INVITE. No heap allocation in the timed loops. The last benchmark
// checks, in the same run, that a second read of the start line or the top
// Via costs at most a tenth of a first one and that a Request-URI change
// costs less than decoding the INVITE.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipMsg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per operation of the benchmarks the last one compares.
double gStartLineDecoded = 0;
double gStartLineCopy = 0;
double gViaDecoded = 0;
double gViaCopy = 0;
double gRUriChange = 0;
double gInviteDecode = 0;

std::vector<xc8>& invite()
{
    static std::vector<xc8> text = sipBenchText("invite-sdp.sip");
    return text;
}

// A freshly decoded INVITE; the one before is deleted.
SipMsgId fresh()
{
    static SipMsgId id = 0;
    g_logLev = 0;
    if (id != 0)
        sipMsgDelete(id);
    id = 0;
    std::vector<xc8>& t = invite();
    if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK)
        return 0;
    return id;
}

double perOp(benchmark::State& st, Clock::duration d, long ops)
{
    double ns = ops != 0 ? (double)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / (double)ops : 0;
    st.counters["ns_per_op"] = ns;
    return ns;
}

// Reads leave the message as it was: one message for the whole loop.
template <typename Rec>
void typedGet(benchmark::State& st, SipMsgPDU pdu, bool fromCopy, double* out)
{
    SipMsgId id = fresh();
    SipMsg*  m = nullptr;
    if (id == 0 || SipMsgFactory::sGetInstance()->mFindMsg(id, &m) != sipRtn_OK) {
        st.SkipWithError("INVITE does not decode");
        return;
    }
    Rec        v;
    AllocCount ac(st);
    sipMsgGetValue(id, pdu, &v, sizeof(v), 0);   // warm-up
    // One clock reading around the loop: a read from the copy is too short
    // for one around each call.
    long a0 = ac.now();
    auto t0 = Clock::now();
    for (auto _ : st) {
        if (!fromCopy)
            m->mGetTypeCache = 0;
        if (sipMsgGetValue(id, pdu, &v, sizeof(v), 0) != sipRtn_OK)
            st.SkipWithError("typed read failed");
        benchmark::DoNotOptimize(v);
    }
    Clock::duration spent = Clock::now() - t0;
    ac.total += ac.now() - a0;
    double ns = perOp(st, spent, (long)st.iterations());
    if (out != nullptr)
        *out = ns;
}

void BM_GetStartLineDecoded(benchmark::State& st)
{
    typedGet<SipStartLineValue>(st, sipMsgPDU_StartLine, false, &gStartLineDecoded);
}
BENCHMARK(BM_GetStartLineDecoded)->Iterations(200000);

void BM_GetStartLineFromCopy(benchmark::State& st)
{
    typedGet<SipStartLineValue>(st, sipMsgPDU_StartLine, true, &gStartLineCopy);
}
BENCHMARK(BM_GetStartLineFromCopy)->Iterations(2000000);

void BM_GetTopViaDecoded(benchmark::State& st) { typedGet<SipViaValue>(st, sipMsgPDU_Via, false, &gViaDecoded); }
BENCHMARK(BM_GetTopViaDecoded)->Iterations(200000);

void BM_GetTopViaCopy(benchmark::State& st) { typedGet<SipViaValue>(st, sipMsgPDU_Via, true, &gViaCopy); }
BENCHMARK(BM_GetTopViaCopy)->Iterations(2000000);

void BM_GetCSeqDecoded(benchmark::State& st) { typedGet<SipCSeqValue>(st, sipMsgPDU_CSeq, false, nullptr); }
BENCHMARK(BM_GetCSeqDecoded)->Iterations(200000);

void BM_GetCSeqCopy(benchmark::State& st) { typedGet<SipCSeqValue>(st, sipMsgPDU_CSeq, true, nullptr); }
BENCHMARK(BM_GetCSeqCopy)->Iterations(2000000);

struct CallId {
    SipCallIdValue mText;
};

void BM_GetCallIdDecoded(benchmark::State& st) { typedGet<CallId>(st, sipMsgPDU_CallId, false, nullptr); }
BENCHMARK(BM_GetCallIdDecoded)->Iterations(200000);

void BM_GetCallIdCopy(benchmark::State& st) { typedGet<CallId>(st, sipMsgPDU_CallId, true, nullptr); }
BENCHMARK(BM_GetCallIdCopy)->Iterations(2000000);

void BM_GetFromDecoded(benchmark::State& st) { typedGet<SipFromValue>(st, sipMsgPDU_From, false, nullptr); }
BENCHMARK(BM_GetFromDecoded)->Iterations(200000);

void BM_GetFromCopy(benchmark::State& st) { typedGet<SipFromValue>(st, sipMsgPDU_From, true, nullptr); }
BENCHMARK(BM_GetFromCopy)->Iterations(2000000);

// Every write takes room in the message's arena, so each iteration is a
// batch of writes on a fresh INVITE; only the writes are timed.
constexpr int kBatch = 100;

void BM_ChangeRequestUri(benchmark::State& st)
{
    SipStartLineValue sl;
    SipMsgId          id = fresh();
    if (id == 0 || sipMsgGetValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) != sipRtn_OK) {
        st.SkipWithError("INVITE does not decode");
        return;
    }
    AllocCount      ac(st);
    Clock::duration spent{};
    long            ops = 0;
    for (auto _ : st) {
        id = fresh();
        long a0 = ac.now();
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; i++) {
            sl.u.mRequest.mUri.mAddress.mHost.mValue[0] = (xc8)('a' + i % 26);
            if (sipMsgChgValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) != sipRtn_OK)
                st.SkipWithError("Request-URI change failed");
        }
        spent += Clock::now() - t0;
        ac.total += ac.now() - a0;
        ops += kBatch;
    }
    gRUriChange = perOp(st, spent, ops);
}
BENCHMARK(BM_ChangeRequestUri)->Iterations(200);

void BM_AddViaFirst(benchmark::State& st)
{
    SipViaValue v{};
    v.mSentProtocol = sipProtocol_tcp;
    v.mSentBy.mHost.mType = sipHostType_Domain;
    strcpy(v.mSentBy.mHost.mValue, "icscf.ims.mnc001.mcc001.3gppnetwork.org");
    v.mSentBy.mPort = 5060;
    v.bit_mask = SipViaValue_branch_present | SipViaValue_rport_present;
    strcpy(v.mBranch, "z9hG4bK-icscf-0001");
    AllocCount      ac(st);
    Clock::duration spent{};
    long            ops = 0;
    for (auto _ : st) {
        SipMsgId id = fresh();
        if (id == 0) {
            st.SkipWithError("INVITE does not decode");
            break;
        }
        long a0 = ac.now();
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; i++)
            if (sipMsgAddValue(id, sipMsgPDU_Via, &v, sizeof(v), uFalse) != sipRtn_OK)
                st.SkipWithError("Via add failed");
        spent += Clock::now() - t0;
        ac.total += ac.now() - a0;
        ops += kBatch;
    }
    perOp(st, spent, ops);
}
BENCHMARK(BM_AddViaFirst)->Iterations(200);

void BM_DecodeInvite(benchmark::State& st)
{
    std::vector<xc8>& t = invite();
    fresh();   // warm-up
    AllocCount      ac(st);
    Clock::duration spent{};
    for (auto _ : st) {
        SipMsgId id = 0;
        long     a0 = ac.now();
        auto     t0 = Clock::now();
        if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK)
            st.SkipWithError("INVITE does not decode");
        spent += Clock::now() - t0;
        ac.total += ac.now() - a0;
        sipMsgDelete(id);
    }
    st.counters["bytes"] = (double)t.size();
    gInviteDecode = perOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_DecodeInvite)->Iterations(20000);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gStartLineCopy);
    double copyShare = gStartLineDecoded > 0 ? gStartLineCopy / gStartLineDecoded : 1;
    double viaShare = gViaDecoded > 0 ? gViaCopy / gViaDecoded : 1;
    double changeShare = gInviteDecode > 0 ? gRUriChange / gInviteDecode : 1;
    st.counters["startline_copy_vs_decoded"] = copyShare;
    st.counters["via_copy_vs_decoded"] = viaShare;
    st.counters["ruri_change_vs_invite_decode"] = changeShare;
    if (copyShare > 0.1)
        st.SkipWithError("a start-line read from the copy costs more than a tenth of a decoding one");
    else if (viaShare > 0.1)
        st.SkipWithError("a top-Via read from the copy costs more than a tenth of a decoding one");
    else if (changeShare >= 1)
        st.SkipWithError("a Request-URI change costs as much as decoding the INVITE");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
