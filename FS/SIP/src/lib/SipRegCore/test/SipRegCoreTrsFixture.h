// Fixture of the registrar tests on the stack's transaction kit: a relay
// entity whose select function gives REGISTERs to the registration core,
// the core's callbacks registered by hand, a registration segment of the
// test's own key, a recording user that answers with commands, and the
// rows the pool reported as changed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "FS/SIP/SipRegCore/SipRegTrs.h"
#include "SipTrsTestUtil.h"
#include "UTestSupport.h"

namespace regcoretest {

// Each test removes the segment of this key both before and after it runs, so rows left by an
// aborted run are not attached by the next.
constexpr key_t kKey = 0x5E6C0301;
constexpr xui8  kClust = 0;

// One call of the user handler. State and reason are copied when the event arrives, because a
// later command may change the binding or give it back before the test looks.
struct UserEvt {
    SipRegBindId    id;
    SipRegBindEvt   evt;
    SipMsgId        msgId;
    bool            hasTp;
    std::string     text;
    SipRegBindState state; // the binding's when the user heard it
    SipRegDeRegRsn  rsn;
};
inline std::vector<UserEvt>         gUser;
inline std::vector<xui32>           gUpdates; // rows reported as changed
inline std::vector<SipRegBindId>    gRegTraces;
inline std::vector<std::string>     gRegTraceTexts;
inline std::vector<std::string>     gUnusualTexts;
inline std::vector<SipRegBindId>    gRemoved;

// Looks the binding up again by its id inside the callback. An id that finds nothing is recorded
// with the two _Max values, so a test can tell it from a real state, and a null text becomes an
// empty string.
inline void onUser(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo* pTp, xc8* pEnc, xui32 len)
{
    SipRegBindCtx* b = nullptr;
    bool           found = sipRegFindBindCtx(id, &b) && b != nullptr;
    gUser.push_back({id, evt, msgId, pTp != nullptr, pEnc != nullptr ? std::string(pEnc, len) : std::string(),
                     found ? b->bindState : sipRegBindState_Max, found ? b->deRegRsn : sipRegDeRegRsn_Max});
}
inline void onRegTrace(SipRegBindId id, SipTraceInfo t)
{
    gRegTraces.push_back(id);
    gRegTraceTexts.emplace_back(t.mEncMsg, t.mEncMsgLen);
}
inline void onUnusual(SipEntity*, SipTraceInfo t) { gUnusualTexts.emplace_back(t.mEncMsg, t.mEncMsgLen); }
inline void onRemove(SipRegBindId id) { gRemoved.push_back(id); }

inline Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
// Takes the place of the change notification and accepts each call. Just updates are kept, by row
// index, so gUpdates compares directly with rowOf(id).
inline Boolean sync(void*, void* info)
{
    const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
    if (c->mOp == genShmOp_Update)
        gUpdates.push_back(c->mIndex);
    return uTrue;
}

inline bool gRegToApp = false; // the kit's application user takes REGISTERs
// The method starts as EXTENSION, so unless sipMsgGetType reports a REGISTER the transaction goes
// to the application user.
inline SipUserType selectReg(SipEntity*, SipTrsId, SipTpInfo, SipMsgId msgId)
{
    SipMethod m = sipMethod_EXTENSION;
    sipMsgGetType(msgId, &m, nullptr, nullptr);
    return m == sipMethod_REGISTER && !gRegToApp ? sipUserType_RegCore : sipUserType_App;
}

// The wall clock stands still, which makes expiry times exact: 3600 s granted gives 1700003600 s
// and 250000 us however long the test runs.
inline int fakeWall(timeval* tv)
{
    *tv = timeval{1700000000, 250000};
    return 0;
}

// One REGISTER from the template of test/data/register.
struct Reg {
    std::string user = "bob";
    std::string callId = "call-1";
    int         cseq = 1;
    std::string contact = "<sip:bob@10.0.0.2:5062>";
    std::string extra; // header lines, each ending in CRLF
};

inline std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a value that holds the marker itself is not
    // expanded again. The marker must not be empty, since an empty text matches everywhere and the
    // loop would not end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class RegTrs : public siptest::TrsTest {
protected:
    SipRegEntity*          reg = nullptr;
    SipRegDataMgr*         dm = nullptr;
    // Both static hooks are saved when the fixture is constructed, before SetUp replaces them, and
    // TearDown puts them back for the tests that follow in the same process.
    SipRegCtxMgr::AddTblFn savedAdd = SipRegCtxMgr::sAddTbl;
    GenShmChgdNotifyFn     savedSync = SipRegCtxMgr::sSync;
    int                    branch = 0;

