// The load-distributor client's API and the handlers of its stream entity
// and ticks.
#include "BASE/Util/ULog.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"

namespace {

const char kSrc[] = "SldcApp.cpp";

#define SLOG(lev, ...) ULOG(lev, MOD_LIBPS, kSrc, __VA_ARGS__)

// Leads from a transport callback back to its client: the constructor hands itself to bkCTCPInit
// as the user pointer. A null entity, a failed lookup and an unset pointer all come out as null,
// so callers have one result to test.
SldcEntity* clientOf(BkCTCPEntity* entity)
{
    void* up = nullptr;
    if (entity == nullptr || bkCTCPGetUserPtr(entity, &up) != bkRtn_SUCCESS || up == nullptr)
        return nullptr;
    return static_cast<SldcEntity*>(up);
}

} // namespace

// A constructor cannot return an error, so it leaves mIsValid unset at whichever step fails and
// the half-built client is deleted here. The caller gets a fully set-up client or null. No
// connection is asked for yet; that is sldcConnect's part.
SldcEntity* sldcInit(SldcInitInfo* info)
{
    if (info == nullptr) {
        SLOG(LOG_MIN, "sldcInit] invalid para(SldcInitInfo*=%p)", (void*)info);
        return nullptr;
    }
    SldcEntity* s = new SldcEntity(info);
    if (!s->mIsValid) {
        delete s;
        return nullptr;
    }
    return s;
}

// Success means that a connection is up, pending or newly requested. Messages other than the
// announcement are refused until the distributor has answered it.
BkRtn sldcConnect(SldcEntity* sldc)
{
    if (sldc == nullptr) {
        SLOG(LOG_MIN, "sldcConnect] invalid para (SldcEntity*=%p)", (void*)sldc);
        return bkRtn_BADARG;
    }
    return sldc->mConnect();
}

// The uTrue makes this a drop followed at once by a new request, whose result is returned. An
// owner in service gets its out-of-service event from inside this call.
BkRtn sldcDisconnect(SldcEntity* sldc)
{
    if (sldc == nullptr) {
        SLOG(LOG_MIN, "sldcDisconnect] invalid para (SldcEntity*=%p)", (void*)sldc);
        return bkRtn_BADARG;
    }
    return sldc->mDisconnect(uTrue);
}

// The message must be writable: mSend fills in its version and destination and, for some types,
// the body length.
BkRtn sldcSend(SldcEntity* sldc, SldMsg* msg)
{
    if (sldc == nullptr || msg == nullptr) {
        SLOG(LOG_MIN, "sldcSend] invalid para (SldcEntity*=%p, SldMsg*=%p)", (void*)sldc, (void*)msg);
        return bkRtn_BADARG;
    }
    return sldc->mSend(msg);
}

xui32 sldcTCPHeadHandle(xc8* head)
{
    return sldMsgHeadBodyLen(head);
}

