// Texts of the P-CSCF's contexts, one table: empty and zero records, the
// unknown enumerator texts, texts cut at their buffers, the IPsec keys never
// shown, the index entries' record lines, and stored counts beyond their
// arrays printed as stored while only the array's elements are read
// (records on the heap at their exact size, so a read past them is caught).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bcm/BcmPcscfCTX.h"
#include "BcmCtxTestUtil.h"

namespace {

using bcmtest::onHeap;

// Takes the array by reference so that N is its real size: text that is too long is cut to N-1
// characters and always ends in a zero. A pointer argument would not compile.
template <size_t N>
void set(xc8 (&field)[N], const char* s)
{
    snprintf(field, N, "%s", s);
}

// Unlike set(), this writes every byte and leaves no terminating zero. The "full" cases use it to
// check that printing stays bounded when a field has no end mark.
template <size_t N>
void fill(xc8 (&field)[N], char c)
{
    memset(field, c, N);
}

// The record is zeroed first, so the members not set here have a known value when the address is
// printed or copied into a context.
SipAddress addr(const char* host, xui16 port)
{
    SipAddress a;
    memset(&a, 0, sizeof(a));
    a.mHost.mType = sipHostType_IPv4;
    set(a.mHost.mValue, host);
    a.mPort = port;
    return a;
}

// The result is copied into a std::string before buf goes out of scope, so callers may keep it.
std::string sipAddr(SipAddress a)
{
    xc8 buf[256];
    return STR_SipAddress(&a, buf, sizeof(buf));
}

// Text of an address whose three parts are all empty: the labels stay, each with nothing after its
// colon.
const char* const kZeroAddr = "userinfo: domain: phone-context:";
// Has to outlive the test's loop, because some cases keep only its c_str() as their exact text.
// The roaming flag has no label in it.
const std::string kZeroNrc = std::string("mEmergencyCallFlag:F mChgFlag:F mChgToFlag:F mChgCgFlag:F mChgCdAddr:") +
                             kZeroAddr + " mChgToAddr:" + kZeroAddr + " mChgCgAddr:" + kZeroAddr;
// Set as plain text into the key fields, then searched for in the printed context, where neither
// may turn up.
const char* const kIK = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char* const kCK = "00112233445566778899aabbccddeeff";

// One row of the table. Rows are filled by position, so the order of the fields matters. The
// checks add up: a row may give an exact text, a length and fragments together, and an unused
// check is switched off by an empty list, -1 or null.
struct Case {
    const char*                  name;
    // Runs only when the loop reaches the row, so each record is built and printed under that
    // row's trace name.
    std::function<std::string()> text;
    // The loop is stricter than presence: it wants exactly one occurrence, so a label printed
    // twice fails as well.
    std::vector<std::string>     has;   // each somewhere in the text
    std::vector<std::string>     lacks; // none anywhere
    // Counts characters without the final zero, so a text cut at a 4096-byte buffer is 4095 long.
    long                         len;   // -1: any
    // Only the pointer is kept, so it must refer to a literal or to a string that lives until the
    // loop ends.
    const char*                  exact; // null: any
};

// Prints a copy of rec through the index entry's own mPrint, to test the dump of a whole entry
// rather than the record's STR_ text.
std::string puidEntry(const BcmPPuid2Bind& rec)
{
    static BcmPPuidHashMgr_2_Entry e;
    // The entry is static and keeps its content between calls, so it is cleared each time to keep
    // links and padding from an earlier call out of the dump.
    memset(&e, 0, sizeof(e));
    e.mObj = rec;
    xc8 buf[1024];
    // EXPECT_GT does not stop the function, so the text is still returned and the row's own checks
    // run too.
    EXPECT_GT(e.mPrint(buf, sizeof(buf), 0), 0u);
    return buf;
}

// The record stays all zero because its content does not matter: at 2216 bytes it is over the
// dump's 2048 limit, and the row expects a "too big" line in place of the bytes.
std::string assocEntry()
{
    static BcmPIPAssocHashMgr_2_Entry e;
    memset(&e, 0, sizeof(e));
    xc8 buf[1024];
    EXPECT_GT(e.mPrint(buf, sizeof(buf), 0), 0u);
    return buf;
}

TEST(PcscfCtxStr, Texts)
{
    // Built with sipAddr(), so the row that uses it checks labels, order and separators but not
    // how an address itself is formatted. It is declared before the table, which keeps a pointer
    // into it.
    const std::string assocTwo = "\tmUEAddr:" + sipAddr(addr("10.1.1.1", 5060)) +
                                 "\n\tmRmtAddr:" + sipAddr(addr("10.2.2.2", 6060)) + "\n\tmPAssocURICnt:0\n";
    const std::vector<Case> cases = {
        // --- number-routing result
        {"nrc null", [] { return std::string(STR_BcmPNrcRslt(nullptr)); }, {}, {}, -1, ""},
        {"nrc zero", [] { return std::string(STR_BcmPNrcRslt(onHeap<BcmPNrcRslt>(0).get())); }, {}, {}, -1,
         kZeroNrc.c_str()},
        {"nrc roaming only",
         [] {
             // The flag is set, yet the expected text is the one for a zero record: the roaming
             // flag is not printed.
             auto r = onHeap<BcmPNrcRslt>(0);
             r->mRoamingCallFlag = uTrue;
             return std::string(STR_BcmPNrcRslt(r.get()));
         },
         {}, {}, -1, kZeroNrc.c_str()},
        {"nrc three addresses",
         [] {
             auto r = onHeap<BcmPNrcRslt>(0);
             r->mEmergencyCallFlag = uTrue;
             // 7 has to print as T, so the flag's text must depend on being nonzero and not on one
             // particular value.
             r->mChgCgFlag = (Boolean)7;
             set(r->mChgCdAddr.mUserInfo, "1001");
             set(r->mChgToAddr.mDomain, "to.example");
             set(r->mChgCgAddr.mPhoneContext, "+82");
             // Each address has a different part filled, and the expected fragments run on into
             // the next label, so a value printed under the wrong address or part is noticed.
             return std::string(STR_BcmPNrcRslt(r.get()));
         },
         {"mEmergencyCallFlag:T mChgFlag:F mChgToFlag:F mChgCgFlag:T",
          " mChgCdAddr:userinfo:1001 domain: phone-context: mChgToAddr:",
          " mChgToAddr:userinfo: domain:to.example phone-context: mChgCgAddr:",
          " mChgCgAddr:userinfo: domain: phone-context:+82"},
         {"mRoamingCallFlag"},
         -1,
         nullptr},

        // --- call context and its flags
        {"call null", [] { return std::string(STR_BcmPCallCTX(nullptr)); }, {}, {}, -1, ""},
        {"call zero", [] { return std::string(STR_BcmPCallCTX(onHeap<BcmPCallCTX>(0).get())); },
         {"\tmUsed:F\n", "\n\tmUserBindId:0x0(0)\n", "\n\tmNrcRslt:" + kZeroNrc + "\n",
          "mNeedToReport_mIncAddr:F\tmNeedToReport_mOgtAddr:F", "\n\t\tattempt:-\n\t\tsetup:-\n\t\talert:-"
                                                                "\n\t\tanswer:-\n\t\trelease:-\n",
          "\n\tmLegId(term:0x0 orig:0x0)\n", "\n\tmRxAbortCause:0\n",
          "\n\t[volatile data] mSipMsgId:0x0 mLeg:LEG_TYPE_term\n", "mIsNrcQuery:F"},
         {":T"},
         -1,
         nullptr},
        {"call fields by label",
         [] {
             auto c = onHeap<BcmPCallCTX>(0);
             set(c->mIncAddr.mDomain, "inc.example");
             set(c->mOgtAddr.mDomain, "ogt.example");
             set(c->mCallingURI, "sip:caller@example");
             // The id is printed in both bases: 0x1f must come out as 0x1f(31).
             c->mUserBindId = 0x1f;
             // The two legs get different ids so that swapped labels would show.
             c->mLegId[LEG_TYPE_term] = 0xa;
             c->mLegId[LEG_TYPE_orig] = 0xb;
             // A negative cause must keep its sign and print as -3, not as a large unsigned
             // number.
             c->mRxAbortCause = (CscfRxACause)-3;
             c->mSipEvt.mSipMsgId = 0x77;
             c->mSipEvt.mLeg = LEG_TYPE_orig;
             set(c->mLocalSdp, "v=0\r\n");
             // The line end inside the SDP is expected as the visible characters \r\n, which keeps
             // the field on one line of the text.
             return std::string(STR_BcmPCallCTX(c.get()));
         },
         {"\n\tmIncAddr:Domain(inc.example)", "\n\tmOgtAddr:Domain(ogt.example)", "\tmCallingURI:sip:caller@example",
          "mUserBindId:0x1f(31)", "mLegId(term:0xa orig:0xb)", "mRxAbortCause:-3",
          "mSipMsgId:0x77 mLeg:LEG_TYPE_orig\n", "\n\tmLocalSdp:v=0\\r\\n\n\tmRemoteSdp:\n"},
         {},
         -1,
         nullptr},
        {"call leg 2",
         [] {
             // 2 is neither the term nor the orig leg, so the fallback text must appear instead of
             // a name.
             auto c = onHeap<BcmPCallCTX>(0);
             c->mSipEvt.mLeg = (B_legType)2;
             return std::string(STR_BcmPCallCTX(c.get()));
         },
         {"mLeg:unknown B_legType\n"}, {}, -1, nullptr},
        {"call full first SDP",
         [] {
             // The first SDP alone uses up the rest of the buffer: the text ends at 4095
             // characters, before the mRemoteSdp label is reached.
             auto c = onHeap<BcmPCallCTX>(0);
             fill(c->mLocalSdp, 'x');
             return std::string(STR_BcmPCallCTX(c.get()));
         },
         {"\n\tmLocalSdp:xxxx"}, {"mRemoteSdp"}, 4095, nullptr},
        {"call flags all set",
         [] {
             // Setting all bits turns on the unprinted ones too. No F may remain, and mPlayAnnm
             // and mReserved must still be absent from the text.
             BcmPCallFlags f;
             memset(&f, 0xff, sizeof(f));
             return std::string(STR_BcmPCallFlags(f));
         },
         {"mIsNrcQuery:T mIsAuthUser:T", "\nmRecvOffer:T", "\nmIsNotiStartCDR:T", "mEOC:T"},
         {":F", "mPlayAnnm", "mReserved"},
         -1,
         nullptr},

        // --- subscription context and its flags
        {"subs null", [] { return std::string(STR_BcmPSubsCTX(nullptr)); }, {}, {}, -1, ""},
        {"subs zero", [] { return std::string(STR_BcmPSubsCTX(onHeap<BcmPSubsCTX>(0).get())); },
         {"\tmUsed:F\n", "mUserBindId:0x0(0)", "\n\tmNrcRslt:" + kZeroNrc + "\n", "\n\tmLegId:0x0\n",
          "\n\tmTrTime:\n\t\tstart:-\n\t\tend:-\n", "\n\tmFlags:mIsNrcQuery:F mNeedSyncFS:F mNeedToReSubs:F mIsTrc:F\n"},
         {"mEvent", "mTrcJobs"},
         -1,
         nullptr},
        {"subs flags bit 3",
         [] {
             // With a single bit set and an exact text, a flag read from the wrong bit would show
             // up as a T under another label.
             BcmPSubsFlags f;
             memset(&f, 0, sizeof(f));
             f.mIsTrc = 1;
             return std::string(STR_BcmPSubsFlags(f));
         },
         {}, {}, -1, "mIsNrcQuery:F mNeedSyncFS:F mNeedToReSubs:F mIsTrc:T"},

        // --- binding context and its flags
        {"bind null", [] { return std::string(STR_BcmPBindCTX(nullptr)); }, {}, {}, -1, ""},
        {"bind flags QM and trace only",
         [] {
             // Both flags set here are missing from the expected text, which lists seven others,
             // all F. It shows that these two are left out of the print.
             BcmPBindFlags f;
             memset(&f, 0, sizeof(f));
             f.mQmAuthed = 1;
             f.mIsTrc = 1;
             return std::string(STR_BcmPBindFlags(f));
         },
         {}, {},
         -1,
         "mAorInAssocURI:F mIns2SipLD:F mIsVDNRegi:F mRegistered:F mIsSynced:F mLoadFromBackup:F mNotiReg2Sld:F"},
        {"bind unknown states, keys hidden",
         [] {
             // Two states lie outside the named values while the old IPsec state is a valid one,
             // so the fallback must apply to each field by itself. The short fragment "0f1e2d"
             // among the unwanted texts also catches a key that is printed only in part.
             auto b = onHeap<BcmPBindCTX>(0);
             b->mBindState = (BcmPRegState)7;
             b->mIPSecState = secState_MAX;
             b->mOldIPSecState = secState_PROTECTED;
             set(b->mIK, kIK);
             set(b->mCK, kCK);
             // This flag prints as a number, 1 or 0, and not as T or F like the flag texts.
             b->mClient.mUsed = uTrue;
             return std::string(STR_BcmPBindCTX(b.get()));
         },
         {"\tmBindState:unknown BcmPRegState\n", "\n\tmIPSecState:unknown SecState\n",
          "\n\tmOldIPSecState:secState_PROTECTED\n", "\n\tmIK:****\tmCK:****\n", "\n\tmInitRegiTime:-\n",
          "\n\tmLastRegiTime:-\n", "\n\tmClient.mUsed:1\n\tmServer.mUsed:0\n", "\n\tmPAssocURICnt:0\n"},
         {kIK, kCK, "0f1e2d", "mPAssocURI("},
         -1,
         nullptr},
        {"bind state names, empty keys",
         [] {
             // The keys stay empty here, and an empty key prints as nothing, so the mask tells a
             // reader that a key is present. The old IPsec state is left at zero, which prints as
             // secState_UNPROTECTED.
             auto b = onHeap<BcmPBindCTX>(0);
             b->mBindState = bcmPRegState_Deregistering;
             b->mIPSecState = secState_ERROR;
             return std::string(STR_BcmPBindCTX(b.get()));
         },
         {"\tmBindState:bcmPRegState_Deregistering\n", "\n\tmIPSecState:secState_ERROR\n",
          "\n\tmOldIPSecState:secState_UNPROTECTED\n", "\n\tmIK:\tmCK:\n"},
         {"****"},
         -1,
         nullptr},
        {"bind two associated URIs",
         [] {
             auto b = onHeap<BcmPBindCTX>(0);
             b->mPAssocURICnt = 2;
             set(b->mPAssocURI[0], "sip:one@example");
             set(b->mPAssocURI[1], "tel:+1234");
             std::string s = STR_BcmPBindCTX(b.get());
             // Compares only the tail from the last mDestHost label. If that label were missing,
             // rfind would give npos and substr would throw, which fails the test.
             return s.substr(s.rfind("\n\tmDestHost:"));
         },
         {}, {}, -1, "\n\tmDestHost:\n\tmPAssocURI( sip:one@example tel:+1234 )\n"},
        {"bind count 255 reads 16 URIs",
         [] {
             auto b = onHeap<BcmPBindCTX>(0);
             // The stored count must print as 255 while the list stops at u15. The marker put in
             // mPZQUEIP is wanted exactly once, under its own label, so a list that ran on into
             // that field would fail.
             b->mPAssocURICnt = 255;
             for (int i = 0; i < 16; ++i)
                 snprintf(b->mPAssocURI[i], sizeof(CscfURI), "u%d", i);
             set(b->mPZQUEIP, "pzq-after-the-array");
             return std::string(STR_BcmPBindCTX(b.get()));
         },
         {"\n\tmPAssocURICnt:255\n", "\tmPAssocURI( u0 u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u14 u15 )\n",
          "pzq-after-the-array"},
         {},
         -1,
         nullptr},
        {"bind full text",
         [] {
             // All these fields lack a terminating zero, and the whole text must still stop at
             // 2047 characters. The masked keys come before the cut, and no run of key characters
             // may appear.
             auto b = onHeap<BcmPBindCTX>(0);
             fill(b->mAor, 'a');
             fill(b->mPrid, 'p');
             fill(b->mContact, 'c');
             fill(b->mUaInfo, 'u');
             fill(b->mServiceRte, 'r');
             fill(b->mIK, 'k');
             fill(b->mCK, 'k');
             b->mPAssocURICnt = 16;
             for (auto& u : b->mPAssocURI)
                 fill(u, 'z');
             return std::string(STR_BcmPBindCTX(b.get()));
         },
         {"\n\tmIK:****\tmCK:****\n"}, {"kkkk"}, 2047, nullptr},

        // --- public-identity index
        {"puid null", [] { return std::string(STR_BcmPPuid2Bind(nullptr)); }, {}, {}, -1, ""},
        {"puid count 0", [] { return std::string(STR_BcmPPuid2Bind(onHeap<BcmPPuid2Bind>(0).get())); }, {}, {}, -1,
         "mBindCnt:0 "},
        {"puid two ids",
         [] {
             auto p = onHeap<BcmPPuid2Bind>(0);
             p->mBindCnt = 2;
             // Ids print in hex: 26 as 0x1a and 43 as 0x2b.
             p->mBindIdList[0] = 26;
             p->mBindIdList[1] = 43;
             return std::string(STR_BcmPPuid2Bind(p.get()));
         },
         {}, {}, -1, "mBindCnt:2 ( 0x1a 0x2b )"},
        {"puid count 255 reads 5 ids",
         [] {
             auto p = onHeap<BcmPPuid2Bind>(0);
             p->mBindCnt = 255;
             // Ids near the top of the 64-bit range, ending in f0 to f4, show that all sixteen hex
             // digits are kept.
             for (int i = 0; i < 5; ++i)
                 p->mBindIdList[i] = 0xfffffffffffffff0ull + (xui64)i;
             return std::string(STR_BcmPPuid2Bind(p.get()));
         },
         {}, {}, -1,
         "mBindCnt:255 ( 0xfffffffffffffff0 0xfffffffffffffff1 0xfffffffffffffff2 0xfffffffffffffff3 "
         "0xfffffffffffffff4 )"},
        {"puid entry dump",
         [] {
             BcmPPuid2Bind r;
             // The dump shows raw bytes, padding included, so the record is zeroed to make the
             // text repeatable. Its 48 bytes are 8 for the count with padding and five ids of 8,
             // printed 20 to a line as 20, 20 and 8. The low byte comes first, so 26 reads
             // 1a000000 00000000.
             memset(&r, 0, sizeof(r));
             r.mBindCnt = 2;
             r.mBindIdList[0] = 26;
             r.mBindIdList[1] = 43;
             return puidEntry(r);
         },
         {"<name2(BcmPPuidHashMgr,_2_)Entry> Size[80]\n",
          "     (BcmPPuid2Bind)mObj Hex Dump Size =   48\n02000000 00000000 1a000000 00000000 2b000000 \n"
          "00000000 00000000 00000000 00000000 00000000 \n00000000 00000000\n     mNextID = "},
         {},
         -1,
         nullptr},

        // --- UE-address association index
        {"assoc null", [] { return std::string(STR_BcmPIPAssocInfo(nullptr)); }, {}, {}, -1, ""},
        {"assoc two addresses, no URIs",
         [] {
             // The URI count stays 0, so the text ends after the count line with no mPAssocURI(
             // list.
             auto a = onHeap<BcmPIPAssocInfo>(0);
             a->mUEAddr = addr("10.1.1.1", 5060);
             a->mRmtAddr = addr("10.2.2.2", 6060);
             return std::string(STR_BcmPIPAssocInfo(a.get()));
         },
         {}, {}, -1, assocTwo.c_str()},
        {"assoc 16 long URIs",
         [] {
             auto a = onHeap<BcmPIPAssocInfo>(0);
             // The count is valid, but the URIs are too long for the text: it stops at 511
             // characters, inside the list, so the closing bracket must be absent.
             a->mPAssocURICnt = 16;
             for (auto& u : a->mPAssocURI)
                 fill(u, 'w');
             return std::string(STR_BcmPIPAssocInfo(a.get()));
         },
         {"\tmPAssocURI( wwww"}, {" )\n"}, 511, nullptr},
        {"assoc count 255 reads 16 URIs",
         [] {
             auto a = onHeap<BcmPIPAssocInfo>(0);
             // The same rule as for the binding context: 255 is printed as stored, and the list
             // closes after the sixteenth URI.
             a->mPAssocURICnt = 255;
             for (int i = 0; i < 16; ++i)
                 snprintf(a->mPAssocURI[i], sizeof(CscfURI), "u%d", i);
             return std::string(STR_BcmPIPAssocInfo(a.get()));
         },
         {"\n\tmPAssocURICnt:255\n\tmPAssocURI( u0 u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u14 u15 )\n"},
         {},
         -1,
         nullptr},
        {"assoc entry dump", [] { return assocEntry(); },
         {"<name2(BcmPIPAssocHashMgr,_2_)Entry> Size[2248]\n", "\n      Size(2216) is too big(>= 2048)\n"},
         {"Hex Dump"},
         -1,
         nullptr},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure reported below, as all rows share the same few check
        // lines.
        SCOPED_TRACE(c.name);
        std::string s = c.text();
        // Every check is an EXPECT, so one mismatch does not hide the others in this row or stop
        // the rows that follow.
        if (c.exact != nullptr) {
            EXPECT_EQ(s, c.exact);
        }
        if (c.len >= 0) {
            EXPECT_EQ((long)s.size(), c.len);
        }
        for (const std::string& h : c.has)
            EXPECT_EQ(utCount(s, h), 1u) << "wanted once: [" << h << "] in [" << s << "]";
        for (const std::string& l : c.lacks)
            EXPECT_EQ(s.find(l), std::string::npos) << "unwanted: [" << l << "] in [" << s << "]";
    }
}

} // namespace
