// HA switch-over of the SIP stack: a cluster changes hands through the load,
// sync and clear hooks of every SIP manager the process started, in one fixed
// order, and its HA status in the stack changes last.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

// Bits of the used-manager word.
constexpr xui32 SIP_HA_USED_REG  = 0x1;
constexpr xui32 SIP_HA_USED_CALL = 0x2;
constexpr xui32 SIP_HA_USED_SUBS = 0x4;

typedef SipRtn (*SipHaHookFn)(xui8 clustId);

// Every call the switch-over makes into the managers and the transaction
// layer; tests point g_sipHaHooks at a table of their own.
struct SipHaHooks {
    SipHaHookFn mRegLoad, mRegSync, mRegClear;
    SipHaHookFn mCallLoad, mCallSync, mCallClear;
    SipHaHookFn mSubsLoad, mSubsSync, mSubsClear;
    SipHaHookFn mDlgLoad, mDlgSync, mDlgClear;
    SipRtn (*mTermTrs)(SipEntity* pEntity, xui8 clustId);
};

// The managers' own hooks, and the table in use (the managers' by default).
extern const SipHaHooks  g_sipHaMgrHooks;
extern const SipHaHooks* g_sipHaHooks;

// Hooks run under the cluster's old status; Active is set last. The first
// failing step is returned with the status kept; a later call reruns it all.
// No SIP entity: sipRtn_NotInit; a cluster the stack does not know:
// sipRtn_NotExist. Active already: sipRtn_OK, nothing done.
SipRtn sipHaSetActive(xui8 clustId);
// Clears each started manager's contexts, ends the cluster's transactions and
// sets Standby whatever the clears answered; only a failed status change is
// returned. A cluster still in Init has never served here: its rows are the
// mate's, so only its transactions end before it becomes Standby.
SipRtn sipHaSetStandby(xui8 clustId);

// The registration core's entity whenever that core exists (even a null
// one), else the dialog layer's; null when neither has one.
SipEntity* getSipEntity();
// Writes the used-manager word, from which managers exist; null: nothing.
void getUsed(xui32* flag);
