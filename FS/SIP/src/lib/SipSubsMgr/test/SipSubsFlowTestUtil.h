// The machines' flow tests: one subscription followed through the machine
// fixture, its user events in order and the texts this side sent.
#pragma once

#include "SipSubsMachineTestUtil.h"

namespace substest {

using dlgtest::gSec;
using dlgtest::headerOf;
using dlgtest::peerReq;
using dlgtest::peerRsp;

class FlowTest : public MachineTest {
protected:
    SipSubsId id = 0; // the subscription followed

    SipSubsCtx* ctx() const { return ctxOf(id); }
    // Its user events, in order.
    std::vector<SipSubsEvtId> events() const
    {
        std::vector<SipSubsEvtId> out;
        for (const Event& e : User::sEvents)
            if (e.subsId == id)
                out.push_back(e.evt.evtId);
        return out;
    }
    const SipSubsEvt* last(SipSubsEvtId evtId) const
    {
        for (auto it = User::sEvents.rbegin(); it != User::sEvents.rend(); ++it)
            if (it->subsId == id && it->evt.evtId == evtId)
                return &it->evt;
        return nullptr;
    }
    // The reason of its Terminated event; _Max without one.
    SipSubsUnsubsRsn endReason() const
    {
        const SipSubsEvt* e = last(sipSubsEvtId_Terminated);
        return e != nullptr ? e->evtInfo.subsTerminated.rsn : sipSubsUnsubsRsn_Max;
    }
    // The latest request of that method this side sent; "" when none.
    static std::string lastSentOf(const char* method)
    {
        for (auto it = siptest::gSent.rbegin(); it != siptest::gSent.rend(); ++it)
            if (startsWith(it->text, std::string(method) + " "))
                return it->text;
        return "";
    }
    // Whether timer id of the subscription is running.
    bool running(SipSubsTimerId timerId) const
    {
        xui32 tm = ctx()->timer.tmVal[timerId];
        BkTTm t{};
        return tm != 0 && bkTTmGetUserTTm(tm, &t) == bkRtn_SUCCESS;
    }
};

} // namespace substest
