// The BCSM engine and the printers of the call-model identifiers.
#include "Bcm/BcmBcsm.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"

namespace {
// Runs call-model events through a table of handler functions indexed by PIC, the state a call is
// in. mSetEvent loads an event, mProcPic dispatches it, and mLoop calls handlers for as long as
// each asks for a transition through mProcNext. The current event lives in mEvent, while the
// lasting PIC and direction live in the caller's context. A handler may load and dispatch another
// event while it runs; mDepth and mPending keep the two apart. The STR_ functions turn identifiers
// into log text.
const char kSrc[] = "BcmBcsm";
const char kBar[] = "================================================================";
} // namespace

const xc8* STR_B_bcsmType(B_bcsmType t)
{
    switch (t) {
        BCM_BCSM_TYPE_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmType";
    }
}

const xc8* STR_B_bcsmDir(B_bcsmDir d)
{
    switch (d) {
        BCM_BCSM_DIR_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmDir";
    }
}

const xc8* STR_B_bcsmPic(B_bcsmPic p)
{
    switch (p) {
        BCM_BCSM_PIC_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmPic";
    }
}

// Returns a static buffer that the next call overwrites, so copy the text to keep it. The uid is
// the low 32 bits: 0x1234000000000042 prints uid:66.
const xc8* STR_BcmBcsmId(BcmBcsmId id)
{
    static xc8 buf[128];
    snprintf(buf, sizeof(buf), "0x%lx(%lu, clustId:%u isntId:%u bcsmType:%s uid:%u)", (unsigned long)id,
             (unsigned long)id, (unsigned)bcmUtilGetClustId(id), (unsigned)bcmUtilGetInstId(id),
             STR_B_bcsmType(bcmUtilGetBcsmType(id)), (unsigned)(xui32)(id & 0xffffffffu));
    return buf;
}

const xc8* STR_BcsmCtx(const BcsmCtx* pCtx)
{
    static xc8 buf[512];
    if (pCtx == nullptr)
        return "";
    snprintf(buf, sizeof(buf), "mCtxId:%s mBcsmDir:%s mBcsmPic:%s mTimerId:0x%x", STR_BcmBcsmId(pCtx->mCtxId),
             STR_B_bcsmDir(pCtx->mBcsmDir), STR_B_bcsmPic(pCtx->mBcsmPic), (unsigned)pCtx->mTimerId);
    return buf;
}

const xc8* STR_B_picResult(B_picResult r)
{
    switch (r) {
    case RES_sigWait: return "RES_sigWait";
    case RES_basicTransition: return "RES_basicTransition";
    case RES_exception: return "RES_exception";
    default: return "unknown B_picResult";
    }
}

const xc8* STR_B_bcsmTimer(B_bcsmTimer t)
{
    switch (t) {
        BCM_BCSM_TIMER_LIST(CC_ENUM_NAME_CASE)
    default: return "unknown B_bcsmTimer";
    }
}

const xc8* STR_B_legType(B_legType l)
{
    switch (l) {
    case LEG_TYPE_term: return "LEG_TYPE_term";
    case LEG_TYPE_orig: return "LEG_TYPE_orig";
    default: return "unknown B_legType";
    }
}

// Listed ids give their own name; any other is printed as 16 hex digits in a static buffer that
// holds only the latest one.
const xc8* STR_BcmEvtId(xui64 evtId)
{
#define BCM_EVT_ID_CASE(name, cls, code) \
    case name: return #name;
    switch (evtId) {
        BCM_EVT_ID_LIST(BCM_EVT_ID_CASE)
    default: break;
    }
#undef BCM_EVT_ID_CASE
    static xc8 buf[24];
    snprintf(buf, sizeof(buf), "0x%016lx", (unsigned long)evtId);
    return buf;
}

// --- Engine ---------------------------------------------------------------------------

BcmBcsm::BcmBcsm()
    : mBcsmType((B_bcsmType)0), mBcsmPicFuncTbl(nullptr), mEvent{}, mPicNum(0), mDepth(0), mHasPending(uFalse),
      mPending{}
{
}

