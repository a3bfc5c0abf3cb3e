// Names of the vocabulary, the info snapshot's and the record's dumps (in
// UTC), and a fresh context's initial data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

namespace {

// Checks the text dumps of subscription values and records, then the defaults and first contents
// of a context. The dump tests build records by hand, mostly from zeroed memory, and compare exact
// text, so separators, hex forms and time formats are pinned down. The environment sets the time
// zone before the tests run, because the expected dates are written in UTC. The later tests put a
// fixed clock behind the SIP time of day and initialise a context while an entity holding the
// parameters is alive, then compare fields and raw bytes.
class Utc : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The third argument overwrites a zone already set on the host, and tzset makes the C
        // library take the new value up. Without both, the expected times would shift by the
        // host's offset.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// Registration runs during static initialisation, ahead of RUN_ALL_TESTS, and googletest takes
// ownership of the object, so it must not be deleted here.
const auto* gUtc = ::testing::AddGlobalTestEnvironment(new Utc);

TEST(SipSubsPrint, NamesAndTheirUnknowns)
{
    // Each enum is tried with a valid value and with its Max, the first value past the names. For
    // the SIP events the edge is written as numbers: 24 still has a name, 25 does not.
    struct Case {
        const xc8* got;
        const char* want;
    } cases[] = {
        {STR_SipSubsType(sipSubsType_Notifier), "sipSubsType_Notifier"},
        {STR_SipSubsType(sipSubsType_Max), "unknown_SipSubsType"},
        {STR_SipSubsType((SipSubsType)-1), "unknown_SipSubsType"},
        {STR_SipSubsEvtId(sipSubsEvtId_Subscribed), "sipSubsEvtId_Subscribed"},
        {STR_SipSubsEvtId(sipSubsEvtId_Max), "unknown_SipSubsEvtId"},
        {STR_SipSubsState(sipSubsState_Terminated), "sipSubsState_Terminated"},
        {STR_SipSubsState(sipSubsState_Max), "unknown_SipSubsState"},
        {STR_SipSubsUnsubsRsn(sipSubsUnsubsRsn_DialogDestroyed), "sipSubsUnsubsRsn_DialogDestroyed"},
        {STR_SipSubsUnsubsRsn(sipSubsUnsubsRsn_Max), "unknown_SipSubsUnsubsRsn"},
        {STR_SipSubsStateVal(sipSubsStateVal_Terminated), "sipSubsStateVal_Terminated"},
        {STR_SipSubsStateVal(sipSubsStateVal_Max), "unknown_SipSubsStateVal"},
        {STR_SipSubsEventRsnVal(sipSubsEventRsnVal_Noresource), "sipSubsEventRsnVal_Noresource"},
        {STR_SipSubsEventRsnVal(sipSubsEventRsnVal_Max), "unknown_SipSubsEventRsnVal"},
        {STR_SipSubsTimerId(sipSubsTimerId_Notify_await), "sipSubsTimerId_Notify_await"},
        {STR_SipSubsTimerId(sipSubsTimerId_Max), "unknown_SipSubsTimerId"},
        // The engine's events: commands, timers, SIP events, each range's
        // unknowns.
        {STR_SipSubsBsmEvt(sipSubsCmdEvt_Unknown), "sipSubsCmdEvt_Unknown"},
        {STR_SipSubsBsmEvt(sipSubsCmdEvt_ReqAuth), "sipSubsCmdEvt_ReqAuth"},
        {STR_SipSubsBsmEvt(sipSubsCmdEvt_Max), "unknown_SipSubsCdmEvt"},
        {STR_SipSubsBsmEvt(0x31FFFFFF), "unknown_SipSubsCdmEvt"},
        {STR_SipSubsBsmEvt(sipSubsTimerEvt_Notify_await), "sipSubsTimerEvt_Notify_await"},
        {STR_SipSubsBsmEvt(sipSubsTimerEvt_Max), "unknown_SipSubsTimerEvt"},
        {STR_SipSubsBsmEvt(0), "sipEvt_Unknown"},
        {STR_SipSubsBsmEvt(7), "sipEvt_SUBSCRIBE"},
        {STR_SipSubsBsmEvt(24), "sipEvt_TrsServerTimeOut"},
        {STR_SipSubsBsmEvt(25), "unknown_SipEvt"},
        {STR_SipSubsBsmEvt(0x21000001), "unknown_SipEvt"}, // a call command is not ours
        {STR_SipSubsBsmEvt(SIP_SUBS_BSM_WILDCARD), "unknown_SipEvt"},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(k.got, k.want);
}

TEST(SipSubsPrint, InfoWithoutTimesOrRoutes)
{
    SipSubsInfo i;
    memset(&i, 0, sizeof(i));
    // The dump prints the id in hex without padding, so the leading zero goes: 0x0102... comes out
    // as 0x102....
    i.mSubsId = 0x0102567800000005ull;
    i.mType = sipSubsType_Subscriber;
    // A state outside the enum must still print, as the unknown name.
    i.mState = (SipSubsState)9;
    strcpy(i.mEvtPkg, "reg");
    strcpy(i.mLocalUri, "sip:a@x");
    i.mLocalSeq = 7;
    std::string t = STR_SipSubsInfo(&i);
    // rfind with position 0 can match only at the start, so this is a prefix test. The find calls
    // below pin the later pieces, and the text after mNextHop( is left open.
    EXPECT_EQ(t.rfind("\tmSubsId(0x102567800000005) \n\tmType(sipSubsType_Subscriber) "
                      "\n\tmState(unknown_SipSubsState) \n\tmEvtPkg(reg) \n\tmLocalUri(sip:a@x) \n\tmLocalTag() ",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("\n\tmLocalSeq(7) \n\tmRemoteSeq(0) \n\tmNextHop("), std::string::npos) << t;
    // A zero time prints as a dash, not as 1970, and a route count of 0 drops the whole mRouteSet(
    // group.
    EXPECT_NE(t.find(") mRouteSetNum(0) \n\tmInitSubsTime(-) \n\tmLastSubsTime(-) \n\tmExpireTime(-) "),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("mRouteSet("), std::string::npos);
    EXPECT_STREQ(STR_SipSubsInfo(nullptr), "");
}

TEST(SipSubsPrint, InfoWithRoutesAndTimes)
{
    SipSubsInfo i;
    memset(&i, 0, sizeof(i));
    i.mRouteSetNum = 2;
    // Routes lie one after another, each closed by its NUL: 11 characters and a NUL, twice, makes
    // 24 bytes. A string copy would stop after the first route.
    memcpy(i.mRouteSet, "<sip:p1;lr>\0<sip:p2;lr>", 24); // packed as a dialog's
    // 86400 + 3661 seconds is one day, one hour, one minute and one second, hence 1970-01-02
    // 01:01:01. Microseconds are cut to milliseconds, not rounded: 5999 gives .005, and 999999
    // below gives .999 without carrying into the next second.
    i.mInitSubsTime = {86400 + 3661, 5999};
    i.mExpireTime = {1, 999999};
    std::string t = STR_SipSubsInfo(&i);
    EXPECT_NE(t.find(" mRouteSetNum(2) \n\tmRouteSet( <sip:p1;lr> <sip:p2;lr> ) \n\tmInitSubsTime(1970-01-02 "
                     "01:01:01.005) \n\tmLastSubsTime(-) \n\tmExpireTime(1970-01-01 00:00:01.999) "),
              std::string::npos)
        << t;
    // The walk over the routes has to stop at SIP_SUBS_MAX_ROUTE_NUM. Past the two real routes the
    // zeroed field reads as empty strings, each adding just its separator. The second route's own
    // space plus one for each of the bound minus 2 empty ones gives the bound minus 1 spaces
    // expected.
    i.mRouteSetNum = 200; // as stored; only the bound is printed
    t = STR_SipSubsInfo(&i);
    EXPECT_NE(t.find("mRouteSetNum(200) \n\tmRouteSet( <sip:p1;lr> <sip:p2;lr>" + std::string(SIP_SUBS_MAX_ROUTE_NUM - 1, ' ') +
                     ") "),
              std::string::npos)
        << t;
}

TEST(SipSubsPrint, SubRecordDumps)
{
    SipSubsTime tm;
    memset(&tm, 0, sizeof(tm));
    tm.lastSubsTime = {60, 2000};
    EXPECT_STREQ(STR_SipSubsTime(&tm),
                 "\n\t\tinitSubsTime:-\n\t\tlastSubsTime:1970-01-01 00:01:00.002\n\t\texpireTime:-");
    // The slots print in timer id order, so the second value, 0x1f, belongs to Refresh_await and
    // the fifth, 3, to Notify_await. Idle timers are printed too, as 0x0.
    SipSubsTimer timer{{0, 0x1f, 0, 0, 3}};
    EXPECT_STREQ(STR_SipSubsTimer(&timer),
                 "sipSubsTimerId_Subs_refresh:0x0 sipSubsTimerId_Refresh_await:0x1f sipSubsTimerId_Term_await:0x0 "
                 "sipSubsTimerId_Auth_await:0x0 sipSubsTimerId_Notify_await:0x3 ");
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    // One flag is turned on so that the two booleans differ and a swapped pair would show.
    p.mSendTrying2SUBSCRIBE = uTrue;
    EXPECT_STREQ(STR_SipSubsParm(&p), "mDefaultSubsExpires(3600) mMinSubsExpires(90) mMaxSubsExpires(7200)"
                                      "mApplyExpiresOfMsg(F) mSendTrying2SUBSCRIBE(T) mMaxAuthCnt(3)");
    // The reserved bits never show, whatever they hold.
    SipSubsFlags f;
    memset(&f, 0, sizeof(f));
    f.isTerminating = 1;
    f.needSyncWithDlg = 1;
    // Kept as a std::string, so the first text stays intact whatever the next call does with its
    // own result.
    std::string plain = STR_SipSubsFlags(&f);
    // 19 one bits, which with the 13 printed flags make 32. The dump must come out the same as
    // before.
    f.reserved = 0x7FFFF;
    EXPECT_EQ(plain, STR_SipSubsFlags(&f));
    EXPECT_EQ(plain,
              "isAuthed(F) dontRefresh(F) isTerminating(T) mustBeTerminated(F) isInitSubsOfZeroExpires(F) "
              "waitSndNOTIFY4Term(F) waitRsp2NOTIFY4Term(F) waitNOTIFY4Term(F) waitRsp2SUBSCRIBE4Term(F) "
              "waitRsp2UnSUBSCRIBE4Term(F) waitSndRsp2NOTIFY4Term(F) waitSndRsp2UnSUBSCRIBE4Term(F) "
              "needSyncWithDlg(T)");
    // A null record gives an empty string and not a null pointer, so callers can hand the result
    // straight to a log format.
    EXPECT_STREQ(STR_SipSubsTime(nullptr), "");
    EXPECT_STREQ(STR_SipSubsTimer(nullptr), "");
    EXPECT_STREQ(STR_SipSubsParm(nullptr), "");
    EXPECT_STREQ(STR_SipSubsFlags(nullptr), "");
    EXPECT_STREQ(STR_SipSubsCtx(nullptr), "");
}

TEST(SipSubsPrint, ContextDumpPrintsIdsTwiceAndItsParts)
{
    SipSubsCtx c;
    memset(&c, 0, sizeof(c));
    c.clustId = 1;
    c.instId = 2;
    c.subsId = 0x0102567800000005ull;
    c.subsType = sipSubsType_Notifier;
    c.subsState = sipSubsState_Subscribed;
    c.dlgId = 0x10;
    c.multiSubsId = 0x01FF000000000001ull;
    // All 20 bytes are filled, leaving no terminator. The dump must bound its read by the field
    // size, or it would run on into the neighbouring fields.
    memset(c.event, 'e', sizeof(c.event)); // no NUL: read within the field
    strcpy(c.evtId, "null");
    c.timer.tmVal[sipSubsTimerId_Term_await] = 0xab;
    c.termRsn = sipSubsEventRsnVal_Timeout;
    c.unsubsRsn = sipSubsUnsubsRsn_Notifier;
    std::string t = STR_SipSubsCtx(&c);
    // Ids appear in hex and then in decimal, joined by a dash: dialog 0x10 is shown as 0x10-16.
    EXPECT_EQ(t.rfind("SUBSCRIPTION INFO :: subsId(0x102567800000005-72715617387413509) clustId(1) instId(2)\n\n"
                      "\tsubsType(sipSubsType_Notifier) subsState(sipSubsState_Subscribed) dlgId(0x10-16)\n",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("\tevent(" + std::string(20, 'e') + ") evtId(null)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\tmultiSubsId(0x1ff000000000001-143833713099145217)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\ttimeInfo(\n\t\tinitSubsTime:-\n\t\tlastSubsTime:-\n\t\texpireTime:-)\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find("sipSubsTimerId_Term_await:0xab "), std::string::npos) << t;
    EXPECT_NE(t.find("\ttermRsn(sipSubsEventRsnVal_Timeout) termRetryAfter(0) unsubsRsn(sipSubsUnsubsRsn_Notifier)\n"),
              std::string::npos)
        << t;
}

TEST(SipSubsDefaults, EveryFieldAndZeroPadding)
{
    SipSubsParm p;
    // The record is filled with a non-zero pattern first, so a field or padding byte the function
    // leaves alone shows up as 0xA5.
    memset(&p, 0xA5, sizeof(p));
    ASSERT_EQ(sipSubsGetDefaultParm(&p), sipRtn_OK);
    EXPECT_EQ(p.mDefaultSubsExpires, 3600u);
    EXPECT_EQ(p.mMinSubsExpires, 90u);
    EXPECT_EQ(p.mMaxSubsExpires, 7200u);
    EXPECT_EQ(p.mApplyExpiresOfMsg, uFalse);
    EXPECT_EQ(p.mSendTrying2SUBSCRIBE, uFalse);
    EXPECT_EQ(p.mMaxAuthCnt, 3);
    const xui8* b = reinterpret_cast<const xui8*>(&p);
    // The bytes behind the last field must be zero as well, because the parameters are compared
    // with memcmp further down and stray padding would make equal records differ.
    for (size_t k = offsetof(SipSubsParm, mMaxAuthCnt) + 1; k < sizeof(p); k++)
        EXPECT_EQ(b[k], 0) << k;
}

// Stands in for the time of day; 0 is the success result, as with gettimeofday.
int fixedClock(timeval* tv)
{
    tv->tv_sec = 0x12345678;
    tv->tv_usec = 42;
    return 0;
}

// A record as the pool hands it out: ids set, the rest zero.
SipSubsCtx taken()
{
    SipSubsCtx c;
    memset(&c, 0, sizeof(c));
    c.clustId = 1;
    c.instId = 2;
    c.subsId = 0x0102567800000005ull;
    return c;
}

TEST(SipSubsInitCtx, FillsTypeStateDialogEventIdTimeAndParameters)
{
    sipUtilSetTimeOfDayFn(fixedClock);
    // sipSubsInitCtx is not given an entity, yet the record ends up with this one's parameters, so
    // the entity has to exist before the calls and outlive them.
    SipSubsEntity ent;
    sipSubsGetDefaultParm(&ent.mScParm);
    // 1800 differs from the built-in 3600, which shows that the value comes from the entity and
    // not from the defaults.
    ent.mScParm.mDefaultSubsExpires = 1800;
    // A missing event id is stored as the word null, while an empty one stays empty, so the two
    // remain distinguishable. Only the subscriber starts with the default expiry; a notifier
    // starts at 0.
    struct Case {
        SipSubsType type;
        const xc8*  evtId;
        const char* stored;
        xui32       expires;
    } cases[] = {
        {sipSubsType_Subscriber, nullptr, "null", 1800},
        {sipSubsType_Notifier, nullptr, "null", 0},
        {sipSubsType_Notifier, "", "", 0},
        {sipSubsType_Notifier, "abc", "abc", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        SipSubsCtx c = taken();
        ASSERT_TRUE(sipSubsInitCtx(&c, k.type, 0x77, sipSubsState_Subscribing, k.evtId));
        EXPECT_EQ(c.subsType, k.type);
        EXPECT_EQ(c.subsState, sipSubsState_Subscribing);
        EXPECT_EQ(c.dlgId, 0x77u);
        EXPECT_STREQ(c.evtId, k.stored);
        EXPECT_EQ(c.expires, k.expires);
        EXPECT_EQ(c.timeInfo.initSubsTime.tv_sec, 0x12345678);
        EXPECT_EQ(c.timeInfo.initSubsTime.tv_usec, 42);
        EXPECT_EQ(memcmp(&c.scParm, &ent.mScParm, sizeof(c.scParm)), 0);
        EXPECT_EQ(c.subsId, 0x0102567800000005ull) << "ids stay";
        EXPECT_EQ(c.clustId, 1);
    }
    // A later change of the manager's parameters leaves the record alone.
    SipSubsCtx c = taken();
    // The record keeps its own copy of the parameters: after the entity drops to 60, both the
    // expiry and the copied default still read 1800.
    ASSERT_TRUE(sipSubsInitCtx(&c, sipSubsType_Subscriber, 0x77, sipSubsState_Null, nullptr));
    ent.mScParm.mDefaultSubsExpires = 60;
    EXPECT_EQ(c.expires, 1800u);
    EXPECT_EQ(c.scParm.mDefaultSubsExpires, 1800u);
    // An event id longer than the field is cut, terminated.
    std::string longId(100, 'i');
    c = taken();
    ASSERT_TRUE(sipSubsInitCtx(&c, sipSubsType_Notifier, 0x77, sipSubsState_Null, longId.c_str()));
    // 63 of the 100 characters survive, followed by the NUL.
    EXPECT_EQ(std::string(c.evtId), std::string(63, 'i'));
    sipUtilSetTimeOfDayFn(nullptr);
}

TEST(SipSubsInitCtx, RefusesWithoutIdsAndLeavesTheRecord)
{
    SipSubsCtx noId = taken();
    noId.subsId = 0;
    // The copy is taken before the call, and comparing whole records afterwards shows that a
    // refusal has written nothing, not even the type or the state.
    SipSubsCtx before = noId;
    EXPECT_FALSE(sipSubsInitCtx(&noId, sipSubsType_Subscriber, 0x77, sipSubsState_Null, nullptr));
    EXPECT_EQ(memcmp(&noId, &before, sizeof(noId)), 0);
    SipSubsCtx noDlg = taken();
    before = noDlg;
    // Dialog id 0 counts as no dialog and is refused even though the subscription id is set.
    EXPECT_FALSE(sipSubsInitCtx(&noDlg, sipSubsType_Subscriber, 0, sipSubsState_Null, "x"));
    EXPECT_EQ(memcmp(&noDlg, &before, sizeof(noDlg)), 0);
    EXPECT_FALSE(sipSubsInitCtx(nullptr, sipSubsType_Subscriber, 0x77, sipSubsState_Null, nullptr));
}

} // namespace