// Takes one frame from the hub or an instance link. Size and version are checked first, then the
// frame is counted as a sign of life, then it is dispatched by type; a frame dropped by the checks
// does not count.
void sldcTCPReadHandle(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen)
{
    if (entity == nullptr || conn == nullptr || readBuff == nullptr || readPktLen == 0) {
        SLOG(LOG_MIN, "sldcTCPReadHandle] invalid para(BkCTCPEntity*=%p, BkCTCPConn*=%p, readBuff*=%p, readPkeLen=%d)",
             (void*)entity, (void*)conn, (void*)readBuff, (int)readPktLen);
        return;
    }
    SldcEntity* s = clientOf(entity);
    if (s == nullptr) {
        SLOG(LOG_MIN, "sldcTCPReadHandle] bkCTCPGetUserPtr() fail");
        return;
    }
    SldMsg* msg = reinterpret_cast<SldMsg*>(readBuff);
    // The head length is tested first, so that the length check and the log line read mLen only
    // from a header that is wholly there; the log shows -1 otherwise.
    if (readPktLen < SLD_MSG_HEAD_LEN || !sldMsgChkLen(msg, readPktLen)) {
        SLOG(LOG_MIN, "sldcTCPReadHandle] readPktLen(%d) < msgLen(bodylen:%d + header:%d)", (int)readPktLen,
             readPktLen < SLD_MSG_HEAD_LEN ? -1 : (int)msg->mHead.mLen, (int)SLD_MSG_HEAD_LEN);
        return;
    }
    if (!SldcEntity::sChkSldMsgVersion(&msg->mHead.mMsgVer)) {
        SLOG(LOG_MIN, "SldMsg version is different [Ver=0x%X][Patch=%d]", (unsigned)msg->mHead.mMsgVer.mVerNum,
             (int)msg->mHead.mMsgVer.mPatch);
        return;
    }
    Boolean isSIPFS = s->mInfo.mType == sldPrcTypeSIPFS ? uTrue : uFalse;
    // The ticks read these counters to tell a live link from a silent one. An instance link counts
    // only once its slot is marked connected.
    if (conn == s->mConn) {
        s->mMsgCnt++;
    } else if (isSIPFS) {
        xi32 idx = s->mLpFind(conn);
        if (idx >= 0 && s->mLpConnected[idx])
            s->mLpMsgCnt[idx]++;
    }
    switch (msg->mHead.mMsgType) {
    case sldMsgTypePrcInfoRes:
        // The answer's source is kept as the distributor's address, which sendChecks then writes
        // as the destination of later messages.
        s->mInfo.mSIPLD.mVCID = msg->mHead.mSrc.mVC;
        s->mInfo.mSIPLD.mInstID = msg->mHead.mSrc.mInst;
        // Only the change is reported, so a repeated answer does not call the owner again. The
        // state is set before the handler runs, because sendChecks would refuse what the owner
        // sends from inside it.
        if (s->mFSState == sldcEventTypeOutOfService) {
            s->mFSState = sldcEventTypeInService;
            if (s->mInfo.mEventHandler != nullptr)
                s->mInfo.mEventHandler(s, sldcEventTypeInService, s->mInfo.mUserPtr);
        }
        s->mSetTmr();
        if (isSIPFS)
            s->mLpSetTmr();
        break;
    // Its arrival was counted above and nothing more is needed; the owner does not see it.
    case sldMsgTypeWatchdog:
        break;
    default:
        if (s->mInfo.mMsgHandler != nullptr)
            s->mInfo.mMsgHandler(s, msg, s->mInfo.mUserPtr);
        break;
    }
}

void sldcTCPEventHandle(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    SldcEntity* s = clientOf(entity);
    if (s == nullptr || conn == nullptr) {
        SLOG(LOG_MIN, "sldcTCPEventHandle] invalid para(BkCTCPEntity*=%p, BkCTCPConn*=%p)", (void*)entity,
             (void*)conn);
        return;
    }
    // The cast turns a negative value into a very large one, so a single comparison refuses both
    // ends of the range.
    if ((xui32)state > bkCTCPStateBADDATA) {
        SLOG(LOG_CRIT, "sldcTCPEventHandle] unknwon event(%d)", (int)state);
        return;
    }
    Boolean isHub = conn == s->mConn ? uTrue : uFalse;
    if (state == bkCTCPStateOVERFLOW) {
        // Logs the first overflow and then each 500th after it (counts 0, 500, 1000), with one
        // counter for the hub and the instance links together.
        if (s->mOverflowCnt++ % 500 == 0)
            SLOG(LOG_CRIT, "sldcTCPEventHandle] [%s:%s]", isHub ? "HubConn" : "LpConn",
                 bkCTCPConnPrintInfo(conn, nullptr, 0));
        return;
    }
    // A link coming up or going is the node's own fact; a listener out of
    // descriptors or bad data comes once per peer's try.
    if (state == bkCTCPStateFDMAX || state == bkCTCPStateBADDATA)
        SLOG(LOG_CRIT, "sldcTCPEventHandle] [%s:%s]", isHub ? "HubConn" : "LpConn", bkCTCPConnPrintInfo(conn, nullptr, 0));
    else
        ULOG_NODE(LOG_CRIT, MOD_LIBPS, kSrc, "sldcTCPEventHandle] [%s:%s]", isHub ? "HubConn" : "LpConn",
                  bkCTCPConnPrintInfo(conn, nullptr, 0));
    Boolean isSIPFS = s->mInfo.mType == sldPrcTypeSIPFS ? uTrue : uFalse;

    if (isHub) {
        switch (state) {
        case bkCTCPStateCONNECTED:
            s->mConnState = bkCTCPStateCONNECTED;
            // Watched from now on, so that a distributor that never answers
            // the announcement is dropped and asked again.
            s->mSetTmr();
            // The state must be CONNECTED by now or sendChecks refuses the announcement. It also
            // follows mSetTmr, which clears mMsgCnt: the announcement counts as traffic, so the
            // first tick sees 1 and not silence.
            s->mSendPrcInfo();
            break;
        case bkCTCPStateCLOSE:
        case bkCTCPStateABORT:
            s->mDisconnect(uTrue);
            break;
        case bkCTCPStateCANCEL:
            s->mConn = nullptr;
            s->mConnState = bkCTCPStateCANCEL;
            s->mConnect();
            break;
        default:
            break;
        }
        return;
    }

    xi32 idx = s->mLpFind(conn);
    switch (state) {
    // mSend picks links by mLpConnected, which is raised only after the announcement has gone out,
    // so no SIP message can precede it on the link.
    case bkCTCPStateCONNECTED:
        if (idx < 0) {
            SLOG(LOG_MIN, "sldcTCPEventHandle] no slot holds the connection");
            bkCTCPRequestDisConn(entity, conn);
            return;
        }
        // A failed send may have ended the connection and renewed the slot
        // from inside the call.
        if (s->mSendPrcInfo2Lp(conn) == bkRtn_SUCCESS && s->mLpConn[idx] == conn)
            s->mLpConnected[idx] = uTrue;
        break;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateCANCEL:
        // The record goes when this returns: the slot must not keep it.
        if (idx >= 0) {
            s->mLpConn[idx] = nullptr;
            s->mLpConnected[idx] = uFalse;
        }
        if (isSIPFS)
            s->mLpConnect();
        break;
    default:
        break;
    }
}

