// A test application of the messaging stand-ins: "ipc-test-app <block>
// <peer block> <peer2 block>". Answers every request 0x01000001 with
// 0x02000001 carrying the same body and, in mUserParm, the relay channel
// it came over. Commands on stdin: "run N" sends N 1 KiB requests to the
// peer one at a time and checks each answer; "trace" and "trace2" send a
// route trace to [peer] and to [peer, peer2]; "load W T [block...]" keeps W
// requests in flight to the blocks in turn (the peer by default), counting
// one without an answer after T ms as lost; "stat" reports the load
// counters; "halt" stops sending and reports once nothing is in flight;
// "lost" lists the requests still lost, by number in the order sent;
// "bcast" sends one 24-byte message to every block of the own host and
// "heard" reports how many such messages came in; "note <text>" sends the
// text to the peer, which reports "NOTE <length>"; "reach" reports whether
// the peer takes messages now ("REACH 1") or not yet ("REACH 0").
// Reports on stdout.
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "../SimLoop.h"

namespace {

constexpr xui32 kReq = 0x01000001;
constexpr xui32 kRes = 0x02000001;
constexpr xui32 kBody = 1024;
constexpr xui32 kBcast = 0x01000002;
constexpr xui32 kNote = 0x01000003;

IpcEntity* gApp = nullptr;
xBlockID   gPeer = 0, gPeer2 = 0;
std::unique_ptr<IpcMsg> gOut(new IpcMsg);

// The run in progress.
int   gLeft = 0, gOk = 0, gBad = 0, gPerCh[2] = {0, 0};
xi32  gSentCh = -1;
xui32 gSeq = 0;
long  gHeard = 0;

using simloop::say;

IpcPhysicalID peerAddr(xBlockID b)
{
    return ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, gApp->mMyPhID.mGetHostID(), b, 0));
}

void fillBody(xc8* b, xui32 seq)
{
    for (xui32 i = 0; i < kBody; i++)
        b[i] = (xc8)((seq * 31 + i * 7) & 0xFF);
}

void sendNext()
{
    if (gLeft == 0) {
        say("DONE ok=%d bad=%d ch0=%d ch1=%d", gOk, gBad, gPerCh[0], gPerCh[1]);
        return;
    }
    gLeft--;
    gSeq++;
    fillBody(gOut->mBody, gSeq);
    xi32 rdm = -1;
    if (ipcSend2Phy(kReq, (xui16)kBody, peerAddr(gPeer), &rdm, gOut.get(), gSeq, gApp) != ipcRtn_SUCCESS) {
        gBad++;
        sendNext();
        return;
    }
    gSentCh = rdm;
}

// --- Load -------------------------------------------------------------------
// Seq numbers of the load carry the top bit, so its answers never meet the
// ones of "run". Each request's body starts with the sender's block and the
// seq, so an answer that belongs to another application or request shows.

constexpr xui32 kLoadBit = 0x80000000u;
constexpr xui32 kPeersMax = 4;

enum ReqState : xui8 { Free, InFlight, Answered, Lost };

struct Load {
    bool                  on = false, halting = false;
    int                   window = 8, timeoutMs = 2000;
    std::vector<xBlockID> peers;
    xui32                 nextPeer = 0;
    std::vector<xui8>     state; // by seq without the top bit
    std::vector<xi64>     sentAt;
    std::vector<xui8>     peerOf;
    int                   inFlight = 0;
    size_t                oldest = 0; // no request below it is in flight
    long                  sent = 0, ok = 0, lost = 0, late = 0, bad = 0, dup = 0, refused = 0;
    long                  okPeer[kPeersMax] = {};
    xui32                 tickTmID = 0;
} gLoad;

xi64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void fillLoadBody(xc8* b, xui32 seq)
{
    xui32 head[2] = {gApp->mMyPhID.mGetBlkID(), seq};
    memcpy(b, head, sizeof(head));
    for (xui32 i = sizeof(head); i < kBody; i++)
        b[i] = (xc8)((seq * 13 + i * 5) & 0xFF);
}

