// The entity: creation and its refusals, the slot table and its growth,
// connection keys, information and printers.
#include "BkCTCPTestUtil.h"

using namespace ctcpt;

namespace {

// The key counter is one per process: the first connection of the process
// is made here, before any test runs.
struct FirstKeys {
    // Both keys stay 0 unless the matching push-in succeeds, and 0 alone does not tell failure
    // from a real key; made does.
    BkCTCPMagicKey first = 0;
    BkCTCPMagicKey second = 0;
    // True only when both push-ins worked; the test asserts it before it decodes either key.
    bool           made = false;
};
// Carries the keys from the environment's set-up to FirstKeysOfTheProcess, which runs much later
// in a different world.
FirstKeys gFirstKeys;

// Read callback for the two set-up entities, which exchange no data.
void noRead(BkCTCPEntity*, BkCTCPConn*, xc8*, xui32) {}

// Builds a world of its own with two entities, pushes one socket into each, notes the two keys and
// takes everything down again. It has to be an environment because googletest runs those before
// the first test, whatever the test order or filter.
class FirstKeyEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        BkWorld* w = bkt::WorldTest::makeWorld();
        // Leaves made false, so a world that cannot be built shows up as a failed assertion in the
        // key test.
        if (w == nullptr)
            return;
        BkCTCPInitOpt o;
        bkCTCPInitOptSetDefault(&o);
        BkCTCPEntity* e1 = nullptr;
        BkCTCPEntity* e2 = nullptr;
        bkCTCPInit(w, bkCTCPEntityTPKT, noRead, nullptr, nullptr, &o, &e1);
        bkCTCPInit(w, bkCTCPEntityTPKT, noRead, nullptr, nullptr, &o, &e2);
        int a[2], b[2];
        // The entity pointers start as null, so a failed creation skips the block, and the second
        // pair is made only if the first one was.
        if (e1 && e2 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a) == 0 &&
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b) == 0) {
            BkCTCPConnSpec sp;
            memset(&sp, 0, sizeof(sp));
            sp.mType = bkCTCPConnTypeUnTCP;
            sp.mChoice = bkCTCPChoiceClient;
            BkCTCPConn* c = nullptr;
            sp.mFd = a[0];
            gFirstKeys.made = bkCTCPEntityPushIn(e1, &sp, &c) == bkRtn_SUCCESS;
            // The key is copied at once, because c is overwritten by the second push-in.
            if (gFirstKeys.made)
                gFirstKeys.first = c->mMagicKey;
            sp.mFd = b[0];
            // The chained condition skips the second push-in after a failed first one and leaves
            // made false if either fails.
            gFirstKeys.made = gFirstKeys.made && bkCTCPEntityPushIn(e2, &sp, &c) == bkRtn_SUCCESS;
            if (gFirstKeys.made)
                gFirstKeys.second = c->mMagicKey;
            // Just the far ends are closed by hand; the near ends now belong to the entities.
            close(a[1]);
            close(b[1]);
        }
        // The entities go first, while the world and the timers they were created on still exist.
        bkCTCPDestroy(e1);
        bkCTCPDestroy(e2);
        bkMTmEntityDestroy(w);
        delete w;
        // Cleared so that nothing reaches the deleted world through the global.
        g_World = nullptr;
    }
};
// Registered during static initialisation, ahead of the test run. googletest takes ownership of
// the object, so it is not deleted here.
const ::testing::Environment* gEnv = ::testing::AddGlobalTestEnvironment(new FirstKeyEnv);

// Adds nothing to the shared fixture; the name gives these tests a suite of their own.
class EntityTest : public CtcpTest {};

