// Messaging configuration from test environment variables: seven lists of
// item names, one variable per item, parsed once.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// Reads the whole messaging configuration from the environment in the constructor and answers
// every later question from the tables built there. For each list it walks the item names, fetches
// one variable per item, splits it with sSplit() and checks the fields into the next free row; a
// refused item is logged and leaves the table's count as it was. Clusters are read before servers
// because a server row looks up its cluster. The object is marked valid only if this machine's
// host name is among the hosts. Queries search the tables from the front, so the first matching
// row wins.
static const char* const kSrc = "IpcConfigFromEnv.cpp";

namespace {

// Item values are fields separated by exactly one blank; the longest item
// (a server or host with 256 blocks) has 259.
constexpr int FIELD_MAX = 300;
// Text of a row's list in its log line; a longer list is cut.
constexpr xsize_t LIST_TEXT_LEN = 128;

// The fields of one value. The pointers lead into the value itself and the texts are not
// terminated, so each use needs len; the value must stay unchanged while the fields are in use.
struct Fields {
    const xc8* p[FIELD_MAX];
    xsize_t    len[FIELD_MAX];
    int        n;
};

// The types of list and value may differ, so the one search serves server, block, host and cluster
// IDs alike.
template <class T, class V>
bool sHas(const T* list, xui32 n, V v)
{
    for (xui32 i = 0; i < n; i++)
        if (list[i] == v)
            return true;
    return false;
}

// Appends v unless it is there already, which keeps the order of first appearance. It does not
// know the size of the list, so the caller has to provide room for every distinct value.
template <class T, class V>
void sAddOnce(T* list, xui32* n, V v)
{
    if (!sHas(list, *n, v))
        list[(*n)++] = v;
}

// Any empty field (a doubled, leading or trailing blank) or too many
// fields refuses the value.
const char* sSplit(const xc8* v, Fields* f)
{
    // Returns null for success and otherwise the reason as text, which the constructor logs;
    // sCount() does the same.
    f->n = 0;
    const xc8* p = v;
    for (;;) {
        const xc8* e = p;
        while (*e != '\0' && *e != ' ')
            e++;
        // With "7 " the first round stores "7" and moves behind the blank. The second starts at
        // the terminator, finds nothing and refuses the value. An empty value fails in the first
        // round.
        if (e == p)
            return "empty field";
        // Tested before storing, so the highest index written is FIELD_MAX - 1.
        if (f->n == FIELD_MAX)
            return "too many fields";
        f->p[f->n] = p;
        f->len[f->n] = (xsize_t)(e - p);
        f->n++;
        if (*e == '\0')
            return nullptr;
        p = e + 1;
    }
}

// Reads field i as a decimal int. An index past the last field is simply false, so callers need
// not test the number of fields first.
bool sInt(const Fields& f, int i, int* out)
{
    // strtol() needs a terminated text, which a field is not, hence the copy. At most 23
    // characters fit; longer fields are refused.
    xc8 b[24];
    if (i >= f.n || f.len[i] >= sizeof(b))
        return false;
    memcpy(b, f.p[i], f.len[i]);
    b[f.len[i]] = '\0';
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    long v = strtol(b, &end, 10);
    // end == b means no digits at all, and a character left at end refuses "7x". The INT_MIN and
    // INT_MAX tests matter where long is wider than int: 2147483648 fits such a long but not the
    // result.
    if (errno != 0 || end == b || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

// A text that does not fit its field (terminator included) is refused.
bool sText(const Fields& f, int i, xc8* dst, xsize_t cap)
{
    if (i >= f.n || f.len[i] >= cap)
        return false;
    memcpy(dst, f.p[i], f.len[i]);
    dst[f.len[i]] = '\0';
    return true;
}

// The count field at index i, then exactly count entries to the end.
const char* sCount(const Fields& f, int i, xui32 room, int* count)
{
    // room is the capacity of the row's array. Once this has passed, the caller's loop over the
    // entries stays inside both the fields and the array.
    if (!sInt(f, i, count))
        return "bad count";
    // The sign is tested before the cast, which would turn a negative count into a large positive
    // one.
    if (*count < 0 || (xui32)*count > room)
        return "count above the row's room";
    // For "1 ACT 2 1 2" the count is at index 2 and reads 2, and 2 + 1 + 2 matches the 5 fields.
    // "1 ACT 2 1" has only 4 and is refused.
    if (f.n != i + 1 + *count)
        return "entries do not match the count";
    return nullptr;
}

// Writes the values separated by colons, so 7 and 8 become "7:8". out must have LIST_TEXT_LEN
// bytes; an empty list gives an empty text.
template <class T>
void sJoin(const T* v, xui32 n, xc8* out)
{
    xsize_t len = 0;
    out[0] = '\0';
    for (xui32 i = 0; i < n && len < LIST_TEXT_LEN - 1; i++) {
        int w = snprintf(out + len, LIST_TEXT_LEN - len, i == 0 ? "%u" : ":%u", (unsigned)v[i]);
        if (w < 0)
            break;
        // snprintf() returns the length the full text would have had, so len can run past the
        // buffer. With len 126 and ":256" to add, only the colon fits and len becomes 130; the
        // loop condition then stops before LIST_TEXT_LEN - len could go below zero.
        len += (xsize_t)w;
    }
}

// The same for texts, such as the links of a link set.
void sJoinText(const xc8 (*v)[IPC_CFG_ADDR_LEN], xui32 n, xc8* out)
{
    xsize_t len = 0;
    out[0] = '\0';
    for (xui32 i = 0; i < n && len < LIST_TEXT_LEN - 1; i++) {
        int w = snprintf(out + len, LIST_TEXT_LEN - len, i == 0 ? "%s" : ":%s", v[i]);
        if (w < 0)
            break;
        len += (xsize_t)w;
    }
}

// The order is also the order of reading. K_CLUST has to stay before K_SERVER, because a server
// row takes its cluster ID from the cluster table. K_NUM is the number of kinds and stays last.
enum Kind { K_CLUST, K_SERVER, K_HOST, K_VIP, K_LINKSET, K_BLOCK, K_PARAM, K_NUM };

// For one kind: the variable with the item names, the format of its log line, and the prefix that
// makes an item's variable name out of the item name.
struct KindInfo {
    const char* list;
    const char* listLog;
    const char* prefix;
};
// Indexed by Kind, so the entries must follow its order. listLog is used as a format string and
// needs exactly one %s.
const KindInfo kKinds[K_NUM] = {
    {"X_CLUST_L", "X_CLUST_L = %s", "C_"},      {"X_SERVER_L", "X_SERVER_L = %s", "S_"},
    {"X_HOST_L", "X_HOST_L = %s", "H_"},        {"X_VIP_L", "X_VIP_L = %s", "V_"},
    {"X_LINKSET_L", "X_INKSETt_L = %s", "LS_"}, {"X_BLOCK_L", "X_BLOCK_L = %s", "B_"},
    {"X_PARAM_L", "X_PARAM_L = %s", "P_"},
};

} // namespace

// Returns the object even when it is not valid; mIsValid tells whether the local host was found.
IpcConfigBase* IpcConfigFromEnv::create()
{
    return new IpcConfigFromEnv();
}

IpcConfigFromEnv::IpcConfigFromEnv()
{
    // The counts say how many rows of each table are filled. They start at 0 because rows are
    // added at the index they give.
    mVClustNum = mVServerNum = mVIPNum = mHostNum = mLinkSetNum = mBlockNum = mParamNum = 0;
    // cap and num are indexed by Kind as well. Hosts come before VIPs here, so a new kind needs
    // its place in kKinds, cap and num alike.
    const xui32 cap[K_NUM] = {IPC_ENV_VCLUST_MAX,  IPC_ENV_VSERVER_MAX, IPC_ENV_HOST_MAX, IPC_ENV_VIP_MAX,
                              IPC_ENV_LINKSET_MAX, IPC_ENV_BLOCK_MAX,   IPC_ENV_PARAM_MAX};
    xui32* const num[K_NUM] = {&mVClustNum, &mVServerNum, &mHostNum, &mVIPNum, &mLinkSetNum, &mBlockNum, &mParamNum};
    Fields f;
    for (int k = 0; k < K_NUM; k++) {
        const KindInfo& ki = kKinds[k];
        const xc8*      list = getenv(ki.list);
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, ki.listLog, list ? list : "(null)");
        // An unset or empty list leaves its table empty and is not treated as an error.
        const xc8* p = list;
        while (p != nullptr && *p != '\0') {
            if (*p == ' ')
                p++;
            const xc8* e = p;
            // A name in a list may also end at a tab or newline, whereas the fields of an item
            // value are separated by blanks only.
            while (*e != '\0' && *e != ' ' && *e != '\t' && *e != '\n')
                e++;
            xsize_t nlen = (xsize_t)(e - p);
            xc8     name[IPC_CFG_NAME_LEN];
            // The 8 extra bytes leave room for the prefix, of which "LS_" is the longest.
            xc8     var[IPC_CFG_NAME_LEN + 8];
            const char* why = nullptr;
            if (nlen == 0) {
                why = "empty item name";
                snprintf(var, sizeof(var), "%s", ki.list);
                e = (*e != '\0') ? e + 1 : e;
            } else if (nlen >= IPC_CFG_NAME_LEN) {
                // From here on a reason in why skips the remaining steps for this item. var is
                // then needed only for the log, so the first 16 characters of the name are enough.
                why = "item name longer than 63";
                snprintf(var, sizeof(var), "%s%.*s", ki.prefix, 16, p);
            } else {
                memcpy(name, p, nlen);
                name[nlen] = '\0';
                snprintf(var, sizeof(var), "%s%s", ki.prefix, name);
            }
            p = (*e != '\0') ? e + 1 : e;
            // Tested before the variable is read, so each item beyond the capacity is refused by
            // name and no row past the table's end is touched.
            if (why == nullptr && *num[k] >= cap[k])
                why = "table full";
            const xc8* val = nullptr;
            if (why == nullptr) {
                val = getenv(var);
                // The value is logged as uStrShownValue() gives it, not directly.
                ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "%s = %s", var, val ? uStrShownValue(var, val) : "(null)");
                if (val == nullptr)
                    why = "item variable missing";
            }
            if (why == nullptr)
                why = sSplit(val, &f);
            xc8 lt[LIST_TEXT_LEN];
            int id = 0, a = 0, b = 0, n = 0;
            if (why == nullptr) {
                switch (k) {
                case K_CLUST: {
                    // r is the first free row, and it is written while the checks are still
                    // running. The count goes up only when all has passed, so the next item
                    // overwrites what a refused one left behind. The other tables work the same
                    // way.
                    IpcCfgVClust& r = mVClust[mVClustNum];
                    if (!sInt(f, 0, &id))
                        why = "bad id";
                    else if (!sText(f, 1, r.mType, sizeof(r.mType)))
                        why = "bad type";
                    else
                        why = sCount(f, 2, IPC_ENV_SERVER_PER_CLUST, &n);
                    for (int i = 0; why == nullptr && i < n; i++) {
                        if (!sInt(f, 3 + i, &a))
                            why = "bad server id";
                        else
                            r.mVServer[i] = (xVServerID)a;
                    }
                    // This break leaves the switch, so the row is not counted and the reason is
                    // logged below.
                    if (why != nullptr)
                        break;
                    r.mVCID = (xVClustID)id;
                    // Copies the whole name buffer with its terminator, so mName must be at least
                    // IPC_CFG_NAME_LEN long.
                    memcpy(r.mName, name, sizeof(name));
                    r.mVServerNum = (xui32)n;
                    sJoin(r.mVServer, r.mVServerNum, lt);
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]",
                         (unsigned)r.mVCID, r.mName, r.mType, r.mVServerNum, lt);
                    mVClustNum++;
                    break;
                }
                case K_SERVER: {
                    IpcCfgVServer& r = mVServer[mVServerNum];
                    // Fields: ID, host ID, number of blocks, block IDs. "3 1 2 7 8" is server 3 on
                    // host 1 with blocks 7 and 8.
                    if (!sInt(f, 0, &id) || !sInt(f, 1, &a))
                        why = "bad id";
                    else
                        why = sCount(f, 2, IPC_CFG_MAX_BLOCK, &n);
                    for (int i = 0; why == nullptr && i < n; i++) {
                        if (!sInt(f, 3 + i, &b))
                            why = "bad block id";
                        else
                            r.mBlockID[i] = (xBlockID)b;
                    }
                    if (why != nullptr)
                        break;
                    r.mVSID = (xVServerID)id;
                    memcpy(r.mName, name, sizeof(name));
                    r.mHostID = (xHostID)a;
                    r.mBlockNum = (xui32)n;
                    // The lookup below writes nothing when no cluster lists this server, so 0 is
                    // set first and stands for "no cluster".
                    r.mVCID = 0;
                    GetVClustIDByVServerID(r.mVSID, &r.mVCID);
                    sJoin(r.mBlockID, r.mBlockNum, lt);
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "VSERVER : ID[%u] Name[%s] HostID[%u] VCID[%u] BlockNum[%u][%s]",
                         (unsigned)r.mVSID, r.mName, (unsigned)r.mHostID, (unsigned)r.mVCID, r.mBlockNum, lt);
                    mVServerNum++;
                    break;
                }
                case K_HOST: {
                    IpcCfgHost& r = mHost[mHostNum];
                    // Fields: ID, number of blocks, block IDs. The count is one place further
                    // forward than for a server, so "1 2 7 8" is host 1 with blocks 7 and 8.
                    if (!sInt(f, 0, &id))
                        why = "bad id";
                    else
                        why = sCount(f, 1, IPC_CFG_MAX_BLOCK, &n);
                    for (int i = 0; why == nullptr && i < n; i++) {
                        if (!sInt(f, 2 + i, &b))
                            why = "bad block id";
                        else
                            r.mBlockID[i] = (xBlockID)b;
                    }
                    if (why != nullptr)
                        break;
                    r.mHostID = (xHostID)id;
                    memcpy(r.mName, name, sizeof(name));
                    r.mBlockNum = (xui32)n;
                    sJoin(r.mBlockID, r.mBlockNum, lt);
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "Host : ID[%u] Name[%s] BlockNum[%u][%s]", (unsigned)r.mHostID,
                         r.mName, r.mBlockNum, lt);
                    mHostNum++;
                    break;
                }
                case K_VIP: {
                    IpcCfgVIP& r = mVIP[mVIPNum];
                    // Fields: ID, address, netmask, cluster ID, number of link sets, link set IDs.
                    // The two numbers are read first, and the texts between them after that.
                    if (!sInt(f, 0, &id) || !sInt(f, 3, &a))
                        why = "bad id";
                    else if (!sText(f, 1, r.mIP, sizeof(r.mIP)) || !sText(f, 2, r.mNetmask, sizeof(r.mNetmask)))
                        why = "bad address";
                    else
                        why = sCount(f, 4, IPC_ENV_LINKSET_PER_VIP, &n);
                    for (int i = 0; why == nullptr && i < n; i++) {
                        if (!sInt(f, 5 + i, &b))
                            why = "bad link set id";
                        else
                            r.mLinkSetID[i] = (xui32)b;
                    }
                    if (why != nullptr)
                        break;
                    r.mVIPID = (xui32)id;
                    memcpy(r.mName, name, sizeof(name));
                    r.mVCID = (xVClustID)a;
                    r.mLinkSetNum = (xui32)n;
                    sJoin(r.mLinkSetID, r.mLinkSetNum, lt);
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "VIP : ID[%u] Name[%s] IP[%s] Netmask[%s] VCID[%u] LinkSetNum[%u][%s]",
                         r.mVIPID, r.mName, r.mIP, r.mNetmask, (unsigned)r.mVCID, r.mLinkSetNum, lt);
                    mVIPNum++;
                    break;
                }
                case K_LINKSET: {
                    IpcCfgLinkSet& r = mLinkSet[mLinkSetNum];
                    // Fields: ID, host ID, address, netmask, number of links, link names. The
                    // links are texts, so each has to fit its entry in mLinkList.
                    if (!sInt(f, 0, &id) || !sInt(f, 1, &a))
                        why = "bad id";
                    else if (!sText(f, 2, r.mHostIP, sizeof(r.mHostIP)) || !sText(f, 3, r.mNetmask, sizeof(r.mNetmask)))
                        why = "bad address";
                    else
                        why = sCount(f, 4, IPC_ENV_LINK_MAX, &n);
                    for (int i = 0; why == nullptr && i < n; i++) {
                        if (!sText(f, 5 + i, r.mLinkList[i], sizeof(r.mLinkList[i])))
                            why = "bad link";
                    }
                    if (why != nullptr)
                        break;
                    r.mLinkSetID = (xui32)id;
                    memcpy(r.mName, name, sizeof(name));
                    r.mHostID = (xHostID)a;
                    r.mLinkNum = (xui32)n;
                    sJoinText(r.mLinkList, r.mLinkNum, lt);
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "LinkSet : ID[%u] Name[%s] IP[%s] Netmask[%s] HostID[%u] LinkNum[%u][%s]",
                         r.mLinkSetID, r.mName, r.mHostIP, r.mNetmask, (unsigned)r.mHostID, r.mLinkNum, lt);
                    mLinkSetNum++;
                    break;
                }
                case K_BLOCK: {
                    IpcCfgBlock& r = mBlock[mBlockNum];
                    // A block has no list, so the number of fields is fixed: ID, port and highest
                    // instance count. Anything before or after them refuses the item.
                    if (f.n != 3 || !sInt(f, 0, &id) || !sInt(f, 1, &a) || !sInt(f, 2, &b)) {
                        why = "not three numbers";
                        break;
                    }
                    r.mBlockID = (xBlockID)id;
                    memcpy(r.mName, name, sizeof(name));
                    r.mPort = (xui16)a;
                    r.mMaxInst = (xui32)b;
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "Block : ID[%u] Name[%s] Port[%u] MaxInst[%u]", (unsigned)r.mBlockID,
                         r.mName, (unsigned)r.mPort, r.mMaxInst);
                    mBlockNum++;
                    break;
                }
                // K_PARAM, the last kind. Its value is split like the others, so a parameter value
                // cannot contain a blank.
                default: {
                    IpcCfgParam& r = mParam[mParamNum];
                    if (f.n != 1 || !sText(f, 0, r.mValue, sizeof(r.mValue))) {
                        why = "not one token of at most 63";
                        break;
                    }
                    memcpy(r.mName, name, sizeof(name));
                    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "Param : Name[%s] Value[%s]", r.mName,
                         uStrShownValue(r.mName, r.mValue, sizeof(r.mName)));
                    mParamNum++;
                    break;
                }
                }
            }
            // Each refused item is told: the operator mends them all at once.
            if (why != nullptr)
                ULOG_NODE(LOG_MIN, MOD_LIBIPCA, kSrc, "IpcConfigFromEnv : %s refused, %s", var, why);
        }
    }

    xc8 host[64];
    // A failed call leaves an empty name, which matches no host because empty item names are
    // refused.
    if (gethostname(host, sizeof(host)) != 0)
        host[0] = '\0';
    // gethostname() need not terminate a name it had to cut.
    host[sizeof(host) - 1] = '\0';
    for (xui32 i = 0; i < mHostNum; i++) {
        // The item name in X_HOST_L has to equal the machine's host name exactly, case and domain
        // part included. Without a match mIsValid is not set here.
        if (strcmp(mHost[i].mName, host) == 0) {
            mMyHostID = mHost[i].mHostID;
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "MyHost[%s] HostID[%u]", host, (unsigned)mMyHostID);
            mIsValid = uTrue;
            break;
        }
    }
}

