// Texts and dumps of the messaging segment; bounds against hostile records.
#include <gtest/gtest.h>

#include "IpcLinkTestUtil.h"

using namespace ipclt;

// Checks the text functions of the shared segment in two stages: first on records built by hand,
// then on tables filled through a manager and dumped through an application entity that reads the
// same segment. Both tests run in a child whose environment is set before a block name is looked
// up. The second test damages one record and then fields of the hash table's head, and puts each
// head field back before it goes on. The log is cleared between steps so that a count belongs to
// the latest step.
TEST(DumpTest, RecordLines)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setNodeEnv(cfg);
        std::string longName(63, 'L');
        // Set after setNodeEnv, with overwrite on, so that this list is the one in force. The
        // 63-character name has to appear in the list and also in its own B_ variable, whose first
        // number, 31, is the block number used in phId(1, 31, 0) below.
        setenv("X_BLOCK_L", ("ZOVE ICSM ICRD " + longName).c_str(), 1);
        setenv(("B_" + longName).c_str(), (std::to_string(31) + " " + std::to_string(cfg.base + 6) + " 1").c_str(), 1);

        IpcHostInfo h{};
        h.mHostID = 1;
        strcpy(h.mHostName, "node1");
        h.mState = IpcHostState_AVAIL;
        h.mMaxRdmNum = 2;
        h.mRdmPort[0] = 7001;
        h.mRdmPort[1] = 7002;
        EXPECT_STREQ(ipcUtilPrintShmHostInfo(&h), "host_id(1) host_name(node1) state(AVAL) maxRdmNum(2) rdm_port[7001,7002,]");
        // A full name without its NUL and a count past the array: 15 ports.
        memset(h.mHostName, 'N', sizeof(h.mHostName));
        h.mMaxRdmNum = 200;
        for (int i = 0; i < 15; i++)
            h.mRdmPort[i] = 65535;
        std::string line = ipcUtilPrintShmHostInfo(&h);
        EXPECT_NE(line.find("host_name(NNNNNNNNNNNNNNNNN) "), std::string::npos);
        size_t commas = 0;
        // Counting starts at the bracket. Each printed port is followed by one comma, so 15 commas
        // mean 15 ports although the record claims 200.
        for (char c : line.substr(line.find('[')))
            commas += c == ',';
        EXPECT_EQ(commas, 15u);
        EXPECT_EQ(line.back(), ']');

        IpcRdmInfo* r = new IpcRdmInfo{};
        r->mHostID = 1;
        r->mChID = 0;
        r->mState = IpcBlkState_ACTIVE;
        EXPECT_STREQ(ipcUtilPrintShmRdmInfo(r), "rdm[1,0] mb(ACTV) rem(c,b) ");
        // A peer is listed when either of its two states is set: peer 2 has just a link state and
        // peer 5 just a block state, and the half left at zero prints as NULL or INIT.
        r->mPeerHostRdmConnState[2] = IpcConnState_CONNECTED;
        r->mPeerHostRdmBlkState[5] = IpcBlkState_ACTIVE;
        EXPECT_STREQ(ipcUtilPrintShmRdmInfo(r), "rdm[1,0] mb(ACTV) rem(c,b) [2](CONN,NULL) [5](INIT,ACTV) ");
        // Every peer in unknown states: cut to the line's room.
        for (int i = 0; i < 253; i++) {
            r->mPeerHostRdmConnState[i] = (IpcConnState)1000;
            r->mPeerHostRdmBlkState[i] = (IpcBlkState)1000;
        }
        EXPECT_LT(strlen(ipcUtilPrintShmRdmInfo(r)), 8192u);
        delete r;

        IpcLBlkInfo l{};
        l.mPhID = phId(1, 31, 0);
        l.mPort = 5000;
        l.mState = IpcBlkState_ACTIVE;
        EXPECT_EQ(std::string(ipcUtilPrintShmLBlkInfo(&l)), "[1,31,0," + longName + "] port(5000) st(ACTV) rc: ]");
        IpcGBlkInfo g{};
        g.mPhID = phId(2, 26, 0);
        g.mPort = 6000;
        g.mState = IpcBlkState_ACTIVE;
        // The index is the channel shown in the text: entry 1 gives (1,CONN), and the entries left
        // at zero are not printed.
        g.mRdmChState[1] = IpcConnState_CONNECTED;
        EXPECT_STREQ(ipcUtilPrintShmGBlkInfo(&g), "[2,26,0,ZOVE ] port(6000) st(ACTV) rc: (1,CONN) ");
    });
}

