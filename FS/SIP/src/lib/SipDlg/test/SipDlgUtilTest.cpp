// Dialog ids, keys of decoded messages, the URI-list helpers, the record
// layout against an independent description, and the printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "DlgRouteKit.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

// --- Layout ---------------------------------------------------------------------

TEST(SipDlgLayout, RecordsAgreeWithTheStructDescription)
{
    // The script prints its own idea of the record layouts and the test rebuilds the same text
    // from the compiler's values. A script that exits with anything but 0 stops the test here,
    // with its output shown, so a missing interpreter is not mistaken for a layout mismatch.
    std::string out;
    ASSERT_EQ(utRunCmd(std::string("python3 ") + ZOVE_TEST_DATA_DIR + "/sip_dlg_layout.py", &out), 0) << out;
    std::ostringstream want;
    // The comparison is on text, so field order, single spaces and line ends are part of the
    // contract with the script. A field added to a record shows up as a changed size or as shifted
    // offsets of the fields after it; to check its own offset it has to be added on both sides.
    want << "SipDlgAuthInfo size=" << sizeof(SipDlgAuthInfo) << " mXres=" << offsetof(SipDlgAuthInfo, mXres)
         << " mXresLen=" << offsetof(SipDlgAuthInfo, mXresLen) << " mAuthInfo=" << offsetof(SipDlgAuthInfo, mAuthInfo)
         << " mAlg=" << offsetof(SipDlgAuthInfo, mAlg) << " mQop=" << offsetof(SipDlgAuthInfo, mQop)
         << " mNonce=" << offsetof(SipDlgAuthInfo, mNonce) << " mIk=" << offsetof(SipDlgAuthInfo, mIk)
         << " mCk=" << offsetof(SipDlgAuthInfo, mCk) << " mNonceCnt=" << offsetof(SipDlgAuthInfo, mNonceCnt) << "\n"
         << "SipDlgKey size=" << sizeof(SipDlgKey) << " mRouteNum=" << offsetof(SipDlgKey, mRouteNum)
         << " mCallID=" << offsetof(SipDlgKey, mCallID) << " mLocalTag=" << offsetof(SipDlgKey, mLocalTag)
         << " mRemoteTag=" << offsetof(SipDlgKey, mRemoteTag) << "\n"
         << "SipDlgCTX size=" << sizeof(SipDlgCTX) << " mCallID=" << offsetof(SipDlgCTX, mCallID)
         << " mLocalCSeq=" << offsetof(SipDlgCTX, mLocalCSeq) << " mCallUsage=" << offsetof(SipDlgCTX, mCallUsage)
         << " mSubsUsage=" << offsetof(SipDlgCTX, mSubsUsage) << " mTpInfo=" << offsetof(SipDlgCTX, mTpInfo)
         << " mTDlgId=" << offsetof(SipDlgCTX, mTDlgId) << " mRouteSet=" << offsetof(SipDlgCTX, mRouteSet)
         << " mRouteNum=" << offsetof(SipDlgCTX, mRouteNum) << " mRecRouteSet=" << offsetof(SipDlgCTX, mRecRouteSet)
         << " mRecRouteNum=" << offsetof(SipDlgCTX, mRecRouteNum) << " mAuthInfo=" << offsetof(SipDlgCTX, mAuthInfo)
         << "\n"
         << "row=" << sizeof(SipDlgShmUId_2_Ele) << " entry=" << sizeof(SipDlgShmHash_2_Entry)
         << " keyArea=" << SipDlgShmHash_2_::sStride(SIP_DLG_KEY_LEN) - sizeof(SipDlgShmHash_2_Entry) << "\n";
    // One comparison covers the three records and the table sizes. The key area in the last line
    // is the stride for a key of SIP_DLG_KEY_LEN less the entry header, so it also shows any
    // padding the stride adds.
    EXPECT_EQ(out, want.str());
}

// --- Ids -------------------------------------------------------------------------

time_t gNow = 0;
// Microseconds stand at their highest value, so an id built from a rounded second instead of the
// plain one would carry gNow + 1 and fail the check on its time bits.
int    fakeClock(timeval* tv)
{
    tv->tv_sec = gNow;
    tv->tv_usec = 999999;
    return 0;
}

