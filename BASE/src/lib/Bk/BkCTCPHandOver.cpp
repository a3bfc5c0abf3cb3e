// Moving a connected socket from one entity to another: take-out, push-in
// and copy-in of a connection record.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

namespace {

// Shared by every call of bkCTCPConnSpec2Str: a returned text lasts until the next call, and two
// calls in one log line would both show the later result.
xc8 sSpecStr[256];

// Input a connection had read from its socket but not handed on when it
// was taken out: it goes to the connection that takes the socket in next,
// ahead of what the socket still holds. The socket's inode keys it too, so
// a descriptor number reused for another socket finds nothing.
struct HeldInput {
    // The descriptor number alone does not identify a socket, since the system hands a closed
    // number out again. The three keys must all match before the bytes are given away.
    xi32              mFd;
    dev_t             mDev;
    // Inode numbers are unique only within one device, so this is compared together with mDev.
    ino_t             mIno;
    std::vector<xc8>  mBytes;
};
// Filled by keepHeldInput and emptied by giveHeldInput. Entries that nobody collects go when the
// next take-out calls dropStale.
std::vector<HeldInput> sHeldInput;

// False for a negative or closed descriptor, and then dev and ino are left unset, so callers must
// test the result before they compare.
bool sockId(xi32 fd, dev_t* dev, ino_t* ino)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

// Entries of sockets gone (closed, or their number reused) are dropped.
void dropStale()
{
    // The index moves on only when an entry stays. Erasing entry 1 of three shifts the old entry 2
    // into its place, and that one must be looked at next.
    for (size_t i = 0; i < sHeldInput.size();) {
        dev_t dev;
        ino_t ino;
        const HeldInput& h = sHeldInput[i];
        if (!sockId(h.mFd, &dev, &ino) || dev != h.mDev || ino != h.mIno)
            sHeldInput.erase(sHeldInput.begin() + (long)i);
        else
            i++;
    }
}

// Saves the unread input under the socket's identity. It reads the connection's entity, message
// record and descriptor, so it has to run before mCleanData. The bytes are copied because the read
// buffer stays with the old record.
void keepHeldInput(BkCTCPConn* conn)
{
    BkCTCPMsg*    msg = conn->mMsg;
    BkCTCPEntity* ent = conn->mEntity;
    dropStale();
    if (msg == nullptr || ent == nullptr)
        return;
    xc8*  from;
    xui32 n;
    if (ent->mEntType == bkCTCPEntityNoHead) {
        // A read still short of the length asked for.
        from = msg->mReadBuff;
        // With mDoingRead clear, the bytes counted by mReadPktLen have already gone up to the
        // owner, and keeping them would deliver them twice.
        n = msg->mDoingRead ? msg->mReadPktLen : 0;
    } else {
        // In framed mode the bytes between mReadStart and mReadEnd are those no callback has
        // received: a partial frame, or whole frames beyond the turn's count.
        from = msg->mReadBuff + msg->mReadStart;
        n = msg->mReadEnd - msg->mReadStart;
        // A taken TPKT header holds its length in host order: back to the
        // wire's.
        if (ent->mEntType == bkCTCPEntityTPKT && msg->mDoingRead && msg->mReadRestHeadLen == 0 && n >= 4) {
            xui16 total;
            // The next connection decodes the header again from wire order. A length of 300 is 01
            // 2C on the wire and 2C 01 in memory on a little-endian host; left that way it would
            // be read back as 11265.
            memcpy(&total, from + 2, sizeof(total));
            from[2] = (xc8)(total >> 8);
            from[3] = (xc8)(total & 0xff);
        }
    }
    HeldInput h{conn->mFd, 0, 0, {}};
    // With no bytes, or a socket that can't be identified, no entry is made and the hand-over goes
    // on without held input.
    if (n == 0 || !sockId(conn->mFd, &h.mDev, &h.mIno))
        return;
    h.mBytes.assign(from, from + n);
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "bkCTCPEntityTakeOut : fd(%d) %u bytes read and not handed on go with it",
         (int)conn->mFd, n);
    sHeldInput.push_back(std::move(h));
}

