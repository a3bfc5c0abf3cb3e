// Dialog context operations on decoded messages: the state table, route
// sets and the key hash, and the in-dialog builders.
#include "SipTrsTestUtil.h"

#include <sys/shm.h>

#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "DlgRouteKit.h"

namespace {

using siptest::TrsTest;

// Runs SipDlgCTX on rows of a small shared table with messages decoded from text. A test describes
// a message in Msg, text() writes it, evt() decodes it and derives its key, and update() hands the
// event to mUpdateDlgCtx. FakeSeam takes the place of the transaction contexts, and countSync that
// of the replication, whose reports it counts in gUpdates. SetUp puts these into static hooks and
// g_sipDlgCtxEnv, which outlive a test, so TearDown has to put the former state back.
constexpr key_t kKey = 0x5D160101;
constexpr xui8  kClust = 1;

// The transaction contexts as the data manager would give them.
struct FakeSeam : SipDlgTCtxSeam {
    struct Trs {
        SipMethod method;
        xui32     cseq;
        bool      client;
        SipTrsId  id;
    };
    // False makes mFindTCTX return null, as for a dialog without a transaction context.
    bool             loaded = true;
    // A test lists here the transactions the dialog is to find. The list starts empty, so that ACK
    // and CANCEL have no INVITE to refer to.
    std::vector<Trs> trs;
    // Counts the deletions asked for. The row itself stays, so a test can go on reading it.
    int              deleted = 0;
    SipTpInfo        tp{};
    Boolean          chg = uFalse;

    // The fake's own address serves as a handle that is not null; the fake's methods ignore it
    // when it comes back.
    SipDlgTCtx* mFindTCTX(SipDlgCTX*) override { return loaded ? reinterpret_cast<SipDlgTCtx*>(this) : nullptr; }
    Boolean     mFindTrs(SipDlgTCtx*, SipMethod m, xui32 cseq, Boolean client, SipDlgTrsRef* out) override
    {
        // The first entry that fits is taken, and cseq 0 fits any number. With INVITE 9 listed as
        // a client transaction, a search for cseq 0 yields 9 through out.
        for (const Trs& t : trs)
            if (t.method == m && t.client == (client != uFalse) && (cseq == 0 || cseq == t.cseq)) {
                *out = {t.id, t.cseq};
                return uTrue;
            }
        return uFalse;
    }
    void mSetTpInfo(SipDlgTCtx*, SipTpInfo t, Boolean c) override
    {
        tp = t;
        chg = c;
    }
    SipRtn mDeleteDlg(SipDlgCTX*) override
    {
        deleted++;
        return sipRtn_OK;
    }
};

// Global, because the hook is a plain function pointer and cannot carry the fixture.
int     gUpdates = 0;
Boolean countSync(void*, void* info)
{
    // Other operations, such as those of filling or freeing a row, are let through uncounted.
    if (static_cast<GenShmChgInfo*>(info)->mOp == genShmOp_Update)
        gUpdates++;
    return uTrue;
}
// Accepts the registration of a table without using its arguments, which is why the fixture can
// pass a made-up GssEntity pointer.
Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }

// The defaults describe our own initial INVITE: CSeq 1, our tag lt in From, and no To tag, since
// the peer has not answered yet.
struct Msg {
    bool        req = true;
    SipMethod   method = sipMethod_INVITE;
    xui16       code = 0;
    xui32       cseq = 1;
    std::string fromTag = "lt";
    std::string toTag;
    bool        contact = true;
    // Each line brings its own CRLF, since text() adds the string as it is.
    std::string extra; // further header lines
};

std::string methodName(SipMethod m) { return STR_SipMethod(m, uTrue); }

// A message of the originating side's dialog: From is ours.
std::string text(const Msg& m)
{
    std::string s = m.req ? methodName(m.method) + " sip:b@10.0.0.2 SIP/2.0\r\n"
                          : "SIP/2.0 " + std::to_string(m.code) + " X\r\n";
    // The CSeq number goes into the branch, so messages with different numbers belong to different
    // transactions.
    s += "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKdlg" + std::to_string(m.cseq) + "\r\n";
    s += "From: <sip:a@x.test>;tag=" + m.fromTag + "\r\n";
    // An empty toTag leaves the parameter out altogether, instead of writing an empty one.
    s += "To: <sip:b@y.test>" + (m.toTag.empty() ? std::string() : ";tag=" + m.toTag) + "\r\n";
    s += "Call-ID: c1@x.test\r\n";
    s += "CSeq: " + std::to_string(m.cseq) + " " + methodName(m.method) + "\r\n";
    if (m.contact)
        s += "Contact: <sip:new@10.0.0.2>\r\n";
    s += m.extra;
    s += "Content-Length: 0\r\n\r\n";
    return s;
}

// Gives a test the stack of TrsTest, one cluster's tables with room for 16 elements, and a dialog
// in Trying. Helpers make further rows, feed messages and look into the hash.
class DlgCtxTest : public TrsTest {
protected:
    SipDlgShm  shm;
    FakeSeam   seam;
    SipDlgCTX* dlg = nullptr;
    GenShmChgdNotifyFn oldSync = nullptr;
    SipDlgShm::AddTblFn oldAdd = nullptr;

    void SetUp() override
    {
        TrsTest::SetUp();
        // A failed ASSERT inside start() leaves that function only; the wrapper makes it end the
        // set-up too.
        ASSERT_NO_FATAL_FAILURE(start());
        oldSync = SipDlgShm::sSync;
        oldAdd = SipDlgShm::sAddTbl;
        // Put in before shm.mInit, so that what the tables register or report from their start
        // reaches the fakes.
        SipDlgShm::sSync = countSync;
        SipDlgShm::sAddTbl = addTbl;
        SipDlgShmParam p{};
        p.mShmKey = kKey;
        p.mMaxEleNum = 16;
        p.mUIdTableId = 0x11FF0004;
        p.mHashTableId = 0x11FF0005;
        p.mClustNum = 1;
        p.mClustIDs[0] = kClust;
        p.mGssEntity = reinterpret_cast<GssEntity*>(0x1000);
        ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
        // The context finds its stack entity, tables and transaction contexts through this global,
        // so it must be set before any dialog operation.
        g_sipDlgCtxEnv = {ent, &shm, &seam};
        dlg = newRow();
        ASSERT_NE(dlg, nullptr);
        // Making the row may have caused reports; a test counts from zero.
        gUpdates = 0;
    }
    void TearDown() override
    {
        // Cleared first, so that the pointers to this fixture's members do not outlast it.
        g_sipDlgCtxEnv = {nullptr, nullptr, nullptr};
        SipDlgShm::sSync = oldSync;
        SipDlgShm::sAddTbl = oldAdd;
        TrsTest::TearDown();
    }

