/*
 * Splits received packs into messages and routes each by its destination module to a library
 * holder. Registration messages go to the holder's mRegMnt, requests to the library entity. In the
 * other direction sLibNtfyCb is the callback of the libraries: it sends finished messages through
 * the holder's transport entity and gives everything else to the application. All routing relies
 * on mLibMnt, which the AlMg constructor fills, and on the entities that alMgInitLib stores there.
 */
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlEvt.h"
#include "CFS/OAMA/Al/Al/AlLib.h"
#include "CFS/OAMA/Al/Al/AlMgReg.h"
#include "CFS/OAMA/Al/Al/AlMgTrs.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

constexpr const char* kSrc = "AlMgDsb";
// The holder logs under its own name, although it shares this file with the distributor.
constexpr const char* kLibSrc = "AlMgLib";

#define DSB_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define DSB_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

// The library of a module, only when the manager started it.
AlMgLib* startedLib(AlMg* mg, xui32 mod)
{
    // oalLib_Max stands for a module without a library. It has to be sorted out before the lookup,
    // because it lies one past the end of mLibMnt.
    OalLib lib = alUtilGetLibType((OaModId)mod);
    if (lib == oalLib_Max || mg == nullptr)
        return nullptr;
    return mg->mLibMnt[lib];
}

// The message printer reads header and body fields in place, also past a
// short body: hand it an aligned copy of whole size. Only with the debug
// level on.
void printMsg(const xuc8* m, xui32 len)
{
    // Skips the copy when the printout wouldn't be logged, as this runs for each received message.
    if (!ULOG_ON(LOG_DEB2, MOD_LIBOAMA))
        return;
    static OaMsgFmt sCopy;
    memcpy(&sCopy, m, len);
    oaUtilPrintMsgFmt(&sCopy, uTrue);
}

} // namespace

// The index is the OalLib value, so the entries must stay in the order of that enum. Library i is
// selected when mLibMask & g_LibMask[i] isn't zero: 0x11 selects entries 0 and 1.
const xui32 g_LibMask[oalLib_Max] = {0x01, 0x10, 0x08, 0x20, 0x02, 0x04};

// --- Library holder ----------------------------------------------------------------------

AlMgLib::AlMgLib()
    : mIsValid(uFalse), mMg(nullptr), mEntity(nullptr), mType(oalLib_Max), mTrsMnt(nullptr), mRegMnt(nullptr)
{
}

// Delegates to the default constructor first, so every pointer is null if a check fails and the
// destructor can still run.
AlMgLib::AlMgLib(AlMg* pMg, OalLib libType, AlMgTrsEntity* pTrsEntity, OaRtn* pRetCode) : AlMgLib()
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kLibSrc, "<BEGIN> %s()", "AlMgLib");
    OaRtn r = oaRtnSuccess;
    if (pMg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kLibSrc, "invalid parameter(pMg=null)");
        r = oaRtnInvalidParm;
    } else if (pTrsEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kLibSrc, "invalid parameter(pTrsEntity=null)");
        r = oaRtnInvalidParm;
    } else {
        ULOG(LOG_INFO, MOD_LIBOAMA, kLibSrc, "- pMg:0x%p", (void*)pMg);
        ULOG(LOG_INFO, MOD_LIBOAMA, kLibSrc, "- libType:%s", alUtilLibType2Str(libType));
        ULOG(LOG_INFO, MOD_LIBOAMA, kLibSrc, "- pTrsEntity:0x%p", (void*)pTrsEntity);
        // The members are set before AlMgReg is created, since it receives this holder and may
        // read them.
        mMg = pMg;
        mType = libType;
        mTrsMnt = pTrsEntity;
        OaRtn rr = oaRtnAllocErr;
        mRegMnt = new (std::nothrow) AlMgReg(this, &rr);
        if (mRegMnt == nullptr || mRegMnt->mIsValid != uTrue) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kLibSrc, "lib(%s): create RegMnt fail(%d)", alUtilLibType2Str(libType), (int)rr);
            r = oaRtnAllocErr;
        } else {
            mIsValid = uTrue;
        }
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kLibSrc, "<END> %s()", "AlMgLib");
}

