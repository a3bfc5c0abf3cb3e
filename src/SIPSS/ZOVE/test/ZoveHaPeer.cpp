// One I-CSCF call process of a switch-over test: the call model's process
// object with the I-CSCF's callbacks, call PICs and context store, the SIP
// stack with the call manager and the dialog layer, on segments of the
// keys given (the store's key table, or its defaults, otherwise).
//
//   zove-ha-peer [--inst N] [--cluster N] [--store-key K] [--dlg-key K]
//                [--call-key K] [--gss] [--ld NAME/VC] [--ha] [--log FILE]
//
// --gss reports the rows to the replication daemon; --ld links the stack to
// the load distributor, without it every text the stack sends is printed
// ("nold send udp ADDR:PORT START-LINE", "nold | HEADER" lines, "nold end");
// --ha takes the cluster's status from the HA daemon (unknown until its
// first event, each event ending in "ha cluster=N status=S"), without it
// the cluster is active. The routing block's and the HSS's answers come
// from this program: every INVITE goes to the S-CSCF 127.0.0.1:5090 named
// "scscf1.home.test". Charging records are printed, not sent:
// "CDR type=T ctx=0x<id>".
//
// Stdin: "calls" (the call table's rows of this instance in the cluster,
// then "calls held=N sip=STATUS"), "dlgs" (the dialog rows, then "dlgs
// held=N"), "push FILE ADDR:PORT" (a text as received over UDP from
// ADDR:PORT on the I-CSCF's port 5060), "quit".
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "BcmIpcKit.h"
#include "BcmLdInfo.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcUtil.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "FS/SIP/SipHa/SipHa.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SipTpTestUtil.h"
#include "ZoveRouteAnswer.h"
#include "icsm/SimLoop.h"