// Like the other row finders, it returns a pointer into the object's own table, or null. With
// duplicate IDs the first row is found and later ones are never reached.
IpcCfgBlock* IpcConfigFromEnv::sBlockById(xBlockID id)
{
    for (xui32 i = 0; i < mBlockNum; i++)
        if (mBlock[i].mBlockID == id)
            return &mBlock[i];
    return nullptr;
}

// Accepts null and finds nothing then, so the queries by block name need no test of their own.
IpcCfgBlock* IpcConfigFromEnv::sBlockByName(const xc8* name)
{
    if (name == nullptr)
        return nullptr;
    for (xui32 i = 0; i < mBlockNum; i++)
        if (strcmp(mBlock[i].mName, name) == 0)
            return &mBlock[i];
    return nullptr;
}

IpcCfgHost* IpcConfigFromEnv::sHostById(xHostID id)
{
    for (xui32 i = 0; i < mHostNum; i++)
        if (mHost[i].mHostID == id)
            return &mHost[i];
    return nullptr;
}

IpcCfgVClust* IpcConfigFromEnv::sClustById(xVClustID id)
{
    for (xui32 i = 0; i < mVClustNum; i++)
        if (mVClust[i].mVCID == id)
            return &mVClust[i];
    return nullptr;
}

IpcCfgVServer* IpcConfigFromEnv::sServerById(xVServerID id)
{
    for (xui32 i = 0; i < mVServerNum; i++)
        if (mVServer[i].mVSID == id)
            return &mVServer[i];
    return nullptr;
}