// Keeps the table by pointer, so it must outlive the engine. picNum is capped at BCSM_PIC_max and
// must not exceed the table's real length, as mLoop indexes up to it.
Boolean BcmBcsm::mInit(B_bcsmType type, const BcsmPicFunc* pPicFuncTbl, xui32 picNum)
{
    if (pPicFuncTbl == nullptr)
        return uFalse;
    mBcsmType = type;
    mBcsmPicFuncTbl = pPicFuncTbl;
    mPicNum = picNum < (xui32)BCSM_PIC_max ? picNum : (xui32)BCSM_PIC_max;
    return uTrue;
}

Boolean BcmBcsm::mSetEvent(void* pCTX, xui64 evtId, BcmEvtInfo* pEvtInfo)
{
    if (pCTX == nullptr)
        return uFalse;
    BcsmEvent* e = &mEvent;
    if (mDepth > 0) {
        // The running dispatch owns mEvent: this one waits beside it. A
        // normal road (the stack reports a call's end while the handler
        // relays the last answer), so no alarm.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s engine already dispatching Event(%s); Event(%s) runs on a copy",
             "mSetEvent", STR_B_bcsmType(mBcsmType), STR_BcmEvtId(mEvent.mEvtId), STR_BcmEvtId(evtId));
        // Copying first carries over the PIC fields that are not set below. There is one slot, so
        // a second event loaded before the dispatch replaces the first.
        mPending = mEvent;
        mHasPending = uTrue;
        e = &mPending;
    } else {
        mHasPending = uFalse;
    }
    e->mCTXp = pCTX;
    // The context is read as a BcsmCtx, so a larger context type must begin with one. Event info
    // is kept by pointer and must last through the dispatch.
    e->mCtxId = ((BcsmCtx*)pCTX)->mCtxId;
    e->mDir = ((BcsmCtx*)pCTX)->mBcsmDir;
    e->mEvtId = evtId;
    e->mEvtInfo = pEvtInfo;
    return uTrue;
}

void BcmBcsm::mProcPic()
{
    // With forced false the direction and PIC passed here are ignored; both come from the context.
    mDispatch(uFalse, BCSM_DIR_originate, BCSM_PIC_O_Null);
}

void BcmBcsm::mProcPic(B_bcsmDir dir, B_bcsmPic pic)
{
    mDispatch(uTrue, dir, pic);
}

void BcmBcsm::mHandleEvent()
{
    // Runs mEvent with the PIC it already holds, without reloading it from the context, and does
    // nothing during a dispatch.
    if (mEvent.mCTXp == nullptr || mDepth > 0)
        return;
    mDepth = 1;
    mLoop();
    mDepth = 0;
}

void BcmBcsm::mDispatch(Boolean forced, B_bcsmDir dir, B_bcsmPic pic)
{
    if (mDepth > 0) {
        // Running handlers hold a pointer to mEvent, so the nested event is swapped in and the
        // outer one put back afterwards, including its result, which the outer loop still has to
        // read. Changes to the context stay.
        BcsmEvent outer = mEvent;
        if (mHasPending) {
            mEvent = mPending;
            // Cleared before the handler runs, so a deeper dispatch does not take the same event
            // again.
            mHasPending = uFalse;
        } else {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s> : %s engine already dispatching Event(%s); dispatched again on a copy",
                 "mProcPic", STR_B_bcsmType(mBcsmType), STR_BcmEvtId(mEvent.mEvtId));
        }
        mDepth++;
        mDispatch1(forced, dir, pic);
        mDepth--;
        mEvent = outer;
        return;
    }
    mDepth = 1;
    mDispatch1(forced, dir, pic);
    mDepth = 0;
}

