// Opening, laying out, checking and closing the configuration segment.
#include <sys/ipc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/USysV.h"
#include "CfgSHMMngInt.h"

using namespace scfgint;

// Builds, checks and releases the one shared memory segment that holds the configuration. mOpenSHM
// picks the key, creates the segment in the ZURE and TOOL modes or only attaches in APP mode, and
// has mBuildCfgShm lay two info pages and 13 tables over it. Creators initialise the tables; an
// APP reader instead compares the stamped size and the table headers with its own layout. The
// calls that read or set values need a finished open and refuse otherwise, and mCloseSHM returns
// the manager to its unopened state. The key below is replaced at each open.
key_t     gShmKey = SCFG_SHM_KEY;
CfgSHMMng gShmMng;

// These tables are laid out by enum value, so the order of the words must follow the enum: status
// 3 reads ALVE. A value added to an enum without a word here would read as an empty string.
const xc8 SCFG_BLK_PRIO_STR[BLK_PRIO_END][SCFG_NAME_LEN] = {"ONES", "NORM", "MAJ", "CRI"};
const xc8 SCFG_BLK_STS_STR[BLK_STS_END][SCFG_NAME_LEN] = {"-", "FAIL", "WAIT", "ALVE", "NORM"};
const xc8 SCFG_BLK_DRSN_STR[BLK_DRSN_MAX][SCFG_NAME_LEN] = {"NONE", "MMC",    "FAULT",  "FAILEXEC",
                                                            "TOUT", "NOCOMP", "SYSDOWN"};
const xc8 SCFG_BLK_RWHO_STR[BLK_RWHO_MAX][SCFG_NAME_LEN] = {"NONE", "MMC", "ZURE"};

namespace {

// Build time of this library, recorded by a creator and shown beside the
// writer's by a reader.
const char kBuildTime[] = __DATE__ " " __TIME__;

// The tables and info pages start on multiples of this unit. It has to stay a power of two,
// because the masks that round addresses and sizes are built from it.
constexpr xsize_t kPage = 1024;
// The two pages of LibInfo and ZureInfo, and the page the region rule adds
// after each of the 13 tables.
constexpr xsize_t kLayoutExtra = 15 * kPage;

// The key of the mode, or the one the environment names.
key_t keyOf(CFGDA_ACCESS_MODE mode)
{
    // The mode only chooses the default; a usable key in the environment wins in each mode.
    key_t       key = mode == CFGDA_TOOL_MODE ? SCFG_TOOL_SHM_KEY : SCFG_SHM_KEY;
    const char* env = getenv(SCFG_SHMKEY_ENV);
    if (env == nullptr || env[0] == '\0')
        return key;
    char*         end = nullptr;
    // errno is cleared first because strtoul sets it only on failure. Base 0 takes decimal, octal
    // and 0x forms. Zero, values over 32 bits and numbers with text behind them are turned down:
    // 0x5ae21234 is accepted, 12abc is not, as end stops at the a.
    errno = 0;
    unsigned long v = strtoul(env, &end, 0);
    if (errno != 0 || end == env || *end != '\0' || v == 0 || v > 0xFFFFFFFFul || (key_t)v == IPC_PRIVATE) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]%s(%s) is not a key, 0x%x used", "mOpenSHM", SCFG_SHMKEY_ENV, env,
             (unsigned)key);
        return key;
    }
    // The value goes through 32 unsigned bits, so a key of 0x80000000 or more becomes a negative
    // key_t with the same bits.
    return (key_t)(xui32)v;
}

template <class X>
xsize_t tblSize(xui32 cap)
{
    return GenShmArray<X>::mGetRequiredSize(cap);
}

void terminate(xc8* text, xsize_t len)
{
    // A text that fills its whole field loses its last character; one that already ends earlier
    // reads the same. len must be at least 1, or the index wraps.
    text[len - 1] = '\0';
}

template <class L>
void clampCnt(L* list)
{
    list->mCnt = scfgListCnt(*list);
}