// Builds ids from known parts under a fixed clock and reads each part back. The cases take cluster
// and instance to 0 and 255 and the slot to the largest signed 32-bit value, where a part spilling
// into its neighbour or a sign extension would show.
TEST(SipDlgId, FieldsComeBackAndTheSecondTellsReusedSlotsApart)
{
    sipUtilSetTimeOfDayFn(fakeClock);
    struct Case {
        xui8   clust, inst;
        xi32   slot;
        time_t now;
    } cases[] = {
        {2, 5, 7, 1700000000},
        {255, 255, 0x7FFFFFFF, 0x1234ABCD},
        {0, 0, 1, 65535},
    };
    // The case lists cluster, instance, slot, but sipDlgUtilMakeDlgId takes cluster, slot,
    // instance. Integer arguments convert silently, so a swapped call would still compile; the
    // unequal values 2, 5 and 7 of the first case are what expose it.
    for (const Case& c : cases) {
        gNow = c.now;
        SipDlgId id = sipDlgUtilMakeDlgId(c.clust, c.slot, c.inst);
        EXPECT_EQ(sipDlgUtilGetUID(id), c.slot);
        EXPECT_EQ(sipDlgUtilGetInstId(id), c.inst);
        EXPECT_EQ(sipDlgUtilGetClustId(id), c.clust);
        // Bits 32 to 47 hold the low 16 bits of the second: 1700000000 is 0x6553F100, so they read
        // 0xF100, and 0x1234ABCD gives 0xABCD. These bits repeat after 65536 seconds, a little
        // over 18 hours.
        EXPECT_EQ((id >> 32) & 0xFFFF, (xui64)c.now & 0xFFFF);
    }
    gNow = 1700000000;
    SipDlgId first = sipDlgUtilMakeDlgId(2, 7, 5);
    // Three seconds move the time bits from 0xF100 to 0xF103. Cluster, slot and instance stay
    // equal, so the second alone makes the two ids differ while both still lead to slot 7.
    gNow += 3;
    SipDlgId later = sipDlgUtilMakeDlgId(2, 7, 5);
    EXPECT_NE(first, later);
    EXPECT_EQ(sipDlgUtilGetUID(first), sipDlgUtilGetUID(later));
    // The clock function is process-wide, so it must not outlive this test. The checks above are
    // all EXPECT, which carry on after a mismatch, and so this line is still reached.
    sipUtilSetTimeOfDayFn(nullptr);
}

// --- Keys of decoded messages ------------------------------------------------------

