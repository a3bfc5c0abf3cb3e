// The registrar on the wire: REGISTERs pushed through the relay transport
// reach the registration core's receive callback, which answers by itself
// or runs the binding's state machine; the test user answers events with
// commands; binding timers run on the driven 100 ms wheel.
#include "SipRegCoreTrsFixture.h"

#include <cstdio>

namespace {

using namespace regcoretest;

// The same text as the default contact of Reg, so the Contact of a 200 can be compared as this
// plus its expires parameter.
constexpr char kContact[] = "<sip:bob@10.0.0.2:5062>";
constexpr char kPrid[] = "bob@home.net";
constexpr char kPasswd[] = "s3cr3t-pw";

std::string header(const std::string& msg, const std::string& name)
{
    // The line break in front keeps the name from matching inside another header's name or value.
    // The offset below skips that break, the name and the colon: for "\r\nMin-Expires: 90" it
    // lands on the blank before 90, which the erase then drops. An absent header and an empty one
    // both give "", and of several equal headers the first is taken.
    size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    size_t end = msg.find("\r\n", at);
    std::string v = msg.substr(at, end - at);
    return v.erase(0, v.find_first_not_of(' '));
}

// A parameter of a digest challenge, quotes dropped.
std::string param(const std::string& hdr, const std::string& name)
{
    // This also finds name= inside a longer name, as nonce= within cnonce=, so the parameter
    // wanted has to come first in the line.
    size_t at = hdr.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    // A quoted value runs to the closing quote, so a qop of "auth,auth-int" keeps its comma. An
    // unquoted one ends at a comma or blank, or at the end of the text when neither follows.
    if (hdr[at] == '"')
        return hdr.substr(at + 1, hdr.find('"', at + 1) - at - 1);
    return hdr.substr(at, hdr.find_first_of(", ", at) - at);
}

// MD5 texts by an independent implementation, one per argument.
std::vector<std::string> md5Hex(const std::vector<std::string>& in)
{
    // The script prints one digest per argument and line. The arguments are put in single quotes
    // for the shell, so a text passed in must not hold a single quote itself.
    std::string cmd = "python3 -c 'import hashlib,sys\nfor a in sys.argv[1:]: print(hashlib.md5(a.encode()).hexdigest())'";
    for (const std::string& s : in)
        cmd += " '" + s + "'";
    std::string out;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed run
    // the callers see too few digests and check the size.
    EXPECT_EQ(utRunCmd(cmd, &out), 0) << out;
    std::vector<std::string> v;
    // A digest takes 32 characters and its line break one, so two digests start at 0 and 33. A
    // last line without a break still counts.
    for (size_t at = 0; at + 32 <= out.size(); at += 33)
        v.push_back(out.substr(at, 32));
    return v;
}

// Builds the credentials that tests attach to a binding with sipRegSetAuthBindCtx before they ask
// for a challenge. The realm, the algorithm and the two qop values, in this order, are what the
// 401 is then expected to show.
SipAuthInfo md5Item()
{
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    snprintf(a.mPrid, sizeof(a.mPrid), "%s", kPrid);
    snprintf(a.mRealm, sizeof(a.mRealm), "home.net");
    a.mAlg = sipDigestAlg_MD5;
    a.mQopCnt = 2;
    a.mQop[0] = sipDigestQop_Auth;
    a.mQop[1] = sipDigestQop_Auth_int;
    a.u.digestMD5.mChosen = 0;
    snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", kPasswd);
    return a;
}

// An Authorization header line answering challenge (qop auth, nc 1) and
// the HA1 behind it.
std::string answer(const std::string& challenge, const std::string& passwd, std::string* pHa1 = nullptr)
{
    // The nonce has to come from the challenge being answered, as it goes into the hash; the
    // opaque is just echoed, and left out when the challenge had none.
    std::string nonce = param(challenge, "nonce"), opaque = param(challenge, "opaque");
    // The first digest is HA1 over user, realm and password, the second HA2 over method and URI.
    // With qop auth the body has no part in HA2, so the same value serves for each REGISTER to
    // this URI.
    std::vector<std::string> h1 = md5Hex({std::string(kPrid) + ":home.net:" + passwd, "REGISTER:sip:home.net"});
    if (h1.size() != 2)
        return "";
    // The count, the cnonce and the qop are hashed as text, so they must be spelled exactly as in
    // the header built below; a count of 1 instead of 00000001 would give another response.
    std::vector<std::string> rsp = md5Hex({h1[0] + ":" + nonce + ":00000001:0a4f113b:auth:" + h1[1]});
    if (rsp.size() != 1)
        return "";
    if (pHa1 != nullptr)
        *pHa1 = h1[0];
    std::string h = "Authorization: Digest username=\"" + std::string(kPrid) + "\", realm=\"home.net\", nonce=\"" + nonce +
                    "\", uri=\"sip:home.net\", response=\"" + rsp[0] +
                    "\", algorithm=MD5, cnonce=\"0a4f113b\", qop=auth, nc=00000001";
    if (!opaque.empty())
        h += ", opaque=\"" + opaque + "\"";
    return h + "\r\n";
}

// Credentials before any challenge: the private identity only.
std::string identity()
{
    // With response empty this counts as naming a user and not as answering, so the missing
    // algorithm does no harm. The same line with a response filled in is refused with 400 in
    // InitialRegisterOutcomes.
    return "Authorization: Digest username=\"" + std::string(kPrid) +
           "\", realm=\"home.net\", nonce=\"\", uri=\"sip:home.net\", response=\"\"\r\n";
}

// An answer whose response cannot be right.
std::string wrongAnswer()
{
    // The line is complete, with a nonce and an algorithm, so it gets past the checks that answer
    // 400 and fails in the comparison instead. Its nonce is a fixed text and not the one of the
    // challenge.
    return "Authorization: Digest username=\"" + std::string(kPrid) +
           "\", realm=\"home.net\", nonce=\"bm9uY2U=\", uri=\"sip:home.net\", "
           "response=\"00000000000000000000000000000000\", algorithm=MD5\r\n";
}

// ---------------------------------------------------------------------------

struct InitialCase {
    const char* name;
    const char* contact;
    const char* extra;
    int         code;     // 0: none, the user decides
    // True where the REGISTER gets past the core's own checks to the binding's state machine. Just
    // these are preceded by a 100 when that is switched on.
    bool        reachesMachine;
};

// Sends each first REGISTER twice, without and with 100 Trying, and compares the whole list of
// answers. The expiry of 30 s gives {423} and then {100, 423}; the star gives {200} both times,
// because the core answers it before the machine runs.
TEST_F(RegTrs, InitialRegisterOutcomes)
{
    const InitialCase cases[] = {
        {"star for an AOR without bindings", "*", "Expires: 0\r\n", 200, false},
        {"Contact expires=0", "<sip:bob@10.0.0.2:5062>;expires=0", "", 400, false},
        {"an answer without algorithm", kContact,
         "Authorization: Digest username=\"bob@home.net\", realm=\"home.net\", nonce=\"bm9uY2U=\", "
         "uri=\"sip:home.net\", response=\"00000000000000000000000000000000\"\r\n",
         400, false},
        {"an answer without nonce", kContact,
         "Authorization: Digest username=\"bob@home.net\", realm=\"home.net\", uri=\"sip:home.net\", "
         "response=\"00000000000000000000000000000000\", algorithm=MD5\r\n",
         400, false},
        {"only the Expires header is 0", kContact, "Expires: 0\r\n", 400, true},
        {"30 s below the minimum of 90", "<sip:bob@10.0.0.2:5062>;expires=30", "", 423, true},
        {"no expiry", kContact, "", 0, true},
    };
    for (bool trying : {false, true}) {
        for (const InitialCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trying ? ", with 100 Trying" : ""));
            reg->mRcParm.mSend100Trying = trying ? uTrue : uFalse;
            siptest::gSent.clear();
            gUser.clear();
            Reg r;
            r.contact = c.contact;
            r.extra = c.extra;
            // Case and round both go into the Call-ID, so no REGISTER is taken for a repeat of an
            // earlier one.
            r.callId = std::string("init-") + c.name + (trying ? "-t" : "");
            // Built and pushed by hand instead of with push(), because the text the user gets is
            // compared with it byte for byte below and a second call of text() would carry another
            // branch.
            std::string sent = text(r);
            ASSERT_EQ(sipTpPushMsg(ent, info(sipProtocol_udp), sent.data(), (xui32)sent.size()), sipRtn_OK);
            std::vector<int> want;
            if (trying && c.reachesMachine)
                want.push_back(100);
            if (c.code != 0)
                want.push_back(c.code);
            EXPECT_EQ(codes(), want);
            if (c.code == 423) {
                EXPECT_EQ(header(lastSent(), "Min-Expires"), "90") << lastSent();
            }
            // The registrar answers as the UAS.
            if (c.code != 0) {
                EXPECT_NE(header(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
            }
            // A refused first REGISTER must leave neither a binding nor a user event. The one case
            // without a code goes on to the checks below.
            if (c.code != 0) {
                EXPECT_EQ(bindings(), 0u);
                EXPECT_TRUE(gUser.empty());
                continue;
            }
            ASSERT_EQ(gUser.size(), 1u);
            const UserEvt& e = gUser[0];
            EXPECT_EQ(e.evt, sipRegBindEvt_Registering);
            EXPECT_NE(e.msgId, 0u);
            EXPECT_TRUE(e.hasTp);
            EXPECT_EQ(e.text, sent);
            SipRegBindCtx* b = find(e.id);
            ASSERT_NE(b, nullptr);
            // The REGISTER named no expiry, so the binding shows the default of one hour.
            EXPECT_EQ(b->expires, 3600u);
            EXPECT_EQ(b->bindState, sipRegBindState_Registering);
            EXPECT_NE(b->reqTrsId, 0u);
            // The binding has to go before the next round, whose first case needs an AOR without
            // bindings.
            ASSERT_TRUE(sipRegRemoveBindCtx(b, uTrue));
        }
    }
}

// The machine's own star test: a star REGISTER on a new binding is refused
// and the binding removed, without a user event.
TEST_F(RegTrs, MachineRefusesAStarOnANewBinding)
{
    Reg star;
    star.contact = "*";
    star.extra = "Expires: 0\r\n";
    // Pushed the usual way, this star would be answered with 200 by the core, as the AOR has no
    // bindings, and would not get to the machine. The application user takes the transaction
    // instead, and the machine is run by hand.
    gRegToApp = true; // a transaction for it, without the core
    std::string t = text(star);
    ASSERT_EQ(sipTpPushMsg(ent, info(sipProtocol_udp), t.data(), (xui32)t.size()), sipRtn_OK);
    ASSERT_EQ(calls('r').size(), 1u);
    const SipTrsId trsId = calls('r')[0].trsId;
    SipRegBindCtx* b = nullptr;
    ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
    // The machine answers through the transaction stored in the binding, so the 400 needs this
    // link.
    b->reqTrsId = trsId;
    SipRegEvt e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipEvt_REGISTER;
    e.msgId = msg(t);
    e.trsId = trsId;
    sipRegBindBSM(&e, b);
    EXPECT_EQ(codes(), std::vector<int>{400});
    // The pointer still leads to the row after the removal, and a bindId of 0 shows that the row
    // was given back.
    EXPECT_EQ(b->bindId, 0u);
    EXPECT_EQ(bindings(), 0u);
    EXPECT_TRUE(gUser.empty());
}

// Takes one binding through Registering, Challenging, Authenticated and Registered. The list of
// reported rows is cleared before each step and must then hold this row once, so a step that
// reports nothing or reports twice is noticed.
TEST_F(RegTrs, ChallengeAnsweredThenAccepted)
{
    reg->mRcParm.mUseOpaque = uTrue;
    snprintf(reg->mRcParm.mServiceRte, sizeof(reg->mRcParm.mServiceRte), "<sip:orig@scscf.home.net;lr>");
    Reg r;
    // The first REGISTER names the private identity without answering anything. It sets usePrid on
    // the binding, which is found under that identity at the end of the test.
    r.extra = identity();
    push(r);
    ASSERT_EQ(gUser.size(), 1u);
    SipRegBindId id = gUser[0].id;
    // Every run the binding survives reaches the mate.
    const std::vector<xui32> row{rowOf(id)};
    EXPECT_EQ(gUpdates, row) << "Registering";
    SipRegBindCtx* b = find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->flags.usePrid);
    SipAuthInfo item = md5Item();
    // The credentials must be on the binding before ReqAuth, since the challenge is made from
    // them.
    ASSERT_TRUE(sipRegSetAuthBindCtx(b, &item, 0, 1));
    b->assocUriList.mAssocUriCnt = 1;
    snprintf(b->assocUriList.mAssocUriList[0], SIP_REG_URI_LEN, "sip:bob@home.net");