// first: the oldest request in flight (the next to send when none is).
void sayStat(const char* tag)
{
    while (gLoad.oldest < gLoad.state.size() && gLoad.state[gLoad.oldest] != InFlight)
        gLoad.oldest++;
    say("%s sent=%ld ok=%ld lost=%ld late=%ld bad=%ld dup=%ld refused=%ld inflight=%d first=%zu okp0=%ld okp1=%ld",
        tag, gLoad.sent, gLoad.ok, gLoad.lost, gLoad.late, gLoad.bad, gLoad.dup, gLoad.refused, gLoad.inFlight,
        gLoad.oldest, gLoad.okPeer[0], gLoad.okPeer[1]);
}

// Tops the window up; a refused send waits for the next tick.
void fillWindow()
{
    while (gLoad.on && !gLoad.halting && gLoad.inFlight < gLoad.window) {
        xui32    n = (xui32)gLoad.state.size();
        xui8     pi = (xui8)(gLoad.nextPeer % gLoad.peers.size());
        fillLoadBody(gOut->mBody, n | kLoadBit);
        xi32 rdm = -1;
        if (ipcSend2Phy(kReq, (xui16)kBody, peerAddr(gLoad.peers[pi]), &rdm, gOut.get(), n | kLoadBit, gApp) !=
            ipcRtn_SUCCESS) {
            gLoad.refused++;
            return;
        }
        gLoad.nextPeer++;
        gLoad.state.push_back(InFlight);
        gLoad.sentAt.push_back(nowMs());
        gLoad.peerOf.push_back(pi);
        gLoad.inFlight++;
        gLoad.sent++;
    }
}

void checkHalted()
{
    if (gLoad.halting && gLoad.inFlight == 0) {
        gLoad.on = gLoad.halting = false;
        sayStat("HALTED");
    }
}

// Expires what waited too long and tops the window up again.
Boolean onTick(BkTTm*)
{
    if (!gLoad.on)
        return uTrue;
    xi64 t = nowMs();
    while (gLoad.oldest < gLoad.state.size() && gLoad.state[gLoad.oldest] != InFlight)
        gLoad.oldest++;
    for (size_t i = gLoad.oldest; i < gLoad.state.size() && gLoad.inFlight > 0; i++) {
        if (gLoad.state[i] == InFlight && t - gLoad.sentAt[i] >= gLoad.timeoutMs) {
            gLoad.state[i] = Lost;
            gLoad.inFlight--;
            gLoad.lost++;
        }
    }
    fillWindow();
    checkHalted();
    return uTrue;
}

void onLoadRes(IpcMsg* m)
{
    xui32 n = m->mHead.mSeqNum & ~kLoadBit;
    xc8   want[kBody];
    fillLoadBody(want, m->mHead.mSeqNum);
    bool same = m->mHead.mBodyLen == kBody && memcmp(want, m->mBody, kBody) == 0 && n < gLoad.state.size() &&
                m->mHead.mSrcID.mGetBlkID() == gLoad.peers[gLoad.peerOf[n]];
    if (!same) {
        gLoad.bad++;
    } else if (gLoad.state[n] == InFlight || gLoad.state[n] == Lost) {
        if (gLoad.state[n] == InFlight) {
            gLoad.inFlight--;
        } else {
            gLoad.lost--;
            gLoad.late++;
        }
        gLoad.state[n] = Answered;
        gLoad.ok++;
        if (gLoad.peerOf[n] < kPeersMax)
            gLoad.okPeer[gLoad.peerOf[n]]++;
    } else {
        gLoad.dup++;
    }
    fillWindow();
    checkHalted();
}

void startLoad(std::istringstream& in)
{
    in >> gLoad.window >> gLoad.timeoutMs;
    gLoad.peers.clear();
    for (std::string b; in >> b && gLoad.peers.size() < kPeersMax;) {
        xBlockID id = 0;
        if (ipcUtilConfig()->BlkName2ID(b.c_str(), &id))
            gLoad.peers.push_back(id);
    }
    if (gLoad.peers.empty())
        gLoad.peers.push_back(gPeer);
    if (gLoad.tickTmID == 0 &&
        bkTTmSet(100, 0, onTick, nullptr, &gLoad.tickTmID, nullptr, 0, TTM_100Msec, 0) != bkRtn_SUCCESS) {
        say("LOAD tick failed");
        return;
    }
    gLoad.on = true;
    gLoad.halting = false;
    fillWindow();
}

