// The load-distributor client: set-up from the configuration store and the
// HA view, the hub and instance connections, ticks and sending.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <initializer_list>

#include "BASE/Gen/GenFnv.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"

namespace {

const char kSrc[] = "SldcEntity.cpp";

#define SLOG(lev, ...) ULOG(lev, MOD_LIBPS, kSrc, __VA_ARGS__)

// A port system parameter as a decimal number, else the default.
xui16 paramPort(const char* name, xui16 def)
{
    xc8 v[SCFG_NAME_LEN] = {};
    if (scfgGetSysParamValue(name, v, sizeof(v)) != scfgRtnSucc)
        return def;
    // strtoul sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    char*         end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    // Refuses a value without digits, trailing text as in "5060x", zero, and numbers that the cast
    // below would wrap: 70000 would become 4464.
    if (errno != 0 || end == v || *end != '\0' || n == 0 || n > 65535) {
        ULOG_NODE(LOG_MIN, MOD_LIBPS, kSrc, "mGetSLDInfo] %s(%s) is not a port, %u used", name, v, (unsigned)def);
        return def;
    }
    return (xui16)n;
}

// True for a connection that has ended although its record is still pointed to. Callers use it to
// avoid disconnecting twice and to know that a slot may be filled again. The pointer must not be
// null.
Boolean isGone(BkCTCPConn* conn)
{
    return conn->mState == bkCTCPStateCLOSE || conn->mState == bkCTCPStateABORT ||
                   conn->mState == bkCTCPStateCANCEL
               ? uTrue
               : uFalse;
}

// The timer has fired, so its id is forgotten first; otherwise mConnect would try to cancel a
// timer that is already spent.
Boolean retryConnect(BkTTm* tm)
{
    SldcEntity* s = static_cast<SldcEntity*>(tm->mUserPtr);
    s->mConnRetryTmrId = 0;
    s->mConnect();
    return uFalse;
}

} // namespace

// The hub and the instance links are both requested through this pointer. It is static, so
// replacing it changes how every client in the process connects.
SldcReqConnFn SldcEntity::sReqConn = bkCTCPRequestConnection;

// Runs the set-up in order of need and returns at the first failure with mIsValid still false,
// which sldcInit checks. Each resource leaves a mark when acquired, and the destructor goes by
// those marks.
SldcEntity::SldcEntity(SldcInitInfo* info)
{
    // Zero timer ids, null connections and empty slots are what the rest of the class reads as
    // "not there". Wiping the whole object holds only as long as the class has no virtual methods
    // and no members that need their own constructors.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    mInfo = *info;
    // The names are used as C strings later, by strlen and in log lines, so a name that fills its
    // array must still end within it.
    mInfo.mMyBlk.mBlkName[SLD_BLK_NAME_LEN - 1] = '\0';
    mInfo.mSIPLD.mBlkName[SLD_BLK_NAME_LEN - 1] = '\0';

    BkCTCPInitOpt opt;
    if (bkCTCPInitOptSetDefault(&opt) != bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "SldcEntity] bkCTCPInitOptSetDefault() fail");
        return;
    }
    opt.mMaxEleNum = 2;
    opt.mQueueLen = 1048576;
    opt.mHeadLen = SLD_MSG_HEAD_LEN;
    opt.mHandleHead = sldcTCPHeadHandle;
    // Several frames per read, and the answers to them in one write.
    opt.mOnePollRcvNum = SLDC_READ_FRAMES;
    opt.mBuffLen = SLDC_READ_BUFF_LEN;
    // Passing this as the user pointer is what lets clientOf find the client in the read and event
    // handlers.
    if (bkCTCPInit(mInfo.mWorld, bkCTCPEntityHead, sldcTCPReadHandle, sldcTCPEventHandle, this, &opt, &mCTCPEnt) !=
        bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "SldcEntity] bkCTCPInit() fail");
        // Keeps the destructor from destroying an entity that was never set up.
        mCTCPEnt = nullptr;
        return;
    }
    bkCTCPEntitySetBatchRead(mCTCPEnt, uTrue);
    mConnState = bkCTCPStateINIT;
    mFSState = sldcEventTypeOutOfService;

    // The retry timer and both ticks are set on this 100 ms clock, so it has to be ready before
    // the first mConnect.
    if (bkMTmInit(mInfo.mWorld, TTM_100Msec) != bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "SldcEntity] bkTTmInit(100 Msec) fail");
        return;
    }
    if (scfgOpen() != scfgRtnSucc) {
        SLOG(LOG_MIN, "SldEntity] scfgOpen() fail");
        return;
    }
    // Set only after a successful open, so that the destructor closes the store just when this
    // client opened it.
    mScfgOpened = uTrue;
    if (!mGetSLDInfo())
        return;
    // The host id goes into the announcement, and the address found with it is the local end of
    // each connection asked for.
    if (scfgGetMyHostID(&mHostID) != scfgRtnSucc) {
        SLOG(LOG_MIN, "SldcEntity] scfgGetMyHostID fail");
        return;
    }
    if (scfgGetHostIpcAddr(mHostID, &mLocalIPVer, mLocalIP, (xi32)sizeof(mLocalIP)) != scfgRtnSucc) {
        SLOG(LOG_MIN, "SldcEntity] scfgGetHostIpcAddr(%u) fail", (unsigned)mHostID);
        return;
    }
    mIsValid = uTrue;
}

