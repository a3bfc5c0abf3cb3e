// The transaction table, the per-transport lists, the matching keys and the
// routing to the SIP users.
#include "SipTrsTestUtil.h"

#include <algorithm>
#include <memory>

#include "FS/SIP/SipCom/SipTrsKeyStore.h"

using namespace siptest;

namespace {

// Asks the stack for the live transaction ids as text and hands the result code back through r.
// The string is cut by the returned length, not by a terminator, and the buffer starts full of
// 'x', so a length that is too long shows up in the compare. A failure gives an empty string, so a
// caller that expects one has to look at r as well.
std::string remain(SipEntity* ent, xui32 len, SipRtn* r)
{
    std::vector<xc8> buf(len, 'x');
    // Starts at a length no case here produces, so a call that reports OK without setting it
    // cannot pass for an empty list.
    xui32            used = 12345;
    *r = sipGetRemainTrs(ent, buf.data(), len, &used);
    return *r == sipRtn_OK ? std::string(buf.data(), used) : std::string();
}

// --- Table --------------------------------------------------------------------

TEST_F(TrsTest, IdsGoRoundTheTableAndGrowByAFifth)
{
    // Set before start(), because the table gets its size when the entity is built. With 5 slots a
    // fifth is 1, so the first growth takes the table from 5 to 6.
    capa.mInitTrsNum = 5;
    start();
    // Returns the id of a new application transaction. Ids begin at 1, so the 0 it starts from
    // also makes the caller's compare fail when the creation fails.
    auto create = [&] {
        SipTrsId id = 0;
        EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_OK);
        return id;
    };
    EXPECT_EQ(create(), 1u);
    EXPECT_EQ(create(), 2u);
    EXPECT_EQ(create(), 3u);
    SipRtn r;
    EXPECT_EQ(remain(ent, 64, &r), "1  2  3  ");
    // Freeing id 2 does not make it the next one handed out. The search goes on from the last id
    // given, so 4 and 5 come first and 2 returns only after the walk has wrapped round.
    ASSERT_EQ(sipTermTrs(ent, 2, uTrue), sipRtn_OK);
    EXPECT_EQ(remain(ent, 64, &r), "1  3  ");
    // The list "1  3  " needs six characters and the buffer has four. The call refuses it as a
    // whole with ResourceLimit instead of giving a shortened list.
    EXPECT_EQ(remain(ent, 4, &r), "");
    EXPECT_EQ(r, sipRtn_ResourceLimit);
    EXPECT_EQ(create(), 4u);
    EXPECT_EQ(create(), 5u);
    EXPECT_EQ(remain(ent, 64, &r), "1  3  4  5");   // the highest id goes without spaces
    EXPECT_EQ(create(), 2u);
    // The key count starts at 7 so that the 0 read back must have been written. Five transactions
    // are held but none has a key, because sipCreateTrs adds none; a key comes only with a
    // message.
    xui32 maxN = 0, hold = 0, keys = 7;
    ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold, &keys), sipRtn_OK);
    EXPECT_EQ(maxN, 5u);
    EXPECT_EQ(hold, 5u);
    EXPECT_EQ(keys, 0u);
    // All five slots are taken, so this creation has to grow the table by one and gets the new
    // slot, id 6.
    EXPECT_EQ(create(), 6u);
    ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold, nullptr), sipRtn_OK);
    EXPECT_EQ(maxN, 6u);

    // Only the low 32 bits of an id count.
    SipTrsState st = sipTrsStateTerminated;
    EXPECT_EQ(sipTrsGetState(ent, (0xABCDull << 32) | 3, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateIdle);
    // The table now ends at 6, so 7 is a well-formed id that names nothing, while 0 means no
    // transaction and is refused as an argument. Both calls that take an id keep the two cases
    // apart.
    EXPECT_EQ(sipTrsGetState(ent, 7, &st), sipRtn_NotExist);
    EXPECT_EQ(sipTrsGetState(ent, 0, &st), sipRtn_BadArg);
    EXPECT_EQ(sipTermTrs(ent, 0, uTrue), sipRtn_BadArg);
    EXPECT_EQ(sipTermTrs(ent, 7, uTrue), sipRtn_NotExist);
}

TEST_F(TrsTest, DefaultSizeIs128AndGrowsByTwo)
{
    // Zero asks for the built-in size. That path has a growth step of its own: a fifth of 128
    // would be 25, but the table grows by 2.
    capa.mInitTrsNum = 0;
    start();
    EXPECT_EQ(te->mTrsUID->mMaxBucketNum, 128u);
    EXPECT_EQ(te->mTrsUID->mGrowNum, 2u);
    EXPECT_EQ(te->mTrsPID->mMaxBEntryNum, 15u);
}

// Counts the growth notices of the key index. The callback ignores its arguments, so the count is
// global and has to be set back to 0 before each index that is measured.
int gKeyIndexGrowths = 0;
void countKeyIndexGrowth(void*, xi32) { gKeyIndexGrowths++; }

// A key as a load generator's branches make them: one prefix, a call number.
xui32 loadKey(xui32 i, xuc8* key)
{
    // Builds branch text, four raw bytes of method, host text and four zero bytes, and returns the
    // length. For i = 0 the branch is 16 characters, so the key is 16 + 4 + 9 + 4 = 33 bytes. The
    // method overwrites the terminator of the first snprintf and the zeros that of the second, so
    // no stray byte gets into the key. The caller's buffer must hold 64 bytes.
    int   len = snprintf((char*)key, 64, "z9hG4bK-4711-%u-0", i);
    xui32 method = sipMethod_REGISTER;
    memcpy(key + len, &method, 4);
    len += 4 + snprintf((char*)key + len + 4, 16, "127.0.0.1");
    memset(key + len, 0, 4);
    return (xui32)len + 4;
}

// The key index a table is built with holds a full table of keys without
// growing, and a lookup never walks more than one bucket of 15.
TEST_F(TrsTest, KeyIndexHoldsAFullTableOfKeysWithoutGrowing)
{
    capa.mInitTrsNum = 256;
    start();
    xui32 bNum = 0, beNum = 0;
    SipTrsEntity::sPIDSize(256, &bNum, &beNum);
    // The entity's own index may have more buckets than sPIDSize asks for, but not fewer; the
    // bucket depth has to match exactly.
    EXPECT_GE(te->mTrsPID->mMaxBucketNum, bNum);
    EXPECT_EQ(te->mTrsPID->mMaxBEntryNum, beNum);

    // The sizes run from a handful to a large table, since a sizing formula that rounds badly
    // would most likely show at one of the ends.
    for (xui32 n : {5u, 256u, 2000u, 64000u}) {
        SCOPED_TRACE(n);
        SipTrsEntity::sPIDSize(n, &bNum, &beNum);
        EXPECT_EQ(beNum, 15u);
        gKeyIndexGrowths = 0;
        std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(n, nullptr, countKeyIndexGrowth, nullptr));
        SipTrsKeyStore             store(n);
        ASSERT_TRUE(pid != nullptr && pid->mIsValid && store.mIsValid);
        xuc8 key[64];
        for (xui32 i = 0; i < n; i++) {
            SipTrsPIDEntry* e = nullptr;
            // The key buffer is passed as a pointer and loadKey fills it while the arguments are
            // evaluated. It is therefore complete before sipTrsKeyAdd runs, whatever order the
            // compiler picks for the arguments.
            ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, key, loadKey(i, key), i + 1, &e), sipRtn_OK)
                << errorData.string;
        }
        EXPECT_EQ(gKeyIndexGrowths, 0);
        EXPECT_EQ(pid->mGetMaxEntryPerBucket(), 15u);
        EXPECT_EQ(store.mCells(false), n);   // a small cell each, none made on the way
    }
}

// At the load run's sizing the index holds a digest per entry and the store
// a cell per key: a fifth of what a 512-byte buffer in every entry took
// (24097 buckets, 361455 entries: 205 MB before the allocator's headers).
TEST_F(TrsTest, KeyIndexAtTheLoadSizingTakesUnder64MB)
{
    // At this size the index has 24097 buckets of 15, which is 361455 entries or about 3.75 for
    // each transaction. That slack is what lets keys spread unevenly over the buckets without
    // forcing a growth.
    constexpr xui32            kLoadTrs = 96384;
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(kLoadTrs, nullptr, nullptr, nullptr));
    SipTrsKeyStore             store(kLoadTrs);
    ASSERT_TRUE(pid != nullptr && pid->mIsValid && store.mIsValid);
    EXPECT_EQ(pid->mMaxEntryNum, 361455u);
    // Measured while the index is still empty and compared again after it has been filled. Equal
    // figures show that adding 96384 keys allocated nothing more.
    xui64 bytes = sipTrsKeyIndexBytes(pid.get(), &store);
    RecordProperty("key_index_bytes", std::to_string(bytes));
    EXPECT_LT(bytes, 64ull << 20) << bytes;
    // Every transaction of the table finds its key, none beyond the store made.
    xuc8 key[64];
    for (xui32 i = 0; i < kLoadTrs; i++) {
        SipTrsPIDEntry* e = nullptr;
        ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, key, loadKey(i, key), i + 1, &e), sipRtn_OK);
    }
    // A sample is enough here: steps of 97 give 994 lookups spread over the whole range. mBase
    // holds the transaction id given at insertion, which is i + 1 because 0 stands for no
    // transaction.
    for (xui32 i = 0; i < kLoadTrs; i += 97) {
        SipTrsPIDEntry* e = sipTrsKeyFind(pid.get(), key, loadKey(i, key));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mBase, i + 1);
    }
    EXPECT_EQ(sipTrsKeyIndexBytes(pid.get(), &store), bytes);
}

// --- Saved values in their packed form ---------------------------------------

