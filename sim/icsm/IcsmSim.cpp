// Messaging manager stand-in (block ICSM, instance 0): owns the messaging
// segment and keeps its records current from the links it sees; answers
// relay-channel registrations; sends set-log requests and host-state
// notices on command (stdin: "setlog <block> <instance> <text>",
// "hoststate <host> <state>"). Ends with 0 on INT or HUP.
#include <arpa/inet.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "SimLoop.h"

namespace {

// Set by ipcInit in main, which checks it and its segment before the handlers and the command loop
// rely on them; only shm() and main test it for null.
IpcEntity*         gSm = nullptr;
std::set<xui32>    gHostRegs; // applications that asked for host-state notices
// One outgoing message shared by onReqRdmChn and sendTo. Each use overwrites the last, so fill it
// and send it without another send in between.
std::unique_ptr<IpcMsg> gOut(new IpcMsg);

// The relay channel is always set to IPC_RDM_NOTSPEC, so addresses of one process that differ only
// in channel give the same key. The global block hash, gHostRegs and appConn all depend on that.
xui32 keyOf(IpcPhysicalID p)
{
    return ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, p.mGetHostID(), p.mGetBlkID(), p.mGetInstID());
}

IpcShm* shm()
{
    return gSm != nullptr ? gSm->mShm : nullptr;
}

void writeOwnHost()
{
    IpcConfigBase* cfg = ipcUtilConfig();
    IpcHostInfo    h{};
    h.mHostID = gSm->mMyPhID.mGetHostID();
    snprintf(h.mHostName, sizeof(h.mHostName), "%.16s", gSm->mMyHostName);
    BkIPvMode mode;
    cfg->HostID2IpcAddr(h.mHostID, &mode, h.mHostIPAddr, (xi32)sizeof(h.mHostIPAddr));
    h.mState = IpcHostState_AVAIL;
    cfg->GetBlkID2Port(gSm->mBlkIdIPCSM, &h.mSmPort, 0);
    int n = 0;
    cfg->GetInstMaxOfBlk(IPC_BLK_NAME_RDM, &n);
    // The count bounds the writes to mRdmPort below, so it is capped at the array limit. A
    // configured count of -1 stores 0 relays and skips the loop.
    n = n < (int)IPC_SHM_RDM_MAX ? n : (int)IPC_SHM_RDM_MAX;
    h.mMaxRdmNum = (xui8)(n > 0 ? n : 0);
    for (int i = 0; i < n; i++)
        cfg->GetBlkID2Port(gSm->mBlkIdIPCRDM, &h.mRdmPort[i], (xuc8)i);
    shm()->mShmHostInfoArray->mISet(&h, h.mHostID, nullptr, uTrue);
}

// Creates the channel's record on first sight and afterwards changes only its state, under the
// array's lock because the record is already in the shared segment.
void setRelay(xui8 ch, IpcBlkState st)
{
    if (ch >= IPC_SHM_RDM_MAX)
        return;
    IpcRdmInfoShmArray* a = shm()->mShmRdmInfoArray;
    IpcRdmInfo*         r = nullptr;
    if (!a->mFind(ch, &r)) {
        static IpcRdmInfo v;
        memset(&v, 0, sizeof(v));
        v.mHostID = gSm->mMyPhID.mGetHostID();
        v.mChID = ch;
        v.mState = st;
        a->mISet(&v, ch, nullptr, uTrue);
        return;
    }
    a->mLock();
    r->mState = st;
    a->mUnlock();
}

// Writes the same facts under two keys: block and instance in the local hash, the whole address in
// the global one. A null from mInsert is taken as "key already there" and turns into an update, so
// registering again replaces the record and clears its relay channel states.
Boolean onAppBlk(IpcEntity*, IpcPhysicalID phid, xui16 port)
{
    IpcLBlkInfo l{};
    l.mPhID = ipcAddrOf<IpcPhysicalID>(keyOf(phid));
    l.mPort = port;
    l.mState = IpcBlkState_ACTIVE;
    IpcLBlkInfoKey k{phid.mGetBlkID(), phid.mGetInstID()};
    IpcLBlkInfoShmHash* lh = shm()->mShmLBlkInfoHash;
    if (lh->mInsert(&k, sizeof(k), &l) == nullptr)
        lh->mUpdate(&k, sizeof(k), &l);
    IpcGBlkInfo g{};
    g.mPhID = l.mPhID;
    g.mPort = port;
    g.mState = IpcBlkState_ACTIVE;
    xui32 gk = keyOf(phid);
    IpcGBlkInfoShmHash* gh = shm()->mShmGBlkInfoHash;
    if (gh->mInsert(&gk, 4, &g) == nullptr)
        gh->mUpdate(&gk, 4, &g);
    return uTrue;
}

