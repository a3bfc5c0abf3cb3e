// The test configuration read once from X_* environment variables.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "CFS/HA/Ha/HaConfig.h"
#include "HaInt.h"

namespace {

// Builds a whole configuration in the constructor from environment variables and answers queries
// from the member arrays filled there. Each kind has a list variable naming its items, and each
// name leads to an item variable whose value Fields splits into numbers and texts. A record counts
// only once its whole value has parsed; a malformed item is logged and skipped. Clusters are read
// before servers, because a server's cluster is found among those already stored. Lookups scan in
// the order read, so the first of two equal names or ids wins.
const char kSrc[] = "HaConfigEnv";
const char kWho[] = "HaConfigFromEnv";

// Must hold the longest prefix, the 3 characters of LS_, plus HA_NAME_LEN - 1 name characters and
// the terminator.
constexpr xsize_t kVarNameMax = 128; // item variable name with its terminator

// The fields of one item value: separated by exactly one blank. A field that
// is missing or empty (two blanks in a row, a leading blank) is malformed;
// whatever follows the last field needed is not read.
class Fields {
public:
    explicit Fields(const char* v) : mPos(v) {}
    // Hands out a piece of the value itself, not terminated, so its length must travel with it.
    // For "7 A 2" the calls give "7", "A" and "2"; the next one finds mPos null and fails. After a
    // trailing blank mPos stands on the terminator, which fails as well.
    bool mNext(const char** p, xsize_t* n)
    {
        if (mPos == nullptr || *mPos == '\0')
            return false;
        const char* sp = strchr(mPos, ' ');
        *p = mPos;
        *n = sp ? (xsize_t)(sp - mPos) : strlen(mPos);
        mPos = sp ? sp + 1 : nullptr;
        return *n > 0;
    }
    bool mNum(xui32* v)
    {
        const char* p;
        xsize_t     n;
        // Ten digits are enough for 4294967295 and keep x far below the 64-bit limit, so the range
        // test after the loop is exact.
        if (!mNext(&p, &n) || n > 10)
            return false;
        xui64 x = 0;
        for (xsize_t i = 0; i < n; i++) {
            // A sign or a hex prefix fails here; leading zeros pass within the ten characters.
            if (p[i] < '0' || p[i] > '9')
                return false;
            x = x * 10 + (xui64)(p[i] - '0');
        }
        // 4294967295 passes and 4294967296 fails; *v is written only on success.
        if (x > 0xFFFFFFFFull)
            return false;
        *v = (xui32)x;
        return true;
    }
    // A count that must fit the record's room.
    bool mCount(xui32* v, xui32 room) { return mNum(v) && *v <= room; }
    // A text of at most room - 1 characters.
    bool mText(xc8* dst, xsize_t room)
    {
        const char* p;
        xsize_t     n;
        // A longer text is refused, not cut, so a stored field is the whole text from the
        // variable.
        if (!mNext(&p, &n) || n > room - 1)
            return false;
        memcpy(dst, p, n);
        dst[n] = '\0';
        return true;
    }
    // Gives the field without copying it; the pointer is good only as long as the value text is.
    bool mText(const char** p, xsize_t* n) { return mNext(p, n); }

private:
    // Start of the next field; null once the last one has been handed out.
    const char* mPos;
};

// Colon-joined list for the item's log line, at most 127 characters.
class Joined {
public:
    Joined() : mB(mText, sizeof(mText)) {}
    void mAdd(xui32 v)
    {
        // The first entry goes in without a colon: 3, 5 and 9 give 3:5:9. mAny is needed beside
        // the length because a first entry may be an empty text.
        if (mB.mLength() == 0 && !mAny)
            mB.mAdd("%u", v);
        else
            mB.mAdd(":%u", v);
        mAny = true;
    }
    void mAdd(const xc8* s)
    {
        if (mB.mLength() == 0 && !mAny)
            mB.mAdd("%s", s);
        else
            mB.mAdd(":%s", s);
        mAny = true;
    }
    const xc8* mStr() { return mText; }

private:
    // mB writes into this array, and mStr hands it out directly.
    xc8   mText[128];
    HaBuf mB;
    bool  mAny = false;
};

// The values index kKinds and the constructor reads in this order; kClust has to stay before
// kServer so that a server can find its cluster.
enum Kind { kClust, kServer, kHost, kVIP, kLinkSet, kBlock, kKindNum };

// listLine and itemFmt are used as format strings and must each hold exactly one %s. cap is the
// number of records kept and must not exceed the member array of that kind.
struct KindInfo {
    const char* listVar;
    const char* listLine;
    const char* itemFmt;
    xui32       cap;
};

// One row for each Kind, in the order of the enum.
const KindInfo kKinds[kKindNum] = {
    {"X_CLUST_L", "X_CLUST_L = %s", "C_%s", HA_ENV_MAX_VCLUST},
    {"X_SERVER_L", "X_SERVER_L = %s", "S_%s", HA_ENV_MAX_VSERVER},
    {"X_HOST_L", "X_HOST_L = %s", "H_%s", HA_ENV_MAX_HOST},
    {"X_VIP_L", "X_VIP_L = %s", "V_%s", HA_ENV_MAX_VIP},
    {"X_LINKSET_L", "X_INKSET_L = %s", "LS_%s", HA_ENV_MAX_LINKSET},
    {"X_BLOCK_L", "X_BLOCK_L = %s", "B_%s", HA_ENV_MAX_BLOCK},
};

// The id of the record with that name; uFalse when none has it.
template <class R, class Id>
Boolean idByName(const R* recs, xui32 num, const xc8* name, Id R::*id, Id* out)
{
    if (name == nullptr || out == nullptr)
        return uFalse;
    for (xui32 i = 0; i < num; i++) {
        if (strcmp(recs[i].mName, name) == 0) {
            *out = recs[i].*id;
            return uTrue;
        }
    }
    return uFalse;
}

// Copies the records of one host into list; their count.
template <class R>
xui32 hostRecs(const R* recs, xui32 num, xHostID hostID, R* list)
{
    // Nothing here bounds list: it must have room for num records, since they may all belong to
    // the one host.
    xui32 n = 0;
    for (xui32 i = 0; i < num; i++) {
        if (recs[i].mHostID == hostID)
            list[n++] = recs[i];
    }
    return n;
}

} // namespace

