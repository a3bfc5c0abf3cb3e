// The OPTIONS domain-status service.
#include "Bcm/BcmOpt.h"

#include "Bcm/BcmMain.h"

const BcsmPicFunc optPICFunc[BCM_OPT_PIC_NUM] = {
    bcmOrigOpt_Null, nullptr, nullptr, nullptr, nullptr, bcmOrigOpt_SendTr, nullptr, nullptr, nullptr,
    bcmOrigOpt_Disconnect, bcmTermOpt_Null, nullptr, nullptr, nullptr, nullptr, bcmTermOpt_SendTr, nullptr,
    nullptr, nullptr, bcmTermOpt_Disconnect,
};

Boolean BcmMain::mInitOpt() { return uFalse; }
void bcmOptDropMgr() {}
void bcmOptMgrGrowNotifyFn(void*, xi32) {}
BcmOptCTX* bcmOptAssignNewCTX(B_bcsmDir, xui8) { return nullptr; }
BcmOptCTX* bcmOptFindCTX(BcmBcsmId) { return nullptr; }
void bcmOptTermCTX(BcmOptCTX*) {}
void bcmOptReleaseCTX(xui8) {}
void bcmOptRelByTrIdx(xui64) {}
Boolean bcmOptSendDomReq(BcmOptCTX*) { return uFalse; }
Boolean bcmOptSendDomRsp(BcmOptCTX*, Boolean) { return uFalse; }
Boolean bcmOptSendSipRsp(BcmOptCTX*, xui16) { return uFalse; }
Boolean bcmOptMakeOPTIONS(BcmOptCTX*, SipMsgId*) { return uFalse; }
Boolean bcmOptSetTpInfo(BcmOptCTX*, SipTpInfo*) { return uFalse; }
Boolean bcmOptGetDomSts(SipMsgId, B_chgDomStsType*) { return uFalse; }
void bcmOrigOpt_Null(BcsmEvent*) {}
void bcmOrigOpt_SendTr(BcsmEvent*) {}
void bcmOrigOpt_Disconnect(BcsmEvent*) {}
void bcmTermOpt_Null(BcsmEvent*) {}
void bcmTermOpt_SendTr(BcsmEvent*) {}
void bcmTermOpt_Disconnect(BcsmEvent*) {}
