// The process object's lookups of its own clusters and shared-table ids.
#include "Bcm/BcmMain.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "CFS/HA/Ha/Ha.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"

namespace {
const char* const kSrc = "BcmMain";
}

// Set by bcmMainMakeBlank and cleared by bcmMainDropBlank. The message handlers read it without a
// null test, so it must be set before they can run.
BcmMain* BcmMain::sInstance = nullptr;

// Installs one engine per type. A repeated call for an installed type succeeds without looking at
// the new table's contents, so the first table stays in force.
Boolean BcmMain::mInitBcsm(B_bcsmType type, const BcsmPicFunc* pPicFuncTbl, xui32 picNum)
{
    static const xc8* const fn = "mInitBcsm";
    if (pPicFuncTbl == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : PIC table of %s is NULL", fn, STR_B_bcsmType(type));
        return uFalse;
    }
    if (type < 0 || type >= BCSM_TYPE_max) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown bcsm type(%d)", fn, (int)type);
        return uFalse;
    }
    if (mBcsm[type] != nullptr)
        return uTrue;
    BcmBcsm* e = new BcmBcsm();
    mBcsm[type] = e;
    if (!e->mInit(type, pPicFuncTbl, picNum)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FAIL BcmBcsm.mInit()", fn);
        // No engine without a table: a later install may still succeed.
        mBcsm[type] = nullptr;
        delete e;
        return uFalse;
    }
    return uTrue;
}

// Returns the process object's one buffer, so the message must be sent before the next call
// overwrites it. The caller must keep bodyLen within mBody. Header fields not assigned here keep
// their earlier contents.
IpcMsg* BcmMain::mMakeIpcMsg(xui32 msgId, xui32 bodyLen, IpcAddrID dest)
{
    memset(mIpcMsg.mBody, 0, bodyLen);
    mIpcMsg.mHead.mMsgID = msgId;
    mIpcMsg.mHead.mBodyLen = bodyLen;
    mIpcMsg.mHead.mSrcID = mMyPhID;
    mIpcMsg.mHead.mDestID = dest;
    return &mIpcMsg;
}

xi32 BcmMain::mAssignTblID()
{
    // Block 3 with sequence 5 gives 0x03FF0005. The sequence must stay within the low 16 bits to
    // remain distinct from the fixed 0xff above it.
    xui32 id = ((xui32)mBlkID << 24) | (0xffu << 16) | mTblSeq;
    mTblSeq++;
    return (xi32)id;
}

// Returns the first cluster whose active host is this one. If none is, the last cluster examined
// is returned: with clusters 4 and 7 both active elsewhere, the result is 7. With no clusters it
// is 0.
xui8 BcmMain::mGetClustId()
{
    xui8        id = 0;
    const xui32 n = mClustNum < BCM_MAX_CLUST ? mClustNum : BCM_MAX_CLUST;
    for (xui32 i = 0; i < n; i++) {
        id = mClustInfo[i].mVClustID;
        xHostID host = 0;
        if (haGetActHostID(id, &host) == haRtn_SUCCESS && host == mMyIpcID.ipcid_s.mHostID)
            return id;
    }
    return id;
}

// Remembers the last cluster found, since callers tend to ask for one repeatedly. The result
// points into mClustInfo, so changes made through it are seen by everyone.
BcmClustInfo* BcmMain::mGetClustInfo(xui32 vcID)
{
    if (mCacheClust != nullptr && mCacheClustId == vcID)
        return mCacheClust;
    const xui32 n = mClustNum < BCM_MAX_CLUST ? mClustNum : BCM_MAX_CLUST;
    for (xui32 i = 0; i < n; i++) {
        // Id 0 stays absent: the cache's empty state is id 0.
        if (vcID != 0 && mClustInfo[i].mVClustID == vcID) {
            mCacheClustId = vcID;
            mCacheClust = &mClustInfo[i];
            return mCacheClust;
        }
    }
    mCacheClustId = 0;
    mCacheClust = nullptr;
    return nullptr;
}

Boolean BcmMain::mIsInService(xui32 vcID)
{
    BcmClustInfo* ci = mGetClustInfo(vcID);
    if (ci == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : I have no clustID(%u)", "mIsInService", (unsigned)vcID);
        return uFalse;
    }
    return haStatusIsAct(ci->mHaStatus) ? uTrue : uFalse;
}

// Compares address text and port with both transport entries of the cluster. *pTpId is written
// only on a match and may be omitted by passing null.
Boolean BcmMain::mFindTp(xui32 vcID, SldTpAddr tpAddr, SipTpId* pTpId)
{
    BcmClustInfo* ci = mGetClustInfo(vcID);
    if (ci == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : I have no clustID(%u)", "mFindTp", (unsigned)vcID);
        return uFalse;
    }
    // The address comes from the load distributor and need not be terminated.
    const size_t ipLen = strnlen(tpAddr.mIPAddr, sizeof(tpAddr.mIPAddr));
    for (xui32 i = 0; i < 2; i++) {
        const SipAddress& la = ci->mTpInfo[i].mLocalAddr;
        if (la.mPort == tpAddr.mPort && memcmp(la.mHost.mValue, tpAddr.mIPAddr, ipLen) == 0 &&
            la.mHost.mValue[ipLen] == '\0') {
            if (pTpId != nullptr)
                *pTpId = ci->mTpID[i];
            return uTrue;
        }
    }
    if (ULOG_ON(LOG_MIN, MOD_APP)) {
        // Sized for escaping that turns every byte into four characters, plus the terminator.
        xc8 ip[4 * SLD_IP_ADDR_LEN + 1];
        uLogEscape(tpAddr.mIPAddr, (xui32)ipLen, ip, sizeof(ip));
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot find tpInfo.. vcID(%u) IP(%s) port(%u)", "mFindTp",
             (unsigned)vcID, ip, (unsigned)tpAddr.mPort);
    }
    return uFalse;
}

BcmMain* bcmMainMakeBlank()
{
    BcmMain* m = new BcmMain();
    BcmMain::sInstance = m;
    return m;
}

void bcmMainDropBlank()
{
    delete BcmMain::sInstance;
    BcmMain::sInstance = nullptr;
}
