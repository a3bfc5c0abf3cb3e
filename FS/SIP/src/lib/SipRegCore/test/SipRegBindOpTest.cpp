// Binding rows and the two indexes on a registration segment of the test's
// own key: ids per key, finds by id and key, removal, the stale clean-up,
// authentication items, backup copies, and index changes of two processes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "UTestSupport.h"

namespace {

constexpr key_t kKey = 0x5E6A0101;
constexpr xui8  kClust = 3;
// The pool is small enough to be used up: with 16 rows taken and one freed, the next take can only
// return the freed one. Tests about reused rows rely on it.
constexpr xui32 kBindings = 16;

// Freed rows as the replication saw them when the free was reported.
struct Repl {
    // Byte copies, one for each reset reported while a row is watched. Core's constructor empties
    // them.
    static inline std::vector<std::vector<xui8>> sFreed;
    // The row to copy on a reset; null switches the copying off. The reset row is not compared
    // with it, so a test sets it just before the removal it wants to see.
    static inline const SipRegBindCtx*           sWatch = nullptr;
    static Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
    // Stands in for the replication's notification. The copy is made inside the call because the
    // point is what the row holds at that moment, not what it holds once the removal has returned.
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        if (c->mOp == genShmOp_Reset && sWatch != nullptr) {
            const xui8* p = reinterpret_cast<const xui8*>(sWatch);
            sFreed.emplace_back(p, p + sizeof(SipRegBindCtx));
        }
        return uTrue;
    }
};

// The seconds that fixedClock reports. Tests move it and nothing sets it back, so a test may rely
// on steps and on the current value, not on 1000.
time_t gNow = 1000;
int    fixedClock(timeval* tv)
{
    tv->tv_sec = gNow;
    tv->tv_usec = 0;
    return 0;
}

// A registrar core without a stack: the entity and its data manager as plain members over a real
// segment, with the replication client and the clock replaced for the lifetime of the object. One
// object at a time may use the key.
struct Core {
    SipRegEntity  ent;
    SipRegDataMgr dm;
    bool          ok = false;
    // These initialisers run before the constructor's body, so they still catch the functions in
    // place before the body replaces them.
    SipRegCtxMgr::AddTblFn   savedAdd = SipRegCtxMgr::sAddTbl;
    GenShmChgdNotifyFn       savedSync = SipRegCtxMgr::sSync;

    explicit Core(bool create = true, xui8 inst = 0)
    {
        // Both seams must be in place before mInitialize, which gets a handler that is no more
        // than the address of a byte.
        SipRegCtxMgr::sAddTbl = Repl::addTbl;
        SipRegCtxMgr::sSync = Repl::sync;
        Repl::sFreed.clear();
        Repl::sWatch = nullptr;
        SipCapaInfo c{};
        c.mMaxBindNum = kBindings;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = 0x21FF0101;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = create ? uTrue : uFalse;
        static char fakeGss;
        c.mGssHandler = &fakeGss; // the seams above stand for the client
        // The result is kept for the fixture to assert, because a fatal gtest assertion cannot be
        // used in a constructor.
        ok = dm.mInitialize(&c);
        ent.mRegDataMgr = &dm;
        ent.mInstId = inst;
        ent.mClustCnt = 1;
        ent.mClustInfo[0].mId = kClust;
        // From here on, ids and time stamps follow gNow, so a test decides whether two takes fall
        // into the same second.
        sipUtilSetTimeOfDayFn(fixedClock);
    }
    ~Core()
    {
        sipUtilSetTimeOfDayFn(nullptr);
        // dm is declared after ent and therefore destroyed before it. Without this line ent would
        // reach its own destructor with a pointer to a dead member.
        ent.mRegDataMgr = nullptr;
        dm.mTerminate();
        SipRegCtxMgr::sAddTbl = savedAdd;
        SipRegCtxMgr::sSync = savedSync;
        // The segment goes last, after the data manager has ended its use of it.
        utShmRemove(kKey);
    }

    // A taken row with its AOR entry.
    SipRegBindCtx* bind(const char* aor, const char* contact, const char* callId, SipRegBindState st,
                        const char* prid = "")
    {
        SipRegBindCtx* b = nullptr;
        if (!sipRegGetBindCtx(kClust, ent.mInstId, &b))
            return nullptr;
        snprintf(b->aor, sizeof(b->aor), "%s", aor);
        snprintf(b->canContact, sizeof(b->canContact), "%s", contact);
        snprintf(b->sipCallId, sizeof(b->sipCallId), "%s", callId);
        snprintf(b->prid, sizeof(b->prid), "%s", prid);
        b->bindState = st;
        // Null means either that no row was free or that the AOR's entry refused the id; in the
        // second case the row stays taken. The private identity is written to the row but not
        // entered in its index.
        return sipRegInsertAorHash(b->bindId, aor, kClust) ? b : nullptr;
    }
    // Gives the places of the entry in order, zeros included, and the count after them: one id in
    // the first place reads {id, 0, 0, 0, 0, 1}. An empty vector means that there is no entry at
    // all.
    std::vector<SipRegBindId> aorIds(const char* aor)
    {
        SipRegAor2Bind* e = nullptr;
        std::vector<SipRegBindId> out;
        if (!sipRegGetAor2Bind(aor, kClust, &e))
            return out;
        for (SipRegBindId id : e->mBindList)
            out.push_back(id);
        out.push_back(e->mBindCnt);
        return out;
    }
};