    // A used row holding an originating dialog in Trying.
    SipDlgCTX* newRow()
    {
        SipDlgCTX row;
        row.mClean();
        xi32       uid = 0;
        // The table picks the slot and tells its number in uid. Null means that no row could be
        // had, which the callers assert against.
        SipDlgCTX* d = shm.mShmUId->mSet(kClust, &uid, &row);
        if (d == nullptr)
            return nullptr;
        // The slot number becomes part of the id, from which sipDlgUtilGetUID gets it back when
        // the row is freed.
        d->mDlgId = sipDlgUtilMakeDlgId(kClust, uid, 0);
        d->mDlgState = sipDlgState_Trying;
        d->mDlgType = sipDlgType_orig;
        d->mTDlgId = 1;
        strcpy(d->mCallID, "c1@x.test");
        strcpy(d->mLocalTag, "lt");
        strcpy(d->mLocalURI, "<sip:a@x.test>");
        strcpy(d->mRemoteURI, "<sip:b@y.test>");
        strcpy(d->mReqURI, "sip:b@y.test");
        strcpy(d->mRemoteTargetURI, "sip:old@10.0.0.9");
        strcpy(d->mLocalTargetURI, "<sip:a@10.0.0.1>");
        d->mLocalCSeq = 1;
        d->mRecRouteNum = 0;
        // The record-route set counts as settled and is empty: the INVITE of this dialog carried
        // none.
        d->bit_mask = SipDlgCTX_recRouteSetFixed;
        return d;
    }

    // Builds the event the update works on from the message's text. Method, code and CSeq come
    // from the description, while the key is read from the decoded message, where isSend decides
    // which tag is the local one.
    SipDlgEvt evt(const Msg& m, bool isSend, SipMsgId* pId = nullptr)
    {
        SipMsgId  id = msg(text(m));
        SipDlgEvt e;
        // A request leaves the response code and class at zero.
        memset(&e, 0, sizeof(e));
        e.mMsgId = id;
        e.mTpInfo = info(sipProtocol_udp, kClust);
        e.mMsgType = m.req ? sipMsgType_Request : sipMsgType_Response;
        e.mMethod = m.method;
        e.mRspCode = m.code;
        // The class is derived from the code, 486 giving 4xx for example, so a test cannot make
        // the two disagree.
        if (!m.req)
            sipMsgUtilRspCode2RspCls(m.code, &e.mRspCls);
        e.mCSeq = m.cseq;
        EXPECT_EQ(sipDlgUtilGetDlgKey(id, &e.mDlgKey, isSend ? uTrue : uFalse), sipRtn_OK);
        if (pId)
            *pId = id;
        return e;
    }

    // Without d the fixture's own dialog is updated. The direction goes both into the key and into
    // mUpdateDlgCtx and has to be the same in both.
    SipRtn update(const Msg& m, bool isSend, SipDlgCTX* d = nullptr)
    {
        SipDlgEvt e = evt(m, isSend);
        return (d ? d : dlg)->mUpdateDlgCtx(&e, isSend ? uTrue : uFalse);
    }

    // An INVITE server transaction holding the request as the receive path saves it.
    SipTrs* inviteServer(const Msg& m)
    {
        SipTrs* t = server(text(m));
        if (t != nullptr) {
            // The saved request is what a response is later built from, so a server transaction
            // without it would be no use to the builders.
            EXPECT_EQ(t->mSaveMsgInfo(msgs.back(), uTrue), sipRtn_OK);
        }
        return t;
    }

    // Looks with the key made from the dialog's present fields. An entry filed under an earlier
    // key is therefore not found, which the tests on changed tags make use of.
    bool inHash(SipDlgCTX* d, SipDlgId* found = nullptr)
    {
        SipDlgKey key;
        d->mMakeHashKey(&key);
        SipDlgShmHashObj* obj = nullptr;
        if (!shm.mShmHash->mLookup(kClust, &key, sizeof(key), &obj) || obj == nullptr)
            return false;
        if (found)
            *found = obj->mDlgId;
        return true;
    }
};

// A response to our own request: From keeps our tag lt, and the peer's tag rt stands in To. An
// empty toTag makes a response that gives no dialog.
Msg rsp(xui16 code, SipMethod m = sipMethod_INVITE, const char* toTag = "rt", bool contact = true)
{
    Msg r;
    r.req = false;
    r.code = code;
    r.method = m;
    r.toTag = toTag;
    r.contact = contact;
    return r;
}

// --- State table -----------------------------------------------------------------

