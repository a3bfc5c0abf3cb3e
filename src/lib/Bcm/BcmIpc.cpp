// The call model's own messaging handlers and the monitors of the messaging
// layer.
#include "Bcm/BcmIpc.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmUtil.h"
#include "CFS/DBM/Dbm/Dbm.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfCom/CcIpc.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "MSG/MSG_FORMAT_PDHSS.h"

// Ties each message id to its handler. A new row for bcmDefaultMsgHandler also needs a case in
// that function's switch, or the message ends in its NOT IMPLEMENTED line. The array size is fixed
// by BCM_DEFAULT_IPC_ROWS, so more rows than that do not compile.
IpcMsgHandler defaultIpcMsgHandler[BCM_DEFAULT_IPC_ROWS] = {
    {"CSCF_rqSipStat", CSCF_rqSipStat, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rqDomSts", CSCF_rqDomSts, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rsDomSts", CSCF_rsDomSts, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfShmInfo", CSCF_nfShmInfo, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfOperComplete", CSCF_nfOperComplete, bcmDefaultMsgHandler, nullptr},
    {"CSCF_nfSessEstablished", CSCF_nfSessEstablished, bcmDefaultMsgHandler, nullptr},
    {"CSCF_rsTran", CSCF_rsTran, bcmNrcMsgHandler, nullptr},
    {"CSCF_rsDomainTran", CSCF_rsDomainTran, bcmNrcMsgHandler, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// A replaceable pointer: bcmIpcEventHandler calls through it when the DBRM link aborts, so another
// function can be put in place of xdiConnectShadow.
BcmIpcCalls::ConnectShadow BcmIpcCalls::sConnectShadow = xdiConnectShadow;

namespace {

const char* const kSrc = "BcmIpc";

// Messages bcmDefaultMsgHandler received; the statistics answer's number.
xui32 sMsgCount = 0;
// The OPTIONS events' information, valid during the dispatch it is given to.
BcmEvtInfo sOptEvtInfo;
// Set on CONNECTED and cleared on CLOSE by bcmIpcEventHandler. The connection is borrowed from the
// messaging layer and is not freed here.
IpcConn*   sDbrmConn = nullptr;

// A body this handler reads must be of its record's length.
bool bodyFits(const char* fn, const char* name, const IpcMsg* msg, xui32 len)
{
    // The length must be equal, not merely sufficient, because the callers read the body as a
    // fixed record straight after this test.
    if (msg->mHead.mBodyLen == len)
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid %s length(%u) != defined(%u)", fn, name,
         (unsigned)msg->mHead.mBodyLen, (unsigned)len);
    return false;
}

// The callers pass constant types, so the index is not checked here. The process object must
// already exist.
BcmBcsm* engine(const char* fn, B_bcsmType type)
{
    BcmBcsm* b = BcmMain::sInstance->mBcsm[type];
    if (b == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_INSTANCE->mBcsm[%s] is NULL", fn, STR_B_bcsmType(type));
    return b;
}

// Gives the engine a pointer into the received message, not a copy, so the body must stay intact
// until mProcPic returns. The engine is run only when mSetEvent accepted the event.
void runOpt(const char* fn, BcmOptCTX* ctx, xui64 evtId, void* body)
{
    BcmBcsm* b = engine(fn, BCSM_TYPE_opt);
    if (b == nullptr)
        return;
    sOptEvtInfo.mChosen = bcmEvtInfo_Opt_Chosen;
    sOptEvtInfo.u.mOpt.mMsg = body;
    if (b->mSetEvent(ctx, evtId, &sOptEvtInfo))
        b->mProcPic();
}

// The answer is built in the process object's single message buffer, with the statistics written
// directly into its body. Nothing else may use that buffer between the fill and the send.
void sipStat(const char* fn, const IpcMsg* rq)
{
    BcmMain*         m = BcmMain::sInstance;
    IpcMsg*          out = &m->mIpcMsg;
    CSCF_SipStat_RS* rs = reinterpret_cast<CSCF_SipStat_RS*>(out->mBody);
    SipRtn           r = sipGetMsgStat(m->mSipEntity, &rs->mSipStat, uTrue);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipGetMsgStat() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return;
    }
    out->mHead.mMsgID = CSCF_rsSipStat;
    // Source and destination are swapped to send the answer back to the asker, and the asker's
    // mUserParm is returned unchanged.
    out->mHead.mSrcID = rq->mHead.mDestID;
    out->mHead.mDestID = rq->mHead.mSrcID;
    // The count already includes this request, because bcmDefaultMsgHandler increments it before
    // dispatching. If the request is the first message received, the answer carries 1.
    out->mHead.mSeqNum = sMsgCount;
    out->mHead.mUserParm = rq->mHead.mUserParm;
    out->mHead.mBodyLen = sizeof(CSCF_SipStat_RS);
    xi32   rdm = 0;
    IpcRtn s = CcIpcSend::sSend(out, &rdm, nullptr, nullptr);
    if (s != ipcRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSend(%s) fail. err(%u:%s)", fn, ipcUtilMsgHead2Str(&out->mHead),
             (unsigned)s, ipcRtn2Str(s));
        return;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : CSCF_rsSipStat response OK. rdmId(%u)", fn, (unsigned)rdm);
}

// Each valid request starts an OPTIONS context of its own in the originate direction, under the
// cluster that mGetClustId picks for this host.
void domStsRq(const char* fn, IpcMsg* msg)
{
    if (!bodyFits(fn, "CSCF_rqDomSts", msg, sizeof(CSCF_TcpDomSts_RQ)))
        return;
    CSCF_TcpDomSts_RQ* rq = reinterpret_cast<CSCF_TcpDomSts_RQ*>(msg->mBody);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s", fn, STR_CSCF_TcpDomSts_RQ(rq));
    const xui8 clust = BcmMain::sInstance->mGetClustId();
    // Any context still held for this transaction index is released before the new one is
    // assigned, so a repeated request starts afresh instead of competing with its predecessor.
    bcmOptRelByTrIdx(rq->mTR_IDX);
    BcmOptCTX* ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, clust);
    if (ctx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmOptAssignNewCTX() fail", fn);
        return;
    }
    runOpt(fn, ctx, bcmOptEvtId_rqDomSts, rq);
}

// The answer is matched to its context by the transaction index it carries. When no context is
// found, the answer is logged and dropped; none is created for it.
void domStsRs(const char* fn, IpcMsg* msg)
{
    if (!bodyFits(fn, "CSCF_rsDomSts", msg, sizeof(CSCF_TcpDomSts_RS)))
        return;
    CSCF_TcpDomSts_RS* rs = reinterpret_cast<CSCF_TcpDomSts_RS*>(msg->mBody);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s", fn, STR_CSCF_TcpDomSts_RS(rs));
    BcmOptCTX* ctx = bcmOptFindCTX(rs->mTR_IDX);
    if (ctx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmOptFindCTX(%lx) fail", fn, (unsigned long)rs->mTR_IDX);
        return;
    }
    runOpt(fn, ctx, bcmOptEvtId_rsDomSts, rs);
}

// The notice carries only the type of the changed table. The values themselves are read again from
// shared memory by mHandleChgShmInfo.
void shmInfo(const char* fn, const IpcMsg* msg)
{
    if (!bodyFits(fn, "CSCF_nfShmInfo", msg, sizeof(CSCF_nfShmInfoType)))
        return;
    CSCF_nfShmInfoType nf;
    memcpy(&nf, msg->mBody, sizeof(nf));
    ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : CSCF_nfShmInfo(%s)", fn, STR_B_sysParaType(nf.mSysParaType));
    BcmMain::sInstance->mHandleChgShmInfo(nf.mSysParaType);
}

// The peer named by instance, block and host, and by the choice of the
// address: the relay channel a link came through does not count.
bool isDbrm(const IpcConn* conn)
{
    // The mask clears bits 24 to 27 before comparing. For example, 0x12345678 and 0x15345678 both
    // become 0x10345678 and count as the same peer.
    constexpr xui32 kNoRelay = 0xF0FFFFFFu;
    // Until the database entity exists there is no id to compare with, so no connection counts as
    // the DBRM.
    return conn != nullptr && g_DbmEntity != nullptr &&
           (conn->mPhID.value & kNoRelay) == (g_DbmEntity->mDbrmDstId.value & kNoRelay);
}

} // namespace