    gUpdates.clear();
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    EXPECT_EQ(gUpdates, row) << "Challenging";
    ASSERT_EQ(codes(), std::vector<int>{401});
    std::string ch = header(lastSent(), "WWW-Authenticate");
    EXPECT_EQ(param(ch, "realm"), "home.net") << ch;
    EXPECT_EQ(param(ch, "algorithm"), "MD5") << ch;
    EXPECT_EQ(param(ch, "qop"), "auth,auth-int") << ch;
    EXPECT_EQ(param(ch, "stale"), "false") << ch;
    // Nonce and opaque are generated, so just their lengths are checked, and the opaque is
    // compared with the copy kept in the binding.
    EXPECT_EQ(param(ch, "nonce").size(), 36u) << ch;
    EXPECT_EQ(param(ch, "opaque").size(), 24u) << ch;
    EXPECT_EQ(param(ch, "opaque"), b->opaque);
    EXPECT_EQ(b->bindState, sipRegBindState_Challenging);
    // A running timer has an id other than 0. This one limits the wait for an answer and is back
    // to 0 once the answer has come.
    EXPECT_NE(b->reg_await_timer, 0u);
    // Counts the challenges sent, not the answers received; ChallengeLimitAndWaits shows where the
    // count ends.
    EXPECT_EQ(b->authCnt, 1);

