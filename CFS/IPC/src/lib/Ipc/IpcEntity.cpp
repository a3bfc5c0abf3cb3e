// The messaging entity: start-up in its role, the handler table, the
// init-complete condition, statistics, connection requests and filing.
#include <cstdlib>
#include <utility>
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Builds the messaging entity, starts its listeners and links, and files the links in tables. The
// constructor reads the configuration, then brings up timers, TCP transport, tables, handlers and
// shared memory, and last the connections; it returns at the first fatal failure and sets mIsValid
// only at its end. Connection records live in mConnArray, while mRdmConnArray and mAppConnArray
// hold pointers to them, so a record is unfiled before its slot is released. mRequestConnection
// takes a slot, starts the link and files it. mIsAllConnOK judges from counters, flags and link
// state whether start-up is complete for the role.
static const char* const kSrc = "IpcEntity.cpp";

// Frames a link hands up per readiness: what arrived together is handled,
// and answered, in one pass.
static constexpr xui32 kReadFrames = 16;

namespace {

// A null src gives an empty text, and a longer one is cut to cap - 1 characters with the closing
// zero kept.
void sCopyName(xc8* dst, xsize_t cap, const xc8* src)
{
    snprintf(dst, cap, "%s", src != nullptr ? src : "");
}

// uids separated by commas or blanks; all or none are taken.
bool sReadUids(const xc8* text, uid_t* out, xui32* num)
{
    // Numbers are gathered in a local array first, so a bad entry leaves out and num as they were.
    // For example "0, 1000" gives two uids, "1000,x" gives none, and an empty text succeeds with
    // zero entries. out needs room for IPC_PEER_UIDS_MAX values.
    uid_t      got[IPC_PEER_UIDS_MAX];
    xui32      n = 0;
    const xc8* p = text;
    for (;;) {
        while (*p == ',' || *p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        // strtoul would accept a sign or other leading blanks, so a digit is demanded first. The
        // same test stops before got overflows.
        if (*p < '0' || *p > '9' || n == IPC_PEER_UIDS_MAX)
            return false;
        char*         end = nullptr;
        unsigned long v = strtoul(p, &end, 10);
        // 0xFFFFFFFF is refused because (uid_t)-1 means no user in system calls, and larger values
        // would be cut by the cast. A number must run up to a separator or the end, so "10x"
        // fails.
        if (v >= 0xFFFFFFFFul || (*end != '\0' && *end != ',' && *end != ' ' && *end != '\t'))
            return false;
        got[n++] = (uid_t)v;
        p = end;
    }
    memcpy(out, got, n * sizeof(uid_t));
    *num = n;
    return true;
}

// The multiplication, taken modulo 2^32, spreads neighbouring ids before the mask picks a place:
// with mask 15, ids 1 and 2 land at 3 and 6. mask must be a power of two minus one.
inline xui32 sHash(xui32 id, xui32 mask) { return (id * 0x9E3779B1u >> 7) & mask; }

} // namespace

// Callers must test mIsValid, as a constructor cannot return a failure. An early return leaves
// what was built so far in the members; the destructor then frees it and skips the rest by its
// null pointers and zero ids, which the clearing at the top provides.
IpcEntity::IpcEntity(BkWorld* world, const xc8* blkName, xInstID instID, IpcMsgHandler* msgHandler, void* userPtr,
                     IpcEntityChoice choice, Boolean initSvConnLater, xui32 connQLen, xui32 interConnNum,
                     xui32 intraConnNum, xui32 oprcvNum, xui32 loopConnQLen, xui32 outBuffSize)
{
    // 1. A clear record.
    memset((void*)this, 0, sizeof(*this));
    mMyPhID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 0, 0, 0);
    mWorld = world;
    mLoopConnQLen = loopConnQLen;
    mIsValid = mIsComplete = uFalse;
    mOpRcvNum = oprcvNum;
    mAuthTimeoutMs = IPC_AUTH_TIMEOUT_DEFAULT;
    mOutBuffMax = IPC_OUTBUF_MAX_DEFAULT;
    mAuthIngMax = IPC_AUTH_ING_MAX_DEFAULT;
    mAuthIngPerAddr = IPC_AUTH_ING_PER_ADDR_DEFAULT;
    mAuthIngCapLogged = uFalse;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> One polling receive number[%d]", "IpcEntity", (int)oprcvNum);
    mUserPtr = userPtr;

