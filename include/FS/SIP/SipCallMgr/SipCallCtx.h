// Call context operations and the six call timers. Every other part of the
// call manager reaches the call pool only through these.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

class SipCallCtxMgr;
class BkTTm;

// Process-wide neighbours of the context operations, set once at start: the
// data manager installs the pool when it opens it, the manager points at its
// parameters. Tests set them directly.
struct SipCallCtxEnv {
    SipCallCtxMgr*     mCtxMgr; // null: no pool
    const SipCallParm* mCcParm; // copied into every new call; null: the defaults
    // Test seam: runs right after a removal freed the slot.
    void (*mOnFreed)(SipCallId oldId);
};
extern SipCallCtxEnv g_sipCallCtxEnv;

// --- Context operations: uFalse for a null context or a call id of 0 --------------

// Reserves a slot of the cluster's part, zeroes it, gives it a new id.
Boolean sipCallGetCtx(xui8 clustId, xui8 instId, SipCallCtx** ppCallCtx);
// First initialisation after sipCallGetCtx; null tags leave the fields empty.
Boolean sipCallInitCtx(SipCallCtx* pCallCtx, SipCallType type, SipDlgId dlgId, SipCallState state,
                       const xc8* toTag, const xc8* fromTag);
// The context of exactly this id: a slot reused by another call is not found.
Boolean sipCallFindCtx(SipCallId callId, SipCallCtx** ppCallCtx);
// Unbinds the call from its dialogs and frees the slot; callId becomes 0.
Boolean sipCallRemoveCtx(SipCallCtx* pCallCtx, Boolean stopTimer);
Boolean sipCallRemoveCtx(SipCallId callId, Boolean stopTimer);
// Frees the slot without touching the dialog layer.
Boolean sipCallRemoveCtxNoDlgUnbind(SipCallCtx* pCallCtx, Boolean stopTimer);
// Reports the row as changed, so that it is copied to the mate.
Boolean sipCallSyncCtx(SipCallCtx* pCallCtx);
// Stores a whole context into a free slot (never over a used one).
Boolean sipCallSetCtx(xui8 clustId, xi32 uid, SipCallCtx* pCallCtx);

// Entering Rejected, Canceled or Released marks the call terminating.
void sipCallSetState(SipCallCtx* pCallCtx, SipCallState state);
// The first non-zero cause wins; Unknown stores its location only.
void sipCallSetRelCause(SipCallCtx* pCallCtx, SipCallRelLoc relLoc, SipCallRelCause relCause);
// A stamped time changes only when forced.
void sipCallSetTime(SipCallCtx* pCallCtx, SipCallTimeId id, Boolean isForced);

// Ends the call by what its state calls for (CANCEL, 500 to the INVITE or
// BYE) run as the Cancel, Reject or Release command without their state
// checks; uTrue when a command ran.
Boolean sipCallReleaseProtocol(SipCallCtx* pCallCtx);

// --- The dialog table: walks visit at most five slots and at most mDlgCnt ------------

// The slot holding dlgId; with 0 a free slot, counted in mDlgCnt.
Boolean sipCallGetDlgIdx(SipCallCtx* pCallCtx, xui8* pDlgIdx, SipDlgId dlgId);
Boolean sipCallSetDlgInfo(SipCallCtx* pCallCtx, xui8 dlgIdx, SipDlgId dlgId, const xc8* toTag,
                          const xc8* fromTag);
Boolean sipCallClrDlgInfo(SipCallCtx* pCallCtx, xui8 dlgIdx);
// Makes dlgIdx the current dialog and unbinds the others.
Boolean sipCallDetermineDlg(SipCallCtx* pCallCtx, xui8 dlgIdx);
// The dialog of a response by its tags; fromTag tells apart forks that reuse
// a To tag (null: the first match).
Boolean sipCallGetDlgId(SipCallCtx* pCallCtx, const xc8* toTag, const xc8* fromTag, SipDlgId* pDlgId);
Boolean sipCalllGetDlgTag(SipCallCtx* pCallCtx, SipDlgId dlgId, xc8** ppDlgTag);
// The current dialog's slot, bounded to the table.
xui8 sipCallDetIdx(const SipCallCtx* pCallCtx);
// mDlgCnt bounded to the table.
xui8 sipCallDlgCnt(const SipCallCtx* pCallCtx);

// --- Timers (one-shot, 100 ms resolution, routed by call id) --------------------------

// Starts timer id for expires seconds, replacing a running one.
Boolean sipCallSetTimer(SipCallCtx* pCallCtx, SipCallTimerId id, xui32 expires);
// Stops timer id, or all six for sipCallTimerId_Max; a slot whose id now
// belongs to another timer is left.
void sipCallCancelTimer(SipCallCtx* pCallCtx, SipCallTimerId id);
// The timer callback: finds the call by the timer's argument and runs the
// timer event through the state machine.
Boolean sipCallHandleTimer(BkTTm* pTTm);

// The state machine: runs one event on one call (the engine's own file).
void sipCallBSM(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
