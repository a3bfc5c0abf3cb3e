// The subscription manager's public functions: start and stop, the global
// parameters, subscriber creation and removal, the eight commands, message
// helpers, getters and setters of one subscription, and the HA hooks.
//
// Without a started manager every function answers sipRtn_NotInit, except
// the HA hooks, which answer sipRtn_NotExist. A command's result is what the
// state machine left; a wrong type gives sipRtn_Unexpected, a wrong state
// sipRtn_BadState. msgId 0 lets the manager build the message.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsType.h"

// Manager.
// Zeroes the record, then sets the defaults; null gives sipRtn_BadArg.
SipRtn sipSubsGetDefaultParm(SipSubsParm* pScParm);
// Registers the dialog layer's Subscription usage and opens the segment. A
// second start without sipSubsMgrTerm fails at the registration.
SipRtn sipSubsMgrInit(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList, SipSubsParm scParm);
SipRtn sipSubsMgrTerm();
SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn);
SipRtn sipSubsGetSubsParm(SipSubsParm* pScParm);
// Applied to new subscriptions; existing ones keep their copy.
SipRtn sipSubsSetSubsParm(SipSubsParm* pScParm);

// Subscription life. A subscriber in Null with its dialog; nothing is sent.
SipRtn sipSubsCreate(SipSubsId* pSubsId, SipTpInfo tpInfo, SipSubsCreateInfo* pInfo);
// Removes a subscription at once, with nothing sent and no event.
SipRtn sipSubsTerm(SipSubsId subsId);

// Commands.
SipRtn sipSubsSubscribe(SipSubsId subsId, SipMsgId msgId);
SipRtn sipSubsUnsubscribe(SipSubsId subsId, SipMsgId msgId);
SipRtn sipSubsAcceptNotify(SipSubsId subsId, xui16 rspCode, SipMsgId msgId);
SipRtn sipSubsRejectNotify(SipSubsId subsId, xui16 rspCode, SipMsgId msgId);
// rspCode (used only when msgId is 0) 200 or 202.
SipRtn sipSubsAccept(SipSubsId subsId, xui16 rspCode, SipMsgId msgId);
// rspCode (used only when msgId is 0) 300 or more.
SipRtn sipSubsReject(SipSubsId subsId, xui16 rspCode, SipMsgId msgId);
// msgId must be given. A NOTIFY whose CSeq or Subscription-State cannot be
// read is deleted and answered sipRtn_InvalidMsg.
SipRtn sipSubsNotify(SipSubsId subsId, SipMsgId msgId);
SipRtn sipSubsReqAuth(SipSubsId subsId, Boolean isProxyAuth, SipMsgId msgId);
// Arms a timer of the subscription to expire in 10 ms.
SipRtn sipSubsTimer(SipSubsId subsId, SipSubsTimerId id);

// Message helpers: build in the subscription's dialog, send nothing.
SipRtn sipSubsMakeReq(SipSubsId subsId, SipMethod method, SipMsgId* pMsgId);
SipRtn sipSubsMakeRsp(SipSubsId subsId, SipMethod method, xui16 rspCode, SipMsgId* pMsgId);
SipRtn sipSubsAddSubsStateHdr(SipSubsId subsId, SipMsgId msgId, SipSubsStateVal state, SipSubsEventRsnVal rsn,
                              xui32 retryAfter);

// Getters and setters of one subscription.
SipRtn sipSubsGetInfo(SipSubsId subsId, SipSubsInfo* pSubsInfo);
SipRtn sipSubsGetState(SipSubsId subsId, SipSubsState* pState);
// Ports 0 become 5060 (UDP, TCP) or 5061 (TLS).
SipRtn sipSubsSetNxHop(SipSubsId subsId, SipTpInfo tpInfo);
// Ports must be given.
SipRtn sipSubsSetTpInfo(SipSubsId subsId, SipTpInfo tpInfo);
SipRtn sipSubsSetLocalInfo(SipSubsId subsId, SipSubsLocalInfo* pLocalInfo);
SipRtn sipSubsSetAuth(SipSubsId subsId, SipAuthInfo* pAuthInfo);
SipRtn sipSubsSetUserPtr(SipSubsId subsId, void* userPtr);
SipRtn sipSubsGetUserPtr(SipSubsId subsId, void** pUserPtr);
SipRtn sipSubsSetSubsParm(SipSubsId subsId, SipSubsParm* pScParm);

// HA switch-over: load and sync on take-over, clear on giving the cluster up.
// sipRtn_NotExist without a manager.
SipRtn sipSubsLoadData(xui8 clustId);
SipRtn sipSubsSyncWithUser(xui8 clustId);
SipRtn sipSubsClearData(xui8 clustId);
