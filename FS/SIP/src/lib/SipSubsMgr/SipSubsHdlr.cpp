// The steps every subscription handler shares, the shared handlers and the
// default handler of each state.
#include "SipSubsHdlr.h"

#include "SipSubsInt.h"

namespace sipsubs {

bool valid(const SipSubsBsmEvt*, const SipSubsCtx*, const char*) { return false; }
bool validMsg(const SipSubsBsmEvt*, const SipSubsCtx*, const char*) { return false; }
bool sendCmdMsg(SipSubsBsmEvt*, const SipSubsCtx*, const char*) { return false; }
bool answer(const SipSubsBsmEvt*, SipSubsCtx*, xui16, const char*) { return false; }
void setUnsubsRsn(SipSubsCtx*, SipSubsUnsubsRsn, const char*) {}
xi64 getExpires(SipMsgId) { return -1; }

bool waitingFor(const SipSubsFlags& f)
{
    return f.waitSndNOTIFY4Term || f.waitRsp2NOTIFY4Term || f.waitNOTIFY4Term || f.waitRsp2SUBSCRIBE4Term ||
           f.waitRsp2UnSUBSCRIBE4Term || f.waitSndRsp2NOTIFY4Term || f.waitSndRsp2UnSUBSCRIBE4Term;
}
void clearWaitFlags(SipSubsFlags&) {}
void logWaitFlags(const SipSubsCtx*, const char*) {}

void procTrsTimeout(SipSubsBsmEvt*, SipSubsCtx*) {}
void procServerTrsTimeout(SipSubsBsmEvt*, SipSubsCtx*) {}
void procSubsTimerEvt(SipSubsBsmEvt*, SipSubsCtx*) {}

void procEvtNull_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtSubscribing_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtSubscribed_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtUnsubscribing_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtRejected_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtChallenging_N(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtNull_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtSubscribing_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtSubscribed_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtUnsubscribing_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtRejected_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtChallenging_S(SipSubsBsmEvt*, SipSubsCtx*) {}
void procEvtTerminated(SipSubsBsmEvt*, SipSubsCtx*) {}

} // namespace sipsubs