// Frees only the registration object. The manager and the transport entity are borrowed, and the
// library entity must have been ended by alMgTermLib before, because nothing here does it.
AlMgLib::~AlMgLib()
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kLibSrc, "<BEGIN> %s()", "~AlMgLib");
    delete mRegMnt;
    mRegMnt = nullptr;
    ULOG(LOG_DEB1, MOD_LIBOAMA, kLibSrc, "<END> %s()", "~AlMgLib");
}

// --- Distributor -------------------------------------------------------------------------

AlMgDsb::AlMgDsb() : mIsValid(uFalse), mMg(nullptr), mNtfyCb() {}

// Runs while the AlMg constructor is still at work, so pMg is stored and not looked into.
AlMgDsb::AlMgDsb(AlMg* pMg, AlNtfyCbInfo* pNtfyCb, OaRtn* pRetCode) : AlMgDsb()
{
    DSB_BEGIN("AlMgDsb");
    OaRtn r = oaRtnSuccess;
    if (pMg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMg=null)");
        r = oaRtnInvalidParm;
    } else if (pNtfyCb == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pNtfyCb=null)");
        r = oaRtnInvalidParm;
    } else {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pMg:%p", (void*)pMg);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pNtfyCb->mCb:%p", reinterpret_cast<void*>(pNtfyCb->mCb));
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pNtfyCb->mUserPtr:%p", pNtfyCb->mUserPtr);
        mMg = pMg;
        // A copy, so the caller's structure needn't outlive this call. A null mCb is accepted here
        // and refused later, at each mAppNtfy.
        mNtfyCb = *pNtfyCb;
        mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
    DSB_END("AlMgDsb");
}

AlMgDsb::~AlMgDsb()
{
    DSB_BEGIN("~AlMgDsb");
    DSB_END("~AlMgDsb");
}

// Calls the application with the user pointer it registered and returns its answer unchanged. For
// a request, that answer travels back through the library's mRecvMsg to mDsbMsg.
OaRtn AlMgDsb::mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm)
{
    DSB_BEGIN("mAppNtfy");
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "lib(%s) ntfy type:%s", alUtilLibType2Str(libType), alUtilNtfyType2Str(ntfyType));
    if (mNtfyCb.mCb == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(mNtfyCb.mCb=null)");
        DSB_END("mAppNtfy");
        return oaRtnInvalidParm;
    }
    OaRtn r = mNtfyCb.mCb(libType, ntfyType, pParm, mNtfyCb.mUserPtr);
    DSB_END("mAppNtfy");
    return r;
}

// Checks the pack header against the received length, then walks the messages. An error is
// returned for a bad pack only; what happens to a single message doesn't change the result.
OaRtn AlMgDsb::mRecvMsg(OaBlkPhy* pDmId, xuc8* pBuff, xui32 buffLen)
{
    DSB_BEGIN("mRecvMsg");
    if (oaNullArg(kSrc, {{pBuff, "pBuff"}}))
        return oaRtnInvalidParm;
    // Also keeps the subtraction of the header size further down from wrapping below zero.
    if (buffLen < OA_MSG_PACK_HEADER_SIZE) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invlaid parameter(buffLen:%d)", (int)buffLen);
        return oaRtnInvalidParm;
    }
    OaMsgPackHeader h;
    oaMsgGetPackHeader(pBuff, &h);
    if (h.mMsgNum == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid msg count(0)");
        return oaRtnInvalidParm;
    }
    oaUtilPrintMsgPack(&h);
    // The size in the pack must match exactly: with 120 bytes behind the pack header, mMsgSize has
    // to be 120. Neither a cut pack nor trailing bytes are accepted.
    if (h.mMsgSize != buffLen - OA_MSG_PACK_HEADER_SIZE) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid msg size(pack:%d!=recv:%d)", (int)h.mMsgSize,
             (int)(buffLen - OA_MSG_PACK_HEADER_SIZE));
        return oaRtnInvalidParm;
    }
    xui32 off = OA_MSG_PACK_HEADER_SIZE;
    for (xui32 i = 0; i < h.mMsgNum; i++) {
        // off never passes buffLen, because it advances only by lengths that were checked against
        // left, so this can't wrap.
        xui32 left = buffLen - off;
        if (left < OA_MSG_HEADER_SIZE) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "not enougnt msg-len(bufflen:%d<msgheader:%d)", (int)left,
                 (int)OA_MSG_HEADER_SIZE);
            break;
        }
        // Added in 64 bits: a body size near 0xFFFFFFFF would wrap in 32 bits, give a small sum
        // and pass the test below.
        xui64 len = (xui64)OA_MSG_HEADER_SIZE + oaMsgGetU32(pBuff + off, offsetof(OaMsgHeader, mBodySize));
        if (left < len) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "not enougnt msg-len(bufflen:%d<msglen:%d)", (int)left, (int)len);
            break;
        }
        printMsg(pBuff + off, (xui32)len);
        // The result is dropped on purpose of the walk: one message that can't be routed doesn't
        // hold back those after it.
        mDsbMsg(pDmId, reinterpret_cast<OaMsgFmt*>(pBuff + off));
        // The cast loses nothing, as len is no larger than the 32-bit left at this point.
        off += (xui32)len;
    }
    DSB_END("mRecvMsg");
    return oaRtnSuccess;
}

