// The session timer of an INVITE session: reading "Session-Expires" from the
// initial INVITE, its 2xx and every refresh, choosing the refresher, and
// arming the expiration and refresh timers. The handlers call these steps;
// isSend tells whether this side sends the message.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

// Option-tag bit of "timer" in the dialog's tag words.
constexpr xui32 sipCallTagBit_Timer = 0x2;

// The initial INVITE: records its interval, refresher and CSeq when the
// sender supports "timer".
void procSessTimer4InitReq(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend);
// The 2xx to the initial INVITE: decides the refresher and arms the timers,
// or leaves the call without a session timer. The 2xx's dialog must be the
// call's current one (mDetDlgIdx): its option-tag words are read.
void procSessTimer4InitRsp(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend);
// A re-INVITE or UPDATE in Confirmed, either direction.
void procSessTimer4SubReq(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend);
// A response to a re-INVITE or UPDATE; *pIsRsp4SessRefreshReq tells whether
// it answers the pending refresh (whose CSeq is then cleared).
void procSessTimer4SubRsp(SipCallCtx* pCallCtx, SipMsgId msgId, Boolean isSend, xui16 rspCode,
                          Boolean* pIsRsp4SessRefreshReq);

// Interval (leading decimal digits, saturating at 2^32-1) and refresher
// parameter (exact "refresher=uac" / "refresher=uas") of "Session-Expires".
Boolean sipCallMsgGetSessionExpiresInfo(SipMsgId msgId, Boolean isSend, xui32* pSessExpires,
                                        SipCallSessRefresherParm* pRefresherParm);
// The interval alone.
Boolean sipCallMsgGetSessionExpires(SipMsgId msgId, xui32* pSessExpires);