// Writes the cluster table to the log in the form the constructor uses; VirClustID2VirServerID()
// calls it before it looks for a cluster.
void IpcConfigFromEnv::DumpVClust()
{
    for (xui32 i = 0; i < mVClustNum; i++) {
        const IpcCfgVClust& r = mVClust[i];
        xc8                 lt[LIST_TEXT_LEN];
        sJoin(r.mVServer, r.mVServerNum, lt);
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]", (unsigned)r.mVCID,
             r.mName, r.mType, r.mVServerNum, lt);
    }
}

// Searches the clusters' server lists rather than the mVCID of the server rows, which is why the
// constructor can use it to fill that field. If two clusters list the server, the first counts. On
// uFalse *vcID is not written.
Boolean IpcConfigFromEnv::GetVClustIDByVServerID(xVServerID vsID, xVClustID* vcID)
{
    for (xui32 i = 0; i < mVClustNum; i++) {
        if (sHas(mVClust[i].mVServer, mVClust[i].mVServerNum, vsID)) {
            *vcID = mVClust[i].mVCID;
            return uTrue;
        }
    }
    return uFalse;
}

Boolean IpcConfigFromEnv::BlkName2ID(const xc8* blkName, xBlockID* blkID)
{
    IpcCfgBlock* r = sBlockByName(blkName);
    if (r == nullptr)
        return uFalse;
    *blkID = r->mBlockID;
    return uTrue;
}