    void SetUp() override
    {
        TrsTest::SetUp();
        capa.mInitTrsNum = 64;
        // A failed ASSERT inside start() leaves just start(), so this wrapper is what ends SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(start());
        sipUtilSetTimeOfDayFn(fakeWall);
        gUser.clear();
        gUpdates.clear();
        gRegTraces.clear();
        gRegTraceTexts.clear();
        gUnusualTexts.clear();
        gRemoved.clear();
        gRegToApp = false;
        utShmRemove(kKey);
        // The two hooks have to be in place before mInitialize below, which gets a handler that is
        // no real client.
        SipRegCtxMgr::sAddTbl = addTbl;
        SipRegCtxMgr::sSync = sync;
        SipCapaInfo c{};
        // Room for eight bindings, so the tests that register in a long loop remove each binding
        // before the next case.
        c.mMaxBindNum = 8;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = 0x21FF0301;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mCreateShm = uTrue;
        // Static, so the address kept in mGssHandler stays valid after SetUp returns.
        static char fakeGss;
        c.mGssHandler = &fakeGss; // the seams above stand for the client
        reg = new SipRegEntity();
        dm = new SipRegDataMgr();
        ASSERT_TRUE(dm->mInitialize(&c));
        reg->mRegDataMgr = dm;
        reg->mSipEntity = ent;
        reg->mClustCnt = 1;
        reg->mClustInfo[0].mId = kClust;
        ASSERT_EQ(sipRegGetDefaultParm(&reg->mRcParm), sipRtn_OK);
        reg->mRegEvtHandler = onUser;
        reg->mRegTrcHandler = onRegTrace;
        reg->mRegCtxRemoveHandler = onRemove;
        ASSERT_EQ(sipAdpSetPlugIn(ent, selectReg), sipRtn_OK);
        // The registration entity goes along as the user argument; tests that call these two
        // callbacks directly pass the same pointer last.
        ASSERT_EQ(sipAdpSetUser(ent, sipUserType_RegCore, sipRegTrsRecvFn, sipRegTrsEventFn, reg), sipRtn_OK);
        ASSERT_EQ(sipTrsSetTraceFn(ent, sipRegTrsTraceFn, sipUserType_RegCore), sipRtn_OK);
        ASSERT_EQ(sipSetUnusualTraceFn(ent, onUnusual), sipRtn_OK);
    }
    // Runs even when an ASSERT ended SetUp early, hence the null checks. The pool is terminated
    // before its segment is removed.
    void TearDown() override
    {
        if (dm != nullptr)
            dm->mTerminate();
        delete dm;
        // The data manager is already deleted here, so the entity must not keep a pointer to it
        // while it is destroyed.
        if (reg != nullptr)
            reg->mRegDataMgr = nullptr;
        delete reg;
        SipRegCtxMgr::sAddTbl = savedAdd;
        SipRegCtxMgr::sSync = savedSync;
        utShmRemove(kKey);
        TrsTest::TearDown();
    }

