// Helpers of the load-distributor client tests: a node made by the test
// (configuration segment and HA view written by in-process creators on keys
// of the test's own) and a client whose events and messages are recorded.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CFS/HA/Ha/Ha.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"
#include "HaTestUtil.h"
#include "ScfgTestUtil.h"

namespace sldct {

constexpr xBlockID kOwnBlk = 7;    // ZOVE, as in the HA node description
constexpr xBlockID kLdBlk = 40;
constexpr xBlockID kLpBlk = 41;
constexpr xVClustID kLdVc = 1;     // the HA node description's cluster 1

struct NodeCfg {
    std::string                        ld = "ISLD";
    std::string                        lp = "ISLP";
    xui32                              lpInst = 2;
    std::map<std::string, std::string> params;
    // Virtual IPs of the distributor's cluster, in order; "" is an id the
    // view does not know.
    std::vector<std::string>           vips = {"127.0.0.1"};
};

// The node: this host (id 1, inter-process address 127.0.0.1) with the own
// block and the distributor's blocks, and the HA view of the node
// description whose cluster 1 carries the given virtual IPs.
class Node {
public:
    bool make(key_t key, const NodeCfg& c)
    {
        z = std::make_unique<scfgtest::Zure>(key);
        if (!z->ok)
            return false;
        HostInfo h = scfgtest::host(1, hatest::myHost().c_str());
        if (!z->mng.mSetHostInfo(h, uTrue))
            return false;
        LinkSet l{};
        l.mID = 1;
        snprintf(l.mName, sizeof(l.mName), "IPC1");
        l.mHostID = 1;
        l.mType = SCFG_LINKSET_TYPE_IPC;
        l.mIPvMode = bkIPvModeV4;
        snprintf(l.mHostIP, sizeof(l.mHostIP), "127.0.0.1");
        snprintf(l.mHostIPMask, sizeof(l.mHostIPMask), "255.0.0.0");
        if (!z->mng.mSetLinkSet(l, uTrue))
            return false;
        if (!block(kOwnBlk, "ZOVE", 0) || !block(kLdBlk, c.ld.c_str(), 0) ||
            (!c.lp.empty() && !block(kLpBlk, c.lp.c_str(), c.lpInst)))
            return false;
        // The HA view on a key of the test's own, named by the store.
        ShmKeyInfo hk{};
        snprintf(hk.mName, sizeof(hk.mName), "HA_SHMKEY");
        hk.mKey = (xui32)(key + 0x100);
        if (!z->mng.mSetShmKeyInfo(hk, uTrue))
            return false;
        for (auto& [n, v] : c.params) {
            SysParam p{};
            snprintf(p.mName, sizeof(p.mName), "%s", n.c_str());
            snprintf(p.mValue, sizeof(p.mValue), "%s", v.c_str());
            if (!z->mng.mSetSysParam(p, uFalse))
                return false;
        }

        haClose();
        haUtilConfigReset();
        auto        vars = hatest::nodeVars();
        std::string list;
        for (size_t i = 0; i < c.vips.size(); i++) {
            if (c.vips[i].empty())
                continue;
            std::string n = "v" + std::to_string(10 + i);
            list += (list.empty() ? "" : " ") + n;
            vars["V_" + n] = std::to_string(10 + i) + " " + c.vips[i] + " 255.0.0.0 1 1 7";
        }
        vars["X_VIP_L"] = list;
        vars.erase("V_v5");
        vars.erase("V_v6");
        env = std::make_unique<hatest::Env>(vars);
        ha = std::make_unique<HaShm>(uTrue, key + 0x100);
        if (!ha->mIsValid || !ha->mInitLoading())
            return false;
        // The cluster's list in the given order, unknown ids where asked.
        HaVClust* vc = ha->mGetVClust(kLdVc, nullptr);
        if (vc == nullptr)
            return false;
        vc->mVIPNum = (xui32)c.vips.size();
        for (size_t i = 0; i < c.vips.size(); i++)
            vc->mVIPID[i] = c.vips[i].empty() ? 99 : (xui32)(10 + i);
        return true;
    }

    void drop()
    {
        while (scfgIsOpen())
            scfgClose();
        haClose();
        haUtilConfigReset();
        ha.reset();
        env.reset();
        hatest::Env::clearAll();
        if (z)
            z->unmapRaw();
        z.reset();
    }
    ~Node() { drop(); }

    std::unique_ptr<scfgtest::Zure> z;

private:
    bool block(xBlockID id, const char* n, xui32 maxInst)
    {
        BlkInfo b{};
        b.mID = id;
        scfgtest::name(b.mName, n);
        b.mMaxInst = maxInst;
        b.mMaxStamp = 10;
        b.mPrio = BLK_PRIO_NORM;
        return z->mng.mSetBlkInfo(b, uTrue) == uTrue;
    }

    std::unique_ptr<hatest::Env> env;
    std::unique_ptr<HaShm>       ha;
};

// What the owner of a client sees.
struct Owner {
    std::vector<SldcEventType> events;
    std::vector<std::string>   msgs;      // each frame handed over, whole
    std::vector<bool>          sipOk;     // per type-19 frame: the check's verdict

    static void onMsg(SldcEntity*, SldMsg* msg, void* user)
    {
        Owner* o = static_cast<Owner*>(user);
        o->msgs.emplace_back(reinterpret_cast<char*>(msg), SLD_MSG_HEAD_LEN + msg->mHead.mLen);
        if (msg->mHead.mMsgType == sldMsgTypeInSIPMsg)
            o->sipOk.push_back(sldChkInSIPMsg(msg) == uTrue);
    }
    static void onEvent(SldcEntity*, SldcEventType ev, void* user) { static_cast<Owner*>(user)->events.push_back(ev); }

    SldcInitInfo info(BkWorld* world, xInstID myInst = 0, SldPrcType type = sldPrcTypeSIPFS)
    {
        SldcInitInfo i;
        memset(&i, 0, sizeof(i));
        i.mWorld = world;
        i.mType = type;
        i.mIMSEntType = sldIMSEntityICSCF;
        snprintf(i.mMyBlk.mBlkName, sizeof(i.mMyBlk.mBlkName), "ZOVE");
        i.mMyBlk.mVCID = 0;
        i.mMyBlk.mInstID = myInst;
        snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "ISLD");
        i.mSIPLD.mVCID = kLdVc;
        i.mSIPLD.mInstID = 0;
        i.mMsgHandler = onMsg;
        i.mEventHandler = onEvent;
        i.mUserPtr = this;
        return i;
    }
};

struct LogCapture : ULogCapture {
    LogCapture()
        : ULogCapture("sldctest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB3,
                      MOD_LIBPS)
    {
    }
};

} // namespace sldct