namespace {

using simloop::say;

// The stack and the S-CSCF share this address, so the ports alone tell them apart: 5060 and 5070
// are this process's own, 5090 is where routed INVITEs go.
constexpr char  kMyIP[] = "127.0.0.1";
constexpr xui16 kOrigPort = 5060, kTermPort = 5070;
constexpr xui16 kScscfPort = 5090;
// Sizes both the context store and the SIP call manager. Keep one constant for the two, so that
// neither table fills before the other.
constexpr xui32 kCalls = 16;

// Filled by parseArgs. A key of 0 means "not given": main then replaces it by a looked-up key, so
// after start-up the fields hold the keys really used.
struct Opt {
    xui8        inst = 0, cluster = 1;
    key_t       storeKey = 0, dlgKey = 0, callKey = 0;
    bool        gss = false, ha = false;
    std::string ld; // NAME/VC, or empty
    std::string log = "zove-ha-peer.log";
} gOpt;

// Set during start-up in the order gGss, gBcm, gIpc, gSip, since each later step reads earlier
// ones, and torn down at the end of main. gGss stays null without --gss.
BcmMain*         gBcm = nullptr;
SipEntity*       gSip = nullptr;
GssEntity*       gGss = nullptr;
bcmtest::IpcKit* gIpc = nullptr;
// The last link state printed, so that afterPass reports changes and not every pass.
bool             gInService = false;

// Cuts up to and including the first underscore: "sipHaStatus_Active" gives "Active", and a name
// without one comes back whole. The result points into the argument and lives no longer than it.
const char* bare(const char* name)
{
    const char* u = strchr(name, '_');
    return u != nullptr ? u + 1 : name;
}

// Makes one printable output line of a text: it stops at the first CR or LF or after n characters,
// and turns unprintable bytes into '?'. Received or sent data therefore cannot break the
// line-based output.
std::string line(const char* p, size_t n)
{
    std::string s;
    // The cast matters, because isprint is undefined for negative values, which bytes above 0x7F
    // can be where char is signed.
    for (size_t i = 0; i < n && p[i] != '\r' && p[i] != '\n'; i++)
        s += isprint((unsigned char)p[i]) ? p[i] : '?';
    return s;
}

// --- What leaves the process ---------------------------------------------------------

// Without a distributor link: the text printed, its start line, header
// lines and an end line.
BkRtn printSend(SldcEntity*, SldMsg* m)
{
    const SldOutSIPMsg& o = m->mOutMsg;
    const std::string   all(o.mSIPMsg, o.mSIPMsgLen);
    const char*         prot = o.mProt == sldTpProtUDP ? "udp" : o.mProt == sldTpProtTCP ? "tcp" : "tls";
    // The precision bounds the address by its field size, in case it fills the field without a
    // terminator.
    say("nold send %s %.*s:%u %s", prot, (int)sizeof(o.mDest.mIPAddr), o.mDest.mIPAddr, (unsigned)o.mDest.mPort,
        line(all.data(), all.size()).c_str());
    // "at" is the CRLF before a header and "e" the one after it. For "A\r\nB: 1\r\n\r\n", at=1 and
    // e=7 print the 4 characters "B: 1"; then at=7 and e=9, which is not above at+2, so the empty
    // line ends the loop. A body is therefore not printed.
    for (size_t at = all.find("\r\n"), e;
         at != std::string::npos && (e = all.find("\r\n", at + 2)) != std::string::npos && e > at + 2; at = e)
        say("nold | %s", line(all.data() + at + 2, e - at - 2).c_str());
    say("nold end");
    return bkRtn_SUCCESS;
}

// The routing block's answer: the S-CSCF on loopback.
void answerRouting(const CSCF_Tran_RQ& rq)
{
    CSCF_Tran_RS rs = trtest::routeAnswer(rq, kMyIP, kScscfPort);
    rs.mSysType = SysType_icscf;
    rs.mIncAddr.mIsTrust = uTrue;
    gIpc->inject(CSCF_rsTran, rs);
}

// The HSS's answer naming that S-CSCF.
void answerLocation(const CSCF_rqCxUserLocationStruct& rq)
{
    CSCF_rsCxUserLocationStruct a;
    // Zeroing first leaves the optional parts empty; the bit mask then marks the server name as
    // the one part present.
    memset(&a, 0, sizeof(a));
    // The query's call id is echoed so that the answer can be matched to the call that asked.
    a.mCallID = rq.mCallID;
    a.mResult = uTrue;
    a.bit_mask = CSCF_rsCxUserLocation_ServerName_present;
    snprintf(a.mServerName, sizeof(a.mServerName), "%s", "sip:scscf1.home.test");
    gIpc->inject(CSCF_rsCxUserLocation, a);
}

// The messages sent in the last pass: queries answered, records printed.
void serveSent()
{
    // An answer may send again: take the list first.
    std::vector<bcmtest::IpcSent> sent;
    // The swap also empties the shared list, so whatever the answers send is served after the next
    // pass instead of growing the list under this loop.
    sent.swap(bcmtest::IpcKit::sSent);
    for (const bcmtest::IpcSent& s : sent) {
        // The size is checked before the body is read as a struct. A body that is too short fails
        // its branch and ends up as a plain "MSG" line, so it shows in the output but gets no
        // answer.
        if (s.id == CSCF_rqTran && s.body.size() >= sizeof(CSCF_Tran_RQ)) {
            answerRouting(*reinterpret_cast<const CSCF_Tran_RQ*>(s.body.data()));
        } else if (s.id == CSCF_rqCxUserLocation && s.body.size() >= sizeof(CSCF_rqCxUserLocationStruct)) {
            answerLocation(*reinterpret_cast<const CSCF_rqCxUserLocationStruct*>(s.body.data()));
        } else if (s.id == CSCF_nfChargingInfo && s.body.size() >= sizeof(CSCF_ChargingInfo_NF)) {
            const auto* r = reinterpret_cast<const CSCF_ChargingInfo_NF*>(s.body.data());
            say("CDR type=%d ctx=0x%016" PRIx64, (int)r->mCallTicketType, (uint64_t)r->mCtxId);
        } else {
            say("MSG id=0x%08x len=%zu", (unsigned)s.id, s.body.size());
        }
    }
}

void afterPass()
{
    serveSent();
    // Reported with --ld alone: without a link startLd sets this flag itself, and there is no
    // state to follow.
    const bool up = gBcm->mSldcService == uTrue;
    if (!gOpt.ld.empty() && up != gInService) {
        gInService = up;
        say("sldc %s", up ? "in service" : "out of service");
    }
}

// --- HA --------------------------------------------------------------------------------

void onHa(HaEvent* ev)
{
    // The call model handles the event first, so the status printed below is the one it settled
    // on, which may differ from the one the event announced, for example after a failed take-over.
    bcmHaEventHandler(ev);
    if (ev->mType != haEventType_HA_STATUS_CHANGED)
        return;
    // Null for a cluster this process does not serve; the line then says "none".
    BcmClustInfo* ci = gBcm->mGetClustInfo(ev->u.mStatus.mVClustID);
    xc8           st[128];
    say("ha cluster=%u status=%s", (unsigned)ev->u.mStatus.mVClustID,
        ci != nullptr ? haStatus2Str(ci->mHaStatus, st) : "none");
}

// --- Commands --------------------------------------------------------------------------

void listCalls(const std::vector<std::string>&)
{
    BcmICallCtxMgr* t = BcmIcscfCtxMgr::sInstance->mCallMgr;
    BcmICallCTX*    c = nullptr;
    xi32            uid = 0;
    // The walk has a cursor per cluster, so it must be rewound before the first mNext or a second
    // "calls" could start where the last one ended.
    t->mRewind(gOpt.cluster);
    while (t->mNext(gOpt.cluster, &c, &uid) == uTrue) {
        // The segment also holds rows of other instances, which are passed over here.
        if (c == nullptr || bcmUtilIsMyInst("listCalls", c->mBcsm.mCtxId) != uTrue)
            continue;
        // The incoming call sits in the term slot and the outgoing one in the orig slot, hence the
        // apparent swap.
        say("call=0x%016" PRIx64 " pic=%s in=%#llx out=%#llx flags=%#x", (uint64_t)c->mBcsm.mCtxId,
            STR_B_bcsmPic(c->mBcsm.mBcsmPic), (unsigned long long)c->mLegID[LEG_TYPE_term],
            (unsigned long long)c->mLegID[LEG_TYPE_orig], (unsigned)c->mFlags.value);
    }
    SipHaStatus s = sipHaStatus_Init;
    sipGetHaStatus(gSip, gOpt.cluster, &s);
    // The count is the table's own for the cluster, without the instance filter above, so it can
    // differ from the number of lines printed.
    say("calls held=%u sip=%s", (unsigned)t->mGetHoldEleNum(gOpt.cluster), bare(STR_SipHaStatus(s)));
}

void listDialogs(const std::vector<std::string>&)
{
    SipDlgShm* shm = SipDlgDataMgr::sGetInstance()->mShm;
    SipDlgCTX* c = nullptr;
    xi32       uid = 0;
    shm->mShmUId->mRewind(gOpt.cluster);
    while (shm->mShmUId->mNext(gOpt.cluster, &c, &uid)) {
        // A row without an id is no usable dialog. The owning instance is encoded in the dialog
        // id, so no separate field is needed to filter by it.
        if (c->mDlgId == 0 || sipDlgUtilGetInstId(c->mDlgId) != gOpt.inst)
            continue;
        say("dlg=%#llx state=%s call-id=%.*s local-tag=%.*s remote-tag=%.*s local-seq=%u remote-seq=%u",
            (unsigned long long)c->mDlgId, bare(STR_SipDlgState(c->mDlgState)), (int)sizeof(c->mCallID),
            c->mCallID, (int)sizeof(c->mLocalTag), c->mLocalTag, (int)sizeof(c->mRemoteTag), c->mRemoteTag,
            c->mLocalCSeq, c->mRemoteCSeq);
    }
    say("dlgs held=%u", shm->mShmUId->mGetHoldEleNum(gOpt.cluster));
}

// Reads w[0] and w[1] without checking the size, relying on its row in kCmds to demand exactly two
// arguments.
void push(const std::vector<std::string>& w)
{
    // Binary mode keeps the CRLFs that SIP framing needs. A file that cannot be opened gives an
    // empty text and is refused below.
    std::ifstream     f(w[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t      colon = w[1].rfind(':');
    unsigned long     port = 0;
    if (text.empty() || colon == std::string::npos || !simloop::number(w[1].c_str() + colon + 1, 65535, &port)) {
        say("fail: push (file or address)");
        return;
    }
    const std::string host = w[1].substr(0, colon);
    // Local side first, then the sender: the stack sees the text as arriving on port 5060 from the
    // given address, in this process's cluster.
    SipTpInfo tp = siptest::tpInfo(sipProtocol_udp, kMyIP, kOrigPort, host.c_str(), (xui16)port, gOpt.cluster);
    SipRtn    r = sipTpPushMsg(gSip, tp, const_cast<xc8*>(text.data()), (xui32)text.size());
    if (r != sipRtn_OK)
        say("fail: push (%s)", STR_SipRtn(r));
    else
        say("ok push %s", line(text.data(), text.size()).c_str());
}

const simloop::Cmd kCmds[] = {
    {"calls", 0, 0, listCalls},
    {"dlgs", 0, 0, listDialogs},
    {"push", 2, 2, push},
};

// --- Start-up --------------------------------------------------------------------------

bool keyArg(const char* v, key_t* k)
{
    unsigned long n = 0;
    // The limit is the largest positive 32-bit key. Zero is refused because it stands for "not
    // given" in gOpt.
    if (!simloop::number(v, 0x7FFFFFFFul, &n) || n == 0)
        return false;
    *k = (key_t)n;
    return true;
}

// Stops at the first bad argument with gOpt partly filled, so the caller must not go on after
// false.
bool parseArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Flags take no value and must be handled before the check for a following word, or a
        // trailing "--ha" would be refused.
        if (a == "--gss" || a == "--ha") {
            (a == "--gss" ? gOpt.gss : gOpt.ha) = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        // Consumes the value: with "--inst 3 --ha", i moves from 1 to 2 here and the loop
        // continues at "--ha".
        const char*   v = argv[++i];
        unsigned long n = 0;
        key_t*        key = a == "--store-key" ? &gOpt.storeKey
                            : a == "--dlg-key" ? &gOpt.dlgKey
                            : a == "--call-key" ? &gOpt.callKey
                                                : nullptr;
        // A bad key value fails at once. For the other options a bad value fails the combined
        // condition, so "--inst 255" matches no later branch either and ends in the final false.
        if (key != nullptr) {
            if (!keyArg(v, key))
                return false;
        } else if (a == "--inst" && simloop::number(v, 254, &n))
            gOpt.inst = (xui8)n;
        else if (a == "--cluster" && simloop::number(v, 255, &n) && n > 0)
            gOpt.cluster = (xui8)n;
        else if (a == "--ld" && strchr(v, '/') != nullptr)
            gOpt.ld = v;
        else if (a == "--log")
            gOpt.log = v;
        else
            return false;
    }
    return true;
}

// The process object as start-up fills it for one cluster on 127.0.0.1.
void makeProcess(BkWorld* w)
{
    gBcm = bcmMainMakeBlank();
    BcmMain* m = gBcm;
    m->mWorld = w;
    m->mSysType = SysType_icscf;
    snprintf(m->mBlkName, sizeof(m->mBlkName), "%s", "ZOVE");
    // Needs the configuration store, so scfgOpen must come before makeProcess.
    scfgGetBlkID("ZOVE", &m->mBlkID);
    m->mInstID = gOpt.inst;
    m->mGssEntity = gGss;
    snprintf(m->mMyDomain, sizeof(m->mMyDomain), "%s", "icscf.home.test");
    snprintf(m->mMyIP, sizeof(m->mMyIP), "%s", kMyIP);
    snprintf(m->mMyIP4URI, sizeof(m->mMyIP4URI), "%s", kMyIP);
    m->mMyIPVer = ipVer_v4;
    m->mMyOrigPort = kOrigPort;
    m->mMyTermPort = kTermPort;
    // One cluster is served, in slot 0; the store and the SIP stack are given the same single id.
    m->mClustNum = 1;
    BcmClustInfo& ci = m->mClustInfo[0];
    ci.mVClustID = gOpt.cluster;
    // Must agree with the SIP side: startSip sets the stack active in the same case, without --ha,
    // and otherwise leaves its status to the events.
    ci.mHaStatus = gOpt.ha ? haStatus_UNKNOWN : haStatus_ACTIVE;
    ci.mTpInfo[0] = siptest::tpInfo(sipProtocol_udp, kMyIP, kOrigPort, nullptr, 0, gOpt.cluster);
    ci.mTpInfo[1] = siptest::tpInfo(sipProtocol_udp, kMyIP, kTermPort, nullptr, 0, gOpt.cluster);
    g_DefaultIPVer = ipVer_v4;
    g_DefaultIPvMode = bkIPvModeV4;
    g_IPvDualMode = uFalse;
    // No loading step runs in this start-up, so the flags that report it finished are set
    // directly.
    g_LoadComplete = uTrue;
    g_Load_IPMode_Complete = uTrue;
}

// The I-CSCF's messaging: its table and the call model's, every send
// captured for serveSent.
bool startIpc(IpcMsgHandler (&tbl)[ZOVE_IPC_ROWS])
{
    gIpc = new bcmtest::IpcKit();
    zoveFillIpcTable(tbl);
    // Besides the message table this fills the callbacks that startSip later takes from mCBList,
    // so startIpc has to run first.
    zoveFillCBList(&gBcm->mCBList, tbl);
    if (!gIpc->registerOver(tbl, defaultIpcMsgHandler)) {
        say("fail: message table");
        return false;
    }
    // Up as once start-up completed messaging.
    gBcm->mNrcService = uTrue;
    // Any block ids: what is sent to them is captured.
    static ZoveVar var{};
    // The variable is static because g_ZoveVar keeps pointing at it after this function returns.
    var.mBCM = gBcm;
    var.mDIFM = 50;
    var.mCDRM = 51;
    g_ZoveVar = &var;
    return true;
}

bool startStore()
{
    BcmIcscfParam p{};
    p.mMaxCallNum = kCalls;
    p.mInitTrsNum = kCalls;
    p.mShmKey = (xui32)gOpt.storeKey;
    p.mCallTblId = gBcm->mAssignTblID();
    p.mClustNum = 1;
    p.mClustIDs[0] = gOpt.cluster;
    p.mIsMaster = uTrue;
    p.mGssEntity = gGss;
    // No pointer is kept on success: the rest of the program, including the deletion in main,
    // reaches the store through sInstance.
    BcmIcscfCtxMgr* s = new BcmIcscfCtxMgr(&p);
    if (!s->mIsValid) {
        say("fail: context store");
        delete s;
        return false;
    }
    // The comma expression runs when the first operand fails: it prints the failure and then
    // yields false.
    return gBcm->mInitBcsm(BCSM_TYPE_call, callPICFunc, ZOVE_CALL_PIC_NUM) == uTrue ||
           (say("fail: call BCSM"), false);
}

bool startSip(BkWorld* w)
{
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mInitTpNum = 16;
    capa.mInitTrsNum = 256;
    capa.mInitMsgNum = 64;
    capa.mInstID = gOpt.inst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = gOpt.cluster;
    capa.mMaxCallNum = kCalls;
    capa.mDlgShmKey = gOpt.dlgKey;
    for (xi32& id : capa.mDlgTableId)
        id = gBcm->mAssignTblID();
    capa.mCallShmKey = gOpt.callKey;
    capa.mCallTableId[0] = gBcm->mAssignTblID();
    capa.mCreateShm = uTrue;
    capa.mGssHandler = gGss;
    SipCallParm parm;
    SipTpId     tp = 0;
    SipRtn      r;
    // Names the step being tried. Each link of the chain below sets it before its call, and &&
    // stops at the first failure, so the fail line shows the right name and code. If sipSetRelay
    // fails, step is "sipSetRelay" and nothing after it runs.
    const char* step = "sipInit";
    if ((r = sipInit(w, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn, &capa, gBcm, &gSip)) == sipRtn_OK &&
        (step = "sipSetRelay", r = sipSetRelay(gSip, bcmSipTpRelayFn, gOpt.inst)) == sipRtn_OK &&
        (step = "sipMakeRelayTp", r = sipMakeRelayTp(gSip, &tp)) == sipRtn_OK &&
        (step = "sipCheckMaxForwards", r = sipCheckMaxForwards(gSip, uTrue)) == sipRtn_OK &&
        (step = "sipCallGetDefaultParm", r = sipCallGetDefaultParm(&parm)) == sipRtn_OK &&
        (step = "sipCallMgrInit", r = sipCallMgrInit(gSip, bcmCallEventHandler, sipCallMgrType_Message, parm)) ==
            sipRtn_OK &&
        (step = "sipAdpSetPlugIn", r = sipAdpSetPlugIn(gSip, gBcm->mCBList.mSelectFn)) == sipRtn_OK &&
        (step = "sipSetSendNon2XXACK4NoTrs", r = sipSetSendNon2XXACK4NoTrs(gSip, uTrue)) == sipRtn_OK &&
        (step = "sipSetHaStatus",
         r = gOpt.ha ? sipRtn_OK : sipSetHaStatus(gSip, gOpt.cluster, sipHaStatus_Active)) == sipRtn_OK) {
        // Published to the process object once the whole chain has succeeded.
        gBcm->mSipEntity = gSip;
        return true;
    }
    say("fail: %s (%s)", step, STR_SipRtn(r));
    return false;
}

bool startLd(BkWorld* w)
{
    if (gOpt.ld.empty()) {
        // Every send reaches printSend.
        BcmCbCalls::sSldcSend = printSend;
        // With no link to raise the flag, it is set here so that the process counts as able to
        // send.
        gBcm->mSldcService = uTrue;
        return true;
    }
    // parseArgs accepted the value because it holds a '/', so the search succeeds: "abc/3" gives
    // the name "abc" and the cluster 3.
    const size_t slash = gOpt.ld.find('/');
    SldcInitInfo info = bcmtest::ldInitInfo(w, gOpt.ld.substr(0, slash).c_str(),
                                            (xVClustID)atoi(gOpt.ld.c_str() + slash + 1), gOpt.inst);
    gBcm->mSldcEntity = sldcInit(&info);
    if (gBcm->mSldcEntity == nullptr || sldcConnect(gBcm->mSldcEntity) != bkRtn_SUCCESS) {
        say("fail: distributor link");
        return false;
    }
    return true;
}

// Runs as the last start step, because an event leads through onHa into the process object, the
// context store and the SIP stack, which must all exist by then.
bool startHa(BkWorld* w)
{
    if (!gOpt.ha)
        return true;
    if (haOpen(w, "ZOVE", gOpt.inst) != haRtn_SUCCESS ||
        haRegEvent(haEventType_HA_STATUS_CHANGED, onHa, nullptr) != haRtn_SUCCESS) {
        say("fail: HA client");
        return false;
    }
    return true;
}

} // namespace

// Exit codes: 2 for bad arguments, 1 for a failed start-up step, 0 after an orderly end.
int main(int argc, char** argv)
{
    if (!parseArgs(argc, argv)) {
        fprintf(stderr, "usage: zove-ha-peer [--inst N] [--cluster N] [--store-key K] [--dlg-key K] "
                        "[--call-key K] [--gss] [--ld NAME/VC] [--ha] [--log FILE]\n");
        return 2;
    }
    BkWorld* w = simloop::start("zove-ha-peer", gOpt.log.c_str());
    if (w == nullptr || scfgOpen() != scfgRtnSucc) {
        say("fail: world or store");
        return 1;
    }
    // Looked up after scfgOpen, and just for keys the command line left out. Two processes meant
    // to share segments must arrive at the same values.
    if (gOpt.storeKey == 0)
        gOpt.storeKey = (key_t)bcmUtilGetShmKey("CSCF_ZOVE_CONTEXT_SHMKEY");
    if (gOpt.dlgKey == 0)
        gOpt.dlgKey = (key_t)bcmUtilGetShmKey("CSCF_FS_DIALOG_SHMKEY");
    if (gOpt.callKey == 0)
        gOpt.callKey = (key_t)bcmUtilGetShmKey("CSCF_FS_CALL_SHMKEY");
    // Comes before makeProcess, startStore and startSip, which all copy gGss.
    if (gOpt.gss && !gssAppInit(w, &gGss)) {
        say("fail: gssAppInit");
        return 1;
    }
    makeProcess(w);
    // Lives in main so that the table stays in place for the whole run, beyond the return of
    // startIpc, which registers it.
    IpcMsgHandler tbl[ZOVE_IPC_ROWS]{};
    if (!startIpc(tbl) || !startStore() || !startSip(w) || !startLd(w) || !startHa(w))
        return 1;
    // Printed after every start step succeeded, with the keys really used, so a driver can wait
    // for it before sending commands.
    say("ready store=%#x dlg=%#x call=%#x", (unsigned)gOpt.storeKey, (unsigned)gOpt.dlgKey, (unsigned)gOpt.callKey);
    auto always = [](const simloop::Cmd&) -> const char* { return nullptr; };
    simloop::run([&](const std::string& l) { simloop::dispatch(l, kCmds, always); }, afterPass);
    // The creators' handles remove the segments.
    haClose();
    sipCallMgrTerm();
    SipDlgDataMgr* d = SipDlgDataMgr::sGetInstance();
    // The segment object is fetched before its manager is deleted, since d cannot be read
    // afterwards, and is deleted after the manager that works on it.
    SipDlgShm*     shm = d->mShm;
    delete d;
    delete shm;
    sipTerm(gSip);
    delete gBcm->mBcsm[BCSM_TYPE_call];
    // Cleared so that later teardown, bcmMainDropBlank included, cannot reach the deleted object.
    gBcm->mBcsm[BCSM_TYPE_call] = nullptr;
    delete BcmIcscfCtxMgr::sInstance;
    // Null without --ld, where delete does nothing. It must precede bcmMainDropBlank, as it is
    // read through gBcm.
    delete gBcm->mSldcEntity;
    delete gIpc;
    bcmMainDropBlank();
    // Last, because the store, the stack and the process object were all given this handle.
    if (gGss != nullptr)
        gssAppTerm(gGss);
    say("end");
    return 0;
}
