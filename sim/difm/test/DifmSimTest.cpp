// The Diameter block stand-in against a messaging client: this test is the
// asking application (block ZOVE) on a node of the configuration store, the
// HA view, the messaging manager and a relay; difm-sim runs in a process of
// its own and answers from test/data/difm.tbl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/Ipc.h"
#include "MSG/CxMsg.h"
#include "icsm/SimNode.h"
#include "UTestSupport.h"

using simnode::Proc;

namespace {

// The same number goes into the node's block list, its cluster entry and the destination address
// that dest() builds. All three have to agree, or start() would wait for an address that no
// registered block serves.
constexpr xBlockID  kDifm = 50;
constexpr xVClustID kCluster = 1;
constexpr int       kWaitMs = 20000;
// The tests read this file in place. The reload test works on a copy, because it overwrites its
// table.
const std::string   kTable = ZOVE_TEST_DATA_DIR "/data/difm.tbl";

// Body is a copy of the message's bytes, so it outlives the callback that delivered them. The
// arrival time is from the steady clock, so intervals taken from it do not shift when the system
// time is set.
struct Answer {
    xui32                                 id, len;
    std::string                           body;
    std::chrono::steady_clock::time_point at;
};
// Answers by call id.
std::map<xui64, Answer> gAnswers;

// Serves both answer kinds: it looks only at the first eight bytes, which hold the call id in
// either record, and leaves the rest of the body for the tests to interpret.
void onAnswer(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    xui64 call = 0;
    // A body shorter than eight bytes has no complete call id and is filed under 0, which no test
    // uses as a call id.
    if (m->mHead.mBodyLen >= sizeof(call))
        memcpy(&call, m->mBody, sizeof(call));
    // The string is built with an explicit length because the records contain zero bytes. A second
    // answer with the same call id replaces the first, so the map shows that an answer came, not
    // how many came.
    gAnswers[call] = {m->mHead.mMsgID, m->mHead.mBodyLen, std::string(m->mBody, m->mHead.mBodyLen),
                      std::chrono::steady_clock::now()};
}
// Both rows lead to the same function, which stores the message id so that a test can still tell
// the kinds apart. The null row ends the table, so new rows belong before it.
IpcMsgHandler gHandlers[] = {{"CSCF_rsCxUserRegStatus", CSCF_rsCxUserRegStatus, onAnswer, nullptr},
                             {"CSCF_rsCxUserLocation", CSCF_rsCxUserLocation, onAnswer, nullptr},
                             {nullptr, 0, nullptr, nullptr}};

// One node: DIFM instance 0 in HA cluster 1, whose active server is this
// host.
class Node : public simnode::Node {
public:
    // Each test passes its own pair of keys, which keeps the store and HA view of one test's node
    // apart from those of the next.
    Node(key_t storeKey, key_t haKey)
        : simnode::Node(storeKey, haKey, {{"DIFM", kDifm, 1}}, {{kCluster, 1, kDifm}}, kWaitMs)
    {
    }
    // The answers are global, not part of the node, so they are emptied here and a later node in
    // the same process starts with none. Pointers obtained from answerOf() end with it.
    ~Node() { gAnswers.clear(); }

    // difm-sim with args after "-i 0", registered, and this process as ZOVE
    // able to reach it.
    bool start(std::vector<std::string> args)
    {
        // The program and its instance go in front of the test's own arguments: {"--table", T}
        // becomes {DIFM_SIM_PATH, "-i", "0", "--table", T}.
        args.insert(args.begin(), {DIFM_SIM_PATH, "-i", "0"});
        return simnode::Node::start(difm, args) && joinMessaging(gHandlers) &&
               until([&] { return reachable(dest()); });
    }
    // Where the I-CSCF sends a Cx request: any instance of DIFM on the
    // active side of the cluster, relay channel 15.
    static IpcVirClustID dest()
    {
        return ipcAddrOf<IpcVirClustID>(ipcAddrValue(IpcAddrChoice_VirClustAct, 15, kCluster, kDifm, 255));
    }
    // Needs a successful start(), and a body with len readable bytes that fit the message. The
    // length is separate from the record's size so that a test can send one byte too few or too
    // many. True means that messaging took the request, not that it will be answered.
    bool send(xui32 id, const void* body, xui32 len)
    {
        IpcMsg* m = mMsg.get();
        m->mHead.mMsgID = id;
        m->mHead.mSrcID.value = mEnt->mMyPhID.value;
        m->mHead.mDestID.value = dest().value;
        // Counts the sends of this node from 0. Answers are matched by the call id inside the
        // body, not by this number.
        m->mHead.mSeqNum = mSeq++;
        m->mHead.mUserParm = 0;
        m->mHead.mBodyLen = len;
        memcpy(m->mBody, body, len);
        xi32 rdm = -1;
        return ipcSend(m, &rdm) == ipcRtn_SUCCESS;
    }
    // The answer to call, after running messaging until it is there.
    const Answer* answerOf(xui64 call)
    {
        // Handlers run while this waits, so onAnswer() fills the map from inside the loop. A null
        // result means that the time ran out, and callers have to check for it before they read
        // the answer.
        if (!until([&] { return gAnswers.count(call) > 0; }))
            return nullptr;
        // Points into the map. Later answers for other calls do not move the entry, so a test may
        // hold several of these pointers at once.
        return &gAnswers[call];
    }
    // A line of difm-sim holding piece, messaging running meanwhile.
    std::string line(const std::string& piece, size_t from = 0)
    {
        // The outcome of the wait is not passed on. When the line never came, the result is the
        // empty string, which is what the tests compare against.
        until([&] { return difm.count(piece, from) > 0; });
        return difm.find(piece, from);
    }
    // A command and the line it makes.
    std::string command(const std::string& cmd, const std::string& piece)
    {
        // The mark is taken before the command is sent, so only output from here on counts.
        // Without it a second "stats" would at once find the STATS line of the first and return
        // old numbers.
        size_t from = difm.mark();
        difm.send(cmd);
        return line(piece, from);
    }

