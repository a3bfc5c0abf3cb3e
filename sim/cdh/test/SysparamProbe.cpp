// sysparam-probe: plays the call process in the data-handler tests. It
// attaches the system-parameter segment as the I-CSCF does (waiting while
// the segment is missing or being filled), prints "attached", joins
// messaging and prints "nfShmInfo N" for each change notice.
//
//   sysparam-probe [--block B] [--log FILE]
//
// Commands on stdin, each answered with the row as COL=value or "null":
//   get sysinfo|timer|auth|ld|ovld|numplan ID, defdomain, domain INDEX,
//   match TEXT, peer SYSTYPE IDENTITY, ldip ADDR, lddomain TEXT
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CdhRows.h"
#include "CscfCom/CcSysParaShm.h"
#include "MSG/MSG_FORMAT_PDHSS.h"

namespace {

// Flushes after each line: stdout to a pipe is block buffered, so a test waiting for an answer
// would otherwise not see it until the buffer filled.
void say(const std::string& s)
{
    fputs(s.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The table name selects the row description that cdhRowText prints by, so it must be one cdhTable
// knows and must match the row's real type; the void pointer hides a mismatch from the compiler.
void show(const char* table, const void* row)
{
    say(row == nullptr ? "null" : cdhRowText(*cdhTable(table), row));
}

void onShmInfo(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    CSCF_nfShmInfoType b{};
    // Copied into a local instead of cast in place, so the read does not depend on how the body is
    // aligned.
    memcpy(&b, m->mBody, sizeof(b));
    say("nfShmInfo " + std::to_string((int)b.mSysParaType));
}

IpcMsgHandler gHandlers[] = {
    {"CSCF_nfShmInfo", CSCF_nfShmInfo, onShmInfo, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("ipc ready");
}

// Text without leading digits gives 0 and trailing characters are ignored: "x" looks up 0 and
// "12x" looks up 12.
long num(const std::string& s)
{
    return strtol(s.c_str(), nullptr, 10);
}

// A recognised command returns from its own branch, so whatever reaches the end is unknown. That
// includes a wrong word count and "get foo 3", which enters the first branch but matches no table
// there.
void onLine(const std::string& line)
{
    std::vector<std::string> w;
    std::string              why;
    // A blank line or one that cdhSplit rejects gets no answer at all, so a caller must not wait
    // for one. Past this check w[0] exists.
    if (!cdhSplit(line, w, &why) || w.empty())
        return;
    const std::string& c = w[0];
    if (c == "get" && w.size() == 3) {
        long id = num(w[2]);
        if (w[1] == "sysinfo")
            return show("R_CSCF_SYSTEM_INFO", cscfDHGetSystemInfo((B_systemInfoType)id));
        if (w[1] == "timer")
            return show("R_CSCF_TIMER_INFO", cscfDHGetTimerInfo((B_TimerType)id));
        if (w[1] == "auth")
            return show("R_CSCF_AUTH_DATA", cscfDHGetAuthData((xui32)id));
        if (w[1] == "ld")
            return show("R_CSCF_LD_INFO", cscfDHGetLDInfo((B_sysType)id));
        if (w[1] == "ovld")
            return show("R_CSCF_OVLD_CONF", cscfDHGetOvldConf((xui16)id));
        if (w[1] == "numplan")
            return show("R_CSCF_NUM_PLAN", cscfDHGetNumPlan((xui32)id));
    } else if (c == "defdomain" && w.size() == 1) {
        return show("R_CSCF_HOME_DOMAIN", cscfDHGetDefDomain());
    } else if (c == "domain" && w.size() == 2) {
        return show("R_CSCF_HOME_DOMAIN", cscfDHGetDomain((xui32)num(w[1])));
    } else if (c == "match" && w.size() == 2) {
        return show("R_CSCF_HOME_DOMAIN", cscfDHMatchDomain(w[1].c_str()));
    } else if (c == "peer" && w.size() == 3) {
        return show("R_CSCF_DIA_PEER", cscfDHGetDiaPeer((B_sysType)num(w[1]), w[2].c_str()));
    } else if (c == "ldip" && w.size() == 2) {
        return show("R_CSCF_LD_INFO", cscfDHGetLDInfoByIp(w[1].c_str()));
    } else if (c == "lddomain" && w.size() == 2) {
        return show("R_CSCF_LD_INFO", cscfDHGetLDInfoByDomain(w[1].c_str()));
    }
    say("unknown command");
}

// Input received after the last newline, kept between reads until the rest of its line arrives.
std::string gPending;

// One read may hold several commands or part of one: "defdomain\nget ti" runs the first and keeps
// "get ti" for the next call. End of input or a read error ends the process here.
void onStdin(BkWorld*, BkSensorRdFd*)
{
    char    b[4096];
    ssize_t n = read(0, b, sizeof(b));
    if (n <= 0)
        exit(0);
    gPending.append(b, (size_t)n);
    for (size_t nl; (nl = gPending.find('\n')) != std::string::npos;) {
        std::string l = gPending.substr(0, nl);
        gPending.erase(0, nl + 1);
        onLine(l);
    }
    // Only an unfinished line is left at this point; dropping an overlong one bounds the memory it
    // can take.
    if (gPending.size() > 4096)
        gPending.clear();
}

} // namespace

int main(int argc, char** argv)
{
    std::string block = "ZOVE", log = "sysparam-probe.log";
    // Options are taken in pairs: an unknown name is skipped together with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--block") == 0)
            block = argv[i + 1];
        else if (strcmp(argv[i], "--log") == 0)
            log = argv[i + 1];
    }
    snprintf(g_destFile, sizeof(g_destFile), "%s", log.c_str());
    g_logLev = LOG_FILE | LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT;
    g_procMask = MOD_APP | MOD_LIBIPCA;
    if (scfgOpen() != scfgRtnSucc || haOpen() != haRtn_SUCCESS) {
        say("fail store or HA view");
        return 1;
    }
    // This can block before the loop exists, so commands sent before "attached" stay unread in
    // stdin until the loop runs.
    if (ccInitSysParaShm(nullptr, nullptr, uFalse) != uTrue) {
        say("fail attach");
        return 1;
    }
    say("attached");

    BkWorldOpt wo;
    bkWorldOptSetDefault(bkWorld_Select, &wo);
    wo.mIsUseSignalHandler = uTrue;
    // The world gets an argument list of its own, so the probe's options never reach it.
    char     a0[] = "sysparam-probe";
    char*    av[] = {a0, nullptr};
    BkWorld* world = nullptr;
    if (bkWorldInit(bkWorld_Select, 1, av, wo, &world) != bkRtn_SUCCESS)
        return 1;
    BkSensorRdFdOpt in{};
    in.mHandleRdFd = onStdin;
    in.mFd = 0;
    BkSensorRdFd* sensor = nullptr;
    IpcEntity*    ipc = nullptr;
    if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS ||
        ipcInit(world, block.c_str(), 0, gHandlers, nullptr, IpcEntityChoice_App, &ipc) != ipcRtn_SUCCESS) {
        say("fail loop");
        return 1;
    }
    // Needs the entity made by ipcInit, and is set before the loop starts running.
    ipcSetInitCompleteMon(onComplete, ipc);
    bkWorldRun(world);
    return 0;
}