    // The CSeq has to rise within a Call-ID, otherwise the answer would be refused with 500 before
    // its credentials are looked at.
    r.cseq = 2;
    r.extra = answer(ch, kPasswd);
    gUpdates.clear();
    push(r);
    EXPECT_EQ(gUpdates, row) << "Authenticated";
    ASSERT_EQ(gUser.size(), 2u);
    EXPECT_EQ(gUser[1].evt, sipRegBindEvt_Authenticated);
    EXPECT_EQ(b->bindState, sipRegBindState_Authenticated);
    // The answer used count 1, and the binding now holds 2, the lowest count it will take next on
    // this nonce.
    EXPECT_EQ(b->nonceCnt, 2u);
    EXPECT_EQ(b->reg_await_timer, 0u) << "the answer stops the wait";

    siptest::gSent.clear();
    gUpdates.clear();
    ASSERT_EQ(cmd(id, sipRegCmdEvt_AcceptBinding, 200), sipRtn_OK);
    EXPECT_EQ(gUpdates, row) << "Registered";
    ASSERT_EQ(codes(), std::vector<int>{200});
    const std::string& ok = lastSent();
    EXPECT_EQ(header(ok, "Contact"), std::string(kContact) + ";expires=3600") << ok;
    EXPECT_EQ(header(ok, "Path"), "<sip:pcscf.home.net;lr>") << ok;
    EXPECT_EQ(header(ok, "Service-Route"), "<sip:orig@scscf.home.net;lr>") << ok;
    EXPECT_EQ(header(ok, "P-Associated-URI"), "<sip:bob@home.net>") << ok;
    EXPECT_EQ(b->bindState, sipRegBindState_Registered);
    EXPECT_NE(b->refresh_await_timer, 0u);
    // The fixed wall clock plus the granted hour, that is 1700003600; the microseconds are carried
    // over unchanged.
    EXPECT_EQ(b->timeInfo.expireTime.tv_sec, 1700000000 + 3600);
    EXPECT_EQ(b->timeInfo.expireTime.tv_usec, 250000);
    SipRegAor2Bind*  aor = nullptr;
    SipRegPrid2Bind* prid = nullptr;
    ASSERT_TRUE(sipRegGetAor2Bind(b->aor, kClust, &aor));
    ASSERT_TRUE(sipRegGetPrid2Bind(kPrid, kClust, &prid));
    // The accepted binding is entered under both its AOR and its private identity, and stands
    // first in each list as the sole binding of the test.
    EXPECT_EQ(aor->mBindList[0], id);
    EXPECT_EQ(prid->mBindList[0], id);
}

// With a limit of 3, rounds one to three each send a challenge, take a wrong answer as AuthFailed
// and leave the binding Challenging. A fourth challenge still goes out, but the wrong answer to it
// is met with 403 and the binding is removed.
TEST_F(RegTrs, ChallengeLimitAndWaits)
{
    // The number of rounds below is tied to this default, so a changed default stops the test here
    // and not in a confusing later step.
    ASSERT_EQ(reg->mRcParm.mMaxAuthCnt, 3);
    Reg r;
    push(r);
    ASSERT_EQ(gUser.size(), 1u);
    SipRegBindId id = gUser[0].id;
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
        r.cseq++;
        r.extra = wrongAnswer();
        push(r);
        EXPECT_EQ(gUser.back().evt, sipRegBindEvt_AuthFailed);
        ASSERT_NE(find(id), nullptr);
        EXPECT_EQ(find(id)->bindState, sipRegBindState_Challenging);
    }
    // The limit is applied when an answer fails and not when a challenge is asked for, so this
    // command still succeeds.
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    siptest::gSent.clear();
    r.cseq++;
    r.extra = wrongAnswer();
    push(r);
    EXPECT_EQ(codes(), std::vector<int>{403});
    // The user hears this event in place of another AuthFailed and need not send a command: the
    // machine has sent the 403 and removed the binding by itself.
    EXPECT_EQ(gUser.back().evt, sipRegBindEvt_MaxAuthCntReached);
    EXPECT_EQ(find(id), nullptr);
    EXPECT_EQ(bindings(), 0u);
}

// An answer from another contact moves the challenged binding there; the
// stored contact loses its expires parameter.
TEST_F(RegTrs, AnswerFromAnotherContactMovesTheChallengedBinding)
{
    Reg r;
    push(r);
    SipRegBindId id = lastId();
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    r.cseq = 2;
    r.contact = "<sip:bob@10.0.0.7:5062>;expires=600";
    // Even a wrong answer moves the binding: the event is AuthFailed, yet contact and CSeq are
    // those of the new REGISTER.
    r.extra = wrongAnswer();
    push(r);
    EXPECT_EQ(gUser.back().evt, sipRegBindEvt_AuthFailed);
    SipRegBindCtx* b = find(id);
    ASSERT_NE(b, nullptr);
    // The comparison form has neither brackets nor parameters, while the stored contact keeps its
    // brackets and drops expires=600.
    EXPECT_STREQ(b->canContact, "sip:bob@10.0.0.7:5062");
    EXPECT_STREQ(b->contact, "<sip:bob@10.0.0.7:5062>");
    EXPECT_EQ(b->cseq, 2u);
}

// The wait starts with the challenge. After 4.9 s nothing has happened; 200 ms more make 5.1 s,
// one tick of the 100 ms wheel past the limit, and the binding is gone.
TEST_F(RegTrs, UnansweredChallengeIsCanceledAfterFiveSeconds)
{
    push(Reg{});
    ASSERT_EQ(gUser.size(), 1u);
    SipRegBindId id = gUser[0].id;
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    run(4900);
    EXPECT_EQ(gUser.size(), 1u);
    ASSERT_NE(find(id), nullptr);
    run(200);
    ASSERT_EQ(gUser.size(), 2u);
    EXPECT_EQ(gUser[1].evt, sipRegBindEvt_RegisteringCanceled);
    EXPECT_EQ(find(id), nullptr);
}

// The timer runs for the 120 s granted: nothing at 119 s, the event by 120.2 s. Unlike an
// unanswered challenge, an expired registration stays in the pool as Deregistered, so its id
// remains valid for the user.
TEST_F(RegTrs, RefreshTimerDeregistersAndTheBindingWaitsForItsUser)
{
    // Has to be set before the REGISTER, as the binding takes its expiry from the default when
    // none is asked for.
    reg->mRcParm.mDefaultRegiExpires = 120;
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    gUser.clear();
    run(119000);
    EXPECT_TRUE(gUser.empty());
    run(1200);
    ASSERT_EQ(gUser.size(), 1u);
    EXPECT_EQ(gUser[0].evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser[0].rsn, sipRegDeRegRsn_Refresh_timer_expired);
    SipRegBindCtx* b = find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bindState, sipRegBindState_Deregistered);
}

