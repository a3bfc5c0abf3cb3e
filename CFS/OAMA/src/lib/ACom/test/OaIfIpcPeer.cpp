// A messaging peer of the OAM link tests: "oaif-ipc-peer <block> <inst>".
// Takes OAMA_rqGenMsg and prints "RECV id=.. seq=.. len=.. sum=.. src=..";
// "send ID LEN" sends a body of LEN pattern bytes with message id ID to
// ZOVE instance 0 of its own host. Prints COMPLETE once messaging is up.
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "icsm/SimLoop.h"

namespace {

IpcEntity*              gApp = nullptr;
std::unique_ptr<IpcMsg> gOut(new IpcMsg);

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

xui32 sum(const xc8* p, xui32 n)
{
    xui32 s = 0;
    for (xui32 i = 0; i < n; i++)
        s = s * 31 + (xuc8)p[i];
    return s;
}

void onGen(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    say("RECV id=0x%x seq=%u len=%u sum=%08x src=0x%08x", m->mHead.mMsgID, m->mHead.mSeqNum, m->mHead.mBodyLen,
        sum(m->mBody, m->mHead.mBodyLen), m->mHead.mSrcID.value);
}

IpcMsgHandler gTable[] = {
    {"OAMA_rqGenMsg", 0x1920DF3, onGen, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("COMPLETE");
}

void onLine(const std::string& line)
{
    std::istringstream in(line);
    std::string        cmd;
    in >> cmd;
    if (cmd != "send")
        return;
    std::string idText;
    xui32       len = 0;
    in >> idText >> len;
    xui32    id = (xui32)strtoul(idText.c_str(), nullptr, 16);
    xBlockID zove = 0;
    ipcUtilConfig()->BlkName2ID("ZOVE", &zove);
    for (xui32 i = 0; i < len; i++)
        gOut->mBody[i] = (xc8)((i * 7 + 3) & 0xFF);
    IpcPhysicalID dst =
        ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, gApp->mMyPhID.mGetHostID(), zove, 0));
    xi32 rdm = -1;
    IpcRtn rtn = ipcSend2Phy(id, (xui16)len, dst, &rdm, gOut.get(), 0, gApp);
    say("SENT rc=%d sum=%08x", (int)rtn, sum(gOut->mBody, len));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string log = std::string("oaif-ipc-peer-") + argv[1] + argv[2] + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("oaif-ipc-peer", log.c_str());
    if (w == nullptr)
        return 1;
    if (ipcInit(w, argv[1], (xInstID)atoi(argv[2]), gTable, nullptr, IpcEntityChoice_App, &gApp) != ipcRtn_SUCCESS)
        return 1;
    ipcSetInitCompleteMon(onComplete, gApp);
    simloop::run(onLine);
    ipcTerm(gApp);
    return 0;
}
