// The call-model test kit's messaging: every send of the call model and the
// application (CcIpcSend, and nrcAppSend through it) captured with its id,
// destination and body bytes; a bare messaging entity whose handler table
// takes the process's registrations, so a test injects a body into the
// handler registered for its id; a routing block "NRCM" of one cluster.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"

namespace bcmtest {

struct IpcSent {
    xui32             id;
    xui32             dest; // packed address
    std::vector<char> body;
    IpcMsgHead        head; // as given to ipcSend; zero for the other sends

    template <class T>
    const T& as() const
    {
        EXPECT_GE(body.size(), sizeof(T));
        return *reinterpret_cast<const T*>(body.data());
    }
};

// The cluster, block and instance nrcAppSend finds for "NRCM".
inline constexpr xVClustID kNrcmClust = 7;
inline constexpr xBlockID  kNrcmBlk = 9;

class IpcKit {
public:
    static inline std::vector<IpcSent> sSent;
    static inline int                  sRefuse = 0; // refuse the next n sends

    IpcKit()
    {
        sSent.clear();
        sRefuse = 0;
        mSaved = {CcIpcSend::sPhy, CcIpcSend::sVS, CcIpcSend::sVC, CcIpcSend::sSend};
        CcIpcSend::sPhy = phy;
        CcIpcSend::sVS = vs;
        CcIpcSend::sVC = vc;
        CcIpcSend::sSend = send;
        mNrc = {CcNrcCalls::sOpen,     CcNrcCalls::sMyHostID,        CcNrcCalls::sBlkID, CcNrcCalls::sBlkInfo,
                CcNrcCalls::sVClustByHostBlk, CcNrcCalls::sVClust, CcNrcCalls::sHostID};
        CcNrcCalls::sOpen = [] { return scfgRtnSucc; };
        CcNrcCalls::sMyHostID = [](xHostID* h) {
            *h = 1;
            return scfgRtnSucc;
        };
        CcNrcCalls::sBlkID = [](const xc8*, xBlockID* b) {
            *b = kNrcmBlk;
            return scfgRtnSucc;
        };
        CcNrcCalls::sBlkInfo = [](xBlockID, ScfgBlkInfo* i) {
            memset(i, 0, sizeof(*i));
            i->mMaxInst = 1;
            return scfgRtnSucc;
        };
        CcNrcCalls::sVClustByHostBlk = [](xHostID, const xc8*, HaVClust** list, xui32* n) {
            static HaVClust c = nrcmCluster();
            *list = &c;
            *n = 1;
            return haRtn_SUCCESS;
        };
        CcNrcCalls::sVClust = [](xVClustID, HaVClust* out) {
            *out = nrcmCluster();
            return haRtn_SUCCESS;
        };
        CcNrcCalls::sHostID = [](xVServerID, xHostID* h) {
            *h = 1;
            return haRtn_SUCCESS;
        };
        ccNrcAppReset();
        // The bare entity: the handler table, nothing connected.
        mSavedEnt = g_IpcEntity;
        mSavedMsg = g_IpcMsg;
        mEnt = new IpcEntity(nullptr, nullptr, 0, nullptr, nullptr, IpcEntityChoice_App, uFalse, 0, 0, 0, 0, 0, 0);
        if (mEnt->mMsgHandlerArray == nullptr)
            mEnt->mMsgHandlerArray = new IpcMsgHandlerArray(IPC_HANDLER_ARRAY_NUM, IPC_HANDLER_ARRAY_NUM);
        g_IpcEntity = mEnt;
        mMsg = std::make_unique<IpcMsg>();
        memset(&mMsg->mHead, 0, sizeof(mMsg->mHead));
        g_IpcMsg = mMsg.get();
    }
    ~IpcKit()
    {
        CcIpcSend::sPhy = mSaved.phy;
        CcIpcSend::sVS = mSaved.vs;
        CcIpcSend::sVC = mSaved.vc;
        CcIpcSend::sSend = mSaved.send;
        CcNrcCalls::sOpen = mNrc.open;
        CcNrcCalls::sMyHostID = mNrc.myHost;
        CcNrcCalls::sBlkID = mNrc.blkId;
        CcNrcCalls::sBlkInfo = mNrc.blkInfo;
        CcNrcCalls::sVClustByHostBlk = mNrc.byHostBlk;
        CcNrcCalls::sVClust = mNrc.vclust;
        CcNrcCalls::sHostID = mNrc.hostId;
        ccNrcAppReset();
        g_IpcEntity = mSavedEnt;
        g_IpcMsg = mSavedMsg;
        delete mEnt;
        sSent.clear();
    }
    IpcKit(const IpcKit&) = delete;
    IpcKit& operator=(const IpcKit&) = delete;

    IpcEntity* entity() const { return mEnt; }

    // The rows of a handler table (ended by a null name) registered on the
    // entity as start-up registers them one by one; false on a refusal.
    bool registerTable(IpcMsgHandler* tbl)
    {
        for (; tbl->mMsgName != nullptr; tbl++)
            if (ipcRegMsgHandler(tbl, mEnt) != ipcRtn_SUCCESS)
                return false;
        return true;
    }
    // An application's table, then the rows of extra whose ids it does not
    // hold, as start-up adds the call model's default rows: the
    // application's handler serves an id both have.
    bool registerOver(IpcMsgHandler* app, IpcMsgHandler* extra)
    {
        if (!registerTable(app))
            return false;
        for (; extra->mMsgName != nullptr; extra++) {
            IpcMsgHandler* held = nullptr;
            if (mEnt->mFindMsgHandleFnFromHandleArray(extra->mMsgID, &held))
                continue;
            if (ipcRegMsgHandler(extra, mEnt) != ipcRtn_SUCCESS)
                return false;
        }
        return true;
    }

