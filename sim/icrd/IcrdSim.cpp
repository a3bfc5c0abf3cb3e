// Relay stand-in (block ICRD, instance N from "-i N"): links to the manager
// and to the higher local relays, accepts applications, and forwards every
// application message on the connections the relay routing gives for it.
// Route traces are the library's own. Ends with 0 on INT or HUP.
#include <cstdlib>
#include <memory>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "../icsm/SimLoop.h"

namespace {

constexpr xui16 kFanOut = IPC_CONN_LIST_MAX;
// Every application message goes to the monitor.
IpcMsgHandler   gNone[] = {{nullptr, 0, nullptr, nullptr}};
IpcConn*        gList[kFanOut];

void forward(IpcEntity* e, IpcConn* from, IpcMsg* m, void*)
{
    xui16 num = 0;
    if (!e->mCtrlGetConn4Msg(&m->mHead, gList, &num, from->mGetWith(), kFanOut))
        return;
    for (xui16 i = 0; i < num; i++) {
        xi32 rdm = -1;
        ipcSend(m, &rdm, gList[i], e);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int inst = -1;
    for (int i = 1; i + 1 < argc; i++)
        if (std::string(argv[i]) == "-i")
            inst = atoi(argv[i + 1]);
    if (inst < 0 || inst >= 15) {
        fprintf(stderr, "usage: icrd-sim -i N\n");
        return 2;
    }
    std::string log = "icrd-sim-" + std::to_string(inst) + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("icrd-sim", log.c_str());
    if (w == nullptr)
        return 1;
    IpcEntity* e = nullptr;
    if (ipcInit(w, IPC_BLK_NAME_RDM, (xInstID)inst, gNone, nullptr, IpcEntityChoice_IPCRDM, &e) != ipcRtn_SUCCESS ||
        e == nullptr) {
        fprintf(stderr, "icrd-sim: ipcInit failed\n");
        return 1;
    }
    ipcSetUnknownMsgMon(forward, e);
    printf("READY\n");
    fflush(stdout);
    simloop::run([](const std::string&) {});
    ipcTerm(e);
    return 0;
}