TEST(SipTrsPack, EveryByteComesBackWithinTheBound)
{
    // One input for the packer: n bytes, each produced by at from its index. at is a plain
    // function pointer, so the lambdas below cannot capture anything, which is why the random
    // state is a static variable.
    struct Case {
        const char* name;
        xui32       n;
        int         (*at)(xui32 i);
    };
    static xui32 seed;
    // The inputs sit on the edges of a form that shortens runs of zeros: no zeros, only zeros,
    // gaps of one to three, runs longer than 127, and a tail of zeros. In "gaps of 3 ending in
    // zeros" the last 5 is at index 96, so bytes 97 to 101 are all zero.
    const Case cases[] = {
        {"zeros", 816, [](xui32) { return 0; }},
        {"no zero", 816, [](xui32) { return 0xFF; }},
        {"first byte", 9, [](xui32 i) { return i == 0 ? 7 : 0; }},
        {"last byte", 9, [](xui32 i) { return i == 8 ? 7 : 0; }},
        {"one byte", 1, [](xui32) { return 1; }},
        {"gaps of 1", 100, [](xui32 i) { return i % 2 ? 0 : 5; }},
        {"gaps of 2", 100, [](xui32 i) { return i % 3 ? 0 : 5; }},
        {"gaps of 3", 100, [](xui32 i) { return i % 4 ? 0 : 5; }},
        {"gaps of 3 ending in zeros", 102, [](xui32 i) { return i % 4 || i > 97 ? 0 : 5; }},
        {"runs over 127", 816, [](xui32 i) { return i % 300 < 200 ? 0 : 'x'; }},
        {"random", 2000, [](xui32) {
             // A linear congruential step, relying on unsigned wrap-around. About one byte in
             // three takes a value from the state and the rest are zero, so short runs of both
             // kinds follow each other irregularly.
             seed = seed * 1103515245u + 12345u;
             return (seed >> 16) % 3 == 0 ? (int)((seed >> 8) & 0xFF) : 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the random bytes do not depend on the cases that ran before and
        // a failure can be repeated.
        seed = 42;
        // The fill values show what was really written. back starts at 0xAA, so a byte the
        // unpacker skips does not look like a zero, and out has 16 spare bytes of 0xEE behind the
        // bound, the first of which is checked after packing.
        std::vector<xuc8> src(c.n), back(c.n, 0xAA), out(SIP_TRS_PACK_MAX(c.n) + 16, 0xEE);
        for (xui32 i = 0; i < c.n; i++)
            src[i] = (xuc8)c.at(i);
        xui32 len = sipTrsPack(src.data(), c.n, out.data());
        EXPECT_LE(len, SIP_TRS_PACK_MAX(c.n));
        EXPECT_EQ(out[SIP_TRS_PACK_MAX(c.n)], 0xEE);
        ASSERT_TRUE(sipTrsUnpack(out.data(), len, back.data(), c.n));
        EXPECT_EQ(back, src);
        // A form cut short or read as a smaller record is refused, zeros left.
        if (len > 2) {
            // Dropping the last byte must make the unpacker fail, and by then it may have written
            // part of the record. The count of zeros shows that it cleared all n bytes, so a
            // caller does not go on with half a value.
            EXPECT_FALSE(sipTrsUnpack(out.data(), len - 1, back.data(), c.n));
            EXPECT_EQ(std::count(back.begin(), back.end(), 0), (long)c.n);
        }
        // Nor into a record that ends before its last byte that is not zero.
        auto last = std::find_if(src.rbegin(), src.rend(), [](xuc8 b) { return b != 0; });
        if (last != src.rend()) {
            // The distance from a reverse iterator to rend is the index plus one, so end is the
            // size of the smallest record that still holds the last non-zero byte. For "last byte"
            // that is 9, and unpacking into 8 must fail; for "first byte" it is 1, and the target
            // is an empty record. The all-zero input has no such byte and is left out.
            xui32 end = (xui32)(src.rend() - last);
            EXPECT_FALSE(sipTrsUnpack(out.data(), len, back.data(), end - 1));
        }
    }
}

// A request whose From, To, Call-ID and Request-URI are long enough that
// their packed form leaves the record.
std::string longRequest(const std::string& method)
{
    // From and To share the display name and user but differ in their domain and parameters, so a
    // saved value that was mixed up between the two would not compare equal.
    std::string name(100, 'N'), user(100, 'u'), tag(60, 't'), id(120, 'c');
    return method + " sip:" + user + "@example.com;maddr=10.1.2.3 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKlong\r\n"
           "From: \"" + name + "\" <sip:" + user + "@example.com;user=phone>;tag=" + tag + "\r\n"
           "To: \"" + name + "\" <sip:" + user + "@example.org>\r\n"
           "Call-ID: " + id + "\r\nCSeq: 7 " + method + "\r\nContent-Length: 0\r\n\r\n";
}

// Each saved value reads back as the message's own decoded value, byte for
// byte: inline for a common request, in a block of the pool for a long one;
// a response keeps the request's From and To; every block goes back.
TEST_F(TrsTest, SavedValuesReadBackAsDecodedInlineOrInABlockGivenBackOnEveryPath)
{
    start();
    // Blocks already in use right after the start. The end of each case compares against this
    // figure rather than 0, so the check does not depend on what the entity itself holds.
    const xui32 base = te->mTextPool.mCount() - te->mTextPool.mFreeNum();
    auto inUse = [&] { return te->mTextPool.mCount() - te->mTextPool.mFreeNum(); };
    struct Case {
        const char* name;
        std::string text;
        bool        inBlock;
    };
    const Case cases[] = {
        {"common", request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKs"), false},
        {"long", longRequest("INVITE"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipTrsId id = 0;
        ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_OK);
        SipTrs*  t = te->mFindTrs(id);
        SipMsgId req = msg(c.text);
        ASSERT_EQ(t->mSaveMsgInfo(req, uFalse), sipRtn_OK);
        // A block id of 0 means that the packed values fit inside the record. The packed length is
        // printed on failure, since it is what decides between the two places.
        EXPECT_EQ(t->mMsgInfo.mTypedBlk != 0, c.inBlock) << t->mMsgInfo.mTypedLen;

        SipFromValue      from, gotFrom;
        SipToValue        to, gotTo;
        SipStartLineValue sl, gotSl;
        SipCallIdValue    callId, gotCallId;
        // Decoded straight from the message, as the reference for what the transaction gives back
        // later.
        ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_From, &from, sizeof(from), 0), sipRtn_OK);
        ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
        ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_StartLine, &sl, sizeof(sl), 0), sipRtn_OK);
        ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_CallId, callId, sizeof(callId), 0), sipRtn_OK);
        // Compares with memcmp over the whole structures, so unused tails of the text arrays and
        // fields that were not set have to match too, not just the visible text. It is run on the
        // INVITE, on its CANCEL, after a response and after a second save.
        auto same = [&](const SipTrs* p) {
            p->mSavedFrom(&gotFrom);
            p->mSavedTo(&gotTo);
            p->mSavedCallId(gotCallId);
            EXPECT_EQ(memcmp(&gotFrom, &from, sizeof(from)), 0) << gotFrom.mUri.mUserInfo;
            EXPECT_EQ(memcmp(&gotTo, &to, sizeof(to)), 0) << gotTo.mUri.mDisplayName;
            EXPECT_EQ(memcmp(gotCallId, callId, sizeof(callId)), 0) << gotCallId;
        };
        same(t);
        t->mSavedStartLine(&gotSl);
        EXPECT_EQ(memcmp(&gotSl, &sl, sizeof(sl)), 0);
        EXPECT_EQ(t->mMsgInfo.mSlChoice, 1);

        // The CANCEL: the INVITE's values, CANCEL in its request line, a
        // block of its own.
        SipTrsId cid = 0;
        ASSERT_EQ(sipCreateCancelTrs(ent, id, nullptr, &cid), sipRtn_OK);
        SipTrs* ct = te->mFindTrs(cid);
        same(ct);
        ct->mSavedStartLine(&gotSl);
        EXPECT_EQ(gotSl.u.mRequest.mMethod, sipMethod_CANCEL);
        // Only the URI is compared, because the method of the CANCEL's request line differs from
        // the INVITE's by design.
        EXPECT_EQ(memcmp(&gotSl.u.mRequest.mUri, &sl.u.mRequest.mUri, sizeof(sl.u.mRequest.mUri)), 0);
        if (c.inBlock) {
            // The two transactions end separately below, each giving back what it holds, so they
            // must not share one block.
            EXPECT_NE(ct->mMsgInfo.mTypedBlk, t->mMsgInfo.mTypedBlk);
        }
        SipMsgId cancel = 0;
        ASSERT_EQ(t->mMakeCancelMsg(&cancel), sipRtn_OK);
        msgs.push_back(cancel);
        SipFromValue builtFrom;
        // The message built from the saved values is decoded again, which takes the From through
        // unpacking, encoding and parsing and still has to yield the same bytes.
        ASSERT_EQ(sipMsgGetValue(cancel, sipMsgPDU_From, &builtFrom, sizeof(builtFrom), 0), sipRtn_OK);
        EXPECT_EQ(memcmp(&builtFrom, &from, sizeof(from)), 0);

        // The CANCEL sent on its own transaction, with values of its own.
        ASSERT_EQ(ct->mSaveMsgInfo(msg(request("CANCEL", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKc")), uFalse),
                  sipRtn_OK);

        // A response sent: its status line saved, the request's From and To kept.
        ASSERT_EQ(t->mSaveMsgInfo(msg(response(486, "INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKs")),
                                  uFalse),
                  sipRtn_OK);
        // The 486 carried From and To headers of its own. Only the start line may change with it,
        // since later responses are built from the request's values.
        same(t);
        t->mSavedStartLine(&gotSl);
        EXPECT_EQ(gotSl.choice, 2);
        EXPECT_EQ(gotSl.u.mResponse.mStatusCode, 486);
        EXPECT_STREQ(gotSl.u.mResponse.mReason, "Whatever");
        EXPECT_EQ(t->mMsgInfo.mStatusCode, 486);
        SipMsgId rsp = 0;
        ASSERT_EQ(t->mMakeResponse(500, &rsp, nullptr), sipRtn_OK);
        msgs.push_back(rsp);
        SipToValue builtTo;
        // The response built after the 486 still carries the To of the request, byte for byte.
        ASSERT_EQ(sipMsgGetValue(rsp, sipMsgPDU_To, &builtTo, sizeof(builtTo), 0), sipRtn_OK);
        EXPECT_EQ(memcmp(&builtTo, &to, sizeof(to)), 0);

        // A common request after a long one gives the block back.
        ASSERT_EQ(t->mSaveMsgInfo(msg(request("INVITE", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKt")), uFalse),
                  sipRtn_OK);
        // In the long case this save goes from a block back to the record itself. Saving the long
        // request once more then takes a block again, so the deletion below has one to give back.
        EXPECT_EQ(t->mMsgInfo.mTypedBlk, 0u);
        ASSERT_EQ(t->mSaveMsgInfo(req, uFalse), sipRtn_OK);
        same(t);
        EXPECT_EQ(sipTermTrs(ent, cid, uTrue), sipRtn_OK);
        EXPECT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
        // Covers all ways a block is released in this loop: replaced by a short value, and ended
        // together with its transaction. A single one kept would leave the count above base.
        EXPECT_EQ(inUse(), base);
    }
}

TEST_F(TrsTest, CreationChecksItsUserAndKeepsTheGivenTransportDescription)
{
    start();
    SipTrsId id = 0;
    EXPECT_EQ(sipCreateTrs(nullptr, info(sipProtocol_udp), nullptr, &id, sipUserType_App), sipRtn_BadArg);
    EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, nullptr, sipUserType_App), sipRtn_BadArg);
    // The dialog user has no handlers yet, so a transaction for it is refused with InternalErr;
    // the same type is accepted once sipAdpSetUser has registered it. The None type is not a user
    // at all and gets InvalParam.
    EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_Dialog),
              sipRtn_InternalErr);
    EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &id, sipUserType_None),
              sipRtn_InvalParam);
    ASSERT_EQ(sipAdpSetUser(ent, sipUserType_Dialog, recvOf<sipUserType_Dialog>,
                            eventOf<sipUserType_Dialog>, nullptr),
              sipRtn_OK);
    int ptr = 0;
    // Differs from the relay transport in protocol, address and cluster. The transaction runs on
    // the relay's transport id and still keeps this description unchanged, and the cluster number
    // 2 is what the CANCEL is checked for further down.
    SipTpInfo given = tpInfo(sipProtocol_tcp, nullptr, 0, "10.7.7.7", 7777, 2);
    ASSERT_EQ(sipCreateTrs(ent, given, &ptr, &id, sipUserType_Dialog), sipRtn_OK);
    SipTrs* t = te->mFindTrs(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mTpId, ent->mTpEntity->mRelayTpId);   // relay mode: always the relay transport
    EXPECT_EQ(memcmp(&t->mTpInfo, &given, sizeof(given)), 0);
    EXPECT_EQ(t->mUserType, sipUserType_Dialog);
    EXPECT_EQ(t->mIsClientTrs, uTrue);
    EXPECT_EQ(t->mUserPtr, &ptr);
    EXPECT_EQ(t->mUserPtr4Trace, &ptr);

    // A CANCEL: same transport, owner and cluster; CANCEL in the saved
    // request line and CSeq, no Via.
    t->mMsgInfo.mMethod = sipMethod_INVITE;
    t->mMsgInfo.mCSeq.mMethod = sipMethod_INVITE;
    ASSERT_EQ(t->mSaveMsgInfo(msg(request("INVITE", "SIP/2.0/UDP x;branch=z9hG4bKa",
                                          "Route: <sip:p1.example.com;lr>\r\nP-Trc-Info: trc-1\r\n")),
                              uFalse),
              sipRtn_OK);
    ASSERT_EQ(t->mMsgInfo.mViaCnt, 1u);
    SipTrsId cid = 0;
    // Only one transaction exists at this point, so 9 is a valid number without a transaction and
    // 0 is a bad argument.
    EXPECT_EQ(sipCreateCancelTrs(ent, 0, nullptr, &cid), sipRtn_BadArg);
    EXPECT_EQ(sipCreateCancelTrs(ent, 9, nullptr, &cid), sipRtn_NotExist);
    ASSERT_EQ(sipCreateCancelTrs(ent, id, nullptr, &cid), sipRtn_OK);
    SipTrs* c = te->mFindTrs(cid);
    ASSERT_NE(c, nullptr);
    // mOrigReq is the link from the CANCEL back to the INVITE it cancels. Owner, cluster and
    // transport are copied from there, since the caller gives none of them.
    EXPECT_EQ(c->mOrigReq, id);
    EXPECT_EQ(c->mUserType, sipUserType_Dialog);
    EXPECT_EQ(c->mTpInfo.mClusterId, 2);
    EXPECT_EQ(c->mTpId, t->mTpId);
    SipStartLineValue csl;
    c->mSavedStartLine(&csl);
    EXPECT_EQ(csl.u.mRequest.mMethod, sipMethod_CANCEL);
    EXPECT_EQ(c->mMsgInfo.mCSeq.mMethod, sipMethod_CANCEL);
    EXPECT_EQ(c->mMsgInfo.mViaCnt, 0u);
    // With no Via saved the getter still returns an empty string, so it can be read without
    // checking the count first.
    EXPECT_EQ(c->mSavedVia(0)[0], 0);
    ASSERT_EQ(c->mMsgInfo.mRouteCnt, 1u);
    EXPECT_STREQ(c->mSavedRoute(0), "<sip:p1.example.com;lr>");
    EXPECT_STREQ(c->mSavedPTrc(), "trc-1");
    // Route and trace text are copied into a block of the CANCEL's own; either transaction can
    // then end without taking the other's text along.
    EXPECT_NE(c->mMsgInfo.mTextBlk, t->mMsgInfo.mTextBlk);

    // Without a clock a creation gives its id back.
    xui32 maxN = 0, before = 0, after = 0;
    // The failing clock stands in for a creation that breaks off after it has taken an id. The
    // count of held transactions must be the same before and after, or the slot would be lost for
    // good.
    sipTrsGetTrsNum(ent, &maxN, &before, nullptr);
    sipUtilSetTimeOfDayFn([](timeval*) { return -1; });
    EXPECT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &cid, sipUserType_App),
              sipRtn_InternalErr);
    // Handling a message also needs the time, so it fails on the same clock instead of going on
    // with an unset time stamp.
    EXPECT_EQ(t->mCtrlMsg(msg(invite("z9hG4bKclk")), uFalse, nullptr, nullptr), sipRtn_InternalErr);
    sipUtilSetTimeOfDayFn([](timeval* tv) {
        *tv = timeval{1800000000, 5};
        return 0;
    });
    sipTrsGetTrsNum(ent, &maxN, &after, nullptr);
    EXPECT_EQ(after, before);
    ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &cid, sipUserType_App), sipRtn_OK);
    EXPECT_EQ(te->mFindTrs(cid)->mStartTime.tv_sec, 1800000000);
    // A new transaction has its start time but has not been used yet; the idle check then measures
    // from the creation until a first message sets mIsUsed.
    EXPECT_EQ(te->mFindTrs(cid)->mIsUsed, uFalse);

    // User pointers: the trace pointer follows only while it is unset.
    SipTrsId bare = 0;
    // Created without a user pointer, so its trace pointer is unset too and takes the first
    // pointer that is set. The earlier transaction got &ptr at its creation, so there only the
    // user pointer changes and the trace pointer stays at &ptr.
    ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_udp), nullptr, &bare, sipUserType_App), sipRtn_OK);
    int other = 0;
    EXPECT_EQ(sipTrsSetTrUserPtr(ent, bare, nullptr), sipRtn_BadArg);
    ASSERT_EQ(sipTrsSetTrUserPtr(ent, bare, &other), sipRtn_OK);
    EXPECT_EQ(te->mFindTrs(bare)->mUserPtr4Trace, &other);
    ASSERT_EQ(sipTrsSetTrUserPtr(ent, id, &other), sipRtn_OK);
    EXPECT_EQ(t->mUserPtr4Trace, &ptr);
    void* got = nullptr;
    ASSERT_EQ(sipTrsGetTrUserPtr(ent, id, &got), sipRtn_OK);
    EXPECT_EQ(got, &other);
}