HaConfigBase* HaConfigFromEnv::create()
{
    return new HaConfigFromEnv();
}

HaConfigFromEnv::HaConfigFromEnv()
{
    // Whatever no variable sets starts cleared.
    memset(mVClust, 0, sizeof(mVClust));
    memset(mVServer, 0, sizeof(mVServer));
    memset(mVIP, 0, sizeof(mVIP));
    memset(mHost, 0, sizeof(mHost));
    memset(mLinkSet, 0, sizeof(mLinkSet));
    memset(mBlock, 0, sizeof(mBlock));

    for (int k = 0; k < kKindNum; k++) {
        const KindInfo& ki = kKinds[k];
        const char*     list = getenv(ki.listVar);
        ULOG(LOG_INFO, MOD_APP, kSrc, ki.listLine, list ? list : "(null)");
        if (list == nullptr)
            continue;
        // Points at the member count itself, so the cap test below sees each record as soon as its
        // case has stored it.
        xui32* count = k == kClust    ? &mVClustNum
                       : k == kServer ? &mVServerNum
                       : k == kHost   ? &mHostNum
                       : k == kVIP    ? &mVIPNum
                       : k == kLinkSet ? &mLinkSetNum
                                       : &mBlockNum;
        // Set at the first name beyond the cap, so the message comes once for the list and not for
        // each further name.
        bool full = false;
        for (const char* pos = list; *pos != '\0';) {
            // Names may be separated by runs of blanks, tabs and newlines, unlike the fields of an
            // item value, which need exactly one blank.
            while (*pos == ' ' || *pos == '\t' || *pos == '\n')
                pos++;
            if (*pos == '\0')
                break;
            const char* end = pos;
            while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n')
                end++;
            xsize_t nameLen = (xsize_t)(end - pos);
            const char* name = pos;
            pos = end;

            char var[kVarNameMax];
            // Formatting an empty name leaves just the prefix: "C_" with w = 2, or "LS_" with w =
            // 3. The name is appended at var + w further down.
            int  w = snprintf(var, sizeof(var), ki.itemFmt, "");
            // Tested before the name is copied: this limit is what keeps it within both var and
            // itemName.
            if (nameLen > HA_NAME_LEN - 1) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s%.*s... name is longer than %u characters. skip", kWho, var,
                          40, name, (unsigned)(HA_NAME_LEN - 1));
                continue;
            }
            // Only stored records count towards the cap; a skipped name uses up no room.
            if (*count >= ki.cap) {
                if (!full)
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s lists more than %u items. the rest is ignored", kWho,
                              ki.listVar, (unsigned)ki.cap);
                full = true;
                continue;
            }
            memcpy(var + w, name, nameLen);
            var[w + (int)nameLen] = '\0';
            const char* value = getenv(var);
            ULOG(LOG_INFO, MOD_APP, kSrc, "%s = %s", var, value ? value : "(null)");
            if (value == nullptr) {
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is not set. skip", kWho, var);
                continue;
            }
            // name points into the list text and ends at a separator, so the record needs a
            // terminated copy.
            xc8 itemName[HA_NAME_LEN];
            memcpy(itemName, name, nameLen);
            itemName[nameLen] = '\0';

            Fields f(value);
            Joined j;
            bool   ok = false;
            xui32  v = 0, n = 0;
            switch (k) {
            case kClust: {
                HaCfgVClust r{};
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                // The && chain stops at the first bad field. With C_A set to "1 T 2 10 11",
                // cluster A gets id 1, type T and the two servers 10 and 11.
                ok = f.mNum(&v) && f.mText(r.mType, sizeof(r.mType)) && f.mCount(&n, HA_MAX_VSERVER_PER_VCLUST);
                r.mVCID = (xVClustID)v;
                r.mVServerNum = n;
                // mCount may leave a refused, too large count in n. Testing ok first keeps such a
                // count from ever indexing the array; the other loops below rely on the same
                // order.
                for (xui32 i = 0; ok && i < n; i++) {
                    ok = f.mNum(&v);
                    r.mVServer[i] = (xVServerID)v;
                    j.mAdd(r.mVServer[i]);
                }
                if (ok) {
                    mVClust[mVClustNum++] = r;
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]", r.mVCID, r.mName,
                              r.mType, r.mVServerNum, j.mStr());
                }
                break;
            }
            case kServer: {
                // Filled in place in the next unused slot. The count moves only after success, so
                // the lookups never see a half-read record, and a failed one is cleared again.
                // Hosts and link sets work the same way.
                HaCfgVServer& r = mVServer[mVServerNum];
                memset(&r, 0, sizeof(r));
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                xui32 host = 0;
                // Server id, host id, block count, block ids: "10 3 2 20 21" is server 10 on host
                // 3 with blocks 20 and 21.
                ok = f.mNum(&v) && f.mNum(&host) && f.mCount(&n, HA_MAX_BLOCK);
                r.mVSID = (xVServerID)v;
                r.mHostID = (xHostID)host;
                r.mBlockNum = n;
                for (xui32 i = 0; ok && i < n; i++) {
                    ok = f.mNum(&v);
                    r.mBlockID[i] = (xBlockID)v;
                    j.mAdd(r.mBlockID[i]);
                }
                if (ok) {
                    // The value does not name the cluster; the first cluster whose list holds this
                    // server id supplies it. With the cluster 1 listing 10 and 11, server 10 gets
                    // mVCID 1. Without a match mVCID stays 0 from the memset.
                    for (xui32 c = 0; c < mVClustNum; c++) {
                        const HaCfgVClust& vc = mVClust[c];
                        bool               hit = false;
                        for (xui32 i = 0; i < vc.mVServerNum && !hit; i++)
                            hit = vc.mVServer[i] == r.mVSID;
                        if (hit) {
                            r.mVCID = vc.mVCID;
                            break;
                        }
                    }
                    mVServerNum++;
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "VSERVER : ID[%u] Name[%s] HostID[%u] VCID[%u] BlockNum[%u][%s]",
                              r.mVSID, r.mName, r.mHostID, r.mVCID, r.mBlockNum, j.mStr());
                } else {
                    memset(&r, 0, sizeof(r));
                }
                break;
            }
            case kHost: {
                HaCfgHost& r = mHost[mHostNum];
                memset(&r, 0, sizeof(r));
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                // Host id, block count, block ids: "3 2 20 21" is host 3 with blocks 20 and 21.
                ok = f.mNum(&v) && f.mCount(&n, HA_MAX_BLOCK);
                r.mHostID = (xHostID)v;
                r.mBlockNum = n;
                for (xui32 i = 0; ok && i < n; i++) {
                    ok = f.mNum(&v);
                    r.mBlockID[i] = (xBlockID)v;
                    j.mAdd(r.mBlockID[i]);
                }
                if (ok) {
                    mHostNum++;
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "Host : ID[%u] Name[%s] BlockNum[%u][%s]", r.mHostID, r.mName,
                              r.mBlockNum, j.mStr());
                } else {
                    memset(&r, 0, sizeof(r));
                }
                break;
            }
            case kVIP: {
                HaCfgVIP r{};
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                xui32 vc = 0;
                // The order is address id, IP, netmask, cluster id, link set count and then the
                // link set ids.
                ok = f.mNum(&r.mVIPID) && f.mText(r.mIP, sizeof(r.mIP)) && f.mText(r.mNetmask, sizeof(r.mNetmask)) &&
                     f.mNum(&vc) && f.mCount(&n, HA_MAX_LINKSET_PER_VIP);
                r.mVCID = (xVClustID)vc;
                r.mLinkSetNum = n;
                for (xui32 i = 0; ok && i < n; i++) {
                    // Link sets are read after the addresses, so these ids are stored as given,
                    // without looking for their records.
                    ok = f.mNum(&r.mLinkSetID[i]);
                    j.mAdd(r.mLinkSetID[i]);
                }
                if (ok) {
                    mVIP[mVIPNum++] = r;
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "VIP : ID[%u] Name[%s] IP[%s] Netmask[%s] VCID[%u] LinkSetNum[%u][%s]",
                              r.mVIPID, r.mName, r.mIP, r.mNetmask, r.mVCID, r.mLinkSetNum, j.mStr());
                }
                break;
            }
            case kLinkSet: {
                HaCfgLinkSet& r = mLinkSet[mLinkSetNum];
                memset(&r, 0, sizeof(r));
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                // type will point into the value with no terminator after it, so typeLen has to
                // bound each use of it.
                const char* type = nullptr;
                xsize_t     typeLen = 0;
                xui32       host = 0;
                ok = f.mNum(&r.mLinkSetID) && f.mText(&type, &typeLen) && f.mNum(&host) &&
                     f.mText(r.mHostIP, sizeof(r.mHostIP)) && f.mText(r.mNetmask, sizeof(r.mNetmask)) &&
                     f.mCount(&n, HA_MAX_LINK);
                r.mHostID = (xHostID)host;
                r.mLinkNum = n;
                for (xui32 i = 0; ok && i < n; i++) {
                    ok = f.mText(r.mLinkList[i], sizeof(r.mLinkList[i]));
                    j.mAdd(r.mLinkList[i]);
                }
                // A malformed item leaves before its letters are looked at, so it costs only
                // itself; an unknown letter in a well-formed item ends the whole reading.
                if (!ok) {
                    memset(&r, 0, sizeof(r));
                    break;
                }
                for (xsize_t i = 0; i < typeLen; i++) {
                    xc8 c = type[i];
                    // The letters add up: "GI" gives 1 + 4 = 5 and "GMI" gives 7.
                    if (c == 'G') {
                        r.mType += 1;
                    } else if (c == 'M') {
                        r.mType += 2;
                    } else if (c == 'I') {
                        r.mType += 4;
                    } else {
                        // An unknown use letter ends the whole reading: the rest
                        // of the configuration cannot be trusted.
                        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid linkset type[%.*s:%c]", kWho, (int)typeLen, type,
                                  c);
                        memset(&r, 0, sizeof(r));
                        // Leaving the constructor here also skips the block list and the host
                        // lookup at the end, so mMyHostID is not set; records stored so far
                        // remain.
                        return;
                    }
                }
                mLinkSetNum++;
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "LinkSet : ID[%u] Name[%s] IP[%s] Netmask[%s] HostID[%u] LinkNum[%u][%s]",
                          r.mLinkSetID, r.mName, r.mHostIP, r.mNetmask, r.mHostID, r.mLinkNum, j.mStr());
                break;
            }
            default: {
                HaCfgBlock r{};
                haStrCopy(r.mName, sizeof(r.mName), itemName);
                xui32 port = 0;
                // Only kBlock is left for this case. "20 5000" is block 20 with port 5000.
                ok = f.mNum(&v) && f.mNum(&port);
                r.mBlockID = (xBlockID)v;
                r.mPort = (xui16)port;
                if (ok) {
                    mBlock[mBlockNum++] = r;
                    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "Block : ID[%u] Name[%s] Port[%u]", r.mBlockID, r.mName, r.mPort);
                }
                break;
            }
            }
            // A failed item has left no record behind by now, so the next name can use the same
            // slot.
            if (!ok)
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %s[%s] is malformed. skip", kWho, var, value);
        }
    }

    char host[HA_NAME_LEN];
    if (gethostname(host, sizeof(host)) != 0)
        return;
    // POSIX does not promise a terminator when the host name is cut to fit the buffer.
    host[sizeof(host) - 1] = '\0';
    for (xui32 i = 0; i < mHostNum; i++) {
        // The match is exact and case-sensitive, so X_HOST_L must spell the name as gethostname
        // returns it. Without a match mMyHostID is not set here, and the queries for this host
        // work with the value it began with.
        if (strcmp(mHost[i].mName, host) == 0) {
            mMyHostID = mHost[i].mHostID;
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "MyHost[%s] HostID[%u]", host, mMyHostID);
            break;
        }
    }
}

