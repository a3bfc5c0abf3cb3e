// Trace manager stand-in: "trcb-sim [--block NAME]" (default TRCB, instance
// 0). Answers MA_rqRegElem as "reg ok N" (default, trcIndex 1), "reg fail"
// or "reg mute" say. Commands on stdin:
//   set BLK INST JOBID PTTID PROTO [METHOD VALUE]
//   reset BLK INST JOBID
//   rereg BLK INST
//   raw BLK INST MSGID HEX
//   reg ok N | reg fail | reg mute
//   quit
// Prints one line per message received, ms since start first.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/msg/MaTrcMsg.h"
#include "../icsm/SimLoop.h"

namespace {

// Set by ipcInit in main. sendTo reads the host id from it and onReg the source address, so
// neither may run before ipcInit has succeeded.
IpcEntity*              gApp = nullptr;
// One buffer serves both sendTo and onReg. Each clears the head and writes its own body just
// before sending, so nothing may be kept here from one send to the next.
std::unique_ptr<IpcMsg> gOut(new IpcMsg);
// Raised before each send, so the first request carries 1. A send that fails still uses up its
// number; an unknown block name does not, because sendTo returns before counting.
xui32                   gUserParm = 0;
// onReg reads the mode when a registration arrives, so a "reg" command changes the answers to
// later registrations only.
enum class RegMode { Ok, Fail, Mute } gRegMode = RegMode::Ok;
xi32 gRegIndex = 1;

using simloop::say;

// Accepts a block as a number or as a configured name. Base 0 lets "48", "0x30" and "060" all give
// 48. Text that is no complete number from 0 to 255, such as "300" or "48x", is looked up as a
// name instead.
bool resolveBlk(const std::string& name, xBlockID* blk)
{
    char* end = nullptr;
    long  v = strtol(name.c_str(), &end, 0);
    // The first test catches empty text: strtol would return 0 with end at the terminator, and the
    // empty name would pass as block 0.
    if (end != name.c_str() && *end == '\0' && v >= 0 && v < 256) {
        *blk = (xBlockID)v;
        return true;
    }
    return ipcUtilConfig()->BlkName2ID(name.c_str(), blk) == uTrue;
}

bool sendTo(const std::string& blkName, int inst, xui32 id, const void* body, xui32 len)
{
    xBlockID blk = 0;
    if (!resolveBlk(blkName, &blk)) {
        say("ERROR unknown block %s", blkName.c_str());
        return false;
    }
    // The host id is this process's own, so a command can only address instances on the same host.
    IpcPhysicalID dest =
        ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, gApp->mMyPhID.mGetHostID(), blk, (xui8)inst));
    IpcMsg* m = gOut.get();
    // Only the head is cleared. Body bytes of an earlier, longer message may remain behind len,
    // which is why the length passed to ipcSend2Phy has to match what was copied.
    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mUserParm = ++gUserParm;
    if (len > 0)
        memcpy(m->mBody, body, len);
    xi32   rdm = -1;
    IpcRtn r = ipcSend2Phy(id, (xui16)len, dest, &rdm, m, 0, gApp);
    if (r != ipcRtn_SUCCESS) {
        say("ERROR send %08x to %s failed", id, blkName.c_str());
        return false;
    }
    say("SENT %08x userParm=%u", id, gUserParm);
    return true;
}

// Returns true when the message must be dropped, after printing a SHORT line. The handlers call it
// before they copy a structure out of the body; a body longer than needed passes.
bool shortBody(const IpcMsg* m, xui32 need, const char* what)
{
    if (m->mHead.mBodyLen >= need)
        return false;
    say("SHORT %s mBodyLen=%u", what, m->mHead.mBodyLen);
    return true;
}