TEST_F(TrsTest, DefaultReasonsAndTimerTable)
{
    start();
    struct Case {
        int         code;
        const char* text;
    } cases[] = {{416, "Unsupported URI Scheme"}, {483, "Too Many Hops"}, {501, "Not Implemented"},
                 {423, "Interval To Brief"},      {604, "Dose Not Exist Anywhere"},
                 {505, ""},                       {200, "OK"}};
    for (const Case& c : cases) {
        // The table is indexed by the status code less 100, so 483 reads entry 383. A code without
        // a text of its own, such as 505, holds an empty string and not a null pointer, which the
        // string compare would reject.
        EXPECT_STREQ(ent->mDftReason[c.code - 100], c.text) << c.code;
    }

    SipTrsCfgTime* live = nullptr;
    // Gives the address of the entity's own table, not a copy. The later sipTrsSetCfgTime is
    // therefore visible through live without asking again.
    ASSERT_EQ(sipTrsGetCfgTime(ent, &live), sipRtn_OK);
    EXPECT_EQ(live, &te->mTrsCfgTime);
    // Indexed by SipTrsTimerType, with entry 0 for the value that is no timer. The loop runs up to
    // sipTrsTimerMax, so a new timer type needs its default added here at the same position.
    const xui32 dft[] = {0, 500, 4000, 5000, 500, 32000, 0, 32000, 500, 32000, 500, 32000, 5000,
                         32000, 5000, 32000, 32000, 32000};
    for (int i = 0; i < sipTrsTimerMax; i++) {
        EXPECT_EQ(live->mValue[i], dft[i]) << STR_SipTrsTimerType((SipTrsTimerType)i);
    }
    xui32 v = 0;
    // Valid types lie between 0 and sipTrsTimerMax, both excluded.
    EXPECT_EQ(sipTrsGetTimeVal(ent, (SipTrsTimerType)0, &v), sipRtn_InvalParam);
    EXPECT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerMax, 1), sipRtn_InvalParam);
    EXPECT_EQ(sipTrsGetTimeVal(nullptr, sipTrsTimerT1, &v), sipRtn_BadArg);
    EXPECT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 777), sipRtn_OK);
    EXPECT_EQ(sipTrsGetTimeVal(ent, sipTrsTimerProvRetrans, &v), sipRtn_OK);
    EXPECT_EQ(v, 777u);
    // All values but T1 are zero. Setting the table replaces it as a whole, so timer B reads 0
    // afterwards instead of keeping its earlier value.
    SipTrsCfgTime mine{};
    mine.mValue[sipTrsTimerT1] = 1234;
    ASSERT_EQ(sipTrsSetCfgTime(ent, &mine), sipRtn_OK);
    EXPECT_EQ(live->mValue[sipTrsTimerT1], 1234u);
    EXPECT_EQ(live->mValue[sipTrsTimerB], 0u);

    EXPECT_STREQ(STR_SipTrsState(sipTrsStateConfirmed), "Confirmed");
    EXPECT_STREQ(STR_SipTrsState((SipTrsState)0), "Unknown");
    EXPECT_STREQ(STR_SipTrsEvent(sipTrsEventServerTimeOut), "ServerTimeOut");
    EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerHoldMsg), "HoldMsg");
    EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerMax), "Unknown");
    EXPECT_STREQ(STR_SipUserType(sipUserType_RegCore), "RegCore");
    EXPECT_STREQ(STR_SipUserType((SipUserType)9), "Unknown");
}