void onReq(IpcEntity* e, IpcConn* c, IpcMsg* m, void*)
{
    IpcMsg* a = gOut.get();
    memcpy(a->mBody, m->mBody, m->mHead.mBodyLen);
    a->mHead = m->mHead;
    a->mHead.mMsgID = kRes;
    a->mHead.mDestID = m->mHead.mSrcID;
    a->mHead.mDestID.mSetRdmID(IPC_RDM_NOTSPEC);
    a->mHead.mSrcID.value = e->mMyPhID.value;
    a->mHead.mUserParm = m->mHead.mSrcID.mGetRdmID();
    xi32 rdm = -1;
    (void)c;
    ipcSend(a, &rdm, nullptr, e);
}

void onRes(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    if (m->mHead.mSeqNum & kLoadBit) {
        onLoadRes(m);
        return;
    }
    xc8 want[kBody];
    fillBody(want, m->mHead.mSeqNum);
    bool same = m->mHead.mSeqNum == gSeq && m->mHead.mBodyLen == kBody && memcmp(want, m->mBody, kBody) == 0 &&
                (xi32)m->mHead.mUserParm == gSentCh;
    (same ? gOk : gBad)++;
    if (gSentCh >= 0 && gSentCh < 2)
        gPerCh[gSentCh]++;
    sendNext();
}

void onTrace(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    IpcInternalReqTraceRteType t;
    memcpy(&t, m->mBody, sizeof(t));
    std::string blocks;
    for (int i = 0; i < t.mNextHistory && i < 64; i++) {
        blocks += i ? "," : "";
        blocks += std::to_string(t.mHistory[i].mBlockID.mGetBlkID());
    }
    say("TRACE final=%d finalDest=%d hist=%d blocks=%s", (int)t.mFinalSendResultCode, (int)t.mFinalDest,
        (int)t.mNextHistory, blocks.c_str());
}

void onProgress(IpcEntity*, IpcConn*, IpcMsg*, void*)
{
    say("PROGRESS");
}

void onBcast(IpcEntity*, IpcConn*, IpcMsg*, void*)
{
    gHeard++;
}

void onNote(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    say("NOTE %u", m->mHead.mBodyLen);
}