class SipDlgKeyTest : public opst::OpsTest {
protected:
    // Reads a message file in binary so that its CRLF line ends reach the decoder unchanged. The
    // file check is an EXPECT because gtest's ASSERT returns from a void function only; a missing
    // file is reported by name and then decoded as empty text.
    SipMsgId decode(const std::string& name)
    {
        std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/key/" + name, std::ios::binary);
        EXPECT_TRUE(f.good()) << name;
        return decodeText(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    }
};

// The local tag depends on two things, the direction and whether the message is a request or a
// response. A received request and a sent response have the local tag in To; a sent request and a
// received response have it in From. So 200.sip gives local to-5678 when sent and from-1234 when
// received. The INVITE has no To tag yet, which leaves that side an empty string.
TEST_F(SipDlgKeyTest, TagsFollowTheDirectionOfTheMessage)
{
    struct Case {
        const char* file;
        Boolean     isSend;
        const char* local;
        const char* remote;
    } cases[] = {
        {"invite.sip", uFalse, "", "from-1234"},
        {"200.sip", uTrue, "to-5678", "from-1234"},
        {"ack.sip", uFalse, "to-5678", "from-1234"},
        // The other side of the same dialog.
        {"invite.sip", uTrue, "from-1234", ""},
        {"200.sip", uFalse, "from-1234", "to-5678"},
    };
    for (const Case& c : cases) {
        SipDlgKey key;
        // Stale bytes in the key make a field that is left unwritten, such as the empty tag of the
        // INVITE, fail the string checks below.
        memset(&key, 0x5A, sizeof(key));
        ASSERT_EQ(sipDlgUtilGetDlgKey(decode(c.file), &key, c.isSend), sipRtn_OK) << c.file;
        EXPECT_STREQ(key.mLocalTag, c.local) << c.file << " " << c.isSend;
        EXPECT_STREQ(key.mRemoteTag, c.remote) << c.file << " " << c.isSend;
        EXPECT_STREQ(key.mCallID, "call-1@10.0.0.1");
        EXPECT_EQ(key.mRouteNum, 0u);
    }
    // The 200 sent and the ACK received name one dialog, to the last byte.
    SipDlgKey sent, acked;
    // Two different fills, so the memcmp can succeed only if the call sets every byte of the key,
    // with the bytes behind each terminator and any padding included. A key used as raw bytes
    // needs this: one leftover byte would make a second key for the same dialog.
    memset(&sent, 0x11, sizeof(sent));
    memset(&acked, 0x22, sizeof(acked));
    ASSERT_EQ(sipDlgUtilGetDlgKey(decode("200.sip"), &sent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipDlgUtilGetDlgKey(decode("ack.sip"), &acked, uFalse), sipRtn_OK);
    EXPECT_EQ(memcmp(&sent, &acked, sizeof(SipDlgKey)), 0);
}

// A Call-ID and tags as long as the stack reads them (128 and 64
// characters) are held whole: messages that differ only in their last
// character name two dialogs, never one.
TEST_F(SipDlgKeyTest, NamesAsLongAsTheStackReadsAreHeldWhole)
{
    // Builds an ACK in which only the Call-ID and the two tags vary. It is decoded as received, so
    // the From tag becomes the remote tag and the To tag the local one.
    auto ackOf = [](const std::string& callId, const std::string& from, const std::string& to) {
        return "ACK sip:bob@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-abc1\r\n"
               "Max-Forwards: 70\r\nFrom: <sip:alice@a.example.com>;tag=" +
               from + "\r\nTo: <sip:bob@b.example.com>;tag=" + to + "\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    };
    // One character short of the limits; each case appends "a" or "b" to reach 128 or 64. The two
    // cases of a pair then differ in the very last character, the first one a field that is too
    // short would lose.
    const std::string cid(127, 'c'), tag(63, 't');
    struct Case {
        std::string callId, from, to;
    } cases[] = {
        {cid + "a", "f", "t"}, {cid + "b", "f", "t"},     {"c", tag + "a", "t"},
        {"c", tag + "b", "t"}, {"c", "f", tag + "a"},     {"c", "f", tag + "b"},
    };
    std::vector<SipDlgKey> keys;
    for (const Case& c : cases) {
        SipDlgKey key;
        memset(&key, 0, sizeof(key));
        ASSERT_EQ(sipDlgUtilGetDlgKey(decodeText(ackOf(c.callId, c.from, c.to)), &key, uFalse), sipRtn_OK);
        // Comparing with a std::string reads the field up to its NUL, so the field needs room for
        // the terminator beyond the longest name.
        EXPECT_EQ(key.mCallID, c.callId);
        EXPECT_EQ(key.mRemoteTag, c.from);
        EXPECT_EQ(key.mLocalTag, c.to);
        // Each key is compared with all the earlier ones, which makes 15 pairs for the six cases.
        // Equal bytes in any pair would join two different dialogs.
        for (const SipDlgKey& k : keys)
            EXPECT_NE(memcmp(&k, &key, sizeof(key)), 0) << c.callId << " " << c.from << " " << c.to;
        keys.push_back(key);
    }
}

// A key holds the Route values a dialog keeps, packed in order: 10 and 33
// fill it; 34, or texts longer than its room, are refused, never cut.
TEST_F(SipDlgKeyTest, RoutesUpToTheBoundFillTheKeyMoreAreRefused)
{
    struct Case {
        const char* file;
        xui32       routes; // 0: refused
        const char* line;   // below WARN (a peer's message), when refused
    } cases[] = {
        {"bye-10-routes.sip", 10, nullptr},
        {"bye-33-routes.sip", 33, nullptr},
        {"bye-34-routes.sip", 0, "<sipDlgMsgGetRoute> too many Route's number(34) maxUri(33)"},
        {"bye-long-routes.sip", 0, "Route values of msg("},
    };
    // Accepted files are checked for count, order and repeatable bytes, refused ones for the
    // return code and the log line. Too many values and values too long for the room both answer
    // sipRtn_ResourceLimit, so only the log text tells the two apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SipDlgKey key;
        if (c.routes == 0) {
            // MIN is captured along with DEB0 so that the line can be shown to come at the lower
            // level: its text must be there, and no line marked MIN may be. Otherwise a peer could
            // fill the node's log with its own bad messages.
            ULogCapture log("sipdlgkey", LOG_DEB0 | LOG_MIN, MOD_APP);
            EXPECT_EQ(sipDlgUtilGetDlgKey(decode(c.file), &key, uFalse), sipRtn_ResourceLimit);
            EXPECT_TRUE(log.has(c.line)) << log.text();
            EXPECT_EQ(log.text().find(" MIN "), std::string::npos) << log.text();
            continue;
        }
        ASSERT_EQ(sipDlgUtilGetDlgKey(decode(c.file), &key, uFalse), sipRtn_OK);
        ASSERT_EQ(key.mRouteNum, c.routes);
        // Routes are packed one after another with a NUL between them, so value i is found by
        // walking from the start. The names p0, p1 and so on carry their index and show a lost or
        // reordered value.
        for (xui32 i = 0; i < c.routes; i++)
            EXPECT_EQ(dlgtest::routeAt(key.mRoute, i), "<sip:p" + std::to_string(i) + ".example.com;lr>") << i;
        SipDlgKey again;
        // The first key was built over whatever the stack held and this one over 0x77. They match
        // only if the unused end of the route room is written too, here with 10 routes as well as
        // with the full 33.
        memset(&again, 0x77, sizeof(again));
        ASSERT_EQ(sipDlgUtilGetDlgKey(decode(c.file), &again, uFalse), sipRtn_OK);
        EXPECT_EQ(memcmp(&key, &again, sizeof(SipDlgKey)), 0);
    }
}

// A packed route set at its byte edges, the whole set's and the bound of a
// received request's: values that fill the room exactly fit, one byte more
// is refused with nothing written, and no byte past the room (the next
// field of its record) is ever touched.
TEST(SipDlgRouteSet, ValuesFillTheRoomExactlyAndNotOneByteMore)
{
    struct Case {
        xui32 room;
        xui32 values;
        xui32 over; // bytes the values take beyond the room
    } cases[] = {
        {SIP_DLG_ROUTE_ROOM, 1, 0},
        {SIP_DLG_ROUTE_ROOM, 1, 1},
        {SIP_DLG_ROUTE_ROOM, SIP_DLG_MAX_ROUTE, 0},
        {SIP_DLG_ROUTE_ROOM, SIP_DLG_MAX_ROUTE, 1},
        {SIP_DLG_RECV_ROUTE_ROOM, 1, 0},
        {SIP_DLG_RECV_ROUTE_ROOM, 1, 1},
        {SIP_DLG_RECV_ROUTE_ROOM, SIP_DLG_MAX_RECV_ROUTE, 0},
        {SIP_DLG_RECV_ROUTE_ROOM, SIP_DLG_MAX_RECV_ROUTE, 1},
    };
    // Pins the bounds that the sizes below are worked out from. With 33 values in 1280 bytes the
    // share is 38 bytes with 26 left over; a change of a bound stops the build here, so that the
    // cases are looked at again.
    static_assert(SIP_DLG_ROUTE_ROOM == 1280 && SIP_DLG_RECV_ROUTE_ROOM == 1152 && SIP_DLG_MAX_ROUTE == 33);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + " values in " + std::to_string(c.room) + " bytes, " +
                     std::to_string(c.over) + " over");
        // The set is followed directly by 16 marked bytes, as it would be by the next field of a
        // record. A write past the end of the set changes the marks instead of going unnoticed.
        struct {
            SipDlgRouteSet set;
            xc8            next[16];
        } rec;
        memset(&rec, '#', sizeof(rec));
        // Each value its share of the room with its NUL; the first takes
        // what is left over, and the bytes over.
        std::vector<std::string> v;
        for (xui32 i = 0; i < c.values; i++) {
            // For 33 values in 1280 bytes, 32 of them get 37 characters and a NUL, and the first
            // gets 37 + 26 = 63 and a NUL: 32 * 38 + 64 = 1280. With one byte over, the first has
            // 64 characters and the sum is 1281.
            xui32 len = c.room / c.values - 1 + (i == 0 ? c.room % c.values + c.over : 0);
            v.push_back(std::string(len, (char)('a' + i % 26)));
        }
        xui32 used = 0;
        // All values but the last have to fit even in the "over" cases, so that the last one alone
        // meets the edge. With a single value the loop does not run and that value is tried on an
        // empty set.
        for (xui32 i = 0; i + 1 < c.values; i++)
            ASSERT_TRUE(sipDlgRouteSetAdd(rec.set, c.room, &used, v[i].data(), (xui32)v[i].size())) << i;
        const xui32 before = used;
        const bool  fits = sipDlgRouteSetAdd(rec.set, c.room, &used, v.back().data(), (xui32)v.back().size());
        EXPECT_EQ(fits, c.over == 0);
        EXPECT_EQ(std::string(rec.next, sizeof(rec.next)), std::string(sizeof(rec.next), '#'))
            << "the next field was written";
        if (!fits) {
            // A refusal must leave both the count of used bytes and the free room as they were. In
            // the case of 33 values with one byte over, 1243 bytes are in use, the last value
            // needs 38, and the 37 free bytes must still hold their marks.
            EXPECT_EQ(used, before);
            EXPECT_EQ(std::string(rec.set + before, c.room - before), std::string(c.room - before, '#'));
            continue;
        }
        EXPECT_EQ(used, c.room);
        // The length is worked out from the packed bytes and the number of values, without the
        // used counter, so both ways of measuring have to agree on the full room.
        EXPECT_EQ(sipDlgRouteSetLen(rec.set, c.room, c.values), c.room);
        const xc8* at = rec.set;
        for (xui32 i = 0; i < c.values; i++, at = sipDlgRouteNext(at))
            EXPECT_EQ(std::string(at), v[i]) << i;
        EXPECT_FALSE(sipDlgRouteSetAdd(rec.set, c.room, &used, "", 0)) << "a full set takes not even a NUL";
        // Asking for one value more than the set holds finds no further terminator within the
        // room. The answer is then room + 1, for example 1281, a length no valid set can have, and
        // a caller can tell the overrun by it.
        EXPECT_EQ(sipDlgRouteSetLen(rec.set, c.room, c.values + 1), c.room + 1);
    }
}