    if (blkName == nullptr) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "Invalid NULL blkName for IpcEntity::IpcEntity()");
        return;
    }
    mChoice = choice;
    mMyBState = IpcBlkState_INIT;
    sCopyName(mMyBlkName, sizeof(mMyBlkName), blkName);

    IpcConfigBase* cfg = ipcUtilConfig();
    if (!cfg->Open()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> config.Open() fail");
        return;
    }
    IpcID ipcid;
    if (!cfg->GetMyIpcID(blkName, instID, &ipcid)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> xCO_GetMyIpcID(%s,%d) Fail", blkName, (int)instID);
        return;
    }
    // From here on mMyPhID is the real address; the listeners, the local-or-remote tests and the
    // filing rules all depend on it.
    mMyPhID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, ipcid.ipcid_s.mHostID,
                                 ipcid.ipcid_s.mBlkID, instID);
    xc8 hname[IPC_CFG_NAME_LEN] = "";
    if (!cfg->HostID2Name(ipcid, hname)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> xCO_HostID2Name(%s) Fail.",
             ipcUtilPhAddID2Str(mMyPhID));
        return;
    }
    sCopyName(mMyHostName, sizeof(mMyHostName), hname);
    if (!cfg->GetBlkID2Port(ipcid.ipcid_s.mBlkID, &mMyPort, instID)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity>xCO_GetBlkID2Port(0x%x,%d) Fail",
             (unsigned)ipcid.ipcid_s.mBlkID, (int)instID);
        return;
    }
    if (!cfg->GetIpcIpMode(ipcid.ipcid_s.mHostID, &mIpMode)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> xCO_GetIpcIpMode(%s,%d) Fail", mMyHostName,
             (int)ipcid.ipcid_s.mHostID);
        return;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcEntity::IpcEntity> my host(%d,%s) blk(0x%x,%s) inst(%d)",
         (int)ipcid.ipcid_s.mHostID, mMyHostName, (unsigned)ipcid.ipcid_s.mBlkID, mMyBlkName, (int)instID);

    IpcID other;
    // Instance 0 is asked for only to learn the block id, which is later used to address the peer
    // in that block.
    if (!cfg->GetMyIpcID(IPC_BLK_NAME_SM, 0, &other)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> xCO_GetMyIpcID(%s,%d) Fail", IPC_BLK_NAME_SM, 0);
        return;
    }
    mBlkIdIPCSM = other.ipcid_s.mBlkID;
    if (!cfg->GetMyIpcID(IPC_BLK_NAME_RDM, 0, &other)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity>xCO_GetMyIpcID(%s,%d) Fail", IPC_BLK_NAME_RDM, 0);
        return;
    }
    mBlkIdIPCRDM = other.ipcid_s.mBlkID;

    mRdmCurrentIdx = 0;
    int rdmNum = 0;
    if (!cfg->GetInstMaxOfBlk(IPC_BLK_NAME_RDM, &rdmNum)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcEntityReadMaxRDMNum> : get max instace num for %s. fail", IPC_BLK_NAME_RDM);
        ULOG(LOG_MAJ, MOD_APP, kSrc, "ipcEntityReadMaxRDMNum() Fail");
        return;
    }
    mRdmConnMaxNum = (xui16)rdmNum;
    // The count bounds the loops over mRegRdmInfoOK here and in mIsAllConnOK. A negative one is
    // tested on the int, because the unsigned copy would read -1 as 65535.
    if (rdmNum < 0 || mRdmConnMaxNum > IPC_RDM_CH_MAX) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcEntityReadMaxRDMNum> Too big RDM maxNum(%d)/(%d)", rdmNum,
             (int)IPC_RDM_CH_MAX);
        ULOG(LOG_MAJ, MOD_APP, kSrc, "ipcEntityReadMaxRDMNum() Fail");
        return;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<ipcEntityReadMaxRDMNum> mRdmConnMaxNum: %d", (int)mRdmConnMaxNum);
    for (xui32 i = 0; i < mRdmConnMaxNum; i++)
        mRegRdmInfoOK[i] = uFalse;

    // The handshake deadline, once per entity.
    xc8 pval[IPC_CFG_NAME_LEN] = "";
    if (cfg->GetParamValue(IPC_AUTH_TIMEOUT_PARAM, pval)) {
        char* end = nullptr;
        long  v = strtol(pval, &end, 10);
        // The text must be one whole number from 1 to 3600000 ms, which is an hour; "5000" is
        // taken and "5s" is not. A refused value leaves the default set above in force.
        if (end != pval && *end == '\0' && v > 0 && v <= 3600000)
            mAuthTimeoutMs = (xui32)v;
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> %s(%s) ignored", IPC_AUTH_TIMEOUT_PARAM, pval);
    }
    // Emptied so that text from the parameter before cannot be read as this one.
    pval[0] = '\0';
    if (cfg->GetParamValue(IPC_OUTBUF_MAX_PARAM, pval)) {
        char* end = nullptr;
        long  v = strtol(pval, &end, 10);
        // The lower bound keeps the cap at or above the queue length used when the caller gives
        // none.
        if (end != pval && *end == '\0' && v >= (long)IPC_DEF_CONN_QLEN && v <= 0x40000000L)
            mOutBuffMax = (xui32)v;
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> %s(%s) ignored", IPC_OUTBUF_MAX_PARAM, pval);
    }
    for (auto [name, value] : {std::pair{IPC_AUTH_ING_MAX_PARAM, &mAuthIngMax},
                               std::pair{IPC_AUTH_ING_PER_ADDR_PARAM, &mAuthIngPerAddr}}) {
        pval[0] = '\0';
        if (!cfg->GetParamValue(name, pval))
            continue;
        char* end = nullptr;
        long  v = strtol(pval, &end, 10);
        if (end != pval && *end == '\0' && v >= 1 && v <= 65535)
            *value = (xui32)v;
        else
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> %s(%s) ignored", name, pval);
    }
    pval[0] = '\0';
    // On a refused list mPeerUidNum keeps the 0 it got from clearing the record, so none of the
    // listed uids is taken over.
    if (cfg->GetParamValue(IPC_PEER_UIDS_PARAM, pval) && !sReadUids(pval, mPeerUids, &mPeerUidNum))
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> %s(%s) ignored", IPC_PEER_UIDS_PARAM, pval);

    // Timers set on the TTM_100Msec base, such as the statistics timer below, need it to be ready
    // first.
    if (bkTTmInit(mWorld, TTM_100Msec) != bkRtn_SUCCESS) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "bkTTmInit(TTM_100Msec) Fail");
        return;
    }

    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    opt.mMaxEleNum = opt.mGrowNum = interConnNum + intraConnNum;
    opt.mBuffLen = opt.mQueueLen = connQLen != 0 ? connQLen : IPC_DEF_CONN_QLEN;
    opt.mHandleHead = ipcConnCTCPHandleHead;
    opt.mHeadLen = IPC_MSG_HEAD_LEN;
    opt.mPoolGrowNum = 0;
    opt.mSockBuffLen = outBuffSize != 0 ? outBuffSize : IPC_DEF_SOCK_BUFF_LEN;
    opt.mOutBuffGorwNotifyFn = ipcCTCPOutBuffGrowNotifyFn;
    opt.mOnePollRcvNum = kReadFrames;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<IpcEntity> mChoice=%d, mBuffLen=%d, mQueueLen=%d, mSockBuffLen=%d, mPoolGrowNum=%d",
         (int)mChoice, (int)opt.mBuffLen, (int)opt.mQueueLen, (int)opt.mSockBuffLen, (int)opt.mPoolGrowNum);
    // The entity goes along as the callbacks' user pointer, so it must outlive the transport.
    if (bkCTCPInit(mWorld, bkCTCPEntityHead, ipcConnCTCPHandleRead, ipcConnCTCPHandleEvent, this, &opt,
                   &mCTCPEntity) != bkRtn_SUCCESS) {
        // Null tells the destructor that there is no transport to destroy.
        mCTCPEntity = nullptr;
        ULOG(LOG_MAJ, MOD_APP, kSrc, "\tbkCTCPInit\tFail");
        return;
    }

    // The sizes have to suit the indexes used in filing. A relay files links by host id and by
    // block * 256 + instance, while other roles use the relay's instance and any free slot, so the
    // roles need different sizes.
    xui32 rdmCap = mChoice == IpcEntityChoice_IPCRDM ? IPC_RELAY_TBL_NUM : mRdmConnMaxNum;
    xui32 appCap = mChoice == IpcEntityChoice_IPCRDM ? IPC_RELAY_APP_TBL_NUM : IPC_APP_TBL_NUM;
    // Allocation failure shows as null and failure inside the array's constructor as mIsValid, so
    // both are tested.
    mRdmConnArray = new (std::nothrow) IpcConnPtrArray(rdmCap, rdmCap, nullptr, this, ipcRdmConnArrayGrowNotifyFn);
    if (mRdmConnArray == nullptr || !mRdmConnArray->mIsValid) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mRdmConnArray = new IpcConnPtrArray(%d,%d) Fail. err(%s)", (int)rdmCap,
             (int)rdmCap, errorData.string);
        return;
    }
    mConnArray = new (std::nothrow) IpcConnArray(rdmCap, rdmCap, nullptr, this, ipcConnArrayGrowNotifyFn);
    if (mConnArray == nullptr || !mConnArray->mIsValid) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mConnArray = new IpcConnArray(%d,%d) Fail. err(%s)", (int)rdmCap, (int)rdmCap,
             errorData.string);
        return;
    }
    mAppConnArray = new (std::nothrow) IpcConnPtrArray(appCap, appCap, nullptr, this, ipcAppConnArrayGrowNotifyFn);
    if (mAppConnArray == nullptr || !mAppConnArray->mIsValid) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mAppConnArray = new IpcConnPtrArray(%d,%d) Fail. err(%s)", (int)appCap,
             (int)appCap, errorData.string);
        return;
    }
    mMsgHandlerArray = new (std::nothrow) IpcMsgHandlerArray(IPC_HANDLER_ARRAY_NUM, IPC_HANDLER_ARRAY_NUM);
    if (mMsgHandlerArray == nullptr || !mMsgHandlerArray->mIsValid) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mMsgHandlerArray = new IpcMsgHandlerArray(100,100) Fail err(%s)",
             errorData.string);
        return;
    }
    // Handlers go in before the first listener or link starts, so no message can arrive ahead of
    // them.
    if (!mRegisterMsgHandler(msgHandler)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mRegisterMsgHandler() Fail");
        return;
    }
    mShm = new (std::nothrow) IpcShm(this, mChoice, mMyPhID);
    if (mShm == nullptr || !mShm->mIsValid) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mShm = new IpcShm() Fail");
        return;
    }
    // When shared memory is not fully open yet, no connection is started here and the entity still
    // counts as valid.
    if (mShm->mAllOpenOK && !mInitAfterShm(initSvConnLater)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> mInitAfterShm() Fail");
        return;
    }
    // Losing this timer costs only the statistics, so a failure is logged and the id set to 0,
    // which the destructor reads as no timer.
    if (mChoice == IpcEntityChoice_App) {
        if (bkTTmSet(IPC_STAT_REPORT_MS, 0, ipcInternalStatisticsReportCb, this, &mStatReportTmrID, nullptr, 0,
                     TTM_100Msec, 0) != bkRtn_SUCCESS ||
            mStatReportTmrID == 0) {
            mStatReportTmrID = 0;
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcInternalStatisticsReportCb> skPTmSet(%d) Fail", (int)IPC_STAT_REPORT_MS);
        }
    }
    mOutBuffSize = outBuffSize;
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::IpcEntity> mLoopConnQLen[%d] mOutBuffSize[%d]", (int)mLoopConnQLen,
         (int)mOutBuffSize);
    mIsValid = uTrue;
}

