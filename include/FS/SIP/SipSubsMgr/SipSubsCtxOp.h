// Subscription context and set operations: taking, finding, replicating and
// removing pool rows, and the process-local sets of up to three
// subscriptions that share one dialog. They reach the tables through
// SipSubsEntity::sInstance's data manager; without one every operation
// fails. All answer uTrue on success; a null pointer or an id of 0 fails.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

// The public record of a subscription from its context and its dialog's
// snapshot: o cleared, then each text, count and the next hop with its
// presence bit, and the dialog's route set whole (each value logged at
// INFO under LIBPS) or none. Fields are read within their bounds.
void sipSubsInfoOf(const SipSubsCtx& s, const SipDlgInfo& d, SipSubsInfo* o);

// Entering Unsubscribing or Rejected also sets isTerminating; nothing
// clears it. Nothing is replicated here.
void sipSubsSetState(SipSubsCtx* pSubsCtx, SipSubsState state);

// A free row of the cluster, zeroed, with its ids. Instance 255 is refused:
// it marks set ids.
Boolean sipSubsGetCtx(xui8 clustId, xui8 instId, SipSubsCtx** ppSubsCtx);
// Stores a whole record at a given slot.
Boolean sipSubsSetCtx(xui8 clustId, xi32 uid, SipSubsCtx* pSubsCtx);
// Fails when the slot now holds another subscription.
Boolean sipSubsFindCtx(SipSubsId subsId, SipSubsCtx** ppSubsCtx);
// The member of a set whose evtId equals evtId exactly ("null" finds the
// members without one).
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, const xc8* evtId, SipSubsCtx** ppSubsCtx);
// The member of a set whose latest SUBSCRIBE (subsCSeq) or NOTIFY (cseq)
// carries cseq; another method fails.
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, SipMethod method, xui32 cseq, SipSubsCtx** ppSubsCtx);
// Timers (when stopTimer), set membership, the dialog's Subscription usage
// (unless a set that still has members holds it), then the row; the freed
// row keeps its bytes with subsId 0. No step is undone on a later failure.
Boolean sipSubsRemoveCtx(SipSubsCtx* pSubsCtx, Boolean stopTimer);
Boolean sipSubsRemoveCtx(SipSubsId subsId, Boolean stopTimer);
// As sipSubsRemoveCtx, never touching the dialog.
Boolean sipSubsRemoveCtxNoDlgUnbind(SipSubsCtx* pSubsCtx, Boolean stopTimer);
// Reports the row as updated, so that it is copied to the mate.
Boolean sipSubsSyncCtx(SipSubsCtx* pSubsCtx);

// Sets exist for the first two clusters only.
Boolean sipSubsGetMultiSubsCtx(xui8 clustId, SipMultiSubsCtx** ppMultiSubsCtx);
// Stores a set at entry uid, growing the index to reach it.
Boolean sipSubsSetMultiSubsCtx(xui8 clustId, xi32 uid, SipMultiSubsCtx* pMultiSubsCtx);
// The result points into the index entry.
Boolean sipSubsFindMultiSubsCtx(SipMultiSubsId multiSubsId, SipMultiSubsCtx** ppMultiSubsCtx);
// Frees the set's entry; its members are not touched.
Boolean sipSubsRemoveMultiSubsCtx(SipMultiSubsCtx* pMultiSubsCtx);
// A member already held changes nothing; a fourth is refused.
Boolean sipSubsUpdateMultiSubsCtxAddSubs(SipMultiSubsCtx* pMultiSubsCtx, SipSubsId subsId);
// subsCnt counts the members left. When the last one leaves, the set's entry
// is freed and *pIsRemoved (may be null) turns uTrue: the caller then unbinds
// the dialog's usage as for a single subscription.
Boolean sipSubsUpdateMultiSubsCtxDelSubs(SipMultiSubsCtx* pMultiSubsCtx, SipSubsId subsId, Boolean* pIsRemoved);