// --- Operations -------------------------------------------------------------------

Boolean HaConfigFromEnv::GetMyIpcID(const xc8* blk_name, xui8 inst_num, IpcID* ipcID)
{
    if (blk_name == nullptr || ipcID == nullptr)
        return uFalse;
    ipcID->ipcid_s.mHostID = mMyHostID;
    xBlockID blk = 0;
    // The host id is already written when the block turns out to be unknown, so *ipcID is to be
    // used only after uTrue.
    if (!GetBlockName2ID(blk_name, &blk))
        return uFalse;
    ipcID->ipcid_s.mBlkID = blk;
    ipcID->ipcid_s.mInstID = inst_num;
    return uTrue;
}

xui32 HaConfigFromEnv::GetMyVClustList(HaCfgVClust* list)
{
    return GetVClustList(mMyHostID, list);
}

xui32 HaConfigFromEnv::GetMyVServerList(HaCfgVServer* list)
{
    return GetVServerList(mMyHostID, list);
}

// Takes this host's clusters first and then the addresses of each, so the result is grouped by
// cluster, not in the order read. It stops without a message at HA_CFG_ROOM_VIP records, the room
// that list must have.
xui32 HaConfigFromEnv::GetMyVIPList(HaCfgVIP* list)
{
    std::unique_ptr<HaCfgVClust[]> vc(new HaCfgVClust[HA_CFG_ROOM_VCLUST]);
    xui32                          vcNum = GetMyVClustList(vc.get());
    xui32                          num = 0;
    for (xui32 c = 0; c < vcNum; c++) {
        for (xui32 i = 0; i < mVIPNum; i++) {
            if (mVIP[i].mVCID != vc[c].mVCID)
                continue;
            if (num >= HA_CFG_ROOM_VIP)
                return num;
            list[num++] = mVIP[i];
        }
    }
    return num;
}