// --- URI lists ------------------------------------------------------------------------

TEST(SipDlgUriList, JoinAndSplitRoundTrip)
{
    // The entries mix bracketed and plain URIs and one with a port, joined by a bare comma without
    // spaces. Splitting has to return the same three strings, brackets and parameters included.
    SipDlgURI uris[3] = {"<sip:a.example.com;lr>", "sip:b.example.com", "<sip:c@c.example.com:5070;lr>"};
    char      buff[512];
    ASSERT_EQ(sipDlgUtilMakeStr(3, uris, buff, sizeof(buff)), sipRtn_OK);
    EXPECT_STREQ(buff, "<sip:a.example.com;lr>,sip:b.example.com,<sip:c@c.example.com:5070;lr>");
    SipDlgURI back[4];
    memset(back, 0, sizeof(back));
    ASSERT_EQ(sipDlgUtilDelimitURI(buff, 3, back, 4), sipRtn_OK);
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(back[i], uris[i]) << i;
    // The second argument is the number of entries wanted and the last one the room of the array.
    // The text has three entries, so asking for four is a bad argument. Asking for five also
    // exceeds the array of four, and sipRtn_ResourceLimit shows that this bound is checked before
    // the text is counted.
    EXPECT_EQ(sipDlgUtilDelimitURI(buff, 4, back, 4), sipRtn_BadArg);
    EXPECT_EQ(sipDlgUtilDelimitURI(buff, 5, back, 4), sipRtn_ResourceLimit);
    EXPECT_EQ(sipDlgUtilDelimitURI(buff, 0, back, 4), sipRtn_OK);

    // Empty list, a cut at the buffer, bad arguments.
    ASSERT_EQ(sipDlgUtilMakeStr(0, uris, buff, sizeof(buff)), sipRtn_OK);
    EXPECT_STREQ(buff, "");
    // Joining cuts silently: a size of 10 gives nine characters and the NUL, and still returns OK.
    // A caller cannot learn of the cut from the return code. Splitting is stricter and refuses an
    // entry that is too long.
    ASSERT_EQ(sipDlgUtilMakeStr(3, uris, buff, 10), sipRtn_OK);
    EXPECT_STREQ(buff, "<sip:a.ex");
    EXPECT_EQ(sipDlgUtilMakeStr(3, uris, nullptr, 10), sipRtn_BadArg);
    EXPECT_EQ(sipDlgUtilMakeStr(3, uris, buff, 0), sipRtn_BadArg);
    // An entry is whole as long as a URI field holds it, else refused.
    std::string longUri(SIP_DLG_URI_LEN - 1, 'x');
    ASSERT_EQ(sipDlgUtilDelimitURI(("a," + longUri).c_str(), 2, back, 4), sipRtn_OK);
    EXPECT_EQ(std::string(back[1]), longUri);
    // One character over the limit is tried as the last entry, which ends at the NUL, and as the
    // first, which ends at a comma. Both ends of an entry have to apply the same bound.
    EXPECT_EQ(sipDlgUtilDelimitURI(("a," + longUri + "x").c_str(), 2, back, 4), sipRtn_BuffOverflow);
    EXPECT_EQ(sipDlgUtilDelimitURI((longUri + "x,a").c_str(), 2, back, 4), sipRtn_BuffOverflow);
}

