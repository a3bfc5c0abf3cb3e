// The binding row and its parts are read byte for byte by other processes
// and by the mate: the compiled layout must match an independent struct
// description, the flag word its bit order, the id overlay the id layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenShmUId.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"
#include "UTestSupport.h"

namespace {

struct Field {
    const char* name;
    size_t      off;
};

// Gives one line such as "SipRegFlags size=N bits=0". The spacing and the order of the fields
// matter, as the result is compared as plain text.
std::string line(const char* name, size_t size, std::vector<Field> fields)
{
    std::string s = std::string(name) + " size=" + std::to_string(size);
    for (const Field& f : fields)
        s += std::string(" ") + f.name + "=" + std::to_string(f.off);
    return s + "\n";
}

// The member's name goes into the text beside its offset, so a renamed member breaks the match
// just as a moved one does.
#define F(T, m) Field{#m, offsetof(T, m)}

// Builds the text that the script must print, block by block in the same order. A member added to
// one of these types has to be entered here and in the script alike; if it is left out here, it
// shows at most through a changed size or a later offset.
std::string compiledLayout()
{
    using Row = GenShmUId_2_Ele<SipRegBindCtx>;
    using Entry = GenShmHash_2_Entry<SipRegAor2Bind>;
    using Ctx = SipRegBindCtx;
    std::string s;
    s += line("SipAuthInfo", sizeof(SipAuthInfo),
              {F(SipAuthInfo, mPrid), F(SipAuthInfo, mRealm), F(SipAuthInfo, mAlg), F(SipAuthInfo, mQopCnt),
               F(SipAuthInfo, mQop), F(SipAuthInfo, u)});
    s += line("SipMultiAuthInfo", sizeof(SipMultiAuthInfo),
              {F(SipMultiAuthInfo, mAuthItemNum), F(SipMultiAuthInfo, mCurrAuthItem), F(SipMultiAuthInfo, mAuthInfo)});
    s += line("SipRegTime", sizeof(SipRegTime),
              {F(SipRegTime, initRegiTime), F(SipRegTime, lastRegiTime), F(SipRegTime, expireTime)});
    // Bit-fields have no offset that offsetof could give, so the word is entered by hand; the
    // order of its bits is checked by the flag test below.
    s += line("SipRegFlags", sizeof(SipRegFlags), {{"bits", 0}});
    s += line("SipRegAssocUriList", sizeof(SipRegAssocUriList),
              {F(SipRegAssocUriList, mAssocUriCnt), F(SipRegAssocUriList, mDefaultAorIdx),
               F(SipRegAssocUriList, mAssocUriList)});
    s += line("SipRegAor2Bind", sizeof(SipRegAor2Bind),
              {F(SipRegAor2Bind, mAor), F(SipRegAor2Bind, mBindCnt), F(SipRegAor2Bind, mBindList)});
    s += line("SipRegPrid2Bind", sizeof(SipRegPrid2Bind),
              {F(SipRegPrid2Bind, mPrid), F(SipRegPrid2Bind, mBindCnt), F(SipRegPrid2Bind, mBindList)});
    s += line("SipRegBindCtx", sizeof(Ctx),
              {F(Ctx, clustId),
               F(Ctx, instId),
               F(Ctx, idSeq),
               F(Ctx, bindId),
               F(Ctx, canContact),
               F(Ctx, aor),
               F(Ctx, contact),
               F(Ctx, contactInfoFlag),
               F(Ctx, fromUri),
               F(Ctx, sipCallId),
               F(Ctx, cseq),
               F(Ctx, uaInfo),
               F(Ctx, prid),
               F(Ctx, defaultRegiExpires),
               F(Ctx, minRegiExpires),
               F(Ctx, maxRegiExpires),
               F(Ctx, timeInfo),
               F(Ctx, qval),
               F(Ctx, expires),
               F(Ctx, reg_await_timer),
               F(Ctx, refresh_await_timer),
               F(Ctx, bindState),
               F(Ctx, reqTrsId),
               F(Ctx, userPtr),
               F(Ctx, deRegRsn),
               F(Ctx, authCnt),
               F(Ctx, authFailCnt),
               F(Ctx, flags),
               F(Ctx, assocUriList),
               F(Ctx, pathList),
               F(Ctx, multiAuthInfo),
               F(Ctx, nonce),
               F(Ctx, nonceCnt),
               F(Ctx, opaque),
               F(Ctx, replaceBindId)});
    // The pool row and the index entry wrap the records with their own bookkeeping, so their
    // offsets matter to other processes as much as those of the records. The labels are free names
    // that the script must use too.
    s += line("PoolRow", sizeof(Row), {F(Row, mIsUsed), F(Row, mBase), F(Row, mUserIdx)});
    s += line("IndexEntry", sizeof(Entry),
              {F(Entry, mIsUsed), F(Entry, mNextID), F(Entry, mKeyOffset), F(Entry, mKeySize), F(Entry, mObj),
               F(Entry, mID), F(Entry, mUserIdx)});
    return s;
}

TEST(SipRegLayout, MatchesItsStructDescription)
{
    // The text describes the index entry for SipRegAor2Bind alone; equal sizes tie the entry for
    // SipRegPrid2Bind to it at compile time.
    static_assert(sizeof(GenShmHash_2_Entry<SipRegPrid2Bind>) == sizeof(GenShmHash_2_Entry<SipRegAor2Bind>));
    std::string out;
    int         rc = utRunCmd(std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sip_reg_layout.py", &out);
    // A failure with no output at all is taken as a missing interpreter and skips the test. A
    // failure that prints something goes on to the assertion, which shows that output.
    if (rc != 0 && out.empty())
        GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, compiledLayout());
}

// Each flag is one bit of the word, isAuthed the lowest.
TEST(SipRegLayout, FlagBitsFromTheLowest)
{
    struct Case {
        // A setter function is used because C++ has no pointer to a bit-field member; a lambda
        // without captures converts to this plain function pointer.
        void (*set)(SipRegFlags&);
        xui32 word;
    } cases[] = {
        {[](SipRegFlags& f) { f.isAuthed = 1; }, 0x01},
        {[](SipRegFlags& f) { f.isDeregistering = 1; }, 0x02},
        {[](SipRegFlags& f) { f.usePrid = 1; }, 0x04},
        {[](SipRegFlags& f) { f.isSameUERegistering = 1; }, 0x08},
        {[](SipRegFlags& f) { f.isChallengingInRegistered = 1; }, 0x10},
        {[](SipRegFlags& f) { f.isGruuSupport = 1; }, 0x20},
    };
    for (const Case& c : cases) {
        SipRegFlags f;
        // The other bits must start at zero, since the whole word is compared: usePrid has to give
        // exactly 0x04, not merely have that bit set.
        memset(&f, 0, sizeof(f));
        c.set(f);
        xui32 w;
        // Copying the bytes reads the flags as a number without accessing the struct through a
        // pointer of another type.
        memcpy(&w, &f, sizeof(w));
        EXPECT_EQ(w, c.word);
    }
}

TEST(SipRegLayout, IdOverlayAndReadersAgreeWithTheIdLayout)
{
    SipRegBindIdType id;
    // Clears the whole value before the parts are written through the overlay.
    id.val = 0;
    id.s.idx = 0xFFFFFFFEu;
    id.s.seq = 0xBEEF;
    id.s.instId = 0x5A;
    id.s.clustId = 0xC3;
    // From the top: 8 bits clustId (C3), 8 bits instId (5A), 16 bits seq (BEEF) and 32 bits idx
    // (FFFFFFFE). Each part has a different value, so two swapped parts would show. The readers
    // below must take the same bits out of the plain number.
    EXPECT_EQ(id.val, 0xC35ABEEFFFFFFFFEull);
    EXPECT_EQ(sipRegGetClustId(id.val), 0xC3);
    EXPECT_EQ(sipRegGetUId(id.val), 0xFFFFFFFEu);
}

// A key is the text cut at 127 characters; its length never counts the NUL.
TEST(SipRegLayout, KeyRecordsCutAt127)
{
    // 127 characters is the longest text kept whole and 128 the shortest that is cut. Two long
    // texts with the same first 127 characters therefore give the same key text.
    struct Case {
        std::string text;
        xui32       len;
    } cases[] = {{"", 0}, {"sip:alice@home.example", 22}, {std::string(127, 'a'), 127}, {std::string(128, 'b'), 127},
                 {std::string(300, 'c'), 127}};
    for (const Case& c : cases) {
        SipRegAorHashKey  aor;
        SipRegPridHashKey prid;
        // The nonzero fill makes a missing terminator visible: the string read back below would
        // run on past the text.
        memset(&aor, 0x7F, sizeof(aor));
        // The length returned is the one after the cut, so the 300-character text gives 127 and
        // not 300.
        EXPECT_EQ(sipRegMakeAorHashKey(&aor, c.text.c_str()), c.len) << c.text.size();
        EXPECT_EQ(sipRegMakePridHashKey(&prid, c.text.c_str()), c.len) << c.text.size();
        EXPECT_EQ(std::string(aor.aor), c.text.substr(0, 127));
        EXPECT_EQ(std::string(prid.prid), c.text.substr(0, 127));
    }
}

} // namespace
