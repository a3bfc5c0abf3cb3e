// Settings of the call model and the sizing of its tables; the address,
// URI and message helpers and the printers of the shared records.
//
// Every lookup has a fixed fallback (a built-in default row, 0, the empty
// text or uFalse) and logs its failure at MIN; none fails its caller. No copy
// is kept: texts point into the shared rows or at a constant empty text and
// are read before the next reload.
#pragma once

#include <sys/time.h>

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CscfCom/CcNrcApp.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipTrsType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"

// --- Built-in tables ----------------------------------------------------------------

struct BcmCfgSysType {
    const xc8* mBlkName;
    B_sysType  mSysType;
    const xc8* mSLDName;
};

struct BcmCfgParm {
    const xc8* mName;
    const xc8* mValue;
};

struct BcmCfgTimer {
    B_TimerType mType;
    xui32       mIntv;
    xui32       mMin;
    xui32       mMax;
};

constexpr xui32 BCM_SYS_TYPE_ROWS = 4;
constexpr xui32 BCM_DEFAULT_PARM_ROWS = 11;
constexpr xui32 BCM_DEFAULT_TIMER_ROWS = 8;

extern const BcmCfgSysType g_BcmSysType[BCM_SYS_TYPE_ROWS];
extern const BcmCfgParm    g_BcmDefaultParm[BCM_DEFAULT_PARM_ROWS];
// The first five rows in seconds, the transaction timers in milliseconds.
extern const BcmCfgTimer   g_BcmDefaultTimer[BCM_DEFAULT_TIMER_ROWS];

enum BcmIOIType : xi32 {
    bcmIOI_Type_1 = 1,
    bcmIOI_Type_2 = 2,
    bcmIOI_Type_3 = 3,
};

// --- Configuration store --------------------------------------------------------------

// A system parameter read as a decimal number (leading digits only), else
// its built-in default; an unknown name gives 0 and leaves *value alone.
xui32   bcmUtilGetParm(const xc8* name, xui32* value);
// The node's Retry-After seconds (system parameter CSCF_RETRY_AFTER, 0 to
// 86400; 0: refusals carry none): unset, or not such a number (one MIN
// line), the stack's default.
xui32   bcmUtilGetRetryAfter();
// The key of the SIP stack's branches (system parameter CSCF_BRANCH_KEY,
// 32 hexadecimal digits), one for the hosts of a cluster. Unset, the
// stack's own drawn key stays; set otherwise, the start is refused. key is
// written only when set; nothing is logged.
enum BcmBranchKey { bcmBranchKey_unset, bcmBranchKey_set, bcmBranchKey_malformed };
BcmBranchKey bcmUtilGetBranchKey(xuc8 (&key)[16]);
// A shared-memory key of the store, else the built-in one, else 0.
xui32   bcmUtilGetShmKey(const xc8* shmName);
// Off only for the exact text "NO"; a missing parameter leaves them on.
Boolean bcmUtilCheckOVLC();
Boolean bcmUtilCheckRegQos();

// --- System types ---------------------------------------------------------------------

B_sysType  bcmUtilGetSysType(const xc8* blkName);
const xc8* bcmUtilGetBlkName(B_sysType sysType);
const xc8* bcmUtilGetSLDName(B_sysType sysType);

// --- Rows of the system-parameter segment ----------------------------------------------

xui32      bcmUtilGetDefDomainID();
const xc8* bcmUtilGetDefDomain();
const xc8* bcmUtilGetDefNetID();
// The own system type is the process object's (none without one).
const xc8* bcmUtilGetDefSysName();
const xc8* bcmUtilGetDefSysName_V6();
const xc8* bcmUtilGetDefIOI(BcmIOIType type);
xui32      bcmUtilGetDefIPSecPort();

// Case-insensitive, the whole text.
Boolean bcmUtilIsYes(const xc8* dhValue);
Boolean bcmUtilIsSeqFork(const xc8* dhValue);
Boolean bcmUtilIsReRegAuth();
Boolean bcmUtilIsUseQOS();
Boolean bcmUtilIsUseRegQOS();
Boolean bcmUtilIsUseRestoration();
Boolean bcmUtilIsUse100ReINVITE();

