// Transport states, the transport callbacks and the server description.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

enum SipTpState : xi32 {
    sipTpStateInit     = 0,
    sipTpStateConnect  = 1,
    sipTpStateListen   = 2,
    sipTpStateClose    = 3,
    sipTpStateAbort    = 4,
    sipTpStateCancel   = 5,
    sipTpStateOverflow = 6,
    sipTpStateFdMax    = 7,
    sipTpStateBadData  = 8,
};

// Carries one outgoing text in relay mode.
typedef void (*SipTpRelayFn)(SipEntity* pEntity, SipTpId tpId, SipTpInfo tpInfo, xc8* pMsg,
                             xui32 msgLen);
// Told of every received text that could not be decoded.
typedef void (*SipTpEventFnForDF)(SipEntity* pEntity, SipTpId tpId, SipTpInfo tpInfo, xc8* pMsg,
                                  xui32 msgLen);
// Receives every decoded and checked message; the message is its own from then on.
typedef void (*SipTpRecvMsgFn)(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pMsg,
                               xui32 msgLen);
// A transport's state after a change, with its description.
typedef void (*SipTpEventFn)(SipEntity* pEntity, SipTpId tpId, SipTpState state,
                             SipTpInfo tpInfo);

struct SipServerInfo {
    SipProtocol mProtocol;
    SipAddress  mAddr;
    xui8        mClusterId;
};

const xc8* STR_SipTpState(SipTpState tpState);
// One static buffer: not reentrant.
xc8*       STR_SipServerInfo(SipServerInfo* pServerInfo);