// Works on a half-built client too, since each release is guarded by its own mark. The owner must
// not delete the client from its event handler: the code that called the handler goes on using the
// object.
SldcEntity::~SldcEntity()
{
    // A client is normally kept for the process; one that goes takes its
    // ticks and connections with it so that nothing calls back into it.
    if (mInfo.mWorld != nullptr) {
        for (xui32 id : {mTmrId, mLpTmrId, mConnRetryTmrId})
            if (id != 0)
                bkMTmCancel(mInfo.mWorld, id);
    }
    if (mCTCPEnt != nullptr)
        bkCTCPDestroy(mCTCPEnt);
    if (mScfgOpened)
        scfgClose();
}

// Finds where to connect: the hub port, one port per instance slot and the distributor's virtual
// address. A bad port parameter falls back to its default, while an unknown block or a missing
// address fails the set-up.
Boolean SldcEntity::mGetSLDInfo()
{
    const xc8* ld = mInfo.mSIPLD.mBlkName;
    xBlockID   bid = 0;
    // Only the result counts here: a distributor name that the store does not know ends the set-up
    // at once.
    if (scfgGetBlkID(ld, &bid) != scfgRtnSucc) {
        SLOG(LOG_MIN, "SldEntity] scfgGetBlkID(%s) fail", ld);
        return uFalse;
    }
    mSLD_Port = paramPort("LDDH_PORT", SLDC_DEF_HUB_PORT);

    xc8    lpName[SLD_BLK_NAME_LEN];
    size_t n = strlen(ld);
    // For names starting with I, P or S the instance block has the same name with its last letter
    // replaced by P, so "SLDH" gives "SLDP"; other names use LDSH. Testing n first also keeps n -
    // 1 from wrapping on an empty name.
    if (n > 0 && (ld[0] == 'I' || ld[0] == 'P' || ld[0] == 'S')) {
        memcpy(lpName, ld, n + 1);
        lpName[n - 1] = 'P';
    } else {
        snprintf(lpName, sizeof(lpName), "LDSH");
    }
    xBlockID lpBid = 0;
    if (scfgGetBlkID(lpName, &lpBid) != scfgRtnSucc) {
        SLOG(LOG_MIN, "SldEntity] scfgGetBlkID(%s) fail", lpName);
        return uFalse;
    }
    xui8 lpNum = 0;
    if (scfgGetBlkMaxInstNum(lpBid, &lpNum) != scfgRtnSucc) {
        SLOG(LOG_MIN, "<%s> : scfgGetBlkMaxInstNum(%u,%s) fail.", "mGetSLDInfo", (unsigned)lpBid, lpName);
        return uFalse;
    }
    xui16 base = paramPort("LDSH_PORT", SLDC_DEF_LP_PORT);
    mLpNum = 0;
    // Slot i gets the base port plus i. With base 65534 and four instances, slots 0 and 1 get
    // 65534 and 65535, the others 0, and mLpNum ends as 2. A port of 0 marks a slot that is not
    // used, and mLpNum is the number of slots over which mSend spreads calls.
    for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++) {
        // A slot whose port would pass 65535 is left out.
        mSLP_Port[i] = i < lpNum && base + i <= 65535 ? (xui16)(base + i) : 0;
        if (mSLP_Port[i] != 0)
            mLpNum = i + 1;
        SLOG(LOG_INFO, "<%s> : SLD_Port[%u] = %u", "mGetSLDInfo", i, (unsigned)mSLP_Port[i]);
    }

    if (haOpen() != haRtn_SUCCESS) {
        SLOG(LOG_MIN, "mGetSLDInfo] haOpen fail");
        return uFalse;
    }
    HaVClust vc;
    if (haGetVClust(mInfo.mSIPLD.mVCID, &vc) != haRtn_SUCCESS) {
        SLOG(LOG_MIN, "mGetSLDInfo] haGetVClust(%d) fail", (int)mInfo.mSIPLD.mVCID);
        return uFalse;
    }
    // The count comes from the HA view and is capped at the size of mVIPID, so the loop cannot
    // read past the array.
    xui32 vipNum = vc.mVIPNum < HA_MAX_VIP_PER_VCLUST ? vc.mVIPNum : HA_MAX_VIP_PER_VCLUST;
    // The first virtual IP that has an address is taken and the rest are not looked at. The hub
    // and all instance links share this address and differ only in port.
    for (xui32 v = 0; v < vipNum; v++) {
        HaVClustIp* ip = nullptr;
        if (haGetVClustIp(vc.mVIPID[v], &ip) != haRtn_SUCCESS || ip == nullptr || ip->mIP[0] == '\0')
            continue;
        snprintf(mSLD_IP, sizeof(mSLD_IP), "%s", ip->mIP);
        mSLD_IPVer = ip->mIPvMode;
        return uTrue;
    }
    SLOG(LOG_MIN, "mGetSLDInfo] cannot find LD's virtual IP");
    return uFalse;
}