// --- Deletion -------------------------------------------------------------------

TEST_F(TrsTest, NormalDeletionIsRefusedDeferredOrDoneByState)
{
    start();
    // One way to ask for a normal deletion. The result has three forms: Unexpected with the
    // transaction left as it was, OK with it kept and marked by mDoDelete, and OK with it gone at
    // once. A Terminated client INVITE shows the last two, depending only on whether its ACK timer
    // still runs.
    struct Case {
        bool        client;
        SipMethod   method;
        SipTrsState state;
        bool        ackTimer;
        SipRtn      rtn;
        bool        stays;
    } cases[] = {
        {false, sipMethod_BYE, sipTrsStateTrying, false, sipRtn_Unexpected, true},
        {false, sipMethod_INVITE, sipTrsStateProceeding, false, sipRtn_Unexpected, true},
        {false, sipMethod_INVITE, sipTrsStateCompleted, false, sipRtn_Unexpected, true},
        {false, sipMethod_ACK, sipTrsStateCompleted, false, sipRtn_Unexpected, true},
        {true, sipMethod_INVITE, sipTrsStateCalling, false, sipRtn_Unexpected, true},
        {true, sipMethod_BYE, sipTrsStateProceeding, false, sipRtn_Unexpected, true},
        {false, sipMethod_BYE, sipTrsStateCompleted, false, sipRtn_OK, true},
        {false, sipMethod_INVITE, sipTrsStateConfirmed, false, sipRtn_OK, true},
        {true, sipMethod_INVITE, sipTrsStateTerminated, true, sipRtn_OK, true},
        {true, sipMethod_INVITE, sipTrsStateTerminated, false, sipRtn_OK, false},
        {false, sipMethod_BYE, sipTrsStateTerminated, false, sipRtn_OK, false},
    };
    for (const Case& c : cases) {
        // Created directly on the entity and put into its state by hand, so the refusal depends on
        // side, method and state alone and no state machine timer interferes.
        SipTrs* t = nullptr;
        ASSERT_EQ(te->mCreateTrs(info(sipProtocol_udp), &t, c.client ? uTrue : uFalse, nullptr),
                  sipRtn_OK);
        t->mMsgInfo.mMethod = c.method;
        t->mTrsState = c.state;
        xui32 ack = 0;
        if (c.ackTimer) {
            // Sixty seconds is longer than the case takes and the clock is not moved here, so the
            // timer is still pending when the deletion is asked for. Its argument is the
            // transaction id rather than a pointer, so a late expiry has to look the transaction
            // up.
            ASSERT_EQ(bkTTmSet(60000, 1, SipTrs::sAckTimeOut, (void*)(uintptr_t)t->mTrsIdx, &ack,
                               &t->mTrsEntity, 8, TTM_100Msec, 0),
                      bkRtn_SUCCESS);
            t->mAckTmrId = ack;
        }
        SipTrsId id = t->mTrsIdx;
        SCOPED_TRACE(std::string(STR_SipTrsState(c.state)) + (c.client ? " client " : " server ") +
                     STR_SipMethod(c.method, uTrue));
        EXPECT_EQ(sipTermTrs(ent, id, uFalse), c.rtn);
        EXPECT_EQ(te->mFindTrs(id) != nullptr, c.stays);
        if (c.stays) {
            // t may be read only in this branch: once the transaction is gone the pointer is no
            // longer valid, which is why the id was copied beforehand.
            EXPECT_EQ(t->mDoDelete, c.rtn == sipRtn_OK ? uTrue : uFalse);
            EXPECT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);   // forced always goes
            EXPECT_EQ(te->mFindTrs(id), nullptr);
        }
        // Its timers go with it.
        BkTTm tm;
        if (ack != 0) {
            // The timer service no longer knows the id, so the deletion stopped the timer rather
            // than leaving it to fire for a slot that may be in use again.
            EXPECT_NE(bkTTmGetUserTTm(ack, &tm), bkRtn_SUCCESS);
        }
    }
}