    // The body handed to the handler registered for id, as a message from
    // src arrives (in a receive buffer of its own); false when no handler
    // is registered for id.
    bool inject(xui32 id, const void* body, xui32 len, xui32 src = 0)
    {
        IpcMsgHead head;
        memset(&head, 0, sizeof(head));
        head.mMsgID = id;
        head.mBodyLen = len;
        head.mSrcID.value = src;
        return inject(head, body);
    }
    // The same with the whole header given (mBodyLen bytes of body). The
    // buffer ends with the body, so a handler that reads past it is caught;
    // it stays until the next injection.
    bool inject(const IpcMsgHead& head, const void* body)
    {
        IpcMsgHandler* h = nullptr;
        if (!mEnt->mFindMsgHandleFnFromHandleArray(head.mMsgID, &h) || h->mMsgHandleFn == nullptr)
            return false;
        const size_t len = head.mBodyLen < IPC_MSG_BODY_MAX ? head.mBodyLen : IPC_MSG_BODY_MAX;
        mIn.reset(new char[offsetof(IpcMsg, mBody) + len]);
        IpcMsg* m = reinterpret_cast<IpcMsg*>(mIn.get());
        m->mHead = head;
        if (len > 0 && body != nullptr)
            memcpy(m->mBody, body, len);
        h->mMsgHandleFn(mEnt, nullptr, m, h->mUserPtr);
        return true;
    }
    template <class T>
    bool inject(xui32 id, const T& body)
    {
        return inject(id, &body, sizeof(T));
    }
    // Hands the oldest captured message of id to its handler (the loop's
    // later pass); false when none is left.
    bool deliver(xui32 id)
    {
        for (size_t i = 0; i < sSent.size(); i++) {
            if (sSent[i].id != id)
                continue;
            IpcSent s = sSent[i];
            sSent.erase(sSent.begin() + (long)i);
            return inject(s.id, s.body.data(), (xui32)s.body.size());
        }
        return false;
    }

    static std::vector<IpcSent> of(xui32 id)
    {
        std::vector<IpcSent> out;
        for (const IpcSent& s : sSent)
            if (s.id == id)
                out.push_back(s);
        return out;
    }

private:
    struct Sends {
        CcIpcSend::Phy  phy;
        CcIpcSend::VS   vs;
        CcIpcSend::VC   vc;
        CcIpcSend::Send send;
    } mSaved{};
    struct Nrc {
        decltype(CcNrcCalls::sOpen)            open;
        decltype(CcNrcCalls::sMyHostID)        myHost;
        decltype(CcNrcCalls::sBlkID)           blkId;
        decltype(CcNrcCalls::sBlkInfo)         blkInfo;
        decltype(CcNrcCalls::sVClustByHostBlk) byHostBlk;
        decltype(CcNrcCalls::sVClust)          vclust;
        decltype(CcNrcCalls::sHostID)          hostId;
    } mNrc{};
    IpcEntity*              mEnt = nullptr;
    IpcEntity*              mSavedEnt = nullptr;
    IpcMsg*                 mSavedMsg = nullptr;
    std::unique_ptr<IpcMsg> mMsg; // the shared send buffer
    std::unique_ptr<char[]> mIn;  // the last injected message

    static HaVClust nrcmCluster()
    {
        HaVClust c;
        memset(&c, 0, sizeof(c));
        c.mID = kNrcmClust;
        c.mVServerNum = 1;
        c.mVServerID[0] = 1;
        return c;
    }
    static IpcRtn record(xui32 id, xui32 dest, const IpcMsg* msg, xui32 len, bool withHead = false)
    {
        if (sRefuse > 0) {
            sRefuse--;
            return ipcRtn_BADVAL;
        }
        const IpcMsg* m = msg != nullptr ? msg : g_IpcMsg;
        const char*   b = m != nullptr ? m->mBody : nullptr;
        IpcMsgHead    head;
        memset(&head, 0, sizeof(head));
        if (withHead && m != nullptr)
            head = m->mHead;
        sSent.push_back({id, dest, b != nullptr ? std::vector<char>(b, b + len) : std::vector<char>(), head});
        return ipcRtn_SUCCESS;
    }
    static IpcRtn phy(IpcMsgID id, xui16 len, IpcPhysicalID to, xi32*, IpcMsg* msg, xui32, IpcEntity*)
    {
        return record(id, to.value, msg, len);
    }
    static IpcRtn vs(IpcMsgID id, xui16 len, IpcVirServerID to, IpcVirServerID, xi32*, IpcMsg* msg, xui32,
                     IpcEntity*)
    {
        return record(id, to.value, msg, len);
    }
    static IpcRtn vc(IpcMsgID id, xui16 len, IpcVirClustID to, IpcVirClustID, xi32*, IpcMsg* msg, xui32,
                     IpcEntity*)
    {
        return record(id, to.value, msg, len);
    }
    static IpcRtn send(IpcMsg* msg, xi32* rdm, IpcConn*, IpcEntity*)
    {
        if (rdm != nullptr)
            *rdm = 0;
        if (msg == nullptr)
            return ipcRtn_BADVAL;
        return record(msg->mHead.mMsgID, msg->mHead.mDestID.value, msg, msg->mHead.mBodyLen, true);
    }
};

} // namespace bcmtest
