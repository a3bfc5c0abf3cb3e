// Database HA block stand-in: "dbha-sim [--block NAME]" (default DBHA,
// instance 0). Commands on stdin:
//   status BLK INST HOSTIDX OLD NEW   status change (names or numbers)
//   service BLK INST STATE            service event
//   raw BLK INST HEX                  any DB_rsDbmOp body
//   quit
// Prints each DB_rqDbmOp received, ms since start first.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "../icsm/SimLoop.h"

namespace {

// Filled in by ipcInit in main. sendTo takes both the local host id and the sending entity from
// it, so no command may be handled before that call has succeeded.
IpcEntity*              gApp = nullptr;
std::unique_ptr<IpcMsg> gOut(new IpcMsg);

using simloop::say;

// Tries the fixed names first, case-sensitively, then reads the text as a number in base 0, so
// 0x10 gives 16 and 010 gives 8. A text that is neither, or is empty, gives 0.
long numOrName(const std::string& s)
{
    static const struct {
        const char* name;
        long        v;
    } names[] = {{"INIT", dbmStatus_DB_INIT},           {"NORMAL", dbmStatus_DB_NORMAL},
                 {"ABNORMAL", dbmStatus_DB_ABNORMAL},   {"REPGAP", dbmStatus_DB_REPGAP},
                 {"OVERLOAD", dbmStatus_DB_OVERLOAD},   {"CONNECTED", dbmConnState_CONNECTED},
                 {"DISCONNECTED", dbmConnState_DISCONNECTED}, {"CLOSED", dbmConnState_CLOSED}};
    for (auto& n : names)
        if (s == n.name)
            return n.v;
    return strtol(s.c_str(), nullptr, 0);
}

void sendTo(const std::string& blkName, int inst, const void* body, xui32 len)
{
    xBlockID blk = 0;
    char*    end = nullptr;
    long     v = strtol(blkName.c_str(), &end, 0);
    // The first test rejects an empty text and the second rejects trailing characters, so 12 is
    // taken as a block id while 12ab goes to the name lookup.
    if (end != blkName.c_str() && *end == '\0')
        blk = (xBlockID)v;
    else if (!ipcUtilConfig()->BlkName2ID(blkName.c_str(), &blk)) {
        say("ERROR unknown block %s", blkName.c_str());
        return;
    }
    IpcPhysicalID dest =
        ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, gApp->mMyPhID.mGetHostID(), blk, (xui8)inst));
    IpcMsg* m = gOut.get();
    // gOut is reused for each send, so its head is cleared to keep values of the previous message
    // out of this one.
    memset(&m->mHead, 0, sizeof(m->mHead));
    if (len > 0)
        memcpy(m->mBody, body, len);
    xi32 rdm = -1;
    if (ipcSend2Phy(DB_rsDbmOp, (xui16)len, dest, &rdm, m, 0, gApp) != ipcRtn_SUCCESS)
        say("ERROR send failed");
    else
        say("SENT len=%u", len);
}

void onReq(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    DbmEvent ev;
    memset(&ev, 0, sizeof(ev));
    // Copies no more than the event holds. A shorter body leaves the remaining bytes at zero, and
    // the REQ line still shows the length received.
    memcpy(&ev, m->mBody, m->mHead.mBodyLen < sizeof(ev) ? m->mHead.mBodyLen : sizeof(ev));
    say("REQ src=%08x mType=%d mBodyLen=%u", m->mHead.mSrcID.value, (int)ev.mType, m->mHead.mBodyLen);
}

IpcMsgHandler gTable[] = {
    {"DB_rqDbmOp", DB_rqDbmOp, onReq, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("COMPLETE");
}

// Words are read in order from one stream. If INST is not a number the stream fails, inst is 0 and
// the words after it stay empty, which numOrName turns into 0.
void onLine(const std::string& line)
{
    std::istringstream in(line);
    std::string        cmd, blk;
    int                inst = 0;
    in >> cmd;
    if (cmd == "quit") {
        simloop::gStop = 1;
        return;
    }
    in >> blk >> inst;
    DbmEvent ev;
    // The whole struct is sent, but each command sets only some of its fields, so the rest must be
    // zero.
    memset(&ev, 0, sizeof(ev));
    if (cmd == "status") {
        std::string idx, o, n;
        in >> idx >> o >> n;
        ev.mType = dbmEventType_DB_STATUS_CHANGED;
        ev.u.mStatus.mDbHostIdx = (xui16)numOrName(idx);
        ev.u.mStatus.mOldStatus = (DbmStatus)numOrName(o);
        ev.u.mStatus.mCurStatus = (DbmStatus)numOrName(n);
        sendTo(blk, inst, &ev, sizeof(ev));
    } else if (cmd == "service") {
        std::string st;
        in >> st;
        ev.mType = dbmEventType_SERVICE;
        ev.u.mConn.mState = (DbmConnState)numOrName(st);
        sendTo(blk, inst, &ev, sizeof(ev));
    } else if (cmd == "raw") {
        std::string hex, body;
        in >> hex;
        // Two digits make one byte: 0a1f becomes 0x0a and 0x1f. An odd last digit is dropped,
        // because i + 1 must stay inside the text.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            body.push_back((char)strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        sendTo(blk, inst, body.data(), (xui32)body.size());
    } else if (!cmd.empty()) {
        say("ERROR unknown command %s", cmd.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    simloop::gStamp = true;
    std::string block = "DBHA";
    // Stops one short of argc so that --block has a value to take; as the last argument it is
    // ignored and the default stays.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--block") == 0)
            block = argv[++i];
    std::string log = "dbha-sim-" + block + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("dbha-sim", log.c_str());
    if (w == nullptr)
        return 1;
    if (ipcInit(w, block.c_str(), 0, gTable, nullptr, IpcEntityChoice_App, &gApp) != ipcRtn_SUCCESS) {
        fprintf(stderr, "dbha-sim: messaging start failed\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, gApp);
    say("READY %s", block.c_str());
    simloop::run(onLine);
    ipcTerm(gApp);
    return 0;
}