// A count kept in a table's head, cut to the table's room; no head: the
// type is unknown.
Boolean headCount(const char* fn, CFGSHM_DATA_TYPE type, const GenShmArrayHead* h, xui32 cap,
                  xui32 GenShmArrayHead::*field, xui32* out)
{
    // sHead gives null for a type it does not know, and the output is left untouched then.
    if (h == nullptr) {
        ULOG(LOG_WARN, MOD_LIBNCFG, kSrc, "[WARN][%s]UNKOWN DATA TYPE: %d", fn, (int)type);
        return uFalse;
    }
    // The value comes from shared memory, so it is taken into a local and then cut: with a cap of
    // 100, a stored 250 gives 100 and a stored 40 gives 40.
    xui32 v = h->*field;
    *out = v < cap ? v : cap;
    return uTrue;
}

} // namespace

void* zureGetNextShmPage(void* basePtr, size_t offset)
{
    if (basePtr == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]basePtr is null!!!", "zureGetNextShmPage");
        return nullptr;
    }
    // From an aligned base this is the offset rounded down to 1024 plus one whole page: 0 and 1000
    // both give 1024, and 1500 gives 2048. An offset of exactly 1024 also gives 2048, which leaves
    // an empty page behind a part that fills its own. mCalcCfgSize counts by the same rule and
    // must change together with this.
    uintptr_t p = reinterpret_cast<uintptr_t>(basePtr) + offset + kPage;
    return reinterpret_cast<void*>(p & ~(uintptr_t)(kPage - 1));
}

// --- Record bounds --------------------------------------------------------------

void scfgRecSanitize(HostInfo* r)
{
    // In this and the following overloads each text field gets a terminator and each list count is
    // bounded, so that string functions and loops over a count stop inside the record. A new text
    // or list field needs its own line in the overload of its type.
    terminate(r->mName, sizeof(r->mName));
    clampCnt(&r->mSubsysIDList);
    clampCnt(&r->mBlkIDList);
    clampCnt(&r->mIpcIDList);
}
void scfgRecSanitize(BlkInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mFileName, sizeof(r->mFileName));
}
void scfgRecSanitize(BIInfo* r)
{
    terminate(r->mArg, sizeof(r->mArg));
}
// There is no text or list to bound here; the overload lets code that is generic over the record
// type call the same name.
void scfgRecSanitize(BFProc*) {}
void scfgRecSanitize(SubsysInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
    clampCnt(&r->mBlkIDList);
}
void scfgRecSanitize(VClusInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mType, sizeof(r->mType));
    clampCnt(&r->mVServIDList);
}
void scfgRecSanitize(VServInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
    clampCnt(&r->mSubsysIDList);
}
void scfgRecSanitize(ShmKeyInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
}
void scfgRecSanitize(SemKeyInfo* r)
{
    terminate(r->mName, sizeof(r->mName));
}
void scfgRecSanitize(BlkSts* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mExecCmd, sizeof(r->mExecCmd));
    terminate(r->mVersion, sizeof(r->mVersion));
    terminate(r->mCompileTime, sizeof(r->mCompileTime));
}
void scfgRecSanitize(VClusIP* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mVCIPAddr, sizeof(r->mVCIPAddr));
    terminate(r->mVCIPMask, sizeof(r->mVCIPMask));
    clampCnt(&r->mLinkSetIDList);
}
void scfgRecSanitize(LinkSet* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mHostIP, sizeof(r->mHostIP));
    terminate(r->mHostIPMask, sizeof(r->mHostIPMask));
    // The count is a single byte in this list, hence the explicit cast in place of clampCnt. The
    // loop terminates all entries, also those past the count.
    r->mLinkList.mCnt = (xuc8)scfgListCnt(r->mLinkList);
    for (auto& l : r->mLinkList.mList)
        terminate(l, sizeof(l));
}
void scfgRecSanitize(SysParam* r)
{
    terminate(r->mName, sizeof(r->mName));
    terminate(r->mValue, sizeof(r->mValue));
}

// --- Manager --------------------------------------------------------------------

CfgSHMMng::CfgSHMMng()
{
    sClear();
    // sClear does not touch the default record, so it is set separately here and again at the end
    // of a successful open.
    sDefBFP = BFProc{0, {0, 0, 0}, BFP_SWITCH_OVER, BFP_SYSTEM_DOWN, BFP_SYSTEM_RESTART, BFP_SYSTEM_DOWN};
}