class BindOp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A segment left under the key by a run that broke off would otherwise meet the new core.
        utShmRemove(kKey);
        core = std::make_unique<Core>();
        ASSERT_TRUE(core->ok);
    }
    void TearDown() override { core.reset(); }
    std::unique_ptr<Core> core;
};

// Both indexes keep at most five ids a key, each once, and drop the entry
// with its last id.
TEST_F(BindOp, IndexKeepsFiveIdsOnceAndDropsTheEmptiedEntry)
{
    // The two indexes have the same operations under different names, so one set of steps runs
    // over this table for both. The last text is the log line expected for a sixth id.
    struct Kind {
        const char* name;
        Boolean (*ins)(SipRegBindId, const xc8*, xui8);
        Boolean (*del)(SipRegBindId, const xc8*, xui8);
        int (*count)(const xc8*); // -1: no entry
        const char* tooMany;
    } kinds[] = {
        {"aor", sipRegInsertAorHash, sipRegDeleteAorHash,
         [](const xc8* k) {
             SipRegAor2Bind* e;
             return sipRegGetAor2Bind(k, kClust, &e) ? (int)e->mBindCnt : -1;
         },
         "bindId:0x6) too many binding (aor:sip:bob@home)"},
        {"prid", sipRegInsertPridHash, sipRegDeletePridHash,
         [](const xc8* k) {
             SipRegPrid2Bind* e;
             return sipRegGetPrid2Bind(k, kClust, &e) ? (int)e->mBindCnt : -1;
         },
         "bindId:0x6) too many binding (prid:sip:bob@home)"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ULogCapture log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        const char* key = "sip:bob@home";
        for (SipRegBindId id = 1; id <= 5; id++)
            ASSERT_TRUE(k.ins(id, key, kClust));
        EXPECT_FALSE(k.ins(6, key, kClust));
        EXPECT_TRUE(log.has(k.tooMany)) << log.text();
        // The entry is full, yet an id it already holds is accepted: the search for a duplicate
        // comes before the refusal for lack of room. The count stays 5.
        EXPECT_TRUE(k.ins(3, key, kClust));
        EXPECT_EQ(k.count(key), 5);
        // An id not held: nothing changes.
        EXPECT_TRUE(k.del(9, key, kClust));
        EXPECT_EQ(k.count(key), 5);
        EXPECT_TRUE(k.del(2, key, kClust));
        EXPECT_TRUE(k.ins(6, key, kClust)) << "the freed place takes a new id";
        // After 2 went and 6 came, the entry holds 1, 3, 4, 5 and 6. Taking out these four leaves
        // 6 alone, and its deletion must remove the entry.
        for (SipRegBindId id : {1, 3, 4, 5})
            EXPECT_TRUE(k.del(id, key, kClust));
        EXPECT_EQ(k.count(key), 1);
        EXPECT_TRUE(k.del(6, key, kClust));
        EXPECT_EQ(k.count(key), -1);
        EXPECT_TRUE(k.del(6, key, kClust)) << "no entry: nothing to do";
    }
    // The count of -1 says that the key is not found; this says that the table holds no element
    // for the cluster either.
    EXPECT_EQ(core->dm.mRegCtxMgr->mAorShmHash->mGetHoldEleNum(kClust), 0u);
}

TEST_F(BindOp, AssociatedUrisAreCanonicalAndTheAorOnlyOnce)
{
    SipRegBindCtx* b = core->bind("sip:bob@home.net", "sip:bob@1.2.3.4:5060", "c1", sipRegBindState_Registered);
    ASSERT_NE(b, nullptr);
    // The list is written straight into the row, so the index functions are tried without
    // sipRegSetAssocUriList and its checks.
    SipRegAssocUriList& l = b->assocUriList;
    const char* uris[] = {"sip:bob@home.net", "sip:Alias@home.net:5070;transport=udp", "", "not a uri",
                          "tel:+4412345"};
    l.mAssocUriCnt = 5;
    for (int i = 0; i < 5; i++)
        snprintf(l.mAssocUriList[i], sizeof(l.mAssocUriList[i]), "%s", uris[i]);
    ULogCapture log("regop", LOG_MIN | LOG_INFO, MOD_APP | MOD_LIBPS);
    EXPECT_TRUE(sipRegInsertAorsInHash(b, uTrue));
    std::vector<SipRegBindId> one = {b->bindId, 0, 0, 0, 0, 1};
    EXPECT_EQ(core->aorIds("sip:bob@home.net"), one) << "the AOR's own form is entered once";
    // The alias was given with port and transport and is found without them: both fall away in the
    // canonical form, while the capital letter of the user part stays.
    EXPECT_EQ(core->aorIds("sip:Alias@home.net"), one) << log.text();
    EXPECT_TRUE(log.has("FAIL sipMsgEncodeSipUri2Canonical(bindId:0x")) << log.text();
    // Five list places lead to three entries: the AOR's own, the alias and the tel URI. The text
    // that cannot be encoded is logged and does not stop the ones after it.
    EXPECT_EQ(core->dm.mRegCtxMgr->mAorShmHash->mGetHoldEleNum(kClust), 3u) << log.text();

    // Deletion derives the same keys from the same list, so it must run while the list is
    // unchanged. It takes out the AOR's own entry too.
    EXPECT_TRUE(sipRegDeleteAorsInHash(b, uTrue));
    EXPECT_EQ(core->dm.mRegCtxMgr->mAorShmHash->mGetHoldEleNum(kClust), 0u);
}

TEST_F(BindOp, FindsByIdAndKeyKinds)
{
    // Both bindings stand under one AOR and differ in contact, identity and Call-ID, so a match
    // can only come from the key and not from the AOR alone.
    SipRegBindCtx* a = core->bind("sip:bob@home", "sip:a@1.1.1.1:5060", "call-a", sipRegBindState_Registered,
                                  "bob-a@home");
    SipRegBindCtx* c = core->bind("sip:bob@home", "sip:c@1.1.1.3:5060", "call-c", sipRegBindState_Registered,
                                  "bob-c@home");
    ASSERT_TRUE(a && c);
    struct Case {
        xui8           kind;
        const char*    key;
        SipRegBindCtx* want;
    } cases[] = {
        {SIP_REG_KEY_CONTACT, "sip:c@1.1.1.3:5060", c}, {SIP_REG_KEY_PRID, "bob-a@home", a},
        {SIP_REG_KEY_CALL_ID, "call-c", c},             {SIP_REG_KEY_CALL_ID, "call-x", nullptr},
        {SIP_REG_KEY_CONTACT, "sip:c@1.1.1.3", nullptr},
    };
    for (const Case& k : cases) {
        SipRegBindCtx* got = nullptr;
        EXPECT_EQ(sipRegFindBindCtx(kClust, "sip:bob@home", k.key, k.kind, &got), k.want != nullptr) << k.key;
        EXPECT_EQ(got, k.want) << k.key;
    }
    // A null out-parameter is allowed and turns the find into a plain question whether there is
    // such a binding.
    EXPECT_TRUE(sipRegFindBindCtx(kClust, "sip:bob@home", "call-a", SIP_REG_KEY_CALL_ID, nullptr));
    // The Call-ID exists, but under another AOR; the search does not go beyond the AOR's own
    // entry.
    EXPECT_FALSE(sipRegFindBindCtx(kClust, "sip:alice@home", "call-a", SIP_REG_KEY_CALL_ID, nullptr));
    {
        ULogCapture log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_FALSE(sipRegFindBindCtx(kClust, "sip:bob@home", "call-a", 4, nullptr));
        EXPECT_TRUE(log.has("invalid keyType(4)")) << log.text();
    }
    // A dead id met on the way is taken out of the AOR's entry.
    SipRegBindId dead = a->bindId;
    SipRegBindId cid = c->bindId;
    // mReset frees the row and nothing else, so the AOR's entry still names the dead id.
    ASSERT_TRUE(core->dm.mRegCtxMgr->mBindShmUId->mReset(kClust, (xi32)sipRegGetUId(dead)));
    {
        ULogCapture log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_TRUE(sipRegFindBindCtx(kClust, "sip:bob@home", "call-c", SIP_REG_KEY_CALL_ID, nullptr));
        EXPECT_TRUE(log.has("exists in AorHashTable but not in BindCtx")) << log.text();
    }
    // The dead id's place becomes 0 and c stays in the second place: the entry itself is not
    // packed, unlike the list that sipRegFindBindingByAor returns.
    EXPECT_EQ(core->aorIds("sip:bob@home"), (std::vector<SipRegBindId>{0, cid, 0, 0, 0, 1}));

    // A row freed and taken again in another second: the old id is gone.
    ASSERT_TRUE(sipRegRemoveBindCtx(cid, uFalse));
    gNow += 7;
    SipRegBindCtx* again = nullptr;
    // The pool need not hand out the freed row first, so rows are taken until one has the old row
    // number, at most 16 times.
    for (int i = 0; i < (int)kBindings && (again == nullptr || sipRegGetUId(again->bindId) != sipRegGetUId(cid));
         i++)
        ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &again));
    ASSERT_EQ(sipRegGetUId(again->bindId), sipRegGetUId(cid));
    SipRegBindCtx* got = nullptr;
    ULogCapture    log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
    // The row number in the old id leads to a row in use, so the whole id has to be compared.
    // Otherwise a late command would act on a stranger's binding.
    EXPECT_FALSE(sipRegFindBindCtx(cid, &got));
    EXPECT_TRUE(log.has("bindId differenct bindId(" + std::to_string(cid) + " VS " + std::to_string(again->bindId)))
        << log.text();
    EXPECT_TRUE(sipRegFindBindCtx(again->bindId, &got));
    EXPECT_EQ(got, again);
}

