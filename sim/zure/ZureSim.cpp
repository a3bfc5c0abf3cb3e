// zure-sim: stand-in of the node's process manager. Creates the
// configuration segment from a description file and tends the block-status
// rows while processes run, all through the configuration segment manager.
//
//   zure-sim [--key K] up FILE      create, lay out and fill; the segment stays
//   zure-sim [--key K] down         remove it
//   zure-sim [--key K] set-log INST LEVEL MASK
//   zure-sim [--key K] set-status INST FAIL|WAIT|ALVE|NORM
//   zure-sim [--key K] set-comp INST 0|1
//   zure-sim [--key K] set-stamp INST N
//   zure-sim [--key K] show INST
//   zure-sim [--key K] dump
//
// INST is BLOCK/INSTANCE on this host or HOST:BLOCK:INSTANCE in ids. Exit
// status 0 on success, else 1 and one error line.
#include <sys/ipc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BASE/Util/UStr.h"
#include "BASE/Util/USysV.h"
#include "ZureSimFile.h"

namespace {

// Returns 1, the failure status of the program, so that callers can print and leave with a single
// "return fail(...)".
int fail(const std::string& why)
{
    fprintf(stderr, "zure-sim: %s\n", why.c_str());
    return 1;
}

// The whole text must be one number no greater than max; base 0 accepts "48", "0x30" and "060"
// alike. Empty text and trailing characters fail. *v is written even on failure, so callers must
// look at the result first.
bool parseNum(const char* s, unsigned long max, unsigned long* v)
{
    char* end = nullptr;
    // strtoul reports overflow through errno but never clears it, so an error left by an earlier
    // call would make a good number fail.
    errno = 0;
    *v = strtoul(s, &end, 0);
    return s[0] != '\0' && errno == 0 && *end == '\0' && *v <= max;
}

// An environment value that is missing, malformed or 0 falls back to SCFG_SHM_KEY. main stores
// --key in the same variable, so the option wins over an inherited value.
key_t keyInUse()
{
    const char*   env = getenv(SCFG_SHMKEY_ENV);
    unsigned long v = 0;
    if (env != nullptr && parseNum(env, 0xFFFFFFFFul, &v) && v != 0)
        return (key_t)(xui32)v;
    return SCFG_SHM_KEY;
}

// The block instance a command names.
bool parseInst(CfgSHMMng& m, const char* s, IpcID* id, std::string* why)
{
    *id = IpcID{};
    std::string   t(s);
    unsigned long h, b, i;
    size_t        c1 = t.find(':');
    // A colon selects the numeric form: "1:48:0" is taken as host 1, block 48, instance 0 without
    // asking the segment. "TRCB/0" needs the segment, for this host's id and for the block's id.
    if (c1 != std::string::npos) {
        size_t c2 = t.find(':', c1 + 1);
        // The test for a missing second colon must come first, since the later substr calls
        // compute with c2. A fourth part is refused too: "1:2:3:4" leaves "3:4" as the instance,
        // which is no number.
        if (c2 == std::string::npos || !parseNum(t.substr(0, c1).c_str(), 255, &h) ||
            !parseNum(t.substr(c1 + 1, c2 - c1 - 1).c_str(), 255, &b) ||
            !parseNum(t.substr(c2 + 1).c_str(), 255, &i)) {
            *why = "bad instance '" + t + "'";
            return false;
        }
    } else {
        size_t sl = t.find('/');
        // "TRCB/" fails here as well, because parseNum refuses the empty instance.
        if (sl == std::string::npos || !parseNum(t.substr(sl + 1).c_str(), 255, &i)) {
            *why = "bad instance '" + t + "' (BLOCK/INSTANCE or HOST:BLOCK:INSTANCE)";
            return false;
        }
        xHostID me = 0;
        BlkInfo blk{};
        // The ids come from the opened segment, so the short form works only after mOpenSHM.
        if (!m.mGetMyHostID(&me)) {
            *why = "this host is not configured";
            return false;
        }
        if (!m.mGetBlkInfo(t.substr(0, sl).c_str(), &blk)) {
            *why = "no block '" + t.substr(0, sl) + "'";
            return false;
        }
        h = me;
        b = blk.mID;
    }
    id->ipcid_s.mHostID = (xHostID)h;
    id->ipcid_s.mBlkID = (xBlockID)b;
    id->ipcid_s.mInstID = (xInstID)i;
    return true;
}

// Reads the whole file before it touches shared memory, so a bad file creates no segment. It
// returns only on failure; success ends the process in _exit.
int up(const char* file)
{
    ZureConfig  c;
    std::string why;
    if (!zureReadConfig(file, &c, &why))
        return fail(why);
    CfgSHMMng& m = gShmMng;
    if (!m.mOpenSHM(CFGDA_ZURE_MODE)) {
        char k[32];
        snprintf(k, sizeof(k), "0x%x", (unsigned)keyInUse());
        return fail(std::string("cannot create the segment of key ") + k + " (does it exist?)");
    }
    // Names the first row that could not be stored. Each loop below tests that it is still empty
    // before storing, so after one failure nothing more is written and the message points at the
    // first culprit. A loop for a new kind of row must keep this test.
    std::string what;
    for (HostInfo& h : c.hosts)
        if (what.empty() && !m.mSetHostInfo(h, uFalse))
            what = std::string("host ") + h.mName;
    for (SubsysInfo& s : c.subsys)
        if (what.empty() && !m.mSetSubsysInfo(s, uFalse))
            what = std::string("subsys ") + s.mName;
    for (BlkInfo& b : c.blocks)
        if (what.empty() && !m.mSetBlkInfo(b, uFalse))
            what = std::string("block ") + b.mName;
    for (BlkSts& s : c.instances)
        if (what.empty() && !m.mSetBlkSts(s, uFalse))
            what = std::string("instance of ") + s.mName;
    for (ShmKeyInfo& k : c.shmKeys)
        if (what.empty() && !m.mSetShmKeyInfo(k, uFalse))
            what = std::string("shmkey ") + k.mName;
    for (SemKeyInfo& k : c.semKeys)
        if (what.empty() && !m.mSetSemKeyInfo(k, uFalse))
            what = std::string("semkey ") + k.mName;
    for (SysParam& p : c.params)
        if (what.empty() && !m.mSetSysParam(p, uFalse))
            what = std::string("param ") + p.mName;
    for (LinkSet& l : c.linkSets)
        if (what.empty() && !m.mSetLinkSet(l, uFalse))
            what = std::string("linkset ") + l.mName;
    for (VServInfo& v : c.vservers)
        if (what.empty() && !m.mSetVServInfo(v, uFalse))
            what = std::string("vserver ") + v.mName;
    for (VClusInfo& v : c.vclusters)
        if (what.empty() && !m.mSetVClusInfo(v, uFalse))
            what = std::string("vcluster ") + v.mName;
    for (VClusIP& v : c.vclusIps)
        if (what.empty() && !m.mSetVClusIP(v, uFalse))
            what = std::string("vclusip ") + v.mName;
    for (BFProc& p : c.bfps)
        if (what.empty() && !m.mSetBFP(p, uFalse))
            what = "bfp of block " + std::to_string(p.mID);
    for (BIInfo& b : c.biis)
        if (what.empty() && !m.mSetBII(b, uFalse))
            what = "bii " + std::to_string(b.mID);
    // Comes after all the rows, so the loading status is not set to complete until they are
    // stored. A description with loadingComplete off leaves the segment marked incomplete.
    if (what.empty() && (!m.mSetSignature(c.signature) || !m.mSetLoadingStatus(c.loadingComplete ? uTrue : uFalse)))
        what = "loading state";
    if (!what.empty()) {
        // Copied before the close, so that the message keeps the reason of the failed store
        // whatever the close does to errorData.
        std::string e = errorData.string;
        // Closing in this mode removes the segment, so a failed "up" leaves no half-filled one
        // behind.
        m.mCloseSHM();
        return fail("cannot store " + what + ": " + e);
    }
    printf("segment 0x%x up: %zu hosts, %zu blocks, %zu instances, %zu parameters\n", (unsigned)gShmKey,
           c.hosts.size(), c.blocks.size(), c.instances.size(), c.params.size());
    // _exit does not flush stdio buffers; without this the line above would be lost when the
    // output goes to a pipe or a file.
    fflush(stdout);
    // The segment must outlive the stand-in: leave without the exit-time
    // close, which would remove it.
    _exit(0);
}

// Works on the key alone and never attaches, so the contents of the segment do not matter. A
// segment that does not exist and one that cannot be deleted give the same message.
int down()
{
    key_t key = keyInUse();
    xi32  id = uShmIsExist(key);
    if (id < 0 || uShmDelete(id) != 0) {
        char k[32];
        snprintf(k, sizeof(k), "0x%x", (unsigned)key);
        return fail(std::string("no segment of key ") + k + " to remove");
    }
    return 0;
}

// The common last step of the set- commands. fields says which members of v are to be stored, so
// the members left at zero in v are not meant as new values. The segment must be open, since
// parseInst may look up names in it.
int setField(CfgSHMMng& m, const char* inst, xui32 fields, const BlkSts& v)
{
    IpcID       id;
    std::string why;
    if (!parseInst(m, inst, &id, &why))
        return fail(why);
    if (!m.mUpdateBlkSts(id, v, fields))
        return fail(std::string("no block status of ") + inst);
    return 0;
}

int show(CfgSHMMng& m, const char* inst)
{
    IpcID       id;
    std::string why;
    BlkSts      s{};
    if (!parseInst(m, inst, &id, &why))
        return fail(why);
    if (!m.mGetBlkSts(id, &s))
        return fail(std::string("no block status of ") + inst);
    // The status is checked against its range before it indexes the name table; a value outside
    // prints as "?".
    printf("stamp=%u\ncomp=%d\nversion=%s\ncompiletime=%s\nloglevel=0x%X\nlogmask=0x%X\nstatus=%s\npid=%d\n"
           "loadtime=%lld\n",
           s.mStamp, (int)s.mComp, s.mVersion, s.mCompileTime, s.mLogLevel, s.mLogMask,
           s.mBlkSts >= 0 && s.mBlkSts < BLK_STS_END ? SCFG_BLK_STS_STR[s.mBlkSts] : "?", s.mPid,
           (long long)s.mLoadTime);
    return 0;
}

// Gives the exclusive upper limit for the loops in dump. If the call leaves n alone, the limit is
// 0 and that kind of row is skipped.
xui32 bound(CfgSHMMng& m, CFGSHM_DATA_TYPE t)
{
    xui32 n = 0;
    m.mGetMaxEleID(t, &n);
    return n;
}

// Walks each kind of row from 0 up to its bound and prints those for which the getter succeeds, so
// gaps between ids leave no trace in the output.
int dump(CfgSHMMng& m)
{
    // The three getters below are not checked, so these initial values are what prints if one of
    // them stores nothing: loading, for instance, then shows as "incomplete".
    LibInfo li{};
    Boolean done = uFalse;
    xui64   sig = 0;
    m.mGetLibInfo(&li);
    m.mGetLoadingStatus(&done);
    m.mGetSignature(&sig);
    printf("lib version=%u %s size=0x%X created=%s loading=%s signature=%llu\n", li.mVersion, li.mVersionStr,
           li.mRSize, li.mCrtTimeStr, done ? "complete" : "incomplete", (unsigned long long)sig);
    for (xui32 i = 0; i < bound(m, CFGSHM_HOST_INFO); i++) {
        // Static keeps this structure with its three id lists off the stack. It is not cleared
        // between passes, so it may be read only after mGetHostInfo has succeeded.
        static HostInfo h;
        if (m.mGetHostInfo((xHostID)i, &h))
            printf("host id=%u name=%s blocks=%u instances=%u subsys=%u\n", (unsigned)h.mID, h.mName,
                   h.mBlkIDList.mCnt, h.mIpcIDList.mCnt, h.mSubsysIDList.mCnt);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_SUB_INFO); i++) {
        SubsysInfo s{};
        if (m.mGetSubsysInfo((xSubID)i, &s))
            printf("subsys id=%u name=%s blocks=%u\n", (unsigned)s.mID, s.mName, s.mBlkIDList.mCnt);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_BLK_INFO); i++) {
        BlkInfo b{};
        if (m.mGetBlkInfo((xBlockID)i, &b))
            printf("block id=%u name=%s maxinst=%u prio=%s port0=%u\n", (unsigned)b.mID, b.mName, b.mMaxInst,
                   b.mPrio >= 0 && b.mPrio < BLK_PRIO_END ? SCFG_BLK_PRIO_STR[b.mPrio] : "?", (unsigned)b.mPort[0]);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_BLK_STS); i++) {
        BlkSts s{};
        // Here i is a row number, not a block id; the host, block and instance are taken from the
        // row itself. show uses the other form of this call, which looks a row up by its ids.
        if (m.mGetBlkSts(i, &s))
            printf("instance host=%u block=%u inst=%u name=%s port=%u status=%s loglevel=0x%X logmask=0x%X\n",
                   (unsigned)s.mIpcID.ipcid_s.mHostID, (unsigned)s.mIpcID.ipcid_s.mBlkID,
                   (unsigned)s.mIpcID.ipcid_s.mInstID, s.mName, (unsigned)s.mPort,
                   s.mBlkSts >= 0 && s.mBlkSts < BLK_STS_END ? SCFG_BLK_STS_STR[s.mBlkSts] : "?", s.mLogLevel,
                   s.mLogMask);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_SHMKEY_INFO); i++) {
        ShmKeyInfo k{};
        if (m.mGetShmKeyInfo(i, &k))
            printf("shmkey name=%s key=0x%X\n", k.mName, k.mKey);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_SEMKEY_INFO); i++) {
        SemKeyInfo k{};
        if (m.mGetSemKeyInfo(i, &k))
            printf("semkey name=%s key=0x%X\n", k.mName, k.mKey);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_SYSPARAM); i++) {
        SysParam p{};
        // The value passes through uStrShownValue together with its name, so what prints is the
        // text that function returns, not necessarily the stored one.
        if (m.mGetSysParam(i, &p))
            printf("param name=%s value=\"%s\"\n", p.mName, uStrShownValue(p.mName, p.mValue, sizeof(p.mName)));
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_LINKSET); i++) {
        LinkSet l{};
        if (m.mGetLinkSet((xLinkSetID)i, &l))
            printf("linkset id=%u name=%s host=%u type=%u ip=%s mask=%s links=%u\n", (unsigned)l.mID, l.mName,
                   (unsigned)l.mHostID, l.mType, l.mHostIP, l.mHostIPMask, (unsigned)l.mLinkList.mCnt);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_VSERV_INFO); i++) {
        VServInfo v{};
        if (m.mGetVServInfo((xVServerID)i, &v))
            printf("vserver id=%u name=%s host=%u\n", (unsigned)v.mID, v.mName, (unsigned)v.mHostID);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_VCLUST_INFO); i++) {
        VClusInfo v{};
        if (m.mGetVClusInfo((xVClustID)i, &v))
            printf("vcluster id=%u name=%s type=%s servers=%u\n", (unsigned)v.mID, v.mName, v.mType,
                   v.mVServIDList.mCnt);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_VCLUTIP); i++) {
        VClusIP v{};
        if (m.mGetVClusIP((xVClustIPID)i, &v))
            printf("vclusip id=%u name=%s vcluster=%u ip=%s\n", (unsigned)v.mID, v.mName, (unsigned)v.mVClusID,
                   v.mVCIPAddr);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_BFP); i++) {
        BFProc p{};
        // Reads by row index; the block id printed is the one stored in the row. The loop over the
        // bii rows works the same way.
        if (m.mGetBFPIDX(i, &p))
            printf("bfp block=%u act=%d stby=%d actalone=%d stbyalone=%d\n", (unsigned)p.mID, (int)p.mAct,
                   (int)p.mStby, (int)p.mActAlone, (int)p.mStbyAlone);
    }
    for (xui32 i = 0; i < bound(m, CFGSHM_BII); i++) {
        BIInfo b{};
        if (m.mGetBIIIDX(i, &b))
            printf("bii id=%u block=%u inst=%u arg=\"%s\"\n", (unsigned)b.mID, (unsigned)b.mBlkID,
                   (unsigned)b.mInstID, b.mArg);
    }
    return 0;
}