CfgSHMMng::~CfgSHMMng()
{
    // For the global manager this runs at normal process exit. In ZURE and TOOL mode the close
    // deletes the segment, so a creator that returns from main takes the configuration away with
    // it.
    if (sIsShmOpen)
        mCloseSHM();
}

void CfgSHMMng::sClear()
{
    // Only forgets the state and releases nothing, so the segment must be detached before, as its
    // address is lost here. Setting sShmMode back to CFGDA_UNKOWN_MODE is what lets mOpenSHM run
    // again.
    sShmID = 0;
    mHasShmID = uFalse;
    sIsShmOpen = uFalse;
    sShmMode = CFGDA_UNKOWN_MODE;
    sBSPtr = nullptr;
    sLibInfo = nullptr;
    mZureInfo = nullptr;
    mBIList = nullptr;
    mBIIList = nullptr;
    mBFPList = nullptr;
    mSIList = nullptr;
    mHIList = nullptr;
    mVCList = nullptr;
    mVSList = nullptr;
    mShmKeyList = nullptr;
    mSemKeyList = nullptr;
    mBSList = nullptr;
    mVCIPList = nullptr;
    mLSList = nullptr;
    mSPList = nullptr;
}

Boolean CfgSHMMng::sReady(const char* fn)
{
    // The flag is set at the very end of a successful open, so the calls behind this check never
    // work on a half-built layout.
    if (sIsShmOpen)
        return uTrue;
    ULOG(LOG_MIN, MOD_LIBNCFG, kSrc, "[%s]cfg manager is not inited!!!", fn);
    return uFalse;
}

Boolean CfgSHMMng::mOpenSHM(CFGDA_ACCESS_MODE mode)
{
    static const char fn[] = "mOpenSHM";
    if (mode <= CFGDA_UNKOWN_MODE || mode >= CFGDA_MODE_MAX) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]invailed scfg access mode (%d)", fn, (int)mode);
        return uFalse;
    }
    // A second open succeeds without doing anything, even if it asks for another mode; the first
    // mode stays in force until mCloseSHM.
    if (sShmMode != CFGDA_UNKOWN_MODE) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "mOpenSHM : already opened shared memory(%p) mode(%u)", sBSPtr,
                  (unsigned)sShmMode);
        return uTrue;
    }
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]START OPEN SHM WITH MODE %d", fn, (int)mode);
    // The mode is stored before the steps that can fail, because sPlace, mBuildCfgShm and
    // mCloseSHM branch on it. Each failing path below ends in sClear, directly or through
    // mCloseSHM, so the open can be tried again.
    sShmMode = mode;
    gShmKey = keyOf(mode);

    if (mode != CFGDA_APP_MODE) {
        xi32 id = uShmCreate(gShmKey, SCFG_SHM_SIZE);
        if (id < 0) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]cfg uShmCreate() fail\n", fn);
            // ZURE gives up if it cannot create the segment. TOOL goes on and may still attach to
            // one that exists under the key.
            if (mode == CFGDA_ZURE_MODE) {
                sClear();
                return uFalse;
            }
        } else {
            sShmID = id;
            mHasShmID = uTrue;
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]OK %s SHM CREATRE: id (%d)", fn,
                 mode == CFGDA_ZURE_MODE ? "CFGDA_ZURE_MODE" : "CFGDA_TOOL_MODE", (int)id);
        }
    }

    void* base = nullptr;
    // A creator attaches by key as well, and the id found here replaces the one from the create.
    xi32  id = uShmAttach(gShmKey, SCFG_SHM_SIZE, &base);
    if (id < 0 || base == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail uShmAttach() \n", fn);
        mCloseSHM();
        return uFalse;
    }
    sShmID = id;
    mHasShmID = uTrue;
    sBSPtr = base;
    // A creator starts from zeroes, and this must come before the tables are laid out or their
    // heads would be wiped. A reader leaves the content alone.
    if (mode != CFGDA_APP_MODE)
        memset(base, 0, SCFG_SHM_SIZE);

    if (!mBuildCfgShm(base)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]FAIL BUILD SHM MEMORY !!!!", fn);
        mCloseSHM();
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]OK BUILD SHM LAYOUT", fn);

    // The stamp is written after the layout is complete. Until then mRSize is 0, so a reader that
    // attaches in between fails the size check. TOOL mode writes no stamp here.
    if (mode == CFGDA_ZURE_MODE) {
        mSetLibInfo();
    } else if (mode == CFGDA_APP_MODE) {
        if (!mIsRightScfgLib()) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc,
                 "[ERR][%s]This Scfg Lib is not supported version(%s) by the running ZURE!!!!", fn,
                 SCFG_LIB_VERSION_STR);
            mCloseSHM();
            return uFalse;
        }
        // The size alone does not bound what is read through a table: each
        // header must describe the table this reader expects there.
        if (!sCheckTable(mHIList, SCFG_HOST_INFO_MAX, fn) || !sCheckTable(mShmKeyList, SCFG_SHMKEY_MAX, fn) ||
            !sCheckTable(mSemKeyList, SCFG_SEMKEY_MAX, fn) || !sCheckTable(mSIList, SCFG_SUBSYS_MAX, fn) ||
            !sCheckTable(mBIList, SCFG_BLK_INFO_MAX, fn) || !sCheckTable(mBFPList, SCFG_BFP_MAX, fn) ||
            !sCheckTable(mBIIList, SCFG_BII_MAX, fn) || !sCheckTable(mVCList, SCFG_VCLUS_MAX, fn) ||
            !sCheckTable(mVCIPList, SCFG_VCLUSIP_MAX, fn) || !sCheckTable(mLSList, SCFG_LINKSET_MAX, fn) ||
            !sCheckTable(mSPList, SCFG_SYSPARAM_MAX, fn) || !sCheckTable(mVSList, SCFG_VSERV_MAX, fn) ||
            !sCheckTable(mBSList, SCFG_BLK_STS_MAX, fn)) {
            mCloseSHM();
            return uFalse;
        }
    }

    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]Success Open Cfg Shm Manager", fn);
    sDefBFP = BFProc{0, {0, 0, 0}, BFP_SWITCH_OVER, BFP_SYSTEM_DOWN, BFP_SYSTEM_RESTART, BFP_SYSTEM_DOWN};
    sIsShmOpen = uTrue;
    return uTrue;
}