TEST_F(DlgCtxTest, StateTable)
{
    // One row is one dialog and one message: the state before, the result, and the state after. A
    // row sets what its rule needs and leaves the rest to the builders.
    struct Case {
        const char* name;
        SipDlgState from;
        // The number of the peer's last request; 0 where the row is about a response.
        xui32       remoteCSeq;
        int         invSrvCSeq; // -1: no INVITE server transaction
        bool        isSend;
        Msg         m;
        SipRtn      rtn;
        SipDlgState to;
        const char* remoteTarget; // null: not checked
        bool        unheld = false; // marked as having a Record-Route it cannot hold
    };
    auto withRoutes = [](Msg m, std::string lines) {
        m.extra = std::move(lines);
        return m;
    };
    // An unreadable value, as opposed to too many readable ones below: the two ways in which a
    // dialog cannot hold a route set.
    const std::string badRoute = "Record-Route: <sip:@@;;lr\r\n";
    std::string       manyRoutes;
    // Forty values, more than the 33 that a route set takes.
    for (int i = 0; i < 40; i++)
        manyRoutes += "Record-Route: <sip:h" + std::to_string(i) + "@10.0.0.5;lr>\r\n";
    // A request from the peer: its tag rt is in From and ours in To, the reverse of the defaults.
    // Contact goes with INVITE alone.
    auto rq = [](SipMethod m, xui32 cseq) {
        Msg r;
        r.method = m;
        r.cseq = cseq;
        r.toTag = "lt";
        r.fromTag = "rt";
        r.contact = m == sipMethod_INVITE;
        return r;
    };
    // CSeq is compared by its distance modulo 2^32. From 4294967280 to 5 is 21 ahead and passes;
    // from 7 to 6 is 4294967295 and is refused; from 1 to 2147483649 is exactly 2^31, no longer
    // ahead, and is refused.
    const Case cases[] = {
        {"equal CSeq passes", sipDlgState_Completed, 7, -1, false, rq(sipMethod_INFO, 7), sipRtn_OK,
         sipDlgState_Completed, nullptr},
        {"lower CSeq", sipDlgState_Completed, 7, -1, false, rq(sipMethod_INFO, 6), sipRtn_BadState,
         sipDlgState_Completed, nullptr},
        {"CSeq wraps", sipDlgState_Completed, 4294967280u, -1, false, rq(sipMethod_INFO, 5), sipRtn_OK,
         sipDlgState_Completed, nullptr},
        {"half the space ahead", sipDlgState_Completed, 1, -1, false, rq(sipMethod_INFO, 2147483649u),
         sipRtn_BadState, sipDlgState_Completed, nullptr},
        {"ACK of another CSeq", sipDlgState_Completed, 3, 3, false, rq(sipMethod_ACK, 4), sipRtn_BadState,
         sipDlgState_Completed, nullptr},
        {"CANCEL of another CSeq", sipDlgState_Trying, 3, 3, false, rq(sipMethod_CANCEL, 2), sipRtn_BadState,
         sipDlgState_Trying, nullptr},
        {"ACK without INVITE server", sipDlgState_Completed, 3, -1, false, rq(sipMethod_ACK, 3),
         sipRtn_BadState, sipDlgState_Completed, nullptr},
        {"ACK of the INVITE", sipDlgState_Completed, 3, 3, false, rq(sipMethod_ACK, 3), sipRtn_OK,
         sipDlgState_Completed, nullptr},
        {"183 with both tags", sipDlgState_Trying, 0, -1, false, rsp(183), sipRtn_OK, sipDlgState_Completed,
         "sip:new@10.0.0.2"},
        {"199 changes nothing", sipDlgState_Trying, 0, -1, false, rsp(199), sipRtn_OK, sipDlgState_Trying,
         nullptr},
        {"408 to INVITE", sipDlgState_Trying, 0, -1, false, rsp(408), sipRtn_OK, sipDlgState_Terminated,
         nullptr},
        {"408 to NOTIFY", sipDlgState_Trying, 0, -1, false, rsp(408, sipMethod_NOTIFY), sipRtn_OK,
         sipDlgState_Trying, nullptr},
        {"481 in Trying", sipDlgState_Trying, 0, -1, false, rsp(481, sipMethod_NOTIFY), sipRtn_OK,
         sipDlgState_Terminated, nullptr},
        {"408 to re-INVITE", sipDlgState_Completed, 0, -1, false, rsp(408), sipRtn_OK, sipDlgState_Completed,
         nullptr},
        {"481 in Completed", sipDlgState_Completed, 0, -1, false, rsp(481), sipRtn_OK, sipDlgState_Terminated,
         nullptr},
        {"Null response without remote tag", sipDlgState_Null, 0, -1, false, rsp(180, sipMethod_INVITE, ""),
         sipRtn_BadState, sipDlgState_Null, nullptr},
        {"100 never refreshes", sipDlgState_Trying, 0, -1, false, rsp(100), sipRtn_OK, sipDlgState_Trying,
         "sip:old@10.0.0.9"},
        {"180 without Contact", sipDlgState_Trying, 0, -1, false, rsp(180, sipMethod_INVITE, "rt", false),
         sipRtn_OK, sipDlgState_Completed, "sip:old@10.0.0.9"},
        // The peer's fault: the dialog is confirmed all the same, so that it
        // can be acknowledged and ended, on the INVITE's Request-URI; a
        // re-INVITE's keeps the target.
        {"200 to INVITE without Contact", sipDlgState_Trying, 0, -1, false,
         rsp(200, sipMethod_INVITE, "rt", false), sipRtn_OK, sipDlgState_Completed, "sip:b@y.test"},
        {"200 to re-INVITE without Contact", sipDlgState_Completed, 0, -1, false,
         rsp(200, sipMethod_INVITE, "rt", false), sipRtn_OK, sipDlgState_Completed, "sip:old@10.0.0.9"},
        // So is a Record-Route the dialog cannot hold: a 2xx confirms the
        // dialog without a route set, a 1xx leaves it as it was; both marked.
        {"200 whose Record-Route does not read", sipDlgState_Trying, 0, -1, false, withRoutes(rsp(200), badRoute),
         sipRtn_OK, sipDlgState_Completed, "sip:new@10.0.0.2", true},
        {"200 with more Record-Route values than a route set holds", sipDlgState_Trying, 0, -1, false,
         withRoutes(rsp(200), manyRoutes), sipRtn_OK, sipDlgState_Completed, "sip:new@10.0.0.2", true},
        {"180 whose Record-Route does not read", sipDlgState_Trying, 0, -1, false, withRoutes(rsp(180), badRoute),
         sipRtn_DecodeErr, sipDlgState_Trying, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row of its own for each case, so that tags, routes and flags of the case before have
        // no effect.
        SipDlgCTX* d = newRow();
        ASSERT_NE(d, nullptr);
        d->mDlgState = c.from;
        d->mRemoteCSeq = c.remoteCSeq;
        // A Completed dialog has the peer's tag, an entry in the hash and a settled route set. The
        // tag comes first, because it is part of the key under which the entry is filed.
        if (c.from == sipDlgState_Completed) {
            strcpy(d->mRemoteTag, "rt");
            ASSERT_EQ(d->mInsertToHash(kClust), sipRtn_OK);
            d->bit_mask |= SipDlgCTX_routeSetFixed;
        }
        seam.trs.clear();
        // The method is INVITE and the side is server, so the number is what an ACK or CANCEL has
        // to match.
        if (c.invSrvCSeq >= 0)
            seam.trs.push_back({sipMethod_INVITE, (xui32)c.invSrvCSeq, false, 11});
        // Filing the dialog in the hash above is not to be counted.
        gUpdates = 0;
        SipRtn r = update(c.m, c.isSend, d);
        EXPECT_EQ(r, c.rtn);
        EXPECT_EQ(d->mDlgState, c.to);
        // One replication report for a successful update, none for a failed one.
        EXPECT_EQ(gUpdates, r == sipRtn_OK ? 1 : 0);
        if (c.remoteTarget) {
            EXPECT_STREQ(d->mRemoteTargetURI, c.remoteTarget);
        }
        // Checked whatever the result: the 180 that fails with sipRtn_DecodeErr leaves its mark as
        // well.
        EXPECT_EQ((d->bit_mask & SipDlgCTX_routeSetUnheld) != 0, c.unheld);
        // A confirmed dialog without its routes has an empty set that is settled, so a later
        // response does not fill it.
        if (c.unheld && r == sipRtn_OK) {
            EXPECT_EQ(d->mRouteNum, 0u);
            EXPECT_TRUE(d->bit_mask & SipDlgCTX_routeSetFixed);
        }
        // An accepted request moves the peer's number on. A refused one must leave it, or a stray
        // request could shut out the valid ones after it.
        if (c.m.req && r == sipRtn_OK) {
            EXPECT_EQ(d->mRemoteCSeq, c.m.cseq);
        }
        if (c.m.req && r != sipRtn_OK) {
            EXPECT_EQ(d->mRemoteCSeq, c.remoteCSeq);
        }
        // The cases share Call-ID and tags, so an entry left behind would make a later insertion
        // fail as a duplicate. The key is made from the row, so the entry goes before the row is
        // reset.
        d->mDeleteInHash(kClust);
        // There are more cases than the table's 16 elements, so a row has to be given back after
        // use.
        shm.mShmUId->mReset(kClust, sipDlgUtilGetUID(d->mDlgId));
    }
}

TEST_F(DlgCtxTest, NoTransactionContextRefusesTheUpdate)
{
    // The 200 would confirm the dialog otherwise. The refusal must come before anything is changed
    // or reported.
    seam.loaded = false;
    EXPECT_EQ(update(rsp(200), false), sipRtn_InternalErr);
    EXPECT_EQ(dlg->mDlgState, sipDlgState_Trying);
    EXPECT_EQ(gUpdates, 0);
}

TEST_F(DlgCtxTest, SentInitialRequestRecordsTheDialog)
{
    // Wipes what newRow filled in, the id included, so that the values checked below can only come
    // from the INVITE.
    dlg->mClean();
    dlg->mDlgId = sipDlgUtilMakeDlgId(kClust, 1, 0);
    // Null is the state before the first request; sending the INVITE is what moves the dialog to
    // Trying.
    dlg->mDlgState = sipDlgState_Null;
    dlg->mDlgType = sipDlgType_orig;
    Msg inv;
    inv.cseq = 21;
    inv.extra = "Record-Route: <sip:p1@10.0.0.5;lr>\r\n";
    ASSERT_EQ(update(inv, true), sipRtn_OK);
    EXPECT_EQ(dlg->mDlgState, sipDlgState_Trying);
    EXPECT_STREQ(dlg->mReqURI, "sip:b@10.0.0.2");
    // No Contact of the peer is known yet, so the Request-URI serves as the target until a
    // response brings one.
    EXPECT_STREQ(dlg->mRemoteTargetURI, "sip:b@10.0.0.2");
    EXPECT_STREQ(dlg->mCallID, "c1@x.test");
    EXPECT_STREQ(dlg->mLocalTag, "lt");
    EXPECT_EQ(dlg->mLocalCSeq, 21u);
    // Kept apart from mLocalCSeq, which later requests move on.
    EXPECT_EQ(dlg->mInitInvCSeq, 21u);
    // The Contact of a request we send is our own target, although the test text uses the same URI
    // for both sides.
    EXPECT_STREQ(dlg->mLocalTargetURI, "sip:new@10.0.0.2");
    EXPECT_EQ(dlg->mRecRouteNum, 1u);
    // The one Record-Route value we sent is settled now; responses are later held against this
    // set.
    EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_recRouteSetFixed);
}