// ---------------------------------------------------------------------------
// Matching a REGISTER to its binding.

TEST_F(RegTrs, SameCallIdOldCSeqGets500AndAPendingOne491)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    ULogCapture log("regtrs", LOG_MIN | LOG_MAJ, MOD_APP | MOD_LIBPS);
    siptest::gSent.clear();
    // CSeq 1 is not above the 1 the binding holds, so the core refuses it as out of order. The new
    // branch makes it a request of its own and not a retransmission.
    push(Reg{}); // CSeq 1 again
    EXPECT_EQ(codes(), std::vector<int>{500});
    EXPECT_TRUE(log.has("detect out-of-request(msg's cseq:1 VS bind's cseq:1)")) << log.text();

    Reg refresh;
    refresh.cseq = 2;
    push(refresh);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Refreshed);
    // The user has been told of the refresh but has not answered, so its transaction stays on the
    // binding. That is why the next REGISTER gets 491 although its CSeq of 3 is in order.
    ASSERT_NE(find(id)->reqTrsId, 0u);
    siptest::gSent.clear();
    refresh.cseq = 3;
    push(refresh);
    EXPECT_EQ(codes(), std::vector<int>{491});
    EXPECT_NE(header(lastSent(), "To").find(";tag="), std::string::npos) << lastSent();
    EXPECT_TRUE(log.has("any transaction is already in progress. (aor[sip:bob@home.net] canContact[")) << log.text();
}

// A phone that starts over in the middle of a challenge comes with a new Call-ID from the same
// contact. The unfinished binding is dropped at once through the remove handler, not kept for a
// replacement as a registered one would be.
TEST_F(RegTrs, NewCallIdFromAChallengingBindingsContactStartsAfresh)
{
    push(Reg{});
    SipRegBindId first = lastId();
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(first), &item, 0, 1));
    ASSERT_EQ(cmd(first, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    Reg again;
    again.callId = "call-2";
    push(again);
    EXPECT_EQ(gRemoved, std::vector<SipRegBindId>{first});
    EXPECT_EQ(find(first), nullptr);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Registering);
    // The ids differ, so a late command for the first binding cannot reach the new one.
    EXPECT_NE(lastId(), first);
    EXPECT_EQ(bindings(), 1u);
}

// The registered binding stays in service until the new one is accepted. Up to then the two are
// linked: the new one holds the old id in replaceBindId, and the old one is flagged
// isSameUERegistering.
TEST_F(RegTrs, NewCallIdReplacesARegisteredBinding)
{
    SipRegBindId first = registered(Reg{});
    ASSERT_NE(first, 0u);
    Reg again;
    again.callId = "call-2";
    push(again);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Registering);
    SipRegBindId second = lastId();
    ASSERT_NE(second, first);
    EXPECT_EQ(find(second)->replaceBindId, first);
    EXPECT_TRUE(find(first)->flags.isSameUERegistering);
    gUser.clear();
    // Accepting the second binding ends the first. The single event is about the old id, and by
    // the time the command returns the old binding is gone and the link cleared.
    ASSERT_EQ(cmd(second, sipRegCmdEvt_AcceptBinding, 200), sipRtn_OK);
    ASSERT_EQ(gUser.size(), 1u);
    EXPECT_EQ(gUser[0].id, first);
    EXPECT_EQ(gUser[0].evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser[0].rsn, sipRegDeRegRsn_New_registration_same_ue);
    EXPECT_EQ(find(first), nullptr);
    EXPECT_EQ(find(second)->replaceBindId, 0u);
    EXPECT_EQ(bindings(), 1u);
}

// While a replacement from another contact (found by private identity) is
// pending, the first contact with a third Call-ID is told to wait.
TEST_F(RegTrs, PendingReplacementAnswers491)
{
    const std::string cred = identity();
    Reg a;
    a.extra = cred;
    SipRegBindId first = registered(a);
    ASSERT_NE(first, 0u);
    Reg b;
    b.callId = "call-2";
    // The contact and the Call-ID both differ from the first binding's, so the private identity is
    // all that ties the two together.
    b.contact = "<sip:bob@10.0.0.9:5062>";
    b.extra = cred;
    push(b);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Registering);
    EXPECT_EQ(find(lastId())->replaceBindId, first);
    siptest::gSent.clear();
    Reg c;
    c.callId = "call-3";
    // This one comes from the first contact without credentials and finds a binding whose
    // replacement is still undecided. It gets 491 and adds no binding, which leaves the first and
    // its pending successor.
    push(c);
    EXPECT_EQ(codes(), std::vector<int>{491});
    EXPECT_EQ(bindings(), 2u);
}

// An expiry of 0 under a new Call-ID ends the binding of that contact instead of starting a
// replacement. Without such a binding the same contact is refused with 400, as
// InitialRegisterOutcomes shows.
TEST_F(RegTrs, NewCallIdWithExpiresZeroDeregisters)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    Reg bye;
    bye.callId = "call-2";
    bye.contact = std::string(kContact) + ";expires=0";
    push(bye);
    ASSERT_EQ(gUser.back().id, id);
    EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser.back().rsn, sipRegDeRegRsn_UE_deregistration);
    // The binding still counts, because it waits for the user to answer the REGISTER.
    EXPECT_EQ(bindings(), 1u);
}

TEST_F(RegTrs, AnotherInstancesBindingGets500)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    // Written straight into the row, as if another instance had made the binding. The core
    // compares this id before it changes anything, so the CSeq has to stay at 1 although the
    // refused REGISTER carried 2.
    find(id)->instId = 1;
    ULogCapture log("regtrs", LOG_MAJ, MOD_APP);
    siptest::gSent.clear();
    gUser.clear();
    Reg refresh;
    refresh.cseq = 2;
    push(refresh);
    EXPECT_EQ(codes(), std::vector<int>{500});
    EXPECT_TRUE(gUser.empty());
    EXPECT_TRUE(log.has("@@@ INVALID INSTANCE ID(1)(aor[sip:bob@home.net] prid[] bindState[")) << log.text();
    EXPECT_EQ(find(id)->cseq, 1u) << "another instance's binding is left alone";
}

// ---------------------------------------------------------------------------
// Re-REGISTER of a registered binding.