Boolean IpcConfigFromEnv::BlkID2Name(xBlockID blkID, xc8* blkName)
{
    IpcCfgBlock* r = sBlockById(blkID);
    if (r == nullptr)
        return uFalse;
    // The caller's buffer must hold IPC_CFG_NAME_LEN bytes, as no length is passed. The same holds
    // for HostID2Name() and GetParamValue().
    snprintf(blkName, IPC_CFG_NAME_LEN, "%s", r->mName);
    return uTrue;
}

// Builds the ID of an instance on this machine; the host part is the one the constructor found by
// host name.
Boolean IpcConfigFromEnv::GetMyIpcID(const xc8* blkname, xuc8 inst_num, IpcID* ipc_id)
{
    xBlockID bid;
    if (!BlkName2ID(blkname, &bid))
        return uFalse;
    // Cleared as a whole first, so that nothing of the caller's old value remains beside the three
    // parts set below.
    ipc_id->ipcid_i = 0;
    ipc_id->ipcid_s.mInstID = inst_num;
    ipc_id->ipcid_s.mBlkID = bid;
    ipc_id->ipcid_s.mHostID = mMyHostID;
    return uTrue;
}

Boolean IpcConfigFromEnv::HostID2Name(IpcID ipcid, xc8* hname)
{
    return HostID2Name(ipcid.ipcid_s.mHostID, hname);
}