void bcmDefaultMsgHandler(IpcEntity*, IpcConn*, IpcMsg* msg, void*)
{
    static const char* const fn = "bcmDefaultMsgHandler";
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : message(%s) receive", fn, ipcUtilMsgHead2Str(&msg->mHead));
    sMsgCount++;
    switch (msg->mHead.mMsgID) {
    case CSCF_rqSipStat: sipStat(fn, msg); break;
    case CSCF_rqDomSts: domStsRq(fn, msg); break;
    case CSCF_rsDomSts: domStsRs(fn, msg); break;
    case CSCF_nfShmInfo: shmInfo(fn, msg); break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : NOT IMPLEMENTED msgId(0x%08x)", fn, (unsigned)msg->mHead.mMsgID);
        break;
    }
}

// The length is checked against the one defined for the message id before the body is interpreted.
// A CSCF_rsTran whose call id belongs to a pa context goes to the pa engine; everything else goes
// to the receiver registered in mCBList.
void bcmNrcMsgHandler(IpcEntity*, IpcConn*, IpcMsg* pMsg, void*)
{
    static const char* const fn = "bcmNrcMsgHandler";
    const xui32              id = pMsg->mHead.mMsgID;
    const xui32              want = bcmUtilGetNrcMsgLen(id);
    if (pMsg->mHead.mBodyLen != want) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid Nrc message(%u) != defined(%u)", fn,
             (unsigned)pMsg->mHead.mBodyLen, (unsigned)want);
        return;
    }
    if (id == CSCF_rsTran) {
        CSCF_Tran_RS* rs = reinterpret_cast<CSCF_Tran_RS*>(pMsg->mBody);
        // The record's texts are ended in place first, because STR_CSCF_Tran_RS and the later
        // receivers read the same body.
        bcmUtilEndNrcTexts(rs);
        if (bcmUtilGetBcsmType(rs->mCallID) == BCSM_TYPE_pa) {
            BcmPaCTX* ctx = bcmPaFindCTX(rs->mCallID);
            // A late answer whose context is gone stops here. It is not offered to the registered
            // receiver.
            if (ctx == nullptr) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ignore NRC event(%x)", fn, (unsigned)CSCF_rsTran);
                return;
            }
            // A reported failure changes only the log level and text. The engine gets the event
            // either way.
            if (rs->mTodoNrc == TodoNrc_fail)
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : \n ERROR -------- TodoNrc_fail REPORT\n%s", fn,
                     STR_CSCF_Tran_RS(rs));
            else
                ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> : %s", fn, STR_CSCF_Tran_RS(rs));
            BcmBcsm* b = engine(fn, BCSM_TYPE_pa);
            if (b == nullptr)
                return;
            // A local is enough here because mProcPic runs before it goes out of scope. The record
            // it points to is still the received message's body.
            BcmEvtInfo info;
            info.mChosen = bcmEvtInfo_Nrc_Chosen;
            info.u.mNrc.mMsg = rs;
            if (b->mSetEvent(ctx, bcmNrcEvtId_rsTran, &info))
                b->mProcPic();
            return;
        }
    }
    BcmNrcHandle recv = BcmMain::sInstance->mCBList.mNrcRecvFn;
    // Without a registered receiver the message is dropped without a line.
    if (recv != nullptr)
        recv(id, pMsg->mBody);
}