    static const std::string& tmpl()
    {
        // Read once per process. A file that cannot be opened gives an empty text, not an error at
        // this point.
        static std::string t = [] {
            std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/register/register.sip", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }();
        return t;
    }

    std::string text(const Reg& r)
    {
        std::string s = tmpl();
        // Each call takes a new branch (b1, b2 and so on), so the same Reg sent twice makes two
        // transactions and not a retransmission. A test that compares the received text must keep
        // the string it sent.
        s = replaceAll(s, "@BRANCH@", "b" + std::to_string(++branch));
        s = replaceAll(s, "@USER@", r.user);
        s = replaceAll(s, "@CALLID@", r.callId);
        s = replaceAll(s, "@CSEQ@", std::to_string(r.cseq));
        s = replaceAll(s, "@CONTACT@", r.contact);
        return replaceAll(s, "@EXTRA@", r.extra);
    }

    void push(const Reg& r, xui8 clust = kClust)
    {
        std::string t = text(r);
        // A failure here returns from push() alone; the calling test runs on.
        ASSERT_EQ(sipTpPushMsg(ent, info(sipProtocol_udp, clust), t.data(), (xui32)t.size()), sipRtn_OK);
    }

    // The status code follows the eight characters of "SIP/2.0 ", so "SIP/2.0 401 ..." gives 401.
    // Shorter texts give 0.
    static int code(const siptest::Sent& s) { return s.text.size() > 11 ? atoi(s.text.c_str() + 8) : 0; }
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const siptest::Sent& s : siptest::gSent)
            out.push_back(code(s));
        return out;
    }
    // The reference points into gSent and is void once that list grows or is cleared; copy the
    // text if more will be sent.
    const std::string& lastSent() const
    {
        static const std::string none;
        return siptest::gSent.empty() ? none : siptest::gSent.back().text;
    }

    // Gone, or left to absorb retransmissions until its timer deletes it.
    bool ended(SipTrsId trsId) const
    {
        SipTrs* t = te->mFindTrs(trsId);
        return t == nullptr || t->mDoDelete;
    }

    static SipRegBindCtx* find(SipRegBindId id)
    {
        SipRegBindCtx* b = nullptr;
        return sipRegFindBindCtx(id, &b) ? b : nullptr;
    }
    // The unique part of a binding id counts from 1 and rows from 0, so unique id 1 is row 0.
    static xui32 rowOf(SipRegBindId id) { return sipRegGetUId(id) - 1; }
    static xui32 bindings()
    {
        xui32 n = 0;
        sipRegGetBindCnt(kClust, &n);
        return n;
    }

    // A command as the registrar's user gives it; msg 0 lets the machine
    // build the response.
    static SipRtn cmd(SipRegBindId id, xui32 evtId, xui16 rspCode = 0, SipMsgId msg = 0)
    {
        SipRegBindCtx* b = find(id);
        if (b == nullptr)
            return sipRtn_NotExist;
        SipRegEvt e;
        memset(&e, 0, sizeof(e));
        e.evtId = evtId;
        e.rspCode = rspCode;
        e.msgId = msg;
        sipRegBindBSM(&e, b);
        // The machine returns its result in the event. The binding is not read after the run,
        // since the run may have removed it.
        return e.rslt;
    }
    static SipRtn timerEvt(SipRegBindId id, xui32 evtId) { return cmd(id, evtId); }

    // The last user event's binding once a REGISTER was pushed.
    SipRegBindId lastId() const { return gUser.empty() ? 0 : gUser.back().id; }

    // A binding taken to Registered: REGISTER, Registering, AcceptBinding.
    SipRegBindId registered(const Reg& r)
    {
        size_t before = gUser.size();
        push(r);
        // Exactly one new event is accepted, so a REGISTER that was refused, or that matched an
        // existing binding, returns 0. Callers have to check for 0 before using the id.
        if (gUser.size() != before + 1 || gUser.back().evt != sipRegBindEvt_Registering)
            return 0;
        SipRegBindId id = gUser.back().id;
        if (cmd(id, sipRegCmdEvt_AcceptBinding, 200) != sipRtn_OK)
            return 0;
        SipRegBindCtx* b = find(id);
        return b != nullptr && b->bindState == sipRegBindState_Registered ? id : 0;
    }
};

} // namespace regcoretest