// A normal deletion is accepted but deferred while the ACK timer runs, and the expiry of that
// timer then carries it out. The 1000 ms timer is still pending after 900 ms and has fired by 1100
// ms, which leaves room for the 100 ms slots of the wheel. The owner hears nothing of it.
TEST_F(TrsTest, AckTimerCompletesADeferredDeletion)
{
    start();
    SipTrs* t = client(sipMethod_INVITE);
    t->mTrsState = sipTrsStateTerminated;
    ASSERT_EQ(bkTTmSet(1000, 1, SipTrs::sAckTimeOut, (void*)(uintptr_t)t->mTrsIdx, &t->mAckTmrId,
                       &t->mTrsEntity, 8, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    SipTrsId id = t->mTrsIdx;
    ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
    run(900);
    EXPECT_NE(te->mFindTrs(id), nullptr);
    run(200);
    EXPECT_EQ(te->mFindTrs(id), nullptr);
    EXPECT_TRUE(calls('e').empty());
}

TEST_F(TrsTest, ClusterDeletionTakesOnlyThatClusterInAnyStateWithoutHandlers)
{
    start();
    // A cluster without transactions is not an error.
    EXPECT_EQ(sipTermTrsCID(ent, 1), sipRtn_OK);
    EXPECT_EQ(sipTermTrsCID(nullptr, 1), sipRtn_BadArg);
    std::vector<SipTrs*> one, two;
    // The two clusters are created in turn, so the ones to delete are not neighbours in the
    // transport's list and the walk has to go on past members that stay.
    for (int i = 0; i < 3; i++) {
        one.push_back(server(invite("z9hG4bKc1" + std::to_string(i)), sipProtocol_udp, 1));
        two.push_back(server(invite("z9hG4bKc2" + std::to_string(i)), sipProtocol_udp, 2));
    }
    Boolean pass;
    for (SipTrs* t : one)
        t->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);   // Proceeding, timer runs
    // The ids are collected first, because the pointers of cluster 1 are invalid after the
    // deletion and could not be asked for them.
    std::vector<SipTrsId> oneIds, twoIds;
    for (SipTrs* t : one)
        oneIds.push_back(t->mTrsIdx);
    for (SipTrs* t : two)
        twoIds.push_back(t->mTrsIdx);
    ASSERT_EQ(sipTermTrsCID(ent, 1), sipRtn_OK);
    for (SipTrsId id : oneIds) {
        EXPECT_EQ(te->mFindTrs(id), nullptr);
    }
    for (SipTrsId id : twoIds) {
        EXPECT_NE(te->mFindTrs(id), nullptr);
    }
    xui32 maxN, hold, keys;
    // Three of six remain in both counts, so the keys of the deleted cluster left the index
    // together with their transactions.
    sipTrsGetTrsNum(ent, &maxN, &hold, &keys);
    EXPECT_EQ(hold, 3u);
    EXPECT_EQ(keys, 3u);
    // Far enough to pass the INVITE server time-out, which would have called the event handler for
    // cluster 1 had its timers survived.
    run(400000);   // no server time-out of a deleted transaction reaches anybody
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(TrsTest, ListStaysConsistentWhateverIsDeleted)
{
    start();
    // Walks the relay transport's list from both ends, with id 0 as the end mark. The backward
    // walk inserts at the front, so both results have the same order and any link that is right in
    // one direction only makes them differ. The length must also match the stored count.
    auto list = [&] {
        SipTrsTpData* d = te->mFindTpData(ent->mTpEntity->mRelayTpId);
        std::vector<SipTrsId> fwd, back;
        for (SipTrsId id = d->mStartTrsId; id != 0; id = te->mFindTrs(id)->mNextTrsId)
            fwd.push_back(id);
        for (SipTrsId id = d->mEndTrsId; id != 0; id = te->mFindTrs(id)->mPreTrsId)
            back.insert(back.begin(), id);
        EXPECT_EQ(fwd, back);
        EXPECT_EQ(fwd.size(), d->mListNum);
        return fwd;
    };
    for (int i = 0; i < 5; i++)
        client(sipMethod_BYE);
    EXPECT_EQ(list(), (std::vector<SipTrsId>{1, 2, 3, 4, 5}));
    ASSERT_EQ(sipTermTrs(ent, 1, uTrue), sipRtn_OK);   // head
    EXPECT_EQ(list(), (std::vector<SipTrsId>{2, 3, 4, 5}));
    // The new head must have lost its link to the deleted one; otherwise a backward walk would run
    // into a free slot.
    EXPECT_EQ(te->mFindTrs(2)->mPreTrsId, 0u);
    ASSERT_EQ(sipTermTrs(ent, 3, uTrue), sipRtn_OK);   // middle
    EXPECT_EQ(list(), (std::vector<SipTrsId>{2, 4, 5}));
    ASSERT_EQ(sipTermTrs(ent, 5, uTrue), sipRtn_OK);   // tail
    EXPECT_EQ(list(), (std::vector<SipTrsId>{2, 4}));
    ASSERT_EQ(sipTermTrs(ent, 2, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTermTrs(ent, 4, uTrue), sipRtn_OK);
    // The record itself outlives its last member and only its ends and count go back to 0.
    SipTrsTpData* d = te->mFindTpData(ent->mTpEntity->mRelayTpId);
    EXPECT_EQ(d->mStartTrsId, 0u);
    EXPECT_EQ(d->mEndTrsId, 0u);
    EXPECT_EQ(d->mListNum, 0u);
}

// Transactions are linked by ids kept in themselves, while the ends and the count are in the
// transport's record. When the record is deleted, links left in its members could later damage the
// list of a new record for the same transport, so this test ends the old members after new ones
// have joined.
TEST_F(TrsTest, FreedTransportRecordLeavesNoStaleLinksAndAChangedTransportMovesLists)
{
    start();
    SipTpInfo tcp = tpInfo(sipProtocol_tcp, nullptr, 0, "10.0.0.5", 7000, 0);
    // Registers the TCP transport with the transport layer, so that sipFindTp has an id for it and
    // transactions can be moved there.
    ASSERT_EQ(sipTpSetTpState(ent, tcp, sipTpStateConnect), sipRtn_OK);
    SipTpId tcpId = 0;
    ASSERT_EQ(sipFindTp(ent, tcp, &tcpId), sipRtn_OK);

    SipTrs* a = client(sipMethod_BYE);
    SipTrs* b = client(sipMethod_BYE);
    ASSERT_EQ(sipTrsChgTpInfo(ent, a->mTrsIdx, tcp), sipRtn_OK);
    ASSERT_EQ(sipTrsChgTpInfo(ent, b->mTrsIdx, tcp), sipRtn_OK);
    EXPECT_EQ(a->mTpId, tcpId);
    EXPECT_EQ(a->mIsChgTp, uTrue);
    // The move takes a transaction out of its old list before it joins the new one at the end: the
    // relay's count falls to 0 and the TCP list starts with the first one moved.
    EXPECT_EQ(te->mFindTpData(ent->mTpEntity->mRelayTpId)->mListNum, 0u);
    SipTrsTpData* d = te->mFindTpData(tcpId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mListNum, 2u);
    EXPECT_EQ(d->mStartTrsId, a->mTrsIdx);

    // The record goes while its transactions stay; a new record for the
    // same transport gets new members.
    ASSERT_EQ(te->mDeleteTpData(tcp), sipRtn_OK);
    EXPECT_EQ(te->mFindTpData(tcpId), nullptr);
    SipTrs* c = client(sipMethod_BYE);
    SipTrs* e = client(sipMethod_BYE);
    ASSERT_EQ(sipTrsChgTpInfo(ent, c->mTrsIdx, tcp), sipRtn_OK);
    ASSERT_EQ(sipTrsChgTpInfo(ent, e->mTrsIdx, tcp), sipRtn_OK);
    // By now these two belong to no list. If they still held their old links, ending them would
    // lower the new record's count or reset its ends.
    ASSERT_EQ(sipTermTrs(ent, a->mTrsIdx, uTrue), sipRtn_OK);
    ASSERT_EQ(sipTermTrs(ent, b->mTrsIdx, uTrue), sipRtn_OK);
    // Looked up again, since the earlier pointer belonged to the record that was deleted.
    d = te->mFindTpData(tcpId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mListNum, 2u);
    EXPECT_EQ(d->mStartTrsId, c->mTrsIdx);
    EXPECT_EQ(d->mEndTrsId, e->mTrsIdx);
    EXPECT_EQ(c->mNextTrsId, e->mTrsIdx);
    EXPECT_EQ(e->mPreTrsId, c->mTrsIdx);
    EXPECT_EQ(c->mPreTrsId, 0u);
}

// --- Keys -----------------------------------------------------------------------

TEST_F(TrsTest, MagicCookieKeysMatchAckCancelAndThePort)
{
    start();
    SipTrs*  inv = server(invite("z9hG4bKinv1"));
    SipTrsId found = 0;
    // An ACK with the INVITE's branch and sent-by finds the INVITE.
    ASSERT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv1", "10.0.0.2:5062", "ACK")), &found, uFalse),
              sipRtn_OK);
    EXPECT_EQ(found, inv->mTrsIdx);
    // Another port of the same host, or none (the default 5060): another key.
    EXPECT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv1", "10.0.0.2:7777")), &found, uFalse),
              sipRtn_NotExist);
    EXPECT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv1", "10.0.0.2")), &found, uFalse),
              sipRtn_NotExist);
    SipTrs* dflt = server(invite("z9hG4bKinv3", "10.0.0.2"));
    // A sent-by without a port and one with 5060 written out build the same key, so a peer may use
    // either form for the same transaction.
    ASSERT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv3", "10.0.0.2:5060")), &found, uFalse), sipRtn_OK);
    EXPECT_EQ(found, dflt->mTrsIdx);
    // The other side, another host or another branch: nothing.
    EXPECT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv1")), &found, uTrue), sipRtn_NotExist);
    EXPECT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv1", "10.0.0.3")), &found, uFalse), sipRtn_NotExist);
    EXPECT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKinv2")), &found, uFalse), sipRtn_NotExist);

    // A CANCEL finds only its own transaction; the cancel lookup finds the INVITE's.
    SipMsgId cancel = msg(invite("z9hG4bKinv1", "10.0.0.2:5062", "CANCEL"));
    // The CANCEL's key carries its own method, unlike an ACK, which is looked up as INVITE. That
    // keeps the two transactions apart although branch and sent-by are equal; sipFindCanceledTrs
    // swaps the method to get to the INVITE.
    EXPECT_EQ(sipFindTrs(ent, cancel, &found, uFalse), sipRtn_NotExist);
    SipTrs* own = server(invite("z9hG4bKinv1", "10.0.0.2:5062", "CANCEL"));
    ASSERT_EQ(sipFindTrs(ent, cancel, &found, uFalse), sipRtn_OK);
    EXPECT_EQ(found, own->mTrsIdx);
    ASSERT_EQ(sipFindCanceledTrs(ent, cancel, &found), sipRtn_OK);
    EXPECT_EQ(found, inv->mTrsIdx);
    inv->mTrsState = sipTrsStateTerminated;
    EXPECT_EQ(sipFindCanceledTrs(ent, cancel, &found), sipRtn_OK);   // ended without a 2xx
    // mIsNormTerm marks the end by a 2xx. State Terminated alone does not hide the INVITE from its
    // CANCEL, this flag does.
    inv->mIsNormTerm = uTrue;
    EXPECT_EQ(sipFindCanceledTrs(ent, cancel, &found), sipRtn_NotExist);

    // The same key twice is refused when the insertion builds it.
    EXPECT_EQ(te->mSetPID(own->mTrsIdx, cancel), sipRtn_Exist);
    EXPECT_EQ(sipFindTrs(nullptr, cancel, &found, uFalse), sipRtn_BadArg);
    EXPECT_EQ(sipFindCanceledTrs(ent, 0, &found), sipRtn_BadArg);
}

// mTrsKey holds the key built by the latest lookup or insertion and is shared by the whole entity.
// Its checks must directly follow the call they are about, since any further lookup overwrites it.
TEST_F(TrsTest, ResponsesNeedTheCookieRequestsFallBackToTheOldMatching)
{
    start();
    SipTrsId found = 0;
    // Responses: the cookie or nothing, whatever else they carry.
    EXPECT_EQ(sipFindTrs(ent, msg(response(200, "BYE", "SIP/2.0/UDP h;branch=abc")), &found, uTrue),
              sipRtn_InvalidMsg);
    EXPECT_EQ(sipFindTrs(ent, msg(response(200, "BYE", "SIP/2.0/UDP h")), &found, uTrue),
              sipRtn_InvalidMsg);
    // A refused response leaves the size at 0, so a later insertion cannot pick up a key left over
    // from another message.
    EXPECT_EQ(te->mTrsKey.mKeySize, 0u);

    // The cookie is case-sensitive; exactly the cookie is a cookie.
    SipMsgId exact = msg(invite("z9hG4bK"));
    EXPECT_EQ(sipFindTrs(ent, exact, &found, uFalse), sipRtn_NotExist);
    EXPECT_EQ(te->mTrsKey.mType, sipTrsKeyTypeMC);
    SipMsgId upper = msg(invite("Z9HG4BKabc"));
    EXPECT_EQ(sipFindTrs(ent, upper, &found, uFalse), sipRtn_NotExist);
    EXPECT_EQ(te->mTrsKey.mType, sipTrsKeyTypeNoMC);
    // An old-style key begins with the letter R before the request URI, which tells it from one
    // that begins with the cookie.
    EXPECT_EQ(te->mTrsKey.mKey[0], 'R');

    // Old-style requests: the retransmission matches, an ACK not before a
    // non-2xx final response went out.
    SipTrs* old = server(invite("Z9HG4BKabc"));
    // The same request again gives the same old-style key. The ACK with that branch is not
    // matched, since the transaction has sent no final response yet.
    ASSERT_EQ(sipFindTrs(ent, msg(invite("Z9HG4BKabc")), &found, uFalse), sipRtn_OK);
    EXPECT_EQ(found, old->mTrsIdx);
    EXPECT_EQ(sipFindTrs(ent, msg(invite("Z9HG4BKabc", "10.0.0.2:5062", "ACK")), &found, uFalse),
              sipRtn_NotExist);
    // Requests without any branch each get their own key.
    SipTrs* noBranch = server(request("BYE", "SIP/2.0/UDP 10.0.0.2:5062"));
    ASSERT_NE(noBranch, nullptr);
    EXPECT_EQ(te->mTrsKey.mType, sipTrsKeyTypeNoMC);
    // Differs from the request before in its Via host only, which is enough for a key of its own.
    SipTrs* other = server(request("BYE", "SIP/2.0/UDP 10.0.0.9:5062"));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(sipFindTrs(ent, msg(request("BYE", "SIP/2.0/UDP 10.0.0.9:5062")), &found, uFalse),
              sipRtn_OK);
    EXPECT_EQ(found, other->mTrsIdx);

    // An old-style key of 512 bytes or more is not built.
    std::string longParam(500, 'p');
    EXPECT_EQ(sipFindTrs(ent, msg(request("BYE", "SIP/2.0/UDP h:5060;x=" + longParam)), &found, uFalse),
              sipRtn_NotSupport);
}

