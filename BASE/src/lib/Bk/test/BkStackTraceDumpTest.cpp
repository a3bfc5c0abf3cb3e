// The stack dumper, with stand-in debuggers that show what they were given:
// no real debugger attaches here.
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include "BASE/Bk/BkStackTrace.h"
#include "BkTestUtil.h"

using bkt::LogCapture;

namespace {

// Gives each test a temporary folder of its own. A test writes fake debugger scripts there, hands
// their paths to bkStackTraceSetDebuggers, makes a record and runs a dump, then reads what came
// out from a LogCapture. TearDown empties the folder and checks that the dumper left none of its
// own temporary files.
class DumpTest : public ::testing::Test {
protected:
    char mDir[64];

    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so the template has to sit in a writable array;
        // it takes 22 of the 64 bytes with its terminator.
        strcpy(mDir, "/tmp/bkdumptestXXXXXX");
        ASSERT_NE(mkdtemp(mDir), nullptr);
    }
    void TearDown() override
    {
        bkStackTraceSetDebuggers(nullptr, nullptr);
        DIR* d = opendir(mDir);
        // unlink does not remove folders, and rmdir below needs an empty one. A test that makes a
        // subfolder has to remove it itself, as CoreImageIsPrivate does with core.dir.
        for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink(path(e->d_name).c_str());
        if (d != nullptr)
            closedir(d);
        rmdir(mDir);
        EXPECT_EQ(leftovers(), 0u);
    }
    std::string path(const std::string& name) const { return std::string(mDir) + "/" + name; }

    // A stand-in debugger: answers the presence check, then prints its
    // arguments, its script (GDB: the -x file; DBX: standard input) and
    // exits with the given status.
    std::string tool(const char* name, int status)
    {
        // The presence check leaves with 0 before anything is printed, so a tool with a failing
        // status is still found and fails only in its real run. One line goes to standard error to
        // show that both streams are collected. The script passes through fprintf, so a percent
        // sign added to it must be doubled.
        std::string p = path(name);
        FILE* f = fopen(p.c_str(), "w");
        fprintf(f,
                "#!/bin/sh\n"
                "case \"$1\" in -help|-c) exit 0;; esac\n"
                "for a in \"$@\"; do echo \"ARG:$a\"; done\n"
                "if [ \"$1\" = -batch ]; then sed 's/^/SCRIPT:/' \"$3\"; else sed 's/^/SCRIPT:/'; fi\n"
                "echo 'to stderr' >&2\n"
                "exit %d\n",
                status);
        fclose(f);
        chmod(p.c_str(), 0700);
        return p;
    }

    // Temporary files of this process that the dumper left.
    static size_t leftovers()
    {
        size_t n = 0;
        for (const char* prefix : {"/tmp/bkgdbcmd", "/tmp/bkgdblog", "/tmp/bkdbxlog"}) {
            char pattern[64];
            // With process id 1234 the first pattern is /tmp/bkgdbcmd.1234.*, so files of other
            // test processes running at the same time are not counted.
            snprintf(pattern, sizeof(pattern), "%s.%d.*", prefix, (int)getpid());
            glob_t g;
            if (glob(pattern, 0, nullptr, &g) == 0)
                n += g.gl_pathc;
            globfree(&g);
        }
        return n;
    }

    static BkStackTrace* record(const std::string& exe)
    {
        // argv wants writable characters, hence the copy. The buffer ends with this call, so the
        // later checks for the path need the record to hold its own text.
        std::vector<char> a0(exe.begin(), exe.end());
        a0.push_back('\0');
        char* argv[] = {a0.data(), nullptr};
        // Stays null when the init fails, and EXPECT does not stop the test, so callers assert on
        // the result. They also delete the record.
        BkStackTrace* t = nullptr;
        EXPECT_EQ(bkStackTraceInit(1, argv, &t), bkRtn_SUCCESS);
        return t;
    }
};

} // namespace