template <class X>
Boolean CfgSHMMng::sCheckTable(GenShmArray<X>* tbl, xui32 cap, const char* fn)
{
    // Compares the four values that locate an element. Behind the aligned head come 8 bytes per
    // element and then the objects: with an aligned head of 256 bytes, a table of 100 would have
    // its objects at 256 + 800 = 1056. The stamped size is one sum, which two tables in swapped
    // order would leave unchanged; a header with another count or element size shows up here.
    xptrdiff_t arr = (xptrdiff_t)GenShmMat::mChkAlign(sizeof(GenShmArrayHead));
    if (tbl->mMaxEleNum == cap && tbl->mSizeOfGenBase == sizeof(X) && tbl->mArrayOffset == arr &&
        tbl->mObjOffset == arr + (xptrdiff_t)cap * 8)
        return uTrue;
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc,
         "[ERR][%s]%s header does not match the layout (num %u/%u, size %u/%u, offsets %ld/%ld)", fn,
         GenShmArrayName<X>::sTbl, (unsigned)tbl->mMaxEleNum, (unsigned)cap, (unsigned)tbl->mSizeOfGenBase,
         (unsigned)sizeof(X), (long)tbl->mArrayOffset, (long)tbl->mObjOffset);
    return uFalse;
}

Boolean CfgSHMMng::mCloseSHM()
{
    static const char fn[] = "mCloseSHM";
    Boolean           ok = uTrue;
    // The mode settles ownership: ZURE and TOOL delete the segment, while APP only detaches and
    // leaves it for the others.
    switch (sShmMode) {
    case CFGDA_ZURE_MODE:
    case CFGDA_TOOL_MODE:
        // The id decides, whatever its value: 0 is the first id of a fresh
        // IPC namespace.
        if (mHasShmID && uShmDelete(sShmID) != 0) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]cfg uShmDelete() fail\n", fn);
            ok = uFalse;
        }
        // A segment marked for deletion lasts until its last attachment is gone, so it can still
        // be detached after the delete, and readers keep what they have mapped.
        if (sBSPtr != nullptr)
            uShmClose(sBSPtr);
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]DELETE SHM MEMORY !!!!!!!!!!!!!!", fn);
        break;
    case CFGDA_APP_MODE:
        if (sBSPtr != nullptr && uShmClose(sBSPtr) != 0) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "cfg uShmClose() fail\n");
            ok = uFalse;
        }
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]CLOSE SHM MEMORY !!!!!!!!!!!!!!", fn);
        break;
    // Reached when nothing is open, for instance on a second close.
    default:
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]invailed scfg access mode (%d)", fn, (int)sShmMode);
        ok = uFalse;
        break;
    }
    // This is done after a failed release too: the result reports the failure, but the manager is
    // free for a new open either way.
    sClear();
    return ok;
}