// The timer getters write the row they read (or its absence) whole, but
// only when it differs from the one the same getter read last for the type.
// T1, T2 or T4 in milliseconds; a missing row or 0 gives the default, a
// unit beyond milliseconds 0.
xui32 bcmUtilGetTrsTimerIntv(SipTrsTimerType type);
// Seconds. A row in milliseconds gives 0 and leaves *pMin and *pMax alone;
// a missing row or interval 0 takes all three from the default row, and a
// type without one gives 0 (minimum and maximum 0 when there is no row
// either). The interval is not brought within the minimum and maximum.
xui32 bcmUtilGetTimerIntv(B_TimerType type, xui32* pMin, xui32* pMax);

Boolean      bcmUtilMatchDomain(const xc8* domain, CscfDomainID* pDomainID);
SipDigestAlg bcmUtilGetAlg(xui32 domainID);

// --- Capacity sizing ----------------------------------------------------------------

struct BcmCapaFactor {
    B_sysType mSysType;
    xui32     mSubs;
    xui32     mCPS;
    xui32     mAHT;
    xui32     mMCC;
    xui32     mClustNum;   // clusters of the block, on all hosts
    xui32     mInstNum;    // the block's instance count, a signed byte widened
    float     mFactor;
    xui32     mRegIntv;
};

struct BcmCapaInfo {
    xui32 mMaxBindNum;
    xui32 mMaxCallNum;
    xui32 mMaxSubsNum;
    xui32 mMaxTrsNum;
    xui32 mMaxMsgNum;
};

// The inputs of the sizing for a system type. A count whose lookup failed
// is 0.
void bcmUtilGetCapaFactor(BcmCapaFactor* pFC, B_sysType sysType);
// The counts; all zero for an unknown type or invalid counts.
void bcmUtilCalCapaInfo(BcmCapaFactor fc, BcmCapaInfo* pInfo);
// The SIP stack's capacities, keys and own clusters; all zero when the
// counts are invalid. Table ids come back as -1 for the tables sized.
void bcmUtilGetSipCapa(B_sysType type, SipCapaInfo* pInfo);
// uFalse when the sizing would divide by zero: no cluster, no instance (or
// a negative count) or a failed lookup. Start-up refuses such inputs.
Boolean bcmUtilIsCapaFactorValid(const BcmCapaFactor* pFC);

void getClustNum(const xc8* blkName, xui32* clustNum);
void getInstNum(const xc8* blkName, xui32* instNum);

// In static 1024-byte buffers; not reentrant.
const xc8* STR_BcmCapaFactor(const BcmCapaFactor* pFC);
const xc8* STR_BcmCapaInfo(const BcmCapaInfo* pInfo);

// --- Addresses and protocols -----------------------------------------------------------
// Conversions between the stack's addresses, the load-distributor link's
// and the routing messages' peers. Texts are cut to the target field.

// Unknown protocols are logged and give UDP.
SldTpProt   bcmUtilSipProt2SldProt(SipProtocol prot);
SipProtocol bcmUtilSldProt2SipProt(SldTpProt prot);
// The stack is told UDP whatever the transport number.
SipProtocol bcmUtilTrsp2SipProtocol(xi32 trsp);
// Only IPv4 and IPv6 hosts are copied; another host type leaves mIPAddr empty.
void bcmUtilSipAddr2SldTpAddr(const SipAddress& sipAddr, SldTpAddr* pTpAddr);
// IPv6 when mode is bkIPvModeV6, else IPv4; the text is not examined.
void bcmUtilSldTpAddr2SipAddr(BkIPvMode mode, const SldTpAddr& tpAddr, SipAddress* pSipAddr);
void bcmUtilSetSipAddress(SipAddress* pSipAddr, const xc8* ip, xui16 port, B_ipVer ipVer);
// mIP (not mDomain), port and IP version.
Boolean bcmUtilDomAddr2SipAddr(const T_domainAddr* pDomAddr, SipAddress* pSipAddr);
// Clears the whole record first: domain, trust flag and protocol stay zero.
Boolean bcmUtilSipAddr2DomAddr(const SipAddress* pSipAddr, T_domainAddr* pDomAddr);

