// The I-CSCF's wiring into the call model: message table, callback list,
// PIC tables, the SIP user selector, the init callback (context store, peer
// blocks, private headers, CSCF addresses, call-trace agent) and the trace
// manager's registration request.
#include "SIPSS/ZOVE/ZoveApp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmUtil.h"
#include "Bcm/BcmVersion.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CFS/msg/AsTrc.h"
#include "CFS/msg/MaTrcMsg.h"
#include "CscfCom/CcSysParaShm.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CscfMsgId.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveHa.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveOrigCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTermCall.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "SIPSS/ZOVE/ZoveTrBcsmHnd.h"

// Must point to an object before zoveUserInitFn runs, which writes through it without a test;
// zoveSetCscfAddr does nothing while it is null.
ZoveVar* g_ZoveVar = nullptr;

namespace {

const char* const kSrc = "ZoveApp";
constexpr int     kMaxTrcJob = 80000;
constexpr xui8    kRelayCh = 15;

#ifndef ZOVE_SOURCE_ROOT
#define ZOVE_SOURCE_ROOT ""
#endif
#ifndef ZOVE_PLATFORM_ROOT
#define ZOVE_PLATFORM_ROOT ""
#endif

// Used for both the first registration and the answer to a later request, so the two declare the
// same interest. Entries not set here stay zero.
void fillTrcInterest(AS_TRC_INTEREST* obj)
{
    memset(obj, 0, sizeof(*obj));
    obj->trcKeyFlag = uTrue;
    obj->trcType = AS_TRC_SIP;
    // Four bytes, so the closing zero is copied along with the three letters.
    memcpy(obj->dtype[0], "SIP", 4);
}

} // namespace

// Position matters. The ten originating functions come first and the terminating ones start at
// index 10, with the announcement last at index 20. An entry inserted in the middle would shift
// every function after it.
const BcsmPicFunc callPICFunc[ZOVE_CALL_PIC_NUM] = {
    zoveOrigCall_Null,        zoveOrigCall_AuthAttempt, zoveOrigCall_EvaliFC, zoveOrigCall_AnalyzeNumber,
    zoveOrigCall_SelectRoute, zoveOrigCall_SendCall,    zoveOrigCall_Alerting, zoveOrigCall_Active,
    zoveOrigCall_Abandon,     zoveOrigCall_Disconnect,  zoveTermCall_Null,     zoveTermCall_AuthAttempt,
    zoveTermCall_EvaliFC,     zoveTermCall_AnalyzeNumber, zoveTermCall_SelectRoute, zoveTermCall_SendCall,
    zoveTermCall_Alerting,    zoveTermCall_Active,      zoveTermCall_Abandon,  zoveTermCall_Disconnect,
    zoveTermCall_PlayAnnm,
};
// Keeps the same offsets as the call table, originating from 0 and terminating from 10, but has no
// announcement entry.
const BcsmPicFunc trPICFunc[ZOVE_TR_PIC_NUM] = {
    zoveOrigTr_Null,       zoveOrigTr_AuthAttempt, zoveOrigTr_EvaliFC,       zoveOrigTr_AnalyzeNumber,
    zoveOrigTr_SelectRoute, zoveOrigTr_SendTr,     zoveOrigTr_Alerting,      zoveOrigTr_Active,
    zoveOrigTr_Abandon,    zoveOrigTr_Disconnect,  zoveTermTr_Null,          zoveTermTr_AuthAttempt,
    zoveTermTr_EvaliFC,    zoveTermTr_AnalyzeNumber, zoveTermTr_SelectRoute, zoveTermTr_SendTr,
    zoveTermTr_Alerting,   zoveTermTr_Active,      zoveTermTr_Abandon,       zoveTermTr_Disconnect,
};
// REGISTER is always terminating: only the terminating half is filled.
const BcsmPicFunc regPICFunc[ZOVE_REG_PIC_NUM] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    zoveTermReg_Null, zoveTermReg_AuthAttempt, zoveTermReg_EvaliFC, zoveTermReg_AnalyzeNumber,
    zoveTermReg_SelectRoute, zoveTermReg_SendReg, zoveTermReg_Alerting, zoveTermReg_Active,
    zoveTermReg_Abandon, zoveTermReg_Disconnect,
};