// Ids of one row taken again and again: within one second, across seconds
// and after the clock stepped back, no id repeats one of the row's earlier
// ids; a late command with an old id finds nothing.
TEST_F(BindOp, AReusedRowNeverRepeatsAnId)
{
    // Every row taken, so that each take below reuses the one freed.
    std::vector<SipRegBindId> all;
    for (xui32 i = 0; i < kBindings; i++) {
        SipRegBindCtx* b = nullptr;
        ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
        all.push_back(b->bindId);
    }
    // The steps are seconds: 0 reuses the row within the same second and -5 sets the clock back.
    // 65536 is 2 to the power 16, so the low sixteen bits of the time come out the same as before
    // the step.
    const time_t steps[] = {0, 0, 0, 1, 0, -5, 0, 65536, 0};
    // It starts with the last id taken, because that row is the one freed and reused throughout.
    std::set<SipRegBindId> seen{all.back()};
    SipRegBindId           last = all.back();
    for (time_t step : steps) {
        SCOPED_TRACE(step);
        gNow += step;
        // This frees the one row the next take can get, as the other 15 stay taken.
        ASSERT_TRUE(sipRegRemoveBindCtx(last, uFalse));
        SipRegBindCtx* b = nullptr;
        ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
        ASSERT_EQ(sipRegGetUId(b->bindId), sipRegGetUId(last));
        // insert reports false for an id already in the set, so this compares with all earlier ids
        // of the row and not just the previous one.
        EXPECT_TRUE(seen.insert(b->bindId).second) << std::hex << b->bindId;
        SipRegBindCtx* got = nullptr;
        EXPECT_FALSE(sipRegFindBindCtx(last, &got));
        // The fields other readers take from an id stay where they were.
        SipRegBindIdType id;
        // Whatever keeps the ids apart must not spill into the cluster and instance fields, which
        // other code reads straight from the id.
        id.val = b->bindId;
        EXPECT_EQ(id.s.clustId, kClust);
        EXPECT_EQ(id.s.instId, 0u);
        last = b->bindId;
    }
}