Boolean IpcConfigFromEnv::HostID2Name(xHostID hostID, xc8* hname)
{
    IpcCfgHost* r = sHostById(hostID);
    if (r == nullptr)
        return uFalse;
    snprintf(hname, IPC_CFG_NAME_LEN, "%s", r->mName);
    return uTrue;
}

Boolean IpcConfigFromEnv::HostName2ID(const xc8* hname, xHostID* hostID)
{
    // The null test sits in the loop condition: a null name skips the search and ends in uFalse.
    // The server, cluster and parameter lookups by name do the same.
    for (xui32 i = 0; hname != nullptr && i < mHostNum; i++) {
        if (strcmp(mHost[i].mName, hname) == 0) {
            *hostID = mHost[i].mHostID;
            return uTrue;
        }
    }
    return uFalse;
}

Boolean IpcConfigFromEnv::VirServerName2ID(const xc8* vsname, xVServerID* vsid)
{
    for (xui32 i = 0; vsname != nullptr && i < mVServerNum; i++) {
        if (strcmp(mVServer[i].mName, vsname) == 0) {
            *vsid = mVServer[i].mVSID;
            return uTrue;
        }
    }
    return uFalse;
}

Boolean IpcConfigFromEnv::VirClustName2ID(const xc8* vcname, xVClustID* vcid)
{
    for (xui32 i = 0; vcname != nullptr && i < mVClustNum; i++) {
        if (strcmp(mVClust[i].mName, vcname) == 0) {
            *vcid = mVClust[i].mVCID;
            return uTrue;
        }
    }
    return uFalse;
}