    Proc& difm = standIn(SIGKILL);

private:
    // One buffer serves all sends, with its header fields written anew each time. Bytes past the
    // current length can be left over from a longer earlier body, so only mBodyLen says where a
    // body ends.
    std::unique_ptr<IpcMsg> mMsg{new IpcMsg};
    xui32                   mSeq = 0;
};

// The size comes from the array type, so a plain pointer does not compile here. Text that is too
// long is cut to N-1 characters and still ends in NUL. Bytes after the NUL keep their old value,
// which is why the callers zero the whole record first: the tests compare complete records.
template <size_t N>
void put(char (&f)[N], const char* v)
{
    snprintf(f, N, "%s", v);
}

// Builds a request that breaks no layout rule, so a test can damage exactly one thing in it and
// expect exactly one complaint. The type is a plain integer that is cast, which leaves the caller
// free in what to pass.
CSCF_rqCxUserRegStatusStruct uar(xui64 call, const char* puid, xi32 type = cscfAuthorType_Reg)
{
    CSCF_rqCxUserRegStatusStruct r;
    memset(&r, 0, sizeof(r));
    r.mDomainID = 3;
    r.mCallID = call;
    put(r.mPUID, puid);
    put(r.mVNID, "visited.test");
    put(r.mPRID, "alice-private@home.test");
    r.mAuthorType = (CscfAuthorType)type;
    // The bit and the address below go together: a request without the bit is reported as a
    // violation.
    r.bit_mask = CSCF_rqCxUserRegStatus_UEIP_present;
    put(r.mUEIP, "192.0.2.7");
    r.mTrcJob.mask = 0x11;
    // The answer to this request carries the trace block back, so its values have to be
    // recognisable. The key is the low 32 bits of the call id: call 0x401 gives 1025, the number
    // the decoding test looks for.
    r.mTrcJob.callKey = (xui32)call;
    r.mTrcJob.callTime = 0x123456789ULL;
    return r;
}

// The counterpart of uar() for location requests, zeroed for the same reason. The originating flag
// is an integer cast to Boolean and selects between rules in the table, as the two cases for carol
// show.
CSCF_rqCxUserLocationStruct lir(xui64 call, const char* puid, xi32 orig = uFalse, xi32 type = cscfAuthorType_Reg)
{
    CSCF_rqCxUserLocationStruct r;
    memset(&r, 0, sizeof(r));
    r.mDomainID = 3;
    r.mCallID = call;
    put(r.mPUID, puid);
    r.mIsOriginating = (Boolean)orig;
    r.mAuthorType = (CscfAuthorType)type;
    r.mTrcJob.mask = 0x22;
    return r;
}

std::string hex16(xui64 v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%016llx", (unsigned long long)v);
    return b;
}

// The milliseconds a stand-in line starts with.
long long stamp(const std::string& l)
{
    // Conversion stops at the first character that is not a digit, so the rest of the line does no
    // harm. An empty line gives 0.
    return atoll(l.c_str());
}

} // namespace