IpcMsgHandler gTable[] = {
    {"Req", kReq, onReq, nullptr},
    {"Bcast", kBcast, onBcast, nullptr},
    {"Note", kNote, onNote, nullptr},
    {"Res", kRes, onRes, nullptr},
    {"Trace", IPC_MSG_ID_TRACE_RTE, onTrace, nullptr},
    {"Progress", IPC_MSG_ID_TRACE_RESULT, onProgress, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void onComplete(IpcEntity*)
{
    say("COMPLETE");
}
void onHost(IpcEntity*, xui8 host, IpcHostState st)
{
    say("HOST %d %d", (int)host, (int)st);
}
void onEvent(IpcEntity*, IpcConn* c, IpcConnState st)
{
    if (c != nullptr && c->mGetWith() == IpcConnWith_IPCRDM)
        say("LINK rdm%d %s", (int)c->mPhID.mGetInstID(), ipcUtilConnState2Str(st));
    else if (c != nullptr && c->mGetWith() == IpcConnWith_IPCSM)
        say("LINK sm %s", ipcUtilConnState2Str(st));
}

void trace(bool two)
{
    IpcInternalReqTraceRteType t;
    memset(&t, 0, sizeof(t));
    t.mSrcID.value = gApp->mMyPhID.value;
    t.mNeedProgressReport = 1;
    t.addDest(peerAddr(gPeer).value);
    if (two)
        t.addDest(peerAddr(gPeer2).value);
    IpcMsg* m = gOut.get();
    memcpy(m->mBody, &t, sizeof(t));
    xi32 rdm = -1;
    if (ipcSend2Phy(IPC_MSG_ID_TRACE_RTE, (xui16)sizeof(t), peerAddr(gPeer), &rdm, m, 0, gApp) != ipcRtn_SUCCESS)
        say("TRACE send failed");
}

void onLine(const std::string& line)
{
    std::istringstream in(line);
    std::string        cmd;
    in >> cmd;
    if (cmd == "run") {
        gLeft = 0;
        in >> gLeft;
        gOk = gBad = gPerCh[0] = gPerCh[1] = 0;
        sendNext();
    } else if (cmd == "trace") {
        trace(false);
    } else if (cmd == "trace2") {
        trace(true);
    } else if (cmd == "load") {
        startLoad(in);
    } else if (cmd == "stat") {
        sayStat("STAT");
    } else if (cmd == "lost") {
        std::string l = "LOST";
        for (size_t i = 0; i < gLoad.state.size(); i++)
            if (gLoad.state[i] == Lost) {
                l += ' ';
                l += std::to_string(i);
            }
        say("%s", l.c_str());
    } else if (cmd == "bcast") {
        // Handed to relay 0 as it stands.
        IpcMsg* m = gOut.get();
        memset(&m->mHead, 0, sizeof(m->mHead));
        memset(m->mBody, 0x5a, 24);
        m->mHead.mMsgID = kBcast;
        m->mHead.mBodyLen = 24;
        m->mHead.mSrcID.value = gApp->mMyPhID.value;
        m->mHead.mDestID.value = ipcAddrValue(0, IPC_RDM_NOTSPEC, gApp->mMyPhID.mGetHostID(), IPC_BLK_ALL, IPC_INST_ALL);
        IpcConn* relay = gApp->mFindConn(gApp->mMyPhID.mGetHostID(), gApp->mBlkIdIPCRDM, 0);
        xi32     rdm = -1;
        if (relay == nullptr || ipcSend(m, &rdm, relay, gApp) != ipcRtn_SUCCESS)
            say("BCAST send failed");
    } else if (cmd == "note") {
        std::string text;
        std::getline(in >> std::ws, text);
        text = text.substr(0, kBody);
        memcpy(gOut->mBody, text.data(), text.size());
        xi32 rdm = -1;
        if (ipcSend2Phy(kNote, (xui16)text.size(), peerAddr(gPeer), &rdm, gOut.get(), 0, gApp) != ipcRtn_SUCCESS)
            say("NOTE send failed");
    } else if (cmd == "reach") {
        // The peer takes messages only once the manager has its relay
        // channels connected, which may come after both sides are complete.
        say("REACH %d", ipcUtilIsDestOK(gApp, peerAddr(gPeer)) ? 1 : 0);
    } else if (cmd == "heard") {
        say("HEARD %ld", gHeard);
    } else if (cmd == "halt") {
        gLoad.halting = gLoad.on;
        if (!gLoad.on)
            sayStat("HALTED");
        checkHalted();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string log = std::string("ipc-test-app-") + argv[1] + ".log";
    if (const char* d = getenv("ICRD_SIM_LOG_DIR"))
        log = std::string(d) + "/" + log;
    BkWorld* w = simloop::start("ipc-test-app", log.c_str());
    if (w == nullptr)
        return 1;
    if (ipcInit(w, argv[1], 0, gTable, nullptr, IpcEntityChoice_App, &gApp) != ipcRtn_SUCCESS)
        return 1;
    ipcSetInitCompleteMon(onComplete, gApp);
    ipcSetHostStateMon(onHost, gApp);
    ipcSetEventMon(onEvent, gApp);
    ipcUtilConfig()->BlkName2ID(argv[2], &gPeer);
    if (argc > 3)
        ipcUtilConfig()->BlkName2ID(argv[3], &gPeer2);
    simloop::run(onLine);
    if (gLoad.tickTmID != 0)
        bkTTmCancel(gLoad.tickTmID);
    ipcTerm(gApp);
    return 0;
}
