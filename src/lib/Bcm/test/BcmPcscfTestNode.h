// A node for the P-CSCF context manager's tests: the configuration store
// with block "PBCM", a small capacity (10 subscribers, 1 call a second held
// 2 s, two instances) and the context segment's key, and the HA view with
// the given clusters of "PBCM" served here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CscfSegTestUtil.h"
#include "CscfTestUtil.h"

namespace pcscftest {

// params: system parameters in place of the small capacity's (none: the
// store's defaults); ctxKey 0 leaves the segment's key to its default.
inline std::string storeText(unsigned ctxKey, int riduPort, const std::map<std::string, std::string>* params)
{
    static const std::map<std::string, std::string> kSmall = {
        {"CSCF_BINDING_NUM", "10"}, {"CSCF_CALL_CPS", "1"}, {"CSCF_CALL_AHT", "2"}};
    std::string t = "block id=32 name=PBCM maxinst=2 hosts=1\n";
    for (auto& p : params != nullptr ? *params : kSmall)
        t += "param name=" + p.first + " value=\"" + p.second + "\"\n";
    if (riduPort != 0)
        t += "param name=RIDU_PORT value=\"" + std::to_string(riduPort) + "\"\n";
    t += "linkset id=3 name=LS_IPC host=1 type=6 mode=V4 ip=127.0.0.1 mask=255.0.0.0 links=lo\n";
    if (ctxKey != 0)
        t += "shmkey name=CSCF_PBCM_CONTEXT_SHMKEY key=" + cctest::hexKey(ctxKey) + "\n";
    return t;
}

struct Node {
    Node(key_t storeKey, key_t haKey, unsigned ctxKey, const std::vector<unsigned>& clusters = {10},
         int riduPort = 0, const std::map<std::string, std::string>* params = nullptr)
        : store(storeKey, haKey, storeText(ctxKey, riduPort, params)),
          ha(haKey, cctest::haOneBlock("PBCM", 32, clusters))
    {
    }
    bool           ok() { return store.ok() && ha.ok(); }
    cctest::Store  store;
    cctest::HaView ha;
};

} // namespace pcscftest
