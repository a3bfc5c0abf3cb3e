// A transmit manager on a timer wheel driven tick by tick, with a recording
// callback standing in for the OAM link.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/OAMA/Al/Al/AlMgTrs.h"
#include "UAllocCount.h"

namespace altest {

// One pack as the link received it.
struct Pack {
    // The destination named beside the buffer in the notification, not read from the pack's bytes.
    xui32              dmId;
    OaMsgPackHeader    head;
    std::vector<xuc8>  bytes; // the messages
    // A message without a body is entered as 0, so tags stays index for index in step with lens.
    std::vector<xuc8>  tags;  // first body byte of each message
    std::vector<xui32> lens;  // each message's 24 + mBodySize
};

// Plays the receiving end of the manager's notifications. The fixture hands its address over as
// the callback's user pointer, and sCb files what arrives: packs are cut into messages, other
// notifications become notes, and requests are copied as well. Only packs can be refused through
// failNext.
struct Link {
    std::vector<Pack> packs;
    int               failNext = 0; // sends to refuse
    OaRtn             failCode = oaRtnFail;
    std::vector<int>  libs;         // library value of every notification
    bool              quiet = false; // count only: allocates nothing
    // Counts only while quiet is set, and then every notification, whatever its kind.
    int               sent = 0;
    struct Note {
        int lib;
        int ntfy;
        // -1 for a kind that has neither.
        int val; // the state, or the request's local id
    };
    std::vector<Note>   notes; // every notification but packs
    std::vector<OalReq> reqs;  // copies of the requests notified

    static OaRtn sCb(OalLib lib, AlNtfy ntfy, AlNtfyParm* parm, AlUserPtr user)
    {
        Link* l = static_cast<Link*>(user);
        // Comes before everything else, so in quiet mode failNext is not consumed and nothing is
        // checked or stored.
        if (l->quiet) {
            l->sent++;
            return oaRtnSuccess;
        }
        // Recorded before a refusal is decided, so a refused pack still leaves its library value
        // here.
        l->libs.push_back(lib);
        if (ntfy != alNtfySndAppMsg) {
            int v = ntfy == alNtfyRegSt ? parm->mRegSt : ntfy == alNtfySvcSt ? parm->mSvcSt : -1;
            if (ntfy == alNtfyReqRpt) {
                v = (int)parm->mReqRpt->mId;
                l->reqs.push_back(*parm->mReqRpt);
            }
            l->notes.push_back({lib, ntfy, v});
            return oaRtnSuccess;
        }
        // A refused send uses up one count and leaves no entry in packs.
        if (l->failNext > 0) {
            l->failNext--;
            return l->failCode;
        }
        Pack p;
        p.dmId = parm->mSndAppMsg.mDmId.mValue;
        const xuc8* b = parm->mSndAppMsg.mBuff;
        memcpy(&p.head, b, sizeof(p.head));
        // The size in the pack header leaves out the 16 header bytes: one message of 24 + 8 bytes
        // gives mMsgSize 32 and mBuffLen 48.
        EXPECT_EQ(parm->mSndAppMsg.mBuffLen, p.head.mMsgSize + 16);
        p.bytes.assign(b + 16, b + 16 + p.head.mMsgSize);
        OaMsgPackWalker w;
        EXPECT_EQ(w.mInit(b, parm->mSndAppMsg.mBuffLen), uTrue);
        const xuc8* m;
        xui32       len;
        while (w.mNext(&m, &len) == uTrue) {
            p.lens.push_back(len);
            // Offset 24 is the first byte behind the message header. With len 24 it would already
            // belong to the next message or lie past the pack.
            p.tags.push_back(len > 24 ? m[24] : 0);
        }
        EXPECT_EQ(p.lens.size(), p.head.mMsgNum);
        l->packs.push_back(std::move(p));
        return oaRtnSuccess;
    }
};

// Fake time in nanoseconds, starting at 1000000 seconds. Both clock functions below derive from
// it, so world and timer agree on the time; tick() does not move it.
inline BkTTmClkHR gTrsClkNs = 1000000LL * 1000000000LL;
inline int trsClock(clockid_t, timespec* tp)
{
    tp->tv_sec = gTrsClkNs / 1000000000LL;
    tp->tv_nsec = gTrsClkNs % 1000000000LL;
    return 0;
}
inline void trsWorldClock(timeval* t)
{
    t->tv_sec = gTrsClkNs / 1000000000LL;
    t->tv_usec = (gTrsClkNs % 1000000000LL) / 1000;
}

// SetUp creates the world and the 100 msec timer and wires mg and dsb to link. A test then calls
// make() for the manager, queues messages built by m(), drives time with tick() and reads the
// outcome from link.
class TrsTest : public ::testing::Test {
protected:
    BkWorld*                   w = nullptr;
    BkTTmEntity*               root = nullptr;
    AlMg                       mg;
    AlMgDsb                    dsb;
    Link                       link;
    std::unique_ptr<xuc8[]>    tx{new xuc8[65536]};
    AlAppTxInfo                txInfo{nullptr, 65536};
    std::unique_ptr<OaMsgFmt>  msg{new OaMsgFmt()};
    std::unique_ptr<AlMgTrs>   trs;

