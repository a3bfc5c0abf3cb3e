// The dialog data manager on a segment of its own: creation, copy, lookups,
// deletion, freed rows, context ownership, and two instances at once.
#include "SipDlgMgrTestUtil.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "DlgRouteKit.h"
#include "GenShmTblTestUtil.h"

namespace {

using namespace dlgtest;

// Whole buffers through a pipe; a read waits at most 60 s for the peer.
bool writeAll(int fd, const void* p, size_t n)
{
    const char* b = static_cast<const char*>(p);
    while (n > 0) {
        // A write may take fewer bytes than asked for, so the pointer and the count advance by
        // what was really written and the loop goes on with the rest.
        ssize_t w = write(fd, b, n);
        if (w <= 0)
            return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}
bool readAll(int fd, void* p, size_t n)
{
    char* b = static_cast<char*>(p);
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        // A timeout gives 0 and an error -1, and both end the read. The 60 s start afresh for each
        // piece, so they bound one silence of the peer, not the whole transfer.
        if (poll(&pf, 1, 60000) != 1)
            return false;
        ssize_t r = read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= (size_t)r;
    }
    return true;
}

using DataMgrTest = DlgMgrTest;

// The sender is the remote side, so the From tag "rt" and CSeq 5 become the remote tag and remote
// CSeq of the dialog. Without a contact the request gives no remote target.
std::string request(bool contact)
{
    return std::string("INVITE sip:b@10.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKterm1\r\n"
                       "From: <sip:a@x.test>;tag=rt\r\nTo: <sip:b@y.test>\r\nCall-ID: t1@x.test\r\n"
                       "CSeq: 5 INVITE\r\n") +
           (contact ? "Contact: <sip:a@10.0.0.2>\r\n" : "") +
           "Record-Route: <sip:p1.test;lr>\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(DataMgrTest, CreationStopsAtTheClusterCapacity)
{
    for (int i = 0; i < 100; i++)
        ASSERT_NE(orig(), nullptr) << i;
    SipTpInfo  t = tp();
    SipDlgCTX* c = nullptr;
    // The table is full at 100 rows, so the 101st creation is refused, and the count below shows
    // that the refusal changed nothing.
    EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, 1, &t, nullptr, &c), sipRtn_ResourceLimit);
    EXPECT_EQ(used(kClust), 100u);
    xui32 n = 0;
    EXPECT_EQ(mgr->mGetDlgNum(kClust, &n), sipRtn_OK);
    EXPECT_EQ(n, 100u);
    // The other cluster has its own table.
    EXPECT_NE(orig(kClust2), nullptr);
    EXPECT_EQ(used(kClust2), 1u);
}

TEST_F(DataMgrTest, TerminatingCreationReadsTheRequestAndGivesBackAFailedSlot)
{
    SipTpInfo  t = tp();
    SipDlgCTX* c = nullptr;
    // The missing Contact makes the creation fail after a slot was taken. The zero count and the
    // single reset below show that the slot went back.
    ASSERT_EQ(mgr->mCreateDlg(msg(request(false)), &t, &c), sipRtn_NotExist);
    EXPECT_EQ(used(kClust), 0u);
    EXPECT_EQ(Repl::sResets, 1);
    EXPECT_EQ(Repl::sZeroResets, 1); // no text of the request stays in the freed row

    ASSERT_EQ(mgr->mCreateDlg(msg(request(true)), &t, &c), sipRtn_OK);
    EXPECT_EQ(c->mDlgType, sipDlgType_term);
    EXPECT_EQ(c->mDlgState, sipDlgState_Null);
    EXPECT_STREQ(c->mCallID, "t1@x.test");
    EXPECT_STREQ(c->mRemoteTag, "rt");
    EXPECT_EQ(c->mRemoteCSeq, 5u);
    EXPECT_STREQ(c->mRemoteTargetURI, "sip:a@10.0.0.2");
    EXPECT_EQ(c->mRouteNum, 1u);
    EXPECT_FALSE(c->mCallBind);
    ASSERT_NE(tctx(c), nullptr);
    // The link runs both ways: mTDlgId of the dialog leads to the context, and mDlgId of the
    // context names the dialog.
    EXPECT_EQ(tctx(c)->mDlgId, c->mDlgId);
}

