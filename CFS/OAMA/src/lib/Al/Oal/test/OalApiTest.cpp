// The agent API apart from a running link: bundling settings, parameter
// look-up, the agent log's opening and refused arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "AComTestUtil.h"
#include "CFS/OAMA/Al/Oal/Oal.h"
#include "OalTestUtil.h"

namespace {

// Bundling is switched on only when the type word matches exactly and the option belonging to that
// type holds a usable number. Anything else falls back to none with option 0, and the call still
// succeeds.
TEST(OalBundling, SettingsFromGeneral)
{
    acomtest::TempHome home;
    // The refused rows each break one thing: a zero size, the lower-case "queue", Time with only a
    // queue size, the unknown word "Timer", a missing type, and an option that is not a number.
    const struct {
        const char*  general;
        AlMsgBdlType type;
        xui32        opt;
    } cases[] = {
        {"MSG_BDL_TYPE Queue\nMSG_BDL_OPT_QSIZE 0\n", alMsgBdlTypeNone, 0},
        {"MSG_BDL_TYPE queue\nMSG_BDL_OPT_QSIZE 4096\n", alMsgBdlTypeNone, 0},
        {"MSG_BDL_TYPE Queue\nMSG_BDL_OPT_QSIZE 4096\n", alMsgBdlTypeQueue, 4096},
        {"MSG_BDL_TYPE Time\nMSG_BDL_OPT_MSEC 500\n", alMsgBdlTypeTime, 500},
        {"MSG_BDL_TYPE Time\nMSG_BDL_OPT_QSIZE 500\n", alMsgBdlTypeNone, 0},
        {"MSG_BDL_TYPE Timer\nMSG_BDL_OPT_MSEC 500\n", alMsgBdlTypeNone, 0},
        {"MSG_BDL_OPT_MSEC 500\n", alMsgBdlTypeNone, 0},
        {"MSG_BDL_TYPE Time\nMSG_BDL_OPT_MSEC x\n", alMsgBdlTypeNone, 0},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the count of 1 below covers this case's line alone.
        acomtest::LogCapture cap{MOD_LIBOAMA};
        home.writeCfg(std::string("[IF_INFO]\nIF_TYPE IF_TCP\n[GENERAL]\n") + c.general);
        // Starts with a type and an option that no case expects together, so a call that left the
        // record untouched would be noticed.
        AlMsgBdlInfo info{alMsgBdlTypeQueue, {77}};
        EXPECT_EQ(oalGetMsgBdlInfo(&info), oalRtn_Success) << c.general;
        EXPECT_EQ(info.mType, c.type) << c.general;
        // The option is read through mMsec for both types, which is why the Queue case expects its
        // size 4096 here.
        EXPECT_EQ(info.uOpt.mMsec, c.opt) << c.general;
        char line[64];
        snprintf(line, sizeof(line), "MsgBdl(%d), Opt(%d)", (int)c.type, (int)c.opt);
        EXPECT_EQ(cap.count(line), 1) << c.general << cap.text();
    }
}

// Names match regardless of letter case, the first match wins, and the result points into the list
// itself.
TEST(OalParam, FoundInAnyLetterCase)
{
    std::unique_ptr<OalParaList> list(new OalParaList{});
    // Four entries are filled below, but the count makes only the first three valid.
    list->mNum = 3;
    strcpy(list->mPara[0].mName, "DB_HOST1");
    strcpy(list->mPara[0].mVal, "db-a");
    strcpy(list->mPara[1].mName, "Db_Port");
    strcpy(list->mPara[1].mVal, "5432");
    strcpy(list->mPara[2].mName, "db_port");
    strcpy(list->mPara[2].mVal, "second");
    // Past mNum: not looked at.
    strcpy(list->mPara[3].mName, "LATE");
    // Entries 1 and 2 both match; the earlier one, "5432", must be returned. On char pointers
    // EXPECT_EQ compares addresses, so this also shows that no copy is handed out.
    EXPECT_EQ(oalGetParam(list.get(), "DB_PORT"), list->mPara[1].mVal);
    EXPECT_EQ(oalGetParam(list.get(), "db_host1"), list->mPara[0].mVal);
    // A mere prefix of a stored name is no match.
    EXPECT_EQ(oalGetParam(list.get(), "DB_POR"), nullptr);
    EXPECT_EQ(oalGetParam(list.get(), "LATE"), nullptr);
    // A name filling its whole field without a NUL.
    memset(list->mPara[0].mName, 'N', sizeof(list->mPara[0].mName));
    // The comparison has to stop at the field's end. 32 letters match the full field, while the 33
    // below must not.
    EXPECT_EQ(oalGetParam(list.get(), std::string(32, 'n').c_str()), list->mPara[0].mVal);
    EXPECT_EQ(oalGetParam(list.get(), std::string(33, 'n').c_str()), nullptr);

    acomtest::LogCapture cap{MOD_LIBOAMA};
    EXPECT_EQ(oalGetParam(nullptr, "X"), nullptr);
    // Opens a new log interval, so that the second refusal is written as well.
    uLogSiteRestart();
    EXPECT_EQ(oalGetParam(list.get(), nullptr), nullptr);
    EXPECT_TRUE(cap.has("invalid parameter(pParaList=null)"));
    EXPECT_TRUE(cap.has("invalid parameter(pParaName=null)"));
}

// Each null pointer must give oalRtn_NullPointer and a line naming the parameter.
TEST(OalApi, NullArgumentsAreRefused)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    // Never started; it serves only as a non-null argument.
    OalEntity  ent;
    OalRes     res{};
    IpcEntity* ipc = nullptr;
    OalInitOpt opt{};
    OalEntity* out = nullptr;
    // Each refusal writes its own line: a new interval after each call.
    auto then = [](OalRtn r) {
        uLogSiteRestart();
        return r;
    };
    // The calls run while this table is being built, in the order of its rows; the loop afterwards
    // only compares. In the "set entity" row both arguments are null, and the entity is the one
    // expected to be named.
    const struct {
        const char* what;
        OalRtn      rtn;
        const char* line;
    } cases[] = {
        {"init opt", then(oalInit(nullptr, &out)), "invalid parameter(pOpt=null)"},
        {"init out", then(oalInit(&opt, nullptr)), "invalid parameter(ppNewEntity=null)"},
        {"term", then(oalTerm(nullptr)), "invalid parameter(pEntity=null)"},
        {"report entity", then(oalReport(nullptr, oalLib_Test, &res, oalPriLvlHigh)), "invalid parameter(pEntity=null)"},
        {"report res", then(oalReport(&ent, oalLib_Test, nullptr, oalPriLvlHigh)), "invalid parameter(pRes=null)"},
        {"conf entity", then(oalConfReport(nullptr, &res, oalPriLvlHigh)), "invalid parameter(pEntity=null)"},
        {"conf res", then(oalConfReport(&ent, nullptr, oalPriLvlHigh)), "invalid parameter(pRes=null)"},
        {"set entity", then(oalSetIpcEntity(nullptr, ipc)), "invalid parameter(pEntity=null)"},
        {"set ipc", then(oalSetIpcEntity(&ent, nullptr)), "invalid parameter(pIpcEntity=null)"},
        {"get entity", then(oalGetIpcEntity(nullptr, &ipc)), "invalid parameter(pEntity=null)"},
        {"get ipc", then(oalGetIpcEntity(&ent, nullptr)), "invalid parameter(ppIpcEntity=null)"},
        {"log name", then(oalInitLog(0, nullptr, &ent)), "invalid parameter(pFileName=null)"},
        {"log entity", then(oalInitLog(0, "x.log", nullptr)), "invalid parameter(pEntity=null)"},
        {"bundling", then(oalGetMsgBdlInfo(nullptr)), "invalid parameter(pMsgBdlInfo=null)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rtn, oalRtn_NullPointer) << c.what;
        EXPECT_TRUE(cap.has(c.line)) << c.what;
    }
    // The refused oalInit() calls must not have touched the caller's pointer.
    EXPECT_EQ(out, nullptr);
}

// The log opens only if its folder already exists and JQ_HOME is set. Both failures return
// oalRtn_Fail and write a line of their own.
TEST(OalApi, AgentLogOpening)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    OalEntity            ent;
    {
        acomtest::TempHome home;
        // No COMMON/log folder yet.
        EXPECT_EQ(oalInitLog(0, "ZOVE_OAL.log", &ent), oalRtn_Fail);
        EXPECT_TRUE(cap.has("mOaLog->mOpenLogFile() fail."));
        ASSERT_EQ(mkdir((home.dir() + "/COMMON/log").c_str(), 0755), 0);
        ASSERT_EQ(oalInitLog(0, "ZOVE_OAL.log", &ent), oalRtn_Success);
        ASSERT_NE(ent.mOaLog, nullptr);
        // The file is read while the log is still open, so the text must reach it at once and with
        // nothing added.
        ent.mOaLog->mWriteStr(0, "one", uFalse);
        EXPECT_EQ(oaltest::readFile(home.dir() + "/COMMON/log/ZOVE_OAL.log"), "one");
        // Opened again: appended to, not replaced.
        ASSERT_EQ(oalInitLog(0, "ZOVE_OAL.log", &ent), oalRtn_Success);
        ent.mOaLog->mWriteStr(0, "two", uFalse);
        EXPECT_EQ(oaltest::readFile(home.dir() + "/COMMON/log/ZOVE_OAL.log"), "onetwo");
    }
    const char* old = getenv("JQ_HOME");
    // Copied because unsetenv() may invalidate the pointer that getenv() returned. Afterwards the
    // old pointer is only tested for null.
    std::string keep = old != nullptr ? old : "";
    unsetenv("JQ_HOME");
    EXPECT_EQ(oalInitLog(0, "ZOVE_OAL.log", &ent), oalRtn_Fail);
    EXPECT_TRUE(cap.has("getenv(JQ_HOME) fail."));
    if (old != nullptr)
        setenv("JQ_HOME", keep.c_str(), 1);
}

// Both notifications return success with a null last argument, and each leaves a log line.
TEST(OalApi, DefaultCallbackOnlyLogs)
{
    acomtest::LogCapture cap{MOD_LIBOAMA};
    OalReq               req{};
    OalCbParm            p{};
    p.mReqInfo = &req;
    EXPECT_EQ(ccOalCbFn(oalLib_Test, oalNotify_RequestReport, &p, nullptr), oalRtn_Success);
    p.mStatus = oalStatus_OutOfService;
    EXPECT_EQ(ccOalCbFn(oalLib_Trace, oalNotify_StatusChanged, &p, nullptr), oalRtn_Success);
    EXPECT_TRUE(cap.has("notify reguest(RequestReport)"));
    EXPECT_TRUE(cap.has("status changed(OutOfService)"));
    // The second form only names the process's agent.
    OalEntity ent;
    EXPECT_EQ(ccOalInit(&ent), uTrue);
    EXPECT_EQ(g_OalEntity, &ent);
    // Returns uFalse yet still stores the null. That also keeps the global from pointing at ent,
    // which dies with this test.
    EXPECT_EQ(ccOalInit(nullptr), uFalse);
    EXPECT_EQ(g_OalEntity, nullptr);
}

} // namespace