IpcEntity::~IpcEntity()
{
    // Timers and the loop transport outlive nothing of ours: every record's
    // timers go, and the loop transport with its world sensors.
    if (mConnArray != nullptr) {
        for (xui32 i = 0; i < mConnArray->mScanBound(); i++) {
            IpcConn* c = nullptr;
            if (!mConnArray->mFind(i, &c) || c == nullptr)
                continue;
            // Timers are cancelled before the records are deleted below, as one that fired later
            // would work on freed memory.
            if (c->mRetryTmID != 0)
                bkTTmCancel(c->mRetryTmID);
            if (c->mAuthTmID != 0)
                bkTTmCancel(c->mAuthTmID);
            if (c->mOutQTmID != 0)
                bkTTmCancel(c->mOutQTmID);
            c->mRetryTmID = c->mAuthTmID = c->mOutQTmID = 0;
            // Only loop transports are ended one by one; the TCP ones are left to bkCTCPDestroy.
            if (c->mGetChoice() == IpcConnChoice_Loop && c->uc.mLoop != nullptr) {
                bkLoopConnTerm(c->uc.mLoop);
                c->uc.mLoop = nullptr;
            }
            c->mEntity = nullptr;
        }
    }
    // Deleting a null pointer does nothing, so tables that an aborted constructor never made need
    // no test.
    delete mMsgHandlerArray;
    delete mConnArray;
    delete mRdmConnArray;
    delete mAppConnArray;
    delete mShm;
    if (mCTCPEntity != nullptr)
        bkCTCPDestroy(mCTCPEntity);
    if (mStatReportTmrID != 0) {
        bkTTmCancel(mStatReportTmrID);
        mStatReportTmrID = 0;
    }
    ipcInternalForgetEntity(this);
    delete[] mPeerAddrCache;
    delete[] mHandlerIndex;
}