TEST_F(DataMgrTest, CopyOfAnOriginatingDialog)
{
    SipDlgCTX* src = orig();
    ASSERT_NE(src, nullptr);
    src->mRouteNum = 2;
    dlgtest::packRoutes(src->mRouteSet, {"<sip:p1.test;lr>"});
    // These marks, the routes and the state belong to the source alone. A copy that kept the
    // inHash bit would claim a hash entry it does not have.
    src->bit_mask |= SipDlgCTX_routeSetFixed | SipDlgCTX_inHash;
    src->mDlgState = sipDlgState_Completed;
    xc8 tag[] = "forked";

    struct Case {
        Boolean keepBind;
        Boolean bound;
    } cases[] = {{uFalse, uFalse}, {uTrue, uTrue}};
    for (const Case& k : cases) {
        SipDlgCTX* cp = nullptr;
        // The binding follows keepBind, while mCallUsage is copied in both cases.
        ASSERT_EQ(mgr->mCopyDlg(src, &cp, tag, k.keepBind), sipRtn_OK);
        EXPECT_STREQ(cp->mRemoteTag, "forked");
        EXPECT_EQ(cp->mRouteNum, 0u);
        EXPECT_EQ(cp->bit_mask & (SipDlgCTX_inHash | SipDlgCTX_routeSetFixed), 0u);
        EXPECT_EQ(cp->mDlgState, sipDlgState_Null);
        EXPECT_NE(cp->mDlgId, src->mDlgId);
        EXPECT_EQ(sipDlgUtilGetClustId(cp->mDlgId), kClust);
        EXPECT_EQ(cp->mCallBind, k.bound);
        EXPECT_EQ(cp->mCallUsage, 7u); // the value stays either way
        EXPECT_STREQ(cp->mCallID, src->mCallID);
        ASSERT_NE(tctx(cp), nullptr);
        // The copy gets a context of its own. A shared one would tie the transactions of both
        // dialogs together.
        EXPECT_NE(cp->mTDlgId, src->mTDlgId);
    }
    const xui32 before = used(kClust);
    SipDlgCTX*  cp = nullptr;
    // A copy needs a remote tag. The unchanged count and the one zeroing reset show that a slot
    // was taken and given back; the two good copies before it reset nothing.
    EXPECT_EQ(mgr->mCopyDlg(src, &cp, nullptr, uTrue), sipRtn_BadArg);
    EXPECT_EQ(used(kClust), before);
    EXPECT_EQ(Repl::sZeroResets, Repl::sResets);
    EXPECT_EQ(Repl::sResets, 1);
}

TEST_F(DataMgrTest, DeletionAndOutdatedIds)
{
    SipDlgCTX* c = orig();
    ASSERT_NE(c, nullptr);
    // The ids are saved first, because the row is zeroed by the deletion and can no longer supply
    // them.
    const SipDlgId    id = c->mDlgId;
    const xui32       tId = c->mTDlgId;
    SipDlgTCtx*       t = tctx(c);
    ASSERT_NE(t, nullptr);
    // Secrets in the row are zeroed with it.
    strcpy(c->mAuthInfo.mXres, "secret");
    c->bit_mask |= SipDlgCTX_authInfo_present;
    EXPECT_EQ(mgr->mDeleteDlg(id), sipRtn_OK);
    EXPECT_EQ(Repl::sZeroResets, 1);
    EXPECT_EQ(mgr->mDeleteDlg(id), sipRtn_NotExist);
    EXPECT_EQ(mgr->mFindTCTX(tId, &t), sipRtn_NotExist);

    // Fill the table so that the next dialog takes a freed slot, a second later.
    for (int i = 0; i < 99; i++)
        ASSERT_NE(orig(), nullptr);
    // This is the 100th dialog in use, so deleting it leaves exactly one free slot and the next
    // creation has to take that one.
    SipDlgCTX* d = orig();
    ASSERT_NE(d, nullptr);
    SipDlgId old = d->mDlgId;
    ASSERT_EQ(mgr->mDeleteDlg(old), sipRtn_OK);
    // The clock moves on so that the id of the new dialog differs from the old one although the
    // slot is the same. An outdated id must not reach, or delete, the new owner of the slot.
    gSec++;
    SipDlgCTX* e = orig();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sipDlgUtilGetUID(e->mDlgId), sipDlgUtilGetUID(old));
    EXPECT_EQ(mgr->mFindDlg(old, nullptr), sipRtn_NotExist);
    EXPECT_EQ(mgr->mDeleteDlg(old), sipRtn_NotExist);
    EXPECT_EQ(mgr->mFindDlg(e->mDlgId, nullptr), sipRtn_OK);
}