void onReg(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    if (shortBody(m, sizeof(MA_rqRegElemStruct), "REG"))
        return;
    MA_rqRegElemStruct rq;
    memcpy(&rq, m->mBody, sizeof(rq));
    // The precision in %.32s stops the print after 32 characters even if the sender left no
    // terminator in the name.
    say("REG src=%08x entId=%08x sysId=%u sysName=%.32s trcKeyFlag=%d trcType=%d dtype0=%.8s mBodyLen=%u",
        m->mHead.mSrcID.value, rq.entId, rq.sysId, rq.sysName, (int)rq.trcInter.trcKeyFlag, (int)rq.trcInter.trcType,
        rq.trcInter.dtype[0], m->mHead.mBodyLen);
    // The REG line is already out at this point, so a muted registration can still be seen
    // although it gets no answer.
    if (gRegMode == RegMode::Mute)
        return;
    // The index travels in a refusal too; only the result flag differs between the Ok and Fail
    // modes.
    MA_rsRegElemStruct rs{gRegMode == RegMode::Ok ? uTrue : uFalse, gRegIndex};
    IpcMsg*            a = gOut.get();
    memset(&a->mHead, 0, sizeof(a->mHead));
    memcpy(a->mBody, &rs, sizeof(rs));
    a->mHead.mMsgID = MA_rsRegElem;
    a->mHead.mSrcID.value = gApp->mMyPhID.value;
    a->mHead.mDestID = m->mHead.mSrcID;
    // Has to follow the copy of the source address, which would otherwise bring the sender's own
    // RDM id back into the destination.
    a->mHead.mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
    // Returns the requester's number instead of taking one from gUserParm, so the requester can
    // pair the answer with its request.
    a->mHead.mUserParm = m->mHead.mUserParm;
    a->mHead.mBodyLen = sizeof(rs);
    xi32 rdm = -1;
    ipcSend(a, &rdm, nullptr, gApp);
}

// The printed userParm is the one the answer carried. It can be compared with the SENT line of the
// request, as TrcbSimTest does.
void onSetAns(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    if (shortBody(m, sizeof(MA_rsSetTrcStruct), "SETANS"))
        return;
    MA_rsSetTrcStruct rs;
    memcpy(&rs, m->mBody, sizeof(rs));
    say("SETANS jobId=%u result=%d reason=%.128s userParm=%u", rs.jobId, (int)rs.result, rs.reason,
        m->mHead.mUserParm);
}

void onResetAns(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    if (shortBody(m, sizeof(MA_rsResetTrcStruct), "RESETANS"))
        return;
    MA_rsResetTrcStruct rs;
    memcpy(&rs, m->mBody, sizeof(rs));
    say("RESETANS jobId=%u result=%d reason=%.128s userParm=%u", rs.jobId, (int)rs.result, rs.reason,
        m->mHead.mUserParm);
}

void onData(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    // Records vary in length with their detail text, so only the fixed head is required here. The
    // detail itself is not printed, only its length.
    if (shortBody(m, MA_TRC_DATA_HEAD_LEN, "DATA"))
        return;
    MA_nfTrcDataType d;
    memcpy(&d, m->mBody, sizeof(d));
    say("DATA jobId=%u trcType=%d callId=%u/%08x/%llu eventType=%u time=%ld.%06ld brief=%.513s msgDetailLen=%u "
        "mBodyLen=%u",
        d.jobId, (int)d.trcType, d.callId.mask, d.callId.callKey, (unsigned long long)d.callId.callTime, d.eventType,
        (long)d.msgTime.tv_sec, (long)d.msgTime.tv_usec, d.msgBrief, d.msgDetailLen, m->mHead.mBodyLen);
}