TEST_F(DlgCtxTest, FlagsFollowReferEstablishmentAndBye)
{
    strcpy(dlg->mRemoteTag, "rt");
    // A 200 to the INVITE sets the established flag, which the BYE below has to find set.
    ASSERT_EQ(update(rsp(200), false), sipRtn_OK);
    EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_established);
    Msg refer;
    refer.method = sipMethod_REFER;
    refer.cseq = 2;
    refer.toTag = "rt";
    ASSERT_EQ(update(refer, true), sipRtn_OK);
    // The REFER is recorded when sent, without waiting for its answer, and its CSeq 2 becomes the
    // dialog's number.
    EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_isRefer);
    EXPECT_EQ(dlg->mLocalCSeq, 2u);
    Msg bye = refer;
    bye.method = sipMethod_BYE;
    bye.cseq = 3;
    ASSERT_EQ(update(bye, true), sipRtn_OK);
    // Sending BYE clears the flag at once; no answer to the BYE is fed in here.
    EXPECT_FALSE(dlg->bit_mask & SipDlgCTX_established);
}

// --- Route sets and hash ------------------------------------------------------------

TEST_F(DlgCtxTest, EarlyDialogReentersTheHashOnThe200)
{
    Msg r180 = rsp(180, sipMethod_INVITE, "t1");
    // The response lists p2 before p1. On our side, the caller's, the route set is the reverse, so
    // p1 comes first.
    r180.extra = "Record-Route: <sip:p2@10.0.0.6;lr>\r\nRecord-Route: <sip:p1@10.0.0.5;lr>\r\n";
    ASSERT_EQ(update(r180, false), sipRtn_OK);
    ASSERT_EQ(dlg->mDlgState, sipDlgState_Completed);
    ASSERT_EQ(dlg->mRouteNum, 2u);
    EXPECT_EQ(dlgtest::routeAt(dlg->mRouteSet, 0), "<sip:p1@10.0.0.5;lr>");
    EXPECT_EQ(dlgtest::routeAt(dlg->mRouteSet, 1), "<sip:p2@10.0.0.6;lr>");
    // A provisional response gives routes that the final one may still replace.
    EXPECT_FALSE(dlg->bit_mask & SipDlgCTX_routeSetFixed);
    // Kept to prove later that the entry under the old tag is gone.
    SipDlgKey early;
    dlg->mMakeHashKey(&early);
    ASSERT_TRUE(inHash(dlg));

    // Another To tag and another route, as when a different branch answers. The remote tag is part
    // of the key, so the entry must be taken out under t1 and filed again under t2.
    Msg r200 = rsp(200, sipMethod_INVITE, "t2");
    r200.extra = "Record-Route: <sip:q1@10.0.0.7;lr>\r\n";
    ASSERT_EQ(update(r200, false), sipRtn_OK);
    EXPECT_STREQ(dlg->mRemoteTag, "t2");
    ASSERT_EQ(dlg->mRouteNum, 1u);
    EXPECT_EQ(dlgtest::routeAt(dlg->mRouteSet, 0), "<sip:q1@10.0.0.7;lr>");
    EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_routeSetFixed);
    SipDlgShmHashObj* obj = nullptr;
    // A leftover entry would still lead messages with the tag t1 to this dialog.
    EXPECT_FALSE(shm.mShmHash->mLookup(kClust, &early, sizeof(early), &obj));
    SipDlgId found = 0;
    ASSERT_TRUE(inHash(dlg, &found));
    EXPECT_EQ(found, dlg->mDlgId);

    // A 2xx to a re-INVITE changes neither.
    Msg re = rsp(200, sipMethod_INVITE, "t3");
    re.cseq = 2;
    re.extra = "Record-Route: <sip:z@10.0.0.8;lr>\r\n";
    ASSERT_EQ(update(re, false), sipRtn_OK);
    EXPECT_STREQ(dlg->mRemoteTag, "t2");
    EXPECT_EQ(dlgtest::routeAt(dlg->mRouteSet, 0), "<sip:q1@10.0.0.7;lr>");
    EXPECT_TRUE(inHash(dlg));
}