// The parameter is a reference to an array of exactly ZOVE_IPC_ROWS rows, so a table of another
// size does not compile.
void zoveFillIpcTable(IpcMsgHandler (&tbl)[ZOVE_IPC_ROWS])
{
    tbl[0] = {"CSCF_rsCxUserRegStatus", CSCF_rsCxUserRegStatus, ipcCxMsgHandler, nullptr};
    tbl[1] = {"CSCF_rsCxUserLocation", CSCF_rsCxUserLocation, ipcCxMsgHandler, nullptr};
    tbl[2] = {"MA_rqRegElem", MA_rqRegElem, RcvIpcTRCB, nullptr};
    // Registered before the call model's rows: these win over its defaults.
    tbl[3] = {"CSCF_nfRelCall", CSCF_nfRelCall, zoveCallIpcMsgHandler, nullptr};
    tbl[4] = {"CSCF_nfOperComplete", CSCF_nfOperComplete, zoveCallIpcMsgHandler, nullptr};
    tbl[5] = {"CSCF_nfSessEstablished", CSCF_nfSessEstablished, zoveCallIpcMsgHandler, nullptr};
    // The empty row closes the table. Rows are set by index, so a new one needs ZOVE_IPC_ROWS
    // raised with it, or it would take this place.
    tbl[ZOVE_IPC_ROWS - 1] = {nullptr, 0, nullptr, nullptr};
}

// Callbacks not named here stay null through the memset. The list keeps the pointer to the message
// table, so that table must live as long as the list is used.
void zoveFillCBList(BcmCBList* pList, IpcMsgHandler* pTbl)
{
    memset(pList, 0, sizeof(*pList));
    pList->mIpcMsgHandler = pTbl;
    pList->mHaAct2SbyFn = zoveHaAct2Sby;
    pList->mHaSby2ActFn = zoveHaSby2Act;
    pList->mSelectFn = zoveSelectFn;
    pList->mTrsRecvHandler = zoveTrsRecvHandler;
    pList->mTrsEventFn = zoveTrsEventFn;
    pList->mTrsTraceFn = zoveTrsTraceFn;
    pList->mUnusalTraceFn = zoveUnusualTrsTraceFn;
    pList->mCallEvtRecvFn = zoveCallEvtRecvFn;
    pList->mCallTraceFn = zoveCallTraceFn;
    pList->mUserInitFn = zoveUserInitFn;
    pList->mNrcRecvFn = zoveNrcRecvFn;
}

// Decides from the message alone whether the application or the dialog layer handles it;
// sipUserType_None means that neither does. The order of the tests matters: a 2xx to an INVITE
// must be recognised before the general refusal of responses.
SipUserType zoveSelectFn(SipEntity* pEntity, SipTrsId, SipTpInfo, SipMsgId msgId)
{
    static const xc8* const fn = "zoveSelectFn";
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, "pEntity");
        return sipUserType_None;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "msgId");
        return sipUserType_None;
    }
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetType(%lu) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)r, STR_SipRtn(r));
        return sipUserType_None;
    }
    // A 2xx that met no transaction: only a dialog of the call may answer
    // it, with its ACK again; the dialog layer counts the others.
    if (method == sipMethod_INVITE && cls == sipRspCls_2xx)
        return sipUserType_Dialog;
    // The 2xx to an INVITE has already returned, so whatever response is left is refused, for
    // example a 180 to an INVITE or a 200 to a BYE.
    if (cls != sipRspCls_none) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "<%s> : %s SIP-FS disoperated!!! --> a user-plugin can handle only SIP request message", fn,
             STR_SipRspCls(cls));
        return sipUserType_None;
    }
    SipUserType user = sipUserType_None;
    // Methods that set up, change or end a call go to the dialog layer; those that stand on their
    // own go to the application. NOTIFY can be either and is decided by its Event header.
    switch (method) {
    case sipMethod_REGISTER:
    case sipMethod_OPTIONS:
    case sipMethod_SUBSCRIBE:
    case sipMethod_MESSAGE:
    case sipMethod_PUBLISH:
    case sipMethod_PING:
    case sipMethod_EXTENSION:
        user = sipUserType_App;
        break;
    case sipMethod_INVITE:
    case sipMethod_ACK:
    case sipMethod_BYE:
    case sipMethod_CANCEL:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
        user = sipUserType_Dialog;
        break;
    case sipMethod_NOTIFY: {
        // Only DTMF events belong to the call's dialog.
        static xc8     event[] = "Event";
        static const xc8 kTel[] = "telephone-event";
        SipMsgHdrValue v{};
        // The length must be exactly 15 before the bytes are compared, so memcmp stays within the
        // header value. A missing header, a longer value or other letter case goes to the
        // application.
        user = sipMsgGetHdrValue(msgId, event, &v, 0) == sipRtn_OK && v.mLength == sizeof(kTel) - 1 &&
                       memcmp(v.mValue, kTel, sizeof(kTel) - 1) == 0
                   ? sipUserType_Dialog
                   : sipUserType_App;
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s NOT IMPLEMENTED", fn, STR_SipMethod(method, uTrue));
        return sipUserType_None;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : MsgId(%lu) %s to %s", fn, (unsigned long)msgId,
         STR_SipMethod(method, uTrue), STR_SipUserType(user));
    return user;
}