TEST_F(DumpTest, GdbOutputIsCopiedIntoTheLog)
{
    LogCapture log;
    // The gdb script exists, while nodbx is a path that nothing was ever written to; that is how a
    // missing debugger is staged.
    bkStackTraceSetDebuggers(tool("gdb", 0).c_str(), path("nodbx").c_str());
    BkStackTrace* t = record("/usr/local/bin/proc");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(bkStackTraceDumpLogWtGDB(t), bkRtn_SUCCESS);
    std::string text = log.text();
    size_t start = text.find("dumpLogFromLogFile: start dump logfile=/tmp/bkgdblog.");
    size_t end = text.find("dumpLogFromLogFile: end dump logfile=/tmp/bkgdblog.");
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos);
    // The dumper logs the batch commands itself as well. Cutting out the text between the two
    // banners makes sure that a match comes from the debugger's copied output.
    std::string body = text.substr(start, end - start);
    char pid[32];
    // The debugger has to be pointed at the calling process itself, so its id must appear as an
    // argument of its own.
    snprintf(pid, sizeof(pid), "ARG:%d\n", (int)getpid());
    for (const char* want : std::initializer_list<const char*>{"ARG:-batch\n", "ARG:-x\n", "ARG:-q\n", "ARG:/usr/local/bin/proc\n", pid,
                             "SCRIPT:where\n", "SCRIPT:info threads\n", "SCRIPT:detach\n", "to stderr\n"})
        EXPECT_NE(body.find(want), std::string::npos) << want << body;
    EXPECT_TRUE(log.has("dumpLogWtGDB: start exefile=/usr/local/bin/proc"));
    EXPECT_TRUE(log.has("executeGDB: start batchcomand[where"));
    EXPECT_LT(text.find("dumpLogWtGDB: start exefile="), start);
    EXPECT_TRUE(log.has("CRI"));

    // Without DBX both banner pairs frame "dbx not found"; GDB's result holds.
    log.clear();
    ASSERT_EQ(bkStackTraceDumpLogAll(t), bkRtn_SUCCESS);
    text = log.text();
    size_t order[] = {text.find("=============== START STACK TRACE WITH GDB"),
                      text.find("================ END STACK TRACE WITH GDB"),
                      text.find("=============== START STACK TRACE WITH DBX"),
                      text.find("dumpLogWtDBX: dbx not found"),
                      text.find("================ END STACK TRACE WITH DBX")};
    for (size_t i = 0; i < 5; i++) {
        // A text that is not found gives npos, the largest size_t, which would pass as a late
        // position in the comparison below. Presence is therefore asserted first.
        ASSERT_NE(order[i], std::string::npos) << i << text;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]);
        }
    }
    EXPECT_EQ(bkStackTraceDumpLogWtDBX(t), bkRtn_NOAPP);
    delete t;
}

TEST_F(DumpTest, FailedOrMissingDebuggers)
{
    LogCapture log;
    BkStackTrace* t = record("/usr/local/bin/proc");
    ASSERT_NE(t, nullptr);

    // A failing run still has its output copied.
    bkStackTraceSetDebuggers(tool("gdb", 3).c_str(), path("nodbx").c_str());
    EXPECT_EQ(t->dumpLogWtGDB(), bkRtn_ESYSTEM);
    // The log shows the exit code itself, 3, and not the raw wait status, which would be 3 x 256 =
    // 768.
    EXPECT_TRUE(log.has("executeGDB: gdb: fail. err=3"));
    EXPECT_TRUE(log.has("SCRIPT:where"));

    bkStackTraceSetDebuggers(path("nogdb").c_str(), tool("dbx", 0).c_str());
    log.clear();
    EXPECT_EQ(t->dumpLogWtGDB(), bkRtn_NOAPP);
    EXPECT_TRUE(log.has("dumpLogWtGDB: gdb not found"));
    // A core image needs GDB, and a missing one is answered with bkRtn_ESYSTEM here, unlike the
    // bkRtn_NOAPP that dumpLogWtGDB gives.
    EXPECT_EQ(t->dumpCoreFile("core.1"), bkRtn_ESYSTEM);
    // A successful DBX run answers bkRtn_BADSTATE; its script came on stdin.
    log.clear();
    EXPECT_EQ(t->dumpLogAll(), bkRtn_BADSTATE);
    EXPECT_TRUE(log.has("dumpLogWtDBX: dbx\n")) << log.text();
    // The first argument is not -batch, so the script took its other branch and copied standard
    // input; this line proves that the DBX commands arrived that way.
    EXPECT_TRUE(log.has("SCRIPT:whereami"));
    EXPECT_TRUE(log.has("ARG:-q"));
    EXPECT_TRUE(log.has("dumpLogFromLogFile: start dump logfile=/tmp/bkdbxlog."));

    bkStackTraceSetDebuggers(path("nogdb").c_str(), tool("dbx", 2).c_str());
    log.clear();
    EXPECT_EQ(t->dumpLogWtDBX(), bkRtn_ESYSTEM);
    EXPECT_TRUE(log.has("dumpLogWtDBX: gdb: fail. err=2"));
    delete t;
}