TEST_F(DlgCtxTest, ResponseWithFewerRecordRoutesThanTheRequest)
{
    // The INVITE is taken to have carried two values. A response that returns one of them has lost
    // part of the path, so the 200 is refused and the dialog stays in Trying.
    dlg->mRecRouteNum = 2;
    dlgtest::packRoutes(dlg->mRecRouteSet, {"<sip:a@10.0.0.5;lr>", "<sip:b@10.0.0.6;lr>"});
    Msg r = rsp(200);
    r.extra = "Record-Route: <sip:a@10.0.0.5;lr>\r\n";
    EXPECT_EQ(update(r, false), sipRtn_InvalidMsg);
    EXPECT_EQ(dlg->mDlgState, sipDlgState_Trying);
    // The same values on a final failure still end the dialog.
    Msg f = rsp(486);
    // The same single value as above, so that the code 486 is the one thing that changed. The
    // count does not matter for a dialog that ends.
    f.extra = r.extra;
    EXPECT_EQ(update(f, false), sipRtn_OK);
    EXPECT_EQ(dlg->mDlgState, sipDlgState_Terminated);
}

TEST_F(DlgCtxTest, SentFailureWithoutRecordRouteReversesTheRouteSet)
{
    // The called side, which took its route set A, B from the INVITE. The failure answer carries
    // no Record-Route, so the record-route set is derived from the route set in reverse order: B,
    // A.
    dlg->mDlgType = sipDlgType_term;
    dlg->bit_mask = SipDlgCTX_routeSetFixed;
    dlg->mRouteNum = 2;
    dlgtest::packRoutes(dlg->mRouteSet, {"<sip:A@10.0.0.5;lr>", "<sip:B@10.0.0.6;lr>"});
    // Our response: From is the peer's, To carries our tag.
    Msg r = rsp(486, sipMethod_INVITE, "lt");
    // A response we send keeps the peer's From; with the default tag the key would have our tag on
    // both sides.
    r.fromTag = "rt";
    ASSERT_EQ(update(r, true), sipRtn_OK);
    EXPECT_EQ(dlg->mDlgState, sipDlgState_Terminated);
    ASSERT_EQ(dlg->mRecRouteNum, 2u);
    EXPECT_EQ(dlgtest::routeAt(dlg->mRecRouteSet, 0), "<sip:B@10.0.0.6;lr>");
    EXPECT_EQ(dlgtest::routeAt(dlg->mRecRouteSet, 1), "<sip:A@10.0.0.5;lr>");
}

TEST_F(DlgCtxTest, PresentKeyIsToldApart)
{
    siptest::LogCapture log;
    strcpy(dlg->mRemoteTag, "rt");
    ASSERT_EQ(dlg->mInsertToHash(kClust), sipRtn_OK);
    SipDlgCTX* twin = newRow();
    ASSERT_NE(twin, nullptr);
    // Call-ID and local tag are the same in every fresh row, so the same remote tag makes the keys
    // equal.
    strcpy(twin->mRemoteTag, "rt");
    EXPECT_EQ(twin->mInsertToHash(kClust), sipRtn_InternalErr);
    // The flag is set even though the insertion was refused. It does not prove, then, that the
    // entry in the hash is this dialog's.
    EXPECT_TRUE(twin->bit_mask & SipDlgCTX_inHash);
    char line[128];
    snprintf(line, sizeof(line), "insert dialog(%lu) to HashTable: key already present",
             (unsigned long)twin->mDlgId);
    EXPECT_TRUE(log.has(line)) << log.text();

    // Through the update, the failure is the update's.
    SipDlgCTX* third = newRow();
    gUpdates = 0;
    // The response brings the tag rt itself, which makes the key collide during the update. The
    // result is the insertion's error, and no change is reported.
    EXPECT_EQ(update(rsp(200), false, third), sipRtn_InternalErr);
    EXPECT_TRUE(third->bit_mask & SipDlgCTX_inHash);
    EXPECT_EQ(gUpdates, 0);
}

TEST_F(DlgCtxTest, LocalTagSetterKeepsTheHashEntryAndKeyLinesFollowTheLevel)
{
    strcpy(dlg->mRemoteTag, "rt");
    SipDlgKey before;
    // The key from before the change, under which the entry stays filed.
    dlg->mMakeHashKey(&before);
    ASSERT_EQ(dlg->mInsertToHash(kClust), sipRtn_OK);
    xc8 tag[] = "lt-new";
    // The setter changes the field alone and does not file the dialog anew. The old key still
    // finds the entry, and the new one does not.
    ASSERT_EQ(dlg->mSetLocalTag(tag), sipRtn_OK);
    EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_inHash);
    SipDlgShmHashObj* obj = nullptr;
    EXPECT_TRUE(shm.mShmHash->mLookup(kClust, &before, sizeof(before), &obj));
    EXPECT_FALSE(inHash(dlg));

    SipDlgKey key;
    {
        ULogCapture log("dlgkey", LOG_DEB2, MOD_APP);
        dlg->mMakeHashKey(&key);
        // Two different lines carry the Call-ID. The full text with its brackets is matched, so
        // that each is counted once.
        EXPECT_EQ(log.count("[SipDlgCTX::mMakeHashKey] pKey->mCallID(c1@x.test), pKey->mLocalTag(lt-new)"), 1);
        EXPECT_EQ(log.count("[SipDlgCTX::mMakeHashKey] mCallID(c1@x.test)"), 1);
    }
    // A key made on the normal path is no event at the levels a live node runs with.
    ULogCapture quiet("dlgkey", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP | MOD_LIBPS);
    dlg->mMakeHashKey(&key);
    EXPECT_FALSE(quiet.has("mMakeHashKey"));
}

