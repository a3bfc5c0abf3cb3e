// Handlers of the notifier's and the subscriber's rows of the state tables,
// and the reading of a received request they share. Internal to the manager.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

namespace sipsubs {

// The notifier: a received SUBSCRIBE or REFER and the user's answers.
void procSubsInitiated(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procAcceptSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procRejectSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procChallengeSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procAuthenSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procNotifyEvt(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procOkRsp2Notify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procErrRsp2Notify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procReUnSubscribing(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procAcceptUnsubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procRejectUnsubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);

// The subscriber: the user's SUBSCRIBE or REFER, the answers and NOTIFYs.
void procInitiateSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procSubsTrying(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procSubsAccepted(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procSubsRejected(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtNotifiedSubscribing(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtNotified(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procAcceptNotify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procRejectNotify(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procTerminateSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procRefreshSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procRspRefreshSubs(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);

// The request URI and the canonical From and To URIs of a request, each
// written to its buffer (SIP_SUBS_URI_LEN) only when it could be read; a
// failure is logged and leaves the buffer as it was.
void readReqUris(const SipSubsCtx* pSubsCtx, SipMsgId msgId, xc8* origReqUri, xc8* fromCanUri, xc8* toCanUri,
                 const char* src);
// The Allow-Events values of a message joined by "," (at most 255 values
// and 511 characters) into rmtAllowEvts, when there are any.
void readAllowEvents(SipSubsCtx* pSubsCtx, SipMsgId msgId, const char* src);
// lastSubsTime now; expireTime expires seconds later.
void stampExpiry(SipSubsCtx* pSubsCtx, xui32 expires);
// The reason of a Subscription-State header in the manager's values.
SipSubsEventRsnVal eventRsnOf(const SipSubStateValue& v);
// The event package is "refer": the implicit subscription of a REFER.
bool isRefer(const SipSubsCtx* pSubsCtx);

} // namespace sipsubs
