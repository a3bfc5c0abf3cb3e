// The originating call BCSM's tests: the call fixture with the
// application's call PIC table, the fail-code and Q.850 rows the handlers
// decide with, and the steps of the road from the INVITE to the outgoing
// call (each answer injected as the routing block and the HSS would send
// it), the S-CSCF's requests in the outgoing call's dialog and the
// charging records by kind.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "SIPSS/ZOVE/ZoveApp.h"
#include "ZoveCallFixture.h"

namespace origtest {

using bcmtest::headerOf;
using bcsmtest::startLine;

const bcsmtest::FcRow kRows[] = {
    {FC_overload_st, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable},
    {FC_temp_fail, CS_TEMPORARY_FAILURE, SC_500_Server_Internal_Error},
    {FC_no_alert, CS_NO_USER_RESPONDING, SC_408_Request_Timeout},
    {FC_no_answer, CS_NO_ANSWER_FROM_USER, SC_408_Request_Timeout},
    {FC_protocol_error_unspecified, CS_TEMPORARY_FAILURE, SC_500_Server_Internal_Error},
    {FC_resource_unavailable, CS_RESOURCE_UNAVAILABLE, SC_500_Server_Internal_Error},
    {FC_cx_user_unknown, CS_UNALLOCATED_NUMBER, SC_404_Not_Found},
    {FC_oam_rel_call, CS_NORMAL_OR_UNSPECIFIED, SC_500_Server_Internal_Error},
};

inline void q850Row(B_q850Cause q, B_failCode fc, B_sipStatusCode sip)
{
    R_CSCF_Q850_CAUSE r{};
    r.VCID = 1;
    r.C_Q850_CAUSE = q;
    r.C_FAIL_CODE = fc;
    r.C_SIP_STATUS_CODE = sip;
    ASSERT_EQ(cscfDHSetQ850Cause(&r), uTrue) << errorData.string;
}

class OrigCall : public calltest::CallTest {
protected:
    std::string inv;   // the INVITE the P-CSCF sent
    std::string out;   // the INVITE the node sent to the S-CSCF
    std::string ok200; // the 200 the node relayed to the P-CSCF
    // The INVITE of the road and the half of the call BCSM it runs.
    const char* inviteFile = "invite_orig.sip";
    xi32        picOffset = 0;

    B_bcsmPic sidePic(B_bcsmPic origPic) const { return (B_bcsmPic)(origPic + picOffset); }

    void SetUp() override
    {
        CallTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const bcsmtest::FcRow& r : kRows)
            ASSERT_NO_FATAL_FAILURE(cctest::failCodeRow(r.fc, r.q850, r.sip));
        ASSERT_NO_FATAL_FAILURE(q850Row(CS_NORMAL_RELEASE, FC_normal_release, (B_sipStatusCode)487));
        bcm->mRetryAfter = 120;
        ASSERT_NO_FATAL_FAILURE(useCallPics(callPICFunc, ZOVE_CALL_PIC_NUM));
    }

    // --- What the context sent to the sibling blocks ----------------------------------------

    // Sends of the test's context since its INVITE (a row taken again may
    // carry the same id under the still clock).
    size_t sentMark = 0;

    template <class T>
    std::vector<T> mine(xui32 msgId) const
    {
        std::vector<T> out;
        for (size_t i = sentMark; i < bcmtest::IpcKit::sSent.size(); i++) {
            const bcmtest::IpcSent& s = bcmtest::IpcKit::sSent[i];
            if (s.id != msgId)
                continue;
            T v = s.as<T>();
            if ((BcmBcsmId)v.mCallID == ctxId)
                out.push_back(v);
        }
        return out;
    }
    std::vector<CSCF_Tran_RQ> myRoutings() const { return mine<CSCF_Tran_RQ>(CSCF_rqTran); }
    std::vector<CSCF_rqCxUserLocationStruct> myCx() const
    {
        return mine<CSCF_rqCxUserLocationStruct>(CSCF_rqCxUserLocation);
    }
    std::vector<CSCF_ChargingInfo_NF> myRecords() const
    {
        std::vector<CSCF_ChargingInfo_NF> out;
        for (size_t i = sentMark; i < bcmtest::IpcKit::sSent.size(); i++) {
            const bcmtest::IpcSent& s = bcmtest::IpcKit::sSent[i];
            if (s.id != CSCF_nfChargingInfo)
                continue;
            CSCF_ChargingInfo_NF r = s.as<CSCF_ChargingInfo_NF>();
            if (r.mCtxId == ctxId)
                out.push_back(r);
        }
        return out;
    }
    std::vector<xui32> recordKinds() const
    {
        std::vector<xui32> out;
        for (const CSCF_ChargingInfo_NF& r : myRecords())
            out.push_back((xui32)r.mCallTicketType);
        return out;
    }
    CSCF_ChargingInfo_NF lastRecord() const
    {
        std::vector<CSCF_ChargingInfo_NF> r = myRecords();
        return r.empty() ? CSCF_ChargingInfo_NF{} : r.back();
    }