void BcmBcsm::mDispatch1(Boolean forced, B_bcsmDir dir, B_bcsmPic pic)
{
    BcsmCtx* ctx = (BcsmCtx*)mEvent.mCTXp;
    if (ctx == nullptr)
        return;
    if (!forced) {
        // Clears a transition left from the last event; a handler that asks for nothing then runs
        // just once.
        mEvent.mPicResult = RES_sigWait;
        mEvent.mDir = ctx->mBcsmDir;
        mEvent.mPic = ctx->mBcsmPic;
        ULOG(LOG_DEB0, MOD_APP, kSrc, "\n%s\nctxId(0x%lx:%lu) %s %s Event(%s)\n%s", kBar, (unsigned long)ctx->mCtxId,
             (unsigned long)ctx->mCtxId, STR_B_bcsmPic(mEvent.mPic), STR_B_bcsmDir(mEvent.mDir),
             STR_BcmEvtId(mEvent.mEvtId), kBar);
    } else {
        mEvent.mDir = dir;
        mEvent.mPic = pic;
        if (pic != ctx->mBcsmPic) {
            mEvent.mPicPrev = ctx->mBcsmPic;
            // Lets the handler see that its PIC was just entered. It must consume this, as
            // mIsBasicTransition does, or mLoop calls it again.
            mEvent.mPicResult = RES_basicTransition;
        } else {
            mEvent.mPicResult = RES_sigWait;
        }
        ctx->mBcsmPic = pic;
        ctx->mBcsmDir = dir;
        ULOG(LOG_DEB0, MOD_APP, kSrc, "\n%s\nctxId(0x%lx:%lu) %s(prev:%s) %s Event(%s)\n%s", kBar,
             (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, STR_B_bcsmPic(pic),
             STR_B_bcsmPic(mEvent.mPicPrev), STR_B_bcsmDir(dir), STR_BcmEvtId(mEvent.mEvtId), kBar);
    }
    mLoop();
}

void BcmBcsm::mLoop()
{
    for (;;) {
        // Read anew each round because mProcNext changes it. The unsigned cast makes a negative
        // PIC fail the bound too.
        B_bcsmPic   pic = mEvent.mPic;
        BcsmPicFunc fn = (xui32)pic < mPicNum ? mBcsmPicFuncTbl[pic] : nullptr;
        if (fn == nullptr) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "Not Exist Pic Function: ctxId(0x%lx:%lu),pic(%s)",
                 (unsigned long)((BcsmCtx*)mEvent.mCTXp)->mCtxId, (unsigned long)((BcsmCtx*)mEvent.mCTXp)->mCtxId,
                 STR_B_bcsmPic(pic));
            mEvent.mPicResult = RES_sigWait;
            return;
        }
        fn(&mEvent);
        // Only a transition goes on; a result left at anything else (also an
        // exception) ends the dispatch rather than run the PIC again.
        if (mEvent.mPicResult != RES_basicTransition)
            return;
    }
}

// Only records the move: the next handler runs after the current one returns, so code after this
// call still executes. The context's PIC changes at once.
void BcmBcsm::mProcNext(BcsmEvent* event, B_bcsmPic pic)
{
    if (event == nullptr || event->mCTXp == nullptr)
        return;
    BcsmCtx* ctx = (BcsmCtx*)event->mCTXp;
    event->mPicPrev = event->mPic;
    event->mPic = pic;
    event->mPicResult = RES_basicTransition;
    ctx->mBcsmPic = pic;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "\n%s\nctxId(0x%lx:%lu) Transition %s -> %s %s Event(%s)\n%s", kBar,
         (unsigned long)ctx->mCtxId, (unsigned long)ctx->mCtxId, STR_B_bcsmPic(event->mPicPrev), STR_B_bcsmPic(pic),
         STR_B_bcsmDir(event->mDir), STR_BcmEvtId(event->mEvtId), kBar);
}

// Tests and clears in one step, so it is true once per transition. If PIC A moves to B, B's first
// call gives true, and the loop then ends unless B moves on.
Boolean BcmBcsm::mIsBasicTransition(BcsmEvent* event)
{
    if (event == nullptr || event->mPicResult != RES_basicTransition)
        return uFalse;
    event->mPicResult = RES_sigWait;
    return uTrue;
}

// Sets only the direction and PIC from which the first unforced dispatch starts; the id and timer
// are left to the caller.
Boolean bcmBcsmInitCtx(void* pCTX, B_bcsmDir dir, B_bcsmPic pic)
{
    if (pCTX == nullptr)
        return uFalse;
    BcsmCtx* ctx = (BcsmCtx*)pCTX;
    ctx->mBcsmDir = dir;
    ctx->mBcsmPic = pic;
    return uTrue;
}