// Takes back what onAppBlk stored and also forgets the host-state request, so an application that
// reconnects has to ask for notices again.
void dropApp(IpcPhysicalID phid)
{
    IpcLBlkInfoKey k{phid.mGetBlkID(), phid.mGetInstID()};
    shm()->mShmLBlkInfoHash->mDelete(&k, sizeof(k));
    xui32 gk = keyOf(phid);
    shm()->mShmGBlkInfoHash->mDelete(&gk, 4);
    gHostRegs.erase(gk);
}

void onEvent(IpcEntity*, IpcConn* c, IpcConnState st)
{
    if (c == nullptr)
        return;
    // A relay's record stays and flips between ACTIVE and INIT. An application's records are
    // removed on any state but CONNECTED; gaining the link does nothing here, because onAppBlk
    // writes them once the port is known.
    if (c->mGetWith() == IpcConnWith_IPCRDM)
        setRelay(c->mPhID.mGetInstID(), st == IpcConnState_CONNECTED ? IpcBlkState_ACTIVE : IpcBlkState_INIT);
    else if (c->mGetWith() == IpcConnWith_App && st != IpcConnState_CONNECTED)
        dropApp(c->mPhID);
}

void onReqRdmChn(IpcEntity* e, IpcConn* c, IpcMsg* m, void*)
{
    if (m->mHead.mBodyLen < sizeof(IpcInternalReqRdmChnType))
        return;
    IpcInternalReqRdmChnType req;
    memcpy(&req, m->mBody, sizeof(req));
    // The channel indexes mRdmChState, so one out of range changes no record. The answer below is
    // sent either way.
    if (req.mRdmChID < IPC_SHM_RDM_MAX) {
        IpcLBlkInfoKey k{req.mAppPhID.mGetBlkID(), req.mAppPhID.mGetInstID()};
        IpcLBlkInfo*   l = nullptr;
        if (shm()->mShmLBlkInfoHash->mLookup(&k, sizeof(k), &l)) {
            // Copying the record, changing one channel and writing it back keeps the other
            // channels' states.
            IpcLBlkInfo v = *l;
            // Only the low 16 bits carry the state: 0x00020003 is stored as 3.
            v.mRdmChState[req.mRdmChID] = (IpcConnState)(req.mState & 0xFFFF);
            shm()->mShmLBlkInfoHash->mUpdate(&k, sizeof(k), &v);
        }
        xui32 gk = keyOf(req.mAppPhID);
        IpcGBlkInfo* g = nullptr;
        if (shm()->mShmGBlkInfoHash->mLookup(&gk, 4, &g)) {
            IpcGBlkInfo v = *g;
            v.mRdmChState[req.mRdmChID] = (IpcConnState)(req.mState & 0xFFFF);
            shm()->mShmGBlkInfoHash->mUpdate(&gk, 4, &v);
        }
    }
    IpcMsg* a = gOut.get();
    // Starting from the request's header keeps the fields not set below; source and destination
    // are then turned round.
    a->mHead = m->mHead;
    a->mHead.mMsgID = IPC_MSG_ID_RES_RDM_CHN;
    a->mHead.mSrcID.value = e->mMyPhID.value;
    a->mHead.mDestID = m->mHead.mSrcID;
    a->mHead.mBodyLen = sizeof(IpcInternalResRdmChnType);
    IpcInternalResRdmChnType res{1, req.mRdmChID, req.mTmrID};
    memcpy(a->mBody, &res, sizeof(res));
    xi32 rdm = -1;
    ipcSend(a, &rdm, c, e);
}

void onRegHost(IpcEntity*, IpcConn* c, IpcMsg*, void*)
{
    gHostRegs.insert(keyOf(c->mPhID));
}

void onSetLogRes(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    // A body shorter than four bytes is reported as result 0.
    xui32 r = 0;
    if (m->mHead.mBodyLen >= 4)
        memcpy(&r, m->mBody, 4);
    printf("setlog result %u\n", r);
    fflush(stdout);
}

