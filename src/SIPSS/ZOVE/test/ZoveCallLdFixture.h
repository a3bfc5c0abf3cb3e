// The node across real sockets with the call BCSM in front: the real call
// manager and dialog layer, the pieces of the program's start-up a test
// asks for, and the count of what the node still holds, the mate's copy of
// its replicated tables included.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmOpt.h"
#include "CscfSegTestUtil.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveReg.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "ZoveLdFixture.h"
#include "ZoveNodeData.h"

namespace trtest {

// What held() counts, in its order.
enum HeldKind : unsigned {
    kHeldContexts = 1u << 0, // I-CSCF contexts of calls
    kHeldRequests = 1u << 1, // of stand-alone requests
    kHeldOptions = 1u << 2,  // of OPTIONS
    kHeldCalls = 1u << 3,
    kHeldDialogs = 1u << 4,
    kHeldTrs = 1u << 5,
    // Rows in use in the mate's copy of the dialog, call and I-CSCF call
    // tables (bcmtest::MateCopy).
    kHeldMateRows = 1u << 6,
    kHeldEvery = (1u << 7) - 1,
    kHeldButOptions = kHeldEvery & ~kHeldOptions,
    kHeldOfCalls = kHeldContexts | kHeldCalls | kHeldDialogs | kHeldTrs | kHeldMateRows,
};

class CallLdNodeTest : public LdNodeTest {
protected:
    // As node_data.cfg names them (the node's IPC namespace is the test's own).
    static constexpr key_t kSysKey = 0x5C0E0D03;
    static constexpr key_t kFcKey = 0x5C0E0D04;

    bcmtest::CallMgrKit calls;
    // Calls the call manager holds at once, two an I-CSCF call (its leg in
    // and its leg out); a test that keeps many set it with storeCalls first.
    xui32 callMgrCalls = 16;

    CallLdNodeTest(key_t dlgKey, key_t callKey, unsigned heldKinds)
        : LdNodeTest(BCSM_TYPE_call, callPICFunc, ZOVE_CALL_PIC_NUM, "call"), mDlgKey(dlgKey), mCallKey(callKey),
          mHeldKinds(heldKinds)
    {
        // The store's call table replicated into the mate's copy too.
        mSavedStoreSeams = {BcmIcscfCtxMgr::sAddTbl, BcmIcscfCtxMgr::sSync};
        BcmIcscfCtxMgr::sAddTbl = [](GssEntity*, key_t, xsize_t, xptrdiff_t) -> Boolean { return uTrue; };
        BcmIcscfCtxMgr::sSync = bcmtest::MateCopy::sync;
        storeTblId = kStoreTblId;
        // Never dereferenced: the seams stand for the replication client.
        storeGss = reinterpret_cast<GssEntity*>(0x1000);
    }
    // The node's ACK and BYE of a 2xx, one each, at peer from index from
    // on.
    void ackedAndEnded(LoopbackPeer& peer, size_t from, std::string* ack, std::string* bye)
    {
        std::vector<std::string> acks, byes;
        EXPECT_TRUE(loopUntil([&] {
            acks = peer.since(from, "ACK ");
            byes = peer.since(from, "BYE ");
            return !acks.empty() && !byes.empty();
        }, true)) << "the 2xx is neither acknowledged nor ended";
        ASSERT_EQ(acks.size(), 1u);
        ASSERT_EQ(byes.size(), 1u);
        *ack = acks[0];
        *bye = byes[0];
    }
    // While a reliable provisional answer of the node's waits for its
    // PRACK, the node's clock stands still in loopUntil: the test's peer,
    // which acknowledges it at once on the test's clock, is then never
    // later than T1 however slowly the machine runs (a resend writes its
    // line). advance() still turns it: a test of the resends drives them.
    bool nodeClockHeld() override
    {
        const SipDlgDataMgr* dm = calls.dialogs();
        const SipDlgTCtxUId* t = dm != nullptr ? dm->mTCtxUId : nullptr;
        for (xui32 pos = 0; t != nullptr && pos < t->mMaxBucketNum; pos++)
            if (t->mEntry[pos]->mIsUsed && t->mEntry[pos]->mBase.m1xxTrs != nullptr)
                return true;
        return false;
    }
    ~CallLdNodeTest() override
    {
        BcmIcscfCtxMgr::sAddTbl = mSavedStoreSeams.first;
        BcmIcscfCtxMgr::sSync = mSavedStoreSeams.second;
    }

    void startKits() override { startCalls(); }
    void stopKits() override { calls.stop(); }

    void startCalls()
    {
        ASSERT_NO_FATAL_FAILURE(
            calls.start(ent, bcmtest::kInstId, bcmtest::kClustId, mDlgKey, mCallKey, callMgrCalls));
    }

    // The node's shipped rows: set before SetUp, then startNodeRows() and
    // stopNodeRows() in the kits.
    void useNodeData() { node.cfg = std::string(ZOVE_TEST_DATA_DIR) + "/data/call/node_data.cfg"; }
    // The timer and release-cause rows in this process's segments; edit, when
    // given, changes rows before they are loaded.
    void startNodeRows(const std::function<void(std::vector<nodedata::Row>&)>& edit = nullptr)
    {
        std::vector<nodedata::Row> rows;
        std::string                why;
        ASSERT_TRUE(nodedata::read(NODE_ROWS_PATH, rows, &why)) << why;
        if (edit)
            edit(rows);
        ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
        ccOpenSysParaShm();
        gSysParaShm->mSetInitComplete();
        ASSERT_EQ(ccAttachFailCodeShm(nullptr, uTrue), uTrue);
        ccOpenFailCodeShm();
        gFailCodeShm->mSetInitComplete();
        ASSERT_TRUE(nodedata::load(rows, &why)) << why;
    }
    void stopNodeRows()
    {
        cctest::dropFailCodeShm();
        cctest::dropSysParaShm();
        utShmRemove(kFcKey);
        utShmRemove(kSysKey);
    }

