// Fixture of the transaction tests: an entity in relay mode whose handlers
// record what the transaction layer hands to each SIP user.
#pragma once

#include "SipTpTestUtil.h"

#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace siptest {

// Drives a transaction entity in relay mode and keeps what it hands out in globals: the handlers
// append a UserCall to gCalls, the relay send function appends to gSent, and the entries carry
// gNowMs. run() advances that clock before each wheel tick, so a stamp names the slot that made
// the call. The handlers are plain functions without a fixture pointer, hence the globals, which
// SetUp and TearDown put back between tests. A test calls start() before the other helpers,
// because they work through te and ent.
struct UserCall {
    SipUserType who;
    char        kind;   // 'r' receive, 'e' event, 't' trace
    SipTrsId    trsId;
    SipMsgId    msgId;
    SipTrsEvent event;
    SipTrsState state;
    SipTraceInfo trace;
    std::string text;
    std::string topVia;   // a received request's: as the store holds it
    std::string body;     // a received message's stored body
    void*       userPtr;
    xi64        atMs;   // wheel time of the call
};

inline std::vector<UserCall> gCalls;
inline xi64                  gNowMs = 0;
inline SipUserType           gSelect = sipUserType_App;
inline int                   gSelectCalls = 0;
// Keeps 99 until selectFn overwrites it, so a selector that was handed id 0 differs from one that
// never ran.
inline SipTrsId              gSelectTrsId = 99;
// A handler that deletes the transaction it is told about, by force.
inline bool                  gDeleteInEvent = false;
inline SipEntity*            gEnt = nullptr;

// The user type is a template argument, so each instance is its own plain function and the record
// tells which user was called.
template <SipUserType U>
void recvOf(SipEntity*, SipTrsId trsId, SipMsgId msgId, SipTpInfo, xc8* pMsg, xui32 len, void* ptr)
{
    UserCall c{};
    c.who = U;
    c.kind = 'r';
    c.trsId = trsId;
    c.msgId = msgId;
    // A null message is recorded as empty text and its length is ignored.
    c.text.assign(pMsg != nullptr ? pMsg : "", pMsg != nullptr ? len : 0);
    // The header and body are copied by length while the handler runs; a failed lookup leaves the
    // string empty.
    SipMsgHdrValue v{nullptr, 0};
    xc8            via[] = "Via";
    if (sipMsgGetHdrValue(msgId, via, &v, 0) == sipRtn_OK)
        c.topVia.assign(v.mValue, v.mLength);
    SipMsgBody b{nullptr, 0};
    if (sipMsgGetBody(msgId, &b) == sipRtn_OK && b.mValue != nullptr)
        c.body.assign(b.mValue, b.mLength);
    c.userPtr = ptr;
    c.atMs = gNowMs;
    gCalls.push_back(c);
}

template <SipUserType U>
void eventOf(SipEntity* pEntity, SipTrsId trsId, SipTpInfo, SipTrsEvent ev, SipTrsState st,
             void* ptr)
{
    UserCall c{};
    c.who = U;
    c.kind = 'e';
    c.trsId = trsId;
    c.event = ev;
    c.state = st;
    c.userPtr = ptr;
    c.atMs = gNowMs;
    gCalls.push_back(c);
    // The record is pushed first, so it stands before the forced deletion can lead to further
    // calls.
    if (gDeleteInEvent)
        sipTermTrs(pEntity, trsId, uTrue);
}

template <SipUserType U>
void traceOf(SipEntity*, SipTrsId trsId, SipTraceInfo info, SipMsgId msgId)
{
    UserCall c{};
    c.who = U;
    c.kind = 't';
    c.trsId = trsId;
    c.msgId = msgId;
    c.trace = info;
    c.text.assign(info.mEncMsg, info.mEncMsgLen);
    c.atMs = gNowMs;
    gCalls.push_back(c);
}

struct Sent {
    xi64        atMs;
    SipTpInfo   info;
    std::string text;
};
inline std::vector<Sent> gSent;

inline void relayTimed(SipEntity*, SipTpId, SipTpInfo info, xc8* pMsg, xui32 len)
{
    gSent.push_back({gNowMs, info, std::string(pMsg, len)});
}

inline SipUserType selectFn(SipEntity*, SipTrsId trsId, SipTpInfo, SipMsgId)
{
    gSelectCalls++;
    gSelectTrsId = trsId;
    return gSelect;
}

class TrsTest : public StackTest {
protected:
    SipTrsEntity*         te = nullptr;
    std::vector<SipMsgId> msgs;
    int                   appPtr = 0;

