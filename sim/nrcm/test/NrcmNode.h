// One node of the number-routing stand-in's tests: this test process is the
// calling application (block ZOVE); the configuration store, the HA view,
// the messaging manager and relay and the stand-ins (NRCM instances, an
// NRSH instance) are those of one node, the stand-ins in processes of their
// own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "icsm/SimNode.h"

namespace nrcmtest {

using simproc::Proc;

using simnode::hex16;
using simnode::hex8;
using simnode::waitCount;

constexpr xBlockID  kNrcm = 30;
constexpr xBlockID  kNrsh = 31;
constexpr xVClustID kCluster = 5;
constexpr xVClustID kNrshCluster = 6;
constexpr xui32     kOther = 0x01950e30; // any message other than a routing request

// Every routing answer and domain-status message this process receives.
struct Answer {
    xui32       id, len, src;
    std::string body;
};
inline std::vector<Answer> gAnswers;

inline void onAnswer(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    gAnswers.push_back({m->mHead.mMsgID, m->mHead.mBodyLen, m->mHead.mSrcID.value,
                        std::string(m->mBody, m->mHead.mBodyLen)});
}
inline IpcMsgHandler gHandlers[] = {{"CSCF_rsTran", CSCF_rsTran, onAnswer, nullptr},
                                    {"CSCF_rqDomSts", CSCF_rqDomSts, onAnswer, nullptr},
                                    {"CSCF_rsDomSts", CSCF_rsDomSts, onAnswer, nullptr},
                                    {nullptr, 0, nullptr, nullptr}};

// One node: NRCM configured with `instances` instances in the store, in
// messaging and in HA cluster 5 whose active server is this host, NRSH with
// one instance in cluster 6. nrcm(i) starts instance i of NRCM, nrsh()
// instance 0 of NRSH.
class Node : public simnode::Node {
public:
    Node(key_t storeKey, key_t haKey, int instances)
        : simnode::Node(storeKey, haKey, {{"NRCM", kNrcm, instances}, {"NRSH", kNrsh, 1}},
                        {{kCluster, 1, kNrcm}, {kNrshCluster, 2, kNrsh}}, 10000)
    {
    }
    ~Node() { gAnswers.clear(); }

    // This process as block ZOVE, registered with the manager.
    bool joinMessaging() { return simnode::Node::joinMessaging(gHandlers); }
    bool nrcm(int i, bool answer = false)
    {
        std::vector<std::string> a;
        if (answer)
            a.push_back("--answer");
        return nrcm(i, a);
    }
    // Instance i with these options after "-i i".
    bool nrcm(int i, const std::vector<std::string>& options)
    {
        std::vector<std::string> a = {NRCM_SIM_PATH, "-i", std::to_string(i)};
        a.insert(a.end(), options.begin(), options.end());
        return start(mNrcm[i], a);
    }
    bool nrsh(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> a = {NRCM_SIM_PATH, "-i", "0", "--role", "nrsh"};
        a.insert(a.end(), options.begin(), options.end());
        return start(mNrsh, a);
    }
    // Whether messaging here takes a message for instance i of NRCM.
    bool reachable(int i)
    {
        return simnode::Node::reachable(ipcAddrOf<IpcVirClustID>(
            ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kCluster, kNrcm, (xui8)i)));
    }
    bool nrshReachable()
    {
        return simnode::Node::reachable(ipcAddrOf<IpcVirClustID>(
            ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, kNrshCluster, kNrsh, 0)));
    }
    // The first capture line of instance i holding piece, after running
    // messaging until it is there.
    std::string capture(int i, const std::string& piece)
    {
        until([&] { return mNrcm[i].count(piece) > 0; });
        return mNrcm[i].find(piece);
    }

    const simnode::Procs<4> mNrcm = standIns<4>(); // four instances at most
    Proc&                   mNrsh = standIn();
};

// A message whose first body bytes are the call id.
struct Msg {
    std::unique_ptr<IpcMsg> m{new IpcMsg};
    Msg() { memset(m->mBody, 0, sizeof(m->mBody)); }
    IpcMsg* call(xui64 id)
    {
        memcpy(m->mBody, &id, sizeof(id));
        return m.get();
    }
};

} // namespace nrcmtest