TEST_F(BindOp, RemovalClearsCredentialsIndexesAndTheReplacedFlag)
{
    SipRegBindCtx* old = core->bind("sip:bob@home", "sip:b@1.1.1.1:5060", "call-1", sipRegBindState_Registered);
    SipRegBindCtx* b = core->bind("sip:bob@home", "sip:b@1.1.1.1:5060", "call-2", sipRegBindState_Challenging,
                                  "bob@home");
    ASSERT_TRUE(old && b);
    // The two rows refer to each other: old is marked as being registered anew by the same device,
    // and b names old as the binding it replaces. Removing b has to undo the mark.
    old->flags.isSameUERegistering = 1;
    b->replaceBindId = old->bindId;
    b->flags.usePrid = 1;
    // bind() writes the identity to the row without indexing it, so the entry is made here for the
    // removal to take out.
    ASSERT_TRUE(sipRegInsertPridHash(b->bindId, "bob@home", kClust));
    b->multiAuthInfo.mAuthItemNum = 1;
    // Filled with visible bytes, the item cannot pass for cleared by chance.
    memset(&b->multiAuthInfo.mAuthInfo[0], 'x', sizeof(SipAuthInfo));
    snprintf(b->nonce, sizeof(b->nonce), "nonce-secret");
    snprintf(b->opaque, sizeof(b->opaque), "opaque-secret");
    // The id is copied because the removal sets it to 0 in the row, as checked below. The pointer
    // itself stays readable, since the row lies in the segment.
    SipRegBindId id = b->bindId;
    Repl::sWatch = b;
    ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    EXPECT_EQ(b->bindId, 0u);
    EXPECT_EQ(old->flags.isSameUERegistering, 0u);
    SipRegBindCtx* got = nullptr;
    EXPECT_FALSE(sipRegFindBindCtx(id, &got));
    SipRegPrid2Bind* pe = nullptr;
    EXPECT_FALSE(sipRegGetPrid2Bind("bob@home", kClust, &pe));
    // old keeps the first place, and b's place is empty again.
    EXPECT_EQ(core->aorIds("sip:bob@home"), (std::vector<SipRegBindId>{old->bindId, 0, 0, 0, 0, 1}));
    // What the replication copied when the free was reported.
    ASSERT_EQ(Repl::sFreed.size(), 1u);
    const SipRegBindCtx* seen = reinterpret_cast<const SipRegBindCtx*>(Repl::sFreed[0].data());
    std::vector<xui8> zero(sizeof(SipMultiAuthInfo));
    // The copy was taken during the report, so credentials wiped only afterwards would still show
    // here and would have gone out with the row.
    EXPECT_EQ(memcmp(&seen->multiAuthInfo, zero.data(), zero.size()), 0);
    EXPECT_EQ(memcmp(seen->nonce, zero.data(), sizeof(seen->nonce)), 0);
    EXPECT_EQ(memcmp(seen->opaque, zero.data(), sizeof(seen->opaque)), 0);

    // The replaced binding gone: still removed.
    SipRegBindCtx* c = core->bind("sip:bob@home", "sip:c@1.1.1.1:5060", "call-3", sipRegBindState_Null);
    ASSERT_NE(c, nullptr);
    // This id belongs to the removed b, so the look-up of the replaced binding fails; that must
    // not stop the removal.
    c->replaceBindId = id;
    EXPECT_TRUE(sipRegRemoveBindCtx(c->bindId, uTrue));
    // The cast picks the overload for ids; a bare 0 would suit the pointer version as well and not
    // compile.
    EXPECT_FALSE(sipRegRemoveBindCtx((SipRegBindId)0, uTrue));
}

std::vector<SipRegBindId> gRemoved;
// Collects the ids in the order of the calls, which the test compares along with the ids.
void onRemove(SipRegBindId id) { gRemoved.push_back(id); }

