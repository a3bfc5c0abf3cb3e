// Fixture of the stack tests: a select world on fake clocks, an entity in
// relay mode or socket mode, capturing callbacks and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTpEntity.h"

#include "UTestSupport.h"

namespace siptest {

// Makes sipMsgGetHoldNum fail while on: the store loses its message table.
inline void failHoldNum(bool on)
{
    static SipMsgUId* saved = nullptr;
    SipMsgFactory*    f = SipMsgFactory::sGetInstance();
    if (on && f->mMsgUId != nullptr) {
        saved = f->mMsgUId;
        f->mMsgUId = nullptr;
    } else if (!on && saved != nullptr) {
        f->mMsgUId = saved;
        saved = nullptr;
    }
}

// Releases every message still held.
inline void releaseMessages()
{
    failHoldNum(false);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    for (xi32 id = f->mMsgUId->mMinBucketIndex; id <= f->mMsgUId->mMaxBucketIndex; id++)
        if (f->mMsgUId->mIsUsed(id))
            sipMsgDelete((SipMsgId)id);
}

// Lines of the process log, in a file of the test's own.
class LogCapture : public ULogCapture {
public:
    LogCapture() : ULogCapture("siptp", LOG_INFO | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB3, MOD_APP | MOD_LIBPS) {}
};

struct Recv {
    std::string via;       // top Via as the store holds it
    std::string text;      // the text handed on
    SipTpInfo   info;
    xui32       bodyLen;
};

struct Event {
    bool       app;        // the application's function, else the transaction layer's
    SipTpId    id;
    SipTpState state;
    SipTpInfo  info;
};

struct Relayed {
    SipTpId     id;
    SipTpInfo   info;
    std::string text;
};

inline std::vector<Recv>    gRecv;
inline std::vector<Event>   gEvents;
inline std::vector<Relayed> gRelayed;
inline std::vector<Relayed> gDecodeFails;

inline void onRecv(SipEntity*, SipMsgId msgId, SipTpInfo info, xc8* pMsg, xui32 len)
{
    Recv r;
    SipMsgHdrValue v{nullptr, 0};
    xc8 via[] = "Via";
    if (sipMsgGetHdrValue(msgId, via, &v, 0) == sipRtn_OK)
        r.via.assign(v.mValue, v.mLength);
    SipMsgBody b{nullptr, 0};
    sipMsgGetBody(msgId, &b);
    r.bodyLen = b.mLength;
    r.text.assign(pMsg, len);
    r.info = info;
    gRecv.push_back(r);
    sipMsgDelete(msgId);
}

inline void onAppEvent(SipEntity*, SipTpId id, SipTpState st, SipTpInfo info)
{
    gEvents.push_back({true, id, st, info});
}

inline void onTrsEvent(SipEntity*, SipTpId id, SipTpState st, SipTpInfo info)
{
    gEvents.push_back({false, id, st, info});
}

inline void onRelay(SipEntity*, SipTpId id, SipTpInfo info, xc8* pMsg, xui32 len)
{
    gRelayed.push_back({id, info, std::string(pMsg, len)});
}

inline void onDecodeFail(SipEntity*, SipTpId id, SipTpInfo info, xc8* pMsg, xui32 len)
{
    gDecodeFails.push_back({id, info, std::string(pMsg, len)});
}

inline void trsRecvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
inline void trsEventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

// The timer service's clock, and the world's: neither moves by itself.
inline BkTTmClkHR gClkNs = 1000000LL * 1000000000LL;
inline int fakeTTmClock(clockid_t, timespec* tp)
{
    tp->tv_sec = gClkNs / 1000000000LL;
    tp->tv_nsec = gClkNs % 1000000000LL;
    return 0;
}
inline void fakeWorldClock(timeval* t) { *t = timeval{1700000000, 0}; }

inline int      gPasses = 0;
inline int      gStopAfter = 1;
inline BkWorld* gRunWorld = nullptr;
// Real descriptors, no waiting; the loop stops after the passes asked for.
inline int pollSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    timeval zero{0, 0};
    int rc = select(nfds, rd, wr, ex, &zero);
    int e = errno;
    if (++gPasses >= gStopAfter && gRunWorld != nullptr)
        gRunWorld->running = uFalse;
    errno = e;
    return rc;
}

