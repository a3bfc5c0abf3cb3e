// Whole-message services of the SIP store on the benchmark INVITE: a copy, a
// snapshot and the message rebuilt from it, the message type asked the first
// time and from the cache, and a Request-URI parameter read. No heap
// allocation in the timed loops. The cached type query should take under a
// tenth of the first one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipMsg.h"

namespace {

// The INVITE decoded once for the whole program; its text stays alive.
SipMsgId invite()
{
    static std::vector<xc8> text;
    static SipMsgId         id = [] {
        g_logLev = 0;
        text = sipBenchText("invite-sdp.sip");
        SipMsgId i = 0;
        if (sipMsgDecode(&i, text.data(), (xui32)text.size()) != sipRtn_OK)
            return (SipMsgId)0;
        return i;
    }();
    return id;
}

// The INVITE as a node forwards it to a number it routed: a SIP
// Request-URI carrying the routing number.
SipMsgId routedInvite()
{
    static SipMsgId id = [] {
        SipMsgId c = 0;
        xc8      uri[] = "sip:+15550100001@ims.mnc001.mcc001.3gppnetwork.org;user=phone;npdi;rn=+15550109999";
        if (sipMsgCopy(invite(), &c) != sipRtn_OK || sipMsgSetReqLine(c, sipMethod_INVITE, uri) != sipRtn_OK)
            return (SipMsgId)0;
        return c;
    }();
    return id;
}

void BM_Copy(benchmark::State& st)
{
    SipMsgId id = invite();
    if (id == 0) {
        st.SkipWithError("decode failed");
        return;
    }
    SipMsgId warm = 0;
    sipMsgCopy(id, &warm);
    sipMsgDelete(warm);
    AllocCount ac(st);
    for (auto _ : st) {
        long     a0 = ac.now();
        SipMsgId cp = 0;
        if (sipMsgCopy(id, &cp) != sipRtn_OK)
            st.SkipWithError("copy failed");
        sipMsgDelete(cp);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_Copy);

void BM_SnapshotAndRebuild(benchmark::State& st)
{
    SipMsgId id = invite();
    if (id == 0) {
        st.SkipWithError("decode failed");
        return;
    }
    std::vector<xc8> buf(16384);
    xui32            used = 0;
    SipMsgId         back = 0;
    sipMsgCopy2Buff(id, buf.data(), (xui32)buf.size(), &used);
    sipMsgRecover2Msg(&back, buf.data(), used);
    sipMsgDelete(back);
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (sipMsgCopy2Buff(id, buf.data(), (xui32)buf.size(), &used) != sipRtn_OK ||
            sipMsgRecover2Msg(&back, buf.data(), used) != sipRtn_OK)
            st.SkipWithError("snapshot failed");
        sipMsgDelete(back);
        ac.total += ac.now() - a0;
    }
    st.counters["bytes"] = used;
}
BENCHMARK(BM_SnapshotAndRebuild);

// The first query of a message: its start line is decoded.
void BM_GetTypeFirst(benchmark::State& st)
{
    SipMsgId id = invite();
    SipMsg*  m = nullptr;
    if (id == 0 || SipMsgFactory::sGetInstance()->mFindMsg(id, &m) != sipRtn_OK) {
        st.SkipWithError("decode failed");
        return;
    }
    SipMethod method;
    sipMsgGetType(id, &method, nullptr, nullptr);
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        m->mGetTypeCache &= ~(SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD | SIP_MSG_CACHE_STARTLINE);
        if (sipMsgGetType(id, &method, nullptr, nullptr) != sipRtn_OK)
            st.SkipWithError("type failed");
        benchmark::DoNotOptimize(method);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_GetTypeFirst);

void BM_GetTypeCached(benchmark::State& st)
{
    SipMsgId  id = invite();
    SipMethod method;
    SipRspCls cls;
    xui16     code;
    if (id == 0 || sipMsgGetType(id, &method, &cls, &code) != sipRtn_OK) {
        st.SkipWithError("type failed");
        return;
    }
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        sipMsgGetType(id, &method, &cls, &code);
        benchmark::DoNotOptimize(method);
        ac.total += ac.now() - a0;
    }
}
BENCHMARK(BM_GetTypeCached);

void BM_RequestUriParameter(benchmark::State& st)
{
    SipMsgId id = routedInvite();
    xc8      name[] = "rn";
    xc8*     v = nullptr;
    xui32    len = 0;
    if (id == 0 || sipMsgGetExtParm(id, sipMsgPDU_StartLine, name, &v, &len, 0) != sipRtn_OK) {
        st.SkipWithError("parameter read failed");
        return;
    }
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        sipMsgGetExtParm(id, sipMsgPDU_StartLine, name, &v, &len, 0);
        benchmark::DoNotOptimize(v);
        ac.total += ac.now() - a0;
    }
    st.counters["len"] = len;
}
BENCHMARK(BM_RequestUriParameter);

} // namespace
