// A node for the call model's setting and sizing tests: the configuration
// store (parameters, keys and the call-model blocks given by the test), the
// HA view with the clusters of "ZOVE" and "SBCM" placed on hosts, and the
// system-parameter segment made by this process.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CscfSegTestUtil.h"

namespace bcmtest {

constexpr key_t kBase = 0x5C0E0C00;

struct CfgSpec {
    std::map<std::string, std::string> params;   // system parameters of the store
    std::map<std::string, unsigned>    keys;     // shared-memory keys of the store
    unsigned                           maxInst = 2;
    // Hosts (1 this one, 2 the peer) of the one server of each cluster of
    // the call-model blocks, ids 10, 11, ...
    std::vector<int> clusterHosts{1};
};

inline std::string storeText(const CfgSpec& s)
{
    std::string t = "shmkey name=CSCF_SYS_PARAM_SHMKEY key=" + cctest::hexKey((unsigned)kBase + 3) +
                    "\nshmkey name=CSCF_FAIL_CODE_SHMKEY key=" + cctest::hexKey((unsigned)kBase + 4) + "\n";
    for (const char* b : {"ZOVE", "SBCM"})
        t += std::string("block id=") + (b[0] == 'Z' ? "30" : "31") + " name=" + b +
             " maxinst=" + std::to_string(s.maxInst) + " hosts=1\n";
    for (auto& p : s.params)
        t += "param name=" + p.first + " value=\"" + p.second + "\"\n";
    for (auto& k : s.keys)
        t += "shmkey name=" + k.first + " key=" + cctest::hexKey(k.second) + "\n";
    return t;
}

// Cluster 1 with server 1 serves "LCDH" here, as the segment tests have it.
inline std::map<std::string, std::string> haVars(const CfgSpec& s)
{
    auto v = cctest::haBase();
    const std::string me = cctest::myHost();
    v["X_BLOCK_L"] = "GCDH LCDH ZOVE SBCM";
    v["B_ZOVE"] = "30 0";
    v["B_SBCM"] = "31 0";
    v["H_" + me] = "1 4 3 20 30 31";
    v["H_cctest-peer"] = "2 4 3 20 30 31";
    std::string clusts = "c1", servers = "s1";
    v["C_c1"] = "1 ACT 1 1";
    v["S_s1"] = "1 1 1 20";
    for (size_t i = 0; i < s.clusterHosts.size(); i++) {
        const std::string id = std::to_string(10 + i);
        clusts += " z" + id;
        servers += " t" + id;
        v["C_z" + id] = id + " ACT 1 " + id;
        v["S_t" + id] = id + " " + std::to_string(s.clusterHosts[i]) + " 2 30 31";
    }
    v["X_CLUST_L"] = clusts;
    v["X_SERVER_L"] = servers;
    return v;
}

struct CfgNode {
    // extraStore: more lines of the store's description (blocks of peers).
    explicit CfgNode(const CfgSpec& s = {}, bool withSeg = true, const std::string& extraStore = "")
        : store(kBase + 1, kBase + 2, storeText(s) + extraStore), ha(kBase + 2, haVars(s))
    {
        if (!store.ok() || !ha.ok())
            return;
        if (withSeg) {
            if (ccAttachSysParaShm(nullptr, uTrue) != uTrue)
                return;
            ccOpenSysParaShm();
            gSysParaShm->mSetInitComplete();
        }
        mOk = true;
    }
    ~CfgNode()
    {
        cctest::dropSysParaShm();
        cctest::removeSeg(kBase + 3);
    }
    bool ok() const { return mOk; }

    static void sysInfo(B_systemInfoType type, const char* value)
    {
        R_CSCF_SYSTEM_INFO r;
        memset(&r, 0, sizeof(r));
        r.VCID = 1;
        r.C_SYSTEMINFO_TYPE = type;
        snprintf(r.C_VALUE, sizeof(r.C_VALUE), "%s", value);
        ASSERT_EQ(cscfDHSetSystemInfo(&r), uTrue);
    }
    // Rows every provisioned node holds: the default home domain and the
    // release cause of a 200.
    static void nodeRows()
    {
        R_CSCF_HOME_DOMAIN d;
        memset(&d, 0, sizeof(d));
        d.VCID = 1;
        snprintf(d.C_DOMAIN, sizeof(d.C_DOMAIN), "%s", "home.test");
        d.C_DOMAIN_SHM_IDX = 3;
        d.C_DEF_AUTH_TYPE = 1;
        ASSERT_EQ(cscfDHSetHomeDomain(&d), uTrue) << errorData.string;
        if (cscfDHGetSystemInfo(systemInfoType_defHomeDomain) == nullptr)
            sysInfo(systemInfoType_defHomeDomain, "home.test");
        R_CSCF_SIP_STATUS_CODE s;
        memset(&s, 0, sizeof(s));
        s.VCID = 1;
        s.C_SIP_STATUS_CODE = (B_sipStatusCode)200;
        s.C_FAIL_CODE = (B_failCode)0;
        s.C_Q850_CAUSE = (B_q850Cause)16;
        ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue) << errorData.string;
    }
    static void timer(B_TimerType type, B_TimerUnit unit, xui32 v, xui32 mn = 0, xui32 mx = 0)
    {
        R_CSCF_TIMER_INFO r;
        memset(&r, 0, sizeof(r));
        r.VCID = 1;
        r.C_TIMER_ID = type;
        r.C_VALUE_TYPE = unit;
        r.C_VALUE = v;
        r.C_MIN_VALUE = mn;
        r.C_MAX_VALUE = mx;
        ASSERT_EQ(cscfDHSetTimerInfo(&r), uTrue);
    }

    cctest::Sleeps sleeps;
    cctest::Store  store;
    cctest::HaView ha;
    bool           mOk = false;
};

}  // namespace bcmtest