// --- Connections -------------------------------------------------------------------------

BkRtn SldcEntity::mConnect()
{
    // Safe to call in any state: a link that is up or pending counts as success and no second one
    // is requested. The outcome of a request arrives later in sldcTCPEventHandle.
    if (mSLD_IP[0] == '\0' || mSLD_Port == 0) {
        SLOG(LOG_MIN, "mConnect] invalid para (IP*=%p, port=%d)", (void*)mSLD_IP, (int)mSLD_Port);
        return bkRtn_BADARG;
    }
    if (mConnState == bkCTCPStateCONNECTED) {
        SLOG(LOG_DEB0, "mConnect] already connect(%s)", mConn ? bkCTCPConnPrintInfo(mConn, nullptr, 0) : "");
        return bkRtn_SUCCESS;
    }
    // A second request would leave the first one's connection unowned.
    if (mConn != nullptr && !isGone(mConn)) {
        SLOG(LOG_DEB0, "mConnect] already requested(%s)", bkCTCPConnPrintInfo(mConn, nullptr, 0));
        return bkRtn_SUCCESS;
    }
    // This try takes the place of the waiting one. The id has to be 0 as well, or mArmConnRetry
    // would think a retry is still pending and set none if this request fails.
    if (mConnRetryTmrId != 0) {
        bkMTmCancel(mInfo.mWorld, mConnRetryTmrId);
        mConnRetryTmrId = 0;
    }
    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    BkCTCPConn* conn = nullptr;
    BkRtn rtn = sReqConn(mCTCPEnt, mSLD_IPVer, mSLD_IP, mSLD_Port, mLocalIP, mLocalPort, this, &opt, &conn);
    if (rtn != bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "bkCTCPRequestConnection(%s:%d) fail", mSLD_IP, (int)mSLD_Port);
        // Nothing else would ever ask again.
        mArmConnRetry();
        return rtn;
    }
    // Kept at once, because the event handler tells the hub from an instance link only by
    // comparing with mConn.
    mConn = conn;
    // Only a SIPFS client has instance links. Slots that are still live are left alone, so a new
    // hub request merely fills the gaps.
    if (mInfo.mType == sldPrcTypeSIPFS)
        mLpConnect();
    return bkRtn_SUCCESS;
}

// A nonzero id means that a retry is already waiting, so repeated failures never stack up timers.
// If the timer cannot be set the id stays 0, which lets the next failure try again.
void SldcEntity::mArmConnRetry()
{
    if (mConnRetryTmrId != 0)
        return;
    if (bkMTmSet(mInfo.mWorld, SLDC_CONN_RETRY_MS, 1, retryConnect, this, &mConnRetryTmrId, nullptr, 0, TTM_100Msec,
                 0) != bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "mConnect] bkTTmSet fail");
        mConnRetryTmrId = 0;
    }
}

// Fills each configured slot that has no live connection and leaves the others untouched, so it
// can be called whenever a link is lost. The result is always success: a failed request leaves its
// slot empty for the next call and does not hold up the slots after it.
BkRtn SldcEntity::mLpConnect()
{
    for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++) {
        if (mSLP_Port[i] == 0)
            continue;
        if (mLpConn[i] != nullptr && !isGone(mLpConn[i]))
            continue;
        // Cleared before the request so that mSend passes over the slot until the new link has
        // sent its announcement.
        mLpConnected[i] = uFalse;
        mLpConn[i] = nullptr;
        BkCTCPReqConnOpt opt;
        bkCTCPReqConnOptSetDefault(&opt);
        BkCTCPConn* conn = nullptr;
        if (sReqConn(mCTCPEnt, mSLD_IPVer, mSLD_IP, mSLP_Port[i], mLocalIP, mLocalPort, this, &opt, &conn) !=
            bkRtn_SUCCESS) {
            SLOG(LOG_MIN, "mLpConnect] bkCTCPRequestConnection(%s:%d) fail", mSLD_IP, (int)mSLP_Port[i]);
            continue;
        }
        mLpConn[i] = conn;
    }
    return bkRtn_SUCCESS;
}