template <class X>
Boolean CfgSHMMng::sPlace(GenShmArray<X>** tbl, xui32 cap, xc8** cur, const char* fn)
{
    xsize_t size = tblSize<X>(cap);
    *tbl = reinterpret_cast<GenShmArray<X>*>(*cur);
    // The pointer is set in each mode, but only a creator writes to the table. A reader takes the
    // content as it finds it and has it compared later by sCheckTable.
    if (sShmMode != CFGDA_APP_MODE) {
        GenShmArray<X>* t = *tbl;
        if (!t->mInitBase(size, cap, (xui32)gShmKey, nullptr) ||
            !genShmTblMutexSetup(&t->mMutex, &t->mSem, "<GenShmArray::mInit> mMutex.mInit() Fail")) {
            ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail to init shm array!! err(%s)", fn, errorData.string);
            return uFalse;
        }
        // Marked valid last, once the sizes and the lock are set up.
        t->mIsValid = uTrue;
    }
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]PTR: %p SIZE: 0x%08x", fn, static_cast<void*>(*cur),
         (unsigned)size);
    *cur = static_cast<xc8*>(zureGetNextShmPage(*cur, size));
    return uTrue;
}

Boolean CfgSHMMng::mBuildCfgShm(void* base)
{
    static const char fn[] = "mBuildCfgShm";
    if (sShmMode <= CFGDA_UNKOWN_MODE || sShmMode >= CFGDA_MODE_MAX) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]NOT SUPPORTED MODE (%d)", fn, (int)sShmMode);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SCFG SHM START ADDR: %p", fn, base);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]TOTAL ALLOCATED SHM SIZE: 0x%08x", fn, (unsigned)SCFG_SHM_SIZE);
    sLibInfo = static_cast<LibInfo*>(base);
    // LibInfo has the first 1024 bytes and ZureInfo the next, so the tables begin at base + 2048.
    mZureInfo = static_cast<ZureInfo*>(zureGetNextShmPage(base, 0));
    xc8* cur = static_cast<xc8*>(zureGetNextShmPage(mZureInfo, 0));
    // A null base passes through zureGetNextShmPage as null, so it can be caught after the two
    // steps.
    if (base == nullptr || cur == nullptr)
        return uFalse;
    // For a reader nothing has been checked at this point, so the version text is printed only if
    // its last byte is a terminator.
    ULOG(LOG_DEB2, MOD_LIBNCFG, kSrc, "[DUMP][%s]ZURE LIB VER: %s SIZE: 0x%08x", fn,
         sLibInfo->mVersionStr[sizeof(sLibInfo->mVersionStr) - 1] == '\0' ? sLibInfo->mVersionStr : "",
         (unsigned)sLibInfo->mRSize);
    // This order is the layout. Each table starts behind the one before, so moving or resizing one
    // shifts those that follow, and writer and reader must agree on it. The chain stops at the
    // first table that fails.
    if (!sPlace(&mHIList, SCFG_HOST_INFO_MAX, &cur, fn) || !sPlace(&mShmKeyList, SCFG_SHMKEY_MAX, &cur, fn) ||
        !sPlace(&mSemKeyList, SCFG_SEMKEY_MAX, &cur, fn) || !sPlace(&mSIList, SCFG_SUBSYS_MAX, &cur, fn) ||
        !sPlace(&mBIList, SCFG_BLK_INFO_MAX, &cur, fn) || !sPlace(&mBFPList, SCFG_BFP_MAX, &cur, fn) ||
        !sPlace(&mBIIList, SCFG_BII_MAX, &cur, fn) || !sPlace(&mVCList, SCFG_VCLUS_MAX, &cur, fn) ||
        !sPlace(&mVCIPList, SCFG_VCLUSIP_MAX, &cur, fn) || !sPlace(&mLSList, SCFG_LINKSET_MAX, &cur, fn) ||
        !sPlace(&mSPList, SCFG_SYSPARAM_MAX, &cur, fn) || !sPlace(&mVSList, SCFG_VSERV_MAX, &cur, fn) ||
        !sPlace(&mBSList, SCFG_BLK_STS_MAX, &cur, fn))
        return uFalse;

    // The walk over the tables and the sum in mCalcCfgSize are made separately and must come to
    // the same length. A table added in only one of the two places makes the open fail here.
    size_t calc = 0;
    if (!mCalcCfgSize(&calc)) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]fail mCalcCfgSize", fn);
        return uFalse;
    }
    size_t used = (size_t)(cur - static_cast<xc8*>(base));
    if (used != calc || used > SCFG_SHM_SIZE) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "<%s> : UsedLen(%u) != CalcLen(%u)", fn, (unsigned)used, (unsigned)calc);
        return uFalse;
    }
    return uTrue;
}

