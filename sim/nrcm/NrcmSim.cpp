// Number-routing stand-in: "nrcm-sim -i N [--answer]" is instance N of block
// NRCM, a messaging application. It prints one line per message it receives:
//   MSG t=<ms since start> id=0x<id> len=<body bytes> src=0x<addr>
//       dest=0x<addr> call=0x<first 8 body bytes> inst=<N>
// Only the call id is read from a body. With --answer each routing request
// is answered with a zeroed routing answer that carries its call id, to the
// request's source. Prints READY once messaging is started and COMPLETE when
// it is registered; ends with 0 on INT or HUP.
#include <chrono>
#include <cstddef>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "../icsm/SimLoop.h"

namespace {

// The call id leads both bodies; the instance choice of the sender reads
// it there too.
static_assert(offsetof(CSCF_Tran_RQ, mCallID) == 0 && offsetof(CSCF_Tran_RS, mCallID) == 0);
constexpr xui16 kRsTranLen = sizeof(CSCF_Tran_RS);
constexpr xui16 kCallIdLen = sizeof(CSCF_Tran_RQ::mCallID);

int                     gInst = -1;
bool                    gAnswer = false;
auto                    gStart = std::chrono::steady_clock::now();
std::unique_ptr<IpcMsg> gOut(new IpcMsg);

xui64 callId(const IpcMsg* m)
{
    xui64 id = 0;
    memcpy(&id, m->mBody, m->mHead.mBodyLen < kCallIdLen ? m->mHead.mBodyLen : kCallIdLen);
    return id;
}

void capture(const IpcMsg* m)
{
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count();
    printf("MSG t=%lld id=0x%08x len=%u src=0x%08x dest=0x%08x call=0x%016" PRIx64 " inst=%d\n", ms,
           (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mBodyLen, (unsigned)m->mHead.mSrcID.value,
           (unsigned)m->mHead.mDestID.value, (uint64_t)callId(m), gInst);
    fflush(stdout);
}

void onRqTran(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    capture(m);
    if (!gAnswer)
        return;
    IpcMsg*      a = gOut.get();
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = callId(m);
    memcpy(a->mBody, &rs, sizeof(rs));
    xi32 rdm = -1;
    if (!ipcAppResp(ipcAddrOf<IpcPhysicalID>(m->mHead.mSrcID.value), CSCF_rsTran, kRsTranLen, &rdm, a, (int)m->mHead.mSeqNum)) {
        printf("ANSWER failed src=0x%08x\n", (unsigned)m->mHead.mSrcID.value);
        fflush(stdout);
    }
}

void onOther(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    capture(m);
}

void onComplete(IpcEntity*)
{
    printf("COMPLETE\n");
    fflush(stdout);
}

IpcMsgHandler gNone[] = {{nullptr, 0, nullptr, nullptr}};
IpcMsgHandler gRqTran = {"CSCF_rqTran", CSCF_rqTran, onRqTran, nullptr};

int usage()
{
    fprintf(stderr, "usage: nrcm-sim -i N [--answer]   (N from 0 to 254)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-i" && i + 1 < argc) {
            char* end = nullptr;
            long  v = strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v < 0 || v > 254)
                return usage();
            gInst = (int)v;
        } else if (a == "--answer") {
            gAnswer = true;
        } else {
            return usage();
        }
    }
    if (gInst < 0)
        return usage();
    std::string log = "nrcm-sim-" + std::to_string(gInst) + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("nrcm-sim", log.c_str());
    if (w == nullptr)
        return 1;
    IpcEntity* e = nullptr;
    if (ipcInit(w, "NRCM", (xInstID)gInst, gNone, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS ||
        e == nullptr || ipcRegMsgHandler(&gRqTran, e) != ipcRtn_SUCCESS ||
        ipcSetUnknownMsgMon(onOther, e) != ipcRtn_SUCCESS) {
        fprintf(stderr, "nrcm-sim: messaging not started\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, e);
    printf("READY\n");
    fflush(stdout);
    simloop::run([](const std::string&) {});
    ipcTerm(e);
    return 0;
}