// Lets go of the hub link, stops its tick, tells the owner and, if asked, connects again. The
// instance links are not closed, but sendChecks refuses to use them until the hub is back in
// service.
BkRtn SldcEntity::mDisconnect(Boolean isReconnect)
{
    if (mConn != nullptr && !isGone(mConn) && bkCTCPRequestDisConn(mCTCPEnt, mConn) != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mDisconnect]  bkCTCPRequestDisConn fail");
    // Forgotten before the owner is called, so a send from its handler is refused. Later events of
    // the old connection no longer match the hub and cannot disturb its successor.
    mConn = nullptr;
    if (mTmrId != 0) {
        if (bkMTmCancel(mInfo.mWorld, mTmrId) != bkRtn_SUCCESS)
            SLOG(LOG_MIN, "mDisconnect] bkTTmCancel(TmrId:%d) fail", (int)mTmrId);
        mTmrId = 0;
    }
    if (mFSState == sldcEventTypeInService) {
        // The owner may send from its handler: it must see the new state.
        mFSState = sldcEventTypeOutOfService;
        if (mInfo.mEventHandler != nullptr)
            mInfo.mEventHandler(this, sldcEventTypeOutOfService, mInfo.mUserPtr);
    }
    // Must come before mConnect, which takes CONNECTED to mean there is nothing to do and would
    // return without asking.
    mConnState = bkCTCPStateCLOSE;
    if (!isReconnect)
        return bkRtn_SUCCESS;
    return mConnect();
}

// Empties all slots whatever the transport answers and asks for nothing new. The ports stay, so a
// later mLpConnect can fill the slots again.
BkRtn SldcEntity::mLpDisconnect()
{
    for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++) {
        if (mLpConn[i] != nullptr && !isGone(mLpConn[i]))
            bkCTCPRequestDisConn(mCTCPEnt, mLpConn[i]);
        mLpConn[i] = nullptr;
        mLpConnected[i] = uFalse;
    }
    return bkRtn_SUCCESS;
}

BkRtn SldcEntity::mLpReConnect(xui32 idx)
{
    // The index is checked before it is used on the port array; the order of these tests matters.
    if (mInfo.mType != sldPrcTypeSIPFS || idx >= SLDC_MAX_LP_NUM || mSLP_Port[idx] == 0)
        return bkRtn_BADARG;
    if (mLpConn[idx] != nullptr && !isGone(mLpConn[idx]) && bkCTCPRequestDisConn(mCTCPEnt, mLpConn[idx]) != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mLpReConnect] bkCTCPRequestDisConn fail Lp Idx[%u]", idx);
    mLpConnected[idx] = uFalse;
    mLpConn[idx] = nullptr;
    // Goes over all slots, so other links that have ended are asked for again along with this one.
    return mLpConnect();
}

xi32 SldcEntity::mLpFind(BkCTCPConn* conn)
{
    // Empty slots hold null, so without this test a null connection would match the first empty
    // slot.
    if (conn == nullptr)
        return -1;
    for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++)
        if (mLpConn[i] == conn)
            return (xi32)i;
    return -1;
}

// --- Ticks --------------------------------------------------------------------------------

Boolean SldcEntity::mSetTmr()
{
    Boolean ok = uTrue;
    // The old tick is cancelled first so that only one runs at a time; calling this again simply
    // starts a fresh period.
    if (mTmrId != 0)
        bkMTmCancel(mInfo.mWorld, mTmrId);
    mTmrId = 0;
    if (bkMTmSet(mInfo.mWorld, SLDC_TICK_MS, 0, sldcTTmHandle, this, &mTmrId, nullptr, 0, TTM_100Msec, 0) !=
        bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "mSetTmr] bkTTmSet fail");
        mTmrId = 0;
        ok = uFalse;
    }
    // Cleared with the restart, so that silence is measured from now and not carried over from an
    // earlier link.
    mMsgCnt = 0;
    mWatchdogCnt = 0;
    return ok;
}

// The instance links' counterpart of mSetTmr. As one tick covers all slots, restarting it clears
// the counts of each of them.
Boolean SldcEntity::mLpSetTmr()
{
    Boolean ok = uTrue;
    if (mLpTmrId != 0)
        bkMTmCancel(mInfo.mWorld, mLpTmrId);
    mLpTmrId = 0;
    if (bkMTmSet(mInfo.mWorld, SLDC_TICK_MS, 0, sldcLpTTmHandle, this, &mLpTmrId, nullptr, 0, TTM_100Msec, 0) !=
        bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "mLpSetTmr] bkTTmSet fail");
        mLpTmrId = 0;
        ok = uFalse;
    }
    memset(mLpMsgCnt, 0, sizeof(mLpMsgCnt));
    memset(mLpWatchdogCnt, 0, sizeof(mLpWatchdogCnt));
    return ok;
}

// --- Sending -------------------------------------------------------------------------------