Boolean CfgSHMMng::mCalcCfgSize(size_t* cfgSize)
{
    static const char fn[] = "mCalcCfgSize";
    if (!ptrOk(fn, cfgSize))
        return uFalse;
    // One entry for each table placed in mBuildCfgShm; the order does not matter for the sum.
    const xsize_t sizes[] = {
        tblSize<HostInfo>(SCFG_HOST_INFO_MAX), tblSize<ShmKeyInfo>(SCFG_SHMKEY_MAX),
        tblSize<SemKeyInfo>(SCFG_SEMKEY_MAX),  tblSize<SubsysInfo>(SCFG_SUBSYS_MAX),
        tblSize<BlkInfo>(SCFG_BLK_INFO_MAX),   tblSize<BFProc>(SCFG_BFP_MAX),
        tblSize<BIInfo>(SCFG_BII_MAX),         tblSize<VClusInfo>(SCFG_VCLUS_MAX),
        tblSize<VClusIP>(SCFG_VCLUSIP_MAX),    tblSize<LinkSet>(SCFG_LINKSET_MAX),
        tblSize<SysParam>(SCFG_SYSPARAM_MAX),  tblSize<VServInfo>(SCFG_VSERV_MAX),
        tblSize<BlkSts>(SCFG_BLK_STS_MAX),
    };
    // Each table adds its size rounded down to 1024, since its extra page is in kLayoutExtra
    // already: 5000 bytes count as 4096 + 1024 = 5120, the same step zureGetNextShmPage takes. A
    // new table needs an entry above and one page more in kLayoutExtra, besides its lines in
    // mBuildCfgShm, mOpenSHM and sHead.
    xsize_t total = kLayoutExtra;
    for (xsize_t s : sizes)
        total += s & ~(kPage - 1);
    *cfgSize = total;
    ULOG_NODE(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SHM CALC SIZE: 0x%08x", fn, (unsigned)total);
    return uTrue;
}

Boolean CfgSHMMng::mSetLibInfo()
{
    static const char fn[] = "mSetLibInfo";
    size_t            size = 0;
    // The size comes from the same calculation that mIsRightScfgLib later compares it with.
    if (sLibInfo == nullptr || !mCalcCfgSize(&size))
        return uFalse;
    memset(sLibInfo, 0, sizeof(LibInfo));
    sLibInfo->mVersion = SCFG_LIB_VERSION;
    snprintf(sLibInfo->mVersionStr, sizeof(sLibInfo->mVersionStr), "%s", SCFG_LIB_VERSION_STR);
    sLibInfo->mRSize = (xui32)size;
    snprintf(sLibInfo->mCrtTimeStr, sizeof(sLibInfo->mCrtTimeStr), "%s", kBuildTime);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SCFG LIB VERSION: %s", fn, sLibInfo->mVersionStr);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SCFG LIB DATA SIZE: 0x%08x", fn, (unsigned)sLibInfo->mRSize);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s]SCFG LIB CREATED DATE: %s", fn, sLibInfo->mCrtTimeStr);
    return uTrue;
}