TEST_F(DumpTest, NamesReachTheDebuggerUnchangedAndRunNothingElse)
{
    LogCapture log;
    bkStackTraceSetDebuggers(tool("gdb", 0).c_str(), path("nodbx").c_str());
    std::string planted = path("planted");
    // The name carries a semicolon, both quote characters and two forms of command substitution. A
    // shell that parsed it would run touch and create the planted file. The program itself need
    // not exist, since the fake debugger only prints its arguments.
    std::string exe = path("a;b$(touch " + planted + ")'q\"`touch " + planted + "`");
    BkStackTrace* t = record(exe);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dumpLogWtGDB(), bkRtn_SUCCESS);
    // The whole name on one ARG line shows that it arrived as a single argument, neither split nor
    // expanded.
    EXPECT_TRUE(log.has("ARG:" + exe + "\n")) << log.text();

    // The core name must be one a file can have (no '/'): its commands
    // would touch a file of the working folder.
    std::string core = path("core; touch planted.core $(touch planted.core) '");
    EXPECT_EQ(t->dumpCoreFile(core.c_str()), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("SCRIPT:generate-core-file " + core + "\n"));
    struct stat sb;
    EXPECT_NE(stat(planted.c_str(), &sb), 0);
    EXPECT_NE(stat("planted.core", &sb), 0);

    // A line break would give GDB a command of the caller's.
    EXPECT_EQ(t->dumpCoreFile("core\nshell touch x"), bkRtn_BADARG);
    EXPECT_EQ(t->dumpCoreFile(""), bkRtn_BADARG);
    EXPECT_TRUE(log.has("dumpCoreFile: invalid core file name"));

    // An old image of that name goes first.
    std::string old = path("core.old");
    FILE* f = fopen(old.c_str(), "w");
    fputs("stale", f);
    fclose(f);
    EXPECT_EQ(t->dumpCoreFile(old.c_str()), bkRtn_SUCCESS);
    // This fake debugger writes no image. The stale file must be gone all the same, with no empty
    // file left in its place.
    EXPECT_NE(stat(old.c_str(), &sb), 0);
    delete t;
}