// A stored set others wrote bounds no walk: a count past the bound, or
// values its room does not hold, are refused.
TEST_F(DlgCtxTest, StoredRouteSetPastTheBoundIsRefused)
{
    // Two ways in which a stored set can be wrong: 34 is one past the bound of 33, and a count of
    // 2 is allowed, but a room full of 'x' has no terminator to end the first value.
    struct Case {
        xui32       num;
        char        fill; // of the whole room
        const char* line;
    } cases[] = {
        {34, '\0', "routeNum(34) > maxRouteNum(33)"},
        {2, 'x', "2 routes do not fit a route set(1280 bytes)"},
    };
    // Gives mMakeResp an INVITE server transaction to answer, so that the refusal can be laid to
    // the route set.
    seam.trs.push_back({sipMethod_INVITE, 1, false, 11});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        siptest::LogCapture log;
        // The whole room is filled, so no terminator from an earlier value is left to stop the
        // walk.
        memset(dlg->mRouteSet, c.fill, sizeof(dlg->mRouteSet));
        dlg->mRouteNum = c.num;
        SipMsgId   id = 0;
        SipDlgInfo info;
        EXPECT_EQ(dlg->mMakeReq(sipMethod_BYE, &id), sipRtn_InternalErr);
        EXPECT_EQ(dlg->mMakeResp(sipMethod_INVITE, 200, &id, 0, nullptr), sipRtn_InternalErr);
        EXPECT_EQ(dlg->mGetInfo(&info), sipRtn_InternalErr);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        // The record-route set others wrote, read against a response.
        dlg->mRouteNum = 0;
        memset(dlg->mRecRouteSet, c.fill, sizeof(dlg->mRecRouteSet));
        dlg->mRecRouteNum = c.num;
        EXPECT_EQ(update(rsp(200), false), sipRtn_InternalErr);
        // None of the failed builders handed out a message.
        EXPECT_EQ(id, 0u);
        // The next case sets its own count and is not to start with this one.
        dlg->mRecRouteNum = 0;
    }
}

// --- Builders ------------------------------------------------------------------------

xui32 held()
{
    // The number of messages the stack holds. Compared before and after a call, it shows whether a
    // message was left behind.
    xui32 h = 0;
    sipMsgGetHoldNum(&h, nullptr);
    return h;
}

std::string rawOf(SipMsgId id, const char* name, xui32 idx = 0)
{
    SipMsgHdrValue v{};
    std::string    n(name);
    return sipMsgGetHdrValue(id, n.data(), &v, idx) == sipRtn_OK ? std::string(v.mValue, v.mLength)
                                                                  : std::string("<none>");
}

TEST_F(DlgCtxTest, ByeCarriesTheNextCSeqEachTimeItIsBuilt)
{
    // The BYE takes 5 + 1 = 6. Building does not store that number; the dialog moves on when the
    // request is sent, as the update tests show, so a second build gives 6 again.
    dlg->mLocalCSeq = 5;
    strcpy(dlg->mRemoteTag, "rt");
    dlg->mRouteNum = 1;
    dlgtest::packRoutes(dlg->mRouteSet, {"<sip:p1@10.0.0.5;lr>"});
    for (int i = 0; i < 2; i++) {
        SipMsgId id = 0;
        ASSERT_EQ(dlg->mMakeReq(sipMethod_BYE, &id), sipRtn_OK);
        EXPECT_EQ(rawOf(id, "CSeq"), "6 BYE");
        EXPECT_EQ(rawOf(id, "Max-Forwards"), "70");
        EXPECT_EQ(rawOf(id, "To"), "<sip:b@y.test>;tag=rt");
        EXPECT_EQ(rawOf(id, "From"), "<sip:a@x.test>;tag=lt");
        EXPECT_EQ(rawOf(id, "Route"), "<sip:p1@10.0.0.5;lr>");
        // BYE does not refresh the target, so it has no Contact, unlike the INVITE built in a
        // later test.
        EXPECT_EQ(rawOf(id, "Contact"), "<none>");
        SipDlgURI uri;
        EXPECT_EQ(sipDlgMsgGetReqURI(id, uri, sizeof(uri)), sipRtn_OK);
        // The peer's current target, not the URI of the To header.
        EXPECT_STREQ(uri, "sip:old@10.0.0.9");
        sipMsgDelete(id);
    }
    EXPECT_EQ(dlg->mLocalCSeq, 5u);
}