TEST_F(RegTrs, RefreshBelowTheMinimumKeepsExpiryAndTimer)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBindCtx* b = find(id);
    // The timer's id and the expiry time are noted first. An equal id afterwards shows that the
    // timer was not stopped and started again.
    const xui32    timer = b->refresh_await_timer;
    const timeval  expireAt = b->timeInfo.expireTime;
    siptest::gSent.clear();
    gUser.clear();
    Reg r;
    r.cseq = 2;
    r.extra = "Expires: 60\r\n";
    push(r);
    EXPECT_EQ(codes(), std::vector<int>{423});
    EXPECT_EQ(header(lastSent(), "Min-Expires"), "90");
    EXPECT_TRUE(gUser.empty());
    EXPECT_EQ(b->bindState, sipRegBindState_Registered);
    EXPECT_EQ(b->expires, 3600u);
    EXPECT_EQ(b->refresh_await_timer, timer);
    // Had the 60 s been taken, the time would read 1700000060 instead of 1700003600.
    EXPECT_EQ(b->timeInfo.expireTime.tv_sec, expireAt.tv_sec);
    // The 423 finished the transaction, so the next refresh is not held off with 491.
    EXPECT_EQ(b->reqTrsId, 0u);
}

// The UE's deregistration is reported first and answered when the user says so. The 200 then
// carries the associated URI but no Contact, Path or Service-Route, though the route is
// configured.
TEST_F(RegTrs, DeregistrationIsAnsweredWithoutContactPathOrRoute)
{
    snprintf(reg->mRcParm.mServiceRte, sizeof(reg->mRcParm.mServiceRte), "<sip:orig@scscf.home.net;lr>");
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBindCtx* b = find(id);
    b->assocUriList.mAssocUriCnt = 1;
    snprintf(b->assocUriList.mAssocUriList[0], SIP_REG_URI_LEN, "sip:bob@home.net");
    Reg r;
    r.cseq = 2;
    r.extra = "Expires: 0\r\n";
    push(r);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser.back().rsn, sipRegDeRegRsn_UE_deregistration);
    EXPECT_EQ(b->bindState, sipRegBindState_Deregistered);
    // The refresh timer is stopped with the deregistration, otherwise it would report the same
    // binding a second time.
    EXPECT_EQ(b->refresh_await_timer, 0u);
    siptest::gSent.clear();
    ASSERT_EQ(cmd(id, sipRegCmdEvt_Respond, 200), sipRtn_OK);
    ASSERT_EQ(codes(), std::vector<int>{200});
    const std::string& ok = lastSent();
    EXPECT_EQ(header(ok, "Contact"), "") << ok;
    EXPECT_EQ(header(ok, "Path"), "") << ok;
    EXPECT_EQ(header(ok, "Service-Route"), "") << ok;
    EXPECT_EQ(header(ok, "P-Associated-URI"), "<sip:bob@home.net>") << ok;
    // BadState, and not the NotExist that cmd() gives for an unknown id: the binding is still
    // there, but its transaction has been answered.
    EXPECT_EQ(cmd(id, sipRegCmdEvt_Respond, 200), sipRtn_BadState) << "nothing pending any more";
}

// A star must be the only contact of its REGISTER. With a second one beside it the request gets
// 400, even though Expires is 0, and no binding is ended.
TEST_F(RegTrs, StarWithTwoContactsIsRefusedAndTheBindingStays)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    siptest::gSent.clear();
    gUser.clear();
    Reg r;
    r.cseq = 2;
    r.contact = "*";
    // The second Contact goes in as an extra header line, because the template's own Contact holds
    // the star.
    r.extra = "Contact: <sip:bob@10.0.0.3>\r\nExpires: 0\r\n";
    push(r);
    EXPECT_EQ(codes(), std::vector<int>{400});
    EXPECT_TRUE(gUser.empty());
    EXPECT_EQ(find(id)->bindState, sipRegBindState_Registered);
}

// A registered binding can be challenged without leaving Registered; a flag marks the open
// challenge. The answer brings Expires 0 along, so one REGISTER both clears the flag and
// deregisters.
TEST_F(RegTrs, ChallengeInRegisteredThenDeregistration)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipAuthInfo item = md5Item();
    item.mQopCnt = 1;
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    Reg r;
    r.cseq = 2;
    push(r);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Refreshed);
    siptest::gSent.clear();
    // Respond with 401 is the challenge for a refresh, where a new binding would be given ReqAuth.
    ASSERT_EQ(cmd(id, sipRegCmdEvt_Respond, 401), sipRtn_OK);
    ASSERT_EQ(codes(), std::vector<int>{401});
    EXPECT_TRUE(find(id)->flags.isChallengingInRegistered);
    r.cseq = 3;
    r.extra = answer(header(lastSent(), "WWW-Authenticate"), kPasswd) + "Expires: 0\r\n";
    push(r);
    EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Deregistered);
    EXPECT_EQ(gUser.back().rsn, sipRegDeRegRsn_UE_deregistration);
    EXPECT_FALSE(find(id)->flags.isChallengingInRegistered);
}

// ---------------------------------------------------------------------------
// Transaction events and traces.

TEST_F(RegTrs, ServerTimeoutIsReportedAndChangesNothing)
{
    push(Reg{});
    SipRegBindId   id = lastId();
    SipRegBindCtx* b = find(id);
    ASSERT_NE(b, nullptr);
    // The id is kept aside, because the timeout sets the binding's own copy to 0 and the end of
    // the transaction is checked afterwards.
    SipTrsId trs = b->reqTrsId;
    ASSERT_NE(te->mFindTrs(trs), nullptr);
    // The event callback is called directly, so no real timeout has to pass. The binding stays
    // Registering and the user decides what becomes of it.
    sipRegTrsEventFn(ent, trs, info(sipProtocol_udp), sipTrsEventServerTimeOut, sipTrsStateProceeding, reg);
    ASSERT_EQ(gUser.size(), 2u);
    EXPECT_EQ(gUser[1].evt, sipRegBindEvt_ServerTrTimeOut);
    EXPECT_EQ(b->bindState, sipRegBindState_Registering);
    EXPECT_TRUE(ended(trs));
    EXPECT_EQ(b->reqTrsId, 0u);
}

// An answer its transaction no longer takes (it answered already) is
// reported as not sent and leaves no message behind.
TEST_F(RegTrs, AnAnswerTheTransactionNoLongerTakesIsReportedNotSent)
{
    push(Reg{});
    SipRegBindCtx* b = find(lastId());
    ASSERT_NE(b, nullptr);
    SipTrsId trs = b->reqTrsId;
    siptest::gSent.clear();
    // The answer goes out past the state machine, which leaves the binding with a transaction that
    // has already answered.
    ASSERT_TRUE(sipRegTrsSendResponse(trs, 200));
    xui32 held = 0, after = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&held, nullptr), sipRtn_OK);
    EXPECT_FALSE(sipRegTrsSendResponse(trs, 500));
    ASSERT_EQ(sipMsgGetHoldNum(&after, nullptr), sipRtn_OK);
    // Held messages are counted after the first answer and again after the refused one. Equal
    // numbers show that the message built for the 500 was released although it was not sent.
    EXPECT_EQ(after, held);
    EXPECT_EQ(codes(), std::vector<int>{200});
    ASSERT_TRUE(sipRegRemoveBindCtx(b, uTrue));
}