    void SetUp() override
    {
        g_World = nullptr;
        gTrsClkNs = 1000000LL * 1000000000LL;
        // Both clocks go in before the world and timer are initialised, so that whatever those
        // calls read is already fake time.
        bkWorldSetClockFn(trsWorldClock);
        bkTTmSetClockFn(trsClock);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        opt.mIsUseSignalHandler = uFalse;
        char  a0[] = "altest";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &w), bkRtn_SUCCESS);
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        BkMTmEntity* ent = nullptr;
        ASSERT_EQ(bkWorldGetMTmEntity(w, &ent), bkRtn_SUCCESS);
        root = ent->mTTmEnt100Msec;
        txInfo.mBuff = tx.get();
        dsb.mMg = &mg;
        dsb.mNtfyCb.mCb = Link::sCb;
        dsb.mNtfyCb.mUserPtr = &link;
        mg.mDsbMnt = &dsb;
        mg.mBk = w;
        mg.mMyBlkPhy.mValue = 0x01020304;
    }
    void TearDown() override
    {
        // mg owns nothing of the fixture's.
        trs.reset();
        mg.mTrsMnt = nullptr;
        mg.mDsbMnt = nullptr;
        // A reference to the slot: a plain copy of the pointer would leave the array unchanged.
        for (AlMgLib*& h : mg.mLibMnt)
            h = nullptr;
        delete w;
        g_World = nullptr;
        bkWorldSetClockFn(nullptr);
        bkTTmSetClockFn(nullptr);
    }

    // A manager with one destination per setting; returns the first's entity.
    AlMgTrsEntity* make(std::vector<AlDmInfo> dms)
    {
        // The list borrows the storage of dms, which lives until make() returns. dms must hold at
        // least one entry, since dms[0] is read below.
        AlDmList list{(xui32)dms.size(), dms.data()};
        OaRtn    r = oaRtnFail;
        trs.reset(new AlMgTrs(&mg, &txInfo, &list, &r));
        EXPECT_EQ(r, oaRtnSuccess);
        EXPECT_EQ(trs->mIsValid, uTrue);
        mg.mTrsMnt = trs.get();
        return trs->mGetTrsEntity(&dms[0].mDmId);
    }
    static AlDmInfo dm(xui32 id, AlMsgBdlType type, xui32 opt = 0)
    {
        AlDmInfo d{};
        d.mDmId.mValue = id;
        d.mBdlInfo.mType = type;
        // Stored through mQSize whatever the bundling type is.
        d.mBdlInfo.uOpt.mQSize = opt;
        return d;
    }
    // The common message with bodySize bytes of tag.
    OaMsgFmt* m(xuc8 tag, xui32 bodySize = 8)
    {
        msg->mHeader.mType = oaMsgTypeNotify;
        msg->mHeader.mDstId.mBlk.mValue = 0x0A0B0C0D;
        msg->mHeader.mDstId.mMod = oaModIdAmTrc;
        msg->mHeader.mSrcId.mBlk.mValue = 0x01020304;
        msg->mHeader.mSrcId.mMod = oaModIdAlTrc;
        msg->mHeader.mBodySize = bodySize;
        // At most 64 bytes are filled: m(1, 100) announces a body of 100, and bytes 64 to 99 keep
        // what the buffer held. Each call rewrites the same message, so an earlier result does not
        // survive.
        memset(msg->mBody.mBuff, tag, bodySize < 64 ? bodySize : 64);
        return msg.get();
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, root->mSensorTimer);
    }
    // at() throws when fewer packs have arrived, which fails the test instead of reading outside
    // the vector.
    std::vector<xuc8> tagsOf(size_t i) const { return link.packs.at(i).tags; }
};

} // namespace altest