// Finds the holder from the destination module, then chooses by message type between registration
// and library.
OaRtn AlMgDsb::mDsbMsg(OaBlkPhy* pDmId, OaMsgFmt* pMsg)
{
    DSB_BEGIN("mDsbMsg");
    const xuc8* m = reinterpret_cast<const xuc8*>(pMsg);
    // Module ids without bit 0x100 are refused before any table lookup.
    xui32       mod = oaMsgGetU32(m, offsetof(OaMsgHeader, mDstId.mMod));
    // A library this manager did not start has no holder to route to.
    AlMgLib* holder = (mod & 0x100) != 0 ? startedLib(mMg, mod) : nullptr;
    if (holder == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid id(mDstId.mMod:%s)", oaUtilModId2Str((OaModId)mod));
        return oaRtnInvalidParm;
    }
    xui32 type = oaMsgGetU32(m, offsetof(OaMsgHeader, mType));
    ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "msg type:%s", oaUtilMsgType2Str((OaMsgType)type));
    // A message type that neither branch below handles is passed over without action and counts as
    // success.
    OaRtn r = oaRtnSuccess;
    if (type == oaMsgTypeAlRegister || type == oaMsgTypeAlUnregister || type == oaMsgTypeAlService)
        r = holder->mRegMnt->mRecvMsg(pMsg);
    else if (type == oaMsgTypeRequest)
        r = mSendMsg2Lib(holder->mType, pDmId, pMsg);
    DSB_END("mDsbMsg");
    return r;
}

// Points the request at its own data and calls the receive function of the library type. The
// holder may exist while its entity is null; the request libraries refuse that themselves.
OaRtn AlMgDsb::mSendMsg2Lib(OalLib libType, OaBlkPhy* pDmId, OaMsgFmt* pMsg)
{
    DSB_BEGIN("mSendMsg2Lib");
    if (libType < oalLib_Event || libType >= oalLib_Max || mMg->mLibMnt[libType] == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(libType:%d)", (int)libType);
        return oaRtnInvalidParm;
    }
    xuc8* m = reinterpret_cast<xuc8*>(pMsg);
    // The head must be there before its pointer word is written.
    if (oaMsgGetU32(m, offsetof(OaMsgHeader, mBodySize)) < sizeof(OaMsgBdAmReq)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "lib(%s): request too short(bodySize:%d)", alUtilLibType2Str(libType),
             (int)oaMsgGetU32(m, offsetof(OaMsgHeader, mBodySize)));
        return oaRtnInvalidParm;
    }
    // A pointer value from the sender means nothing in this process, so it is replaced by the
    // address right behind the head in this buffer. memcpy is used because the field may be
    // unaligned.
    xuc8* data = m + OA_MSG_HEADER_SIZE + sizeof(OaMsgBdAmReq);
    memcpy(m + OA_MSG_HEADER_SIZE + offsetof(OaMsgBdAmReq, mRptFmt.mData), &data, sizeof(data));
    AlLibEntity e = mMg->mLibMnt[libType]->mEntity;
    OaRtn       r;
    // The entity is stored untyped. Each cast must name the type that alMgInitLib stored for the
    // same library.
    switch (libType) {
    case oalLib_Conf: r = alCfgRecvMsg(static_cast<AlCfg*>(e), pDmId, pMsg); break;
    case oalLib_Rscmt: r = alRscRecvMsg(static_cast<AlRsc*>(e), pDmId, pMsg); break;
    case oalLib_Trace: r = alTrcRecvMsg(static_cast<AlTrc*>(e), pDmId, pMsg); break;
    case oalLib_Test: r = alTstRecvMsg(static_cast<AlTst*>(e), pDmId, pMsg); break;
    case oalLib_Msrmt: r = alMsrRecvMsg(static_cast<AlMsr*>(e), pDmId, pMsg); break;
    case oalLib_Event: r = alEvtRecvMsg(static_cast<AlEvt*>(e), pDmId, pMsg); break;
    default:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(libType:%d)", (int)libType);
        r = oaRtnInvalidParm;
        break;
    }
    DSB_END("mSendMsg2Lib");
    return r;
}

