// The node's shipped data against what the I-CSCF meets: every fail code it
// sets, takes from a Cx answer or from the routing block, every SIP status
// it relays and every Q.850 cause it reads or names has its row, so that no
// refusal falls back to 500 with a line at MAJ; and a call may ring as long
// as a proxy lets it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CscfCom/CcFailCodeShm.h"
#include "MODE/CscfComType.h"
#include "ZoveNodeData.h"

namespace {

using nodedata::Row;

// Fail codes the I-CSCF and its call model set themselves, by where.
const B_failCode kOwnFailCodes[] = {
    FC_routing_fail,                   // routing query unsent or unanswered, answer of another kind
    FC_no_alert,                       // the outgoing INVITE without a provisional response
    FC_no_answer,                      // the outgoing INVITE rang out
    FC_oam_rel_call,                   // release order
    FC_temp_fail,                      // Disconnect without a cause; a user not registered
    FC_resource_unavailable,           // the outgoing call not created
    FC_unknown_msg,                    // the announcement player's unexpected message
    FC_recovery_on_time_expiry,        // the forwarded request timed out
    FC_protocol_error_unspecified,     // 2xx unacknowledged, session expired
    FC_interworking_unspecified,       // Cx answer naming no S-CSCF; request timed out
    FC_internal_communication_problem, // a query messaging refused
};

// The codes the routing block refuses with: its own default (fail code 3,
// an untrusted sender, a visited network not allowed), the two the I-CSCF
// retries by capabilities, and every fc= of the node's routing table.
std::set<int> routingFailCodes()
{
    std::set<int> s = {FC_routing_fail, FC_no_circuit_available, FC_trk_out_of_order};
    std::ifstream f(NODE_NRCM_TBL_PATH);
    EXPECT_TRUE(f.good()) << NODE_NRCM_TBL_PATH;
    const std::regex fc("(^|\\s)fc=(\\d+)");
    std::string      line;
    while (std::getline(f, line)) {
        line = line.substr(0, line.find('#'));
        std::smatch m;
        if (std::regex_search(line, m, fc))
            s.insert(std::stoi(m[2]));
    }
    return s;
}

// Every Cx result code, as the I-CSCF turns it into a fail code.
std::set<int> cxFailCodes()
{
    std::set<int> s;
#define CX_FC(name, value) s.insert((int)ccCxFailCode2FailCode(name));
    CC_CX_RESULT_LIST(CX_FC)
#undef CX_FC
    return s;
}

std::vector<int> statusesRelayed()
{
    std::vector<int> v;
#define SC_ITEM(name, value)            \
    if ((value) >= 200 && (value) <= 699) \
        v.push_back(value);
    CC_SIP_STATUS_LIST(SC_ITEM)
#undef SC_ITEM
    return v;
}

std::vector<int> causesNamed()
{
    std::vector<int> v;
#define CS_ITEM(name, value)           \
    if ((value) >= 1 && (value) <= 127) \
        v.push_back(value);
    CC_Q850_CAUSE_LIST(CS_ITEM)
#undef CS_ITEM
    return v;
}

class NodeData : public ::testing::Test {
protected:
    std::vector<Row> rows;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(nodedata::read(NODE_ROWS_PATH, rows, &why)) << why;
    }
};

