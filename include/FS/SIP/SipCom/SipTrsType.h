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

// Selects a timer and indexes the timer table.
enum SipTrsTimerType : xi32 {
    sipTrsTimerT1            = 1,
    sipTrsTimerT2            = 2,
    sipTrsTimerT4            = 3,
    sipTrsTimerA             = 4,
    sipTrsTimerB             = 5,
    sipTrsTimerC             = 6,
    sipTrsTimerD             = 7,
    sipTrsTimerE             = 8,
    sipTrsTimerF             = 9,
    sipTrsTimerG             = 10,
    sipTrsTimerH             = 11,
    sipTrsTimerI             = 12,
    sipTrsTimerJ             = 13,
    sipTrsTimerK             = 14,
    sipTrsTimerHoldMsg       = 15,
    sipTrsTimerProvRetrans   = 16,
    sipTrsTimerServerTimeOut = 17,
    sipTrsTimerMax           = 18,
};

// Timer values in ms indexed by SipTrsTimerType; slot 0 stays 0.
struct SipTrsCfgTime {
    xui32 mValue[sipTrsTimerMax];
};

enum SipTrsKeyType : xi32 {
    sipTrsKeyTypeMC   = 1,   // branch with the RFC 3261 cookie
    sipTrsKeyTypeNoMC = 2,   // RFC 2543 matching
};

constexpr xui32 SIP_TRS_KEY_LEN = 512;

// A matching key and what it was built from.
struct SipTrsMsgKey {
    SipTrsKeyType mType;        // 0 until a key is complete
    SipMsgType    mMsgType;
    SipMethod     mMethod;
    xui32         mStatusCode;
    xuc8          mKey[SIP_TRS_KEY_LEN];
    xui32         mKeySize;
};

constexpr xui32 SIP_MAX_VIA_COUNT      = 10;
constexpr xui32 SIP_TRS_MAX_ROUTE_NUM  = 10;
constexpr xui32 SIP_TRS_MAX_ROUTE_LEN  = 128;

// What a transaction keeps of the last message sent or received on it. The
// Via, route and P-Trc-Info texts of the last request lie, each ending in
// a NUL, in one block of the transaction layer's text pool (mTextBlk, 0 for
// none) at the offsets given here; SipTrs reads them.
struct SipTrsMsgInfo {
    SipMsgType        mMsgType;
    SipMethod         mMethod;
    SipStartLineValue mStartLine;
    SipFromValue      mFrom;
    SipToValue        mTo;
    SipCallIdValue    mCallId;
    SipCSeqValue      mCSeq;
    xui32             mTextBlk;
    xui32             mViaCnt;
    xui32             mRouteCnt;
    xui16             mViaOff[SIP_MAX_VIA_COUNT];
    xui16             mRouteOff[SIP_TRS_MAX_ROUTE_NUM];
    xui16             mPTrcOff;
};

// Longest of each saved text, its NUL not counted.
constexpr xui32 SIP_TRS_MAX_VIA_LEN = 511;
constexpr xui32 SIP_TRS_MAX_PTRC_LEN = 127;

// "Unknown" for any value outside the enumeration.
const xc8* STR_SipTrsState(SipTrsState state);
const xc8* STR_SipTrsEvent(SipTrsEvent event);
const xc8* STR_SipTrsTimerType(SipTrsTimerType type);