// Instances use consecutive ports from the block's configured one: with port 5000, instance 0 gets
// 5000 and instance 2 gets 5002.
Boolean IpcConfigFromEnv::GetBlkID2Port(xBlockID blkid, xui16* port, xuc8 inst)
{
    IpcCfgBlock* r = sBlockById(blkid);
    if (r == nullptr)
        return uFalse;
    *port = (xui16)(r->mPort + inst);
    return uTrue;
}

Boolean IpcConfigFromEnv::GetParamValue(const xc8* pname, xc8* pval)
{
    for (xui32 i = 0; pname != nullptr && i < mParamNum; i++) {
        if (strcmp(mParam[i].mName, pname) == 0) {
            snprintf(pval, IPC_CFG_NAME_LEN, "%s", mParam[i].mValue);
            return uTrue;
        }
    }
    return uFalse;
}

Boolean IpcConfigFromEnv::GetInstMaxOfBlk(IpcPhysicalID phid, int* inst_num)
{
    // Only a physical address is accepted for reading out a block ID; any other choice is logged
    // and refused.
    if (phid.mGetChoice() != IpcAddrChoice_Physical) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetInstMaxOfBlk : invalid address choice[%s]",
             ipcUtilAddrChoice2Str((IpcAddrChoice)phid.mGetChoice()));
        return uFalse;
    }
    return GetInstMaxOfBlk(phid.mGetBlkID(), inst_num);
}

Boolean IpcConfigFromEnv::GetInstMaxOfBlk(xBlockID blkid, int* inst_num)
{
    IpcCfgBlock* r = sBlockById(blkid);
    if (r == nullptr)
        return uFalse;
    *inst_num = (int)r->mMaxInst;
    return uTrue;
}

Boolean IpcConfigFromEnv::GetInstMaxOfBlk(const xc8* blk_name, int* inst_num)
{
    IpcCfgBlock* r = sBlockByName(blk_name);
    if (r == nullptr)
        return uFalse;
    *inst_num = (int)r->mMaxInst;
    return uTrue;
}

// Copies every host ID in table order. The caller's array has to hold mHostNum entries, since its
// size is not known here.
Boolean IpcConfigFromEnv::GetHostList(xHostID* hostList, xui32* hostNum)
{
    for (xui32 i = 0; i < mHostNum; i++)
        hostList[i] = mHost[i].mHostID;
    *hostNum = mHostNum;
    return uTrue;
}

// Goes by the block lists of the host rows, not by those of the servers. A block that no host
// lists is no error: the result is uTrue with a count of 0.
Boolean IpcConfigFromEnv::GetHostList4BlockID(xBlockID blkid, xHostID* hostList, xui32* hostNum)
{
    xui32 n = 0;
    for (xui32 i = 0; i < mHostNum; i++) {
        const IpcCfgHost& h = mHost[i];
        if (sHas(h.mBlockID, h.mBlockNum, blkid))
            sAddOnce(hostList, &n, h.mHostID);
    }
    *hostNum = n;
    return uTrue;
}