xui32 HaConfigFromEnv::GetMyLinkSet(HaCfgLinkSet* list)
{
    return GetLinkSetList(mMyHostID, list);
}

// The pointer leads into this object's own array: the caller must not delete it, it dies with the
// object, and writing through it changes the configuration.
HaCfgLinkSet* HaConfigFromEnv::GetLinkSet(xui32 linkSetID)
{
    for (xui32 i = 0; i < mLinkSetNum; i++) {
        if (mLinkSet[i].mLinkSetID == linkSetID)
            return &mLinkSet[i];
    }
    return nullptr;
}

Boolean HaConfigFromEnv::GetHostName2ID(const xc8* name, xHostID* hostID)
{
    return idByName(mHost, mHostNum, name, &HaCfgHost::mHostID, hostID);
}

// name must have room for HA_NAME_LEN bytes; it is left untouched when the id is unknown.
Boolean HaConfigFromEnv::GetHostID2Name(xHostID hostID, xc8* name)
{
    if (name == nullptr)
        return uFalse;
    for (xui32 i = 0; i < mHostNum; i++) {
        if (mHost[i].mHostID == hostID) {
            haStrCopy(name, HA_NAME_LEN, mHost[i].mName);
            return uTrue;
        }
    }
    return uFalse;
}

Boolean HaConfigFromEnv::GetBlockName2ID(const xc8* name, xBlockID* blockID)
{
    return idByName(mBlock, mBlockNum, name, &HaCfgBlock::mBlockID, blockID);
}