void bcmUnknownMsgHandler(IpcEntity*, IpcConn*, IpcMsg* msg, void*)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Unknown message(%s) receive", "bcmUnknownMsgHandler",
         ipcUtilMsgHead2Str(&msg->mHead));
}

// Logs link changes for every peer, then acts only on the DBRM's.
void bcmIpcEventHandler(IpcEntity* entity, IpcConn* conn, IpcConnState cst)
{
    static const char* const fn = "bcmIpcEventHandler";
    // A link's change is the node's own fact; a full queue is told per send.
    ULOG_NODE_IF(cst != IpcConnState_OVERFLOW, LOG_MIN, MOD_APP, kSrc, "<%s> : %s State(%s)", fn,
                 conn != nullptr ? conn->mPrintInfo() : "", ipcUtilConnState2Str(cst));
    // isDbrm refuses a null connection and a missing database entity, so the cases below can use
    // both without testing them again.
    if (!isDbrm(conn))
        return;
    switch (cst) {
    case IpcConnState_CONNECTED: {
        sDbrmConn = conn;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : IpcConnState_CONNECTED with DBRM", fn);
        // Runs on every CONNECTED, so a link that comes back initialises the shadow again, not
        // just the first one.
        BcmInitShadowFn init = BcmMain::sInstance->mCBList.mInitShadowFn;
        if (init != nullptr)
            init();
        break;
    }
    case IpcConnState_ABORT:
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : %s with DBRM ABORT", fn, conn->mPrintInfo());
        BcmIpcCalls::sConnectShadow(entity, g_DbmEntity->mDbrmDstId);
        break;
    case IpcConnState_CLOSE:
        sDbrmConn = nullptr;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : %s with DBRM", fn, conn->mPrintInfo());
        break;
    default:
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<%s> : unknown %s with DBRM", fn, ipcUtilConnState2Str(cst));
        break;
    }
}

void bcmIpcInitCompleteFn(IpcEntity*)
{
    static const char* const fn = "bcmIpcInitCompleteFn";
    BcmMain*                 m = BcmMain::sInstance;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : IPC Init Complete", fn);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_INSTANCE->mNrcService =  %d", fn, (int)m->mNrcService);
    // The flag is only ever raised here, so a second completion call changes nothing and logs no
    // transition.
    if (!m->mNrcService) {
        m->mNrcService = uTrue;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_INSTANCE->mNrcService FALSE -> TRUE ", fn);
    }
}

// Null before the first connection and after a close. Callers should ask again for each use, since
// a link change replaces the value.
IpcConn* bcmIpcGetDbrmConn()
{
    return sDbrmConn;
}
