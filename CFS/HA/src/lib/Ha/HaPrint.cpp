// Texts of the HA results, records, events and messages.
#include "CFS/HA/Ha/Ha.h"
#include "HaInt.h"

// Turns result codes, enums, records, events and messages into text for logging, without
// allocating memory. Simple values mostly come back as literals, while unknown values and composed
// texts go into a static buffer owned by each function, so the next call to the same function may
// overwrite an earlier result. The record printers build on the enum printers and append through
// HaBuf; haMsg2Str in turn includes haEvent2Str for a notification. Codes outside a known range
// print as "unknown" with their number, and the table in haRtn2Str relies on its order matching
// the HaRtn values.
const xc8* haRtn2Str(HaRtn rtn)
{
    static const char* names[] = {"SUCCESS",  "BADARG",  "BADVAL",   "BADCFG",      "NOT CONNECTED",
                                  "SEND FAIL", "ALREADY", "NOTEXIST", "OTHER STATUS"};
    static xc8         buf[32];
    if ((xui32)rtn < sizeof(names) / sizeof(names[0]))
        return names[rtn];
    snprintf(buf, sizeof(buf), "unknown[%u]", (unsigned)rtn);
    return buf;
}

// Unlike the other enum printers it always writes to a buffer, and a caller may supply one to keep
// two statuses at once. The size limit is that of the static buffer, so a supplied one must hold
// 128 bytes.
const xc8* haStatus2Str(HaStatus status, xc8* buff)
{
    static xc8  buf[128];
    xc8*        out = buff ? buff : buf;
    const char* name = nullptr;
    switch (status) {
    case haStatus_UNKNOWN:
        name = "UNKNOWN";
        break;
    case haStatus_ACTIVE:
        name = "ACTIVE";
        break;
    case haStatus_STANDBY:
        name = "STANDBY";
        break;
    case haStatus_ACT_ALONE:
        name = "ACT_ALONE";
        break;
    case haStatus_SBY_ALONE:
        name = "SBY_ALONE";
        break;
    }
    // The switch has no default, so name is still null here for a value outside the enum.
    if (name)
        snprintf(out, sizeof(buf), "%s", name);
    else
        snprintf(out, sizeof(buf), "unknown[%u]", (unsigned)status);
    return out;
}

const xc8* haMode2Str(HaMode mode)
{
    static xc8 buf[32];
    switch (mode) {
    case haMode_Running:
        return "haMode_Running";
    case haMode_LockedRunning:
        return "haMode_LockedRunning";
    case haMode_Dormant:
        return "haMode_Dormant";
    }
    // Only unknown values use the static buffer; known modes return literals that stay valid.
    snprintf(buf, sizeof(buf), "unknown(%u)", (unsigned)mode);
    return buf;
}

const xc8* haModeCmd2Str(HaModeCmd cmd)
{
    static xc8 buf[32];
    switch (cmd) {
    case haModeCmd_Lock:
        return "haModeCmd_Lock";
    case haModeCmd_UnLock:
        return "haModeCmd_UnLock";
    case haModeCmd_Shutdown:
        return "haModeCmd_Shutdown";
    case haModeCmd_NoShutdown:
        return "haModeCmd_NoShutdown";
    }
    snprintf(buf, sizeof(buf), "unknown(%u)", (unsigned)cmd);
    return buf;
}

const xc8* haEventType2Str(HaEventType type)
{
    static xc8 buf[32];
    switch (type) {
    case haEventType_HA_STATUS_CHANGED:
        return "HA_STATUS_CHANGED";
    case haEventType_IP_INTERFACE_CHANGED:
        return "IP_INTERFACE_CHANGED";
    case haEventType_MANAGEMENT:
        // This text differs from the enumerator, so a log search for these events has to use
        // VSERVER_CHANGED.
        return "VSERVER_CHANGED";
    case haEventType_SERVICE:
        return "SERVICE";
    case haEventType_MONITOR:
        return "MONITOR";
    case haEventType_MODE_CHANGED:
        return "MODE_CHANGED";
    default:
        break;
    }
    snprintf(buf, sizeof(buf), "unknown[%u]", (unsigned)type);
    return buf;
}