TEST_F(EntityTest, InitRefusals)
{
    BkCTCPInitOpt o = opt();
    BkCTCPEntity* e = nullptr;
    // Each of the three calls leaves out one required pointer: the world, the place for the
    // result, and the options.
    EXPECT_EQ(bkCTCPInit(nullptr, bkCTCPEntityTPKT, recRead, recEvent, nullptr, &o, &e), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInit(w, bkCTCPEntityTPKT, recRead, recEvent, nullptr, &o, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInit(w, bkCTCPEntityTPKT, recRead, recEvent, nullptr, nullptr, &e), bkRtn_BADARG);

    struct {
        const char*      what;
        BkCTCPEntityType type;
        xui32            maxRead;
        BkCTCPHandleHead head;
        xui32            headLen;
        BkRtn            rtn;
    } cases[] = {
        {"largest 16-bit maximum", bkCTCPEntityTPKT, 65535, nullptr, 0, bkRtn_SUCCESS},
        {"maximum beyond 16 bits", bkCTCPEntityTPKT, 65536, nullptr, 0, bkRtn_BADARG},
        {"unknown framing", (BkCTCPEntityType)3, 65000, nullptr, 0, bkRtn_BADARG},
        {"header without callback", bkCTCPEntityHead, 65000, nullptr, 24, bkRtn_BADARG},
        {"header of length 0", bkCTCPEntityHead, 65000, headBodyLen, 0, bkRtn_BADARG},
        {"caller header", bkCTCPEntityHead, 65000, headBodyLen, 24, bkRtn_SUCCESS},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        o = opt();
        o.mMaxReadHandleBufSize = tc.maxRead;
        o.mHandleHead = tc.head;
        o.mHeadLen = tc.headLen;
        // Reset for each row, so that a non-null pointer afterwards was made by this call. A
        // leftover from an earlier row would be listed for clean-up twice.
        e = nullptr;
        EXPECT_EQ(bkCTCPInit(w, tc.type, recRead, recEvent, nullptr, &o, &e), tc.rtn);
        if (e != nullptr)
            mEnts.push_back(e);
        // Ties the pointer to the result code: a refused creation must leave it null.
        EXPECT_EQ(e != nullptr, tc.rtn == bkRtn_SUCCESS);
    }
    EXPECT_EQ(bkCTCPInitOptSetDefault(nullptr), bkRtn_BADARG);
}

TEST_F(EntityTest, CreationFromDefaults)
{
    BkCTCPInitOpt o;
    // A fill of non-zero bytes exposes a field that the defaults function forgets, which zeroed
    // memory would hide for the fields expected to be 0 or null.
    memset(&o, 0x5A, sizeof(o));
    ASSERT_EQ(bkCTCPInitOptSetDefault(&o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mMaxEleNum, 20u);
    EXPECT_EQ(o.mGrowNum, 20u);
    EXPECT_EQ(o.mBuffLen, 1024u);
    EXPECT_EQ(o.mQueueLen, 65536u);
    EXPECT_EQ(o.mHandleHead, nullptr);
    EXPECT_EQ(o.mHeadLen, 0u);
    EXPECT_EQ(o.mPoolGrowNum, 65536u);
    EXPECT_EQ(o.mMaxReadHandleBufSize, 65000u);
    EXPECT_EQ(o.mSockBuffLen, 256000u);
    EXPECT_EQ(o.mOnePollRcvNum, 1u);
    EXPECT_EQ(o.mOutBuffGorwNotifyFn, nullptr);
    EXPECT_EQ(o.mSoftClose, uTrue);

    int owner;
    BkCTCPEntity* e = nullptr;
    // The address of owner serves purely as a recognisable user pointer; its value is never read.
    ASSERT_EQ(bkCTCPInit(w, bkCTCPEntityTPKT, recRead, recEvent, &owner, &o, &e), bkRtn_SUCCESS);
    mEnts.push_back(e);
    // The option was 0, yet the entity holds 4: a TPKT header has a fixed length of 4 bytes, so
    // the framing decides it and not the caller.
    EXPECT_EQ(e->mHeadLen, 4u);
    EXPECT_EQ(e->mSoftIntv, 2000u);
    EXPECT_EQ(e->mMaxWriteHandleBufSize, 65000u);
    EXPECT_EQ(e->mConnArray->mMaxEleNum, 20u);
    ASSERT_NE(w->mMTmEntity, nullptr);
    EXPECT_NE(w->mMTmEntity->mTTmEnt10Msec, nullptr);  // the soft-close wheel
    void* up = nullptr;
    EXPECT_EQ(bkCTCPGetUserPtr(e, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, &owner);
    EXPECT_EQ(bkCTCPGetUserPtr(nullptr, &up), bkRtn_BADARG);
    // Starts at 9 so that the 0 below must have been written by the call.
    xui32 n = 9;
    EXPECT_EQ(bkCTCPGetHoldConnNum(e, &n), bkRtn_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bkCTCPGetHoldConnNum(nullptr, &n), bkRtn_BADARG);
}

TEST_F(EntityTest, BufferSizesFollowTheMaximum)
{
    struct {
        xui32 buffLen;
        xui32 maxRead;
        BkCTCPEntityType type;
        xui32 expect;
    } cases[] = {
        {655360, 65000, bkCTCPEntityTPKT, 65000},
        {1024, 65000, bkCTCPEntityTPKT, 1024},
        {0, 65000, bkCTCPEntityNoHead, 1},  // never an empty buffer
        {2, 65000, bkCTCPEntityTPKT, 4},    // always room for a header
    };
    // The length asked for is capped at the read maximum and raised to the framing's minimum:
    // 655360 becomes 65000, 1024 stays, 0 becomes 1 without a header, and 2 becomes 4 for TPKT.
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.buffLen);
        BkCTCPInitOpt o = opt();
        o.mBuffLen = tc.buffLen;
        o.mMaxReadHandleBufSize = tc.maxRead;
        o.mMaxEleNum = 2;
        BkCTCPEntity* e = entity(tc.type, o);
        ASSERT_NE(e, nullptr);
        // No connection has been made yet, so this also shows that the slots get their message
        // buffers when the table is created.
        for (xui32 i = 0; i < e->mConnArray->mMaxEleNum; i++) {
            BkCTCPMsg* m = static_cast<BkCTCPMsg*>(e->mConnArray->mArray[i]->mPtr);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->mReadBuffLen, tc.expect);
            EXPECT_EQ(m->mWriteBuffLen, tc.expect);
        }
    }
}

