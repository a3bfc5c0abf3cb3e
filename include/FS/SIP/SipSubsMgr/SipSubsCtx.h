// The subscription context, one row of the subscription pool, and the
// process-local records beside it: the set of subscriptions sharing one
// dialog and the argument each timer carries.
//
// Other instances of the block read the row in place and the replication
// copies it byte for byte to the mate: plain data, explicit padding, layout
// pinned below (described again in test/sip_subs_layout.py). userPtr is the
// user's and never followed here.
#pragma once

#include <cstddef>

#include "FS/SIP/SipDlg/SipDlgType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

constexpr xui32 SIP_SUBS_EVT_ID_LEN         = 64;
constexpr xui32 SIP_SUBS_ALLOW_EVTS_LEN     = 512;
constexpr xui32 SIP_SUBS_MULTI_MAX          = 3;
// Stored when a subscription's Event header has no id parameter.
constexpr const xc8* SIP_SUBS_NULL_EVT_ID = "null";

// A time with seconds 0 is not set.
struct SipSubsTime {
    timeval initSubsTime;
    timeval lastSubsTime; // when the current expiry was granted
    timeval expireTime;   // lastSubsTime + expires
};
static_assert(sizeof(SipSubsTime) == 48, "SipSubsTime is a shared format");

// Running timer ids by SipSubsTimerId, 0 when not running; valid only in the
// process that armed them.
struct SipSubsTimer {
    xui32 tmVal[sipSubsTimerId_Max];
};
static_assert(sizeof(SipSubsTimer) == 20, "SipSubsTimer is a shared format");

// One 32-bit word, bit 0 lowest.
struct SipSubsFlags {
    xui32 isAuthed : 1;
    xui32 dontRefresh : 1;
    xui32 isTerminating : 1;
    xui32 mustBeTerminated : 1;
    xui32 isInitSubsOfZeroExpires : 1;
    xui32 waitSndNOTIFY4Term : 1;
    xui32 waitRsp2NOTIFY4Term : 1;
    xui32 waitNOTIFY4Term : 1;
    xui32 waitRsp2SUBSCRIBE4Term : 1;
    xui32 waitRsp2UnSUBSCRIBE4Term : 1;
    xui32 waitSndRsp2NOTIFY4Term : 1;
    xui32 waitSndRsp2UnSUBSCRIBE4Term : 1;
    xui32 needSyncWithDlg : 1;
    xui32 reserved : 19;
};
static_assert(sizeof(SipSubsFlags) == 4, "SipSubsFlags is one 32-bit word");