// ---------------------------------------------------------------------------
// Start-up steps

Boolean IpcEntity::mInitAfterShm(Boolean initSvConnLater)
{
    // With initSvConnLater set, the listeners and the loop link are left to mInitSvConns and only
    // outgoing links are requested, which an IPCSM entity does not have. Otherwise listeners come
    // first, so this process can already be reached when its own requests go out. An unknown role
    // is logged but does not fail the start.
    if (initSvConnLater) {
        if (mChoice == IpcEntityChoice_IPCSM)
            return uTrue;
        if (mChoice != IpcEntityChoice_App && mChoice != IpcEntityChoice_IPCRDM) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "Invalid Entity Choice(%s)", ipcUtilEntityChoice2Str(mChoice));
            return uTrue;
        }
    } else {
        if (!mInitLocalSvConn()) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "mInitLocalSvConn() Fail");
            return uFalse;
        }
        if (mChoice == IpcEntityChoice_App) {
            if (!mInitLoopConn())
                return uFalse;
        } else {
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "for entity choice(%s) --> do not need loopBack conn",
                 ipcUtilEntityChoice2Str(mChoice));
        }
        // An IPCSM entity stops after the local listener: it opens none for other hosts and asks
        // for no links.
        if (mChoice == IpcEntityChoice_IPCSM)
            return uTrue;
        if (mChoice != IpcEntityChoice_App && mChoice != IpcEntityChoice_IPCRDM) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "Invalid Entity Choice(%s)", ipcUtilEntityChoice2Str(mChoice));
            return uTrue;
        }
        if (!mInitRemoteSvConn()) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "mInitRemoteSvConn() Fail");
            return uFalse;
        }
    }
    if (!mInitConnWithIPCSM()) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mInitConnWithIPCSM() Fail");
        return uFalse;
    }
    if (!mInitConnWithLocalIPCRDM()) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "mInitConnWithLocalIPCRDM() Fail");
        return uFalse;
    }
    return uTrue;
}

// Does the part that mInitAfterShm skips when initSvConnLater is set, without requesting any
// outgoing link. It takes new slots at each call and does not look at existing listeners, so it
// must run once only, after all shared memory is open.
Boolean IpcEntity::mInitSvConns()
{
    if (mShm == nullptr || !mShm->mAllOpenOK) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mInitSvConns> shms are not All OK yet");
        return uFalse;
    }
    if (!mInitLocalSvConn()) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<IpcEntity::mInitSvConns> mInitLocalSvConn() Fail");
        return uFalse;
    }
    if (mChoice == IpcEntityChoice_App) {
        if (!mInitLoopConn())
            return uFalse;
    } else {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "for entity choice(%s) --> do not need loopBack conn",
             ipcUtilEntityChoice2Str(mChoice));
    }
    if (!mInitRemoteSvConn()) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<IpcEntity::mInitSvConns> mInitRemoteSvConn() Fail");
        return uFalse;
    }
    return uTrue;
}

// One listening record: slot, set-up, listen; on failure nothing is left.
Boolean IpcEntity::sStartServer(IpcConn** slot, const xc8* who, BkIPvMode ipmode, const xc8* hName, xui16 port,
                                xc8 pri)
{
    // The record comes first because the transport is given it as user pointer.
    IpcConn* conn = mTakeConnSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<%s> mConnArray->mSet fail", who);
        return uFalse;
    }
    *slot = conn;
    if (!conn->mConnInit(this, mMyPhID, IpcConnChoice_TCP, IpcConnClass_Server, IpcConnWith_App, uFalse,
                         conn->mConnArrayID, port)) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<%s> mConnArray->mInitConn fail", who);
        // Before mConnInit has succeeded, giving back the slot is enough; after it, mConnClean has
        // to run first.
        mReleaseConnSlot(conn);
        *slot = nullptr;
        return uFalse;
    }
    BkCTCPInitServerOpt so;
    bkCTCPInitServerOptSetDefault(&so);
    so.mPri = pri;
    so.mIsRetry = uFalse;
    so.mIsSoftClose = uTrue;
    xc8 name[IPC_CONN_NAME_LEN];
    sCopyName(name, sizeof(name), hName);
    if (bkCTCPInitializeServer(mCTCPEntity, ipmode, name, port, conn, &so, &conn->uc.mTCP) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::%s> mTCPEntity->mInitializeServer(%s,%d) Fail", who, name,
             (int)port);
        conn->mConnClean();
        mReleaseConnSlot(conn);
        *slot = nullptr;
        return uFalse;
    }
    return uTrue;
}

Boolean IpcEntity::mInitLocalSvConn()
{
    // The local listener uses the loopback name of the entity's IP version, so the machine must be
    // able to resolve localhost6 in IPv6 mode. A mode that is neither V4 nor V6 leaves no name and
    // fails.
    const xc8* host = mIpMode == bkIPvModeV6 ? "localhost6" : mIpMode == bkIPvModeV4 ? "localhost" : nullptr;
    if (host == nullptr) {
        // The record is not taken before the mode is known to be usable.
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mInitLocalSvConn> Unsupported IP version(%d)", (int)mIpMode);
        return uFalse;
    }
    return sStartServer(&mLocalSvConn, "mInitLocalSvConn", mIpMode, host, mMyPort, 0);
}

Boolean IpcEntity::mInitRemoteSvConn()
{
    // The own host's id is part of the own address already.
    xHostID   host = mMyPhID.mGetHostID();
    // HostID2IpcAddr can change the mode through the pointer; the copy keeps mIpMode as configured
    // for local links.
    BkIPvMode mode = mIpMode;
    xc8       addr[IPC_CONN_NAME_LEN] = "";
    if (!ipcUtilConfig()->HostID2IpcAddr(host, &mode, addr, (xi32)sizeof(addr))) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mInitRemoteSvConn> HostID2IpcAddr(%u) Fail", (unsigned)host);
        return uFalse;
    }
    return sStartServer(&mRemoteSvConn, "mInitRemoteSvConn", mode, addr, mMyPort, 0);
}