IpcMsgHandler gTable[] = {
    {"ReqRdmChn", IPC_MSG_ID_REQ_RDM_CHN, onReqRdmChn, nullptr},
    {"RegHostState", IPC_MSG_ID_CTL_HOST_STATE_NTFY, onRegHost, nullptr},
    {"SetLogRes", IPC_MSG_ID_RES_SET_LOG, onSetLogRes, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// The application link of a process, or null.
IpcConn* appConn(xui32 key)
{
    IpcConnPtrArray* a = gSm->mAppConnArray;
    // Slots can be empty, and a missing array simply finds nothing.
    for (xui32 i = 0; a != nullptr && i < a->mMaxEleNum; i++) {
        IpcConn* c = ipcRouteSlot(a, i);
        if (c != nullptr && keyOf(c->mPhID) == key && c->mGetState() == IpcConnState_CONNECTED)
            return c;
    }
    return nullptr;
}

// Copies len bytes unchecked, so the caller must keep len within the message body.
void sendTo(IpcConn* c, xui32 id, const void* body, xui32 len)
{
    IpcMsg* m = gOut.get();
    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mMsgID = id;
    m->mHead.mSrcID.value = gSm->mMyPhID.value;
    m->mHead.mDestID.value = keyOf(c->mPhID);
    m->mHead.mBodyLen = len;
    memcpy(m->mBody, body, len);
    xi32 rdm = -1;
    if (ipcSend(m, &rdm, c, gSm) != ipcRtn_SUCCESS)
        printf("send failed\n");
}

void onLine(const std::string& line)
{
    std::istringstream in(line);
    std::string        cmd;
    in >> cmd;
    if (cmd == "setlog") {
        std::string blk, text;
        int         inst = 0;
        in >> blk >> inst;
        // Takes the rest of the line, inner blanks included: "setlog ZOVE 0 +DEB0 +LIBBK" sends
        // "+DEB0 +LIBBK".
        std::getline(in >> std::ws, text);
        xBlockID b = 0;
        // Equality is refused too, because the terminating zero is sent with the text and needs a
        // byte.
        if (text.size() >= IPC_MSG_BODY_MAX) {
            printf("setlog text too long (%zu)\n", text.size());
        } else if (!ipcUtilConfig()->BlkName2ID(blk.c_str(), &b)) {
            printf("unknown block %s\n", blk.c_str());
        } else if (IpcConn* c = appConn(ipcAddrValue(0, IPC_RDM_NOTSPEC, gSm->mMyPhID.mGetHostID(), b, (xui8)inst))) {
            sendTo(c, IPC_MSG_ID_REQ_SET_LOG, text.c_str(), (xui32)text.size() + 1);
        } else {
            printf("no link to %s %d\n", blk.c_str(), inst);
        }
    } else if (cmd == "hoststate") {
        int host = 0, st = 0;
        in >> host >> st;
        IpcInternalNtfHostStateChangeType n{};
        n.mHostID = (xui8)host;
        n.mHostState = (xui32)st;
        // Applications without a connected link are passed over.
        for (xui32 k : gHostRegs)
            if (IpcConn* c = appConn(k))
                sendTo(c, IPC_MSG_ID_HOST_STATE, &n, sizeof(n));
    }
    fflush(stdout);
}

} // namespace

int main()
{
    const char* log = getenv("ICSM_SIM_LOG");
    BkWorld*    w = simloop::start("icsm-sim", log != nullptr ? log : "icsm-sim.log");
    if (w == nullptr)
        return 1;
    if (ipcInit(w, IPC_BLK_NAME_SM, 0, gTable, nullptr, IpcEntityChoice_IPCSM, &gSm) != ipcRtn_SUCCESS ||
        gSm == nullptr || gSm->mShm == nullptr || !gSm->mShm->mIsValid) {
        fprintf(stderr, "icsm-sim: ipcInit failed\n");
        return 1;
    }
    ipcSetEventMon(onEvent, gSm);
    gSm->mRegisterNotifyBlkInfoFromAppFn(onAppBlk);
    // Must precede READY: whoever waits for that line may then count on the host record being
    // written.
    writeOwnHost();
    printf("READY\n");
    fflush(stdout);
    simloop::run(onLine);
    // The segment is reached through gSm, so it is deleted before ipcTerm ends the entity.
    gSm->mShm->mDeleteShms();
    ipcTerm(gSm);
    return 0;
}