// A binding goes when it is unfinished, has another Call-ID and shares either the contact or the
// private identity. Each of the three rows that stay misses one of these conditions.
TEST_F(BindOp, StaleCleanUpTakesOnlyUnfinishedBindingsOfAnotherCallId)
{
    const char* aor = "sip:bob@home";
    const char* contact = "sip:b@1.1.1.1:5060";
    // This one goes by its contact. The next two have the same contact and stay: one is
    // Registered, the other carries the new Call-ID.
    SipRegBindCtx* challenging = core->bind(aor, contact, "old-call", sipRegBindState_Challenging);
    SipRegBindCtx* registered = core->bind(aor, contact, "reg-call", sipRegBindState_Registered);
    SipRegBindCtx* sameCall = core->bind(aor, contact, "new-call", sipRegBindState_Registering);
    // The contact differs, so the identity is what gives this one away. The row after it is
    // unfinished as well but matches in neither.
    SipRegBindCtx* byPrid = core->bind(aor, "sip:other@2.2.2.2", "p-call", sipRegBindState_Authenticated, "bob@h");
    SipRegBindCtx* otherPrid = core->bind(aor, "sip:x@3.3.3.3", "x-call", sipRegBindState_Null, "eve@h");
    ASSERT_TRUE(challenging && registered && sameCall && byPrid && otherPrid);
    // Both ids are kept now, because a removal clears the id in the row.
    SipRegBindId cid = challenging->bindId, pid = byPrid->bindId;
    gRemoved.clear();
    core->ent.mRegCtxRemoveHandler = onRemove;
    EXPECT_TRUE(sipClearAuthRegBindCtx(kClust, aor, "new-call", contact, "bob@h"));
    EXPECT_EQ(gRemoved, (std::vector<SipRegBindId>{cid, pid})) << "the callback for each removal";
    SipRegBindCtx* got = nullptr;
    EXPECT_FALSE(sipRegFindBindCtx(cid, &got));
    EXPECT_FALSE(sipRegFindBindCtx(pid, &got));
    for (SipRegBindCtx* kept : {registered, sameCall, otherPrid})
        EXPECT_TRUE(sipRegFindBindCtx(kept->bindId, &got));
    // An AOR without an entry counts as success, not as an error: there is nothing in the way of
    // the new registration.
    EXPECT_TRUE(sipClearAuthRegBindCtx(kClust, "sip:nobody@home", "c", contact, nullptr)) << "nothing to clean";
    EXPECT_FALSE(sipClearAuthRegBindCtx(kClust, aor, "", contact, nullptr));
}

SipAuthInfo md5Item(const char* prid, const char* pw)
{
    SipAuthInfo a{};
    snprintf(a.mPrid, sizeof(a.mPrid), "%s", prid);
    a.mAlg = sipDigestAlg_MD5;
    snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", pw);
    return a;
}

TEST_F(BindOp, AuthenticationItemsAreBoundedBeforeAnyWrite)
{
    SipRegBindCtx* b = core->bind("sip:bob@home", "sip:b@1.1.1.1", "c", sipRegBindState_Registering, "bob@home");
    ASSERT_NE(b, nullptr);
    SipAuthInfo ok = md5Item("bob@home", "pw");
    // Refused before anything of the row changes.
    struct Bad {
        // Valid are counts from 1 to 5 and items from 0 to count - 1. The pairs step over each
        // edge: 5 of 5 and 2 of 2 are one past the end, {0, 6} has a fitting item but too high a
        // count.
        xi32 item, count;
    } bad[] = {{5, 5}, {5, 10}, {-1, 3}, {0, 0}, {0, 6}, {2, 2}};
    for (const Bad& k : bad) {
        // The whole row is copied, so a write to any field before the refusal would show, not just
        // one to the items.
        std::vector<xui8> before(reinterpret_cast<xui8*>(b), reinterpret_cast<xui8*>(b) + sizeof(*b));
        ULogCapture       log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_FALSE(sipRegSetAuthBindCtx(b, &ok, k.item, k.count)) << k.item << "/" << k.count;
        EXPECT_EQ(memcmp(before.data(), b, sizeof(*b)), 0) << k.item << "/" << k.count;
        EXPECT_TRUE(log.has("invalid auth. AuthItem is overed")) << log.text();
    }
    // Items missing what their algorithm needs: refused after the count is set.
    SipAuthInfo noPw = md5Item("bob@home", "");
    SipAuthInfo aka = md5Item("bob@home", "");
    // The length says 16, but no expected response goes with it, so the AKA item is incomplete.
    // The next one has a nonce length and no response.
    aka.mAlg = sipDigestAlg_AKAv1_MD5;
    aka.u.digestAKA.mAuthInfoLen = 16;
    SipAuthInfo zq = md5Item("bob@home", "");
    zq.mAlg = sipDigestAlg_MD5_ZQ;
    zq.u.digestMD5ZQ.mNonceLen = 4;
    struct Missing {
        SipAuthInfo* item;
        const char*  line;
    } missing[] = {{&noPw, "(no password)"}, {&aka, "(no authInfo or no Xres)"}, {&zq, "(no Nonce or no Response)"}};
    for (const Missing& m : missing) {
        // Set to 0 each time, so that the 3 read below comes from this call and not from the round
        // before.
        b->multiAuthInfo.mAuthItemNum = 0;
        ULogCapture log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_FALSE(sipRegSetAuthBindCtx(b, m.item, 1, 3));
        // This refusal comes later than those for the bounds: the count is already written, while
        // item 1 stays empty. A caller cannot take a false result to mean that the row is
        // unchanged.
        EXPECT_EQ(b->multiAuthInfo.mAuthItemNum, 3);
        EXPECT_EQ(b->multiAuthInfo.mAuthInfo[1].mPrid[0], '\0');
        EXPECT_TRUE(log.has(m.line)) << log.text();
    }
    // Stored; another private identity replaces the binding's.
    SipAuthInfo other = md5Item("bob2@home", "pw2");
    // Item 4 of 5 is the highest allowed place. Its identity bob2 differs from the row's bob, and
    // the row takes it over.
    ASSERT_TRUE(sipRegSetAuthBindCtx(b, &other, 4, 5));
    EXPECT_EQ(memcmp(&b->multiAuthInfo.mAuthInfo[4], &other, sizeof(other)), 0);
    EXPECT_EQ(b->multiAuthInfo.mAuthItemNum, 5);
    EXPECT_STREQ(b->prid, "bob2@home");
}