// Prints the type first, then the union member that belongs to it; reading another member would
// show unrelated bytes.
const xc8* haEvent2Str(HaEvent* event)
{
    static xc8 buf[1024];
    HaBuf      b(buf, sizeof(buf));
    if (event == nullptr)
        return buf;
    b.mAdd("type[%s] ", haEventType2Str(event->mType));
    switch (event->mType) {
    case haEventType_HA_STATUS_CHANGED:
    case haEventType_MONITOR: {
        const HaEventStatus& s = event->u.mStatus;
        // Both statuses are arguments of one mAdd call, so each needs its own buffer; with the
        // shared static one, both would print the same text.
        xc8                  o[128], c[128];
        // HA_FLD expands to two arguments, a length and a pointer, so a name that fills its array
        // without a terminator is not read past its end.
        b.mAdd("VServer[%u:%.*s] status[%s => %s] VClust[%u:%.*s] type[%.*s] ", s.mVServerID, HA_FLD(s.mVServerName),
               haStatus2Str(s.mOldStatus, o), haStatus2Str(s.mCurStatus, c), s.mVClustID, HA_FLD(s.mVClustName),
               HA_FLD(s.mVClustType));
        b.mAdd("VCIP[");
        // Limited again here because haMsg2Str can pass an event that has not gone through
        // haCTCPHandleRead.
        xui32 n = haClamp(s.mVClustIpNum, HA_MAX_VIP_PER_VCLUST);
        for (xui32 i = 0; i < n; i++)
            b.mAdd("%.*s:", HA_FLD(s.mVClustIp[i].mIP));
        // Each address is followed by a colon, and mCloseOver turns the last one into the bracket.
        // With no addresses it would eat the opening bracket, so "]" is appended and the result is
        // "VCIP[]".
        if (n > 0)
            b.mCloseOver("]");
        else
            b.mAdd("]");
        break;
    }
    case haEventType_SERVICE:
        // Every state other than CONNECTED prints as unavailable.
        b.mAdd("%s", event->u.mConn.mState == haConnState_CONNECTED ? "AVAILABLE [CONNECTED]"
                                                                    : "UNAVAILABLE [DISCONNECTED]");
        break;
    case haEventType_MODE_CHANGED: {
        xc8 o[64];
        // For unknown values haMode2Str reuses one static buffer, so the old mode is copied out
        // before the current one is converted.
        haStrCopy(o, sizeof(o), haMode2Str(event->u.mMode.mOldMode));
        b.mAdd("Old[%s] => ", o);
        b.mAdd("Current[%s]", haMode2Str(event->u.mMode.mCurrMode));
        break;
    }
    default:
        break;
    }
    return buf;
}

// A supplied buffer must hold 512 bytes, since the size of the static one is used for both. vc
// itself must not be null.
const xc8* haVClust2Str(HaVClust* vc, xc8* buff)
{
    static xc8 buf[512];
    HaBuf      b(buff ? buff : buf, sizeof(buf));
    b.mAdd("VClust[%u:%.*s] type[%.*s] vsnum[%u] [", vc->mID, HA_FLD(vc->mName), HA_FLD(vc->mType), vc->mVServerNum);
    // vsnum shows the stored count, while the loop stops at the array size, so the list may be
    // shorter than the number printed.
    for (xui32 i = 0; i < haClamp(vc->mVServerNum, HA_MAX_VSERVER_PER_VCLUST); i++)
        b.mAdd("%u,", vc->mVServerID[i]);
    // IDs 3 and 7 have produced "[3,7," by now, and the last comma becomes the bracket: "[3,7]".
    // With no IDs the opening bracket is replaced, leaving just "]".
    b.mCloseOver("]");
    b.mAdd(" vipnum[%u] [", vc->mVIPNum);
    for (xui32 i = 0; i < haClamp(vc->mVIPNum, HA_MAX_VIP_PER_VCLUST); i++)
        b.mAdd("%u,", vc->mVIPID[i]);
    b.mCloseOver("]");
    return b.mText();
}

