// Database replication block stand-in (block DBRM, instance 0): takes direct
// messaging connections and prints one line per DB_rqExecSql, its head
// checked against the body first. Commands on stdin: "drop" closes its
// connections, "quit".
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/XDI/Xdi/XdiShadow.h"
#include "../icsm/SimLoop.h"

namespace {

IpcEntity* gApp = nullptr;

using simloop::say;

// The code is the index, so 1 gives INSERT. The range check keeps a negative or larger code from
// reading outside the array.
const char* cmdText(xi32 c)
{
    static const char* const t[] = {"CREATE", "INSERT", "UPDATE", "DELETE", "CONNECT", "DISCONNECT"};
    return c >= 0 && c < 6 ? t[c] : "UNKNOWN";
}

void onExec(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    // The length is tested before the body is read, so a body too short for the fixed head is only
    // reported.
    if (m->mHead.mBodyLen < XDI_RQ_EXEC_SQL_HEAD_LEN) {
        say("SHORT mBodyLen=%u", m->mHead.mBodyLen);
        return;
    }
    XdiRqExecSql rq;
    memcpy(&rq, m->mBody, sizeof(rq));
    // A name may fill its field without a NUL. This records that case, and strnlen below stops at
    // the field size for the same reason.
    bool     terminated = memchr(rq.tblName, '\0', sizeof(rq.tblName)) != nullptr;
    // The OR is 0 only if all three values are 0; for example 0, 2 and 1 print as 3.
    unsigned reserved = (unsigned)rq.reserved[0] | rq.reserved[1] | rq.reserved[2];
    say("EXEC cmd=%s tbl=%.128s tblLen=%zu terminated=%d tblIdx=%u vcId=%u reserved=%u rowId=%u ipcId=%08x sqlId=%u "
        "dataLen=%u mBodyLen=%u whole=%d",
        cmdText(rq.command), rq.tblName, strnlen(rq.tblName, sizeof(rq.tblName)), terminated ? 1 : 0, rq.tblIdx,
        (unsigned)rq.vcId, reserved, rq.rowId, rq.ipcId, rq.sqlId, rq.dataLen, m->mHead.mBodyLen,
        m->mHead.mBodyLen == XDI_RQ_EXEC_SQL_HEAD_LEN + rq.dataLen ? 1 : 0);
}

IpcMsgHandler gTable[] = {
    {"DB_rqExecSql", DB_rqExecSql, onExec, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("COMPLETE");
}

// Lines must match exactly; others are ignored without a message. Unlike quit, drop leaves the
// loop running.
void onLine(const std::string& line)
{
    if (line == "quit") {
        simloop::gStop = 1;
    } else if (line == "drop") {
        ipcReqDisAllAppConn(nullptr, 0, gApp);
        say("DROPPED");
    }
}

} // namespace

// ipcInit must succeed before the loop starts, since drop passes gApp on, and ipcTerm runs only
// after the loop has returned.
int main()
{
    simloop::gStamp = true;
    std::string log = "dbrm-sim.log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("dbrm-sim", log.c_str());
    if (w == nullptr)
        return 1;
    if (ipcInit(w, "DBRM", 0, gTable, nullptr, IpcEntityChoice_App, &gApp) != ipcRtn_SUCCESS) {
        fprintf(stderr, "dbrm-sim: messaging start failed\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, gApp);
    say("READY DBRM");
    simloop::run(onLine);
    ipcTerm(gApp);
    return 0;
}