// Tells each selected library whose transport entity has this dmId about the new state. Several
// libraries can share one connection, so the loop doesn't stop at the first match.
OaRtn AlMgDsb::mRecvConnSt(OaBlkPhy* pDmId, AlConnSt connSt)
{
    DSB_BEGIN("mRecvConnSt");
    if (oaNullArg(kSrc, {{pDmId, "pDmId"}}))
        return oaRtnInvalidParm;
    // Stays success when no library uses the connection; with several matches the code of the last
    // one is returned.
    OaRtn r = oaRtnSuccess;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "libMask:0x%x", (unsigned)mMg->mLibMask);
    for (int i = oalLib_Event; i < oalLib_Max; i++) {
        AlMgLib* h = mMg->mLibMnt[i];
        if ((mMg->mLibMask & g_LibMask[i]) == 0 || h == nullptr || h->mTrsMnt == nullptr)
            continue;
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "lib:%d bit:0x%x dmId:0x%x party:0x%x", i, (unsigned)g_LibMask[i],
             (unsigned)h->mTrsMnt->mDmId.mValue, (unsigned)pDmId->mValue);
        if (h->mTrsMnt->mDmId.mValue == pDmId->mValue)
            r = h->mRegMnt->mRecvConnSt(connSt);
    }
    DSB_END("mRecvConnSt");
    return r;
}

// Static, so it fits a plain callback pointer; the distributor comes back in as userPtr, which is
// what startLib registers.
OaRtn AlMgDsb::sLibNtfyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm* pParm, void* userPtr)
{
    DSB_BEGIN("sLibNtfyCb");
    AlMgDsb* dsb = static_cast<AlMgDsb*>(userPtr);
    if (dsb == nullptr || pParm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(%s=null)", dsb == nullptr ? "userPtr" : "pParm");
        return oaRtnInvalidParm;
    }
    OaRtn r;
    // The one notification that stays inside the manager. Others, such as alNtfyReqRpt, go on to
    // the application with the parameter unchanged.
    if (ntfyType == alNtfySndMgMsg) {
        OaMsgFmt* msg = pParm->mSndMgMsg.mMsg;
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "lib(%s) msg type:%s", alUtilLibType2Str(libType),
             msg != nullptr ? oaUtilMsgType2Str(msg->mHeader.mType) : "null");
        // The message is adapted for this library before sending, and isn't sent if that fails.
        // Either error goes back to the library, where mReport returns it.
        r = alUtilModifyMsg(dsb->mMg, libType, msg);
        if (r == oaRtnSuccess)
            r = dsb->mMg->mLibMnt[libType]->mTrsMnt->mSendMsg(msg, pParm->mSndMgMsg.mPriLvl);
    } else {
        r = dsb->mAppNtfy(libType, ntfyType, pParm);
    }
    DSB_END("sLibNtfyCb");
    return r;
}