struct SipSubsCtx {
    xui8               clustId; // bits 63-56 of subsId
    xui8               instId;  // bits 55-48 of subsId
    xui16              idSeq;   // bits 47-32 of the last id of the row, kept once freed
    xui8               pad1[4];
    SipSubsId          subsId; // 0 once removed
    SipSubsType        subsType;
    SipSubsState       subsState;
    SipDlgId           dlgId;
    xc8                origReqUri[SIP_SUBS_URI_LEN];
    xc8                fromCanUri[SIP_SUBS_URI_LEN];
    xc8                toCanUri[SIP_SUBS_URI_LEN];
    xc8                event[SIP_SUBS_EVT_PKG_LEN];
    xc8                evtId[SIP_SUBS_EVT_ID_LEN]; // "null": the Event header had none
    xui32              cseq;     // latest NOTIFY
    xui32              subsCSeq; // latest SUBSCRIBE
    xui32              expires;
    SipMultiSubsId     multiSubsId; // 0: in no set
    xc8                rmtAllowEvts[SIP_SUBS_ALLOW_EVTS_LEN];
    xc8                acceptCont[SIP_SUBS_ACCEPT_LEN];
    xc8                paid[SIP_SUBS_URI_LEN];
    xui32              defaultSubsExpires; // reserved, 0: scParm holds the values
    xui32              minSubsExpires;
    xui32              maxSubsExpires;
    xui8               pad2[4];
    SipSubsTime        timeInfo;
    xui8               authCnt;
    xui8               pad3[3];
    SipSubsTimer       timer;
    void*              userPtr;
    SipSubsParm        scParm; // copied at initialisation
    SipSubsFlags       flags;
    SipSubsEventRsnVal termRsn;
    xui32              termRetryAfter;
    SipSubsUnsubsRsn   unsubsRsn;
};
static_assert(sizeof(SipSubsCtx) == 1328, "SipSubsCtx is a shared format");
static_assert(offsetof(SipSubsCtx, instId) == 1);
static_assert(offsetof(SipSubsCtx, idSeq) == 2);
static_assert(offsetof(SipSubsCtx, subsId) == 8);
static_assert(offsetof(SipSubsCtx, subsType) == 16);
static_assert(offsetof(SipSubsCtx, subsState) == 20);
static_assert(offsetof(SipSubsCtx, dlgId) == 24);
static_assert(offsetof(SipSubsCtx, origReqUri) == 32);
static_assert(offsetof(SipSubsCtx, fromCanUri) == 160);
static_assert(offsetof(SipSubsCtx, toCanUri) == 288);
static_assert(offsetof(SipSubsCtx, event) == 416);
static_assert(offsetof(SipSubsCtx, evtId) == 436);
static_assert(offsetof(SipSubsCtx, cseq) == 500);
static_assert(offsetof(SipSubsCtx, subsCSeq) == 504);
static_assert(offsetof(SipSubsCtx, expires) == 508);
static_assert(offsetof(SipSubsCtx, multiSubsId) == 512);
static_assert(offsetof(SipSubsCtx, rmtAllowEvts) == 520);
static_assert(offsetof(SipSubsCtx, acceptCont) == 1032);
static_assert(offsetof(SipSubsCtx, paid) == 1064);
static_assert(offsetof(SipSubsCtx, defaultSubsExpires) == 1192);
static_assert(offsetof(SipSubsCtx, minSubsExpires) == 1196);
static_assert(offsetof(SipSubsCtx, maxSubsExpires) == 1200);
static_assert(offsetof(SipSubsCtx, timeInfo) == 1208);
static_assert(offsetof(SipSubsCtx, authCnt) == 1256);
static_assert(offsetof(SipSubsCtx, timer) == 1260);
static_assert(offsetof(SipSubsCtx, userPtr) == 1280);
static_assert(offsetof(SipSubsCtx, scParm) == 1288);
static_assert(offsetof(SipSubsCtx, flags) == 1312);
static_assert(offsetof(SipSubsCtx, termRsn) == 1316);
static_assert(offsetof(SipSubsCtx, termRetryAfter) == 1320);
static_assert(offsetof(SipSubsCtx, unsubsRsn) == 1324);

// Process-local: the up to three subscriptions of one dialog. subsCnt is the
// number of non-zero slots; a member may sit in any slot.
struct SipMultiSubsCtx {
    SipMultiSubsId multiSubsId; // 0: not in use
    xui8           subsCnt;
    SipSubsId      subsId[SIP_SUBS_MULTI_MAX];
};
static_assert(sizeof(SipMultiSubsCtx) == 40);

// Copied into the timer service with each timer.
struct SipSubsTimerArg {
    SipSubsId      subsId;
    SipSubsTimerId timerId;
};
static_assert(sizeof(SipSubsTimerArg) == 16);

// Fills a record sipSubsGetCtx has just taken: type, state, dialog, event id
// (null stores "null", empty stays empty), the initial time, the manager's
// parameters, a subscriber's default expiry. Ids stay as the pool set them.
// A null record, subsId 0 or dlgId 0 is refused and nothing changes.
Boolean sipSubsInitCtx(SipSubsCtx* pSubsCtx, SipSubsType subsType, SipDlgId dlgId, SipSubsState subsState,
                       const xc8* evtId);

// Each writes its own static buffer; STR_SipSubsCtx fills the four others'.
// Null gives "".
const xc8* STR_SipSubsCtx(SipSubsCtx* pSubsCtx);
const xc8* STR_SipSubsTime(SipSubsTime* pTime);
const xc8* STR_SipSubsTimer(SipSubsTimer* pTimer);
const xc8* STR_SipSubsParm(SipSubsParm* pParm);
const xc8* STR_SipSubsFlags(SipSubsFlags* pFlags);