// Any traffic since the last tick clears the silence count. Otherwise the count rises and a
// watchdog is sent, until the limit drops the hub: were the limit 3, three silent ticks would each
// try one and the fourth would disconnect.
Boolean sldcTTmHandle(BkTTm* tm)
{
    SldcEntity* s = static_cast<SldcEntity*>(tm->mUserPtr);
    if (s->mMsgCnt != 0) {
        s->mMsgCnt = 0;
        s->mWatchdogCnt = 0;
        return uTrue;
    }
    if (s->mWatchdogCnt >= SLDC_MAX_WATCHDOG) {
        SLOG(LOG_CRIT, "sldcTTmHandle] no reposen (watchdog)");
        s->mDisconnect(uTrue);
        return uFalse;
    }
    // Raised before the send and whatever its result. A hub that has not answered the announcement
    // gets no watchdogs, since mSend refuses them out of service, yet it still runs into the
    // limit.
    s->mWatchdogCnt++;
    if (s->mSendWatchdog() != bkRtn_SUCCESS)
        SLOG(LOG_MIN, "sldcTTmHandle] sendWatchdog fail(WatchdogCnt:%d)", (int)s->mWatchdogCnt);
    return uTrue;
}

// One tick serves all slots, each with its own counters, so a silent instance is reconnected
// without disturbing the others.
Boolean sldcLpTTmHandle(BkTTm* tm)
{
    SldcEntity* s = static_cast<SldcEntity*>(tm->mUserPtr);
    for (xui32 i = 0; i < SLDC_MAX_LP_NUM; i++) {
        if (!s->mLpConnected[i])
            continue;
        if (s->mLpMsgCnt[i] != 0) {
            s->mLpMsgCnt[i] = 0;
            s->mLpWatchdogCnt[i] = 0;
        } else if (s->mLpWatchdogCnt[i] >= SLDC_MAX_WATCHDOG) {
            SLOG(LOG_CRIT, "sldcLpTTmHandle] no response (watchdog, Cur/Max[%d|%d]) for Lp Idx[%d]",
                 (int)s->mLpWatchdogCnt[i], (int)SLDC_MAX_WATCHDOG, (int)i);
            // This also clears mLpConnected, so later ticks skip the slot until its new link has
            // announced itself. The counters are cleared so that the new link does not inherit the
            // old silence.
            s->mLpReConnect(i);
            s->mLpMsgCnt[i] = 0;
            s->mLpWatchdogCnt[i] = 0;
        } else {
            s->mLpWatchdogCnt[i]++;
            if (s->mLpSendWatchdog(i) != bkRtn_SUCCESS)
                SLOG(LOG_MIN, "sldcLpTTmHandle] sendWatchdog fail(WatchdogCnt:%d) Lp Idx[%d]",
                     (int)s->mLpWatchdogCnt[i], (int)i);
        }
    }
    return uTrue;
}