// Each fail code has a row naming a final failure status and a Q.850 cause
// that has a row of its own: the caller's refusal carries both.
TEST_F(NodeData, EveryFailCodeTheICscfMeetsHasItsRow)
{
    const auto fcs = nodedata::byKey(rows, "R_CSCF_FAIL_CODE", &R_CSCF_FAIL_CODE::C_FAIL_CODE);
    const auto q850 = nodedata::byKey(rows, "R_CSCF_Q850_CAUSE", &R_CSCF_Q850_CAUSE::C_Q850_CAUSE);
    std::set<int> met(std::begin(kOwnFailCodes), std::end(kOwnFailCodes));
    for (const std::set<int>& more : {cxFailCodes(), routingFailCodes()})
        met.insert(more.begin(), more.end());
    for (int fc : met) {
        SCOPED_TRACE(std::string("fail code ") + std::to_string(fc) + " " + STR_B_failCode((B_failCode)fc));
        auto it = fcs.find(fc);
        ASSERT_NE(it, fcs.end());
        const int status = (int)it->second.C_SIP_STATUS_CODE;
        EXPECT_TRUE(status >= 300 && status <= 699) << status;
        EXPECT_NE(it->second.C_Q850_CAUSE, CS_UNDEFINED_CAUSE);
        EXPECT_EQ(q850.count((long long)it->second.C_Q850_CAUSE), 1u) << it->second.C_Q850_CAUSE;
    }
    // What the refusals the node meets most carry.
    struct Named {
        B_failCode      fc;
        B_sipStatusCode status;
        B_q850Cause     cause;
    } named[] = {
        {FC_no_answer, SC_480_Temporarily_Unavailable, CS_NO_ANSWER_FROM_USER},
        {FC_routing_fail, SC_403_Forbidden, CS_CALL_REJECTED},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(STR_B_failCode(n.fc));
        auto it = fcs.find(n.fc);
        ASSERT_NE(it, fcs.end());
        EXPECT_EQ(it->second.C_SIP_STATUS_CODE, n.status);
        EXPECT_EQ(it->second.C_Q850_CAUSE, n.cause);
    }
}

// Each status from 200 to 699 (a relayed final response, a status decided
// here) and each Q.850 cause 1 to 127 (a peer's Reason, a cause named here)
// has its row, pointing at rows that exist.
TEST_F(NodeData, EveryStatusAndCauseHasItsRow)
{
    const auto sip = nodedata::byKey(rows, "R_CSCF_SIP_STATUS_CODE", &R_CSCF_SIP_STATUS_CODE::C_SIP_STATUS_CODE);
    const auto q850 = nodedata::byKey(rows, "R_CSCF_Q850_CAUSE", &R_CSCF_Q850_CAUSE::C_Q850_CAUSE);
    for (int s : statusesRelayed()) {
        SCOPED_TRACE(std::string("status ") + std::to_string(s));
        auto it = sip.find(s);
        ASSERT_NE(it, sip.end());
        EXPECT_EQ(q850.count((long long)it->second.C_Q850_CAUSE), 1u) << it->second.C_Q850_CAUSE;
        EXPECT_STRNE(STR_B_failCode(it->second.C_FAIL_CODE), "Unknown FailCode");
    }
    for (int q : causesNamed()) {
        SCOPED_TRACE(std::string("cause ") + std::to_string(q));
        auto it = q850.find(q);
        ASSERT_NE(it, q850.end());
        EXPECT_EQ(sip.count((long long)it->second.C_SIP_STATUS_CODE), 1u) << it->second.C_SIP_STATUS_CODE;
        EXPECT_STRNE(STR_B_failCode(it->second.C_FAIL_CODE), "Unknown FailCode");
    }
}

// A call may ring at least as long as a proxy lets an INVITE ring (more than
// three minutes), within the alerting timer's range of 10 to 240 s.
TEST_F(NodeData, ACallRingsAsLongAsAProxyLetsIt)
{
    const auto timers = nodedata::byKey(rows, "R_CSCF_TIMER_INFO", &R_CSCF_TIMER_INFO::C_TIMER_ID);
    auto       it = timers.find(timerType_alerting);
    ASSERT_NE(it, timers.end());
    const R_CSCF_TIMER_INFO& t = it->second;
    EXPECT_EQ(t.C_VALUE_TYPE, timerUnit_sec);
    EXPECT_GE(t.C_VALUE, 180u);
    EXPECT_GE(t.C_VALUE, t.C_MIN_VALUE);
    EXPECT_LE(t.C_VALUE, t.C_MAX_VALUE);
    EXPECT_EQ(t.C_MIN_VALUE, 10u);
    EXPECT_EQ(t.C_MAX_VALUE, 240u);
}

} // namespace