// Returns the blocks in configured order. An unknown host gives uFalse and leaves both outputs as
// they were.
Boolean IpcConfigFromEnv::GetBlockList4HostID(xHostID hostID, xBlockID* blockList, xui32* blockNum)
{
    IpcCfgHost* r = sHostById(hostID);
    if (r == nullptr)
        return uFalse;
    memcpy(blockList, r->mBlockID, r->mBlockNum * sizeof(xBlockID));
    *blockNum = r->mBlockNum;
    return uTrue;
}

// As for hosts, no match means uTrue with a count of 0, so callers have to look at *vsNum.
Boolean IpcConfigFromEnv::GetVServerList4BlockID(xBlockID blkID, xVServerID* vsList, xui32* vsNum)
{
    xui32 n = 0;
    for (xui32 i = 0; i < mVServerNum; i++) {
        const IpcCfgVServer& s = mVServer[i];
        if (sHas(s.mBlockID, s.mBlockNum, blkID))
            sAddOnce(vsList, &n, s.mVSID);
    }
    *vsNum = n;
    return uTrue;
}

// Goes from the block to its servers and from each server to its cluster. If block 7 is on servers
// 1, 2 and 3, and cluster 1 has servers 1 and 2 and cluster 2 has server 3, the clusters found are
// 1, 1, 2 and the list becomes 1, 2.
Boolean IpcConfigFromEnv::GetVClustList4BlockID(xBlockID blkID, xVClustID* vcList, xui32* vcNum)
{
    xVServerID vs[IPC_CFG_MAX_VSERVER];
    xui32      vsNum = 0;
    if (!GetVServerList4BlockID(blkID, vs, &vsNum)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "GetVClustList : get virtual server list for blockID[%u]", (unsigned)blkID);
        return uFalse;
    }
    xui32 n = 0;
    for (xui32 i = 0; i < vsNum; i++) {
        xVClustID vc;
        // A server that belongs to no cluster adds nothing.
        if (GetVClustIDByVServerID(vs[i], &vc))
            sAddOnce(vcList, &n, vc);
    }
    *vcNum = n;
    return uTrue;
}

// The active server is by definition the first in the cluster's list, so the answer follows from
// the configuration alone and does not change while the process runs.
Boolean IpcConfigFromEnv::VirClustID2ActHostID(xVClustID vcid, xHostID* hostID)
{
    IpcCfgVClust* c = sClustById(vcid);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2ActHostID : not found virtual clust[%u]", (unsigned)vcid);
        return uFalse;
    }
    if (c->mVServerNum == 0)
        return uFalse;
    return VirServerID2HostID(c->mVServer[0], hostID);
}

Boolean IpcConfigFromEnv::VirClustID2SByHostID(xVClustID vcid, xHostID* hostID)
{
    IpcCfgVClust* c = sClustById(vcid);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2SByHostID : not found virtual clust[%u]", (unsigned)vcid);
        return uFalse;
    }
    // Only a cluster of exactly two servers has a standby. With one server there is none, and with
    // three or more no single one is chosen.
    if (c->mVServerNum != 2) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2SByHostID : virtual clust[%u] have no standby", (unsigned)vcid);
        return uFalse;
    }
    // Still uFalse if the cluster lists a server ID that has no server row of its own.
    return VirServerID2HostID(c->mVServer[1], hostID);
}

Boolean IpcConfigFromEnv::VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID* vsid,
                                                 xui32* vsnum)
{
    // VirClustAll sets both flags, so the two steps below serve all three choices.
    bool act = choice == IpcAddrChoice_VirClustAct || choice == IpcAddrChoice_VirClustAll;
    bool sby = choice == IpcAddrChoice_VirClustSBy || choice == IpcAddrChoice_VirClustAll;
    if (!act && !sby) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "VirClustID2VirServerID : not supported choice[%s]",
             ipcUtilAddrChoice2Str(choice));
        return uFalse;
    }
    DumpVClust();
    // An unknown cluster is not a failure here: the result is uTrue with *vsnum 0. At most two
    // entries are written to vsid.
    xui32         n = 0;
    IpcCfgVClust* c = sClustById(vcid);
    if (c != nullptr && act && c->mVServerNum > 0) {
        vsid[0] = c->mVServer[0];
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "VirClustID2VirServerID : active virtual server[%u] for cluster[%u]",
             (unsigned)vsid[0], (unsigned)vcid);
        n = 1;
    }
    if (c != nullptr && sby && c->mVServerNum == 2) {
        // n is 1 if the active server was stored before and 0 otherwise. For servers 1 and 2,
        // VirClustAll gives 1, 2 and VirClustSBy gives 2 in the first entry.
        vsid[n] = c->mVServer[1];
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "VirClustID2VirServerID : sby virtual server[%u] for cluster[%u]",
             (unsigned)vsid[n], (unsigned)vcid);
        n++;
    }
    *vsnum = n;
    return uTrue;
}

Boolean IpcConfigFromEnv::VirServerID2HostID(xVServerID vsid, xHostID* hostID)
{
    IpcCfgVServer* s = sServerById(vsid);
    if (s == nullptr)
        return uFalse;
    *hostID = s->mHostID;
    return uTrue;
}