// --- URIs -------------------------------------------------------------------------
// A URI part that does not fit its field is refused, never cut, with
// "<fn> : buffer overflow. need(n) > buff(m)": the output may then be partly
// written and is meaningful only after uTrue.

// sip, sips, pres and im: user part and host; tel: the number as user part
// and no domain; any other scheme: nothing (uTrue). The phone-context too.
Boolean bcmUtilSipUri2Addr(const SipUri* pUri, T_addrInfo* pAddr);
// The same of a URI text (name-addr or addr-spec).
Boolean bcmUtilUri2Addr(const CscfURI* pUri, T_addrInfo* pAddr);
// A sip URI when there is a domain, else a tel URI of the user part;
// the phone-context as its parameter.
Boolean bcmUtilAddr2SipUri(const T_addrInfo* pAddr, SipUri* pUri);
// As text: the Request-URI form with isReqURI, else the canonical form
// without port.
Boolean bcmUtilAddr2Uri(const T_addrInfo* pAddr, CscfURI* pUri, Boolean isReqURI);

// The number of a sip, sips or tel URI into buff, cut to buffSize - 1.
Boolean    bcmUtilGetE164Num(const xc8* uri, xc8* buff, xui16 buffSize);
// Two distinct '!' mark the variable part of a wildcarded identity.
Boolean    bcmUtilIsWCard(const xc8* puid);
// The text after the scheme's ':' (127 characters at most); "" without one.
// Static buffer.
const xc8* bcmUtilGetUserName(const xc8* uri);
// The value after "g.3gpp.trf" and its ':'; of an angle-bracketed value the
// URI inside the brackets after its scheme. Static buffer.
const xc8* bcmUtilGetTrf(const xc8* uri);

// --- Messages and events --------------------------------------------------------------

// Requests only: uTrue with *isZero when Max-Forwards is 0 (the header is
// left, the caller answers 483), else the first value decremented and
// *isZero uFalse. A response, or a request without the header, gives uFalse
// and *isZero is not written.
Boolean bcmUtilChkNDecMaxForwards(SipMsgId msgId, Boolean* isZero);

// The handles a SIP event carries: 0 (sipMethod_EXTENSION for the method)
// and a MIN line for a wrong class or information choice.
SipMsgId  bcmUtilGetMsgId(const BcsmEvent* pEvt);
SipCallId bcmUtilGetCallId(const BcsmEvent* pEvt);
SipTrsId  bcmUtilGetTrsId(const BcsmEvent* pEvt);
// Call-class events only.
SipMethod bcmUtilGetMethod(const BcsmEvent* pEvt);

B_DisconResType bcmUtilGetDisconRsn(B_causeLoc1 loc1);

constexpr xui32 BCM_TIME_STR_LEN = 64;
// Local time with milliseconds, "-" for a zero seconds field; into oBuff
// (buffLen bytes) or, when oBuff is null, a static buffer.
const xc8* bcmUtilGetTimeStr(const timeval& tv, xc8* oBuff, xui32 buffLen);

// The message's banner and text at INFO, credentials masked; nothing is
// built while INFO is off. trcType may be null.
void bcmUtilTrcLog(const SipTraceInfo* pTrcInfo, const xc8* trcType);

// --- Printers (static buffers, not reentrant; "" for a null record) ------------------

const xc8* STR_T_addrInfo(const T_addrInfo* pAddr);
const xc8* STR_T_domainAddr(const T_domainAddr* pAddr);
const xc8* STR_CscfChrgAddr(const CscfChrgAddr* pAddr);
const xc8* STR_CscfRestorInfo(const CscfRestorInfo* pInfo);