Boolean IpcEntity::mInitializeSvConn(BkIPvMode ipmode, const xc8* hName, xui16 port)
{
    if (port == 0)
        port = mMyPort;
    // Only one extra listener is held at a time, since sStartServer would overwrite the pointer
    // and lose the first. mRequestDisConn clears it again.
    if (mEtcSvConn != nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mInitializeSvConn> Already SvConn(%s) exist", mEtcSvConn->mPrintInfo());
        return uFalse;
    }
    return sStartServer(&mEtcSvConn, "mInitializeSvConn", ipmode, hName, port, 1);
}

// Only an application entity gets a loop link; for the other roles the call succeeds and takes no
// slot.
Boolean IpcEntity::mInitLoopConn()
{
    if (mChoice != IpcEntityChoice_App) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "for entity choice(%s) --> do not need loopBack conn",
             ipcUtilEntityChoice2Str(mChoice));
        return uTrue;
    }
    IpcConn* conn = mTakeConnSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mInitLoopConn> mConnArray->mSet fail");
        return uFalse;
    }
    mLoopConn = conn;
    if (!conn->mConnInit(this, mMyPhID, IpcConnChoice_Loop, IpcConnClass_DontCare, IpcConnWith_App, uFalse,
                         conn->mConnArrayID, 0)) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mInitLoopConn> mConnArray->mInitConn fail");
        mLoopConn = nullptr;
        mReleaseConnSlot(conn);
        return uFalse;
    }
    return uTrue;
}

Boolean IpcEntity::mInitConnWithIPCSM()
{
    IpcPhysicalID peer;
    // Names instance 0 of the IPCSM block on the own host. Because the peer is local,
    // mRequestConnection replaces the bkIPvModeAll given below with mIpMode.
    peer.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, mMyPhID.mGetHostID(), mBlkIdIPCSM, 0);
    xui16 port = 0;
    if (!ipcUtilConfig()->GetBlkID2Port(mBlkIdIPCSM, &port, 0)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
             (unsigned)mBlkIdIPCSM, 0);
        mSmConn = nullptr;
        return uFalse;
    }
    // Filed as mSmConn when its handshake passes.
    IpcConn* conn = mRequestConnection(peer, nullptr, this, uTrue, port, IPC_CONN_RETRY_TOUT, 0, IpcConnWith_IPCSM,
                                       bkIPvModeAll, nullptr);
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mInitConnWithIPCSM> mSmConn=mRequestConnection() Fail");
        return uFalse;
    }
    return uTrue;
}

// Two relays on one host need one link between them, so each relay asks only those with a higher
// instance. With three relays, 0 asks 1 and 2, 1 asks 2, and 2 asks nobody, while an application
// asks all three. The first failure ends the loop, and links already requested stay.
Boolean IpcEntity::mInitConnWithLocalIPCRDM()
{
    xi32 first = mChoice == IpcEntityChoice_IPCRDM ? (xi32)mMyPhID.mGetInstID() + 1 : 0;
    for (xi32 ch = first; ch < (xi32)mRdmConnMaxNum; ch++) {
        if (!mInitConnWithEachLocalIPCRDM(ch)) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mInitConnWithEachLocalIPCRDM(%d) Fail", (int)ch);
            return uFalse;
        }
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "mInitConnWithEachLocalIPCRDM(%d) OK", (int)ch);
    }
    return uTrue;
}

Boolean IpcEntity::mInitConnWithEachLocalIPCRDM(xi32 chId)
{
    // The channel number is the relay's instance and is cut to eight bits, so chId must lie
    // between 0 and 255.
    IpcPhysicalID peer;
    peer.value =
        ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, mMyPhID.mGetHostID(), mBlkIdIPCRDM, (xui8)chId);
    xui16 port = 0;
    if (!ipcUtilConfig()->GetBlkID2Port(mBlkIdIPCRDM, &port, (xuc8)chId)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
             (unsigned)mBlkIdIPCRDM, (int)chId);
        return uFalse;
    }
    if (mRequestConnection(peer, nullptr, this, uTrue, port, IPC_CONN_RETRY_TOUT, 0, IpcConnWith_IPCRDM, bkIPvModeAll,
                           nullptr) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mInitConnWithEachLocalIPCRDM> mRequestConnection(%d) Fail",
             (int)chId);
        return uFalse;
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Handlers

Boolean IpcEntity::mRegisterMsgHandler(IpcMsgHandler* msgHandler)
{
    // The table ends at the first entry without a name; a null table registers nothing and is no
    // error. If two entries share an id, lookups find the one registered first.
    for (IpcMsgHandler* e = msgHandler; e != nullptr && e->mMsgName != nullptr; e++) {
        if (mMsgHandlerArray->mSet(e) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mMsgHandlerArray->mSet(0x%x) name(%s) Fail. err (%s)", e->mMsgID,
                 e->mMsgName, errorData.string);
            return uFalse;
        }
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcEntity::mRegisterMsgHandler> mMsgHandlerHash->mSet(0x%x) OK, msg(%s)",
             e->mMsgID, e->mMsgName[0] != '\0' ? e->mMsgName : "NULL");
    }
    // Internal handlers follow the caller's table, so a caller's entry with the same id is found
    // first.
    if (mChoice == IpcEntityChoice_App && !ipcInternalAddInternalAppMsgHandler(this)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRegisterMsgHandler> ipcInternalAddInternalAppMsgHandler() Fail");
        return uFalse;
    }
    return uTrue;
}