Boolean CfgSHMMng::mIsRightScfgLib()
{
    static const char fn[] = "mIsRightScfgLib";
    size_t            size = 0;
    if (sLibInfo == nullptr || !mCalcCfgSize(&size))
        return uFalse;
    // The writer's texts may lack their terminator.
    xc8 ver[sizeof(sLibInfo->mVersionStr)];
    xc8 crt[sizeof(sLibInfo->mCrtTimeStr)];
    memcpy(ver, sLibInfo->mVersionStr, sizeof(ver));
    memcpy(crt, sLibInfo->mCrtTimeStr, sizeof(crt));
    ver[sizeof(ver) - 1] = '\0';
    crt[sizeof(crt) - 1] = '\0';
    // Only the size decides. With another total the tables would not lie where this reader looks
    // for them, so the open is refused, and both versions and build times are logged to show which
    // side differs.
    if (sLibInfo->mRSize != size) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc,
             "[ERR][%s][DIFF DATA SIZE][ZURE SCFG DATA SIZE: 0x%08x][APP SCFG DATA SIZE: 0x%08x]", fn,
             (unsigned)sLibInfo->mRSize, (unsigned)size);
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][ZURE SCFG VERSION: %s][APP SCFG VERSION: %s]", fn, ver,
             SCFG_LIB_VERSION_STR);
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s][ZURE SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", fn, crt,
             kBuildTime);
        return uFalse;
    }
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s][SCFG LIB VERIOSN OK]", fn);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s][ZURE SCFG VERSION: %s][APP SCFG VERSION: %s]", fn, ver,
         SCFG_LIB_VERSION_STR);
    ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s][ZURE SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", fn, crt,
         kBuildTime);
    // Another version with the same size is logged as a warning and let through.
    if (sLibInfo->mVersion != SCFG_LIB_VERSION) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s][WARN][DIFF VERISON][ZURE VERSION: %s][SCFG VERSION: %s]", fn,
             ver, SCFG_LIB_VERSION_STR);
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[SETUP][%s][ZURE SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", fn,
             crt, kBuildTime);
    }
    return uTrue;
}

Boolean CfgSHMMng::mGetLibInfo(LibInfo* info)
{
    static const char fn[] = "mGetLibInfo";
    if (!sReady(fn) || !ptrOk(fn, info))
        return uFalse;
    // The terminators go into the caller's copy, so the shared page is only read.
    memcpy(info, sLibInfo, sizeof(LibInfo));
    info->mVersionStr[sizeof(info->mVersionStr) - 1] = '\0';
    info->mCrtTimeStr[sizeof(info->mCrtTimeStr) - 1] = '\0';
    return uTrue;
}

// Turns a type into its table head and the room this library gives the table. Each cap must be the
// one the table was placed with, since headCount cuts to it. An unknown type leaves cap as the
// caller set it.
GenShmArrayHead* CfgSHMMng::sHead(CFGSHM_DATA_TYPE type, xui32* cap)
{
    switch (type) {
    case CFGSHM_BLK_INFO: *cap = SCFG_BLK_INFO_MAX; return mBIList;
    case CFGSHM_BII: *cap = SCFG_BII_MAX; return mBIIList;
    case CFGSHM_BFP: *cap = SCFG_BFP_MAX; return mBFPList;
    case CFGSHM_SUB_INFO: *cap = SCFG_SUBSYS_MAX; return mSIList;
    case CFGSHM_HOST_INFO: *cap = SCFG_HOST_INFO_MAX; return mHIList;
    case CFGSHM_SHMKEY_INFO: *cap = SCFG_SHMKEY_MAX; return mShmKeyList;
    case CFGSHM_SEMKEY_INFO: *cap = SCFG_SEMKEY_MAX; return mSemKeyList;
    case CFGSHM_VCLUST_INFO: *cap = SCFG_VCLUS_MAX; return mVCList;
    case CFGSHM_VSERV_INFO: *cap = SCFG_VSERV_MAX; return mVSList;
    case CFGSHM_VCLUTIP: *cap = SCFG_VCLUSIP_MAX; return mVCIPList;
    case CFGSHM_LINKSET: *cap = SCFG_LINKSET_MAX; return mLSList;
    case CFGSHM_SYSPARAM: *cap = SCFG_SYSPARAM_MAX; return mSPList;
    case CFGSHM_BLK_STS: *cap = SCFG_BLK_STS_MAX; return mBSList;
    default: return nullptr;
    }
}