// Each request against the example table: the answer of its rule, zeroed
// outside what the rule sets, with the presence bits of its own message.
TEST(DifmSimTest, AnswersFollowTheTableInFileOrder)
{
    IPC_IN_NODE([&] {
        // The node is local to this lambda. A failed ASSERT returns from the lambda and so still
        // runs the node's destructor.
        Node n(0x5D440001, 0x5D440002);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.start({"--table", kTable, "--strict"}));

        struct Case {
            const char* what;
            bool        lir;
            const char* puid;
            int         type, orig;
            xi32        result, fc;
            xui32       bits;
            const char *name, *hss, *wimpu, *wpsi;
            const char* capa; // "man/opt/names" counts
        };
        // The presence bits differ between the two answers. For a registration, capabilities are
        // 1, the server name 2 and the HSS name 4, so name and HSS give 6. For a location, the
        // name is 1, capabilities 2, the wildcard PSI 4 and the wildcard IMPU 8, so name and PSI
        // give 5, and name and IMPU give 9. Failures have no bits set.
        const Case cases[] = {
            {"registration by name", false, "sip:alice@home.test", 0, 0, 1, 0, 2, "sip:scscf1.home.test", "", "", "",
             "0/0/0"},
            {"capabilities asked", false, "sip:alice@home.test", 2, 0, 1, 0, 1, "", "", "", "", "2/1/2"},
            {"de-registration takes the rule without type", false, "sip:alice@home.test", 1, 0, 1, 0, 2,
             "sip:scscf1.home.test", "", "", "", "0/0/0"},
            {"roaming refused", false, "sip:roamer@visited.test", 0, 0, 0, 15004, 0, "", "", "", "", "0/0/0"},
            {"unknown user", false, "sip:unknown@home.test", 0, 0, 0, 15001, 0, "", "", "", "", "0/0/0"},
            {"last rule: name and HSS", false, "sip:bob@home.test", 0, 0, 1, 0, 6, "sip:scscf3.home.test",
             "hss1.home.test", "", "", "0/0/0"},
            {"location by name", true, "sip:alice@home.test", 0, 0, 1, 0, 1, "sip:scscf1.home.test", "", "", "",
             "0/0/0"},
            {"wildcard PSI", true, "sip:svc-chat@home.test", 0, 0, 1, 0, 5, "sip:scscf2.home.test", "", "",
             "sip:svc-!.*!@home.test", "0/0/0"},
            {"location unknown", true, "sip:unknown@home.test", 0, 1, 0, 15001, 0, "", "", "", "", "0/0/0"},
            {"originating, nobody serves", true, "sip:carol@home.test", 0, 1, 1, 0, 2, "", "", "", "", "1/1/0"},
            {"terminating takes the last rule", true, "sip:carol@home.test", 0, 0, 1, 0, 9, "sip:scscf1.home.test",
             "", "sip:*@home.test", "", "0/0/0"},
        };
        // Above 32 bits on purpose of the check: an id cut to its low half would never be found in
        // the map. It is raised before use, so the first case has the id ending in 101.
        xui64 call = 0x0000400000000100ULL;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            call++;
            if (c.lir) {
                auto rq = lir(call, c.puid, c.orig, c.type);
                ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &rq, sizeof(rq)));
            } else {
                auto rq = uar(call, c.puid, c.type);
                ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &rq, sizeof(rq)));
            }
            const Answer* a = n.answerOf(call);
            ASSERT_NE(a, nullptr);
            // The answer arrives through messaging and the line through the process's output.
            // Either can be first, so each is waited for on its own.
            std::string l = n.line("TX " + std::string(c.lir ? "CSCF_rsCxUserLocation" : "CSCF_rsCxUserRegStatus") +
                                   " call=" + hex16(call));
            EXPECT_EQ(simproc::field(l, "capa"), c.capa) << l;

            // The whole expected body, so that any stray byte shows.
            if (c.lir) {
                ASSERT_EQ(a->id, CSCF_rsCxUserLocation);
                ASSERT_EQ(a->len, 1928u);
                CSCF_rsCxUserLocationStruct want, got;
                // Clearing by memset also zeroes the padding, which the memcmp below compares
                // along with the fields.
                memset(&want, 0, sizeof(want));
                memcpy(&got, a->body.data(), sizeof(got));
                want.mCallID = call;
                want.mResult = (Boolean)c.result;
                want.mFailCode = (CscfFailCode)c.fc;
                want.bit_mask = c.bits;
                put(want.mServerName, c.name);
                put(want.mWildIMPU, c.wimpu);
                put(want.mWildPSI, c.wpsi);
                // Only the originating case for carol has this list: one mandatory capability with
                // value 1, one optional with value 2, and no server names.
                if (std::string(c.capa) == "1/1/0") {
                    want.mServerCapa.mManCapaCnt = want.mServerCapa.mOptCapaCnt = 1;
                    want.mServerCapa.mManCapa[0] = 1;
                    want.mServerCapa.mOptCapa[0] = 2;
                }
                // The single comparisons come before the memcmp because they show the differing
                // value, while the memcmp reports only that some byte is different.
                EXPECT_EQ(got.bit_mask, c.bits);
                EXPECT_EQ(got.mResult, c.result);
                EXPECT_EQ(got.mFailCode, c.fc);
                EXPECT_STREQ(got.mServerName, c.name);
                EXPECT_EQ(memcmp(&want, &got, sizeof(got)), 0);
            } else {
                ASSERT_EQ(a->id, CSCF_rsCxUserRegStatus);
                ASSERT_EQ(a->len, 1776u);
                CSCF_rsCxUserRegStatusStruct want, got;
                memset(&want, 0, sizeof(want));
                memcpy(&got, a->body.data(), sizeof(got));
                want.mCallID = call;
                want.mResult = (Boolean)c.result;
                want.mFailCode = (CscfFailCode)c.fc;
                want.bit_mask = c.bits;
                put(want.mServerName, c.name);
                put(want.mHSSName, c.hss);
                // The trace block has to come back unchanged, so the expected one is taken from a
                // request rebuilt with the same call id. The user does not matter here, as nothing
                // else of that request is used.
                want.mTrcJob = uar(call, "").mTrcJob;
                // The list of the rule for alice with type 2: mandatory 1 and 2, optional 3, and
                // two server names. Entries beyond the counts stay zero and are compared as well.
                if (std::string(c.capa) == "2/1/2") {
                    T_capaInfo& k = want.mServerCapa;
                    k.mManCapaCnt = 2;
                    k.mManCapa[0] = 1;
                    k.mManCapa[1] = 2;
                    k.mOptCapaCnt = 1;
                    k.mOptCapa[0] = 3;
                    k.mServerNameCnt = 2;
                    put(k.mServerName[0], "sip:scscf1.home.test");
                    put(k.mServerName[1], "sip:scscf2.home.test");
                }
                EXPECT_EQ(got.bit_mask, c.bits);
                EXPECT_EQ(got.mResult, c.result);
                EXPECT_EQ(got.mFailCode, c.fc);
                EXPECT_STREQ(got.mServerName, c.name);
                EXPECT_EQ(memcmp(&want, &got, sizeof(got)), 0);
            }
        }
        EXPECT_EQ(n.difm.count("VIOLATION"), 0);
        n.difm.send("quit");
        EXPECT_EQ(n.difm.wait(kWaitMs), 0) << "no violation: --strict ends with 0";
    });
}