// Prepares the process once the call model exists, since it reads BcmMain::sInstance without a
// test. Failing to build the context store or to find the DIFM or CDRM block ends the process. A
// header that cannot be registered or a failed trace setup is only logged, and service goes on
// without it.
void zoveUserInitFn()
{
    static const xc8* const fn = "zoveUserInitFn";
    BcmMain*                m = BcmMain::sInstance;

    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    bcmUtilGetCapaFactor(&fc, m->mSysType);
    bcmUtilCalCapaInfo(fc, &capa);
    BcmIcscfParam param;
    memset(&param, 0, sizeof(param));
    param.mMaxCallNum = capa.mMaxCallNum;
    param.mInitTrsNum = capa.mMaxTrsNum;
    // The attach-only constructor of BcmIcscfCtxMgr asks for the same key name, which is how other
    // processes reach this segment.
    param.mShmKey = bcmUtilGetShmKey("CSCF_ZOVE_CONTEXT_SHMKEY");
    param.mRegTblId = 0;
    // Instances sharing the segment must arrive at the same id: one that did not create it waits
    // in mInitCallMgr until the table is complete under the id given here.
    param.mCallTblId = m->mAssignTblID();
    param.mClustNum = m->mCapaInfo.mClustNum;
    for (xui32 i = 0; i < 2; i++)
        param.mClustIDs[i] = m->mCapaInfo.mClustIDs[i];
    // Only instance 0 asks to be master; the others pass uFalse and rely on its layout.
    param.mIsMaster = m->mInstID == 0 ? uTrue : uFalse;
    param.mGssEntity = m->mGssEntity;
    // Requests in progress at most: a 256th of the engineered transactions,
    // about 0.4 s of the engineered call attempts. Only they hold a record.
    const xui32 waitMax = std::max<xui32>(capa.mMaxTrsNum / 256, 64);
    // For 100000 transactions this is 390; for 10000 the quotient 39 is raised to 64. The value is
    // therefore never zero, and a non-zero number makes the record pool fixed in size.
    param.mTrCtxNum = waitMax;
    // Not deleted here: on success the manager stays reachable through BcmIcscfCtxMgr::sInstance.
    BcmIcscfCtxMgr* ctx = new BcmIcscfCtxMgr(&param);
    if (!ctx->mIsValid) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmIcscfCtxMgr() fail", fn);
        exit(-1);
    }

    // The same number as the pool's records, so the limit on waiting requests and the supply of
    // records stay in step.
    zoveTrSetWaitMax(waitMax);

    if (g_IpcEntity != nullptr)
        g_ZoveVar->mMyIpcAddr.value = g_IpcEntity->mMyPhID.value;
    if (scfgGetBlkID("DIFM", &g_ZoveVar->mDIFM) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : get DIFM BlockID fail", fn);
        exit(-1);
    }
    if (scfgGetBlkID("CDRM", &g_ZoveVar->mCDRM) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : get CDRM BlockID fail", fn);
        exit(-1);
    }

    // Each row holds 32 bytes, so a name may have at most 31 characters; the longest here has 29.
    static xc8 hdrs[][32] = {"P-ZQ-UE-IP", "P-Charging-Vector", "P-Charging-Function-Addresses",
                             "P-Visited-Network-ID", "P-Profile-Key", "P-ZQ-Auth", "P-Served-User"};
    for (xc8* h : hdrs) {
        // One refused header does not stop the loop, so the remaining names are still registered.
        SipRtn r = sipMsgRegHeader(h);
        if (r == sipRtn_OK)
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : sipMsgRegHeader(%s) OK", fn, h);
        else
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgRegHeader(%s) fail. err(%u:%s)", fn, h, (unsigned)r,
                      STR_SipRtn(r));
    }

    zoveSetCscfAddr();

    if (!InitTrc())
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitTrc fail", fn);
}