// --- Printers -----------------------------------------------------------------------------

TEST(SipDlgPrinters, OwnBufferStaticBufferAndBoundedCounts)
{
    SipDlgInfo info{};
    info.mState = sipDlgState_Completed;
    info.mType = sipDlgType_term;
    info.mRouteSetNum = dlgtest::packRoutes(info.mRouteSet, {"sip:r0", "sip:r1", "sip:r2"});
    // A null buffer makes the printer use its static one. The text is copied into s at once, since
    // a later call with a null buffer may overwrite what stat points to.
    xc8* stat = STR_SipDlgInfo(&info, nullptr, 0);
    std::string s(stat);
    // rfind with position 0 matches at the start of the text only, which makes this a prefix
    // check.
    EXPECT_EQ(s.rfind("sipDlgState_Completed sipDlgType_term callID()", 0), 0u) << s;
    EXPECT_NE(s.find(" route(0:sip:r0) route(1:sip:r1) route(2:sip:r2)"), std::string::npos) << s;
    EXPECT_EQ(s.find(" route(3:"), std::string::npos);

    char own[64];
    info.mState = sipDlgState_Null;
    // With a buffer of its own the call returns that buffer and cuts the text to 63 characters and
    // a NUL. The state was changed before this call, so a write into the static buffer would show
    // in the comparison of stat with s.
    EXPECT_EQ(STR_SipDlgInfo(&info, own, sizeof(own)), own);
    EXPECT_EQ(strlen(own), sizeof(own) - 1);
    EXPECT_EQ(std::string(stat), s); // the static buffer is untouched

    // A value outside the enum, as a damaged shared record could hold, prints as its number
    // instead of indexing past a name table.
    EXPECT_STREQ(STR_SipDlgState((SipDlgState)9), "unknown(9)");
    EXPECT_STREQ(STR_SipDlgUsage(sipDlgUsage_Subscription), "sipDlgUsage_Subscription");
    EXPECT_STREQ(STR_SipDlgCTX(nullptr, nullptr, 0), "invalid null SipDlgCtx");
    EXPECT_STREQ(STR_SipDlgEvt(nullptr, nullptr, 0), "invalid null SipDlgEvt");

    // Counts written by another process are bounded by the arrays; texts
    // without a terminator are read within their fields.
    SipDlgKey key;
    // No field of this key has a terminator. The search text has the closing parenthesis straight
    // after 127 and 63 characters, so the printer must stop there by itself and not run on into
    // the next field.
    memset(&key, 'k', sizeof(key));
    key.mRouteNum = 0xFFFFFFFF;
    s = STR_SipDlgKey(&key, nullptr, 0);
    EXPECT_NE(s.find("callID(" + std::string(127, 'k') + ") localTag(" + std::string(63, 'k') + ")"),
              std::string::npos);
    SipDlgCTX ctx;
    memset(&ctx, 'c', sizeof(ctx));
    // A count of 11 is within bounds, but the set behind it has no NUL at all, so walking it must
    // end at the room. The other count, 0x80000000, would be negative if taken as signed and could
    // slip under a plain upper bound.
    ctx.mRouteNum = 11;
    ctx.mRecRouteNum = 0x80000000;
    EXPECT_NE(std::string(STR_SipDlgCTX(&ctx, nullptr, 0)).find("Dialog : dlgId("), std::string::npos);

    // A path as long as a dialog keeps prints whole, in order.
    memset(&ctx, 0, sizeof(ctx));
    xui32 used = 0;
    // The 33 values take 10 * 32 + 23 * 33 = 1079 bytes with their terminators, so they fit in the
    // 1280 bytes of the room and the count is the only limit reached.
    for (xui32 i = 0; i < SIP_DLG_MAX_ROUTE; i++) {
        std::string v = "<sip:ibcf" + std::to_string(i) + ".visited.net:5060;lr>";
        ASSERT_TRUE(sipDlgRouteSetAdd(ctx.mRouteSet, SIP_DLG_ROUTE_ROOM, &used, v.c_str(), (xui32)v.size()));
    }
    ctx.mRouteNum = SIP_DLG_MAX_ROUTE;
    s = STR_SipDlgCTX(&ctx, nullptr, 0);
    EXPECT_NE(s.find("route set[<sip:ibcf0.visited.net:5060;lr>,<sip:ibcf1.visited.net:5060;lr>,"), std::string::npos)
        << s;
    EXPECT_NE(s.find(",<sip:ibcf32.visited.net:5060;lr>] num[33]"), std::string::npos) << s;
}

