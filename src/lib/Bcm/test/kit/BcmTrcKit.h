// The call-trace agent on a test's world with the given SIP jobs (party id,
// job index): registered and its jobs set as the trace manager would, its
// messaging a stand-in. Reports land in the trace library's recorder.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "CFS/msg/MaTrcMsg.h"
#include "platform/ntrace/ntraceRec.h"

namespace bcmtest {

// Plays the trace manager so that a test can run the call-trace agent in its own process. The
// constructor sets the agent up on the given world, then hands it a registration answer and one
// trace-setting request per job; fromTrcb passes these straight to the agent's message handler,
// while agentSend takes what the agent sends. The agent's entity, set-up flag and send function
// are globals that the destructor resets, so two instances must not overlap. ok holds the result
// of the set-up call alone, not of the jobs.
class TraceAgent {
public:
    TraceAgent(BkWorld* w, const std::vector<std::pair<std::string, int>>& jobs)
    {
        memset(mEntityMem, 0, sizeof(mEntityMem));
        trcSetSendFn(agentSend);
        ntraceRecReset();
        TrcBlkInfo      blk{0x1A, 1};
        AS_TRC_INTEREST obj{};
        obj.trcKeyFlag = uTrue;
        obj.trcType = AS_TRC_SIP;
        strcpy(obj.dtype[0], "SIP");
        ok = trcInit2(&blk, w, entity(), &mMy, &mTrcb, &obj, 16) == uTrue;
        MA_rsRegElemStruct reg{uTrue, 1};
        fromTrcb(MA_rsRegElem, &reg, sizeof(reg));
        // Ids count up in list order: two jobs get 1000001 and 1000002.
        xui32 jobId = 1000001;
        for (const auto& j : jobs) {
            MA_rqSetTrcStruct rq;
            memset(&rq, 0, sizeof(rq));
            rq.jobId = jobId++;
            rq.trcCond.jobIdx = j.second;
            rq.trcCond.protocol = PROTO_SIP;
            snprintf(rq.trcCond.pttId, sizeof(rq.trcCond.pttId), "%s", j.first.c_str());
            fromTrcb(MA_rqSetTrc, &rq, sizeof(rq));
        }
    }
    ~TraceAgent()
    {
        delete g_aTrcEntity;
        g_aTrcEntity = nullptr;
        g_trcIsSetup = uFalse;
        trcSetSendFn(nullptr);
    }
    TraceAgent(const TraceAgent&) = delete;
    TraceAgent& operator=(const TraceAgent&) = delete;
    bool        ok = false;

private:
    static IpcRtn agentSend(IpcMsg*, xi32* rdm)
    {
        *rdm = 0;
        return ipcRtn_SUCCESS;
    }
    IpcEntity* entity() { return reinterpret_cast<IpcEntity*>(mEntityMem); }
    void       fromTrcb(xui32 id, const void* body, xui32 len)
    {
        // Replaces, and so frees, the previous message; this one lives until the next call or the
        // end of the agent.
        mMsg = std::make_unique<IpcMsg>();
        memset(&mMsg->mHead, 0, sizeof(mMsg->mHead));
        mMsg->mHead.mMsgID = id;
        mMsg->mHead.mSrcID.value = ipcAddrValue(0, 3, 1, 0x30, 0);
        mMsg->mHead.mDestID.value = mMy.value;
        mMsg->mHead.mBodyLen = len;
        memcpy(mMsg->mBody, body, len);
        trcUnknownMsgHandlerFn(entity(), nullptr, mMsg.get(), nullptr);
    }
    // No IpcEntity is ever constructed: the agent gets the address of zeroed storage with the
    // right size and alignment.
    alignas(IpcEntity) unsigned char mEntityMem[sizeof(IpcEntity)];
    IpcPhysicalID           mMy = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 15, 1, 0x1A, 0));
    IpcPhysicalID           mTrcb = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 15, 1, 0x30, 0));
    std::unique_ptr<IpcMsg> mMsg;
};

} // namespace bcmtest