    // --- The P-CSCF's side of the incoming INVITE -----------------------------------

    std::string cancelFromPeer() const
    {
        return "CANCEL " + reqUri(inv) + " SIP/2.0\r\nVia: " + headerOf(inv, "Via") +
               "\r\nMax-Forwards: 70\r\nTo: " + headerOf(inv, "To") + "\r\nFrom: " + headerOf(inv, "From") +
               "\r\nCall-ID: " + headerOf(inv, "Call-ID") + "\r\nCSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n";
    }
    // The ACK of a final failure response to the INVITE (its transaction's).
    std::string ackOfFailure(const std::string& rsp) const
    {
        return "ACK " + reqUri(inv) + " SIP/2.0\r\nVia: " + headerOf(inv, "Via") +
               "\r\nMax-Forwards: 70\r\nTo: " + headerOf(rsp, "To") + "\r\nFrom: " + headerOf(inv, "From") +
               "\r\nCall-ID: " + headerOf(inv, "Call-ID") + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    }
    static std::string reqUri(const std::string& req)
    {
        const size_t sp = req.find(' ');
        return req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    }
    // The final responses to the INVITE the node sent the P-CSCF since
    // mark, retransmissions left out.
    static std::vector<std::string> finalsToPeer(size_t mark)
    {
        std::vector<std::string> out;
        for (const std::string& t : sentSince(mark, "SIP/2.0 "))
            if (t[8] >= '3' && headerOf(t, "CSeq") == "1 INVITE" && (out.empty() || out.back() != t))
                out.push_back(t);
        return out;
    }
    // The one own final response since mark: its status, Reason with the
    // cause's Q.850 value, Retry-After with 503; the P-CSCF's ACK then ends
    // the incoming call and the context (the terminating one after its
    // wait). The response goes to f0 when given.
    // retryAfter: the Retry-After expected; null, the node's 120 with a 503.
    void expectOwnFinal(size_t mark, int status, B_q850Cause q850, std::string* f0 = nullptr,
                        const char* retryAfter = nullptr)
    {
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        if (f0 != nullptr)
            *f0 = f[0];
        EXPECT_EQ(f[0].compare(0, 11, "SIP/2.0 " + std::to_string(status)), 0) << startLine(f[0]);
        EXPECT_EQ(headerOf(f[0], "Reason"), q850 != CS_UNDEFINED_CAUSE ? "Q.850;cause=" + std::to_string((int)q850) : "");
        EXPECT_EQ(headerOf(f[0], "Retry-After"), retryAfter != nullptr ? retryAfter : status == 503 ? "120" : "");
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        if (picOffset != 0) {
            EXPECT_NE(ctx(), nullptr);
            tick(11);
        }
        EXPECT_EQ(ctx(), nullptr);
    }

    // --- The road -----------------------------------------------------------------------

