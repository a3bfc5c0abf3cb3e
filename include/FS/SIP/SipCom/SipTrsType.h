// Types of the transaction layer that the stack's shared callbacks and the
// statistics carry.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"

enum SipTrsState : xi32 {
    sipTrsStateIdle       = 1,
    sipTrsStateTrying     = 2,
    sipTrsStateCalling    = 3,
    sipTrsStateProceeding = 4,
    sipTrsStateCompleted  = 5,
    sipTrsStateConfirmed  = 6,
    sipTrsStateTerminated = 7,
};

enum SipTrsEvent : xi32 {
    sipTrsEventTimeOut            = 0,
    sipTrsEventNoACK              = 1,
    sipTrsEventTransportErr       = 2,
    sipTrsEventProvRetransTimeOut = 3,
    sipTrsEventServerTimeOut      = 4,
};

constexpr xui32 SIP_MAX_VIA_COUNT      = 10;
constexpr xui32 SIP_TRS_MAX_ROUTE_NUM  = 10;
constexpr xui32 SIP_TRS_MAX_ROUTE_LEN  = 128;

// What a transaction keeps of the last message sent or received on it.
struct SipTrsMsgInfo {
    SipMsgType        mMsgType;
    SipMethod         mMethod;
    SipStartLineValue mStartLine;
    SipFromValue      mFrom;
    SipToValue        mTo;
    xc8               mViaList[SIP_MAX_VIA_COUNT][512];
    xui32             mViaCnt;
    SipCallIdValue    mCallId;
    SipCSeqValue      mCSeq;
    xc8               mRoute[SIP_TRS_MAX_ROUTE_NUM][SIP_TRS_MAX_ROUTE_LEN];
    xui32             mRouteCnt;
    xc8               mPTrcInfo[128];
};
