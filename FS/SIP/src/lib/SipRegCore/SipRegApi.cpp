// The registration core's public functions: bodies to come; each refuses.
#include "FS/SIP/SipRegCore/SipRegApi.h"

#include "FS/SIP/SipRegCore/SipRegEntity.h"

namespace {
SipRtn notYet() { return SipRegEntity::sInstance == nullptr ? sipRtn_NotInit : sipRtn_NotSupport; }
} // namespace

SipRtn sipRegCoreTerm() { return SipRegEntity::sInstance == nullptr ? sipRtn_NotExist : sipRtn_NotSupport; }
SipRtn sipRegGetRegParm(SipRegParm*) { return notYet(); }
SipRtn sipRegSetGruuParm(Boolean, Boolean, const xc8*) { return notYet(); }
SipRtn sipRegAcceptBinding(SipRegBindId, xui16, SipMsgId) { return notYet(); }
SipRtn sipRegRejectBinding(SipRegBindId, xui16, SipMsgId) { return notYet(); }
SipRtn sipRegRespond(SipRegBindId, xui16, SipMsgId) { return notYet(); }
SipRtn sipRegReqAuth(SipRegBindId, SipMsgId) { return notYet(); }
SipRtn sipRegMakeRsp(SipRegBindId, xui16, SipMsgId*) { return notYet(); }
SipRtn sipRegRemoveBinding(SipRegBindId) { return notYet(); }
SipRtn sipRegSetDeregBinding(SipRegBindId) { return notYet(); }
SipRtn sipRegAdjustExpiresTime(SipRegBindId, xui32) { return notYet(); }
SipRtn sipRegSetAuth(SipRegBindId, SipAuthInfo*, xi32, xi32) { return notYet(); }
SipRtn sipRegCheckMultiAuth(SipRegBindId) { return notYet(); }
SipRtn sipRegRemoveBindingByPrid(const xc8*, xui8) { return notYet(); }
SipRtn sipRegSetUserPtr(SipRegBindId, void*) { return notYet(); }
SipRtn sipRegSetAssocUriList(SipRegBindId, SipRegAssocUriList*) { return notYet(); }
SipRtn sipRegGetUserPtr(SipRegBindId, void**) { return notYet(); }
SipRtn sipRegGetDeRegRsn(SipRegBindId, SipRegDeRegRsn*) { return notYet(); }
SipRtn sipRegGetBindingState(SipRegBindId, SipRegBindState*) { return notYet(); }
SipRtn sipRegGetBindingInfo(SipRegBindId, SipRegBindInfo*) { return notYet(); }
SipRtn sipRegGetAssocUriList(SipRegBindId, SipRegAssocUriList*) { return notYet(); }
SipRtn sipRegFindBindingByAor(const xc8*, xui8, SipRegAor2Bind*) { return notYet(); }
SipRtn sipRegFindBindingByPrid(const xc8*, xui8, SipRegPrid2Bind*) { return notYet(); }
SipRtn sipRegGetBindingCnt(xui8, xui32*) { return notYet(); }
SipRtn sipRegGetBkpBinding(SipRegBindId, SipRegBkpBinding*) { return notYet(); }
SipRtn sipRegPushBinding(xui8, SipRegBkpBinding*) { return notYet(); }