// A transaction is created first and gets its key afterwards, so the key may be refused for one
// that already has a list place and running timers. The refusal must undo none of that: the
// creator still holds the pointer and ends it itself.
TEST_F(TrsTest, RefusedKeyLeavesTheTransactionWholeUntilItsOwnerEndsIt)
{
    start();
    SipTrs*  first = server(invite("z9hG4bKdup"));
    Boolean  pass;
    first->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    SipTrs*  t = nullptr;
    SipMsgId id = msg(invite("z9hG4bKdup"));
    SipTrsId found = 0;
    ASSERT_EQ(te->mFindTrs(id, &found, uFalse, uFalse), sipRtn_OK);   // leaves the key in mTrsKey
    ASSERT_EQ(te->mCreateTrs(info(sipProtocol_udp), &t, uFalse, nullptr), sipRtn_OK);
    t->mMsgInfo.mMethod = sipMethod_INVITE;
    t->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);   // timer runs
    // With bit 0 of bit_mask set, mSetPID works with the key the lookup left in mTrsKey. The
    // duplicate then comes out as NotAlloc, where a rebuilt key gives Exist. The bit is cleared
    // right after, so it does not affect later insertions.
    te->bit_mask |= 1;
    EXPECT_EQ(te->mSetPID(t->mTrsIdx, id), sipRtn_NotAlloc);
    te->bit_mask &= ~1u;
    SipTrsId tid = t->mTrsIdx;
    EXPECT_EQ(te->mFindTrs(tid), t);
    // Still the last member of its transport's list, and without a key entry, so its deletion has
    // no key to remove.
    EXPECT_EQ(te->mFindTpData(t->mTpId)->mEndTrsId, tid);
    EXPECT_EQ(t->mTrsPIDEntry, nullptr);
    ASSERT_EQ(sipTermTrs(ent, tid, uTrue), sipRtn_OK);
    // The slot is taken again; the old server time-out never reaches it.
    SipTrs* reuse = nullptr;
    // Ids go round the table, so the freed one comes back only after the other free slots have
    // been handed out. Forty creations are more than the table of 16 needs for that.
    for (int i = 0; i < 40 && reuse == nullptr; i++) {
        SipTrs* n = client(sipMethod_BYE);
        if (n->mTrsIdx == tid)
            reuse = n;
    }
    ASSERT_NE(reuse, nullptr);
    // A running state put in by hand. A server time-out left over from the former owner of this id
    // would move it to Terminated.
    reuse->mTrsState = sipTrsStateTrying;
    run(301000);
    EXPECT_EQ(reuse->mTrsState, sipTrsStateTrying);
    EXPECT_EQ(first->mTrsState, sipTrsStateTerminated);   // its own time-out did run
}

TEST_F(TrsTest, KeyTableGrowthKeepsEveryTransactionFindable)
{
    start();   // 16 transactions: 2 buckets of 15 keys, which grow
    std::vector<SipTrsId> ids;
    // 120 keys against room for 30 force the index to grow several times, and the transaction
    // table grows along with it. Each growth can move entries, so each lookup afterwards checks
    // that key and id are still paired.
    for (int i = 0; i < 120; i++)
        ids.push_back(server(invite("z9hG4bKgrow" + std::to_string(i)))->mTrsIdx);
    for (int i = 0; i < 120; i++) {
        SipTrsId found = 0;
        ASSERT_EQ(sipFindTrs(ent, msg(invite("z9hG4bKgrow" + std::to_string(i))), &found, uFalse),
                  sipRtn_OK);
        EXPECT_EQ(found, ids[i]);
    }
    // A moved key entry is followed by its transaction.
    SipTrs*         t = te->mFindTrs(ids[5]);
    SipTrsPIDEntry* old = t->mTrsPIDEntry;
    SipTrsId        v = ids[5];
    int             moved = 0;
    // Calls the growth notice by hand with the id and the new place of its entry. The address of
    // moved serves only as a recognisable value. A notice without a new place must leave the
    // pointer as it is.
    sipTrsPIDGrowEachNotiFn(te->mTrsPID, &v, &moved);
    EXPECT_EQ((void*)t->mTrsPIDEntry, (void*)&moved);
    sipTrsPIDGrowEachNotiFn(te->mTrsPID, &v, nullptr);
    EXPECT_EQ((void*)t->mTrsPIDEntry, (void*)&moved);
    // The real entry has to be back before the deletions below, because each transaction removes
    // its key through this pointer.
    t->mTrsPIDEntry = old;

    for (SipTrsId id : ids)
        ASSERT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);   // each frees its own key entry
    EXPECT_EQ(te->mTrsPID->mGetHoldEntryNum(), 0u);
}

// Keys of every length the builders make, each next to near-copies that
// must not match it: a byte changed at the end, one byte less or more. A
// key is never cut, so keys equal up to any length but their own differ.
TEST(TrsKeyStore, KeysMatchOnlyTheirOwnBytes)
{
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(16, nullptr, nullptr, nullptr));
    SipTrsKeyStore             store(16);
    ASSERT_TRUE(pid->mIsValid && store.mIsValid);
    // Lays out a key as branch, four bytes of method, host, two bytes of port and four bytes of
    // side, all numbers raw. The longest one is 128 + 4 + 64 + 2 + 4 = 202 bytes.
    auto mc = [](const std::string& branch, xui32 method, const std::string& host, xui16 port,
                 xui32 side) {
        std::string k = branch;
        k.append((const char*)&method, 4);
        k += host;
        k.append((const char*)&port, 2);
        k.append((const char*)&side, 4);
        return k;
    };
    std::string longBranch = "z9hG4bK" + std::string(121, 'b');   // 128, the most a Via holds
    std::string longHost(64, 'h');
    std::string rfc2543 = "Rsip:bob@example.com" + std::string("Ccall-1@10.0.0.2") +
                          "S1 INVITE" + "VSIP/2.0/UDP 10.0.0.2:5060;x=" + std::string(420, 'v') +
                          "Ffrom-tag";
    // Chosen so that neighbours differ in a single part, and so that lengths fall on both sides of
    // the limit between small and large cells and on the upper limit of the large ones.
    std::vector<std::string> keys = {
        mc("z9hG4bK-4711-1-0", 2, "127.0.0.1", 5060, 0),
        mc("z9hG4bK-4711-1-0", 2, "127.0.0.1", 5060, 1),   // the other side
        mc("z9hG4bK-4711-1-0", 5, "127.0.0.1", 5060, 0),   // CANCEL's own key
        mc("z9hG4bK-4711-1-0", 2, "127.0.0.1", 5061, 0),   // another port
        mc(longBranch, 2, "10.0.0.2", 5060, 0),
        mc(longBranch.substr(0, 127) + "c", 2, "10.0.0.2", 5060, 0),
        mc("z9hG4bKx", 2, longHost, 5060, 0),
        mc(longBranch, 2, longHost, 5060, 1),   // 202 bytes, the longest with the cookie
        std::string(SipTrsKeyStore::SMALL_KEY, 's'),
        std::string(SipTrsKeyStore::SMALL_KEY + 1, 's'),
        std::string(SipTrsKeyStore::SMALL_KEY - 1, 's') + "t",
        rfc2543,
        rfc2543 + "Tto-tag",   // a re-INVITE's key: the dialog's To tag too
        std::string(SipTrsKeyStore::LARGE_KEY, 'l'),
        std::string(SipTrsKeyStore::LARGE_KEY - 1, 'l') + "m",
    };
    std::vector<SipTrsPIDEntry*> entries;
    for (size_t i = 0; i < keys.size(); i++) {
        SipTrsPIDEntry* e = nullptr;
        // The id is the position plus one, because find below answers 0 when there is no entry.
        ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)keys[i].data(), (xui32)keys[i].size(),
                               i + 1, &e),
                  sipRtn_OK)
            << i << " " << errorData.string;
        entries.push_back(e);
    }
    auto find = [&](const std::string& k) -> SipTrsId {
        SipTrsPIDEntry* e = sipTrsKeyFind(pid.get(), (const xuc8*)k.data(), (xui32)k.size());
        return e != nullptr ? e->mBase : 0;
    };
    for (size_t i = 0; i < keys.size(); i++) {
        SCOPED_TRACE(i);
        const std::string& k = keys[i];
        EXPECT_EQ(find(k), i + 1);
        std::string changed = k;
        // Flipping one bit of the last byte keeps the length, so only the content can tell the two
        // apart.
        changed.back() ^= 0x20;
        for (const std::string& near : {changed, k.substr(0, k.size() - 1), k + "x"}) {
            // A near-copy may itself be one of the keys and must then give that key's id. Taking
            // one byte off the key of SMALL_KEY + 1 characters gives the key before it, so its id
            // is expected there and not 0.
            auto at = std::find(keys.begin(), keys.end(), near);
            EXPECT_EQ(find(near), at == keys.end() ? 0u : (SipTrsId)(at - keys.begin() + 1));
        }
    }
    // Equal keys are refused, as a key longer than the builders make.
    SipTrsPIDEntry* e = nullptr;
    EXPECT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)keys[4].data(), (xui32)keys[4].size(), 99, &e),
              sipRtn_NotAlloc);
    EXPECT_STREQ(errorData.string, "same key already registered");
    // 512 bytes, one more than a key may have. The error text names both numbers, and a lookup
    // with such a key simply finds nothing.
    std::string tooLong(SIP_TRS_KEY_LEN, 'l');
    EXPECT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)tooLong.data(), (xui32)tooLong.size(), 99, &e),
              sipRtn_NotAlloc);
    EXPECT_STREQ(errorData.string, "key of 512 bytes, more than 511");
    EXPECT_EQ(find(tooLong), 0u);

    // Removed keys are gone, the others stay; their cells serve again.
    xui32 small = store.mCells(false), large = store.mCells(true);
    // Removes 8 of the 15 keys, both small and large. A second removal through the same entry
    // answers false, so no cell is given back twice.
    for (size_t i = 0; i < keys.size(); i += 2)
        ASSERT_TRUE(sipTrsKeyRemove(pid.get(), &store, entries[i]));
    EXPECT_FALSE(sipTrsKeyRemove(pid.get(), &store, entries[0]));
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(find(keys[i]), i % 2 == 0 ? 0u : i + 1) << i;
    for (size_t i = 0; i < keys.size(); i += 2)
        ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)keys[i].data(), (xui32)keys[i].size(),
                               i + 1, &entries[i]),
                  sipRtn_OK);
    // The re-added keys took the cells given back before; the totals would have grown otherwise.
    EXPECT_EQ(store.mCells(false), small);
    EXPECT_EQ(store.mCells(true), large);
    EXPECT_EQ(pid->mGetHoldEntryNum(), keys.size());
}