// Entries are only ever added at the lowest free slot, so slot order is
// registration order and the index keeps the first slot of every id.
void IpcEntity::sRebuildHandlerIndex()
{
    // The size is a power of two so that the mask works, and large enough to keep more than half
    // of the places free, so a probe always meets an empty place and ends. 7 handlers need 16
    // places, 8 need 32.
    xui32 need = 16;
    while (need < 2 * mMsgHandlerArray->mHoldNum + 2)
        need *= 2;
    if (need != mHandlerIndexCap) {
        IpcMsgHandlerIndexEnt* n = new (std::nothrow) IpcMsgHandlerIndexEnt[need];
        if (n == nullptr)
            return;
        delete[] mHandlerIndex;
        mHandlerIndex = n;
        mHandlerIndexCap = need;
    }
    for (xui32 i = 0; i < mHandlerIndexCap; i++)
        mHandlerIndex[i].mSlot = -1;
    xui32 mask = mHandlerIndexCap - 1;
    xui32 bound = mMsgHandlerArray->mScanBound();
    for (xui32 s = 0; s < bound; s++) {
        IpcMsgHandlerArrayEle* e = mMsgHandlerArray->mArray[s];
        if (!e->mIsUsed)
            continue;
        xui32 id = e->mObj.mMsgID;
        // A place occupied by another id moves the search one further, and the mask wraps it at
        // the end.
        for (xui32 p = sHash(id, mask);; p = (p + 1) & mask) {
            if (mHandlerIndex[p].mSlot < 0) {
                mHandlerIndex[p].mMsgID = id;
                mHandlerIndex[p].mSlot = (xi32)s;
                break;
            }
            if (mHandlerIndex[p].mMsgID == id)
                break; // an earlier slot holds it
        }
    }
    // Set last: mFindMsgHandleFnFromHandleArray compares this count with the table's and rebuilds
    // on a difference, so an early return above leads to another try.
    mHandlerIndexNum = mMsgHandlerArray->mHoldNum;
}

Boolean IpcEntity::mFindMsgHandleFnFromHandleArray(xui32 msgID, IpcMsgHandler** handler)
{
    if (mMsgHandlerArray == nullptr || handler == nullptr)
        return uFalse;
    // A changed count is the only sign of an outdated index, so exchanging an entry while the
    // count stays the same would go unnoticed.
    if (mHandlerIndex == nullptr || mHandlerIndexNum != mMsgHandlerArray->mHoldNum)
        sRebuildHandlerIndex();
    if (mHandlerIndex != nullptr) {
        xui32 mask = mHandlerIndexCap - 1;
        for (xui32 p = sHash(msgID, mask);; p = (p + 1) & mask) {
            xi32 s = mHandlerIndex[p].mSlot;
            // Indexing would have used the first empty place on this path, so reaching one proves
            // that the id is not there.
            if (s < 0)
                return uFalse;
            if (mHandlerIndex[p].mMsgID == msgID) {
                *handler = &mMsgHandlerArray->mArray[s]->mObj;
                return uTrue;
            }
        }
    }
    // Reached only when no index could be allocated. The scan gives the same answer, the lowest
    // used slot with the id.
    xui32 bound = mMsgHandlerArray->mScanBound();
    for (xui32 s = 0; s < bound; s++) {
        IpcMsgHandlerArrayEle* e = mMsgHandlerArray->mArray[s];
        if (e->mIsUsed && e->mObj.mMsgID == msgID) {
            *handler = &e->mObj;
            return uTrue;
        }
    }
    return uFalse;
}

// ---------------------------------------------------------------------------
// Completeness and statistics

Boolean IpcEntity::mIsAllConnOK()
{
    // What counts as complete depends on the role: an application needs its relays, direct links,
    // registrations and IPCSM link, a relay only the IPCSM link, and IPCSM only its relays. An
    // unknown role is logged and reported as complete, so it does not hold anything up.
    switch (mChoice) {
    case IpcEntityChoice_App:
        if (mRdmConnOkNum < mRdmConnMaxNum)
            return uFalse;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> mRdmConnOkNum(%d) / mRdmConnMaxNum(%d) OK 1/5",
             (int)mRdmConnOkNum, (int)mRdmConnMaxNum);
        if (mAppDConnOkNum < mAppDConnMaxNum)
            return uFalse;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> mAppDConnOkNum(%d) / mAppDConnMaxNum(%d) OK 2/5",
             (int)mAppDConnOkNum, (int)mAppDConnMaxNum);
        // The link counts alone do not suffice: the flag of each relay must be set too, and one
        // missing flag keeps the entity incomplete.
        for (xui32 i = 0; i < mRdmConnMaxNum; i++)
            if (!mRegRdmInfoOK[i])
                return uFalse;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> mRegRdmInfoOK OK 3/5");
        if (mSmConn == nullptr)
            return uFalse;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> mSmConn is not NULL OK 4/5");
        if (mSmConn->mGetState() != IpcConnState_CONNECTED)
            return uFalse;
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> mSmConn state is CONN OK 5/5");
        return uTrue;
    case IpcEntityChoice_IPCRDM:
        return mSmConn != nullptr && mSmConn->mGetState() == IpcConnState_CONNECTED ? uTrue : uFalse;
    case IpcEntityChoice_IPCSM:
        if (mRdmConnOkNum >= mRdmConnMaxNum)
            return uTrue;
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcEntity::mIsAllConnOK> (%d)/(%d)", (int)mRdmConnOkNum,
             (int)mRdmConnMaxNum);
        return uFalse;
    default:
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcEntity::mIsAllConnOK> invalid choice=%d", (int)mChoice);
        return uTrue;
    }
}