// The transaction is made directly and belongs to no binding. The timeout finds no id to report,
// so it writes a log line and ends the transaction without a user event.
TEST_F(RegTrs, EventWithoutBindingOnlyEndsTheTransaction)
{
    SipTrs* t = server(siptest::invite("z9hG4bK-nobind", "10.0.0.2:5062", "REGISTER"));
    ASSERT_NE(t, nullptr);
    SipTrsId trs = t->mTrsIdx;
    ULogCapture log("regtrs", LOG_MIN, MOD_APP | MOD_LIBPS);
    sipRegTrsEventFn(ent, trs, info(sipProtocol_udp), sipTrsEventServerTimeOut, sipTrsStateProceeding, reg);
    EXPECT_TRUE(ended(trs));
    EXPECT_TRUE(gUser.empty());
    EXPECT_TRUE(log.has("no bindId")) << log.text();
}

// Hands the receive callback a response where a request belongs. The text goes to the trace for
// messages without a binding, nothing is sent back, and the transaction does not linger.
TEST_F(RegTrs, AResponseHandedToTheReceiveCallbackEndsItsTransaction)
{
    SipTrs* t = server(siptest::invite("z9hG4bK-rsp", "10.0.0.2:5062", "REGISTER"));
    ASSERT_NE(t, nullptr);
    SipTrsId    trs = t->mTrsIdx;
    std::string rsp = siptest::response(200, "REGISTER", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK-rsp");
    SipMsgId    m = msg(rsp);
    sipRegTrsRecvFn(ent, trs, m, info(sipProtocol_udp), rsp.data(), (xui32)rsp.size(), reg);
    EXPECT_TRUE(ended(trs));
    ASSERT_EQ(gUnusualTexts.size(), 1u);
    EXPECT_EQ(gUnusualTexts[0], rsp);
    EXPECT_TRUE(siptest::gSent.empty());
}

// A REGISTER and its answer are written whole only at a debug level: at
// every other level, a live node's among them, neither is.
TEST_F(RegTrs, MessagesAreWrittenWholeOnlyAtADebugLevel)
{
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "DEB0 on" : "every level but DEB0");
        // The first round switches on all levels except DEB0, so a whole message written at
        // whatever other level would show up.
        ULogCapture log("regtrs", debug ? LOG_DEB0 : ULogCapture::kAllLevels & ~LOG_DEB0, 0xFFFFFFFFu);
        siptest::gSent.clear();
        Reg r;
        // Another user and Call-ID in the second round; the first ones again with CSeq 1 would be
        // refused with 500 and registered() would return 0.
        r.user = debug ? "carol" : "bob";
        r.callId = debug ? "whole-2" : "whole-1";
        ASSERT_NE(registered(r), 0u);
        ASSERT_FALSE(siptest::gSent.empty());
        EXPECT_EQ(log.has("<<< SIP MESSAGE RECEIVED >>>"), debug) << log.text();
        EXPECT_EQ(log.has("<<< SIP MESSAGE SENT >>>"), debug) << log.text();
    }
}

// Every received REGISTER reaches one trace callback once, whether refused
// before or after a binding is known or handed to the machine.
TEST_F(RegTrs, EachReceivedRegisterIsTracedOnce)
{
    Reg r;
    SipRegBindId id = registered(r); // handed over
    ASSERT_NE(id, 0u);
    push(r);                         // refused with a binding: 500
    Reg star;
    star.user = "carol";
    star.contact = "*";
    star.extra = "Expires: 0\r\n";
    push(star);                      // refused without one: 200
    // Counts the texts that begin with "REGISTER ", which leaves out the answers: those begin with
    // the protocol version.
    auto requests = [](const std::vector<std::string>& texts) {
        int n = 0;
        for (const std::string& t : texts)
            n += t.rfind("REGISTER ", 0) == 0;
        return n;
    };
    EXPECT_EQ(requests(gRegTraceTexts), 2);
    EXPECT_EQ(requests(gUnusualTexts), 1);
    // The answers are traced too: the 200 and the 500 with their bindings,
    // the star's 200 without one.
    EXPECT_EQ(gRegTraceTexts.size(), 4u);
    // The star's REGISTER and its 200. Together with the four above that makes six texts for three
    // requests, each with one answer.
    EXPECT_EQ(gUnusualTexts.size(), 2u);
}

// ---------------------------------------------------------------------------

// The sent and received texts of a challenge and its answer go to the log
// without the password, HA1, the response or the credentials.
TEST_F(RegTrs, SecretsOfAChallengeStayOutOfTheLog)
{
    reg->mRcParm.mUseOpaque = uTrue;
    // Every level is captured, as the messages are written whole at DEB0 and a search of anything
    // less would prove little.
    ULogCapture log("regtrs", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    Reg r;
    push(r);
    SipRegBindId id = lastId();
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    std::string ch = header(lastSent(), "WWW-Authenticate");
    r.cseq = 2;
    std::string ha1;
    r.extra = answer(ch, kPasswd, &ha1);
    push(r);
    ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Authenticated);
    std::string text = log.text();
    // Both markers must be there first; without them the search for secrets would pass simply
    // because no message was logged.
    EXPECT_NE(text.find("<<< SIP MESSAGE RECEIVED >>>"), std::string::npos);
    EXPECT_NE(text.find("<<< SIP MESSAGE SENT >>>"), std::string::npos);
    std::string rsp = param(r.extra, "response");
    // An empty text is found at the start of any other, so the response has to be a full digest
    // before it is searched for.
    ASSERT_EQ(rsp.size(), 32u);
    for (const std::string& secret : {std::string(kPasswd), ha1, rsp})
        EXPECT_EQ(text.find(secret), std::string::npos)
            << secret << " in: " << text.substr(text.rfind('\n', text.find(secret)), 300);
}

} // namespace

// ---------------------------------------------------------------------------
// Expiries that are not numbers, replayed answers, guesses on one nonce,
// the stale clean-up and the log lines of received texts.

