// The dialog layer's Subscription usage: the four callbacks sipSubsMgrInit
// registers. A received SUBSCRIBE, NOTIFY or REFER finds or creates its
// context (up to three subscriptions share a dialog as one set) and runs the
// engine; without a manager they drop what they get.
#pragma once

#include "FS/SIP/SipDlg/SipDlgApi.h"

void sipSubsHandleDlgMsg(SipEntity* pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         SipDlgUsageVal usage, xc8* encMsg, xui32 encMsgLen);
void sipSubsHandleDlgEvt(SipEntity* pEntity, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         SipDlgUsageVal usage, xc8* localTag, xc8* remoteTag);
void sipSubsHandleTrsEvt(SipEntity* pEntity, SipDlgId dlgId, SipDlgTrsEvent event, SipDlgUsageVal usage);
void sipSubsHandleTrc(SipEntity* pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, SipDlgUsageVal usage,
                      SipMsgId msgId);

// The rebind that turns a dialog's single subscription into a set; tests
// replace it to make it fail.
inline SipRtn (*g_sipSubsRebindUsage)(SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal) = sipDlgRebindUsage;