Boolean IpcEntity::mStatisticsReportCb(BkTTm*)
{
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "mStaticsReportCb:");
    // The IPCSM and loop records are filed in neither table, so they are handled on their own.
    // Listening records are passed over throughout.
    if (mSmConn != nullptr && mSmConn->mGetClass() != IpcConnClass_Server)
        mSmConn->mSwitchStat();
    if (mLoopConn != nullptr && mLoopConn->mGetClass() != IpcConnClass_Server)
        mLoopConn->mSwitchStat();
    IpcConnPtrArray* tables[2] = {mRdmConnArray, mAppConnArray};
    for (IpcConnPtrArray* t : tables) {
        xui32 bound = t->mScanBound();
        for (xui32 i = 0; i < bound; i++) {
            IpcConnPtrArrayEle* e = t->mArray[i];
            if (e->mIsUsed && e->mObj != nullptr && e->mObj->mGetClass() != IpcConnClass_Server)
                e->mObj->mSwitchStat();
        }
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// Connection requests and filing

IpcConn* IpcEntity::mRequestConnection(xHostID sysID, xBlockID blkID, xui32 instID, const xc8* localHostName,
                                       void* userPtr, Boolean rcnt, xui32 retryTout, xui32 retryNum,
                                       IpcConnWith with, BkIPvMode ipmode, const xc8* remoteHostName)
{
    IpcPhysicalID phid;
    // The ids become a physical address and the port comes from the configuration, then the
    // overload does the rest. instID is cut to eight bits in both steps.
    phid.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, sysID, blkID, (xui8)instID);
    xui16 port = 0;
    if (!ipcUtilConfig()->GetBlkID2Port(blkID, &port, (xuc8)instID)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
             (unsigned)blkID, (int)instID);
        return nullptr;
    }
    return mRequestConnection(phid, localHostName, userPtr, rcnt, port, retryTout, retryNum, with, ipmode,
                              remoteHostName);
}

// Works in the order slot, record set-up, host names, transport, filing, and a failure gives back
// the slot before null is returned. The record returned belongs to mConnArray, not to the caller,
// and its link has been requested but need not be up yet.
IpcConn* IpcEntity::mRequestConnection(IpcPhysicalID phid, const xc8* localHostName, void* userPtr, Boolean rcnt,
                                       xui16 port, xui32 retryTout, xui32 retryNum, IpcConnWith with,
                                       BkIPvMode ipmode, const xc8* remoteHostName)
{
    IpcConn* conn = mTakeConnSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mReqeustDirectConn> mConnArray->mSet fail");
        return nullptr;
    }
    if (!conn->mConnInit(this, phid, IpcConnChoice_TCP, IpcConnClass_Client, with, rcnt, conn->mConnArrayID, port)) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mReqeustDirectConn> mConnArray->mInitConn fail");
        mReleaseConnSlot(conn);
        return nullptr;
    }
    bool remote = phid.mGetHostID() != mMyPhID.mGetHostID();
    if (!remote) {
        // For a peer on the own host both ends use the loopback name and the entity's own mode;
        // host names and mode from the caller are ignored.
        const xc8* lo = mIpMode == bkIPvModeV6 ? "localhost6" : mIpMode == bkIPvModeV4 ? "localhost" : nullptr;
        if (lo == nullptr) {
            ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mReqeustDirectConn> Unsupported IP version(%d)", (int)mIpMode);
            conn->mConnClean();
            mReleaseConnSlot(conn);
            return nullptr;
        }
        ipmode = mIpMode;
        sCopyName(conn->mReqRemoteHost, sizeof(conn->mReqRemoteHost), lo);
        sCopyName(conn->mReqLocalHost, sizeof(conn->mReqLocalHost), lo);
    } else {
        // A host name from the caller is used with the caller's mode. Without one the
        // configuration supplies the address and may change ipmode through the pointer.
        if (remoteHostName != nullptr && remoteHostName[0] != '\0') {
            sCopyName(conn->mReqRemoteHost, sizeof(conn->mReqRemoteHost), remoteHostName);
        } else if (!ipcUtilConfig()->HostID2IpcAddr(phid.mGetHostID(), &ipmode, conn->mReqRemoteHost,
                                                     (xi32)sizeof(conn->mReqRemoteHost))) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> HostID2IpcAddr(%u) Fail",
                 (unsigned)phid.mGetHostID());
            conn->mConnClean();
            mReleaseConnSlot(conn);
            return nullptr;
        }
        sCopyName(conn->mReqLocalHost, sizeof(conn->mReqLocalHost), localHostName);
    }
    conn->mReqIpMode = ipmode;

    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    opt.mRetryNum = retryNum;
    opt.mRetryTout = retryTout;
    opt.mPri = 1;
    opt.mIsSoftClose = uTrue;
    BkCTCPConn* tcp = nullptr;
    // The record goes along as user pointer so that transport events can be traced back to it. An
    // empty local name is passed as null, and success without a connection counts as failure.
    if (bkCTCPRequestConnection(mCTCPEntity, ipmode, conn->mReqRemoteHost, port,
                                conn->mReqLocalHost[0] != '\0' ? conn->mReqLocalHost : nullptr, 0, conn, &opt,
                                &tcp) != bkRtn_SUCCESS ||
        tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "conn->u.mTCP = mTCPEntity->mRequestConnection(%s,%d) Fail",
             conn->mReqRemoteHost, (int)port);
        conn->mConnClean();
        mReleaseConnSlot(conn);
        return nullptr;
    }
    conn->uc.mTCP = tcp;
    ULOG(LOG_DEB2, MOD_LIBIPCA, kSrc, "conn->u.mTCP = mTCPEntity->mRequestConnection(%s,%d) OK", conn->mReqRemoteHost,
         (int)port);
    if (remote)
        ULOG(LOG_DEB3, MOD_APP, kSrc, "Make request using IP adderess (%s)", conn->mReqRemoteHost);

    // A link with IPCSM is not filed here, as mSmConn is set only after its handshake; filed then
    // stays uTrue.
    Boolean filed = uTrue;
    if (with == IpcConnWith_IPCRDM) {
        filed = mSet2RdmArray(conn);
        if (!filed)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> conn=mSet2RdmArray() Fail. conn(%s)",
                 conn->mPrintInfo());
    } else if (with == IpcConnWith_App) {
        filed = mSet2AppArray(conn);
        if (!filed)
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestConnection> conn=mSet2AppArray() Fail. conn(%s)",
                 conn->mPrintInfo());
    }
    if (!filed) {
        conn->mConnClean();
        mReleaseConnSlot(conn);
        return nullptr;
    }
    conn->mUserPtr = userPtr;
    return conn;
}