// delay= holds the answer back, silent rules and "silent on" give none,
// "once" takes the next matching request only, "reload" takes a changed
// table and keeps the old one when the new one is bad.
TEST(DifmSimTest, DelaySilenceAndCommands)
{
    IPC_IN_NODE([&] {
        Node n(0x5D440011, 0x5D440012);
        ASSERT_TRUE(n.ok());
        std::string table = n.dir() + "/difm.tbl";
        cctest::run("cp '" + kTable + "' '" + table + "'");
        ASSERT_TRUE(n.start({"--table", table}));

        // The delayed answer: 300 ms after the request by the stand-in's
        // own stamps and by the time it took here.
        auto slow = uar(0x201, "sip:slow@home.test");
        // Taken before the send, so the measured time includes both transfers. Only a lower limit
        // is checked, because load can lengthen the interval but not shorten it.
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &slow, sizeof(slow)));
        const Answer* a = n.answerOf(0x201);
        ASSERT_NE(a, nullptr);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(a->at - sent).count(), 300);
        std::string rx = n.line("RX CSCF_rqCxUserRegStatus call=" + hex16(0x201));
        std::string tx = n.line("TX CSCF_rsCxUserRegStatus call=" + hex16(0x201));
        EXPECT_GE(stamp(tx) - stamp(rx), 300) << rx << "\n" << tx;
        // This field is in microseconds, so 300 ms appear as 300000.
        EXPECT_GE(atoll(simproc::field(tx, "lat").c_str()), 300000) << tx;

        // A silent rule: nothing, though the request after it is answered.
        auto mute = uar(0x202, "sip:mute@home.test");
        // That an answer is missing cannot be waited for directly. The later request serves as a
        // marker: once its answer is here, the silent one has had its turn, and the SILENT line
        // confirms that it was received.
        auto bob = uar(0x203, "sip:bob@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &mute, sizeof(mute)));
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &bob, sizeof(bob)));
        ASSERT_NE(n.answerOf(0x203), nullptr);
        EXPECT_EQ(gAnswers.count(0x202), 0u);
        EXPECT_NE(n.line("SILENT CSCF_rqCxUserRegStatus call=" + hex16(0x202) + " (silent rule)"), "");

        // silent on: nothing for anyone until silent off.
        EXPECT_NE(n.command("silent on", "silent on"), "");
        auto l1 = lir(0x204, "sip:alice@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &l1, sizeof(l1)));
        EXPECT_NE(n.line("SILENT CSCF_rqCxUserLocation call=" + hex16(0x204) + " (silent on)"), "");
        EXPECT_NE(n.command("silent off", "silent off"), "");
        auto l2 = lir(0x205, "sip:alice@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &l2, sizeof(l2)));
        ASSERT_NE(n.answerOf(0x205), nullptr);
        EXPECT_EQ(gAnswers.count(0x204), 0u);

        // once: the next request it matches, then the table again; a
        // request it does not match leaves it waiting.
        EXPECT_NE(n.command("once uar sip:bob@* fail fc=5001", "once ok"), "");
        auto alice = uar(0x206, "sip:alice@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &alice, sizeof(alice)));
        // The rule was set for bob, so alice's 0x206 passes it by. 0x207 is the first match and
        // uses it up with code 5001, and 0x208 is answered from the table again with 0.
        for (xui64 call : {0x207, 0x208}) {
            auto b = uar(call, "sip:bob@home.test");
            ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &b, sizeof(b)));
        }
        // Collected in one map so that a failed comparison shows all three codes together.
        std::map<xui64, xi32> fc;
        for (xui64 call : {0x206, 0x207, 0x208}) {
            const Answer* x = n.answerOf(call);
            ASSERT_NE(x, nullptr) << call;
            fc[call] = reinterpret_cast<const CSCF_rsCxUserRegStatusStruct*>(x->body.data())->mFailCode;
        }
        EXPECT_EQ(fc, (std::map<xui64, xi32>{{0x206, 0}, {0x207, 5001}, {0x208, 0}}));
        EXPECT_NE(n.command("once uar", "fail: once"), "");

        // reload: a bad table keeps the rules in force, a good one replaces
        // them.
        {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before "reload" is sent. The first line is a valid rule and the second lacks its
            // outcome, hence the ":2" in the expected message.
            std::ofstream(table) << "uar * ok name=sip:other.home.test\nlir *\n";
        }
        EXPECT_NE(n.command("reload", "fail: table " + table + ":2"), "");
        {
            // The leading comment is not a rule, so the reply counts one. With no location rule
            // left, the later request 0x20a is reported as having no rule and gets no answer.
            std::ofstream(table) << "# one rule now\nuar * fail fc=5012\n";
        }
        EXPECT_NE(n.command("reload", "reload ok rules=1"), "");
        // The table in force before gave alice a server name, so code 5012 can only come from the
        // new one.
        auto again = uar(0x209, "sip:alice@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &again, sizeof(again)));
        a = n.answerOf(0x209);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<const CSCF_rsCxUserRegStatusStruct*>(a->body.data())->mFailCode, 5012);
        auto none = lir(0x20a, "sip:alice@home.test");
        ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &none, sizeof(none)));
        EXPECT_NE(n.line("SILENT CSCF_rqCxUserLocation call=" + hex16(0x20a) + " (no rule)"), "");

        // The pairs are received/sent. Registration requests are 0x201 to 0x203 and 0x206 to
        // 0x209, seven in all, with six answers because 0x202 met a silent rule. Location requests
        // are 0x204, 0x205 and 0x20a, of which only 0x205 was answered. A request added above
        // changes these numbers.
        std::string st = n.command("stats", "STATS");
        EXPECT_EQ(simproc::field(st, "CSCF_rqCxUserRegStatus"), "7/0") << st;
        EXPECT_EQ(simproc::field(st, "CSCF_rsCxUserRegStatus"), "0/6") << st;
        EXPECT_EQ(simproc::field(st, "CSCF_rqCxUserLocation"), "3/0") << st;
        EXPECT_EQ(simproc::field(st, "CSCF_rsCxUserLocation"), "0/1") << st;
        EXPECT_EQ(simproc::field(st, "violations"), "0") << st;
        EXPECT_NE(n.command("frobnicate", "fail: unknown command frobnicate"), "");
    });
}