    void SetUp() override
    {
        StackTest::SetUp();
        gCalls.clear();
        gSent.clear();
        gNowMs = 0;
        gSelect = sipUserType_App;
        gSelectCalls = 0;
        gSelectTrsId = 99;
        gDeleteInEvent = false;
        // Has to be set before start() passes capa to sipInit; a test wanting another capacity
        // changes it in between.
        capa.mInitTrsNum = 16;
    }
    void TearDown() override
    {
        for (SipMsgId id : msgs)
            sipMsgDelete(id);
        msgs.clear();
        // The clock function is set without an entity, so one installed by a test would otherwise
        // outlast it.
        sipUtilSetTimeOfDayFn(nullptr);
        gEnt = nullptr;
        StackTest::TearDown();
    }

    void start()
    {
        ASSERT_EQ(sipInit(w, recvOf<sipUserType_App>, eventOf<sipUserType_App>, &capa, &appPtr,
                          &ent),
                  sipRtn_OK);
        ASSERT_EQ(sipSetRelay(ent, relayTimed, 3), sipRtn_OK);
        SipTpId id = 0;
        ASSERT_EQ(sipMakeRelayTp(ent, &id), sipRtn_OK);
        // A fatal assertion inside a helper returns from that helper only; the wrapper makes
        // start() stop as well.
        ASSERT_NO_FATAL_FAILURE(findWheel());
        te = ent->mTrsEntity;
        gEnt = ent;
    }

    // Wheel slots of 100 ms, with the handlers' time stamp kept current.
    void run(xi64 ms)
    {
        // Only whole slots pass: run(250) ticks twice and moves gNowMs by 200, and run(99) does
        // nothing.
        for (xi64 i = 0; i < ms / 100; i++) {
            gNowMs += 100;
            tick(1);
        }
    }

    // Transactions the entity still holds.
    xui32 liveTrs() const
    {
        xui32 live = 0;
        te->mGetLoad(nullptr, &live, nullptr);
        return live;
    }

    // TearDown deletes the id, so a message that sipTrsSend will consume must be decoded
    // separately.
    SipMsgId msg(const std::string& text)
    {
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK)
            << text;
        msgs.push_back(id);
        return id;
    }

    // A server transaction for a received request, keyed as the receive
    // path keys it.
    SipTrs* server(const std::string& text, SipProtocol p = sipProtocol_udp, xui8 clust = 0)
    {
        SipMsgId id = msg(text);
        SipTrs*  t = nullptr;
        EXPECT_EQ(te->mCreateTrs(info(p, clust), &t, uFalse, nullptr), sipRtn_OK);
        // EXPECT_EQ does not end the function, so a failed creation has to be caught before t is
        // used.
        if (t == nullptr)
            return nullptr;
        // The record is filled in by hand because no packet has passed through the entity; mSetPID
        // then keys it from the same message.
        sipMsgGetType(id, &t->mMsgInfo.mMethod, nullptr, nullptr);
        t->mUserType = sipUserType_App;
        EXPECT_EQ(te->mSetPID(t->mTrsIdx, id), sipRtn_OK);
        return t;
    }

    // A client transaction of the given method with text stored as if sent.
    SipTrs* client(SipMethod m, SipProtocol p = sipProtocol_udp, const std::string& text = "REQ")
    {
        // The text goes to mKeepText undecoded, so it need not be a SIP message: the default is
        // the three bytes REQ.
        SipTrsId id = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(p), nullptr, &id, sipUserType_App), sipRtn_OK);
        SipTrs* t = te->mFindTrs(id);
        if (t != nullptr) {
            t->mMsgInfo.mMethod = m;
            store(t, text);
        }
        return t;
    }

    static void store(SipTrs* t, const std::string& text)
    {
        EXPECT_EQ(t->mKeepText(text.data(), (xui32)text.size()), sipRtn_OK);
    }

    static SipTpInfo info(SipProtocol p, xui8 clust = 0)
    {
        return tpInfo(p, "10.0.0.1", 5060, "10.0.0.2", 5062, clust);
    }

    std::vector<UserCall> calls(char kind) const
    {
        std::vector<UserCall> out;
        for (const UserCall& c : gCalls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
};

// The default sentBy equals the remote address in info(). The Via says UDP whatever protocol the
// transaction itself was given.
inline std::string invite(const std::string& branch, const std::string& sentBy = "10.0.0.2:5062",
                          const std::string& method = "INVITE")
{
    return request(method, "SIP/2.0/UDP " + sentBy + ";branch=" + branch);
}

} // namespace siptest
