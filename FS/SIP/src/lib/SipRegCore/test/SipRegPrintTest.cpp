// Log texts of the registration records: names and their bounds, optional
// items, times, and rows written by others (counts and indexes as stored,
// read only within the record; credentials never shown).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FS/SIP/SipRegCore/SipRegBindCtx.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"

namespace {

// The expected texts contain calendar times, so each test runs with the time zone set to UTC and
// the caller's setting is put back afterwards.
class SipRegPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        mHadTz = tz != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        if (mHadTz)
            mTz = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone now; not each of its time functions rereads TZ
        // by itself.
        tzset();
    }
    void TearDown() override
    {
        // A variable that was not set must be removed again, not set to an empty text, which would
        // be a different setting.
        if (mHadTz)
            setenv("TZ", mTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from mTz because an empty mTz could mean either an unset variable or one set to
    // nothing.
    bool        mHadTz = false;
    std::string mTz;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SipRegPrint, EnumerationNamesAndTheirBounds)
{
    struct Case {
        // Holding a std::string copies the text as the table is built and makes the comparison
        // below one of characters, not of pointers.
        std::string got;
        const char* want;
    } cases[] = {
        {STR_SipRegBindState(sipRegBindState_Null), "sipRegBindState_Null"},
        {STR_SipRegBindState(sipRegBindState_Deregistered), "sipRegBindState_Deregistered"},
        {STR_SipRegBindState(sipRegBindState_Max), "unknown_SipRegBindState"},
        {STR_SipRegBindState((SipRegBindState)-1), "unknown_SipRegBindState"},
        {STR_SipRegBindEvt(sipRegBindEvt_Unknown), "sipRegBindEvt_Unknown"},
        {STR_SipRegBindEvt(sipRegBindEvt_ServerTrTimeOut), "sipRegBindEvt_ServerTrTimeOut"},
        {STR_SipRegBindEvt(sipRegBindEvt_Max), "unknown_SipRegBindEvt"},
        {STR_SipRegBindEvt((SipRegBindEvt)-1), "unknown_SipRegBindEvt"},
        {STR_SipRegDeRegRsn(sipRegDeRegRsn_Unknown), "sipRegDeRegRsn_Unknown"},
        {STR_SipRegDeRegRsn(sipRegDeRegRsn_New_registration_same_ue), "sipRegDeRegRsn_New_registration_same_ue"},
        {STR_SipRegDeRegRsn(sipRegDeRegRsn_Max), "unknown_SipRegDeRegRsn"},
        {STR_SipRegDeRegRsn((SipRegDeRegRsn)-1), "unknown_SipRegDeRegRsn"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Optional items follow the presence bits, not the texts; unset times "-".
TEST_F(SipRegPrint, BindInfoShowsOnlyWhatItsMaskSays)
{
    auto info = std::make_unique<SipRegBindInfo>();
    // This also clears bit_mask, so the prid, path, agent and q value filled in below count as
    // absent in the first print although they hold data.
    memset(info.get(), 0, sizeof(*info));
    snprintf(info->mContact, sizeof(info->mContact), "<sip:ue@10.0.0.1:5060>;+sip.instance=\"x\"");
    snprintf(info->mCanContact, sizeof(info->mCanContact), "sip:ue@10.0.0.1:5060");
    snprintf(info->mAor, sizeof(info->mAor), "sip:ue@home.example");
    snprintf(info->mPrid, sizeof(info->mPrid), "ue-private@home.example");
    snprintf(info->mPathList, sizeof(info->mPathList), "<sip:pcscf.example;lr>");
    snprintf(info->mUaInfo, sizeof(info->mUaInfo), "agent/1.0");
    info->mQval = 0.5f;
    info->mContactInfoFlag = 0x9;
    info->mBindState = sipRegBindState_Registered;
    info->mExpires = 600;
    // 1700000000 seconds is 2023-11-14 22:13:20 UTC, and the 123456 microseconds are shown as
    // .123.
    info->mInitRegiTime = {1700000000, 123456};
    // Zero seconds means unset, whatever the microseconds hold, so this prints as "-".
    info->mExpireTime = {0, 999999};

    std::string none = STR_SipRegBindInfo(info.get());
    EXPECT_EQ(none, "\n\tmContact(<sip:ue@10.0.0.1:5060>;+sip.instance=\"x\") \n\tmContactInfoFlag(0x9/9) "
                    "\n\tmCanContact(sip:ue@10.0.0.1:5060) \n\tmAor(sip:ue@home.example) "
                    "\n\tmBindState(sipRegBindState_Registered) \n\tmExpires(600) "
                    "\n\tmInitRegiTime(2023-11-14 22:13:20.123) \n\tmLastRegiTime(-) \n\tmExpireTime(-) ");

    // With their bits set, the optional items appear between mExpires and mInitRegiTime in a fixed
    // order, which the search below checks as one piece of text.
    info->bit_mask = SipRegBindInfo_mPrid_present | SipRegBindInfo_mPathList_present |
                     SipRegBindInfo_mUaInfo_present | SipRegBindInfo_mQval_present |
                     SipRegBindInfo_mReplaceBindId_present;
    // This item has its bit set and a value, yet the printer must not show it; 0x77 occurs in none
    // of the other fields, so finding it would mean that it was printed.
    info->mReplaceBindId = 0x77;
    std::string all = STR_SipRegBindInfo(info.get());
    EXPECT_TRUE(has(all, "\n\tmExpires(600) \n\tmPrid(ue-private@home.example) \n\tmPathList(<sip:pcscf.example;lr>) "
                         "\n\tmUaInfo(agent/1.0) \n\tmQval(0.50) \n\tmInitRegiTime("))
        << all;
    EXPECT_FALSE(has(all, "0x77")) << all;
    EXPECT_STREQ(STR_SipRegBindInfo(nullptr), "");
}

TEST_F(SipRegPrint, BackupShowsTextsThatAreSet)
{
    auto bkp = std::make_unique<SipRegBkpBinding>();
    // The empty mPrid must leave no trace in the text, not even its name, while the filled mUaInfo
    // is shown.
    memset(bkp.get(), 0, sizeof(*bkp));
    snprintf(bkp->mAor, sizeof(bkp->mAor), "sip:ue@home.example");
    snprintf(bkp->mUaInfo, sizeof(bkp->mUaInfo), "agent/1.0");
    // A nonzero value that must still stay out of the text, as checked at the end.
    bkp->mQval = 0.25f;
    // 86400 seconds is one day after the epoch, hence 1970-01-02 00:00:00, and 1000 microseconds
    // is one millisecond, shown as .001.
    bkp->mTimeInfo.lastRegiTime = {86400, 1000};
    std::string t = STR_SipRegBkpBinding(bkp.get());
    EXPECT_TRUE(has(t, "\n\tmExpires(0) \n\tmUaInfo(agent/1.0) \n\tmTimeInfo.initRegiTime(-) "
                       "\n\tmTimeInfo.lastRegiTime(1970-01-02 00:00:00.001) \n\tmTimeInfo.expireTime(-) "))
        << t;
    EXPECT_FALSE(has(t, "mPrid")) << t;
    EXPECT_FALSE(has(t, "mQval")) << t;
    EXPECT_STREQ(STR_SipRegBkpBinding(nullptr), "");
}

TEST_F(SipRegPrint, SmallPrintersOfTheRow)
{
    // 5000 microseconds must keep its leading zeros as .005, and 999999 must be cut to .999;
    // rounding up would carry into the next second.
    SipRegTime tm{{1700000000, 5000}, {0, 0}, {1700003600, 999999}};
    EXPECT_STREQ(STR_SipRegTime(&tm), "\n\t\tinitRegiTime:2023-11-14 22:13:20.005\n\t\tlastRegiTime:-"
                                      "\n\t\texpireTime:2023-11-14 23:13:20.999");
    SipRegFlags fl;
    memset(&fl, 0, sizeof(fl));
    fl.usePrid = 1;
    fl.isGruuSupport = 1;
    EXPECT_STREQ(STR_SipRegFlags(&fl), "isAuthed(F) isDeregistering(F) usePrid(T) isSameUERegistering(F) "
                                       "isChallengingInRegistered(F) isGruuSupport(T)");
    SipRegAor2Bind a2b;
    memset(&a2b, 0, sizeof(a2b));
    snprintf(a2b.mAor, sizeof(a2b.mAor), "sip:ue@home.example");
    // The count does not limit the list: with 2 stored, the five slots are still printed,
    // including the one filled at index 3. Empty slots show as 0x0, and a leading zero digit of an
    // id is dropped.
    a2b.mBindCnt = 2;
    a2b.mBindList[0] = 0x0101000000000001ull;
    a2b.mBindList[3] = 0x2;
    EXPECT_STREQ(STR_SipRegAor2Bind(&a2b),
                 "mAor(sip:ue@home.example) mBindCnt(2) mBindList( 0x101000000000001 0x0 0x0 0x2 0x0 )");
    SipRegPrid2Bind p2b;
    memset(&p2b, 0, sizeof(p2b));
    memset(p2b.mPrid, 'p', sizeof(p2b.mPrid)); // no NUL: read within the field
    // More than the five slots there are; the number is printed as stored, but the list must still
    // end after the fifth slot.
    p2b.mBindCnt = 9;
    std::string prid = STR_SipRegPrid2Bind(&p2b);
    EXPECT_EQ(prid, "mPrid(" + std::string(128, 'p') + ") mBindCnt(9) mBindList( 0x0 0x0 0x0 0x0 0x0 )");
    EXPECT_STREQ(STR_SipRegTime(nullptr), "");
    EXPECT_STREQ(STR_SipRegFlags(nullptr), "");
    EXPECT_STREQ(STR_SipRegAssocUriList(nullptr), "");
    EXPECT_STREQ(STR_SipRegAor2Bind(nullptr), "");
    EXPECT_STREQ(STR_SipRegPrid2Bind(nullptr), "");
}

// A row as another process may have left it; allocated at its exact size so
// any read past it is caught.
std::unique_ptr<SipRegBindCtx> row()
{
    auto r = std::make_unique<SipRegBindCtx>();
    memset(r.get(), 0, sizeof(*r));
    // Under the id layout this is clustId 1, instId 2, seq 5 and idx 7, in line with the two
    // fields set next. It must not be zero, or the printer would treat the row as empty.
    r->bindId = 0x0102000500000007ull;
    r->clustId = 1;
    r->instId = 2;
    snprintf(r->aor, sizeof(r->aor), "sip:ue@home.example");
    snprintf(r->pathList, sizeof(r->pathList), "<sip:pcscf.example;lr>");
    r->bindState = sipRegBindState_Challenging;
    r->replaceBindId = 0x10;
    return r;
}

TEST_F(SipRegPrint, BindCtxOfAnEmptyRowIsEmpty)
{
    auto r = row();
    EXPECT_NE(std::string(STR_SipRegBindCtx(r.get())), "");
    // Clearing bindId alone is enough: the other fields still hold data, yet nothing may be
    // printed.
    r->bindId = 0;
    EXPECT_STREQ(STR_SipRegBindCtx(r.get()), "");
    EXPECT_STREQ(STR_SipRegBindCtx(nullptr), "");
}

TEST_F(SipRegPrint, BindCtxReadsCountsAndIndexAsStoredWithinTheRow)
{
    // cur and num are the stored index and count of the credentials, uris the stored count of
    // associated URIs. Index 4 of 5 is the last one whose item is shown; 5, 7 and -1 must give
    // just the bar and the two numbers. The URI counts go up to 255, far more than the list is
    // meant to hold.
    struct Case {
        xi8         cur;
        xi8         num;
        xui8        uris;
        bool        itemShown;
        const char* auth;
    } cases[] = {
        {0, 1, 1, true, "|0/1)"},    {4, 5, 10, true, "|4/5)"},   {5, 5, 11, false, "authInfo(|5/5)"},
        {7, 2, 200, false, "authInfo(|7/2)"}, {-1, 3, 255, false, "authInfo(|-1/3)"},
    };
    for (const Case& c : cases) {
        auto r = row();
        r->multiAuthInfo.mCurrAuthItem = c.cur;
        r->multiAuthInfo.mAuthItemNum = c.num;
        // The items are filled alike, so whichever one the index selects is recognised by the same
        // text.
        for (SipAuthInfo& a : r->multiAuthInfo.mAuthInfo) {
            snprintf(a.mPrid, sizeof(a.mPrid), "ue-private@home.example");
            a.mAlg = sipDigestAlg_MD5;
        }
        r->assocUriList.mAssocUriCnt = c.uris;
        // The entries carry their own number, so the last one printed tells where the printer
        // stopped.
        for (xui32 i = 0; i < SIP_REG_MAX_ASSOC_URI; i++)
            snprintf(r->assocUriList.mAssocUriList[i], SIP_REG_URI_LEN, "sip:u%u@home.example", i);
        std::string t = STR_SipRegBindCtx(r.get());
        EXPECT_TRUE(has(t, c.auth)) << (int)c.cur << ": " << t;
        // Compared with the flag rather than just expected, so an item shown for an index out of
        // range fails as well.
        EXPECT_EQ(has(t, "authInfo(prid(ue-private@home.example)"), c.itemShown) << (int)c.cur << ": " << t;
        EXPECT_TRUE(has(t, "mAssocUriCnt(" + std::to_string(c.uris) + ")")) << t;
        // The count appears as stored, 200 for instance, but the texts stop at
        // SIP_REG_MAX_ASSOC_URI.
        xui32 shown = c.uris < SIP_REG_MAX_ASSOC_URI ? c.uris : SIP_REG_MAX_ASSOC_URI;
        EXPECT_EQ(has(t, "sip:u" + std::to_string(shown - 1) + "@home.example )"), true) << t;
        EXPECT_TRUE(has(t, "pathList(<sip:pcscf.example;lr>)")) << t;
    }
}

TEST_F(SipRegPrint, BindCtxNeverShowsCredentials)
{
    auto r = row();
    r->multiAuthInfo.mAuthItemNum = 2;
    SipAuthInfo& pw = r->multiAuthInfo.mAuthInfo[0];
    pw.mAlg = sipDigestAlg_MD5;
    // mChosen tells which member of the union is in use: 0 for the password, 1 for the HA1 value
    // set in the second item.
    pw.u.digestMD5.mChosen = 0;
    snprintf(pw.u.digestMD5.u.mPasswd, sizeof(pw.u.digestMD5.u.mPasswd), "Pa55-w0rd-never");
    SipAuthInfo& ha1 = r->multiAuthInfo.mAuthInfo[1];
    ha1.mAlg = sipDigestAlg_MD5;
    ha1.u.digestMD5.mChosen = 1;
    snprintf(ha1.u.digestMD5.u.mHA1, sizeof(ha1.u.digestMD5.u.mHA1), "0123456789abcdef0123456789abcdef");
    // Only the current item is printed in detail, so the index must visit both for each kind of
    // credential to be tried.
    for (xi8 cur : {0, 1}) {
        r->multiAuthInfo.mCurrAuthItem = cur;
        std::string t = STR_SipRegBindCtx(r.get());
        EXPECT_FALSE(has(t, "Pa55-w0rd-never")) << t;
        // Half of the stored value is searched for, so printing just a part of it is caught too.
        EXPECT_FALSE(has(t, "0123456789abcdef")) << t;
        // Proves that the item was really printed; without this the two checks above would also
        // pass on a text that left it out.
        EXPECT_TRUE(has(t, cur == 0 ? "passwd(set" : "HA1(set")) << t;
    }
}

TEST_F(SipRegPrint, BindCtxWholeText)
{
    auto r = row();
    r->timeInfo.initRegiTime = {1700000000, 0};
    // Points at no real object, so the printer may show the address but must not follow it.
    r->userPtr = reinterpret_cast<void*>(0xABCDu);
    r->flags.isAuthed = 1;
    r->qval = 1.0f;
    r->reg_await_timer = 0x1F;
    std::string t = STR_SipRegBindCtx(r.get());
    // The full text is fixed here, spacing and line breaks included, so a change to the printer's
    // format has to be made in this string too. Ids appear in hexadecimal and then decimal: 0x10
    // is followed by 16. Empty texts keep their name with empty brackets, and the zeroed
    // credentials leave just "|0/0".
    std::string want = "BINDING INFO :: bindId(0x102000500000007-72620565466185735) clustId(1) instId(2)\n\n"
                       "\tcanContact() aor(sip:ue@home.example) contact()\n"
                       "\tcontactInfoFlag(0x0) fromUri() sipCallId()\n"
                       "\tcseq(0) uaInfo() prid()\n"
                       "\tdefaultRegiExpires(0) minRegiExpires(0) maxRegiExpires(0)\n"
                       "\ttimeInfo(\n\t\tinitRegiTime:2023-11-14 22:13:20.000\n\t\tlastRegiTime:-\n\t\texpireTime:-)\n"
                       "\tqval(1.00) expires(0) reg_await_timer(0x1f) refresh_await_timer(0x0)\n"
                       "\tbindState(sipRegBindState_Challenging) reqTrsId(0x0) userPtr(0xabcd)\n"
                       "\tdeRegRsn(sipRegDeRegRsn_Unknown) authCnt(0) flags(isAuthed(T) isDeregistering(F) usePrid(F) "
                       "isSameUERegistering(F) isChallengingInRegistered(F) isGruuSupport(F))\n"
                       "\tassocUriList(mAssocUriCnt(0) mDefaultAorIdx(0) mAssocUriList()) "
                       "pathList(<sip:pcscf.example;lr>)\n"
                       "\tauthInfo(|0/0) nonce() nonceCnt(0) opaque()\n"
                       "\treplaceBindId(0x10-16)\n";
    EXPECT_EQ(t, want);
}

// A pool row holds credentials: its dump gives the record's size, no bytes.
TEST_F(SipRegPrint, PoolRowDumpsItsSizeOnly)
{
    auto ele = std::make_unique<BindShmUId_2_Ele>();
    memset(ele.get(), 0, sizeof(*ele));
    ele->mIsUsed = uTrue;
    ele->mBase.bindId = 1;
    SipAuthInfo& pw = ele->mBase.multiAuthInfo.mAuthInfo[0];
    pw.mAlg = sipDigestAlg_MD5;
    snprintf(pw.u.digestMD5.u.mPasswd, sizeof(pw.u.digestMD5.u.mPasswd), "Pa55-w0rd-never");
    // "Pa55" becomes 50613535, the form a dump without spaces would have; the form with spaces is
    // checked separately at the end.
    std::string hexPw; // as a hex dump would show its first bytes
    for (const char* c = "Pa55"; *c != '\0'; c++) {
        char b[4];
        snprintf(b, sizeof(b), "%02x", (unsigned char)*c);
        hexPw += b;
    }
    // Static, so that 64 KB do not go on the stack.
    static char buf[65536];
    // Some text must have been written, or the searches for the password below would prove
    // nothing.
    ASSERT_GT(ele->mPrint(buf, sizeof(buf), 0), 0u);
    std::string t = buf;
    // 5864 is the size of the record, at or above the 2048 from which its bytes are left out. A
    // change in the row's layout changes this number, which must then be adapted here.
    EXPECT_TRUE(has(t, " Size(5864) is too big(>= 2048)")) << t;
    EXPECT_FALSE(has(t, "Pa55")) << t;
    EXPECT_FALSE(has(t, hexPw)) << t;
    EXPECT_FALSE(has(t, "50 61 35 35")) << t;
}

} // namespace