TEST_F(EntityTest, FirstKeysOfTheProcess)
{
    ASSERT_TRUE(gFirstKeys.made);
    // Overlays the key with its two parts, a running count and the index of the slot in its
    // entity's table.
    BkCTCPMagicKeyInternal k1, k2;
    k1.mMagicKey = gFirstKeys.first;
    k2.mMagicKey = gFirstKeys.second;
    EXPECT_EQ(k1.u.mCount, 0u);
    EXPECT_EQ(k2.u.mCount, 1u);  // the next slot taken, in another entity
    // Both connections took slot 0 of their own entity, so the count is the part that tells the
    // two keys apart.
    EXPECT_EQ(k1.u.mIndex, 0u);
    EXPECT_EQ(k2.u.mIndex, 0u);
}

TEST_F(EntityTest, KeptKeyAfterReleaseAndReuse)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    BkCTCPMagicKey key = 0;
    ASSERT_EQ(bkCTCPConnGetMagicKey(c, &key), bkRtn_SUCCESS);
    BkCTCPConn* found = nullptr;
    ASSERT_EQ(bkCTCPFindConn(e, key, &found), bkRtn_SUCCESS);
    EXPECT_EQ(found, c);

    // With a soft close the slot would stay taken for up to two seconds; the hard close frees it
    // within the call.
    c->mIsSoftClose = uFalse;
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(bkCTCPFindConn(e, key, &found), bkRtn_BADVAL);  // slot free
    BkCTCPConn* again = connect(e, &peer);
    ASSERT_EQ(again, c);                                       // same slot
    // The address is the same but the count in the key has moved on, so a kept key cannot reach a
    // stranger's connection. Code that holds on to a connection should therefore keep the key and
    // not the pointer.
    EXPECT_EQ(bkCTCPFindConn(e, key, &found), bkRtn_BADVAL);  // later occupant
    BkCTCPMagicKeyInternal k;
    k.mMagicKey = key;
    // Index 1000 lies far outside the table of 20 slots, so the lookup has to check the range
    // before it uses the index.
    k.u.mIndex = 1000;
    EXPECT_EQ(bkCTCPFindConn(e, k.mMagicKey, &found), bkRtn_BADVAL);
    EXPECT_EQ(bkCTCPFindConn(nullptr, key, &found), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnGetMagicKey(nullptr, &key), bkRtn_BADARG);
}