// A context with digest data: no printer, at any level, shows XRES, IK or CK.
TEST(SipDlgPrinters, SecretsNeverPrinted)
{
    unsigned int lev = g_logLev, mask = g_procMask;
    // All bits are set so that any output that depends on level or mask is switched on; a secret
    // printed only at a debug level would otherwise escape the search. The old values are put back
    // at the end because they are global.
    g_logLev = 0xFFFFFFFF;
    g_procMask = 0xFFFFFFFF;
    SipDlgShmUId_2_Ele row{};
    SipDlgCTX&         ctx = row.mBase;
    ctx.mClean();
    ctx.mDlgId = 0x0205000100000007ull;
    ctx.bit_mask = SipDlgCTX_authInfo_present;
    SipDlgAuthInfo& a = ctx.mAuthInfo;
    strcpy(a.mPrid, "alice@ims.example.com");
    strcpy(a.mRealm, "ims.example.com");
    a.mAlg = sipDigestAlg_AKAv1_MD5;
    strcpy(a.mNonce, "bm9uY2U=");
    strcpy(a.mOpaque, "b3BhcXVl");
    const char xres[] = "XRESSECRETXRES";
    // XRES is copied without its NUL, and its length field alone says where it ends. A printer
    // that treated it as text would run on into the bytes that follow.
    memcpy(a.mXres, xres, sizeof(xres) - 1);
    a.mXresLen = sizeof(xres) - 1;
    const xuc8 ik[4] = {0xE1, 0x9A, 0x7C, 0x3D}, ck[4] = {0xC4, 0x2B, 0x8F, 0x51};
    // Each key repeats one four-byte pattern five times, so even a short piece of it in an output
    // contains the pattern searched for below.
    for (int i = 0; i < 20; i++) {
        a.mIk[i] = (xc8)ik[i % 4];
        a.mCk[i] = (xc8)ck[i % 4];
    }
    a.mIkLen = a.mCkLen = 20;

    std::vector<std::string> outs;
    outs.push_back(STR_SipDlgCTX(&ctx, nullptr, 0));
    outs.push_back(STR_SipDlgAuthInfo(&a, nullptr, 0));
    static char buf[16384];
    ASSERT_GT(row.mPrint(buf, sizeof(buf), 0), 0u);
    outs.push_back(buf);
    // Shows first that the harmless fields of the digest data were really printed. Without this, a
    // printer that left the whole block out would pass the search for secrets.
    EXPECT_NE(outs[0].find("\nAV : prid(alice@ims.example.com) realm(ims.example.com) "), std::string::npos)
        << outs[0];
    EXPECT_NE(outs[1].find("nonce(bm9uY2U=) opaque(b3BhcXVl)"), std::string::npos) << outs[1];
    // The context, the digest record alone and the row that holds the context are all searched.
    // The patterns cover raw bytes as well as hex digits in upper and lower case, so a dump in
    // either form is caught.
    for (const std::string& o : outs) {
        for (const char* bad : {"XRESSECRET", "5852455353", "e19a7c3d", "E19A7C3D", "c42b8f51", "C42B8F51",
                                "\xE1\x9A\x7C\x3D", "\xC4\x2B\x8F\x51"})
            EXPECT_EQ(o.find(bad), std::string::npos) << bad << " in " << o;
    }
    g_logLev = lev;
    g_procMask = mask;
}

} // namespace