void SldcEntity::sMkSldMsgVersion(SldMsgVersion* ver)
{
    memcpy(ver->mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
    ver->mVerNum = SLD_MSG_VER;
    ver->mPatch = SLD_MSG_PATCH;
}

Boolean SldcEntity::sChkSldMsgVersion(const SldMsgVersion* ver)
{
    // The mark is not compared: a distributor may send another.
    return ver->mVerNum == SLD_MSG_VER && ver->mPatch == SLD_MSG_PATCH ? uTrue : uFalse;
}

// Rebuilds the announcement in mMsg, which the watchdogs share: watchdogIn changes the type and
// sets the length to 0, so both have to be written again each time.
void SldcEntity::mMkPrcInfo()
{
    mMsg.mHead.mMsgType = sldMsgTypePrcInfo;
    mMsg.mHead.mLen = SLD_PRC_INFO_LEN;
    mMsg.mHead.mUserIdx = 0;
    memset(&mMsg.mPrcInfo, 0, sizeof(mMsg.mPrcInfo));
    mMsg.mPrcInfo.mPrcType = mInfo.mType;
    mMsg.mPrcInfo.mIMSEntType = mInfo.mIMSEntType;
    mMsg.mPrcInfo.mHostID = mHostID;
    memcpy(mMsg.mPrcInfo.mBlkName, mInfo.mMyBlk.mBlkName, SLD_BLK_NAME_LEN);
}

// Goes through mSend, which lets this type pass while out of service, because the answer to it is
// what brings the client into service.
BkRtn SldcEntity::mSendPrcInfo()
{
    mMkPrcInfo();
    BkRtn rtn = mSend(reinterpret_cast<SldMsg*>(&mMsg));
    if (rtn != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mSendPrcInfo] PrcInfo fail");
    return rtn;
}

// Sends straight to the given connection, because mSend would route an announcement to the hub.
// The version and destination that sendChecks normally fills in are therefore written here.
BkRtn SldcEntity::mSendPrcInfo2Lp(BkCTCPConn* conn)
{
    mMkPrcInfo();
    sMkSldMsgVersion(&mMsg.mHead.mMsgVer);
    mMsg.mHead.mSrc.mVC = mInfo.mMyBlk.mVCID;
    mMsg.mHead.mSrc.mInst = mInfo.mMyBlk.mInstID;
    mMsg.mHead.mDest.mVC = mInfo.mSIPLD.mVCID;
    mMsg.mHead.mDest.mInst = mInfo.mSIPLD.mInstID;
    BkRtn rtn = bkCTCPConnSend(conn, reinterpret_cast<xc8*>(&mMsg), sizeof(mMsg), uTrue);
    if (rtn != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mSendPrcInfo2Lp] bkCTCPConnSend fail");
    return rtn;
}

namespace {

// A watchdog is a bare header; the body keeps the announcement.
SldMsg* watchdogIn(SldcMsg& m)
{
    m.mHead.mMsgType = sldMsgTypeWatchdog;
    m.mHead.mLen = 0;
    m.mHead.mUserIdx = 0;
    return reinterpret_cast<SldMsg*>(&m);
}

} // namespace

// Refused by mSend unless the hub is in service. The caller has raised the silence count by then,
// so a refusal does not prolong a dead link.
BkRtn SldcEntity::mSendWatchdog()
{
    BkRtn rtn = mSend(watchdogIn(mMsg));
    if (rtn != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mSendWatchdog] Watchdog fail");
    return rtn;
}

// Depends on an earlier mMkPrcInfo: the indexed mSend reads the process type that the announcement
// left in mMsg behind the header.
BkRtn SldcEntity::mLpSendWatchdog(xui32 idx)
{
    BkRtn rtn = mSend(watchdogIn(mMsg), idx);
    if (rtn != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "mSendWatchdog] Watchdog fail");
    return rtn;
}

namespace {

// The checks every send makes before it touches the message.
BkRtn sendChecks(SldcEntity* s, SldMsg* msg)
{
    if (msg == nullptr || s->mConn == nullptr) {
        SLOG(LOG_MIN, "mSend] invalid para (SldMsg*=%p, BkCTCPConn*=%p)", (void*)msg, (void*)s->mConn);
        return bkRtn_BADARG;
    }
    if (s->mConnState != bkCTCPStateCONNECTED) {
        SLOG(LOG_MIN, "mSend] ConnState(%s) isn't CONNECTED", bkCTCPState2Str(s->mConnState, nullptr));
        return bkRtn_BADARG;
    }
    // The announcement is the one exception, as service starts only with its answer.
    if (s->mFSState != sldcEventTypeInService && msg->mHead.mMsgType != sldMsgTypePrcInfo) {
        SLOG(LOG_MIN, "mSend] FSState is OUT-OF-SERVICE");
        return bkRtn_BADARG;
    }
    SldcEntity::sMkSldMsgVersion(&msg->mHead.mMsgVer);
    msg->mHead.mDest.mVC = s->mInfo.mSIPLD.mVCID;
    msg->mHead.mDest.mInst = s->mInfo.mSIPLD.mInstID;
    return bkRtn_SUCCESS;
}

// The frame as the transport takes it; a length that does not fit is
// refused here, where it would otherwise wrap.
BkRtn sendFrame(BkCTCPConn* conn, SldMsg* msg)
{
    xui64 total = (xui64)SLD_MSG_HEAD_LEN + msg->mHead.mLen;
    if (total > BK_CTCP_MAX_MSG_LEN) {
        SLOG(LOG_MIN, "mSend] too long (frame len:%llu > max:%u)", (unsigned long long)total,
             (unsigned)BK_CTCP_MAX_MSG_LEN);
        return bkRtn_BADARG;
    }
    return bkCTCPConnSend(conn, reinterpret_cast<xc8*>(msg), (xui32)total, uTrue);
}

// FNV-1a of the Call-ID's value in an encoded message, read in one walk over
// its header lines; the hash of nothing when it has none.
xui32 callIdHash(const xc8* text, xui32 len)
{
    // Starts after the first newline, so the request or status line is not taken for a header.
    // Text without a newline gives the hash of nothing.
    GenFnv1a32  h;
    const xc8*  end = text + len;
    const void* nl = memchr(text, '\n', len);
    for (const xc8* p = nl ? static_cast<const xc8*>(nl) + 1 : end; p < end;) {
        const xc8* line = p;
        nl = memchr(p, '\n', (size_t)(end - p));
        const xc8* eol = nl ? static_cast<const xc8*>(nl) : end;
        p = eol + 1;
        if (eol > line && eol[-1] == '\r')
            eol--;
        if (eol == line)
            break; // the blank line: no Call-ID
        // Setting bit 0x20 lowers an ASCII letter, so both cases of the compact form "i" and of
        // "Call-ID" are recognised.
        xc8 c = (xc8)(line[0] | 0x20);
        const xc8* v;
        if (c == 'i')
            v = line + 1;
        else if (c == 'c' && eol - line >= 7 && strncasecmp(line, "call-id", 7) == 0)
            v = line + 7;
        else
            continue;
        while (v < eol && (*v == ' ' || *v == '\t'))
            v++;
        if (v == eol || *v != ':')
            continue;
        v++;
        while (v < eol && (*v == ' ' || *v == '\t'))
            v++;
        // Blanks around the value are left out, so "i:abc" and "Call-ID: abc " hash alike and stay
        // on the same link.
        while (eol > v && (eol[-1] == ' ' || eol[-1] == '\t'))
            eol--;
        h.mAdd(v, (xui32)(eol - v));
        break;
    }
    return h.mH;
}

} // namespace

// Outgoing SIP messages over UDP go to an instance link, everything else to the hub. For SIP
// messages and the two control types handled here the body length is worked out from the message's
// own counts; other types go out with the length their maker set.
BkRtn SldcEntity::mSend(SldMsg* msg)
{
    BkRtn rtn = sendChecks(this, msg);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    BkCTCPConn* conn = mConn;
    xi32        lp = -1;
    switch (msg->mHead.mMsgType) {
    case sldMsgTypeOutSIPMsg: {
        xui32 n = msg->mOutMsg.mSIPMsgLen;
        // Checked before the sum below, so that an absurd length cannot wrap around to a small
        // one.
        if (n > SLD_MAX_SIP_MSG_LEN) {
            SLOG(LOG_MIN, "mSend] too long (SIP msg len:%u > max:%u)", n, SLD_MAX_SIP_MSG_LEN);
            return bkRtn_BADARG;
        }
        msg->mHead.mLen = n + SLD_OUT_SIP_HEAD_LEN;
        if (msg->mOutMsg.mProt != sldTpProtUDP)
            break;
        // One call's messages keep to one link, so they arrive in the order
        // sent; calls spread over the configured links, and a call whose
        // link is out of service takes the next one in service.
        xui32 start = callIdHash(msg->mOutMsg.mSIPMsg, n) % (mLpNum != 0 ? mLpNum : SLDC_MAX_LP_NUM);
        // Visits each slot once from the call's own. With four links and a hash of 10 the start is
        // 10 % 4 = 2; if slot 2 is down, 3 is tried, then the higher slots, then 0 and 1. When
        // slot 2 is back, the call returns to it.
        for (xui32 k = 0; k < SLDC_MAX_LP_NUM; k++) {
            xui32 i = (start + k) % SLDC_MAX_LP_NUM;
            if (mLpConnected[i] && mLpConn[i] != nullptr) {
                lp = (xi32)i;
                break;
            }
        }
        if (lp < 0) {
            SLOG(LOG_WARN, "mSend] LP conn's are out of service");
            return bkRtn_BADARG;
        }
        conn = mLpConn[lp];
        break;
    }
    case sldMsgTypeCtrlTbl:
        if (msg->mCtrlTbl.mKeyNum > SLD_MAX_TBL_KEY_NUM) {
            SLOG(LOG_MIN, "mSend] too many (key num:%u > max:%u)", msg->mCtrlTbl.mKeyNum, SLD_MAX_TBL_KEY_NUM);
            return bkRtn_BADARG;
        }
        // Covers only the keys in use and not the whole table, so the caller must have set mKeyNum
        // before sending.
        msg->mHead.mLen = 12 + (xui32)sizeof(SldTblKeyInfo) * msg->mCtrlTbl.mKeyNum;
        break;
    case sldMsgTypeCtrlAllowIP:
        if (msg->mCtrlAllowIP.mNum > SLD_MAX_ALLOW_IP_NUM) {
            SLOG(LOG_MIN, "mSend] too many (CtrlAllowIP.mNum:%d > max:%d)", (int)msg->mCtrlAllowIP.mNum,
                 (int)SLD_MAX_ALLOW_IP_NUM);
            return bkRtn_BADARG;
        }
        // As with the keys, only the addresses counted by mNum are sent.
        msg->mHead.mLen = 16 + SLD_IP_ADDR_LEN * msg->mCtrlAllowIP.mNum;
        break;
    default:
        break;
    }
    Boolean isWatchdog = msg->mHead.mMsgType == sldMsgTypeWatchdog ? uTrue : uFalse;
    rtn = sendFrame(conn, msg);
    if (rtn != bkRtn_SUCCESS) {
        SLOG(LOG_MIN, "mSend] bkCTCPConnSend fail");
        return rtn;
    }
    // A watchdog is left out because it would hide the silence it is meant to probe: the next tick
    // would find mMsgCnt at 1 and reset the watchdog count.
    if (!isWatchdog) {
        if (lp < 0)
            mMsgCnt++;
        else
            mLpMsgCnt[lp]++;
    }
    return bkRtn_SUCCESS;
}

// Sends to one given instance, with no choice of another link, and does not count the message as
// traffic. sendChecks still looks at the hub, so nothing goes out here unless the hub is in
// service.
BkRtn SldcEntity::mSend(SldMsg* msg, xui32 idx)
{
    BkRtn rtn = sendChecks(this, msg);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    if (idx >= SLDC_MAX_LP_NUM || mLpConn[idx] == nullptr) {
        SLOG(LOG_WARN, "mSend] LP conn's are out of service");
        return bkRtn_BADARG;
    }
    // The announcement's kind, still in the prepared message.
    if (msg->mPrcInfo.mPrcType != sldPrcTypeSIPFS || !mLpConnected[idx]) {
        SLOG(LOG_MIN, "mSend] Lp Idx[%u] is out of service", idx);
        return bkRtn_BADARG;
    }
    return sendFrame(mLpConn[idx], msg);
}

// --- Debug printer ----------------------------------------------------------------------

void SldcEntity::mSldMsgPrint(SldMsg* msg)
{
    // Leaves before any formatting when the debug level is off, so the call costs little in normal
    // running.
    if (msg == nullptr || !ULOG_ON(LOG_DEB3, MOD_LIBPS))
        return;
    SldMsgHeader* h = &msg->mHead;
    xi32          type = h->mMsgType;
    if (type < sldMsgTypePrcInfo || type >= sldMsgType_MAX) {
        SLOG(LOG_WARN, "NOT DEFINED SldMsgType(%d)", (int)type);
        return;
    }
    if (type != sldMsgTypeWatchdog)
        SLOG(LOG_DEB3, "MsgType:%d(%s) Len:%d Index:%d Src:%d/%d Dest:%d/%d", (int)type, STR_SldMsgType(type),
             (int)h->mLen, (int)h->mUserIdx, (int)h->mSrc.mVC, (int)h->mSrc.mInst, (int)h->mDest.mVC,
             (int)h->mDest.mInst);
    // The width bounds the read to the field, which then needs no terminating null.
    auto addr = [](const char* name, const SldTpAddr& a) {
        SLOG(LOG_DEB3, "%s : %.*s:%u", name, (int)SLD_IP_ADDR_LEN, a.mIPAddr, (unsigned)a.mPort);
    };
    // Only what the body the header announces holds is read.
    switch (type) {
    case sldMsgTypeCtrlLocExtTp: {
        if (h->mLen < sizeof(SldCtrlLocExtTp))
            return;
        SldCtrlLocExtTp* b = &msg->mLocalExtTp;
        SLOG(LOG_DEB3, "*** SldCtrlLocExtTp ***");
        SLOG(LOG_DEB3, "mIsUE : %d", (int)b->mIsUE);
        SLOG(LOG_DEB3, "mIsSigComp : %d", (int)b->mIsSigComp);
        SLOG(LOG_DEB3, "mIsAcceptAll : %d", (int)b->mIsAcceptAll);
        SLOG(LOG_DEB3, "mIMSEntType : %d", (int)b->mIMSEntType);
        SLOG(LOG_DEB3, "mProt : %s", STR_SldTpProt(b->mProt));
        SLOG(LOG_DEB3, "mIPver : %d", (int)b->mIPver);
        addr("mClose", b->mClose);
        addr("mListen", b->mListen);
        break;
    }
    case sldMsgTypeCtrlTbl: {
        // Only the first key is printed, so the body must hold at least that one, whatever mKeyNum
        // says.
        if (h->mLen < 12 + sizeof(SldTblKeyInfo))
            return;
        SldCtrlTbl* b = &msg->mCtrlTbl;
        SLOG(LOG_DEB3, "*** SldCtrlTbl ***");
        SLOG(LOG_DEB3, "mCtrlType : %d", (int)b->mCtrlType);
        SLOG(LOG_DEB3, "mSIPFS : %d/%d", (int)b->mSIPFS.mVC, (int)b->mSIPFS.mInst);
        SLOG(LOG_DEB3, "mKeyNum : %u", b->mKeyNum);
        SLOG(LOG_DEB3, "mIsWCard : %d", (int)b->mKeyInfo[0].mIsWCard);
        SLOG(LOG_DEB3, "mKey : %.*s", (int)SLD_KEY_LEN, b->mKeyInfo[0].mKey);
        SLOG(LOG_DEB3, "mVDN : %.*s", (int)SLD_VDN_LEN, b->mKeyInfo[0].mVDN);
        break;
    }
    case sldMsgTypeInSIPMsg: {
        // The fixed part is enough here, as the text of an incoming message is not printed, only
        // its length.
        if (h->mLen < SLD_IN_SIP_HEAD_LEN)
            return;
        SldInSIPMsg* b = &msg->mInMsg;
        SLOG(LOG_DEB3, "*** SldInSIPMsg ***");
        SLOG(LOG_DEB3, "mProt : %s", STR_SldTpProt(b->mProt));
        SLOG(LOG_DEB3, "mIPver : %d", (int)b->mIPver);
        addr("mSrc", b->mSrc);
        addr("mDest", b->mDest);
        SLOG(LOG_DEB3, "mIMSEntType : %d", (int)b->mIMSEntType);
        SLOG(LOG_DEB3, "mIsOrig : %d", (int)b->mIsOrig);
        SLOG(LOG_DEB3, "mIsExistXDI : %d", (int)b->mIsExistXDI);
        SLOG(LOG_DEB3, "mIsSigComp : %d", (int)b->mIsSigComp);
        SLOG(LOG_DEB3, "mIsWCardMatch : %d", (int)b->mIsWCardMatch);
        SLOG(LOG_DEB3, "mVDN : %.*s", (int)SLD_VDN_LEN, b->mVDN);
        SLOG(LOG_DEB3, "mSIPMsgLen : %u", b->mSIPMsgLen);
        break;
    }
    case sldMsgTypeOutSIPMsg: {
        if (h->mLen < SLD_OUT_SIP_HEAD_LEN)
            return;
        SldOutSIPMsg* b = &msg->mOutMsg;
        SLOG(LOG_DEB3, "*** SldOutSIPMsg ***");
        SLOG(LOG_DEB3, "mProt : %s", STR_SldTpProt(b->mProt));
        SLOG(LOG_DEB3, "mIPver : %d", (int)b->mIPver);
        addr("mSrc", b->mSrc);
        addr("mDest", b->mDest);
        SLOG(LOG_DEB3, "mIsSigComp : %d", (int)b->mIsSigComp);
        SLOG(LOG_DEB3, "mDSCP : %u", (unsigned)b->mDSCP);
        SLOG(LOG_DEB3, "mSIPMsgLen : %u", b->mSIPMsgLen);
        // Credentials in the text never reach the log.
        static xc8 masked[SLD_MAX_SIP_MSG_LEN + 1];
        // The length field is cut twice, to what the buffer takes and to what the body holds: a
        // claimed 500 bytes in a body with room for 300 prints 300. The size test at the top of
        // this case keeps the subtraction from going below zero.
        xui32      n = b->mSIPMsgLen;
        if (n > SLD_MAX_SIP_MSG_LEN)
            n = SLD_MAX_SIP_MSG_LEN;
        if (SLD_OUT_SIP_HEAD_LEN + n > h->mLen)
            n = h->mLen - SLD_OUT_SIP_HEAD_LEN;
        // The buffer is static, so its content lasts only until the next message printed, and two
        // threads must not print at the same time.
        sipMsgUtilLogText(b->mSIPMsg, n, masked, sizeof(masked));
        SLOG(LOG_DEB3, "mSIPMsg : %s", masked);
        break;
    }
    case sldMsgTypeReg:
    case sldMsgTypeDereg:
        if (h->mLen < sizeof(SldReg))
            return;
        SLOG(LOG_DEB3, "%s", type == sldMsgTypeReg ? "*** SldReg ***" : "*** SldDereg ***");
        SLOG(LOG_DEB3, "mSubs : %.*s", (int)SLD_SUBS_LEN, msg->mReg.mSubs);
        break;
    default:
        break;
    }
}
