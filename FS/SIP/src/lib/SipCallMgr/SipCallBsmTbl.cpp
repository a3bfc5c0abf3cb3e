// The two constant state tables of the call state machine. Each row lists
// its state's events, then the wildcard with the state's default handler.
// The handlers come with the originating, terminating and shared handler
// sets; until one is there its entry is null and the engine runs none.
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "SipCallHdlr.h"

const SipCallBsmTbl g_OrigCallBsmStateTbl = {
    // Null
    {
        {sipCallCmdEvt_Initiate, procInitiateCall},
        {SIP_CALL_BSM_WILDCARD, procEvtNull_O},
    },
    // Trying
    {
        {sipEvt_Trying, procCallTrying},
        {sipEvt_Ringing, procCallRinging},
        {sipEvt_Ok, procCallAnswered},
        {sipEvt_Release, procCallRejected},
        {sipCallCmdEvt_Cancel, procCancelCall},
        {sipCallTimerEvt_Respond_await_expired, procCallTimerEvt},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtTrying_O},
    },
    // Proceeding
    {
        {sipEvt_Ringing, procCallRinging},
        {sipEvt_Ok, procCallAnswered},
        {sipEvt_Release, procCallRejected},
        {sipCallCmdEvt_Cancel, procCancelCall},
        {sipCallTimerEvt_Answer_await_expired, procCallTimerEvt},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtProceeding_O},
    },
    // Early
    {
        {sipEvt_Ringing, procCallRinging},
        {sipEvt_Ok, procCallAnswered},
        {sipEvt_Release, procCallRejected},
        {sipCallCmdEvt_Cancel, procCancelCall},
        {sipCallTimerEvt_Answer_await_expired, procCallTimerEvt},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtEarly_O},
    },
    // Confirmed
    {
        {sipEvt_BYE, procCallReleased},
        {sipCallCmdEvt_Release, procReleaseCall},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt},
        {sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtConfirmed},
    },
    // Rejected
    {
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, procEvtRejected_O},
    },
    // Canceled
    {
        {sipEvt_Release, procCallCancelRejected},
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, procEvtCanceled_O},
    },
    // Challenging
    {
        {SIP_CALL_BSM_WILDCARD, procEvtChallenging_O},
    },
    // Released
    {
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, procEvtReleased},
    },
    // Terminated
    {
        {SIP_CALL_BSM_WILDCARD, procEvtTerminated},
    },
};

const SipCallBsmTbl g_TermCallBsmStateTbl = {
    // Null
    {
        {sipEvt_INVITE, procCallInitiated},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtNull_T
    },
    // Trying
    {
        {sipCallCmdEvt_Accept, nullptr}, // procAcceptCall
        {sipCallCmdEvt_Answer, nullptr}, // procAnswerCall
        {sipCallCmdEvt_Reject, nullptr}, // procRejectCall
        {sipCallCmdEvt_ReqAuth, nullptr}, // procChallengeCall
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtTrying_T
    },
    // Proceeding
    {
        {sipCallCmdEvt_Accept, nullptr}, // procAcceptCall
        {sipCallCmdEvt_Answer, nullptr}, // procAnswerCall
        {sipCallCmdEvt_Reject, nullptr}, // procRejectCall
        {sipCallCmdEvt_ReqAuth, nullptr}, // procChallengeCall
        {sipEvt_CANCEL, nullptr}, // procCallCanceled
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtProceeding_T
    },
    // Early
    {
        {sipCallCmdEvt_Accept, nullptr}, // procAcceptCall
        {sipCallCmdEvt_Answer, nullptr}, // procAnswerCall
        {sipCallCmdEvt_Reject, nullptr}, // procRejectCall
        {sipEvt_CANCEL, nullptr}, // procCallCanceled
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipEvt_TrsProvRetransTimeOut, nullptr}, // procNoPrack
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtEarly_T
    },
    // Confirmed
    {
        {sipEvt_BYE, procCallReleased},
        {sipCallCmdEvt_Release, procReleaseCall},
        {sipEvt_TrsNoAck, nullptr}, // procNo2xxACK
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt},
        {sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtConfirmed},
    },
    // Rejected
    {
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtRejected_T
    },
    // Canceled
    {
        {sipCallCmdEvt_Reject, nullptr}, // procRejectCancelCall
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtCanceled_T
    },
    // Challenging
    {
        {sipEvt_INVITE, nullptr}, // procAuthenCall
        {sipCallCmdEvt_Accept, nullptr}, // procAcceptCall
        {sipCallCmdEvt_Answer, nullptr}, // procAnswerCall
        {sipCallCmdEvt_Reject, nullptr}, // procRejectCall
        {sipCallCmdEvt_ReqAuth, nullptr}, // procChallengeCall
        {sipCallTimerEvt_Call_auth_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, nullptr}, // procEvtChallenging_T
    },
    // Released
    {
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, procEvtReleased},
    },
    // Terminated
    {
        {SIP_CALL_BSM_WILDCARD, procEvtTerminated},
    },
};