// A bare URI with parameters or headers is read by a peer as the header's
// own parameters; such URIs go in angle brackets.
TEST_F(DlgCtxTest, FromAndToKeepTheUriParametersOfTheirUri)
{
    // Brackets are added where the URI has parameters or headers. A plain URI goes out bare, and
    // one that has brackets already does not get a second pair. An empty tag leaves the parameter
    // out.
    struct Case {
        const char* uri;
        const char* tag;
        const char* raw;
        const char* read; // the URI a peer reads
    } cases[] = {
        {"sip:+4930123@y.test;user=phone", "rt", "<sip:+4930123@y.test;user=phone>;tag=rt",
         "sip:+4930123@y.test;user=phone"},
        {"sip:+4930123@y.test;user=phone", "", "<sip:+4930123@y.test;user=phone>", "sip:+4930123@y.test;user=phone"},
        {"sip:b@y.test?Subject=x", "rt", "<sip:b@y.test?Subject=x>;tag=rt", "sip:b@y.test?Subject=x"},
        {"tel:+4930123;phone-context=y.test", "rt", "<tel:+4930123;phone-context=y.test>;tag=rt",
         "tel:+4930123;phone-context=y.test"},
        {"sip:b@y.test", "rt", "sip:b@y.test;tag=rt", "sip:b@y.test"},
        {"sip:b@y.test", "", "sip:b@y.test", "sip:b@y.test"},
        {"<sip:b@y.test;user=phone>", "rt", "<sip:b@y.test;user=phone>;tag=rt", "sip:b@y.test;user=phone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " tag " + c.tag);
        // The same text both ways: as the peer's URI and as ours.
        strcpy(dlg->mRemoteURI, c.uri);
        strcpy(dlg->mRemoteTag, c.tag);
        strcpy(dlg->mLocalURI, c.uri);
        strcpy(dlg->mLocalTag, c.tag);
        SipMsgId id = 0;
        ASSERT_EQ(dlg->mMakeReq(sipMethod_BYE, &id), sipRtn_OK);
        EXPECT_EQ(rawOf(id, "To"), c.raw);
        EXPECT_EQ(rawOf(id, "From"), c.raw);
        // What the peer reads: the parameters stay in the URI, the tag is the tag.
        auto bare = [](std::string u) { return u[0] == '<' ? u.substr(1, u.size() - 2) : u; };
        SipDlgURI uri;
        xc8       tag[SIP_DLG_TAG_LEN];
        ASSERT_EQ(sipDlgMsgGetTo(id, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
        EXPECT_EQ(bare(uri), c.read);
        EXPECT_STREQ(tag, c.tag);
        ASSERT_EQ(sipDlgMsgGetFrom(id, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
        EXPECT_EQ(bare(uri), c.read);
        EXPECT_STREQ(tag, c.tag);
        sipMsgDelete(id);
    }
}

TEST_F(DlgCtxTest, RequestUriBeforeTheRemoteTargetIsKnown)
{
    SipDlgURI uri;
    SipMsgId  id = 0;
    dlg->mRemoteTargetURI[0] = '\0';
    ASSERT_EQ(dlg->mMakeReq(sipMethod_INVITE, &id), sipRtn_OK);
    ASSERT_EQ(sipDlgMsgGetReqURI(id, uri, sizeof(uri)), sipRtn_OK);
    EXPECT_STREQ(uri, "sip:b@y.test");
    // INVITE carries our target from mLocalTargetURI.
    EXPECT_EQ(rawOf(id, "Contact"), "<sip:a@10.0.0.1>");
    sipMsgDelete(id);

    // An ACK while the INVITE client transaction runs (the ACK of a failure
    // answer) is that INVITE's: its Request-URI, CSeq number and Route
    // values, with the answer's To tag; after it ended, an in-dialog ACK.
    strcpy(dlg->mRemoteTargetURI, "sip:new@10.0.0.2");
    strcpy(dlg->mRemoteTag, "rt");
    SipTrs* inv = client(sipMethod_INVITE);
    ASSERT_NE(inv, nullptr);
    Msg sent;
    // CSeq 9 and the two Route values occur nowhere in the dialog, whose own number is 1, so
    // finding them in the ACK shows that they came from the saved INVITE.
    sent.cseq = 9;
    sent.extra = "Route: <sip:p1@10.0.0.7;lr>\r\nRoute: <sip:p2@10.0.0.8;lr>\r\n";
    ASSERT_EQ(inv->mSaveMsgInfo(msg(text(sent)), uFalse), sipRtn_OK);
    // Completed means that the failure answer has arrived while the transaction still exists.
    inv->mTrsState = sipTrsStateCompleted;
    seam.trs.push_back({sipMethod_INVITE, 9, true, inv->mTrsIdx});
    ASSERT_EQ(dlg->mMakeReq(sipMethod_ACK, &id), sipRtn_OK);
    EXPECT_EQ(rawOf(id, "CSeq"), "9 ACK");
    ASSERT_EQ(sipDlgMsgGetReqURI(id, uri, sizeof(uri)), sipRtn_OK);
    EXPECT_STREQ(uri, "sip:b@10.0.0.2");
    EXPECT_EQ(rawOf(id, "Route"), "<sip:p1@10.0.0.7;lr>");
    EXPECT_EQ(rawOf(id, "Route", 1), "<sip:p2@10.0.0.8;lr>");
    EXPECT_EQ(rawOf(id, "To"), "<sip:b@y.test>;tag=rt");
    EXPECT_EQ(rawOf(id, "From"), "<sip:a@x.test>;tag=lt");
    sipMsgDelete(id);
    // The entry in the seam's list stays; the transaction's own state is what turns the ACK into
    // one within the dialog, addressed to the remote target.
    inv->mTrsState = sipTrsStateTerminated;
    ASSERT_EQ(dlg->mMakeReq(sipMethod_ACK, &id), sipRtn_OK);
    ASSERT_EQ(sipDlgMsgGetReqURI(id, uri, sizeof(uri)), sipRtn_OK);
    EXPECT_STREQ(uri, "sip:new@10.0.0.2");
    sipMsgDelete(id);

    // An ACK takes its number from an INVITE client transaction, so without one there is nothing
    // to acknowledge.
    seam.trs.clear();
    EXPECT_EQ(dlg->mMakeReq(sipMethod_ACK, &id), sipRtn_NotExist);
}

// An INVITE's answer echoes its request's path once (RFC 3261 12.1.1): a
// 2xx or 18x the request's own Record-Route, which the stack copies; any
// other answer the route set, in the order the peer's requests carry it.
TEST_F(DlgCtxTest, InviteResponseEchoesThePathOnce)
{
    siptest::LogCapture log;
    Msg inv;
    inv.fromTag = "rt";
    // The parameter x-p is unknown to the stack, so it survives only if the value is copied as
    // text. x-a below does the same for the route set.
    inv.extra = "Record-Route: <sip:r1@10.0.0.9;lr;x-p=1>\r\n";
    SipTrs* t = inviteServer(inv);
    ASSERT_NE(t, nullptr);
    seam.trs.push_back({sipMethod_INVITE, 1, false, t->mTrsIdx});
    // Two routes other than the request's, so that the answer shows which of the two sources was
    // used.
    dlg->mRouteNum = 2;
    dlgtest::packRoutes(dlg->mRouteSet, {"<sip:A@10.0.0.5;lr;x-a=1>", "<sip:B@10.0.0.6;lr>"});
    struct Case {
        xui16                    code;
        std::vector<std::string> path;
    } cases[] = {{200, {"<sip:r1@10.0.0.9;lr;x-p=1>"}},
                 {183, {"<sip:r1@10.0.0.9;lr;x-p=1>"}},
                 {486, {"<sip:A@10.0.0.5;lr;x-a=1>", "<sip:B@10.0.0.6;lr>"}}};
    for (const Case& c : cases) {
        SipMsgId id = 0;
        ASSERT_EQ(dlg->mMakeResp(sipMethod_INVITE, c.code, &id, 0, nullptr), sipRtn_OK) << c.code << log.text();
        for (size_t i = 0; i <= c.path.size(); i++)
            EXPECT_EQ(rawOf(id, "Record-Route", (xui32)i), i < c.path.size() ? c.path[i] : "<none>") << c.code;
        xc8 tag[64];
        EXPECT_EQ(sipDlgMsgGetTo(id, nullptr, 0, tag, sizeof(tag)), sipRtn_OK);
        // The INVITE came without a To tag; the answer adds the dialog's local tag.
        EXPECT_STREQ(tag, "lt");
        sipMsgDelete(id);
    }
    SipMsgId id = 0;
    // The one transaction on the list is an INVITE's, and an answer to BYE is refused.
    EXPECT_EQ(dlg->mMakeResp(sipMethod_BYE, 200, &id, 0, nullptr), sipRtn_BadArg);
}

TEST_F(DlgCtxTest, ChallengeWithoutDigestDataAddsNothing)
{
    // The dialog has no digest data, so the 401 is still built, without a challenge in it.
    Msg inv;
    inv.fromTag = "rt";
    SipTrs* t = inviteServer(inv);
    ASSERT_NE(t, nullptr);
    seam.trs.push_back({sipMethod_INVITE, 1, false, t->mTrsIdx});
    SipMsgId id = 0;
    ASSERT_EQ(dlg->mMakeResp(sipMethod_INVITE, 401, &id, 0, nullptr), sipRtn_OK);
    EXPECT_EQ(rawOf(id, "WWW-Authenticate"), "<none>");
    sipMsgDelete(id);
}

TEST_F(DlgCtxTest, BuildFailingHalfWayLeavesNoMessage)
{
    dlg->mRouteNum = 2;
    // The first route is written before the second one fails, so the error comes when a message
    // already exists.
    dlgtest::packRoutes(dlg->mRouteSet, {"<sip:A@10.0.0.5;lr>", ""}); // an empty value the store refuses
    xui32    before = held();
    SipMsgId id = 0;
    EXPECT_NE(dlg->mMakeReq(sipMethod_BYE, &id), sipRtn_OK);
    EXPECT_EQ(id, 0u);
    // The half-built message has been given back to the stack.
    EXPECT_EQ(held(), before);
}

// --- Binding and setters ----------------------------------------------------------------

TEST_F(DlgCtxTest, UnbindingTheLastUsageDeletesTheDialog)
{
    // The last argument says that the usage must be new: uTrue on a bound usage gives
    // sipRtn_Already, uFalse replaces the value.
    ASSERT_EQ(dlg->mBindUsage(sipDlgUsage_Call, 0x1122334455667788ull, uTrue), sipRtn_OK);
    EXPECT_EQ(dlg->mBindUsage(sipDlgUsage_Call, 1, uTrue), sipRtn_Already);
    EXPECT_EQ(dlg->mBindUsage(sipDlgUsage_Call, 2, uFalse), sipRtn_OK);
    EXPECT_EQ(dlg->mCallUsage, 2u);
    ASSERT_EQ(dlg->mBindUsage(sipDlgUsage_Subscription, 3, uTrue), sipRtn_OK);
    EXPECT_EQ(dlg->mBindUsage(sipDlgUsage_None, 3, uTrue), sipRtn_BadArg);
    ASSERT_EQ(dlg->mUnbindUsage(sipDlgUsage_Call), sipRtn_OK);
    // The subscription still holds the dialog, so releasing the call does not delete it.
    EXPECT_EQ(seam.deleted, 0);
    // Releasing twice is told apart from releasing once and has no further effect on the dialog.
    EXPECT_EQ(dlg->mUnbindUsage(sipDlgUsage_Call), sipRtn_Already);
    ASSERT_EQ(dlg->mUnbindUsage(sipDlgUsage_Subscription), sipRtn_OK);
    // The second release leaves no usage, and the dialog's deletion is asked for exactly once.
    EXPECT_EQ(seam.deleted, 1);
}

TEST_F(DlgCtxTest, SettersAndNextHop)
{
    xc8 bad[] = "not a uri";
    xc8 good[] = "sip:me@10.0.0.1:5070";
    EXPECT_NE(dlg->mSetLocalTargetURI(bad), sipRtn_OK);
    // The text is checked before it is stored, so the former target survives a refusal.
    EXPECT_STREQ(dlg->mLocalTargetURI, "<sip:a@10.0.0.1>");
    EXPECT_EQ(dlg->mSetLocalTargetURI(good), sipRtn_OK);
    // Stored as given: no brackets are added here, though the earlier value had them.
    EXPECT_STREQ(dlg->mLocalTargetURI, good);
    // A tag as long as the stack reads is held whole; a longer one is
    // refused and the tag held before kept.
    std::string longTag(64, 'x');
    // 64 characters are the longest tag taken; the 65 below are one too many.
    EXPECT_EQ(dlg->mSetLocalTag(longTag.data()), sipRtn_OK);
    EXPECT_EQ(dlg->mLocalTag, longTag);
    std::string tooLong(65, 'y');
    EXPECT_EQ(dlg->mSetLocalTag(tooLong.data()), sipRtn_InvalParam);
    EXPECT_EQ(dlg->mLocalTag, longTag);
    SipTpInfo tp = info(sipProtocol_tcp, kClust);
    EXPECT_EQ(dlg->mChgNextHop(tp, uTrue), sipRtn_OK);
    // The dialog passes transport data and flag on to its transaction context, where the fake
    // keeps them.
    EXPECT_EQ(seam.chg, uTrue);
    EXPECT_EQ(seam.tp.mProtocol, sipProtocol_tcp);
    // Without a context there is no one to pass the new hop to, and the caller is told so.
    seam.loaded = false;
    EXPECT_EQ(dlg->mChgNextHop(tp, uFalse), sipRtn_NotExist);
}

TEST(SipDlgImpact, CodesAndClasses)
{
    // The codes fall into three groups by what they end: the whole dialog, the one usage, or just
    // the transaction. The state table decides for itself on top of this: a 408 to an INVITE in
    // Trying does terminate the dialog.
    EXPECT_EQ(sipDlgMsgGetImpact(404), sipDlgTrsImpact_Dialog);
    EXPECT_EQ(sipDlgMsgGetImpact(604), sipDlgTrsImpact_Dialog);
    EXPECT_EQ(sipDlgMsgGetImpact(481), sipDlgTrsImpact_Usage);
    EXPECT_EQ(sipDlgMsgGetImpact(501), sipDlgTrsImpact_Usage);
    EXPECT_EQ(sipDlgMsgGetImpact(408), sipDlgTrsImpact_Transaction);
    EXPECT_TRUE(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_3xx));
    EXPECT_FALSE(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_2xx));
    // No response class at all must not count as a failure.
    EXPECT_FALSE(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_none));
}

} // namespace