    // REGISTER and MESSAGE beside the INVITE's call BCSM.
    void startRegTr()
    {
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM));
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_tr, trPICFunc, ZOVE_TR_PIC_NUM));
    }
    // The I-CSCF's kinds of session and the program's own choice of user;
    // with options, the OPTIONS service too (a peer's OPTIONS reported to
    // the routing block's shadow).
    void startServices(bool options)
    {
        ASSERT_EQ(sipAdpSetPlugIn(ent, zoveSelectFn), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(startRegTr());
        bcm->mNRSH.value = ipcAddrValue(0, 15, 1, 0x21, 0);
        bcm->mMyPhID.value = ipcAddrValue(0, 15, 1, 0x30, bcmtest::kInstId);
        if (options) {
            ASSERT_TRUE(bcm->mInitOpt());
        }
    }
    // Ends what startRegTr() and startServices() began; the call BCSM is the
    // base's.
    void stopServices()
    {
        if (bcm == nullptr)
            return;
        if (bcm->mOptMgr != nullptr)
            bcmOptDropMgr();
        for (B_bcsmType t : {BCSM_TYPE_reg, BCSM_TYPE_tr, BCSM_TYPE_opt}) {
            delete bcm->mBcsm[t];
            bcm->mBcsm[t] = nullptr;
        }
    }
    // The request checks and the decode-failure handler as the program's
    // start-up sets them; with strayAck, the ACK of a stray answer too.
    void startRequestChecks(bool strayAck)
    {
        ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
        ASSERT_EQ(sipCheckURIScheme(ent, uTrue), sipRtn_OK);
        if (strayAck) {
            ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
        }
        ASSERT_EQ(sipTpRegCbForDF(ent, bcmSipTpDecodeFailEvent), sipRtn_OK);
    }

    // The whole node as its start-up sets it: its rows, calls, kinds of
    // session and request checks; stopped by stopWholeNode().
    void startWholeNode()
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows());
        ASSERT_NO_FATAL_FAILURE(startCalls());
        ASSERT_NO_FATAL_FAILURE(startServices(false));
        ASSERT_NO_FATAL_FAILURE(startRequestChecks(false));
    }
    void stopWholeNode()
    {
        stopServices();
        calls.stop();
        stopNodeRows();
    }

    // What the node holds of the kinds the fixture counts, in HeldKind's order.
    std::vector<xui32> held()
    {
        const xui32        clust = bcmtest::kClustId;
        SipCallEntity*     ce = SipCallEntity::sInstance;
        SipCallCtxMgr*     cm = ce != nullptr && ce->mCallDataMgr != nullptr ? ce->mCallDataMgr->mCallCtxMgr : nullptr;
        SipDlgDataMgr*     dm = SipDlgDataMgr::sGetInstance();
        std::vector<xui32> h;
        if (mHeldKinds & kHeldContexts)
            h.push_back(store->mCallMgr->mGetHoldEleNum(clust));
        if (mHeldKinds & kHeldRequests)
            h.push_back(store->mTrMgr->mGetHoldEntryNum());
        if (mHeldKinds & kHeldOptions)
            h.push_back(bcm->mOptMgr->mHoldNum);
        if (mHeldKinds & kHeldCalls)
            h.push_back(cm != nullptr ? cm->mShmUId->mGetHoldEleNum(clust) : 0);
        if (mHeldKinds & kHeldDialogs)
            h.push_back(dm != nullptr && dm->mShm != nullptr ? dm->mShm->mShmUId->mGetHoldEleNum(clust) : 0);
        if (mHeldKinds & kHeldTrs)
            h.push_back(heldTrs());
        if (mHeldKinds & kHeldMateRows)
            h.push_back(bcmtest::MateCopy::inUse());
        return h;
    }
    xui32 heldAll()
    {
        xui32 n = 0;
        for (xui32 h : held())
            n += h;
        return n;
    }
    std::string heldText()
    {
        static const char* const kNames[] = {"contexts", "requests",     "OPTIONS",
                                             "calls",    "dialogs",      "transactions",
                                             "mate's rows"};
        std::vector<xui32>       h = held();
        std::string              t;
        size_t                   i = 0;
        for (size_t k = 0; k < sizeof(kNames) / sizeof(kNames[0]); k++)
            if (mHeldKinds & (1u << k)) {
                t += std::string(i != 0 ? ", " : "") + kNames[k] + " " + std::to_string(h[i]);
                i++;
            }
        return t;
    }

private:
    static constexpr xi32 kStoreTblId = 0x7B;
    std::pair<BcmIcscfCtxMgr::AddTblFn, GenShmChgdNotifyFn> mSavedStoreSeams;
    key_t    mDlgKey;
    key_t    mCallKey;
    unsigned mHeldKinds;
};

// The whole node as its start-up sets it, its S-CSCF routed on loopback.
class WholeNodeLdTest : public CallLdNodeTest {
protected:
    WholeNodeLdTest(key_t dlgKey, key_t callKey, unsigned heldKinds) : CallLdNodeTest(dlgKey, callKey, heldKinds)
    {
        useNodeData();
    }
    void startKits() override { ASSERT_NO_FATAL_FAILURE(startWholeNode()); }
    void stopKits() override { stopWholeNode(); }
    void answer(const IpcSent& s) override { answerRouted(s); }
};

} // namespace trtest