// Requests that break their layout are reported; one of the wrong length is
// not answered, the others are. Under --strict the stand-in then ends with 1.
TEST(DifmSimTest, BrokenRequestsPrintViolations)
{
    IPC_IN_NODE([&] {
        Node n(0x5D440021, 0x5D440022);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.start({"--table", kTable, "--strict"}));

        struct Case {
            const char*                                   what;
            bool                                          lir;
            // Works on the raw bytes that will be sent, so one signature serves both record types.
            // The length cases leave the bytes alone and differ only in len.
            std::function<void(void*)>                    breakIt;
            xui32                                         len;
            const char*                                   piece;
            bool                                          answered;
        };
        auto uarOf = [](void* p) { return static_cast<CSCF_rqCxUserRegStatusStruct*>(p); };
        auto lirOf = [](void* p) { return static_cast<CSCF_rqCxUserLocationStruct*>(p); };
        // Each row breaks one rule of an otherwise good request. For the reserved bit, the good
        // mask is 1 for the UE address; adding 4 gives the 0x5 in the expected text, with 0x4
        // named as the part that is not allowed.
        const Case cases[] = {
            {"short UAR", false, [](void*) {}, 551, "CSCF_rqCxUserRegStatus len=551 want=552", false},
            {"long UAR", false, [](void*) {}, 553, "CSCF_rqCxUserRegStatus len=553 want=552", false},
            {"no UE address", false, [&](void* p) { uarOf(p)->bit_mask = 0; }, 552,
             "CSCF_rqCxUserRegStatus without the UE-address bit", true},
            {"reserved bit", false, [&](void* p) { uarOf(p)->bit_mask |= 0x4; }, 552,
             "CSCF_rqCxUserRegStatus bit_mask=0x5 has reserved bits 0x4", true},
            {"padding", false, [&](void* p) { uarOf(p)->mPad0[2] = 1; }, 552,
             "CSCF_rqCxUserRegStatus padding has 1 non-zero bytes", true},
            {"PUID without NUL", false, [&](void* p) { memset(uarOf(p)->mPUID, 'a', sizeof(CscfURI)); }, 552,
             "CSCF_rqCxUserRegStatus mPUID without NUL", true},
            {"PRID without NUL", false, [&](void* p) { memset(uarOf(p)->mPRID, 'a', sizeof(CscfURI)); }, 552,
             "CSCF_rqCxUserRegStatus mPRID without NUL", true},
            {"authorization type", false, [&](void* p) { uarOf(p)->mAuthorType = (CscfAuthorType)3; }, 552,
             "CSCF_rqCxUserRegStatus mAuthorType=3 outside 0-2", true},
            {"short LIR", true, [](void*) {}, 167, "CSCF_rqCxUserLocation len=167 want=168", false},
            {"LIR padding", true, [&](void* p) { lirOf(p)->mPad0[0] = 9; }, 168,
             "CSCF_rqCxUserLocation padding has 1 non-zero bytes", true},
            {"LIR Boolean", true, [&](void* p) { lirOf(p)->mIsOriginating = (Boolean)2; }, 168,
             "CSCF_rqCxUserLocation mIsOriginating=2 not 0 or 1", true},
            {"LIR authorization type", true, [&](void* p) { lirOf(p)->mAuthorType = (CscfAuthorType)-1; }, 168,
             "CSCF_rqCxUserLocation mAuthorType=-1 outside 0-2", true},
        };
        xui64 call = 0x300;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            call++;
            // Room beyond the record, zero, for the longer body.
            alignas(8) char body[2048] = {};
            if (c.lir) {
                auto rq = lir(call, "sip:alice@home.test");
                memcpy(body, &rq, sizeof(rq));
            } else {
                auto rq = uar(call, "sip:alice@home.test");
                memcpy(body, &rq, sizeof(rq));
            }
            c.breakIt(body);
            // The search for the complaint and the count at the end both begin here, so lines from
            // earlier cases do not enter into them.
            size_t from = n.difm.mark();
            // The case's length is sent instead of the record's size: 551 cuts off the last byte
            // of a 552-byte request, and 553 adds one zero byte from behind it.
            ASSERT_TRUE(n.send(c.lir ? CSCF_rqCxUserLocation : CSCF_rqCxUserRegStatus, body, c.len));
            EXPECT_NE(n.line("VIOLATION " + std::string(c.piece), from), "");
            // A good request after it: its answer comes after any answer of
            // the broken one.
            auto good = uar(call + 0x1000, "sip:bob@home.test");
            ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &good, sizeof(good)));
            ASSERT_NE(n.answerOf(call + 0x1000), nullptr);
            EXPECT_EQ(gAnswers.count(call), c.answered ? 1u : 0u);
            EXPECT_EQ(n.difm.count("VIOLATION", from), 1) << "one fault, one line";
        }
        n.difm.send("quit");
        EXPECT_EQ(n.difm.wait(kWaitMs), 1);
    });
}