TEST_F(BindOp, BackupCopyRestoresTheBindingButNotItsIndexEntries)
{
    SipRegBindCtx* b = core->bind("sip:bob@home", "sip:b@1.1.1.1", "c", sipRegBindState_Registered, "bob@home");
    ASSERT_NE(b, nullptr);
    // Every byte of the row set, then the fields not carried over noted.
    xui8* raw = reinterpret_cast<xui8*>(b);
    // The letters run from a to w and repeat every 23 bytes, so a field copied from a wrong offset
    // or left out shows as a difference. Fields ahead of canContact keep what the take gave them.
    for (size_t i = offsetof(SipRegBindCtx, canContact); i < sizeof(*b); i++)
        raw[i] = (xui8)('a' + i % 23);
    for (xc8* t : {b->canContact, b->aor, b->fromUri, b->sipCallId, b->prid, b->nonce, b->opaque})
        t[SIP_REG_URI_LEN - 1] = '\0';
    b->contact[sizeof(b->contact) - 1] = '\0';
    b->uaInfo[sizeof(b->uaInfo) - 1] = '\0';
    b->pathList[sizeof(b->pathList) - 1] = '\0';
    // The pattern has also overwritten the AOR. It must be the one bind() indexed again, or the
    // removal below would look for the entry under another key.
    memset(b->aor, 0, sizeof(b->aor));
    snprintf(b->aor, sizeof(b->aor), "sip:bob@home");
    // State and reason get real values back, as the pattern has left letters in them.
    b->bindState = sipRegBindState_Registered;
    b->deRegRsn = sipRegDeRegRsn_UE_deregistration;
    b->flags.reserved = 0;
    SipRegBindCtx orig = *b;
    SipRegBkpBinding bkp;
    // Copy first, then remove: the removal clears the id and the credentials in the row.
    ASSERT_TRUE(sipRegGetBkpCtx(b, &bkp));
    SipRegBindId id = b->bindId;
    ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    ASSERT_TRUE(sipRegSetBkpCtx(kClust, (xi32)sipRegGetUId(id), &bkp));

    SipRegBindCtx* got = nullptr;
    ASSERT_TRUE(sipRegFindBindCtx(id, &got));
    // The expected row is the original with the fields that the copy does not carry set to zero:
    // padding, both timers, the request's transaction, the two authentication counters and the
    // replaced binding.
    SipRegBindCtx want = orig;
    memset(want.pad1, 0, sizeof(want.pad1));
    memset(want.pad2, 0, sizeof(want.pad2));
    memset(want.pad3, 0, sizeof(want.pad3));
    memset(want.pad4, 0, sizeof(want.pad4));
    memset(want.pad5, 0, sizeof(want.pad5));
    memset(want.pad6, 0, sizeof(want.pad6));
    want.reg_await_timer = 0;
    want.refresh_await_timer = 0;
    want.reqTrsId = 0;
    want.authCnt = 0;
    want.authFailCnt = 0;
    want.replaceBindId = 0;
    size_t diff = 0;
    // Finds the first byte that differs, so a failure names an offset in the row; reaching the
    // full size means that the rows are equal.
    while (diff < sizeof(want) && reinterpret_cast<xui8*>(got)[diff] == reinterpret_cast<xui8*>(&want)[diff])
        diff++;
    EXPECT_EQ(diff, sizeof(want)) << "first byte that differs";
    // The find by id works, but the one through the AOR does not: the restore fills the row and
    // leaves the index entries to its caller.
    EXPECT_FALSE(sipRegFindBindCtx(kClust, "sip:bob@home", orig.sipCallId, SIP_REG_KEY_CALL_ID, nullptr));
    EXPECT_FALSE(sipRegSetBkpCtx(kClust, (xi32)sipRegGetUId(id), &bkp)) << "the row is taken";
    EXPECT_FALSE(sipRegSetBkpCtx(kClust + 1, 1, &bkp)) << "not a cluster of the core";
    xui32 n = 0;
    EXPECT_TRUE(sipRegGetBindCnt(kClust, &n));
    // The two refused restores above have not raised the count.
    EXPECT_EQ(n, 1u);
}

// A plain TEST without the fixture, so no Core exists here. Every call must come back false and
// not reach for a missing core or segment.
TEST(BindOpNoCore, EveryOperationRefusesWithoutACore)
{
    SipRegBindCtx  rec{};
    // The top byte is 3, the value of kClust, so the id has a cluster the other tests use and is
    // not refused for being 0.
    rec.bindId = 0x0300000100000001ull;
    SipRegBindCtx* out = nullptr;
    SipAuthInfo    item = md5Item("bob@home", "pw");
    SipRegBkpBinding bkp{};
    xui32          n = 0;
    EXPECT_FALSE(sipRegGetBindCtx(kClust, 0, &out));
    EXPECT_FALSE(sipRegFindBindCtx(rec.bindId, &out));
    EXPECT_FALSE(sipRegFindBindCtx(kClust, "sip:a@b", "k", 1, &out));
    EXPECT_FALSE(sipRegRemoveBindCtx(&rec, uTrue));
    EXPECT_FALSE(sipRegInsertAorHash(1, "sip:a@b", kClust));
    EXPECT_FALSE(sipRegSetAuthBindCtx(&rec, &item, 0, 1));
    EXPECT_FALSE(sipRegGetBindCnt(kClust, &n));
    EXPECT_FALSE(sipRegGetBkpCtx(&rec, &bkp));
    EXPECT_FALSE(sipClearAuthRegBindCtx(kClust, "sip:a@b", "c", "sip:x", nullptr));
    SipRegEntity ent; // a core whose data manager is gone
    EXPECT_FALSE(sipRegInsertAorHash(1, "sip:a@b", kClust));
    // The refused sipRegSetAuthBindCtx has not set the count either, although it does so early
    // when a core is there.
    EXPECT_EQ(rec.multiAuthInfo.mAuthItemNum, 0);
}