int usage()
{
    return fail("usage: zure-sim [--key K] up FILE | down | set-log INST LEVEL MASK | set-status INST "
                "FAIL|WAIT|ALVE|NORM | set-comp INST 0|1 | set-stamp INST N | show INST | dump");
}

} // namespace

// "up" and "down" are served before the segment is attached, because one creates it and the other
// removes it. The remaining commands share one attach, one status variable and one close.
int main(int argc, char** argv)
{
    int a = 1;
    // Recognised only ahead of the command. A lone "--key" is taken as the command name and ends
    // in the usage message.
    if (a + 1 < argc && strcmp(argv[a], "--key") == 0) {
        unsigned long k;
        // Zero is refused because keyInUse takes 0 as not set and would quietly use the default
        // key instead.
        if (!parseNum(argv[a + 1], 0xFFFFFFFFul, &k) || k == 0)
            return fail(std::string("bad key '") + argv[a + 1] + "'");
        // Must happen before the segment is opened or removed. The text is stored as typed, and
        // keyInUse reads it with the same parseNum, so "0x10" and "16" name the same key.
        setenv(SCFG_SHMKEY_ENV, argv[a + 1], 1);
        a += 2;
    }
    if (a >= argc)
        return usage();
    std::string cmd = argv[a++];
    int         rest = argc - a;
    if (cmd == "up")
        return rest == 1 ? up(argv[a]) : usage();
    if (cmd == "down")
        return rest == 0 ? down() : usage();

    struct Want {
        const char* name;
        int         args;
    };
    // Gives the exact number of arguments after each command. This check is what makes argv[a],
    // argv[a + 1] and argv[a + 2] valid in the branches below. A new command needs a row here and
    // a branch there; with the row alone it would do nothing and exit with 1.
    static const Want kCmds[] = {{"set-log", 3}, {"set-status", 2}, {"set-comp", 2},
                                 {"set-stamp", 2}, {"show", 1},     {"dump", 0}};
    bool known = false;
    for (const Want& w : kCmds)
        known = known || (cmd == w.name && rest == w.args);
    if (!known)
        return usage();

    CfgSHMMng& m = gShmMng;
    if (!m.mOpenSHM(CFGDA_APP_MODE))
        return fail("cannot attach the configuration segment");
    int    rc = 1;
    // Starts at zero. Each set- branch fills only its own members and names them in the mask
    // passed to setField.
    BlkSts v{};
    unsigned long n1 = 0, n2 = 0;
    if (cmd == "show") {
        rc = show(m, argv[a]);
    } else if (cmd == "dump") {
        rc = dump(m);
    } else if (cmd == "set-log") {
        // Both numbers are checked before anything is stored, so a bad mask leaves the old level
        // in place too.
        if (!parseNum(argv[a + 1], 0xFFFFFFFFul, &n1) || !parseNum(argv[a + 2], 0xFFFFFFFFul, &n2)) {
            rc = fail("bad level or mask");
        } else {
            v.mLogLevel = (xui32)n1;
            v.mLogMask = (xui32)n2;
            rc = setField(m, argv[a], CFG_BLKSTS_LOGLEVEL | CFG_BLKSTS_LOGMASK, v);
        }
    } else if (cmd == "set-status") {
        static const char* const kSts[] = {"FAIL", "WAIT", "ALVE", "NORM"};
        int                      s = -1;
        // The status is the position in kSts plus one: FAIL 1, WAIT 2, ALVE 3, NORM 4. The order
        // of the names must therefore follow the values of SCFG_BLK_STS. Names match in capitals
        // only, and s stays -1 for an unknown one.
        for (int i = 0; i < 4; i++)
            if (strcmp(argv[a + 1], kSts[i]) == 0)
                s = i + 1;
        if (s < 0) {
            rc = fail(std::string("bad status '") + argv[a + 1] + "'");
        } else {
            v.mBlkSts = (SCFG_BLK_STS)s;
            rc = setField(m, argv[a], CFG_BLKSTS_BLKSTS, v);
        }
    } else if (cmd == "set-comp") {
        // The limit of 1 makes parseNum refuse 2 and above, so only 0 and 1 get through.
        if (!parseNum(argv[a + 1], 1, &n1)) {
            rc = fail("comp is 0 or 1");
        } else {
            v.mComp = n1 ? uTrue : uFalse;
            rc = setField(m, argv[a], CFG_BLKSTS_COMP, v);
        }
    } else if (cmd == "set-stamp") {
        if (!parseNum(argv[a + 1], 0xFFFFFFFFul, &n1)) {
            rc = fail("bad stamp");
        } else {
            v.mStamp = (xui32)n1;
            rc = setField(m, argv[a], CFG_BLKSTS_STAMP, v);
        }
    }
    // Once the segment is attached, the branches set rc instead of returning, so that each path
    // ends in this close. A new branch should do the same.
    m.mCloseSHM();
    return rc;
}