TEST_F(DataMgrTest, KeyLookups)
{
    SipDlgCTX* c = orig();
    ASSERT_NE(c, nullptr);
    strcpy(c->mRemoteTag, "rt");
    ASSERT_EQ(c->mInsertToHash(kClust), sipRtn_OK);

    // A key carrying routes finds a dialog without record-route set on the
    // second, route-less lookup and leaves the caller's key route-less.
    SipDlgKey key;
    c->mMakeHashKey(&key);
    key.mRouteNum = 2;
    dlgtest::packRoutes(key.mRoute, {"<sip:p1.test;lr>", "<sip:p2.test;lr>"});
    SipDlgCTX* found = nullptr;
    ASSERT_EQ(mgr->mFindDlg(&key, &found, kClust, uTrue), sipRtn_OK);
    EXPECT_EQ(found, c);
    // The key is an in/out argument: the lookup that matched leaves its own form of the key
    // behind, and the lookups below go on with it.
    EXPECT_EQ(key.mRouteNum, 0u);
    static const SipDlgRouteSet noRoutes = {};
    // The hash compares the key as raw bytes over its full size, so leftover route text would
    // spoil a match even with a route count of 0.
    EXPECT_EQ(memcmp(key.mRoute, noRoutes, sizeof(noRoutes)), 0);
    EXPECT_EQ(mgr->mFindDlg(&key, &found, kClust2, uTrue), sipRtn_NotExist);

    // A stale entry: the slot went back without the dialog leaving the hash.
    ASSERT_TRUE(mgr->mShm->mShmUId->mReset(kClust, sipDlgUtilGetUID(c->mDlgId)));
    EXPECT_EQ(mgr->mFindDlg(&key, &found, kClust, uTrue), sipRtn_NotExist);
    SipDlgShmHashObj* obj = nullptr;
    // The failed lookup also took the stale entry out, as asking the hash directly shows.
    EXPECT_FALSE(mgr->mShm->mShmHash->mLookup(kClust, &key, sizeof(key), &obj));
}

// A dialog whose mTDlgId names another dialog's context (the mate's number
// after a take-over) does not reach that context.
TEST_F(DataMgrTest, ContextBelongsToItsDialog)
{
    SipDlgCTX* a = orig();
    SipDlgCTX* b = orig();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    SipDlgTCtx* ta = tctx(a);
    ASSERT_NE(ta, nullptr);
    // A live transaction in the context of a gives the checks at the end something that a wrong
    // clean-up would destroy.
    SipDlgTrs* inv = ta->mCreateTrs(sipDlgUsage_Call, sipMethod_INVITE, 1);
    ASSERT_NE(inv, nullptr);
    const SipTrsId invId = inv->mTrsId;
    // The context of b is ended while b still leads to it, since the next line overwrites that
    // link.
    tctx(b)->mTermAll();
    b->mTDlgId = a->mTDlgId;

    SipDlgCTX* f = nullptr;
    ASSERT_EQ(mgr->mFindDlg(b->mDlgId, &f), sipRtn_OK);
    EXPECT_EQ(b->mTDlgId, 0u);
    // The find cleared the foreign number, so it is set again before each further path is tried.
    b->mTDlgId = a->mTDlgId;
    EXPECT_EQ(sipDlgCtxFindTCtx(b), nullptr);
    EXPECT_EQ(b->mTDlgId, 0u);

    b->mTDlgId = a->mTDlgId;
    // Deleting b must free only its own row: the context of a, its INVITE and the transaction id
    // have to survive.
    ASSERT_EQ(mgr->mDeleteDlg(b->mDlgId), sipRtn_OK);
    EXPECT_EQ(tctx(a), ta);
    EXPECT_EQ(ta->mDlgId, a->mDlgId);
    EXPECT_EQ(ta->mFindTrs(sipMethod_INVITE, 1, uTrue), inv);
    EXPECT_EQ(inv->mTrsId, invId);
    SipTrsState st = sipTrsStateIdle;
    EXPECT_EQ(sipTrsGetState(ent, invId, &st), sipRtn_OK);
}