// Searches the server lists of the clusters and not mVServer, so it also answers for a server that
// has no record of its own.
Boolean HaConfigFromEnv::GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID)
{
    if (vcID == nullptr)
        return uFalse;
    for (xui32 c = 0; c < mVClustNum; c++) {
        for (xui32 i = 0; i < mVClust[c].mVServerNum; i++) {
            if (mVClust[c].mVServer[i] == vsID) {
                *vcID = mVClust[c].mVCID;
                return uTrue;
            }
        }
    }
    return uFalse;
}

// This source reads no parameters, so the answer is uFalse for every name and the value buffer is
// left untouched.
Boolean HaConfigFromEnv::GetParamValue(const xc8*, xc8*)
{
    return uFalse;
}

// list must have room for mHostNum records, which the cap of the host kind limits to
// HA_ENV_MAX_HOST.
xui32 HaConfigFromEnv::GetHostList(HaCfgHost* list)
{
    for (xui32 i = 0; i < mHostNum; i++)
        list[i] = mHost[i];
    return mHostNum;
}

xui32 HaConfigFromEnv::GetLinkSetList(xHostID hostID, HaCfgLinkSet* list)
{
    return hostRecs(mLinkSet, mLinkSetNum, hostID, list);
}

// Walks the host's servers and follows the cluster id of each, so the result comes in server
// order. A server whose cluster id matches no stored cluster adds nothing.
xui32 HaConfigFromEnv::GetVClustList(xHostID hostID, HaCfgVClust* list)
{
    // hostRecs fills this array without a bound, so HA_CFG_ROOM_VSERVER must not be smaller than
    // HA_ENV_MAX_VSERVER.
    std::unique_ptr<HaCfgVServer[]> vs(new HaCfgVServer[HA_CFG_ROOM_VSERVER]);
    xui32                           vsNum = GetVServerList(hostID, vs.get());
    xui32                           num = 0;
    for (xui32 s = 0; s < vsNum && num < HA_CFG_ROOM_VCLUST; s++) {
        HaCfgVClust* vc = GetVClust(vs[s].mVCID);
        if (vc != nullptr)
            list[num++] = *vc;
    }
    return num;
}

xui32 HaConfigFromEnv::GetVServerList(xHostID hostID, HaCfgVServer* list)
{
    return hostRecs(mVServer, mVServerNum, hostID, list);
}

// Not limited to this host: list needs room for mVIPNum records.
xui32 HaConfigFromEnv::GetVIPList(HaCfgVIP* list)
{
    for (xui32 i = 0; i < mVIPNum; i++)
        list[i] = mVIP[i];
    return mVIPNum;
}

// Fixed capacities that do not depend on what was read; a null pointer means the caller does not
// want that number.
void HaConfigFromEnv::GetMaxCapa(xui32* vclustNum, xui32* vserverNum, xui32* vipNum)
{
    if (vclustNum)
        *vclustNum = 512;
    if (vserverNum)
        *vserverNum = 1024;
    if (vipNum)
        *vipNum = 1024;
}

// Like GetLinkSet, returns a pointer into the object's own array, or null for an unknown id.
HaCfgVClust* HaConfigFromEnv::GetVClust(xVClustID vcID)
{
    for (xui32 i = 0; i < mVClustNum; i++) {
        if (mVClust[i].mVCID == vcID)
            return &mVClust[i];
    }
    return nullptr;
}