TEST_F(EntityTest, TableGrowsAndKeepsEarlierConnections)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    std::vector<BkCTCPConn*> conns;
    std::vector<BkCTCPMagicKey> keys;
    // One connection more than the 20 slots the table starts with, so the last one forces a growth
    // step of 20, to 40.
    for (int i = 0; i < 21; i++) {
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        ASSERT_NE(c, nullptr);
        conns.push_back(c);
        // Twenty of the keys are from before the growth and one is from after it.
        keys.push_back(c->mMagicKey);
    }
    EXPECT_EQ(e->mConnArray->mMaxEleNum, 40u);
    EXPECT_EQ(held(e), 21u);
    for (size_t i = 0; i < conns.size(); i++) {
        BkCTCPConn* f = nullptr;
        ASSERT_EQ(bkCTCPFindConn(e, keys[i], &f), bkRtn_SUCCESS);
        // The pointers must survive the growth as well: callers hold them, so enlarging the table
        // may not move the connection records.
        EXPECT_EQ(f, conns[i]);
        // Free slots are handed out in ascending order, so the n-th connection sits at index n,
        // counting from 0.
        EXPECT_EQ(conns[i]->mArrId, i);
        EXPECT_EQ(conns[i]->mEntity, e);
    }
}

TEST_F(EntityTest, FullTableWithoutGrowthRefuses)
{
    BkCTCPInitOpt o = opt();
    o.mMaxEleNum = 2;
    // A growth step of 0 makes the initial size a hard limit.
    o.mGrowNum = 0;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    ASSERT_NE(connect(e, &peer), nullptr);
    ASSERT_NE(connect(e, &peer), nullptr);
    int ours = -1;
    ASSERT_TRUE(tcpPair(&ours, &peer));
    mOwnFds.push_back(peer);
    mOwnFds.push_back(ours);  // refused: stays the caller's
    BkCTCPConnSpec sp = tcpSpec(ours);
    BkCTCPConn* c = nullptr;
    EXPECT_EQ(bkCTCPEntityPushIn(e, &sp, &c), bkRtn_BADVAL);
    EXPECT_EQ(held(e), 2u);
    EXPECT_EQ(e->mConnArray->mMaxEleNum, 2u);
}