// Puts what keepHeldInput kept for conn's socket in front of its input and
// marks it held, so that the world serves it without new input.
void giveHeldInput(BkCTCPConn* conn)
{
    // Both callers come here after bkCTCPMakeConnected, because the last step marks the
    // connection's read sensor.
    dev_t dev;
    ino_t ino;
    if (sHeldInput.empty() || !sockId(conn->mFd, &dev, &ino))
        return;
    for (size_t i = 0; i < sHeldInput.size(); i++) {
        HeldInput& h = sHeldInput[i];
        if (h.mFd != conn->mFd || h.mDev != dev || h.mIno != ino)
            continue;
        BkCTCPMsg* msg = conn->mMsg;
        xui32      n = (xui32)h.mBytes.size();
        if (n > msg->mReadBuffLen) {
            // The old buffer's content is not carried over, as the held bytes overwrite the start
            // anyway. The additional byte is not counted in mReadBuffLen, so reads leave it zero.
            xc8* nb = new (std::nothrow) xc8[n + 1]();
            if (nb == nullptr) {
                ULOG(LOG_CRIT, MOD_APP, kSrc, "msg->mReadBuff = new xc8[%d] Fail", (int)(n + 1));
                bkCTCPMakeAbort(conn, bkCTCPStateABORT);
                return;
            }
            delete[] msg->mReadBuff;
            msg->mReadBuff = nb;
            // mReadHeadTPKT points at the start of the read buffer and has to follow each
            // reallocation.
            msg->mReadHeadTPKT = reinterpret_cast<BkCTCPHeadTPKT*>(nb);
            msg->mReadBuffLen = n;
        }
        memcpy(msg->mReadBuff, h.mBytes.data(), n);
        if (conn->mEntity->mEntType == bkCTCPEntityNoHead) {
            // This looks like a read in progress with nothing more asked for. readRaw then appends
            // what the socket has, or delivers these bytes alone if it has nothing. With
            // mDoingRead 0, serveRead would reset mReadPktLen and lose them.
            msg->mReadPktLen = n;
            msg->mReadRestLen = 0;
            msg->mDoingRead = 1;
        } else {
            // A clear mDoingRead makes readFramed start on a fresh header at byte 0, which is why
            // keepHeldInput restores the wire order.
            msg->mReadStart = 0;
            msg->mReadEnd = n;
            msg->mDoingRead = 0;
        }
        // h refers into the vector and is invalid from here on, so the message record is filled
        // first and the loop is left right after.
        sHeldInput.erase(sHeldInput.begin() + (long)i);
        bkSensorRdFdSetHeld(conn->mSensorRdFd, uTrue);
        return;
    }
}

} // namespace

// Fills spec from a connected record and then clears that record. The spec is what
// bkCTCPEntityPushIn takes to continue on the same socket; unread input travels separately through
// sHeldInput.
BkRtn bkCTCPEntityTakeOut(BkCTCPEntity* pEntity, BkCTCPConn* pConn, BkCTCPConnSpec* spec)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPEntityTakeOut");
    if (pEntity == nullptr || pConn == nullptr || spec == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntityTakeOut : null input(%p,%p,%p)", (void*)pEntity,
             (void*)pConn, (void*)spec);
        return bkRtn_BADARG;
    }
    // A released record keeps its last state; it has no socket to hand over.
    if (pConn->mState != bkCTCPStateCONNECTED || pConn->mEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntityTakeOut : invalid conn state(%s)",
             bkCTCPState2Str(pConn->mState, nullptr));
        return bkRtn_BADVAL;
    }
    // Held messages were sent before the hand-over.
    if (pConn->mMsg != nullptr && pConn->mMsg->mBatchLen != 0 && !flushBatch(pConn))
        return bkRtn_BADSTATE;
    // Everything the next owner needs is copied out before mCleanData runs on the record.
    spec->mFd = pConn->mFd;
    spec->mLocAddr = pConn->mLocAddr;
    spec->mPeerAddr = pConn->mPeerAddr;
    spec->mChoice = pConn->mChoice;
    spec->mState = pConn->mState;
    spec->mType = pConn->mConnType;
    keepHeldInput(pConn);
    pConn->mCleanData();
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPEntityTakeOut");
    return bkRtn_SUCCESS;
}