// Same buffer rule as haVClust2Str: 512 bytes if the caller supplies one. The status can use its
// function's static buffer because only one is printed.
const xc8* haVServer2Str(HaVServer* vs, xc8* buff)
{
    static xc8 buf[512];
    HaBuf      b(buff ? buff : buf, sizeof(buf));
    b.mAdd("VServer[%u:%.*s] status[%s] vclustID[%u] hostID[%u] blknum[%u] [", vs->mID, HA_FLD(vs->mName),
           haStatus2Str(vs->mStatus, nullptr), vs->mVClustID, vs->mHostID, vs->mBlockNum);
    for (xui32 i = 0; i < haClamp(vs->mBlockNum, HA_MAX_BLOCK); i++)
        b.mAdd("%u,", vs->mBlockID[i]);
    b.mCloseOver("]");
    return b.mText();
}

// A supplied buffer must hold 1024 bytes here, twice as much as for the other two records.
const xc8* haVIP2Str(HaVIP* vip, xc8* buff)
{
    static xc8 buf[1024];
    HaBuf      b(buff ? buff : buf, sizeof(buf));
    b.mAdd("ID[%u] Name[%.*s] IP[%.*s] Netmask[%.*s] LinkSetNum[%u][", vip->mID, HA_FLD(vip->mName), HA_FLD(vip->mIP),
           HA_FLD(vip->mNetmask), vip->mLinkSetNum);
    // The comma goes in front of every ID but the first, so nothing has to be trimmed: IDs 4 and 9
    // give "[4,9]" and an empty list gives "[]".
    for (xui32 i = 0; i < haClamp(vip->mLinkSetNum, HA_MAX_LINKSET_PER_VIP); i++)
        b.mAdd(i == 0 ? "%u" : ",%u", vip->mLinkSetID[i]);
    b.mAdd("]");
    return b.mText();
}

const xc8* haMsgID2Str(HaMsgID id)
{
    static xc8 buf[32];
    switch (id) {
    case haMsgID_REGISTER:
        return "REGISTER";
    case haMsgID_NOTIFY:
        return "NOTIFY";
    case haMsgID_SWITCHOVER:
        return "SWITCHOVER";
    case haMsgID_SWITCHOVER_FORCE:
        return "SWITCHOVER FORCE";
    case haMsgID_CHANGE_MODE:
        return "CHANGE MODE";
    case haMsgID_SET_MC_FD:
        return "SET_MC_FD";
    }
    snprintf(buf, sizeof(buf), "unknown(%u)", (unsigned)id);
    return buf;
}

// The text is in a static buffer, so two IDs in one log call would both show the same one; copy
// the first before converting the second.
const xc8* haIpcID2Str(IpcID id)
{
    static xc8 buf[64];
    snprintf(buf, sizeof(buf), "HostID[%u] BlockID[%u] InstID[%u]", id.ipcid_s.mHostID, id.ipcid_s.mBlkID,
             id.ipcid_s.mInstID);
    return buf;
}

// mMsgID decides which union member is read, so it must be set correctly before the message is
// printed.
const xc8* haMsg2Str(HaMsg* msg)
{
    static xc8 buf[1024];
    HaBuf      b(buf, sizeof(buf));
    if (msg == nullptr)
        return buf;
    b.mAdd("ID[%s] ", haMsgID2Str(msg->mMsgID));
    switch (msg->mMsgID) {
    case haMsgID_REGISTER:
        b.mAdd("IPC[%s] %s", haIpcID2Str(msg->u.mReg.mID), msg->u.mReg.mMonitor ? "Monitoring" : "");
        break;
    case haMsgID_NOTIFY:
        // haEvent2Str writes to its own static buffer, so nesting it does not disturb the text
        // being built here.
        b.mAdd("Event[%s]", haEvent2Str(&msg->u.mNotify));
        break;
    case haMsgID_SWITCHOVER:
    case haMsgID_SWITCHOVER_FORCE:
        // When mIsAll is set, the cluster and server IDs are left out of the text.
        if (msg->u.mSwitch.mIsAll)
            b.mAdd("All");
        else
            b.mAdd("VClustID(%u) VServerID(%u)", msg->u.mSwitch.mVClustID, msg->u.mSwitch.mVServerID);
        break;
    case haMsgID_CHANGE_MODE:
        b.mAdd("%s", haModeCmd2Str(msg->u.mModeCmd));
        break;
    case haMsgID_SET_MC_FD:
        b.mAdd("%d", (int)msg->u.mSetMcFd.mMcFd);
        break;
    // An unknown message prints just its ID, for example "ID[unknown(99)] " if 99 is not a known
    // ID.
    default:
        break;
    }
    return buf;
}