// Two instances of one cluster change the ids under three AORs at random
// for a while; the entries stay whole.
TEST_F(BindOp, TwoProcessesChangeIdsUnderOneAorWithoutLosingAny)
{
    const char* aors[] = {"sip:a@home", "sip:b@home", "sip:c@home"};
    auto run = [&](xui8 inst) {
        // Seeds 1 and 2 make the choices of each process repeatable; how the two interleave still
        // differs from run to run.
        std::mt19937 rnd(inst + 1);
        // Three ids an instance under each AOR: six contend for five places.
        bool   held[3][3] = {};
        timeval start{}, now{};
        // The system clock is read directly, because the registrar's own clock is fixed by Core
        // and would never end the loop.
        gettimeofday(&start, nullptr);
        int bad = 0;
        do {
            int          a = (int)(rnd() % 3), i = (int)(rnd() % 3);
            // The instance sits from bit 48 up, so the ids of the two processes never collide: the
            // first of instance 1 is 0x0001000000000001, that of instance 0 is 1.
            SipRegBindId id = ((SipRegBindId)inst << 48) | (SipRegBindId)(i + 1);
            if (held[a][i]) {
                // held follows what this process has put in, so a deletion must succeed; each one
                // that does not is counted.
                bad += !sipRegDeleteAorHash(id, aors[a], kClust);
                held[a][i] = false;
            } else if (sipRegInsertAorHash(id, aors[a], kClust)) {
                // A refused insert is no error: with up to six ids for five places the entry may
                // be full. held stays false and a later round may try again.
                held[a][i] = true;
            }
            gettimeofday(&now, nullptr);
        } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000 < 2000);
        // The nine flags go out flat: AOR a and id i are found at a * 3 + i.
        return std::make_pair(bad, std::vector<bool>(&held[0][0], &held[0][0] + 9));
    };
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    // An attached System V segment is inherited over fork, so both processes work on the same
    // index with no second start.
    pid_t pid = fork();
    if (pid == 0) {
        sipUtilSetTimeOfDayFn(nullptr);
        close(fd[0]);
        auto r = run(1);
        xui8 buf[10];
        for (int i = 0; i < 9; i++)
            buf[i] = r.second[i];
        buf[9] = (xui8)r.first;
        // _exit skips destructors and the rest of the test run. A normal return would let the
        // child run Core's destructor and remove the segment under the parent.
        _exit(write(fd[1], buf, sizeof(buf)) == (ssize_t)sizeof(buf) ? 0 : 3);
    }
    // The parent gives up its writing end, so that read returns instead of waiting for ever if the
    // child dies without writing.
    close(fd[1]);
    auto mine = run(0);
    xui8 theirs[10] = {};
    ssize_t got = read(fd[0], theirs, sizeof(theirs));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // These checks come after the closing and the wait, so a failure here leaves neither a
    // descriptor nor an unreaped child.
    ASSERT_EQ(got, 10);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(mine.first, 0);
    EXPECT_EQ(theirs[9], 0);
    for (int a = 0; a < 3; a++) {
        SCOPED_TRACE(aors[a]);
        // A multiset and not a set, so that an id entered twice in the list shows as a difference.
        std::multiset<SipRegBindId> want;
        for (int i = 0; i < 3; i++) {
            if (mine.second[a * 3 + i])
                want.insert((SipRegBindId)(i + 1));
            if (theirs[a * 3 + i])
                want.insert(((SipRegBindId)1 << 48) | (SipRegBindId)(i + 1));
        }
        SipRegAor2Bind* e = nullptr;
        if (want.empty()) {
            EXPECT_FALSE(sipRegGetAor2Bind(aors[a], kClust, &e)) << "no entry with count 0 remains";
            continue;
        }
        ASSERT_TRUE(sipRegGetAor2Bind(aors[a], kClust, &e));
        std::multiset<SipRegBindId> seen;
        for (SipRegBindId id : e->mBindList)
            if (id != 0)
                seen.insert(id);
        EXPECT_EQ(seen, want);
        // The count kept beside the list must agree with the places in use; a lost update of
        // either one shows here.
        EXPECT_EQ(e->mBindCnt, seen.size());
    }
}

