// The I-CSCF program: command line, process log, the call model's process
// object with the I-CSCF's callbacks, the PIC tables, then the event loop.
#include <strings.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogOpen.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmVersion.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "SIPSS/ZOVE/ZoveApp.h"

#ifndef ZOVE_BUILD_DIR
// Lets the file build when the build defines no directory; the JQ_DIR line then shows empty
// brackets.
#define ZOVE_BUILD_DIR ""
#endif

namespace {

// Starts the I-CSCF process and stays in its event loop. The order matters: the arguments give the
// instance number, the log opens under it, and the callback lists and the zeroed g_ZoveVar are
// ready before BcmMain is built with them. The three PIC tables are then installed, and only after
// that does the loop run. Apart from a plain version request, every return from main is non-zero.
const char* const kSrc = "main";
constexpr char    kBlkName[] = "ZOVE";

// Empty version-control tags.
constexpr char kFileTag[] = "$Id$";
constexpr char kViewTag[] = "$Name$";

void printVersionLines()
{
    printf("JQ_REL (%p)\n", (const void*)BCM_RELEASE);
    printf("JQ_REL (%s)\n", BCM_RELEASE);
    printf("JQ_TIME(%s)\n", bcmBuildTime());
    printf("JQ_DIR (%s)\n", ZOVE_BUILD_DIR);
    printf("JQ_FILE(%s)\n", kFileTag);
    printf("JQ_VER (%s)\n", "this version is for testing");
    printf("JQ_VIEW(%s)\n", kViewTag);
}

// A decimal instance number, nothing else; false for anything else.
bool parseInst(const char* text, long* inst)
{
    // strtol would accept leading blanks and a sign, so the first character must be a digit; this
    // also refuses an empty text.
    if (text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long v = strtol(text, &end, 10);
    // "7" passes, while "7x" stops at the x and fails. The INT_MAX limit keeps main's cast to int
    // exact. On failure *inst is left untouched.
    if (errno != 0 || *end != '\0' || v > INT_MAX)
        return false;
    *inst = v;
    return true;
}

int usage(const char* prog)
{
    printf("Usage : %s [-i instID]\n", prog);
    printf("           [-v]\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before getopt, so -v or -ver in any position and any case wins over the other arguments
    // and exits with 0. The 'v' case below is left for grouped options such as -vi.
    for (int i = 1; i < argc; i++) {
        if (strcasecmp(argv[i], "-ver") == 0 || strcasecmp(argv[i], "-v") == 0) {
            print_version();
            return 0;
        }
    }
    long inst = 0;
    // Silences getopt's own error text; the usage lines take its place.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "i:v")) != -1;) {
        switch (c) {
        case 'i':
            if (!parseInst(optarg, &inst))
                return usage(argv[0]);
            break;
        case 'v':
            printVersionLines();
            return 1;
        default:
            return usage(argv[0]);
        }
    }

    uLogOpen(kBlkName, (int)inst, nullptr, nullptr);

    // Both tables live on main's stack, which lasts as long as the loop does.
    IpcMsgHandler ipcTbl[ZOVE_IPC_ROWS];
    zoveFillIpcTable(ipcTbl);
    BcmCBList cbList;
    zoveFillCBList(&cbList, ipcTbl);

    g_ZoveVar = (ZoveVar*)malloc(sizeof(ZoveVar));
    if (g_ZoveVar == nullptr) {
        // errno is saved first, since logging may change it.
        int err = errno;
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new malloc(%u) fail. err(%u:%s)", kSrc, (unsigned)sizeof(ZoveVar),
                  (unsigned)err, strerror(err));
        return -1;
    }
    memset(g_ZoveVar, 0, sizeof(ZoveVar));

    // Only the low eight bits of the instance number are passed on: 300 becomes 44.
    BcmMain* bcm = new BcmMain(kBlkName, (xui32)(inst & 0xff), &cbList);
    if (!bcm->mIsValid) {
        // The shmget below uses size 0 and no flags, so it only looks for the segment and does not
        // create one.
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmMain(%s:%u) fail", kSrc, kBlkName, (unsigned)(inst & 0xff));
        // Started by hand without a node, the first thing missing.
        if (shmget(gShmKey, 0, 0) < 0 && errno == ENOENT)
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                      "<%s> : the configuration store (key 0x%x) is missing: the node's process manager makes it "
                      "(zure-sim up FILE here)",
                      kSrc, (unsigned)gShmKey);
        return -1;
    }
    g_ZoveVar->mBCM = bcm;

    static const struct {
        B_bcsmType         type;
        const BcsmPicFunc* tbl;
        xui32              num;
        const char*        name;
    } kTables[] = {
        {BCSM_TYPE_call, callPICFunc, ZOVE_CALL_PIC_NUM, "BCSM_TYPE_call"},
        {BCSM_TYPE_tr, trPICFunc, ZOVE_TR_PIC_NUM, "BCSM_TYPE_tr"},
        {BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM, "BCSM_TYPE_reg"},
    };
    for (const auto& t : kTables) {
        // Each engine must be in place before mRun, because the Cx handler picks the engine by
        // type and drops an answer that has none.
        if (!bcm->mInitBcsm(t.type, t.tbl, t.num)) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitBcsm(%s) fail", kSrc, t.name);
            return -1;
        }
    }

    // From here the loop writes the log once a pass.
    uLogBatch(uTrue);
    bcm->mRun();
    // The loop never ran (or ended): not a success.
    g_ZoveVar->mBCM = nullptr;
    // mBCM was cleared first, so nothing that runs during the destructor can reach the dying
    // object through g_ZoveVar.
    delete bcm;
    return -1;
}
