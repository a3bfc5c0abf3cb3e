// The two constant state tables of the call state machine. Each row lists
// its state's events, then the wildcard with the state's default handler.
#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "SipCallHdlr.h"

// Decides which handler runs for a call, by its state and the event that arrived; this table
// serves originating calls and the next one terminating calls. sipCallBSM lays both out once into
// an index, and the numeric callState picks the row, so the rows must stay in the order of the
// SipCallState values. Within a row the first entry of an id wins and nothing after the wildcard
// is reached, so a new event goes above it. In Trying, for example, sipEvt_Ok runs
// procCallAnswered, while sipEvt_BYE is not listed and falls to procEvtTrying_O.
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
        {sipEvt_TrsTimeOut, procCanceledTimeout},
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

// Terminating calls start from sipEvt_INVITE, where originating ones start from a command. An
// event left out of a row still reaches that state's default handler: CANCEL is listed in
// Proceeding and Early, so in Trying it goes to procEvtTrying_T, and ReqAuth in Early goes to
// procEvtEarly_T. Confirmed, Released and Terminated name the same default handlers as the
// originating table, so a change to one of those affects both sides, and it must test callType
// where they differ, as procEvtConfirmed does for the ACK of the set-up.
const SipCallBsmTbl g_TermCallBsmStateTbl = {
    // Null
    {
        {sipEvt_INVITE, procCallInitiated},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtNull_T},
    },
    // Trying
    {
        {sipCallCmdEvt_Accept, procAcceptCall},
        {sipCallCmdEvt_Answer, procAnswerCall},
        {sipCallCmdEvt_Reject, procRejectCall},
        {sipCallCmdEvt_ReqAuth, procChallengeCall},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtTrying_T},
    },
    // Proceeding
    {
        {sipCallCmdEvt_Accept, procAcceptCall},
        {sipCallCmdEvt_Answer, procAnswerCall},
        {sipCallCmdEvt_Reject, procRejectCall},
        {sipCallCmdEvt_ReqAuth, procChallengeCall},
        {sipEvt_CANCEL, procCallCanceled},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtProceeding_T},
    },
    // Early
    {
        {sipCallCmdEvt_Accept, procAcceptCall},
        {sipCallCmdEvt_Answer, procAnswerCall},
        {sipCallCmdEvt_Reject, procRejectCall},
        {sipEvt_CANCEL, procCallCanceled},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipEvt_TrsProvRetransTimeOut, procNoPrack},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtEarly_T},
    },
    // Confirmed
    {
        {sipEvt_BYE, procCallReleased},
        {sipCallCmdEvt_Release, procReleaseCall},
        {sipEvt_TrsNoAck, procNo2xxACK},
        {sipEvt_TrsTimeOut, procTrsTimeout},
        {sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt},
        {sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtConfirmed},
    },
    // Rejected
    {
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {SIP_CALL_BSM_WILDCARD, procEvtRejected_T},
    },
    // Canceled
    {
        {sipCallCmdEvt_Reject, procRejectCancelCall},
        {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtCanceled_T},
    },
    // Challenging
    {
        {sipEvt_INVITE, procAuthenCall},
        {sipCallCmdEvt_Accept, procAcceptCall},
        {sipCallCmdEvt_Answer, procAnswerCall},
        {sipCallCmdEvt_Reject, procRejectCall},
        {sipCallCmdEvt_ReqAuth, procChallengeCall},
        {sipCallTimerEvt_Call_auth_await_expired, procCallTimerEvt},
        {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
        {SIP_CALL_BSM_WILDCARD, procEvtChallenging_T},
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