// Builds a connection around the socket in spec and returns it, or null if it did not survive
// being connected. *ppConn may be set even when null comes back, so callers go by the result.
BkCTCPConn* BkCTCPEntity::mPushIn(BkCTCPConnSpec* spec, BkCTCPConn** ppConn)
{
    if (spec->mFd < 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mPushIn : invalid fd(%d)<0 ", (int)spec->mFd);
        return nullptr;
    }
    BkCTCPConn* conn = mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<mPushIn> ERROR : new Conn Set mConnArray. err(%s)",
             errorData.string);
        return nullptr;
    }
    conn->mIsSoftClose = uTrue;
    conn->mOnePollRcvNum = mOnePollRcvNum;
    conn->mLocAddr = spec->mLocAddr;
    conn->mPeerAddr = spec->mPeerAddr;
    if (spec->mType == bkCTCPConnTypeUnTCP) {
        // Paths are cut to the 47 characters the fields hold.
        snprintf(conn->mLocalHostName, sizeof(conn->mLocalHostName), "%.47s",
                 spec->mLocAddr.mUnAddr.sun_path);
        snprintf(conn->mHostName, sizeof(conn->mHostName), "%.47s", spec->mPeerAddr.mUnAddr.sun_path);
        // A Unix socket is named by its path and has no port.
        conn->mPortNum = 0;
    } else {
        xc8 text[BK_CTCP_ADDR_STR_SIZE];
        snprintf(conn->mLocalHostName, sizeof(conn->mLocalHostName), "%.47s",
                 conn->mLocAddr.mBkAddr.mGetAddrStr(text, sizeof(text)));
        conn->mPortNum = conn->mLocAddr.mBkAddr.mGetPort();
    }
    conn->mPri = 1;
    conn->mRetryNum = 0;
    conn->mRetryTout = 1000;
    conn->mInprogressRetryTout = 1;
    conn->mInprogressRetryCount = g_BkCTCPInprogressToutListSize;
    conn->mInprogressRetryVal = 0;
    conn->mUserPtr = nullptr;
    conn->mConnType = spec->mType;
    conn->mChoice = spec->mChoice;
    conn->mFd = spec->mFd;

    // Set before bkCTCPMakeConnected, so that the caller's pointer is already valid if an owner
    // callback runs inside it.
    if (ppConn != nullptr)
        *ppConn = conn;
    // Taken before any callback can run; read afterwards, it could already be the key of a later
    // occupant of the slot.
    BkCTCPMagicKey key = conn->mMagicKey;
    bkCTCPMakeConnected(this, conn);
    if (holds(conn, this, key))
        giveHeldInput(conn);
    // Checked a second time because giveHeldInput ends the connection when it can't get a larger
    // buffer.
    return holds(conn, this, key) ? conn : nullptr;
}

BkRtn bkCTCPEntityPushIn(BkCTCPEntity* pEntity, BkCTCPConnSpec* spec, BkCTCPConn** ppConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPEntityPushIn");
    if (pEntity == nullptr || spec == nullptr || ppConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntitPushIn : null input(%p,%p,%p)", (void*)pEntity,
             (void*)spec, (void*)ppConn);
        return bkRtn_BADARG;
    }
    if (pEntity->mPushIn(spec, ppConn) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPEntityPushIn : push in spec(%s) fail",
             bkCTCPConnSpec2Str(spec));
        return bkRtn_BADVAL;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPEntityPushIn");
    return bkRtn_SUCCESS;
}