// Picks the table and slot from the role. On a relay, links to other hosts sit under the host id,
// so host 5 is slot 5, and links to relays on the own host go to the application table. In other
// roles the relay's instance is the slot.
Boolean IpcEntity::mSet2RdmArray(IpcConn* conn)
{
    xui32 idx;
    if (mChoice == IpcEntityChoice_IPCRDM) {
        if (conn->mPhID.mGetHostID() == mMyPhID.mGetHostID())
            return mSet2AppArray4Rdm(conn);
        idx = conn->mPhID.mGetHostID();
    } else {
        idx = conn->mPhID.mGetInstID();
    }
    IpcConn* p = conn;
    if (mRdmConnArray->mISet(&p, idx) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2RdmArray> conn=mRdmConnArray->mISet(%d) Fail. err(%s)",
             (int)idx, errorData.string);
        return uFalse;
    }
    // mUnfileConn finds the slot again through mArrayID.
    conn->mArrayID = (xi32)idx;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2RdmArray> mRdmConnArray->mISet(%d) OK. conn(%s) (%d)/(%d)",
             (int)idx, conn->mPrintInfo(), (int)mRdmConnArray->mHoldNum, (int)mRdmConnArray->mMaxEleNum);
    return uTrue;
}

// A relay files by address, so that a local process has a fixed slot for its block and instance;
// other roles take any free slot.
Boolean IpcEntity::mSet2AppArray(IpcConn* conn)
{
    return mChoice == IpcEntityChoice_IPCRDM ? mSet2AppArray4Rdm(conn) : mSet2AppArray4Etc(conn);
}

Boolean IpcEntity::mSet2AppArray4Rdm(IpcConn* conn)
{
    // The table is indexed for the own host only: another host's process
    // would take the place of a local one with the same block and instance.
    // Other hosts are reached through their relays.
    if (conn->mPhID.mGetHostID() != mMyPhID.mGetHostID()) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2AppArray4Rdm> host %u is not this relay's host %u, not filed",
             (unsigned)conn->mPhID.mGetHostID(), (unsigned)mMyPhID.mGetHostID());
        return uFalse;
    }
    // Block and instance together give a unique slot as long as the instance is below 256: block
    // 0x12, instance 3 gives 18 * 256 + 3 = 4611.
    xui32    idx = (xui32)conn->mPhID.mGetBlkID() * 256 + conn->mPhID.mGetInstID();
    IpcConn* p = conn;
    if (mAppConnArray->mISet(&p, idx) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2AppArray4Rdm> mAppConnArray->mISet(%d) Fail. (%0x02x_%d) err(%s)",
             (int)idx, (unsigned)conn->mPhID.mGetBlkID(), (int)conn->mPhID.mGetInstID(), errorData.string);
        return uFalse;
    }
    conn->mArrayID = (xi32)idx;
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2AppArray4Rdm> mAppConnArray->mISet(%d) OK. (0x%02x_%d) (%d)/(%d)",
         (int)idx, (unsigned)conn->mPhID.mGetBlkID(), (int)conn->mPhID.mGetInstID(), (int)mAppConnArray->mHoldNum,
         (int)mAppConnArray->mMaxEleNum);
    return uTrue;
}

// Takes the record out of the place where filing put it; its slot in mConnArray is kept. Nothing
// to remove counts as success, and only a failed mReset returns uFalse.
Boolean IpcEntity::mUnfileConn(IpcConn* conn, const char* who)
{
    IpcConnWith with = conn->mGetWith();
    if (with == IpcConnWith_IPCSM) {
        // A record that never became the current IPCSM link, for instance because its handshake
        // did not pass, must not clear the pointer to another one.
        if (mSmConn == conn) {
            mSmConn = nullptr;
            ipcInternalForgetSmRequests(this);
        }
        return uTrue;
    }
    if (with != IpcConnWith_IPCRDM && with != IpcConnWith_App)
        return uTrue;
    // Repeats the table choice of mSet2RdmArray; if the two differed, links between relays of one
    // host would be looked up in the wrong table.
    bool inAppTbl = with == IpcConnWith_App ||
                    (mChoice == IpcEntityChoice_IPCRDM && conn->mPhID.mGetHostID() == mMyPhID.mGetHostID());
    IpcConnPtrArray* tbl = inAppTbl ? mAppConnArray : mRdmConnArray;
    const xc8*       name = inAppTbl ? "mAppConnArray" : "mRdmConnArray";
    // A slot that names another link (filed since) is not ours to free.
    if (conn->mArrayID < 0 || ipcRouteSlot(tbl, (xui32)conn->mArrayID) != conn)
        return uTrue;
    if (!tbl->mReset((xui32)conn->mArrayID)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "%s %s->mReset(%d) Fail. conn(%s) err(%s)", who, name, (int)conn->mArrayID,
             conn->mPrintInfo(), errorData.string);
        return uFalse;
    }
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "%s %s->mReset(%d) OK. conn(%s). (%d)/(%d)", who, name,
             (int)conn->mArrayID, conn->mPrintInfo(), (int)tbl->mHoldNum, (int)tbl->mMaxEleNum);
    return uTrue;
}

// The slot follows no address rule, so the same peer can be filed twice and mFindDirectConn has to
// scan the table.
Boolean IpcEntity::mSet2AppArray4Etc(IpcConn* conn)
{
    IpcConn* p = conn;
    xui32    idx = 0;
    if (mAppConnArray->mSet(&p, nullptr, &idx) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2AppArray4Etc> mAppConnArray->mSet() Fail err(%s)",
             errorData.string);
        return uFalse;
    }
    conn->mArrayID = (xi32)idx;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mSet2AppArray4Etc> mAppConnArray->mSet(%d) OK. conn(%s) (%d)/(%d)",
             (int)idx, conn->mPrintInfo(), (int)mAppConnArray->mHoldNum, (int)mAppConnArray->mMaxEleNum);
    return uTrue;
}
