// Direct connections on request, disconnects on request and the lookup of a
// direct connection by address.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Opens and closes single links on request and finds one by its address. A request settles the
// port here and leaves slot, transport and filing to mRequestConnection. A disconnect by ids looks
// up the record and passes it to the overload that takes a record, which stops the retry timer,
// lets go of the transport, unfiles the record and gives its slot back, in that order. After that
// succeeds the record pointer must not be used any more.
static const char* const kSrc = "IpcDirect.cpp";

IpcConn* IpcEntity::mRequestDirectConn(IpcAddrID addr, const xc8* localHostName, void* userPtr, Boolean rcnt,
                                       xui32 retryTout, xui32 retryNum, IpcConnWith with, BkIPvMode ipmode,
                                       const xc8* remoteHostName, xui16 port)
{
    // The steps below read host, block and instance from the address, which is why another kind is
    // refused.
    if (addr.mGetChoice() != IpcAddrChoice_Physical) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "mRequestDirectConn : not supported address[%s]", ipcUtilAddrID2Str(addr));
        return nullptr;
    }
    IpcPhysicalID phid;
    phid.value = addr.value;
    bool local = phid.mGetHostID() == mMyPhID.mGetHostID();
    // A peer on the own host listens where the configuration says, whatever
    // the caller asked.
    if (local || port == 0) {
        // The lookup overwrites port: a local peer asked for on port 9000 still gets the
        // configured one, while a remote peer keeps a port that is not 0.
        if (!ipcUtilConfig()->GetBlkID2Port(phid.mGetBlkID(), &port, phid.mGetInstID())) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDirectConn> xCO_GetBlkID2Port(0x%x, %d) Fail",
                 (unsigned)phid.mGetBlkID(), (int)phid.mGetInstID());
            return nullptr;
        }
    }
    ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcEntity::mReqeustDirectConn> port(%d)", (int)port);
    // mRequestConnection refuses these modes for a local peer too, but only after it has taken a
    // slot.
    if (local && mIpMode != bkIPvModeV4 && mIpMode != bkIPvModeV6) {
        ULOG(LOG_CRIT, MOD_LIBIPCA, kSrc, "<mInitLocalSvConn> Unsupported IP version(%d)", (int)mIpMode);
        return nullptr;
    }
    if (!local)
        ULOG(LOG_DEB3, MOD_APP, kSrc, "%s >> hname is (%s)", "mRequestDirectConn",
             remoteHostName != nullptr ? remoteHostName : "");
    return mRequestConnection(phid, localHostName, userPtr, rcnt, port, retryTout, retryNum, with, ipmode,
                              remoteHostName);
}

Boolean IpcEntity::mRequestDisConn(xHostID sysID, xBlockID blkID, xui32 instID)
{
    if (instID == IPC_INST_ALL || instID == IPC_INST_NOTSPEC) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> not permitted instID(%d)", (int)instID);
        return uFalse;
    }
    IpcConn* conn = mFindConn(sysID, blkID, instID);
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> mFindConn(%d,%d,%d) Fail", (int)sysID,
             (int)blkID, (int)instID);
        return uFalse;
    }
    // On failure the record still holds its slot, so it can be printed here.
    if (!mRequestDisConn(conn)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> mRequestDisConn() Fail. conn(%s)",
             conn->mPrintInfo());
        return uFalse;
    }
    return uTrue;
}

Boolean IpcEntity::mRequestDisConn(IpcConn* conn)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> Invalid NULL input");
        return uFalse;
    }
    // The timer goes first, before anything else is changed: if it cannot be cancelled, the record
    // is left whole.
    if (conn->mRetryTmID != 0) {
        if (bkTTmCancel(conn->mRetryTmID) != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> skPTmCancel(%d) Fail", (int)conn->mRetryTmID);
            return uFalse;
        }
        conn->mRetryTmID = 0;
    }
    switch (conn->mGetChoice()) {
    // mInitLoopConn files its record in no table, so there is nothing to unfile.
    case IpcConnChoice_Loop:
        conn->mConnClean();
        mReleaseConnSlot(conn);
        return uTrue;
    case IpcConnChoice_TCP:
        if (conn->uc.mTCP != nullptr) {
            BkCTCPConn* tcp = conn->uc.mTCP;
            // Nothing the transport reports from here on is the record's.
            conn->uc.mTCP = nullptr;
            // The user pointer is the record itself, handed over when the link was requested. It
            // is cleared before the disconnect so that no closing event leads to a record whose
            // slot is about to be released.
            bkCTCPConnSetUserPtr(tcp, nullptr);
            bkCTCPRequestDisConn(mCTCPEntity, tcp);
        } else {
            ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> conn was already make_closed ... conn=%s",
                 conn->mPrintInfo());
        }
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mRequestDisConn> Invalid conn choice(%d)",
             (int)conn->mGetChoice());
        return uFalse;
    }

    IpcConnWith with = conn->mGetWith();
    // An unknown kind is only logged; the record is still cleaned and released below.
    if (with != IpcConnWith_IPCSM && with != IpcConnWith_IPCRDM && with != IpcConnWith_App)
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcEntity::mRequestDisConn> invalid with=%d", (int)with);
    else if (!mUnfileConn(conn, "<IpcEntity::mRequestDisConn>"))
        return uFalse;
    // mInitializeSvConn refuses to start while this pointer is set.
    if (mEtcSvConn == conn)
        mEtcSvConn = nullptr;
    conn->mConnClean();
    mReleaseConnSlot(conn);
    return uTrue;
}

IpcConn* IpcEntity::mFindDirectConn(IpcAddrID addr)
{
    // The table is null when construction stopped early; a bound of 0 then skips the search.
    xui32 bound = mAppConnArray != nullptr ? mAppConnArray->mScanBound() : 0;
    for (xui32 i = 0; i < bound; i++) {
        IpcConn* c = ipcRouteSlot(mAppConnArray, i);
        if (c != nullptr && ipcRouteSameAddr(c->mPhID.value, addr.value))
            return c;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mFindDirectConn> conn find fail. mAppConnArray (%d)/(%d) addr[%s]",
         (int)(mAppConnArray != nullptr ? mAppConnArray->mHoldNum : 0), (int)bound, ipcUtilAddrID2Str(addr));
    return nullptr;
}