    // The originating INVITE from the P-CSCF; the context is at AuthAttempt
    // with its trust question asked.
    BcmICallCTX* start(const std::string& lines = "")
    {
        inv = invite(inviteFile, lines);
        sentMark = bcmtest::IpcKit::sSent.size();
        return pushInvite(inv);
    }
    bool trustOk(B_failCode fc = (B_failCode)0)
    {
        CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_chkAllowed);
        rs.mFailCode = fc;
        return answerRouting(rs);
    }
    // The routing answer that names the S-CSCF's address.
    bool routeOk(B_nrcReq kind = NrcReq_i_routing) { return answerRouting(rsOf(kind, TodoNrc_routeTo)); }
    bool routeRefused(B_failCode fc)
    {
        CSCF_Tran_RS rs = rsOf(NrcReq_i_routing, TodoNrc_fail);
        rs.mFailCode = fc;
        return answerRouting(rs);
    }
    // From the INVITE to the outgoing call's INVITE (out): trust, the S-CSCF
    // by name, its address.
    void forward(const std::string& lines = "")
    {
        ASSERT_NE(start(lines), nullptr);
        ASSERT_TRUE(trustOk());
        ASSERT_TRUE(byName());
        ASSERT_NO_FATAL_FAILURE(routeOut());
        ASSERT_EQ(ctx()->mBcsm.mBcsmPic, sidePic(BCSM_PIC_O_SendCall));
    }
    // The address answer sends the one outgoing INVITE, kept in out.
    void routeOut()
    {
        const size_t mark = siptest::gRelayed.size();
        ASSERT_TRUE(routeOk());
        std::vector<std::string> sent = sentSince(mark, "INVITE");
        ASSERT_EQ(sent.size(), 1u);
        out = sent[0];
    }
    // Through a 180 and a 200 with SDP from the S-CSCF to Active; ok200 is
    // the 200 relayed to the P-CSCF.
    void answerCall(const std::string& lines200 = "")
    {
        ASSERT_NO_FATAL_FAILURE(forward());
        ASSERT_NO_FATAL_FAILURE(answerOut(lines200));
    }
    // The S-CSCF's 180 and 200 with SDP to out, to Active; ok200 is the 200
    // relayed to the P-CSCF.
    void answerOut(const std::string& lines200 = "")
    {
        ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        const size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(withSdp(answer(out, 200, lines200))), sipRtn_OK);
        std::vector<std::string> sent = sentSince(mark, "SIP/2.0 200");
        ASSERT_EQ(sent.size(), 1u);
        ok200 = sent[0];
        ASSERT_EQ(ctx()->mBcsm.mBcsmPic, sidePic(BCSM_PIC_O_Active));
    }
    // The S-CSCF's BYE of the answered call, relayed to the P-CSCF, which
    // answers 200.
    void calleeHangsUp()
    {
        const size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(inDialogFromScscf("BYE", 2)), sipRtn_OK);
        std::vector<std::string> bye = sentSince(mark, "BYE");
        ASSERT_EQ(bye.size(), 1u);
        ASSERT_EQ(fromPeer(bcmtest::answerOf(bye[0], 200, "OK")), sipRtn_OK);
    }
    // A request of the P-CSCF in its dialog with the node: to the relayed
    // 200's Contact, through its Record-Route.
    std::string fromPeerInDialog(const std::string& method, int cseq, const std::string& lines = "")
    {
        const std::string contact = headerOf(ok200, "Contact");
        const std::string uri = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
        const std::string rr = headerOf(ok200, "Record-Route");
        const std::string t =
            inDialogFromPeer(method, cseq, ok200, inv, (rr.empty() ? "" : "Route: " + rr + "\r\n") + lines);
        return method + " " + uri + t.substr(t.find(" SIP/2.0"));
    }
    // The ACK of the P-CSCF to the relayed 200.
    SipRtn ackFromPeer() { return fromPeer(fromPeerInDialog("ACK", 1)); }

    // A request of the S-CSCF in the outgoing call's dialog: to the caller's
    // Contact through the node's Record-Route.
    std::string inDialogFromScscf(const std::string& method, int cseq, const std::string& lines = "") const
    {
        std::string target = headerOf(out, "Contact");
        target = target.substr(target.find('<') + 1, target.find('>') - target.find('<') - 1);
        return method + " " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + calltest::kScscf + ":" +
               std::to_string(calltest::kScscfPort) + ";branch=z9hG4bKs" + method + std::to_string(cseq) +
               "\r\nMax-Forwards: 70\r\nRoute: " + headerOf(out, "Record-Route") + "\r\nTo: " +
               headerOf(out, "From") + "\r\nFrom: " + headerOf(out, "To") + ";tag=peer\r\nCall-ID: " +
               headerOf(out, "Call-ID") + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + lines +
               "Content-Length: 0\r\n\r\n";
    }

    // The text with an SDP body, of the Content-Type given, in place of its
    // empty one.
    static std::string withSdp(std::string t, const std::string& type = "application/sdp")
    {
        static const std::string kSdp = "v=0\r\no=bob 2 2 IN IP4 10.0.0.7\r\ns=-\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\n"
                                         "m=audio 5000 RTP/AVP 0\r\n";
        const size_t at = t.find("Content-Length: 0\r\n");
        if (at == std::string::npos)
            return t;
        t.replace(at, 19, "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(kSdp.size()) + "\r\n");
        return t + kSdp;
    }
};

} // namespace origtest
