// The row report of a call that is known to be live, inline for the state
// machine's dispatch: one report per event of a Confirmed call.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

// Logs why the row of id was not reported (no pool open, or the table's
// reason); uFalse.
Boolean sipCallSyncFail(SipCallId id, bool noPool);

// sipCallSyncCtx of a context whose callId is set.
inline Boolean sipCallSyncLive(SipCallId id)
{
    SipCallCtxMgr* m = g_sipCallCtxEnv.mCtxMgr;
    CallShmUId*    p = m != nullptr ? m->mShmUId : nullptr;
    if (__builtin_expect(p != nullptr && p->mSync(sipCallIdClustId(id), sipCallIdUid(id)), 1))
        return uTrue;
    return sipCallSyncFail(id, p == nullptr);
}