// Makes a second record in pEntity from pConn's settings, but on the socket objFd. Unlike mPushIn,
// which sets its own defaults, it carries over priority, retry values and names. pConn itself is
// not changed.
BkRtn bkCTCPEntitySetConn(BkCTCPEntity* pEntity, BkCTCPConn* pConn, xi32 objFd,
                          BkCTCPConn** ppNewConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPEntitySetConn");
    if (pEntity == nullptr || pConn == nullptr || ppNewConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "Input param NULL");
        return bkRtn_BADARG;
    }
    BkCTCPConn copy;
    memcpy((void*)&copy, (const void*)pConn, sizeof(copy));
    copy.mEntity = pEntity;
    copy.mFd = objFd;
    // The byte copy also took pConn's sensor pointers and timer number. They belong to pConn, so
    // the new record starts without them and gets its own.
    copy.mSensorRdFd = nullptr;
    copy.mSensorWrFd = nullptr;
    copy.mSensorTimer = nullptr;
    copy.mSoftTmID = 0;

    xui32 idx = 0;
    void* ptr = nullptr;
    BkCTCPConn* conn = pEntity->mConnArray->mSet(&copy, &ptr, &idx);
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "pEntity->mConnArray->mSet() Fail. err(%s)", errorData.string);
        return bkRtn_BADVAL;
    }
    BkCTCPMsg* msg = static_cast<BkCTCPMsg*>(ptr);
    if (msg == nullptr) {
        genErrSet("slot(%u) has no message record", idx);
        ULOG(LOG_MIN, MOD_APP, kSrc, "pEntity->mConnArray->mSet() msg Fail. err(%s)",
             errorData.string);
        // The slot goes back unused. With mEntity null, holds is false for it.
        conn->mEntity = nullptr;
        pEntity->mConnArray->mReset(idx);
        return bkRtn_BADVAL;
    }
    // Replaces the mMsg copied from pConn, so that the two connections do not share buffers and a
    // queue.
    conn->mMsg = msg;
    msg->mInitMsg();
    // bkCTCPOutBuffGrowNotifyFn finds the connection through this pointer when the queue grows.
    msg->mOutgoingMsg->mUserPtr = conn;
    conn->mSetIndex(idx);
    if (conn->mPri < 0)
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "connInfo.mPri(%d)", (int)conn->mPri);

    *ppNewConn = conn;
    BkCTCPMagicKey key = conn->mMagicKey;
    bkCTCPMakeConnected(pEntity, conn);
    if (holds(conn, pEntity, key))
        giveHeldInput(conn);
    if (!holds(conn, pEntity, key))
        return bkRtn_BADVAL;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPEntitySetConn");
    return bkRtn_SUCCESS;
}

// Gives an empty string for a null spec. Text beyond 255 characters is cut by snprintf.
xc8* bkCTCPConnSpec2Str(BkCTCPConnSpec* spec)
{
    sSpecStr[0] = 0;
    if (spec == nullptr)
        return sSpecStr;
    xc8 loc[BK_CTCP_ADDR_STR_SIZE], peer[BK_CTCP_ADDR_STR_SIZE];
    snprintf(sSpecStr, sizeof(sSpecStr), "fd(%d) loc(%s) peer(%s) ty(%s) ch(%s) st(%s)",
             (int)spec->mFd, addrStr(spec->mType, &spec->mLocAddr, loc),
             addrStr(spec->mType, &spec->mPeerAddr, peer), typeStr(spec->mType),
             bkCTCPChoice2Str(spec->mChoice, nullptr), bkCTCPState2Str(spec->mState, nullptr));
    return sSpecStr;
}

xi32 bkCTCPConnGetSize()
{
    return (xi32)sizeof(BkCTCPConn);
}