#ifdef DIFM_PYTHON
// The raw bytes difm-sim dumps, decoded by the layout description alone,
// agree with the fields it prints and with the bodies sent and received
// here; each answer has exactly its length.
TEST(DifmSimTest, DumpsDecodeToThePrintedFields)
{
    IPC_IN_NODE([&] {
        Node n(0x5D440031, 0x5D440032);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.start({"--table", kTable, "--dump-hex"}));
        // The two requests are chosen for answers with content: this one brings back a capability
        // list with server names, the next a wildcard PSI. Both are checked in decoded form at the
        // end.
        auto rqU = uar(0x401, "sip:alice@home.test", cscfAuthorType_RegCapa);
        auto rqL = lir(0x402, "sip:svc-chat@home.test", uTrue);
        ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &rqU, sizeof(rqU)));
        ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &rqL, sizeof(rqL)));
        const Answer* aU = n.answerOf(0x401);
        const Answer* aL = n.answerOf(0x402);
        ASSERT_TRUE(aU != nullptr && aL != nullptr);

        // One of the four messages of this exchange, with what is needed to compare its dump with
        // the bytes held here, and its decoded fields with the printed line.
        struct Kind {
            const char* dir;
            xui32       id;
            const char* record;
            const char* line; // the printed line of the same message
            std::string sent; // the bytes as this process has them
            size_t      len;
            // printed field -> decoded field
            std::vector<std::pair<std::string, std::string>> fields;
        };
        std::vector<Kind> kinds = {
            {"rx", CSCF_rqCxUserRegStatus, "CSCF_rqCxUserRegStatusStruct", "RX CSCF_rqCxUserRegStatus",
             std::string(reinterpret_cast<const char*>(&rqU), sizeof(rqU)), 552,
             {{"call", "mCallID"}, {"type", "mAuthorType"}, {"puid", "mPUID"}, {"prid", "mPRID"}, {"vnid", "mVNID"},
              {"ueip", "mUEIP"}}},
            {"tx", CSCF_rsCxUserRegStatus, "CSCF_rsCxUserRegStatusStruct", "TX CSCF_rsCxUserRegStatus", aU->body, 1776,
             {{"call", "mCallID"}, {"result", "mResult"}, {"fc", "mFailCode"}, {"bits", "bit_mask"},
              {"capa", "mServerCapa"}}},
            {"rx", CSCF_rqCxUserLocation, "CSCF_rqCxUserLocationStruct", "RX CSCF_rqCxUserLocation",
             std::string(reinterpret_cast<const char*>(&rqL), sizeof(rqL)), 168,
             {{"call", "mCallID"}, {"type", "mAuthorType"}, {"orig", "mIsOriginating"}, {"puid", "mPUID"}}},
            {"tx", CSCF_rsCxUserLocation, "CSCF_rsCxUserLocationStruct", "TX CSCF_rsCxUserLocation", aL->body, 1928,
             {{"call", "mCallID"}, {"result", "mResult"}, {"fc", "mFailCode"}, {"bits", "bit_mask"},
              {"name", "mServerName"}, {"capa", "mServerCapa"}}},
        };
        std::string args;
        for (const Kind& k : kinds) {
            char head[64];
            // Direction and message id identify a dump without a mark, because each of the four
            // messages occurs once in this test.
            snprintf(head, sizeof(head), "HEX %s id=0x%08x ", k.dir, k.id);
            std::string l = n.line(head);
            ASSERT_NE(l, "") << head;
            EXPECT_EQ(simproc::field(l, "len"), std::to_string(k.len)) << head;
            std::string hex = simproc::field(l, "data"), bytes;
            // Two digits make one byte, so "0a1f" gives 0x0a and 0x1f. A single digit left at the
            // end is skipped.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
            EXPECT_EQ(bytes.size(), k.len) << head;
            EXPECT_TRUE(bytes == k.sent) << head << ": the dump is not the body";
            std::string file = n.dir() + "/" + k.record + ".bin";
            // Written in binary mode so that no byte is translated, and closed with the statement,
            // so the decoder started later finds the whole record.
            std::ofstream(file, std::ios::binary) << bytes;
            args += std::string(" ") + k.record + " " + file;
        }
        std::string out;
        // The decoder runs once for all four records, given as pairs of record name and file. Its
        // output becomes the failure message when it ends with anything but 0.
        ASSERT_EQ(utRunCmd(std::string(DIFM_PYTHON) + " " CSCF_MSG_LAYOUT " decode" + args, &out), 0) << out;

        // "== NAME" then "field=value" lines per record.
        std::map<std::string, std::map<std::string, std::string>> decoded;
        std::istringstream                                        in(out);
        std::string                                               rec;
        // Lines are filed under the latest record heading. The split is at the first equals sign,
        // so a value may contain more of them; lines without one are ignored.
        for (std::string l; std::getline(in, l);) {
            if (l.compare(0, 3, "== ") == 0)
                rec = l.substr(3);
            else if (size_t eq = l.find('='); eq != std::string::npos)
                decoded[rec][l.substr(0, eq)] = l.substr(eq + 1);
        }
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.record);
            // Indexing creates an empty entry for a record that the decoder did not print, which
            // is what the next check catches.
            const auto& d = decoded[k.record];
            ASSERT_FALSE(d.empty()) << out;
            std::string l = n.line(k.line);
            for (const auto& [printed, field] : k.fields) {
                // The two sides write some values differently. A call id is printed in hex but
                // decoded in decimal, so 0x401 is turned into "1025" first. The capability summary
                // is rebuilt from three decoded counts, for example "2/1/2". The other fields are
                // compared as text.
                std::string p = simproc::field(l, printed), want;
                if (printed == "call")
                    want = std::to_string(strtoull(p.c_str(), nullptr, 16));
                else if (printed == "capa")
                    p = d.at(field + ".mManCapaCnt") + "/" + d.at(field + ".mOptCapaCnt") + "/" +
                        d.at(field + ".mServerNameCnt"),
                    want = simproc::field(l, "capa");
                else
                    want = d.at(field);
                if (printed == "call")
                    EXPECT_EQ(want, d.at(field)) << l;
                else
                    EXPECT_EQ(p, want) << printed << " in " << l;
            }
        }
        // What the rules put in: the capabilities and the wildcard PSI.
        EXPECT_EQ(decoded["CSCF_rsCxUserRegStatusStruct"]["mServerCapa.mServerName[1]"], "sip:scscf2.home.test");
        EXPECT_EQ(decoded["CSCF_rsCxUserRegStatusStruct"]["mTrcJob.callKey"], "1025");
        EXPECT_EQ(decoded["CSCF_rsCxUserLocationStruct"]["mWildPSI"], "sip:svc-!.*!@home.test");
    });
}
#endif