TEST_F(EntityTest, ConnectionInformation)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    BkCTCPConnInfo info;
    ASSERT_EQ(bkCTCPConnGetInfo(c, &info), bkRtn_SUCCESS);
    EXPECT_EQ(info.mFd, c->mFd);
    EXPECT_EQ(info.mState, bkCTCPStateCONNECTED);
    EXPECT_EQ(info.mChoice, bkCTCPChoiceClient);
    EXPECT_EQ(info.mType, bkCTCPConnTypeTCP);
    EXPECT_EQ(info.mIPvMode, bkIPvModeV4);
    // This compares addresses: the information points at the name inside the connection and holds
    // no copy, so it must not be used after the connection's record is gone or reused.
    EXPECT_EQ(info.mLocalHostName, c->mLocalHostName);
    EXPECT_STREQ(info.mLocalHostName, "127.0.0.1");
    // The information gives the port in host order, while the socket address keeps it in network
    // order.
    EXPECT_EQ(info.mPortNum, ntohs(c->mLocAddr.mBkAddr.mIn4.sin_port));
    EXPECT_EQ(info.mPeerAddr.mBkAddr.mGetPort(), c->mPeerAddr.mBkAddr.mGetPort());
    EXPECT_EQ(bkCTCPConnGetInfo(c, nullptr), bkRtn_BADARG);

    int tag = 0;
    void* up = nullptr;
    ASSERT_EQ(bkCTCPConnSetUserPtr(c, &tag), bkRtn_SUCCESS);
    // Null is refused, so the call cannot be used to clear the pointer; the tag set before is
    // still there below.
    EXPECT_EQ(bkCTCPConnSetUserPtr(c, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnSetUserPtr(nullptr, &tag), bkRtn_BADARG);
    ASSERT_EQ(bkCTCPConnGetUserPtr(c, &up), bkRtn_SUCCESS);
    EXPECT_EQ(up, &tag);
    EXPECT_EQ(bkCTCPConnGetUserPtr(c, nullptr), bkRtn_BADARG);
}

TEST_F(EntityTest, Printers)
{
    struct {
        xi32        value;
        const char* name;
    } states[] = {{0, "bkCTCPStateINIT"},      {1, "bkCTCPStateCONNECTED"}, {2, "bkCTCPStateLISTEN"},
                  {3, "bkCTCPStateCLOSE"},     {4, "bkCTCPStateABORT"},     {5, "bkCTCPStateCANCEL"},
                  {6, "bkCTCPStateOVERFLOW"},  {7, "bkCTCPStateFDMAX"},     {8, "Unknown"},
                  {9, "bkCTCPStateBADDATA"},   {10, "Unknown"},             {-1, "Unknown"}};
    // The values include the gap at 8 and one on either side of the range, which must give a name
    // and not run off a table.
    for (auto& s : states) {
        // Without a buffer the name itself is returned; with one, the name is copied there and the
        // buffer is returned, so both forms fit into an expression.
        EXPECT_STREQ(bkCTCPState2Str((BkCTCPState)s.value, nullptr), s.name);
        // The longest name in the table has 20 characters, so 32 bytes are enough.
        char buf[32];
        EXPECT_EQ(bkCTCPState2Str((BkCTCPState)s.value, buf), buf);
        EXPECT_STREQ(buf, s.name);
    }
    struct {
        xi32        value;
        const char* name;
    } choices[] = {{1, "Server"}, {2, "GClient"}, {3, "Client"}, {0, "Unknown"}, {4, "Unknown"}};
    // Choices count from 1, so 0 and 4 test the values just outside the range.
    for (auto& c : choices)
        EXPECT_STREQ(bkCTCPChoice2Str((BkCTCPChoice)c.value, nullptr), c.name);

    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::string full = bkCTCPConnPrintInfo(c, nullptr, 0);
    // A search backwards from position 0 can match at the start only, which makes this a prefix
    // test. The text after it holds the port, which differs from run to run.
    EXPECT_EQ(full.rfind("TY(TCP) ipmode(MODE_V4) choice(Client) state(bkCTCPStateCONNECTED) local(127.0.0.1/", 0),
              0u)
        << full;
    char small[12];
    memset(small, 'X', sizeof(small));
    // The buffer has 12 bytes but the call is told 10: nine characters and the terminator fill
    // bytes 0 to 9, and byte 10 must keep its X.
    EXPECT_EQ(bkCTCPConnPrintInfo(c, small, 10), small);
    EXPECT_STREQ(small, "TY(TCP) i");
    EXPECT_EQ(small[10], 'X');
    // A null connection gives an empty string and not a null pointer, so the result can go
    // straight into a log line.
    EXPECT_STREQ(bkCTCPConnPrintInfo(nullptr, small, 10), "");
    // Its output is not checked; the call just has to get through a table with one used slot and
    // free ones.
    e->mPrintConn();
}

} // namespace