// The image holds the whole memory: nobody else may read it, whatever the
// umask. The stand-in writes it with the shell, opening as GDB does (an
// existing file keeps its rights).
TEST_F(DumpTest, CoreImageIsPrivate)
{
    // Takes the image name out of the command file and writes the five bytes of IMAGE to it by
    // shell redirection.
    std::string gdb = path("gcore");
    FILE* f = fopen(gdb.c_str(), "w");
    fputs("#!/bin/sh\n"
          "case \"$1\" in -help) exit 0;; esac\n"
          "name=$(sed -n 's/^generate-core-file //p' \"$3\")\n"
          "printf IMAGE > \"$name\"\n",
          f);
    fclose(f);
    chmod(gdb.c_str(), 0700);
    bkStackTraceSetDebuggers(gdb.c_str(), path("nodbx").c_str());
    LogCapture log;
    BkStackTrace* t = record("/usr/local/bin/proc");
    ASSERT_NE(t, nullptr);

    std::string core = path("core.7");
    // With a umask of 0 the shell would create a new file with rights 0666, so the 0600 expected
    // below can only come from the dumper. The old mask is put back at once because it belongs to
    // the whole process.
    mode_t old = umask(0);
    EXPECT_EQ(t->dumpCoreFile(core.c_str()), bkRtn_SUCCESS);
    umask(old);
    struct stat sb;
    // lstat does not follow a symbolic link, so a link left at this name would fail the regular
    // file check.
    ASSERT_EQ(lstat(core.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_size, 5);

    // A name that cannot be made a file of ours: GDB is not asked at all.
    std::string dir = path("core.dir");
    // A folder already holds the name, so no private file can be made there, and the dump has to
    // stop before GDB is started.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    log.clear();
    EXPECT_EQ(t->dumpCoreFile(dir.c_str()), bkRtn_ESYSTEM);
    EXPECT_TRUE(log.has("dumpCoreFile: core file(" + dir + ") cannot be made."));
    EXPECT_FALSE(log.has("executeGDB: start"));
    rmdir(dir.c_str());
    delete t;
}

TEST_F(DumpTest, RecordWithoutPathAndBadArguments)
{
    LogCapture log;
    // With no argument vector the record holds an empty path, and both dumps refuse with
    // bkRtn_BADVAL because there is no program to name to a debugger.
    BkStackTrace t(0, nullptr);
    EXPECT_STREQ(t.mExecutableFileName, "");
    EXPECT_EQ(t.dumpLogWtGDB(), bkRtn_BADVAL);
    EXPECT_TRUE(log.has("dumpLogWtGDB: no exefile"));
    EXPECT_EQ(t.dumpLogWtDBX(), bkRtn_BADVAL);
    EXPECT_TRUE(log.has("dumpLogWtDBX: no exefile"));
    BkStackTrace* nt = nullptr;
    EXPECT_EQ(bkStackTraceInit(0, nullptr, &nt), bkRtn_BADVAL);
    EXPECT_TRUE(log.has("bkStackTrace: argc & argv should be given at first time"));
    EXPECT_EQ(nt, nullptr);

    EXPECT_EQ(bkStackTraceDumpLogAll(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkStackTraceDumpLogWtGDB(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkStackTraceDumpLogWtDBX(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkStackTraceDumpCoreFile(&t, nullptr), bkRtn_BADARG);
    EXPECT_TRUE(log.has("bkStackTraceDumpCoreFile : invalid input("));
    EXPECT_EQ(t.deleteFile(nullptr), uFalse);
    // Deleting a file that is not there counts as done, since the name is free afterwards;
    // changing the rights of one that is not there fails.
    EXPECT_EQ(t.deleteFile(path("absent").c_str()), uTrue);
    EXPECT_EQ(t.chmodFile(path("absent").c_str(), 0600), uFalse);
    EXPECT_TRUE(log.has("chmodFile: chmod file("));
    EXPECT_EQ(t.dumpLogFromLogFile(path("absent").c_str()), uFalse);
    EXPECT_TRUE(log.has("dumpLogWtGDB: fopen: log file("));
}

TEST_F(DumpTest, LongLinesComeOutInPieces)
{
    LogCapture log;
    std::string file = path("out");
    FILE* f = fopen(file.c_str(), "w");
    fprintf(f, "%s\nshort\n", std::string(1500, 'x').c_str());
    fclose(f);
    BkStackTrace t(0, nullptr);
    ASSERT_EQ(t.dumpLogFromLogFile(file.c_str()), uTrue);
    // Pieces a CRIT line holds uncut, each a line of its own.
    EXPECT_EQ(log.count(" " + std::string(ULOG_LIMITED_TEXT_MAX, 'x') + "\n"), 4) << log.text().size();
    // Four full pieces and a shorter rest fit 1500 characters only while the limit lies above 300
    // and below 375; a limit of 350 would leave 100. If the constant moves out of that range, the
    // length of the test line has to change too.
    EXPECT_TRUE(log.has(" " + std::string(1500 - 4 * ULOG_LIMITED_TEXT_MAX, 'x') + "\n"));
    EXPECT_TRUE(log.has(" short\n"));
}