// At a thousand requests a second each is answered at once and, after the
// first, without a heap block taken while it is handled. The answer times
// are the stand-in's own and only reported: a loaded machine may stretch
// them.
TEST(DifmSimTest, AnswersAtOnceWithoutHeapAfterWarmUp)
{
    IPC_IN_NODE([&] {
        Node n(0x5D440041, 0x5D440042);
        ASSERT_TRUE(n.ok());
        ASSERT_TRUE(n.start({"--table", kTable}));
        xui64 call = 0x500;
        // Twenty rounds of two requests, ids 0x501 to 0x528, alternating between alice and bob and
        // between originating and terminating, so that different rules have been used before the
        // allocations are read.
        for (int i = 0; i < 20; i++) {
            auto rq = i % 2 ? uar(++call, "sip:alice@home.test") : uar(++call, "sip:bob@home.test");
            ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &rq, sizeof(rq)));
            auto rl = lir(++call, "sip:carol@home.test", i % 2);
            ASSERT_TRUE(n.send(CSCF_rqCxUserLocation, &rl, sizeof(rl)));
        }
        ASSERT_NE(n.answerOf(call), nullptr);
        std::string warm = simproc::field(n.command("stats", "STATS"), "allocs");

        const int   kCount = 1000;
        const xui64 first = call + 1;
        size_t      from = n.difm.mark();
        auto        start = std::chrono::steady_clock::now();
        // Send i is due i milliseconds after the common start, not after the send before it. A
        // late send therefore does not push back the rest: number 500 is still due at 500 ms.
        for (int i = 0; i < kCount; i++) {
            // One a millisecond, or at once when behind.
            n.until([&] { return std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(i); });
            // Every third request is for the unknown user and fails, the others are for alice.
            // Even ones have type 2 and odd ones type 0, so failures, capability lists and plain
            // names are mixed throughout the run.
            auto rq = uar(++call, i % 3 ? "sip:alice@home.test" : "sip:unknown@home.test", i % 2 ? 0 : 2);
            ASSERT_TRUE(n.send(CSCF_rqCxUserRegStatus, &rq, sizeof(rq)));
        }
        // Looks for each id from the first of this run onward, not just the last, so one lost
        // answer fails the test.
        ASSERT_TRUE(n.until([&] {
            for (xui64 c = first; c <= call; c++)
                if (gAnswers.count(c) == 0)
                    return false;
            return true;
        }));
        // Read only after all answers are in, so the comparison covers the handling of the whole
        // run.
        EXPECT_EQ(simproc::field(n.command("stats", "STATS"), "allocs"), warm);

        std::vector<long> lat;
        // The printed lines can lag behind the answers, so their number is waited for separately.
        // Starting at the mark leaves out the warm-up, whose times do not belong in the figures.
        ASSERT_TRUE(n.difm.waitFor("TX CSCF_rsCxUserRegStatus", kWaitMs, from, kCount));
        for (size_t i = from; i < n.difm.lines.size(); i++)
            if (n.difm.lines[i].find(" TX ") != std::string::npos)
                lat.push_back(atol(simproc::field(n.difm.lines[i], "lat").c_str()));
        ASSERT_EQ(lat.size(), (size_t)kCount);
        std::sort(lat.begin(), lat.end());
        long within = std::count_if(lat.begin(), lat.end(), [](long us) { return us <= 1000; });
        // With 1000 sorted values the median is the one at index 500 and the 99th percentile the
        // one at index 990.
        printf("answer time over %d requests: median %ld us, 99th %ld us, max %ld us, %ld within 1 ms\n", kCount,
               lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back(), within);
        // Goes into the test framework's result report, so the times can be followed between runs
        // without a limit that could fail the test.
        RecordProperty("answer_us_median", (int)lat[lat.size() / 2]);
        RecordProperty("answer_us_max", (int)lat.back());
    });
}