// A REGISTER of test/data decoded into a message; the text stays alive
// with it.
struct Msg {
    // The text is declared before the id and deleted after it: the destructor's body drops the
    // message while the text still exists.
    std::string text;
    SipMsgId    id = 0;
    explicit Msg(const char* file)
    {
        std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/" + file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // A failed decode, such as that of a file that could not be read, leaves 0, which the test
        // asserts against.
        if (sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK)
            id = 0;
    }
    ~Msg() { sipMsgDelete(id); }
    std::string encoded() const
    {
        std::string out(4096, '\0');
        xui32       n = 0;
        if (sipMsgEncode(id, out.data(), (xui32)out.size(), &n) != sipRtn_OK)
            return "";
        out.resize(n);
        return out;
    }
    SipContactValue contact() const
    {
        // Starts from zeros, as the result of the call is not looked at; index 0 asks for the
        // first Contact value.
        SipContactValue v{};
        sipMsgGetValue(id, sipMsgPDU_Contact, &v, sizeof(v), 0);
        return v;
    }
};

TEST_F(BindOp, InitialFillTakesTheRegisterAndLeavesItUnchanged)
{
    struct Case {
        const char* file;
        // path is the setting of the core, not a property of the file: the text with 255
        // characters appears with it on and off, and with it off nothing is stored.
        bool        path;
        bool        ok;
        const char* contact;
        xui32       info;
        float       q;
        const char* ua;
        size_t      pathLen;
    } cases[] = {
        {"reg_full.dat", true, true, "<sip:bob@10.0.0.1:5060>;+sip.instance=\"<urn:uuid:0123>\";q=0.5", 0x9, 0.5f,
         "phone/1.0", 0},
        {"reg_plain.dat", true, true, "<sip:bob@10.0.0.1:5060>", 0, 0, "", 0},
        {"reg_path255.dat", true, true, "<sip:bob@10.0.0.1:5060>", 0, 0, "", 255},
        {"reg_path256.dat", true, false, "<sip:bob@10.0.0.1:5060>", 0, 0, "", 0},
        {"reg_path255.dat", false, true, "<sip:bob@10.0.0.1:5060>", 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.path ? " path on" : " path off"));
        Msg m(c.file);
        ASSERT_NE(m.id, 0u);
        // Encoded before the fill and again after it, the message shows any header that the fill
        // took out or changed.
        std::string before = m.encoded();
        core->ent.mRcParm.mSupportPath = c.path ? uTrue : uFalse;
        core->ent.mRcParm.mDefaultRegiExpires = 3600;
        SipRegBindCtx* b = nullptr;
        ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
        SipContactValue cv = m.contact();
        ULogCapture     log("regop", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_EQ(sipRegInitBindCtx(b, "sip:bob@home.net", &cv, "sip:bob@10.0.0.1:5060", "bob@home.net", m.id, 77,
                                    uTrue),
                  c.ok ? uTrue : uFalse);
        EXPECT_EQ(m.encoded(), before) << "the message goes on as it came";
        if (!c.ok) {
            // The buffer has 256 bytes including the closing zero, so 255 characters are the most
            // that fit and 256 are refused as a whole, not cut.
            EXPECT_TRUE(log.has("path list size(256) is more than buffer size(256)")) << log.text();
            // A failed fill does not give the row back; that is up to whoever took it.
            ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
            continue;
        }
        EXPECT_STREQ(b->contact, c.contact);
        EXPECT_EQ(b->contactInfoFlag, c.info);
        EXPECT_FLOAT_EQ(b->qval, c.q);
        EXPECT_STREQ(b->uaInfo, c.ua);
        // The first case is the one with a nonzero contact flag, so that serves as its mark here.
        EXPECT_EQ(b->flags.isGruuSupport, c.info != 0) << "only the first text lists gruu";
        EXPECT_EQ(strlen(b->pathList), c.pathLen);
        EXPECT_STREQ(b->fromUri, "<sip:bob@home.net>;tag=f1");
        EXPECT_STREQ(b->sipCallId, "call-1@10.0.0.1");
        EXPECT_EQ(b->cseq, 7u);
        EXPECT_STREQ(b->prid, "bob@home.net");
        EXPECT_TRUE(b->flags.usePrid);
        EXPECT_EQ(b->reqTrsId, 77u);
        EXPECT_EQ(b->defaultRegiExpires, 3600u);
        EXPECT_EQ(b->timeInfo.initRegiTime.tv_sec, gNow);
        // The fill has also entered the binding in the AOR index, since this find goes through the
        // AOR's entry.
        EXPECT_TRUE(sipRegFindBindCtx(kClust, "sip:bob@home.net", "call-1@10.0.0.1", SIP_REG_KEY_CALL_ID, nullptr));
        // Freeing the row empties the AOR's entry for the next case, and for the loop below, which
        // counts on five free places.
        ASSERT_TRUE(sipRegRemoveBindCtx(b, uFalse));
    }
    // A sixth binding of one AOR is refused when it enters the index.
    Msg m("reg_plain.dat");
    SipContactValue cv = m.contact();
    // Six rows fit easily into the pool of 16, so the sixth fill, i = 5, can fail only at the
    // AOR's entry. The rows stay taken and go with the segment in TearDown.
    for (int i = 0; i < 6; i++) {
        SipRegBindCtx* b = nullptr;
        ASSERT_TRUE(sipRegGetBindCtx(kClust, 0, &b));
        ULogCapture log("regop", LOG_MAJ, MOD_APP | MOD_LIBPS);
        EXPECT_EQ(sipRegInitBindCtx(b, "sip:bob@home.net", &cv, "sip:x", nullptr, m.id, 1, uFalse), i < 5) << i;
        if (i == 5) {
            EXPECT_TRUE(log.has(") FAIL sipRegInsertAorHash(aor[sip:bob@home.net])")) << log.text();
        }
    }
}

} // namespace