// Instances 0 and 1 share the segment: each takes its own slots, counts its
// own dialogs and finds the other's by id.
TEST_F(DataMgrTest, TwoInstancesCreateAtOnce)
{
    // Two times 50 fills the capacity of 100 exactly, so neither process has a slot to spare.
    constexpr int kEach = 50;
    shmtest::Pipe go, ids, back;
    pid_t         pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The exit code tells the parent what failed: 1 no start signal, 2 ids of the parent not
        // received, 3 a lookup, 4 a count. A later failure overwrites an earlier one.
        int rc = 1;
        // After the fork this changes the manager of the child only, while the segment stays
        // common to both.
        mgr->mCapa.mInstID = 1;
        char b;
        if (readAll(go.fd[0], &b, 1)) {
            std::vector<SipDlgId> mine;
            for (int i = 0; i < kEach; i++) {
                SipDlgCTX* c = orig();
                if (c != nullptr)
                    mine.push_back(c->mDlgId);
            }
            writeAll(ids.fd[1], mine.data(), mine.size() * sizeof(SipDlgId));
            std::vector<SipDlgId> theirs(kEach);
            rc = readAll(back.fd[0], theirs.data(), theirs.size() * sizeof(SipDlgId)) ? 0 : 2;
            for (SipDlgId id : theirs) {
                SipDlgCTX* c = nullptr;
                // A zero here would mean that a lookup had cleared the context number of a dialog
                // owned by the other instance.
                if (mgr->mFindDlg(id, &c) != sipRtn_OK || c->mTDlgId == 0)
                    rc = 3;
            }
            xui32 n = 0;
            if (mgr->mGetDlgNum(kClust, &n) != sipRtn_OK || n != kEach || mine.size() != (size_t)kEach)
                rc = 4;
        }
        // _exit skips destructors and exit handlers, so the child does not run the teardown of the
        // fixture it inherited.
        _exit(rc);
    }
    // The child waits for this byte, so both creation loops start at about the same time and
    // compete for slots.
    go.put();
    std::vector<SipDlgId> mine;
    for (int i = 0; i < kEach; i++) {
        SipDlgCTX* c = orig();
        ASSERT_NE(c, nullptr);
        mine.push_back(c->mDlgId);
    }
    std::vector<SipDlgId> theirs(kEach);
    // The parent reads before it writes and the child does the reverse, so the two never wait for
    // each other's ids at once.
    ASSERT_TRUE(readAll(ids.fd[0], theirs.data(), theirs.size() * sizeof(SipDlgId)));
    writeAll(back.fd[1], mine.data(), mine.size() * sizeof(SipDlgId));
    EXPECT_EQ(shmtest::waitExit(pid), 0);

    std::set<xi32> slots;
    for (SipDlgId id : mine)
        slots.insert(sipDlgUtilGetUID(id));
    for (SipDlgId id : theirs) {
        EXPECT_EQ(sipDlgUtilGetInstId(id), 1);
        slots.insert(sipDlgUtilGetUID(id));
        SipDlgCTX* c = nullptr;
        ASSERT_EQ(mgr->mFindDlg(id, &c), sipRtn_OK);
        EXPECT_NE(c->mTDlgId, 0u); // the other process's context is not ours to clear
    }
    // A slot taken by both processes would appear once in the set and bring the size below 100.
    EXPECT_EQ(slots.size(), 100u);
    EXPECT_EQ(used(kClust), 100u);
    xui32 n = 0;
    ASSERT_EQ(mgr->mGetDlgNum(kClust, &n), sipRtn_OK);
    // The table holds 100 rows, but mGetDlgNum counts only the 50 of the calling instance.
    EXPECT_EQ(n, (xui32)kEach);
}

} // namespace
