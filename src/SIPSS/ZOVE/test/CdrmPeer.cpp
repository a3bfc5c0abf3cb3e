// A charging block for the I-CSCF's tests: "zove-cdrm-peer -i N" is
// instance N of block CDRM, a messaging application. It prints one line per
// charging record it receives:
//   CDR id=0x<id> len=<body bytes> src=0x<addr> dest=0x<addr> seq=<n>
//       type=<record kind> ctx=0x<context id> inst=<N>
// and "MSG id=0x<id> len=<n>" for any other message. Prints READY once
// messaging is started and COMPLETE when it is registered; ends with 0 on
// INT or HUP.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "icsm/SimLoop.h"

namespace {

int gInst = -1;

void onRecord(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    CSCF_ChargingInfo_NF r;
    memset(&r, 0, sizeof(r));
    memcpy(&r, m->mBody, m->mHead.mBodyLen < sizeof(r) ? m->mHead.mBodyLen : sizeof(r));
    printf("CDR id=0x%08x len=%u src=0x%08x dest=0x%08x seq=%u type=%d ctx=0x%016" PRIx64 " inst=%d\n",
           (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mBodyLen, (unsigned)m->mHead.mSrcID.value,
           (unsigned)m->mHead.mDestID.value, (unsigned)m->mHead.mSeqNum, (int)r.mCallTicketType,
           (uint64_t)r.mCtxId, gInst);
    fflush(stdout);
}

void onOther(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    printf("MSG id=0x%08x len=%u\n", (unsigned)m->mHead.mMsgID, (unsigned)m->mHead.mBodyLen);
    fflush(stdout);
}

void onComplete(IpcEntity*)
{
    printf("COMPLETE\n");
    fflush(stdout);
}

IpcMsgHandler gHandlers[] = {{"CSCF_nfChargingInfo", CSCF_nfChargingInfo, onRecord, nullptr},
                             {nullptr, 0, nullptr, nullptr}};

int usage()
{
    fprintf(stderr, "usage: zove-cdrm-peer -i N   (N from 0 to 254)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || strcmp(argv[1], "-i") != 0)
        return usage();
    char* end = nullptr;
    long  v = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || v < 0 || v > 254)
        return usage();
    gInst = (int)v;
    std::string log = "zove-cdrm-peer-" + std::to_string(gInst) + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("zove-cdrm-peer", log.c_str());
    if (w == nullptr)
        return 1;
    IpcEntity* e = nullptr;
    if (ipcInit(w, "CDRM", (xInstID)gInst, gHandlers, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS ||
        e == nullptr || ipcSetUnknownMsgMon(onOther, e) != ipcRtn_SUCCESS) {
        fprintf(stderr, "zove-cdrm-peer: messaging not started\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, e);
    printf("READY\n");
    fflush(stdout);
    simloop::run([](const std::string&) {});
    ipcTerm(e);
    return 0;
}