// Finds the server's cluster and tests whether the server is first in its list. uFalse also covers
// a server in no cluster, so it does not mean standby.
Boolean IpcConfigFromEnv::IsActVirServer(xVServerID vsid)
{
    xVClustID vc;
    if (!GetVClustIDByVServerID(vsid, &vc)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IsActVirServer : get virtual clusterID for virtual server[%u]",
             (unsigned)vsid);
        return uFalse;
    }
    IpcCfgVClust* c = sClustById(vc);
    return (c != nullptr && c->mVServerNum > 0 && c->mVServer[0] == vsid) ? uTrue : uFalse;
}

Boolean IpcConfigFromEnv::IsSByVirServer(xVServerID vsid)
{
    xVClustID vc;
    if (!GetVClustIDByVServerID(vsid, &vc)) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IsSByVirServer : get virtual clusterID for virtual server[%u]",
             (unsigned)vsid);
        return uFalse;
    }
    IpcCfgVClust* c = sClustById(vc);
    // The same rule as in VirClustID2SByHostID(): second of exactly two.
    return (c != nullptr && c->mVServerNum == 2 && c->mVServer[1] == vsid) ? uTrue : uFalse;
}

// Goes by the host ID in the server rows. A host without servers gives uTrue and a count of 0.
Boolean IpcConfigFromEnv::GetVServerList4HostID(xHostID hostID, xVServerID* vsList, xui32* vsNum)
{
    xui32 n = 0;
    for (xui32 i = 0; i < mVServerNum; i++)
        if (mVServer[i].mHostID == hostID)
            vsList[n++] = mVServer[i].mVSID;
    *vsNum = n;
    return uTrue;
}

// Every server row in table order, whether or not a cluster lists it; the caller's array must hold
// them all.
Boolean IpcConfigFromEnv::GetAllVServerList(xVServerID* vsList, xui32* vsNum)
{
    for (xui32 i = 0; i < mVServerNum; i++)
        vsList[i] = mVServer[i].mVSID;
    *vsNum = mVServerNum;
    return uTrue;
}

Boolean IpcConfigFromEnv::GetBlockList4VServerID(xVServerID vsid, xBlockID* blkList, xui32* blkNum)
{
    IpcCfgVServer* s = sServerById(vsid);
    if (s == nullptr)
        return uFalse;
    // mBlockNum counts entries, while memcpy() takes bytes, hence the multiplication.
    memcpy(blkList, s->mBlockID, s->mBlockNum * sizeof(xBlockID));
    *blkNum = s->mBlockNum;
    return uTrue;
}

// The host name stands for the address; one that does not fit the
// caller's buffer fails rather than overflow it.
Boolean IpcConfigFromEnv::sAddrOfHost(const char* caller, xHostID hostID, xc8* addr, xi32 addrLen)
{
    // caller is used only in this line, to show which query was asked.
    ULOG(LOG_MIN, MOD_APP, kSrc, "IpcConfigFromEnv::%s IpcConfigFromEnv can't support multi-linkset", caller);
    IpcCfgHost* r = sHostById(hostID);
    // The terminator counts too: a name of 15 characters needs addrLen 16. A zero or negative
    // length is refused before the cast to an unsigned type.
    if (r == nullptr || addr == nullptr || addrLen <= 0 || strlen(r->mName) >= (xsize_t)addrLen)
        return uFalse;
    snprintf(addr, (xsize_t)addrLen, "%s", r->mName);
    return uTrue;
}

// Gives the host's name as its address, to be resolved by whoever uses it. The mode argument is
// left untouched; GetIpcIpMode() answers that question.
Boolean IpcConfigFromEnv::HostID2IpcAddr(xHostID hostID, BkIPvMode*, xc8* ipcAddr, xi32 ipcAddrLen)
{
    return sAddrOfHost("HostName2IpcAddr", hostID, ipcAddr, ipcAddrLen);
}

// Gives the same text as HostID2IpcAddr(), since a host row holds no separate address for this
// purpose.
Boolean IpcConfigFromEnv::HostID2McLocAddr(xHostID hostID, BkIPvMode*, xc8* mcLocAddr, xi32 mcLocAddrLen)
{
    return sAddrOfHost("HostID2McLocAddr", hostID, mcLocAddr, mcLocAddrLen);
}

// The lists carry no IP mode: a configured host is reached over IPv4.
Boolean IpcConfigFromEnv::GetIpcIpMode(xHostID hostID, BkIPvMode* ipmode)
{
    // The host must be configured even though the answer is the same for each one, so an unknown
    // ID fails here as in the address queries.
    if (ipmode == nullptr || sHostById(hostID) == nullptr)
        return uFalse;
    *ipmode = bkIPvModeV4;
    return uTrue;
}