Boolean CfgSHMMng::mGetMaxEleID(CFGSHM_DATA_TYPE type, xui32* maxEleID)
{
    static const char fn[] = "mGetMaxEleID";
    if (!sReady(fn) || !ptrOk(fn, maxEleID))
        return uFalse;
    xui32            cap = 0;
    GenShmArrayHead* h = sHead(type, &cap);
    // The path is the same as in mGetMaxHoldNum; only the head field passed along differs.
    return headCount(fn, type, h, cap, &GenShmArrayHead::mMaxEleId, maxEleID);
}

Boolean CfgSHMMng::mGetMaxHoldNum(CFGSHM_DATA_TYPE type, xui32* holdNum)
{
    static const char fn[] = "mGetMaxHoldNum";
    if (!sReady(fn) || !ptrOk(fn, holdNum))
        return uFalse;
    xui32            cap = 0;
    GenShmArrayHead* h = sHead(type, &cap);
    return headCount(fn, type, h, cap, &GenShmArrayHead::mHoldNum, holdNum);
}

Boolean CfgSHMMng::mSetLoadingStatus(Boolean isComplete)
{
    static const char fn[] = "mSetLoadingStatus";
    if (!sReady(fn))
        return uFalse;
    if (mZureInfo == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "<%s> : mZureInfo is null", fn);
        return uFalse;
    }
    // Written straight into the shared page, so the other attached processes see it without any
    // further call.
    mZureInfo->mLoadingComplete = isComplete;
    ULOG(LOG_DEB0, MOD_LIBNCFG, kSrc, "<%s> : loadingComplete(%u) Set OK", fn, (unsigned)isComplete);
    return uTrue;
}

// A nonzero flag in the page comes back as uTrue, whatever its value, so callers can compare the
// result with uTrue.
Boolean CfgSHMMng::mGetLoadingStatus(Boolean* isComplete)
{
    static const char fn[] = "mGetLoadingStatus";
    if (!sReady(fn))
        return uFalse;
    if (isComplete == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", fn, static_cast<void*>(isComplete));
        return uFalse;
    }
    if (mZureInfo == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "<%s> : mZureInfo is null", fn);
        return uFalse;
    }
    *isComplete = mZureInfo->mLoadingComplete ? uTrue : uFalse;
    return uTrue;
}

Boolean CfgSHMMng::mSetSignature(xui64 signature)
{
    static const char fn[] = "mSetSignature";
    if (!sReady(fn))
        return uFalse;
    if (mZureInfo == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "<%s> : mZureInfo is null", fn);
        return uFalse;
    }
    // The number is stored as given and not interpreted here. It is 0 after a creator's open,
    // because the segment was zeroed.
    mZureInfo->mSignature = signature;
    ULOG(LOG_DEB0, MOD_LIBNCFG, kSrc, "<%s> : Signature(%llu) Set OK", fn, (unsigned long long)signature);
    return uTrue;
}

Boolean CfgSHMMng::mGetSignature(xui64* pSignature)
{
    static const char fn[] = "mGetSignature";
    if (!sReady(fn) || !ptrOk(fn, pSignature))
        return uFalse;
    if (mZureInfo == nullptr) {
        ULOG(LOG_CRIT, MOD_LIBNCFG, kSrc, "<%s> : mZureInfo is null", fn);
        return uFalse;
    }
    *pSignature = mZureInfo->mSignature;
    // Logs the value handed out and not a second read of the page, which another process may have
    // changed meanwhile.
    ULOG(LOG_DEB0, MOD_LIBNCFG, kSrc, "<%s> : Signature(%llu)", fn, (unsigned long long)*pSignature);
    return uTrue;
}
