// A REGISTER answered end to end in relay mode: pushed in, matched (a miss,
// so a new server transaction with its key and owner), handed to the
// application, which builds the 200 from the transaction and sends it; the
// relay function drops the text and the transaction is then deleted by
// force. 10^6 REGISTERs, each with a branch of its own (a fixed-width
// counter written into the text in place). The second benchmark pushes
// every text twice before the deletion: the copy is absorbed and the 200
// re-sent. No heap allocation in the timed loops. The loop is
// sipBenchAnsweredRegisters (SipBenchUtil.h); bench/SipRegCoreBench holds
// the registrar's accepted refresh against it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

constexpr long kMessages = 1000000;
const char     kBranchTail[] = "a8b2c1d0e9f8a7b6";   // rewritten with the counter

std::vector<xc8>& registerText()
{
    static std::vector<xc8> text = sipBenchText("register-aka.sip");
    return text;
}

size_t branchAt()
{
    std::vector<xc8>& t = registerText();
    std::string       s(t.begin(), t.end());
    return s.find(kBranchTail);
}

SipEntity* entity()
{
    static SipEntity* ent =
        sipBenchRelayEntity(SipBenchAnswered::onRecv, SipBenchAnswered::onEvent, SipBenchAnswered::onRelay, 64);
    return ent;
}

void runRegisters(benchmark::State& st, int pushes)
{
    static size_t at = branchAt();
    if (entity() == nullptr || at == std::string::npos) {
        st.SkipWithError("set-up failed");
        return;
    }
    sipBenchAnsweredRegisters(st, entity(), registerText(), at, pushes);
}

void BM_RegisterAnswered(benchmark::State& st) { runRegisters(st, 1); }
BENCHMARK(BM_RegisterAnswered)->Iterations(kMessages);

void BM_RegisterAnsweredRetransmissionAbsorbed(benchmark::State& st) { runRegisters(st, 2); }
BENCHMARK(BM_RegisterAnsweredRetransmissionAbsorbed)->Iterations(kMessages);

} // namespace