// Makes the digest depend on nothing but the length, so two keys of equal length collide on
// purpose.
void sameDigest(const xuc8*, xui32 len, SipTrsKeyDigest* d)
{
    *d = SipTrsKeyDigest{len, 0, {7, 7}};
}

// Two keys of one digest: the index keeps one of them, the other is refused
// and never found as the first.
TEST(TrsKeyStore, KeysOfOneDigestNeverMatchEachOther)
{
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(16, nullptr, nullptr, nullptr));
    SipTrsKeyStore             store(16);
    // A static member and so shared by all stores; the real function is put back as the last step,
    // as the tests that follow depend on it. Both keys have 11 characters and therefore get the
    // same digest.
    SipTrsKeyStore::sDigestFn = sameDigest;
    std::string     a = "z9hG4bKaaaa", b = "z9hG4bKbbbb";
    SipTrsPIDEntry* ea = nullptr;
    SipTrsPIDEntry* eb = nullptr;
    EXPECT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)a.data(), (xui32)a.size(), 1, &ea), sipRtn_OK);
    // The digest leads to the first key's entry, and the compare with the stored bytes then
    // rejects it. Without that compare a message would reach another transaction.
    EXPECT_EQ(sipTrsKeyFind(pid.get(), (const xuc8*)b.data(), (xui32)b.size()), nullptr);
    EXPECT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)b.data(), (xui32)b.size(), 2, &eb),
              sipRtn_NotAlloc);
    EXPECT_EQ(eb, nullptr);
    EXPECT_EQ(sipTrsKeyFind(pid.get(), (const xuc8*)a.data(), (xui32)a.size()), ea);
    // Once the first key is gone its digest is free, and the second key can be added and found
    // while the first is not.
    ASSERT_TRUE(sipTrsKeyRemove(pid.get(), &store, ea));
    EXPECT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)b.data(), (xui32)b.size(), 2, &eb), sipRtn_OK);
    EXPECT_EQ(sipTrsKeyFind(pid.get(), (const xuc8*)a.data(), (xui32)a.size()), nullptr);
    EXPECT_EQ(sipTrsKeyFind(pid.get(), (const xuc8*)b.data(), (xui32)b.size()), eb);
    SipTrsKeyStore::sDigestFn = sipTrsKeyDigest;
}

// A store that runs dry grows by a chunk instead of refusing a key.
TEST(TrsKeyStore, ADryStoreGrows)
{
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(16, nullptr, nullptr, nullptr));
    SipTrsKeyStore             store(16);
    xui32                      large = store.mCells(true);
    xui32                      small = store.mCells(false);
    // Runs to large inclusive, so it asks for one cell more than the store was built with. The
    // keys of over 300 characters need large cells, and the number in front makes them distinct.
    for (xui32 i = 0; i <= large; i++) {
        std::string     k = std::to_string(i) + std::string(300, 'r');
        SipTrsPIDEntry* e = nullptr;
        ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)k.data(), (xui32)k.size(), i + 1, &e),
                  sipRtn_OK);
    }
    // One growth step adds 64 cells of the size that ran out; the small cells are untouched.
    EXPECT_EQ(store.mCells(true), large + 64);
    EXPECT_EQ(store.mCells(false), small);
}

// A cell goes back by the id its entry took: an id given before stays
// refused once the cell holds another key.
TEST(TrsKeyStore, ACellIsGivenBackOnlyByItsOwnEntry)
{
    SipTrsKeyStore store(16);
    GenBlockId     first = 0, second = 0;
    const xuc8*    a = store.mTake((const xuc8*)"key-a", 5, &first);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(store.mGive(first));
    const xuc8* b = store.mTake((const xuc8*)"key-b", 5, &second);
    // The same memory under a new id, which is the case this test needs: an old id that points to
    // a cell now in use by another key.
    ASSERT_EQ(b, a) << "the cell given last is taken first";
    EXPECT_FALSE(store.mGive(first));
    EXPECT_EQ(store.mStale(), 1u);
    EXPECT_TRUE(SipTrsKeyStore::sSame(b, (const xuc8*)"key-b", 5)) << "the new key keeps its cell";
    EXPECT_TRUE(store.mGive(second));

    // Through the index: each entry gives its own cell back, once.
    std::unique_ptr<SipTrsPID> pid(sipTrsKeyNewPID(16, nullptr, nullptr, nullptr));
    std::vector<std::string>   keys;
    // More keys than the index of size 16 has entries for at first, so it grows while they are
    // added and entries can move. The removal loop therefore looks each entry up again instead of
    // keeping the pointers from the insertion.
    for (xui32 i = 0; i < 40; i++)
        keys.push_back("key-" + std::to_string(i));
    for (xui32 i = 0; i < keys.size(); i++)
        ASSERT_EQ(sipTrsKeyAdd(pid.get(), &store, (const xuc8*)keys[i].data(), (xui32)keys[i].size(), i + 1,
                               nullptr),
                  sipRtn_OK);
    for (const std::string& k : keys) {
        SipTrsPIDEntry* e = sipTrsKeyFind(pid.get(), (const xuc8*)k.data(), (xui32)k.size());
        ASSERT_NE(e, nullptr) << k;
        EXPECT_TRUE(sipTrsKeyRemove(pid.get(), &store, e)) << k;
        // Refused at the entry, before the store is asked. The stale count therefore stays at the
        // 1 from the first half of the test.
        EXPECT_FALSE(sipTrsKeyRemove(pid.get(), &store, e)) << k;
    }
    EXPECT_EQ(store.mStale(), 1u) << "every cell went back by its own id";
}

// Through whole messages: branches and sent-by hosts as long as a Via holds
// them keep their ACK and CANCEL matching, and a key that differs only at
// its end finds nothing.
TEST_F(TrsTest, LongBranchesAndHostsMatchOnlyTheirOwnTransactions)
{
    start();
    // 7 + 121 characters give the 128 a Via's branch can hold. The second branch shares the first
    // 127 of them, so a key cut even by one character would mix up the two INVITEs.
    std::string br = "z9hG4bK" + std::string(121, 'q');
    std::string host(64, 'h');
    std::string other = br.substr(0, 127) + "r";
    SipTrs*     inv = server(invite(br, host + ":5062"));
    SipTrs*     inv2 = server(invite(other, host + ":5062"));
    SipTrsId    found = 0;
    ASSERT_EQ(sipFindTrs(ent, msg(invite(br, host + ":5062", "ACK")), &found, uFalse), sipRtn_OK);
    EXPECT_EQ(found, inv->mTrsIdx);
    ASSERT_EQ(sipFindTrs(ent, msg(invite(other, host + ":5062", "ACK")), &found, uFalse), sipRtn_OK);
    EXPECT_EQ(found, inv2->mTrsIdx);
    std::string host2 = host.substr(0, 63) + "g";
    EXPECT_EQ(sipFindTrs(ent, msg(invite(br, host2 + ":5062")), &found, uFalse), sipRtn_NotExist);
    SipMsgId cancel = msg(invite(br, host + ":5062", "CANCEL"));
    ASSERT_EQ(sipFindCanceledTrs(ent, cancel, &found), sipRtn_OK);
    EXPECT_EQ(found, inv->mTrsIdx);
    EXPECT_EQ(sipFindTrs(ent, cancel, &found, uFalse), sipRtn_NotExist);

    // Old-style requests whose keys are long and differ only in the Via's
    // last characters.
    std::string param(400, 'p');
    SipTrs* a = server(request("BYE", "SIP/2.0/UDP 10.0.0.2:5060;x=" + param + "a"));
    SipTrs* b = server(request("BYE", "SIP/2.0/UDP 10.0.0.2:5060;x=" + param + "b"));
    // mTrsKey still holds the key built for the second request. The check makes sure that the case
    // really works with long keys, yet below the limit of 512.
    ASSERT_GT(te->mTrsKey.mKeySize, 450u);
    ASSERT_EQ(sipFindTrs(ent, msg(request("BYE", "SIP/2.0/UDP 10.0.0.2:5060;x=" + param + "a")), &found,
                         uFalse),
              sipRtn_OK);
    EXPECT_EQ(found, a->mTrsIdx);
    ASSERT_EQ(sipFindTrs(ent, msg(request("BYE", "SIP/2.0/UDP 10.0.0.2:5060;x=" + param + "b")), &found,
                         uFalse),
              sipRtn_OK);
    EXPECT_EQ(found, b->mTrsIdx);
    EXPECT_EQ(sipFindTrs(ent, msg(request("BYE", "SIP/2.0/UDP 10.0.0.2:5060;x=" + param + "c")), &found,
                         uFalse),
              sipRtn_NotExist);
    for (SipTrs* t : {inv, inv2, a, b})
        ASSERT_EQ(sipTermTrs(ent, t->mTrsIdx, uTrue), sipRtn_OK);
    // Each of the four deletions removed its own key. One that removed another's would have left
    // an entry behind.
    EXPECT_EQ(te->mTrsPID->mGetHoldEntryNum(), 0u);
}

