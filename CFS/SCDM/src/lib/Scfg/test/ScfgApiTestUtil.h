// Helpers of the configuration store API tests: a segment filled by an
// in-process creator, the process-manager stand-in run as another process,
// and an event world whose 100 ms wheel the test turns slot by slot.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <memory>
#include <string>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "ScfgTestUtil.h"
#include "UTestSupport.h"

namespace scfgapitest {

using namespace scfgtest;

// Where the tables lie in the segment, for damage no writer would make.
constexpr xui32 kHostAt = 0x800;
constexpr xui32 kSubsysAt = 0x210000;
constexpr xui32 kBlkInfoAt = 0x225C00;
constexpr xui32 kLinkSetAt = 0x3E2000;
constexpr xui32 kSysParamAt = 0x45A400;
constexpr xui32 kBlkStsAt = 0x48AC00;

inline std::string myHost()
{
    char b[SCFG_NAME_LEN + 1] = {};
    gethostname(b, SCFG_NAME_LEN);
    return b;
}

// A segment on the test's key, its records added through a creator in this
// process; the API is closed again (every open) before the segment goes.
class ApiTest : public ::testing::Test {
protected:
    explicit ApiTest(key_t key) : mKey(key) {}

    void SetUp() override
    {
        z = std::make_unique<Zure>(mKey);
        ASSERT_TRUE(z->ok);
    }
    void TearDown() override
    {
        while (scfgIsOpen())
            scfgClose();
        z->unmapRaw();
        z.reset();
    }

    void open() { ASSERT_EQ(scfgOpen(), scfgRtnSucc); }

    // The host's block and instance lists as a process manager derives them.
    void addHost(xHostID id, const std::string& n, std::initializer_list<xBlockID> blks = {},
                 std::initializer_list<IpcID> insts = {})
    {
        static HostInfo h;
        h = host(id, n.c_str());
        for (xBlockID b : blks)
            h.mBlkIDList.mList[h.mBlkIDList.mCnt++] = b;
        for (IpcID i : insts)
            h.mIpcIDList.mList[h.mIpcIDList.mCnt++] = i;
        ASSERT_TRUE(z->mng.mSetHostInfo(h, uTrue));
    }
    void addBlock(xBlockID id, const char* n, xui32 maxInst, SCFG_BLK_PRIO prio = BLK_PRIO_NORM,
                  Boolean velna = uFalse)
    {
        BlkInfo b{};
        b.mID = id;
        name(b.mName, n);
        b.mMaxInst = maxInst;
        b.mMaxStamp = 10;
        b.mPrio = prio;
        b.mIsVelna = velna;
        for (xui32 i = 0; i <= maxInst && i < 256; i++)
            b.mPort[i] = (xui16)(9000 + i);
        ASSERT_TRUE(z->mng.mSetBlkInfo(b, uTrue));
    }
    void addInst(IpcID id, const char* n, SCFG_BLK_STS sts, xi32 pid = 0, xui16 port = 0)
    {
        BlkSts s = blkSts(id, n);
        s.mBlkSts = sts;
        s.mPid = pid;
        s.mPort = port;
        ASSERT_TRUE(z->mng.mSetBlkSts(s, uTrue));
    }
    void addLinkSet(xLinkSetID id, xHostID hid, xui32 type, BkIPvMode mode, const char* ip)
    {
        LinkSet l{};
        l.mID = id;
        snprintf(l.mName, sizeof(l.mName), "LS%u", (unsigned)id);
        l.mHostID = hid;
        l.mType = type;
        l.mIPvMode = mode;
        snprintf(l.mHostIP, sizeof(l.mHostIP), "%s", ip);
        snprintf(l.mHostIPMask, sizeof(l.mHostIPMask), "255.255.255.0");
        ASSERT_TRUE(z->mng.mSetLinkSet(l, uTrue));
    }
    void addParam(const char* n, const char* v)
    {
        SysParam p{};
        snprintf(p.mName, sizeof(p.mName), "%s", n);
        snprintf(p.mValue, sizeof(p.mValue), "%s", v);
        ASSERT_TRUE(z->mng.mSetSysParam(p, uFalse));
    }
    template <class T>
    T* table(xui32 at)
    {
        return reinterpret_cast<T*>(z->raw() + at);
    }

    key_t                 mKey;
    std::unique_ptr<Zure> z;
};

// --- The process-manager stand-in --------------------------------------------------

struct SimRun {
    int         rc;
    std::string out;
};

inline SimRun zure(const std::string& args)
{
    SimRun r{-1, ""};
    r.rc = utRunCmd(std::string(ZURE_SIM_PATH) + " " + args + " 2>&1", &r.out);
    return r;
}

// One "key=value" line of `zure-sim show`.
inline std::string showField(const std::string& inst, const std::string& key)
{
    SimRun      r = zure("show " + inst);
    std::string k = key + "=";
    size_t      at = r.out.find(k);
    if (r.rc != 0 || at == std::string::npos)
        return "<" + r.out + ">";
    size_t e = r.out.find('\n', at);
    return r.out.substr(at + k.size(), e == std::string::npos ? std::string::npos : e - at - k.size());
}

// A segment made by the stand-in from a description beside the tests,
// removed at the end.
class SimTest : public ::testing::Test {
protected:
    SimTest(key_t key, const char* cfg) : mKey(key), mCfg(cfg) {}

    void SetUp() override
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)mKey);
        setenv(SCFG_SHMKEY_ENV, b, 1);
        SimRun r = zure(std::string("up ") + ZOVE_TEST_DATA_DIR "/" + mCfg);
        ASSERT_EQ(r.rc, 0) << r.out;
    }
    void TearDown() override
    {
        while (scfgIsOpen())
            scfgClose();
        zure("down");
        unsetenv(SCFG_SHMKEY_ENV);
    }

    key_t       mKey;
    const char* mCfg;
};

// --- A world whose wheel the test turns ----------------------------------------------

inline BkWorld* newWorld()
{
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char     a0[] = "/usr/local/bin/zove";
    char*    argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    return bkWorldInit(bkWorld_Select, 1, argv, opt, &w) == bkRtn_SUCCESS ? w : nullptr;
}

inline void dropWorld(BkWorld* w)
{
    delete w;
    g_World = nullptr;
}

// n slots of the world's 100 ms wheel.
inline void turnWheel(BkWorld* w, int n)
{
    ASSERT_NE(w->mMTmEntity, nullptr);
    ASSERT_NE(w->mMTmEntity->mTTmEnt100Msec, nullptr);
    for (int i = 0; i < n; i++)
        bkTTmUnitTickHandle(w, w->mMTmEntity->mTTmEnt100Msec->mSensorTimer);
}

} // namespace scfgapitest