TEST(DumpTest, TableDumpsAndKeyCheck)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setNodeEnv(cfg);
        // Records written through mgr below show up in the dumps made through app, so both work on
        // one segment.
        IpcShm mgr(nullptr, IpcEntityChoice_IPCSM, phId(1, kBlkSm, 0));
        ASSERT_TRUE(mgr.mIsValid);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        const std::string sep(54, '-');
        for (xInstID i = 0; i < 3; i++) {
            IpcLBlkInfo v{};
            v.mPhID = phId(1, kBlkApp, i);
            IpcLBlkInfoKey k{kBlkApp, i};
            ASSERT_NE(mgr.mShmLBlkInfoHash->mInsert(&k, 2, &v), nullptr);
        }
        log.clear();
        ipcUtilPrintShmLBlkInfoHash(app);
        // Three records give four rules, one more than there are records.
        EXPECT_EQ(log.count(sep), 4);
        // The title's tabs are escaped in the log.
        EXPECT_EQ(log.count("\\t\\tIPC Local Block Information"), 1);
        EXPECT_EQ(log.count("Not equal key"), 0);

        // A record whose key says otherwise.
        IpcLBlkInfoKey k{kBlkApp, 1};
        IpcLBlkInfo*   rec = nullptr;
        ASSERT_TRUE(mgr.mShmLBlkInfoHash->mLookup(&k, 2, &rec));
        // mLookup hands back a pointer into the table, so this write changes the stored record
        // while its key stays (0x1a,1).
        rec->mPhID = phId(1, 0x33, 9);
        log.clear();
        ipcUtilPrintShmLBlkInfoHash(app);
        EXPECT_EQ(log.count("Not equal key(0x1a,1) and my(0x33,9)"), 1);
        EXPECT_EQ(log.count(sep), 4);

        // The head's bucket word is not what the walk follows: an odd one
        // changes nothing, a head that breaks the layout reads as empty.
        IpcLBlkInfoShmHash* h = mgr.mShmLBlkInfoHash;
        xptrdiff_t          bktWord = h->mKeyBEntry;
        h->mKeyBEntry = bktWord + 1;
        log.clear();
        ipcUtilPrintShmLBlkInfoHash(app);
        EXPECT_EQ(log.count("Not equal key(0x1a,1) and my(0x33,9)"), 1);
        h->mKeyBEntry = bktWord;
        xui32 buckets = h->mNumBuckets;
        h->mNumBuckets = buckets + 2;
        log.clear();
        ipcUtilPrintShmLBlkInfoHash(app);
        // The damaged record is still in the table, so a count of zero shows that the walk did not
        // reach it.
        EXPECT_EQ(log.count("Not equal key"), 0);
        EXPECT_EQ(log.count("head disagrees with the table's layout: shown as empty"), 1);
        h->mNumBuckets = buckets;

        IpcHostInfo hv{};
        hv.mHostID = 1;
        strcpy(hv.mHostName, "node1");
        ASSERT_NE(mgr.mShmHostInfoArray->mISet(&hv, 1, nullptr, uTrue), nullptr);
        log.clear();
        ipcUtilPrintShmHostInfoArray(app);
        EXPECT_EQ(log.count("\\t\\tIPC Hosttem Information"), 1);
        EXPECT_EQ(log.count("host_id(1) host_name("), 1);
        ipcUtilPrintShmRdmInfoArray(nullptr);
        EXPECT_EQ(log.count("<ipcUtilPrintShmRDM2Idx> Invalid NULL Input"), 1);

        log.clear();
        EXPECT_EQ(ipcUtilGetConnFd(app->mLoopConn), -1);
        EXPECT_EQ(log.count("Invalid choice(1) for ipcUtilGetConnFd()"), 1);
        dumpLogOnFailure(log);
        // The entity goes before the loop it was started on, and the segment is removed last, when
        // the entity no longer uses it.
        delete app;
        L.stop();
        mgr.mDeleteShms();
    });
}