// --- SIP users ------------------------------------------------------------------

TEST_F(TrsTest, WithoutSelectFunctionTheApplicationGetsEverything)
{
    // The transaction belongs to the dialog user, but with no select function installed its owner
    // type is not used: message, event and trace copy all go to the application, with its own user
    // pointer.
    start();
    SipTrs* t = client(sipMethod_BYE);
    t->mUserType = sipUserType_Dialog;
    ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
    SipMsgId m = msg(response(200, "BYE", "SIP/2.0/UDP h;branch=z9hG4bKx"));
    EXPECT_EQ(te->mRecvCallBack(t->mTrsIdx, m, info(sipProtocol_udp), (xc8*)"T", 1), sipRtn_OK);
    EXPECT_EQ(te->mEventCallBack(t->mTrsIdx, info(sipProtocol_udp), sipTrsEventTimeOut,
                                 sipTrsStateTrying, 0),
              sipRtn_OK);
    EXPECT_EQ(te->mTraceCallBack(t->mTrsIdx, info(sipProtocol_udp), uTrue, uFalse, (xc8*)"T", 1, m),
              sipRtn_OK);
    ASSERT_EQ(gCalls.size(), 3u);
    for (const UserCall& c : gCalls) {
        EXPECT_EQ(c.who, sipUserType_App);
    }
    EXPECT_EQ(gCalls[0].userPtr, &appPtr);
    EXPECT_EQ(gCalls[1].userPtr, &appPtr);

    // With no handlers left, a received response is dropped and counts as handled, while an event
    // reports InternalErr because nobody could be told.
    te->mTrsRecvFn = nullptr;
    te->mTrsEventFn = nullptr;
    EXPECT_EQ(te->mRecvCallBack(t->mTrsIdx, m, info(sipProtocol_udp), (xc8*)"T", 1), sipRtn_OK);
    EXPECT_EQ(te->mEventCallBack(t->mTrsIdx, info(sipProtocol_udp), sipTrsEventTimeOut,
                                 sipTrsStateTrying, 0),
              sipRtn_InternalErr);
    EXPECT_EQ(gCalls.size(), 3u);
}

// Once a select function is installed, a transaction's messages go to its owner type, and the
// function is asked only for traffic that belongs to no transaction. A missing handler does not
// fall back to the application.
TEST_F(TrsTest, SelectFunctionRoutesByOwner)
{
    start();
    ASSERT_EQ(sipAdpSetPlugIn(ent, selectFn), sipRtn_OK);
    int dlgPtr = 0;
    ASSERT_EQ(sipAdpSetUser(ent, sipUserType_Dialog, recvOf<sipUserType_Dialog>,
                            eventOf<sipUserType_Dialog>, &dlgPtr),
              sipRtn_OK);
    // The application cannot be registered through this call even with valid handlers, and None is
    // rejected as an argument.
    EXPECT_EQ(sipAdpSetUser(ent, sipUserType_App, recvOf<sipUserType_App>, eventOf<sipUserType_App>,
                            nullptr),
              sipRtn_InvalParam);
    EXPECT_EQ(sipAdpSetUser(ent, sipUserType_None, recvOf<sipUserType_App>,
                            eventOf<sipUserType_App>, nullptr),
              sipRtn_BadArg);
    ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_Dialog>, sipUserType_Dialog), sipRtn_OK);
    EXPECT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, (SipUserType)7), sipRtn_InvalParam);
    EXPECT_EQ(sipTrsSetTraceFn(nullptr, traceOf<sipUserType_App>, sipUserType_App),
              sipRtn_InternalErr);

    SipMsgId rsp = msg(response(200, "BYE", "SIP/2.0/UDP h;branch=z9hG4bKx"));
    SipMsgId req = msg(invite("z9hG4bKy"));
    SipTpInfo i = info(sipProtocol_udp);

    // A response in a client transaction of the registration core, which has no handler.
    SipTrs* rc = client(sipMethod_REGISTER);
    rc->mUserType = sipUserType_RegCore;
    EXPECT_EQ(te->mRecvCallBack(rc->mTrsIdx, rsp, i, (xc8*)"T", 1), sipRtn_InternalErr);
    EXPECT_TRUE(gCalls.empty());

    // Messages and events without transaction go to the select function's choice.
    gSelect = sipUserType_Dialog;
    EXPECT_EQ(te->mRecvCallBack(0, rsp, i, (xc8*)"T", 1), sipRtn_OK);
    // Without a transaction the choice is made from the message, so an event that has neither is
    // not supported. The same event with a request goes to the chosen user.
    EXPECT_EQ(te->mEventCallBack(0, i, sipTrsEventNoACK, sipTrsStateIdle, 0), sipRtn_NotSupport);
    EXPECT_EQ(te->mEventCallBack(0, i, sipTrsEventNoACK, sipTrsStateIdle, req), sipRtn_OK);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].who, sipUserType_Dialog);
    EXPECT_EQ(gCalls[0].trsId, 0u);
    EXPECT_EQ(gCalls[0].userPtr, &dlgPtr);
    EXPECT_EQ(gCalls[1].who, sipUserType_Dialog);
    EXPECT_EQ(gSelectTrsId, 0u);
    gSelect = sipUserType_None;   // a refused response is dropped
    EXPECT_EQ(te->mRecvCallBack(0, rsp, i, (xc8*)"T", 1), sipRtn_InternalErr);
    // When the function chooses nobody the event is refused and the earlier two calls stay the
    // only ones.
    EXPECT_EQ(te->mEventCallBack(0, i, sipTrsEventNoACK, sipTrsStateIdle, req), sipRtn_InvalParam);

    // A trace copy reaches its owner's handler with the transaction's trace pointer.
    gCalls.clear();
    SipTrs* d = client(sipMethod_INVITE);
    d->mUserType = sipUserType_Dialog;
    int trc = 0;
    ASSERT_EQ(sipTrsSetTrUserPtr4Trace(ent, d->mTrsIdx, &trc), sipRtn_OK);
    ASSERT_EQ(te->mTraceCallBack(d->mTrsIdx, i, uFalse, uTrue, (xc8*)"TEXT", 4, req), sipRtn_OK);
    // The registration core has no trace handler; the copy is dropped and the call still succeeds,
    // so tracing cannot make message handling fail. The single recorded call is the one for the
    // dialog transaction.
    ASSERT_EQ(te->mTraceCallBack(rc->mTrsIdx, i, uFalse, uTrue, (xc8*)"TEXT", 4, req), sipRtn_OK);
    EXPECT_EQ(te->mTraceCallBack(0, i, uFalse, uTrue, (xc8*)"TEXT", 4, req), sipRtn_BadArg);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].who, sipUserType_Dialog);
    EXPECT_EQ(gCalls[0].trace.mUserPtr, &trc);
    EXPECT_EQ(gCalls[0].trace.mIsRetrans, uTrue);
    EXPECT_EQ(gCalls[0].trace.mIsSend, uFalse);
    EXPECT_EQ(gCalls[0].text, "TEXT");
    EXPECT_EQ(gCalls[0].msgId, req);

    // A request of an owner without handler is for the automatic answer.
    SipTrs* none = client(sipMethod_BYE);
    none->mUserType = sipUserType_RegCore;
    // Any result but OK tells the caller that nobody took the request, so that it can be answered
    // by the stack. The call count does not change.
    EXPECT_NE(te->mRecvCallBack(none->mTrsIdx, req, i, (xc8*)"T", 1), sipRtn_OK);
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST_F(TrsTest, UnusualTraceHandlerIsKept)
{
    start();
    SipUnusualTraceFn fn = nullptr;
    // Before a handler is set the getter reports NotExist, so a caller can tell an unset handler
    // from a bad entity, which gives InternalErr.
    EXPECT_EQ(sipGetUnusualTraceFn(ent, &fn), sipRtn_NotExist);
    EXPECT_EQ(sipGetUnusualTraceFn(nullptr, &fn), sipRtn_InternalErr);
    auto h = [](SipEntity*, SipTraceInfo) {};
    ASSERT_EQ(sipSetUnusualTraceFn(ent, h), sipRtn_OK);
    ASSERT_EQ(sipGetUnusualTraceFn(ent, &fn), sipRtn_OK);
    EXPECT_EQ(fn, (SipUnusualTraceFn)h);
}

} // namespace
