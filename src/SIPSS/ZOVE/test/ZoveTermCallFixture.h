// The terminating call BCSM's tests: the originating call fixture on an
// INVITE without Route, its answers built for the called party's side.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "ZoveOrigCallFixture.h"

namespace termtest {

using bcmtest::headerOf;
using calltest::put;

class TermCall : public origtest::OrigCall {
protected:
    TermCall()
    {
        inviteFile = "invite_term.sip";
        picOffset = BCSM_PIC_T_Null;
    }

    static T_addrInfo addr(const char* user, const char* domain)
    {
        T_addrInfo a;
        memset(&a, 0, sizeof(a));
        put(a.mUserInfo, user);
        put(a.mDomain, domain);
        return a;
    }
    // The positive trust answer.
    CSCF_Tran_RS trustRs(bool trusted = true, B_todoNrc todo = TodoNrc_chkAllowed) const
    {
        CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, todo);
        rs.mIncAddr.mIsTrust = trusted ? uTrue : uFalse;
        return rs;
    }
    // The S-CSCF's capabilities, as the HSS gives them.
    CSCF_rsCxUserLocationStruct byCapa(const char* withName = nullptr) const
    {
        CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_ServerCapa_present);
        a.mServerCapa.mManCapaCnt = 1;
        a.mServerCapa.mManCapa[0] = 7;
        if (withName != nullptr) {
            a.bit_mask |= CSCF_rsCxUserLocation_ServerName_present;
            put(a.mServerName, withName);
        }
        return a;
    }
    // The capability selection's answer naming the S-CSCF, with the
    // priority step it took.
    bool selected(xui32 priority, const char* domain = "scscf2.home.test")
    {
        CSCF_Tran_RS rs = rsOf(NrcReq_i_uaa_capaSelection, TodoNrc_routeTo);
        rs.mSCapaPriority = priority;
        put(rs.mOgtAddr.mDomain, domain);
        return answerRouting(rs);
    }
    // The 1 s wait of a finished context: still there 900 ms on, gone
    // after the period.
    void expectFreedAfterWait()
    {
        tick(9);
        EXPECT_NE(ctx(), nullptr) << "freed before its wait";
        tick(2);
        EXPECT_EQ(ctx(), nullptr);
    }
};

} // namespace termtest
