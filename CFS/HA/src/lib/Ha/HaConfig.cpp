// Choice of the process's HA configuration source and the record printers.
#include <cstdlib>

#include "CFS/HA/Ha/HaConfig.h"
#include "HaInt.h"

namespace {

// Picks one HA configuration source for the process and keeps it in g_haConfig until it is reset.
// haUtilConfig builds it on first use through the factory, which takes the environment if its
// variable is set, otherwise the store, and falls back to a dummy marked invalid. The rest is a
// bounded text copy and printers that turn one record into a line of text.
const char kSrc[] = "HaConfig";

HaConfigBase* g_haConfig = nullptr;

} // namespace

HaConfigBase::~HaConfigBase() {}

HaConfigBase* HaConfigFactory::makeHaConfigBase()
{
    // Only the presence of X_CLUST_L counts: set to an empty text, it still selects the
    // environment source.
    if (getenv("X_CLUST_L") != nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "HaConfigFactory::makeHaConfigBase from env");
        return new HaConfigFromEnv();
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "HaConfigFactory : makeHaConfigBase from Scfg");
    HaConfigFromScfg* config = new HaConfigFromScfg();
    if (config->Open())
        return config;
    ULOG(LOG_MIN, MOD_APP, kSrc, "HaConfigFromScfg::create  config->Open() Fail");
    // The destructor also gives back the store open that the constructor took.
    delete config;
    HaConfigFromDummy* dummy = new HaConfigFromDummy();
    // The result is never null; a caller recognises the dummy by mIsValid.
    dummy->mIsValid = uFalse;
    return dummy;
}

HaConfigBase* haUtilConfig()
{
    if (g_haConfig == nullptr)
        g_haConfig = HaConfigFactory::makeHaConfigBase();
    return g_haConfig;
}

// Pointers handed out by haUtilConfig dangle after this; the next haUtilConfig call chooses and
// reads a source anew.
void haUtilConfigReset()
{
    delete g_haConfig;
    g_haConfig = nullptr;
}

// Cuts at room - 1 characters and terminates: with room 4, "abcdef" gives n = 3 and "abc". A null
// src gives an empty text.
void haStrCopy(xc8* dst, xsize_t room, const xc8* src, xsize_t srcRoom)
{
    if (room == 0)
        return;
    xsize_t n = src == nullptr ? 0 : haFieldLen(src, srcRoom);
    if (n > room - 1)
        n = room - 1;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

// --- Printers -----------------------------------------------------------------

const xc8* haCfgVClust2Str(const HaCfgVClust* vc)
{
    // The text lasts until the next call of the same printer, so copy it to keep it.
    static xc8 buf[256];
    HaBuf      b(buf, sizeof(buf));
    b.mAdd("vclustID[%u] name[%.*s] type[%.*s] vsnum[%u] vsList[", vc->mVCID, HA_FLD(vc->mName), HA_FLD(vc->mType),
           vc->mVServerNum);
    // The count above is printed as stored, while the loop is clamped to the array.
    for (xui32 i = 0; i < haClamp(vc->mVServerNum, HA_MAX_VSERVER_PER_VCLUST); i++)
        b.mAdd("%u,", vc->mVServer[i]);
    b.mCloseList("]");
    return buf;
}

const xc8* haCfgVServer2Str(const HaCfgVServer* vs)
{
    static xc8 buf[512];
    HaBuf      b(buf, sizeof(buf));
    b.mAdd("vserverID[%u] name[%.*s] vclustID[%u] hostID[%u] blknum[%u] blkList[", vs->mVSID, HA_FLD(vs->mName),
           vs->mVCID, vs->mHostID, vs->mBlockNum);
    for (xui32 i = 0; i < haClamp(vs->mBlockNum, HA_MAX_BLOCK); i++)
        b.mAdd("%u,", vs->mBlockID[i]);
    b.mCloseList("]");
    return buf;
}

const xc8* haCfgHost2Str(const HaCfgHost* host)
{
    static xc8 buf[512];
    HaBuf      b(buf, sizeof(buf));
    b.mAdd("name[%.*s] hostID[%u] blkNum[%u] blkIDList[", HA_FLD(host->mName), host->mHostID, host->mBlockNum);
    for (xui32 i = 0; i < haClamp(host->mBlockNum, HA_MAX_BLOCK); i++)
        b.mAdd("%u,", host->mBlockID[i]);
    b.mCloseList("]");
    return buf;
}

const xc8* haCfgVIP2Str(const HaCfgVIP* vip)
{
    static xc8 buf[512];
    HaBuf      b(buf, sizeof(buf));
    b.mAdd("name[%.*s] vclustIP[%.*s] netmask[%.*s] vclustID[%u] linksetnum[%u] linksetlist[", HA_FLD(vip->mName),
           HA_FLD(vip->mIP), HA_FLD(vip->mNetmask), vip->mVCID, vip->mLinkSetNum);
    for (xui32 i = 0; i < haClamp(vip->mLinkSetNum, HA_MAX_LINKSET_PER_VIP); i++)
        b.mAdd("%u,", vip->mLinkSetID[i]);
    b.mCloseList("]");
    return buf;
}

const xc8* haCfgLinkSet2Str(const HaCfgLinkSet* ls)
{
    static xc8 buf[512];
    HaBuf      b(buf, sizeof(buf));
    b.mAdd("name[%.*s] hostIP[%.*s] netmask[%.*s] hostID[%u] linknum[%u] linklist[", HA_FLD(ls->mName),
           HA_FLD(ls->mHostIP), HA_FLD(ls->mNetmask), ls->mHostID, ls->mLinkNum);
    for (xui32 i = 0; i < haClamp(ls->mLinkNum, HA_MAX_LINK); i++)
        b.mAdd("%.*s,", HA_FLD(ls->mLinkList[i]));
    b.mCloseList("]");
    return buf;
}