// Copies the addresses of the first three P-, I- or S-CSCF rows of the first cluster. Slots fill
// in table order, so a slot's number does not tell which kind of CSCF it holds, and slots without
// a row keep what they had.
void zoveSetCscfAddr()
{
    T_SysParaShm* s = gSysParaShm;
    if (s == nullptr || s->mR_LD_INFOUId == nullptr || g_ZoveVar == nullptr)
        return;
    const xui32     cl = s->mClustIds[0];
    R_CSCF_LD_INFO* row = nullptr;
    xi32            uid = 0;
    xui32           n = 0;
    if (!s->mR_LD_INFOUId->mRewind(cl))
        return;
    // n counts filled slots, not rows read: with rows of another type, P-CSCF and I-CSCF, slots 0
    // and 1 are filled. The limit is tested first, so no further row is fetched once three are
    // found.
    while (n < 3 && s->mR_LD_INFOUId->mNext(cl, &row, &uid)) {
        if (row->C_SYS_TYPE != SysType_pcscf && row->C_SYS_TYPE != SysType_icscf && row->C_SYS_TYPE != SysType_scscf)
            continue;
        xc8*         dst = g_ZoveVar->mCscfAddr[n];
        // Looks at one byte less than the slot holds, which leaves room for the closing zero; a
        // longer address is cut.
        const size_t len = strnlen(row->C_IP, sizeof(g_ZoveVar->mCscfAddr[n]) - 1);
        memcpy(dst, row->C_IP, len);
        dst[len] = '\0';
        n++;
    }
}

// Registers this process with the trace manager. It needs the IPC entity, because both its own
// address and the manager's are derived from it, and returns uFalse when that entity or the TRCB
// block is absent.
Boolean InitTrc()
{
    IpcEntity* e = g_IpcEntity;
    if (e == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<InitTrc> invalid parameter-ipcEntity is null");
        return uFalse;
    }
    IpcPhysicalID me;
    me.value = e->mMyPhID.value;
    me.mSetChoice(IpcAddrChoice_Physical);
    xBlockID trcb = 0;
    // Without the trace manager's block there is nobody to register with.
    if (scfgGetBlkID("TRCB", &trcb) != scfgRtnSucc) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<InitTrc> scfgGetBlkID(TRCB) fail");
        return uFalse;
    }
    IpcPhysicalID mgr;
    // The manager is addressed on this process's own host: the host id comes from me, only the
    // block id from the configuration.
    mgr.value = ipcAddrValue(IpcAddrChoice_Physical, kRelayCh, me.mGetHostID(), trcb, 0);
    TrcBlkInfo blk;
    blk.mBlkId = me.mGetBlkID();
    blk.mHostId = me.mGetHostID();
    AS_TRC_INTEREST obj;
    fillTrcInterest(&obj);
    if (!trcInit2(&blk, e->mWorld, e, &me, &mgr, &obj, kMaxTrcJob)) {
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<InitTrc> trcInit fail");
        return uFalse;
    }
    return uTrue;
}

// Handler for MA_rqRegElem in the message table. It declares the same interest as InitTrc whatever
// the request holds, which is why the parameters have no names.
void RcvIpcTRCB(IpcEntity*, IpcConn*, IpcMsg*, void*)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "RcvIpcTRCB]");
    AS_TRC_INTEREST obj;
    fillTrcInterest(&obj);
    trc_rqRegElem(&obj);
}

void print_version()
{
    printf("%s\n%s\n\n", BCM_RELEASE, bcmBuildDate());
}

// Prints one item per line in the form JQVER name : value. The release and build date are those of
// print_version; the two directories come from the build's macros.
void print_version_detail()
{
    printf("JQVER JQ_REL : %s\n", BCM_RELEASE);
    printf("JQVER MAKE_DATE : %s\n", bcmBuildDate());
    printf("JQVER JQ_HOME : %s\n", ZOVE_SOURCE_ROOT);
    printf("JQVER ZRB_HOME : %s\n", ZOVE_PLATFORM_ROOT);
}