namespace {

// Answers to challenge with the given ncs (qop auth), an empty nc for one
// without qop and nc; the hashes come from one run of the independent
// implementation.
std::vector<std::string> answersNc(const std::string& challenge, const std::vector<std::string>& ncs)
{
    // HA1 and HA2 depend on neither nonce nor count, so they are worked out once per process and
    // shared by later calls.
    static const std::vector<std::string> h =
        md5Hex({std::string(kPrid) + ":home.net:" + kPasswd, "REGISTER:sip:home.net"});
    std::string nonce = param(challenge, "nonce");
    std::vector<std::string> in;
    // Without a count the older form is hashed, HA1, nonce and HA2 alone. With one, the count, the
    // cnonce and the qop stand between nonce and HA2.
    for (const std::string& nc : ncs)
        in.push_back(nc.empty() ? h[0] + ":" + nonce + ":" + h[1]
                                : h[0] + ":" + nonce + ":" + nc + ":0a4f113b:auth:" + h[1]);
    std::vector<std::string> rsp = md5Hex(in);
    std::vector<std::string> out;
    for (size_t i = 0; i < ncs.size() && i < rsp.size(); i++) {
        std::string a = "Authorization: Digest username=\"" + std::string(kPrid) + "\", realm=\"home.net\", nonce=\"" +
                        nonce + "\", uri=\"sip:home.net\", response=\"" + rsp[i] + "\", algorithm=MD5";
        // The header must name the same parts as the hash, so cnonce, qop and nc are left out
        // together.
        if (!ncs[i].empty())
            a += ", cnonce=\"0a4f113b\", qop=auth, nc=" + ncs[i];
        out.push_back(a + "\r\n");
    }
    // One entry per count in any case, empty where no digest came back, so callers can index the
    // result by the position of the count.
    out.resize(ncs.size());
    return out;
}

// A wrong answer on challenge's nonce.
std::string guessOn(const std::string& challenge, const std::string& nc)
{
    // Unlike wrongAnswer(), this uses the nonce of the challenge, so the failure counts against
    // that nonce.
    return "Authorization: Digest username=\"" + std::string(kPrid) + "\", realm=\"home.net\", nonce=\"" +
           param(challenge, "nonce") +
           "\", uri=\"sip:home.net\", response=\"0123456789abcdef0123456789abcdef\", algorithm=MD5, "
           "cnonce=\"0a4f113b\", qop=auth, nc=" + nc + "\r\n";
}

// The status line without its line break, or the whole text if there is none.
std::string reasonOf(const std::string& rsp) { return rsp.substr(0, rsp.find("\r\n")); }

} // namespace

// An expiry must be a delta-seconds number: anything else is refused with
// 400 naming the header, and the binding keeps its expiry and timer; a
// number past 2^32-1 reads as 2^32-1, limited by the maximum.
TEST_F(RegTrs, ExpiresThatIsNotANumberIsRefusedNamingTheHeader)
{
    struct Case {
        const char* name;
        const char* contactParam; // appended to the Contact
        const char* header;       // Expires header value, or null
        int         code;
        const char* status;       // status line of a refusal
    } cases[] = {
        {"header soon", "", "soon", 400, "SIP/2.0 400 Invalid Expires"},
        {"header in hexadecimal", "", "0x10", 400, "SIP/2.0 400 Invalid Expires"},
        {"header with a sign", "", "-1", 400, "SIP/2.0 400 Invalid Expires"},
        {"parameter soon", ";expires=soon", nullptr, 400, "SIP/2.0 400 Invalid Contact"},
        {"parameter in hexadecimal", ";expires=0x10", nullptr, 400, "SIP/2.0 400 Invalid Contact"},
        {"parameter past 32 bits", ";expires=4294967296", nullptr, 200, nullptr},
        {"header past 32 bits", "", "4294967296", 200, nullptr},
        {"header far past 32 bits", "", "99999999999999999999", 200, nullptr},
    };
    // With this set, the cases past 32 bits end at 7200 s, the maximum, and not at the 3600 s the
    // binding was registered with. 4294967296 is first read as 4294967295 and then limited.
    reg->mRcParm.mApplyExpiresOfUE = uTrue;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reg r;
        r.callId = "exp-" + std::to_string(++n);
        // Each case begins with a registered binding of 3600 s, so a refusal can be told from a
        // refresh by what becomes of expiry and timer.
        SipRegBindId id = registered(r);
        ASSERT_NE(id, 0u);
        SipRegBindCtx* b = find(id);
        const xui32    timer = b->refresh_await_timer;
        siptest::gSent.clear();
        gUser.clear();
        r.cseq = 2;
        r.contact = std::string(kContact) + c.contactParam;
        // A case sets either the Contact parameter or the header, so the header named in the
        // status line shows which one was refused.
        r.extra = c.header != nullptr ? std::string("Expires: ") + c.header + "\r\n" : "";
        push(r);
        if (c.code == 400) {
            ASSERT_EQ(codes(), std::vector<int>{400});
            EXPECT_EQ(reasonOf(lastSent()), c.status);
            EXPECT_TRUE(gUser.empty());
            EXPECT_EQ(b->bindState, sipRegBindState_Registered);
            EXPECT_EQ(b->expires, 3600u);
            EXPECT_EQ(b->refresh_await_timer, timer);
        } else {
            ASSERT_FALSE(gUser.empty());
            EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Refreshed);
            EXPECT_EQ(b->expires, 7200u) << "the maximum";
            // The refresh waits for the user, so the 200 goes out with this command and not
            // before.
            ASSERT_EQ(cmd(id, sipRegCmdEvt_AcceptBinding, 200), sipRtn_OK);
            EXPECT_EQ(codes(), std::vector<int>{200});
        }
        // Removed so that the next case, with a new Call-ID from the same contact, starts a
        // binding of its own instead of a replacement.
        ASSERT_TRUE(sipRegRemoveBindCtx(find(id), uTrue));
    }
    // A new binding alike: 400, nothing kept.
    siptest::gSent.clear();
    gUser.clear();
    Reg first;
    first.callId = "exp-new";
    // Here the value is refused before a binding is made, so there is nothing to clean up and the
    // user hears nothing.
    first.extra = "Expires: soon\r\n";
    push(first);
    EXPECT_EQ(codes(), std::vector<int>{400});
    EXPECT_EQ(reasonOf(lastSent()), "SIP/2.0 400 Invalid Expires");
    EXPECT_EQ(bindings(), 0u);
    EXPECT_TRUE(gUser.empty());
}