// The row of nulls marks the end of the table, so new handlers go above it.
IpcMsgHandler gTable[] = {
    {"MA_rqRegElem", MA_rqRegElem, onReg, nullptr},
    {"MA_rsSetTrc", MA_rsSetTrc, onSetAns, nullptr},
    {"MA_rsResetTrc", MA_rsResetTrc, onResetAns, nullptr},
    {"MA_nfTrcData", MA_nfTrcData, onData, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("COMPLETE");
}

// Names match in capitals only. Other text goes through atoi: "5" gives 5, while "sip" or a
// missing word gives 0.
int protoOf(const std::string& s)
{
    if (s == "SIP")
        return PROTO_SIP;
    if (s == "HTTP")
        return PROTO_HTTP;
    if (s == "DIAMETER")
        return PROTO_DIAMETER;
    return atoi(s.c_str());
}

// Words are read in order and surplus ones are ignored. "quit" and "reg" are handled before the
// block and instance are read, because they have no destination. A blank line does nothing.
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
    if (cmd == "reg") {
        std::string how;
        in >> how;
        if (how == "ok") {
            // With "reg ok" alone the extraction finds no input and the earlier index stays; "reg
            // ok 7" sets it to 7.
            gRegMode = RegMode::Ok;
            in >> gRegIndex;
        } else {
            // Any word other than "ok" and "fail", or none at all, selects Mute; the REGMODE line
            // repeats the word as typed.
            gRegMode = how == "fail" ? RegMode::Fail : RegMode::Mute;
        }
        say("REGMODE %s", how.c_str());
        return;
    }
    in >> blk >> inst;
    if (cmd == "set") {
        MA_rqSetTrcStruct rq;
        memset(&rq, 0, sizeof(rq));
        std::string ptt, proto;
        xui32       job = 0;
        in >> job >> ptt >> proto;
        // Both stay 0 when the command ends after PROTO.
        int method = 0, value = 0;
        in >> method >> value;
        rq.jobId = job;
        rq.trcCond.jobIdx = (xi32)job;
        rq.trcCond.method = (trace_method)method;
        rq.trcCond.value = value;
        rq.trcCond.protocol = protoOf(proto);
        // Copies at most one byte less than the field holds, so the zero left by the memset ends
        // an over-long id.
        strncpy(rq.trcCond.pttId, ptt.c_str(), sizeof(rq.trcCond.pttId) - 1);
        sendTo(blk, inst, MA_rqSetTrc, &rq, sizeof(rq));
    } else if (cmd == "reset") {
        MA_rqResetTrcStruct rq;
        memset(&rq, 0, sizeof(rq));
        in >> rq.jobId;
        sendTo(blk, inst, MA_rqResetTrc, &rq, sizeof(rq));
    } else if (cmd == "rereg") {
        // Sends an empty registration request, the same message id that agents send to register,
        // in the other direction. In TrcbSimTest the receiving handler responds by registering
        // again.
        MA_rqRegElemStruct rq;
        memset(&rq, 0, sizeof(rq));
        sendTo(blk, inst, MA_rqRegElem, &rq, sizeof(rq));
    } else if (cmd == "raw") {
        std::string idText, hex;
        in >> idText >> hex;
        std::string body;
        // Two digits make one byte, and an odd last digit is dropped: "0a1" gives the single byte
        // 0x0a.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            body.push_back((char)strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        sendTo(blk, inst, (xui32)strtoul(idText.c_str(), nullptr, 0), body.data(), (xui32)body.size());
    } else if (!cmd.empty()) {
        say("ERROR unknown command %s", cmd.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    simloop::gStamp = true;
    std::string block = "TRCB";
    // A "--block" without a name after it is ignored, as are unknown arguments; if the option is
    // repeated, the last name counts.
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--block") == 0)
            block = argv[++i];
    }
    // The block name is part of the file name so that two instances with different blocks, such as
    // TRCB and OTHR, write separate logs in one directory.
    std::string log = "trcb-sim-" + block + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("trcb-sim", log.c_str());
    if (w == nullptr)
        return 1;
    if (ipcInit(w, block.c_str(), 0, gTable, nullptr, IpcEntityChoice_App, &gApp) != ipcRtn_SUCCESS) {
        fprintf(stderr, "trcb-sim: messaging start failed\n");
        return 1;
    }
    ipcSetInitCompleteMon(onComplete, gApp);
    say("READY %s", block.c_str());
    simloop::run(onLine);
    ipcTerm(gApp);
    return 0;
}