inline SipTpInfo tpInfo(SipProtocol p, const char* loc, xui16 lport, const char* rem, xui16 rport,
                        xui8 clust = 0)
{
    SipTpInfo i;
    memset(&i, 0, sizeof(i));
    i.mProtocol = p;
    auto fill = [](SipAddress& a, const char* h, xui16 port) {
        if (h == nullptr)
            return;
        snprintf(a.mHost.mValue, sizeof(a.mHost.mValue), "%s", h);
        a.mHost.mType = strchr(h, ':') != nullptr ? sipHostType_IPv6
                        : (h[0] >= '0' && h[0] <= '9') ? sipHostType_IPv4
                                                       : sipHostType_Domain;
        a.mPort = port;
    };
    fill(i.mLocalAddr, loc, lport);
    fill(i.mRemoteAddr, rem, rport);
    i.mClusterId = clust;
    return i;
}

class StackTest : public ::testing::Test {
protected:
    BkWorld*     w = nullptr;
    SipEntity*   ent = nullptr;
    BkTTmEntity* root = nullptr;
    SipCapaInfo  capa{};

    void SetUp() override
    {
        g_World = nullptr;
        gClkNs = 1000000LL * 1000000000LL;
        bkTTmSetClockFn(fakeTTmClock);
        bkWorldSetClockFn(fakeWorldClock);
        bkWorldSetSelectFn(pollSelect);
        releaseMessages();
        gRecv.clear();
        gEvents.clear();
        gRelayed.clear();
        gDecodeFails.clear();
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/zove";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &w), bkRtn_SUCCESS);
        memset(&capa, 0, sizeof(capa));
        capa.mInitTpNum = 4;
        capa.mInitTrsNum = 8;
    }
    void TearDown() override
    {
        if (ent != nullptr)
            sipTerm(ent);
        ent = nullptr;
        gRunWorld = nullptr;
        delete w;
        g_World = nullptr;
        bkTTmSetClockFn(nullptr);
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
    }

    // An entity whose decoded messages reach onRecv.
    void makeEntity(bool relay)
    {
        ASSERT_EQ(sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, &ent), sipRtn_OK);
        ent->mTpEntity->mTpRecvFn = onRecv;
        ent->mTpEntity->mTpEventFn = onTrsEvent;
        if (relay) {
            ASSERT_EQ(sipSetRelay(ent, onRelay, 3), sipRtn_OK);
            SipTpId id = 0;
            ASSERT_EQ(sipMakeRelayTp(ent, &id), sipRtn_OK);
        }
        ASSERT_NO_FATAL_FAILURE(findWheel());
    }

    // The world's 100 ms wheel, which the stack's timers hang from.
    void findWheel()
    {
        BkMTmEntity* mt = nullptr;
        ASSERT_EQ(bkWorldGetMTmEntity(w, &mt), bkRtn_SUCCESS);
        root = mt->mTTmEnt100Msec;
        ASSERT_NE(root, nullptr);
    }

    // n slots of the 100 ms wheel.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, root->mSensorTimer);
    }

    void pump(int passes)
    {
        gStopAfter = gPasses + passes;
        gRunWorld = w;
        ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);
    }

    // Loop passes until pred holds, 20 s of real time at most: only a
    // failure waits that long. Stream connections retry from world timers,
    // which need the real clock; the wheel is then no longer driven by the
    // test alone.
    template <class P>
    bool pumpUntil(P pred, bool realClock = false)
    {
        if (realClock)
            bkWorldSetClockFn(nullptr);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred() && std::chrono::steady_clock::now() < end) {
            pump(1);
            if (!pred())
                usleep(1000);
        }
        bkWorldSetClockFn(fakeWorldClock);
        return pred();
    }

    SipRtn push(const std::string& text, SipTpInfo info)
    {
        return sipTpPushMsg(ent, info, const_cast<xc8*>(text.data()), (xui32)text.size());
    }
};

inline std::string request(const std::string& method, const std::string& via,
                           const std::string& extra = "")
{
    return method + " sip:bob@example.com SIP/2.0\r\nVia: " + via +
           "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: c1\r\n"
           "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

inline std::string response(int code, const std::string& method, const std::string& via)
{
    return "SIP/2.0 " + std::to_string(code) + " Whatever\r\nVia: " + via +
           "\r\nFrom: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>;tag=2\r\n"
           "Call-ID: c1\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

} // namespace siptest