// With re-registration checks on, an answer captured and sent again (a
// higher CSeq, Expires 0) is refused like a wrong one: its nonce count was
// taken. A count above the last one taken passes.
TEST_F(RegTrs, ReplayedAnswerDoesNotDeregister)
{
    reg->mRcParm.mAuthReRegi = uTrue;
    struct Case {
        const char* name;
        const char* nc; // of the second answer; "" for none
        bool        deregisters;
    } cases[] = {
        {"the same answer again", "00000001", false},
        {"a count of zero", "00000000", false},
        {"without qop", "", false},
        {"the next count", "00000002", true},
        {"a count further on", "00000009", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reg r;
        r.callId = "replay-" + std::to_string(++n);
        r.extra = identity();
        push(r);
        SipRegBindId id = lastId();
        SipAuthInfo  item = md5Item();
        ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
        siptest::gSent.clear();
        ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
        // Both answers are made from the same challenge, so they differ in the count alone. The
        // first takes count 1, after which 0 and 1 fail while 2 and 9 pass; gaps are allowed.
        const std::vector<std::string> ans = answersNc(header(lastSent(), "WWW-Authenticate"), {"00000001", c.nc});
        r.cseq = 2;
        r.extra = ans[0];
        push(r);
        ASSERT_EQ(gUser.back().evt, sipRegBindEvt_Authenticated);
        ASSERT_EQ(cmd(id, sipRegCmdEvt_AcceptBinding, 200), sipRtn_OK);
        ASSERT_EQ(find(id)->bindState, sipRegBindState_Registered);

        r.cseq = 3;
        // Credentials and Expires 0 travel together, so a copied answer that passed would end the
        // registration.
        r.extra = ans[1] + "Expires: 0\r\n";
        push(r);
        if (c.deregisters) {
            EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Deregistered);
        } else {
            EXPECT_EQ(gUser.back().evt, sipRegBindEvt_AuthFailed);
            EXPECT_EQ(find(id)->bindState, sipRegBindState_Registered);
            // After AuthFailed the transaction still waits, and the user finishes it. The binding
            // stays Registered throughout.
            ASSERT_EQ(cmd(id, sipRegCmdEvt_Respond, 403), sipRtn_OK);
        }
        ASSERT_TRUE(sipRegRemoveBindCtx(find(id), uTrue));
    }
    // The setting keeps the old behaviour: the count is only looked at.
    reg->mRcParm.mCheckNonceCount = uFalse;
    Reg r;
    r.callId = "replay-old";
    r.extra = identity();
    push(r);
    SipRegBindId id = lastId();
    SipAuthInfo  item = md5Item();
    ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
    siptest::gSent.clear();
    ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
    const std::string answer1 = answersNc(header(lastSent(), "WWW-Authenticate"), {"00000001"})[0];
    r.cseq = 2;
    r.extra = answer1;
    push(r);
    ASSERT_EQ(cmd(id, sipRegCmdEvt_AcceptBinding, 200), sipRtn_OK);
    r.cseq = 3;
    // Exactly the answer of CSeq 2 once more. With the count check off it passes and deregisters,
    // where the first case of the loop was refused.
    r.extra = answer1 + "Expires: 0\r\n";
    push(r);
    EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Deregistered);
}

// A user that answers each failure itself (Respond 403) keeps the binding
// Challenging on one nonce: past the limit of wrong answers the nonce takes
// no answer, not even the right one. A new challenge starts afresh.
TEST_F(RegTrs, WrongAnswersOnOneNonceAreLimited)
{
    ASSERT_EQ(reg->mRcParm.mMaxAuthCnt, 3);
    // One round on each side of the limit: after two wrong answers the right one still passes,
    // after three it fails like a guess.
    for (int wrong : {2, 3}) {
        SCOPED_TRACE(std::to_string(wrong) + " wrong answers first");
        Reg r;
        r.callId = "guess-" + std::to_string(wrong);
        r.extra = identity();
        push(r);
        SipRegBindId id = lastId();
        SipAuthInfo  item = md5Item();
        ASSERT_TRUE(sipRegSetAuthBindCtx(find(id), &item, 0, 1));
        siptest::gSent.clear();
        ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
        const std::string ch = header(lastSent(), "WWW-Authenticate");
        for (int i = 0; i < wrong; i++) {
            r.cseq++;
            // The counts run 00000001, 00000002 and so on, so no guess fails merely for repeating
            // a count. One digit is appended to seven zeros, which holds for up to nine guesses.
            r.extra = guessOn(ch, "0000000" + std::to_string(i + 1));
            push(r);
            ASSERT_EQ(gUser.back().evt, sipRegBindEvt_AuthFailed);
            // Respond finishes the transaction but keeps the nonce. ReqAuth at this place would
            // send a new challenge, and the wrong answers would no longer add up on one nonce.
            ASSERT_EQ(cmd(id, sipRegCmdEvt_Respond, 403), sipRtn_OK);
        }
        r.cseq++;
        // Count 9 is above each count the guesses used, so if this right answer fails, it is due
        // to the limit and not to a used count.
        r.extra = answersNc(ch, {"00000009"})[0];
        push(r);
        if (wrong < 3) {
            EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Authenticated);
            continue;
        }
        EXPECT_EQ(gUser.back().evt, sipRegBindEvt_AuthFailed);
        ASSERT_NE(find(id), nullptr);
        // The binding outlives the limit on a nonce. This differs from ChallengeLimitAndWaits,
        // where the limit on challenges removes it.
        EXPECT_EQ(find(id)->bindState, sipRegBindState_Challenging);
        // A new challenge, a new nonce: the right answer passes.
        siptest::gSent.clear();
        ASSERT_EQ(cmd(id, sipRegCmdEvt_ReqAuth), sipRtn_OK);
        r.cseq++;
        // Count 1 is good again, since the counts start over with the new nonce.
        r.extra = answersNc(header(lastSent(), "WWW-Authenticate"), {"00000001"})[0];
        push(r);
        EXPECT_EQ(gUser.back().evt, sipRegBindEvt_Authenticated);
    }
}

// The clean-up before a REGISTER removes unfinished bindings of the AOR
// with another Call-ID, by contact or by private identity; the user hears
// of each removal.
TEST_F(RegTrs, StaleCleanUpTellsTheUserOfEveryRemoval)
{
    Reg a;
    a.callId = "stale-1";
    a.extra = identity();
    push(a);
    // Named for how it will be found: the next REGISTER has another contact and Call-ID, and
    // shares just the AOR and the private identity.
    const SipRegBindId byPrid = lastId();
    // Another contact of the same private identity: the first goes.
    Reg b;
    b.callId = "stale-2";
    b.contact = "<sip:bob@10.0.0.3:5062>";
    b.extra = identity();
    push(b);
    const SipRegBindId byContact = lastId();
    ASSERT_NE(byContact, byPrid);
    EXPECT_EQ(gRemoved, std::vector<SipRegBindId>{byPrid});
    EXPECT_EQ(find(byPrid), nullptr);
    // The same contact with another Call-ID: the second goes.
    Reg c = b;
    // The copy keeps contact and identity, so the Call-ID is the sole difference from the binding
    // it pushes out.
    c.callId = "stale-3";
    push(c);
    // The remove handler was called once for each binding, in the order in which they went.
    EXPECT_EQ(gRemoved, (std::vector<SipRegBindId>{byPrid, byContact}));
    EXPECT_EQ(find(byContact), nullptr);
    EXPECT_EQ(bindings(), 1u);
}

// Received Call-IDs and contacts reach a binding's log lines escaped: a
// backslash a peer sent cannot pass for an escape of the log. The line is
// at MIN, so the log escapes the escaped text once more.
TEST_F(RegTrs, ReceivedTextsInBindingLinesAreEscaped)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    ULogCapture log("regtrs", LOG_MIN | LOG_MAJ, MOD_APP | MOD_LIBPS);
    Reg other;
    // This is one backslash followed by the letter n, not a line break. Escaping for the binding's
    // line makes two backslashes of it and the log makes four, which is what the check below
    // spells out.
    other.callId = "boot\\nFAKE";
    other.cseq = 2;
    push(other);
    EXPECT_TRUE(log.has("msg's call-id:boot\\\\\\\\nFAKE VS bind's call-id:call-1")) << log.text();
    // The text as received, with its single backslash, must not appear in the line.
    EXPECT_FALSE(log.has("call-id:boot\\nFAKE ")) << log.text();
}
