// The cscfDH accessors of the system-parameter segment and the printed form
// of its tables.
#include <vector>

#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

// Drives the cscfDH accessors against a shared-memory segment and checks their results, error
// texts and change notices. The fixture attaches the segment, opens its tables and registers a
// recorder that appends notices to this vector. Tests call an accessor, then read the vector or
// the text in errorData; both are global, so they are cleared before use. The id tables share one
// generic check driven by function pointers, while searches, composite keys and capacity have
// tests of their own. The last two tests skip the fixture: one works without opened tables, the
// other leaves the segment to a second process.
std::vector<GenShmChgInfo> gNotices;

// The notice arrives as an untyped pointer and is copied by value, so the vector does not depend
// on how long p stays valid.
Boolean recordNotice(void*, void* p)
{
    gNotices.push_back(*static_cast<GenShmChgInfo*>(p));
    return uTrue;
}

// A segment this process created and completed, on a node of one local
// cluster (id 1); every table reports to the recorder.
class Access : public ::testing::Test {
protected:
    // The key base differs from the 0x5C0E0200 and 0x5C0E0300 used by the tests without this
    // fixture, so their nodes do not start from the same base.
    explicit Access(key_t base = 0x5C0E0100) : node(base) {}
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        // A failed ASSERT in SetUp keeps gtest from running the test body, which reads gSysParaShm
        // without checking it.
        ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
        // The table pointers used below need this call after the attach; AccessNoSegment shows
        // that accessors find no cluster while the tables are unopened.
        ccOpenSysParaShm();
        gSysParaShm->mSetInitComplete();
        T_SysParaShm* s = gSysParaShm;
        // Notices are registered per table and per cluster, here cluster 1. checkIdFamily expects
        // exactly three notices, so a table newly passed to it needs a registration here too.
        s->mR_SYSTEM_INFOUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_TIMER_INFOUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_AUTH_DATAUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_LD_INFOUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_OVLD_CONFUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_NUM_PLANUId->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_HOME_DOMAINHash->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        s->mR_DIA_PEERHash->mChgNtfyUser(1u, recordNotice, nullptr, nullptr);
        // Tests such as NullRecordsAndPartsWithoutNotice expect an empty vector without clearing
        // it first, so whatever set-up recorded is dropped here.
        gNotices.clear();
        errorData.string[0] = '\0';
    }
    void TearDown() override { dropSysParaShm(); }
    static std::string err() { return errorData.string; }

    // Members are built in order of declaration and destroyed in reverse, so sleeps exists before
    // node and is still there while node is torn down.
    Sleeps sleeps;
    Node   node;
};

template <class R>
R blank()
{
    R r;
    // Zeroing the whole record gives unset fields and padding a fixed value, which matters because
    // rows and keys are compared and stored as bytes. R must therefore stay a plain data type.
    memset(&r, 0, sizeof(r));
    // Cluster 1 is the local cluster of the fixture and the one the recorder is registered for.
    r.VCID = 1;
    return r;
}

// The V6 address and domain stay zeroed; LoadDistributorSearches fills them in one row to show
// that the searches ignore them.
R_CSCF_LD_INFO ldInfo(B_sysType t, const char* domain, const char* ip)
{
    auto r = blank<R_CSCF_LD_INFO>();
    r.C_SYS_TYPE = t;
    putText(r.C_SYSTEM_DOMAIN, domain);
    putText(r.C_IP, ip);
    r.C_PORT = 5060;
    return r;
}

// System type and identity together form the key of the row, so two peers may share an identity
// under different system types. The flag is stored as given, which lets a test pass a value other
// than uTrue or uFalse.
R_CSCF_DIA_PEER diaPeer(const char* identity, B_sysType st, B_diaPeerType pt, Boolean defRoute = uFalse)
{
    auto r = blank<R_CSCF_DIA_PEER>();
    putText(r.C_IDENTITY, identity);
    r.C_SYS_TYPE = st;
    r.C_PEER_TYPE = pt;
    r.C_IS_DEFAULT_ROUTING = defRoute;
    putText(r.C_REALM, "example.net");
    return r;
}

// The four accessors of one id table, the record made for a key and a
// field that tells two versions of a row apart.
template <class X, class K>
struct IdFamily {
    const char* name;
    // K is the key type of the accessor itself, an enum, xui16 or xui32; checkIdFamily counts in
    // xui32 and casts at each call.
    X* (*get)(K);
    Boolean (*set)(X*);
    Boolean (*del)(K);
    Boolean (*chg)(K, X*);
    // A plain function pointer, so the lambdas passed for it must not capture anything.
    X (*make)(xui32 key, xui32 version);
    xui32 (*version)(const X*);
};

// Takes one row through set, refused set, change and delete, with a refused change and a refused
// delete in between. Both key and key + 1 must be inside the table's range and free at the start;
// otherwise the expected "Not Used" would be a range error or the first set would fail.
template <class X, class K>
void checkIdFamily(const IdFamily<X, K>& f, xui32 key)
{
    SCOPED_TRACE(f.name);
    X v1 = f.make(key, 1), v2 = f.make(key, 2);
    gNotices.clear();
    ASSERT_EQ(f.set(&v1), uTrue) << errorData.string;
    X* row = f.get((K)key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(f.version(row), 1u);
    // A set on a used row is refused rather than treated as an update, and the stored row must
    // still show version 1 afterwards.
    EXPECT_EQ(f.set(&v2), uFalse);
    EXPECT_EQ(std::string(errorData.string), "mEle[" + std::to_string(key) + "] is Already used");
    EXPECT_EQ(f.version(row), 1u);
    ASSERT_EQ(f.chg((K)key, &v2), uTrue);
    EXPECT_EQ(f.version(row), 2u); // the same pointer shows the change

    // The record carries key + 1 as well, because the numbering plan reads its key from the record
    // and not from the argument. A change must not create the row it misses.
    X other = f.make(key + 1, 3);
    EXPECT_EQ(f.chg((K)(key + 1), &other), uFalse);
    EXPECT_STREQ(errorData.string, "Not Used");
    EXPECT_EQ(f.get((K)(key + 1)), nullptr);

    ASSERT_EQ(f.del((K)key), uTrue);
    EXPECT_EQ(f.get((K)key), nullptr);
    // The second delete finds the row already free and must report that instead of succeeding
    // quietly.
    EXPECT_EQ(f.del((K)key), uFalse);
    EXPECT_STREQ(errorData.string, "Not Used");
    // Six writing calls were made and three were refused; the refused ones must leave no notice,
    // so one each for set, change and delete remains, in that order.
    ASSERT_EQ(gNotices.size(), 3u);
    EXPECT_EQ(gNotices[0].mOp, genShmOp_Set);
    EXPECT_EQ(gNotices[1].mOp, genShmOp_Update);
    EXPECT_EQ(gNotices[2].mOp, genShmOp_Reset);
    for (const GenShmChgInfo& n : gNotices) {
        EXPECT_EQ(n.mIndex, key);
        EXPECT_EQ(n.mClustId, 1u);
    }
}

} // namespace

TEST_F(Access, IdTablesGetSetDelChg)
{
    // The version is kept as text in C_VALUE: version 2 is stored as "2" and read back with atoi.
    checkIdFamily(IdFamily<R_CSCF_SYSTEM_INFO, B_systemInfoType>{
                      "system information", cscfDHGetSystemInfo, cscfDHSetSystemInfo, cscfDHDelSystemInfo,
                      cscfDHChgSystemInfo,
                      [](xui32 k, xui32 v) { return sysInfo((xi32)k, std::to_string(v).c_str()); },
                      [](const R_CSCF_SYSTEM_INFO* r) { return (xui32)atoi(r->C_VALUE); }},
                  systemInfoType_use100Reinvite);
    checkIdFamily(IdFamily<R_CSCF_TIMER_INFO, B_TimerType>{
                      "timers", cscfDHGetTimerInfo, cscfDHSetTimerInfo, cscfDHDelTimerInfo, cscfDHChgTimerInfo,
                      [](xui32 k, xui32 v) {
                          auto r = blank<R_CSCF_TIMER_INFO>();
                          r.C_TIMER_ID = (B_TimerType)k;
                          r.C_VALUE = v;
                          return r;
                      },
                      [](const R_CSCF_TIMER_INFO* r) { return r->C_VALUE; }},
                  timerType_t1);
    // Key 18 makes key + 1 equal to 19, the last index of the range (0,19), so the miss is still
    // reported as "Not Used".
    checkIdFamily(IdFamily<R_CSCF_AUTH_DATA, xui32>{"authentication data", cscfDHGetAuthData, cscfDHSetAuthData,
                                                    cscfDHDelAuthData, cscfDHChgAuthData,
                                                    [](xui32 k, xui32 v) {
                                                        auto r = blank<R_CSCF_AUTH_DATA>();
                                                        r.C_AUTH_IDX = k;
                                                        snprintf(r.C_SIP_AUTH, sizeof(r.C_SIP_AUTH), "%u", v);
                                                        return r;
                                                    },
                                                    [](const R_CSCF_AUTH_DATA* r) { return (xui32)atoi(r->C_SIP_AUTH); }},
                  18);
    // The key is the system type itself: SysType_icscf is 2, so the unused neighbour tried by the
    // check is 3, SysType_scscf. The port serves as version.
    checkIdFamily(IdFamily<R_CSCF_LD_INFO, B_sysType>{"load distributor", cscfDHGetLDInfo, cscfDHSetLDInfo,
                                                      cscfDHDelLDInfo, cscfDHChgLDInfo,
                                                      [](xui32 k, xui32 v) {
                                                          auto r = ldInfo((B_sysType)k, "ld.example.net", "10.0.0.1");
                                                          r.C_PORT = v;
                                                          return r;
                                                      },
                                                      [](const R_CSCF_LD_INFO* r) { return r->C_PORT; }},
                  SysType_icscf);
    // The accessor takes a 16-bit key; the casts in checkIdFamily lose nothing for 7 and 8.
    checkIdFamily(IdFamily<R_CSCF_OVLD_CONF, xui16>{"overload", cscfDHGetOvldConf, cscfDHSetOvldConf,
                                                    cscfDHDelOvldConf, cscfDHChgOvldConf,
                                                    [](xui32 k, xui32 v) {
                                                        auto r = blank<R_CSCF_OVLD_CONF>();
                                                        r.C_HOST_ID = (xui16)k;
                                                        r.C_MAN_CPS = v;
                                                        return r;
                                                    },
                                                    [](const R_CSCF_OVLD_CONF* r) { return r->C_MAN_CPS; }},
                  7);
    // The numbering plan's Chg takes its key from the record.
    static Boolean (*chgNum)(xui32, R_CSCF_NUM_PLAN*) = [](xui32, R_CSCF_NUM_PLAN* r) { return cscfDHChgNumPlan(r); };
    checkIdFamily(IdFamily<R_CSCF_NUM_PLAN, xui32>{"numbering plan", cscfDHGetNumPlan, cscfDHSetNumPlan,
                                                   cscfDHDelNumPlan, chgNum,
                                                   [](xui32 k, xui32 v) {
                                                       auto r = blank<R_CSCF_NUM_PLAN>();
                                                       r.C_NUMPLAN_IDX = k;
                                                       // Alternates between the two lowest enum values, 1
                                                       // for version 1 and 0 for version 2, so a change
                                                       // touches this field besides the country code.
                                                       r.C_REQURI_NUM_TYPE = (B_numPlanType)(v % 2);
                                                       snprintf(r.C_COUNTRY_CODE, sizeof(r.C_COUNTRY_CODE), "%u", v);
                                                       return r;
                                                   },
                                                   [](const R_CSCF_NUM_PLAN* r) { return (xui32)atoi(r->C_COUNTRY_CODE); }},
                  3);
}

TEST_F(Access, IdRangesAndMisses)
{
    auto np = blank<R_CSCF_NUM_PLAN>();
    np.C_NUMPLAN_IDX = 3;
    ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
    EXPECT_NE(cscfDHGetNumPlan(3), nullptr);
    // A free row inside the range and an index outside it both give a null pointer; just the error
    // text tells them apart.
    EXPECT_EQ(cscfDHGetNumPlan(4), nullptr);
    EXPECT_EQ(err(), "ele(4) is Not Used");
    // Ten rows are numbered 0 to 9, so 10 is the first index past the end.
    EXPECT_EQ(cscfDHGetNumPlan(10), nullptr);
    EXPECT_EQ(err(), "Out of Range uid(10)/(0,9)");

    auto ad = blank<R_CSCF_AUTH_DATA>();
    ad.C_AUTH_IDX = 0; // row 0 in use: a wrapped key must not reach it
    ASSERT_EQ(cscfDHSetAuthData(&ad), uTrue);
    // The unsigned key is taken as a signed 32-bit index: 2147483648 becomes -2147483648 and fails
    // the lower bound. With a check of the upper bound alone it would pass.
    EXPECT_EQ(cscfDHGetAuthData(2147483648u), nullptr);
    EXPECT_EQ(err(), "Out of Range uid(-2147483648)/(0,19)");
    // 4294967295 becomes -1 in the same way, the value nearest to row 0 from below.
    EXPECT_EQ(cscfDHGetAuthData(4294967295u), nullptr);

    // The enum type does not limit the key, so both ends of the range are tried: -1 just below it
    // and 50 just above.
    EXPECT_EQ(cscfDHGetSystemInfo((B_systemInfoType)-1), nullptr);
    EXPECT_EQ(err(), "Out of Range uid(-1)/(0,49)");
    EXPECT_EQ(cscfDHGetSystemInfo((B_systemInfoType)50), nullptr);
    EXPECT_EQ(err(), "Out of Range uid(50)/(0,49)");
    R_CSCF_SYSTEM_INFO r = sysInfo(50, "x");
    // Here the key comes from the record, and the text of a refused set names the index without
    // the range.
    EXPECT_EQ(cscfDHSetSystemInfo(&r), uFalse);
    EXPECT_EQ(err(), "Out of Range uid(50)");
    // Counts the rows held in cluster 1, to show that the refused set did not claim one.
    EXPECT_EQ(gSysParaShm->mR_SYSTEM_INFOUId->mGetHoldEleNum(1), 0u);

    // The 16-bit host id is widened without sign.
    auto ov = blank<R_CSCF_OVLD_CONF>();
    // Widened without sign, 0xFFFF is 65535; with sign extension it would turn up as -1 in the
    // text.
    ov.C_HOST_ID = 0xFFFF;
    EXPECT_EQ(cscfDHSetOvldConf(&ov), uFalse);
    EXPECT_EQ(err(), "Out of Range uid(65535)");
}

TEST_F(Access, NullRecordsAndPartsWithoutNotice)
{
    EXPECT_EQ(cscfDHSetSystemInfo(nullptr), uFalse);
    // The text names the table operation beneath the accessor, mSet for a set and mModify for a
    // change, so it also shows which of them was reached.
    EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mSet()");
    EXPECT_EQ(cscfDHChgTimerInfo(timerType_t1, nullptr), uFalse);
    EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");
    EXPECT_EQ(cscfDHSetNumPlan(nullptr), uFalse);
    EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mSet()");
    // This accessor has to read the key out of the record, so a null record must be caught before
    // that read.
    EXPECT_EQ(cscfDHChgNumPlan(nullptr), uFalse);
    EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mModify()");
    EXPECT_EQ(cscfDHSetHomeDomain(nullptr), uFalse);
    EXPECT_EQ(cscfDHChgDiaPeer(nullptr), uFalse);
    // None of the refused calls above may have reached the recorder, although it is registered for
    // these tables.
    EXPECT_TRUE(gNotices.empty());
    EXPECT_EQ(gSysParaShm->mR_NUM_PLANUId->mGetHoldEleNum(1), 0u);

    // No change function: the write still succeeds.
    ASSERT_EQ(gSysParaShm->mR_OVLD_CONFUId->mChgNtfyUser(1u, nullptr, nullptr, nullptr), uTrue);
    auto ov = blank<R_CSCF_OVLD_CONF>();
    ov.C_HOST_ID = 2;
    ASSERT_EQ(cscfDHSetOvldConf(&ov), uTrue);
    ASSERT_EQ(cscfDHDelOvldConf(2), uTrue);
    EXPECT_EQ(cscfDHGetOvldConf(2), nullptr);
    EXPECT_TRUE(gNotices.empty());
}

TEST_F(Access, LoadDistributorSearches)
{
    // Rows 2 and 3 share a domain on purpose, so that a search by domain has two candidates.
    R_CSCF_LD_INFO rows[] = {ldInfo(SysType_pcscf, "pcscf.example.net", "10.0.0.1"),
                             ldInfo(SysType_icscf, "icscf.example.net", "10.0.0.2"),
                             ldInfo(SysType_scscf, "icscf.example.net", "10.0.0.3"),
                             ldInfo(SysType_bgcf, "bgcf.example.net", "10.0.0.4")};
    // The address and domain searched for below stand in the V6 fields of this row alone, so a
    // search that also looked there would return it.
    putText(rows[3].C_IP_V6, "10.0.0.9");
    putText(rows[3].C_SYSTEM_DOMAIN_V6, "v6.example.net");
    for (auto& r : rows)
        ASSERT_EQ(cscfDHSetLDInfo(&r), uTrue);

    R_CSCF_LD_INFO* f = cscfDHGetLDInfoByDomain("icscf.example.net");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->C_SYS_TYPE, SysType_icscf); // the lower id
    // Domains are compared as exact bytes: a different case or a mere prefix finds nothing.
    EXPECT_EQ(cscfDHGetLDInfoByDomain("Icscf.Example.net"), nullptr);
    EXPECT_EQ(cscfDHGetLDInfoByDomain("icscf.example"), nullptr);
    EXPECT_EQ(cscfDHGetLDInfoByDomain("v6.example.net"), nullptr);
    EXPECT_EQ(cscfDHGetLDInfoByIp("10.0.0.9"), nullptr);
    f = cscfDHGetLDInfoByIp("10.0.0.3");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->C_SYS_TYPE, SysType_scscf);
    // A null address is answered like an unknown one.
    EXPECT_EQ(cscfDHGetLDInfoByIp(nullptr), nullptr);

    // A search resets the caller's own walk of the part.
    R_CSCF_LD_INFOShmUId* t = gSysParaShm->mR_LD_INFOUId;
    R_CSCF_LD_INFO*       row = nullptr;
    xi32                  uid = -1;
    // The searches use the same rewind and next calls on the part as this walk, so the position is
    // shared. Code that calls a search inside its own loop may see rows twice or miss some.
    ASSERT_EQ(t->mRewind(1), uTrue);
    ASSERT_EQ(t->mNext(1, &row, &uid), uTrue);
    ASSERT_EQ(t->mNext(1, &row, &uid), uTrue);
    EXPECT_EQ(uid, 2);
    // The search rewinds and stops at row 1, so the next step yields 2 again; undisturbed, the
    // walk would have gone on to 3.
    ASSERT_NE(cscfDHGetLDInfoByDomain("pcscf.example.net"), nullptr);
    ASSERT_EQ(t->mNext(1, &row, &uid), uTrue);
    EXPECT_EQ(uid, 2); // the walk went on behind row 1, where the search stopped
}

TEST_F(Access, HomeDomains)
{
    EXPECT_EQ(cscfDHGetDefDomain(), nullptr); // no item 1
    // The key is the domain text together with the index, so the same domain can stand in the
    // table twice, under 1 and 2.
    auto a = homeDomain("example.net", 1), b = homeDomain("example.net", 2), c = homeDomain("other.org", 3);
    for (auto* r : {&a, &b, &c})
        ASSERT_EQ(cscfDHSetHomeDomain(r), uTrue) << errorData.string;
    auto dup = homeDomain("example.net", 1);
    EXPECT_EQ(cscfDHSetHomeDomain(&dup), uFalse);
    // The key length of 66 is the 64-byte text plus the 16-bit index. rfind with position 0 tests
    // just the start of the text, since the rest is a dump of the key.
    EXPECT_EQ(err().rfind("Already data exist key len(66)(", 0), 0u) << err();

    // Item 2 is filled to show that some row in the table is not enough; the default domain is
    // read from item 1.
    R_CSCF_SYSTEM_INFO lead = sysInfo(2, "ioi");
    ASSERT_EQ(cscfDHSetSystemInfo(&lead), uTrue);
    EXPECT_EQ(cscfDHGetDefDomain(), nullptr); // still no item 1
    // The item now exists but names a domain without a row, which gives null as well.
    R_CSCF_SYSTEM_INFO def = sysInfo(systemInfoType_defHomeDomain, "nowhere.net");
    ASSERT_EQ(cscfDHSetSystemInfo(&def), uTrue);
    EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
    def = sysInfo(systemInfoType_defHomeDomain, "example.net");
    ASSERT_EQ(cscfDHChgSystemInfo(systemInfoType_defHomeDomain, &def), uTrue);

    // The first row in walk order, among the two of that text.
    R_CSCF_HOME_DOMAINShmHash* t = gSysParaShm->mR_HOME_DOMAINHash;
    // Hash order does not follow insertion, so the expected row is found by walking the table
    // instead of assuming index 1.
    t->mRewind(1, nullptr, 0);
    R_CSCF_HOME_DOMAIN* first = nullptr;
    void*               k;
    xui32               ks;
    R_CSCF_HOME_DOMAIN* o = nullptr;
    while (t->mNext(1, &k, &ks, &o)) {
        if (strcmp(o->C_DOMAIN, "example.net") == 0) {
            // The pointer is kept and compared by address, because both rows with this text would
            // pass a comparison of the domain.
            first = o;
            break;
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cscfDHGetDefDomain(), first);
    // Matching is by whole text: neither another case, nor a subdomain, nor a leading part finds
    // the row.
    EXPECT_EQ(cscfDHMatchDomain("example.net"), first);
    EXPECT_EQ(cscfDHMatchDomain("Example.net"), nullptr);
    EXPECT_EQ(cscfDHMatchDomain("ims.example.net"), nullptr);
    EXPECT_EQ(cscfDHMatchDomain("example"), nullptr);
    EXPECT_EQ(cscfDHGetDomain(3)->C_DOMAIN_SHM_IDX, 3);
    // 65539 cut to 16 bits would be 3, the index of an existing row, so the accessor must not
    // narrow its argument before comparing.
    EXPECT_EQ(cscfDHGetDomain(65536 + 3), nullptr);

    // Chg finds the entry by the record's own pair.
    auto moved = homeDomain("moved.net", 3);
    EXPECT_EQ(cscfDHChgHomeDomain("other.org", &moved), uFalse);
    EXPECT_EQ(err().rfind("No Data for key(", 0), 0u) << err();
    EXPECT_EQ(cscfDHChgHomeDomain(3u, &moved), uFalse);
    auto recd = homeDomain("other.org", 3);
    recd.C_DEF_AUTH_TYPE = 9;
    // The first argument matches no row, yet the change succeeds because the record's own pair
    // exists.
    EXPECT_EQ(cscfDHChgHomeDomain("anything", &recd), uTrue);
    EXPECT_EQ(cscfDHGetDomain(3)->C_DEF_AUTH_TYPE, 9u);

    // Only the first match goes.
    xui16 firstIdx = first->C_DOMAIN_SHM_IDX;
    ASSERT_EQ(cscfDHDelHomeDomain("example.net"), uTrue);
    // The twin row with the same text must survive, which shows in the different index.
    R_CSCF_HOME_DOMAIN* left = cscfDHMatchDomain("example.net");
    ASSERT_NE(left, nullptr);
    EXPECT_NE(left->C_DOMAIN_SHM_IDX, firstIdx);
    EXPECT_EQ(cscfDHDelHomeDomain("nowhere.net"), uFalse);
    ASSERT_EQ(cscfDHDelHomeDomain(3u), uTrue);
    EXPECT_EQ(cscfDHGetDomain(3), nullptr);

    // A 64-character domain fills the key's text field and still matches.
    std::string long64(64, 'd');
    auto        full = homeDomain(long64.c_str(), 4);
    ASSERT_EQ(cscfDHSetHomeDomain(&full), uTrue);
    EXPECT_NE(cscfDHMatchDomain(long64.c_str()), nullptr);
    // The 65-character text begins with the stored one; a comparison that stopped after 64
    // characters would wrongly match.
    EXPECT_EQ(cscfDHMatchDomain((long64 + "d").c_str()), nullptr);
    auto full2 = full;
    full2.C_DEF_AUTH_TYPE = 5;
    EXPECT_EQ(cscfDHChgHomeDomain(4u, &full2), uTrue);
}

TEST_F(Access, DiameterPeers)
{
    // The identity alone does not find a peer: the lookup with SysType_scscf below misses because
    // the system type is part of the key.
    auto hss = diaPeer("hss1.example.net", SysType_icscf, diaPeerType_HSS);
    ASSERT_EQ(cscfDHSetDiaPeer(&hss), uTrue);
    EXPECT_NE(cscfDHGetDiaPeer(SysType_icscf, "hss1.example.net"), nullptr);
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_scscf, "hss1.example.net"), nullptr);

    // A text over 64 characters is refused, not cut to a row it would match.
    std::string id64(64, 'p');
    auto        p64 = diaPeer(id64.c_str(), SysType_icscf, diaPeerType_HSS);
    ASSERT_EQ(cscfDHSetDiaPeer(&p64), uTrue);
    EXPECT_NE(cscfDHGetDiaPeer(SysType_icscf, id64.c_str()), nullptr);
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, (id64 + "x").c_str()), nullptr);
    EXPECT_EQ(err(), "too long key len(65)/(64)");
    // A delete that cut the text to 64 characters would remove the row stored just above, so the
    // row is looked up again afterwards.
    EXPECT_EQ(cscfDHDelDiaPeer(SysType_icscf, (id64 + "x").c_str()), uFalse);
    EXPECT_EQ(err(), "too long key len(65)/(64)");
    EXPECT_NE(cscfDHGetDiaPeer(SysType_icscf, id64.c_str()), nullptr);

    EXPECT_EQ(cscfDHDelDiaPeer(SysType_icscf, "absent.example.net"), uFalse);
    // The key is 68 bytes long: 64 of text and 4 for the system type. Start and end of the message
    // are checked apart, as the hex dump of the key lies between them.
    EXPECT_EQ(err().rfind("<GenShmHash::mDelete>key(Hex Len (68)", 0), 0u) << err();
    EXPECT_NE(err().find(") keysz(68) is NOT found."), std::string::npos);

    // The copy keeps system type and identity, so the change finds the same entry and replaces the
    // rest of the record, here the port.
    auto chg = hss;
    chg.C_PORT = 3869;
    ASSERT_EQ(cscfDHChgDiaPeer(&chg), uTrue);
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, "hss1.example.net")->C_PORT, 3869u);
    ASSERT_EQ(cscfDHDelDiaPeer(SysType_icscf, "hss1.example.net"), uTrue);
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, "hss1.example.net"), nullptr);
    EXPECT_EQ(ccGetDiaPeerShm(), static_cast<void*>(gSysParaShm->mR_DIA_PEERHash));
}

TEST_F(Access, DefaultRouteAndPeerList)
{
    Log log;
    // The overload is chosen by the second argument: a text looks up one row, a peer type collects
    // a list. With no match the list form gives null, not an empty list.
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, diaPeerType_HSS), nullptr); // empty table
    // The flag value 2 is neither uTrue nor uFalse, and the search must pass this row over: a
    // default route needs exactly uTrue.
    auto two = diaPeer("a.example.net", SysType_icscf, diaPeerType_HSS, (Boolean)2);
    auto one = diaPeer("b.example.net", SysType_icscf, diaPeerType_HSS, uTrue);
    auto cdf = diaPeer("c.example.net", SysType_icscf, diaPeerType_CDF, uTrue);
    auto hss = diaPeer("d.example.net", SysType_icscf, diaPeerType_HSS);
    for (auto* r : {&two, &one, &cdf, &hss})
        ASSERT_EQ(cscfDHSetDiaPeer(r), uTrue);
    // Drops what the inserts logged, so that the counts below belong to the searches.
    log.clear();
    R_CSCF_DIA_PEER* d = cscfDHGetDiaPeerDefRoute(SysType_icscf, diaPeerType_HSS);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->C_IDENTITY, "b.example.net");
    // One line per row visited, up to the match.
    size_t lines = log.count("INPUT:MY_TYPE[2]|PEER_TYPE[1] --- ");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 4u);
    EXPECT_TRUE(log.has("|D_ROUTING[1]"));
    EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_scscf, diaPeerType_HSS), nullptr);
    // Nothing matches SysType_scscf, so the search has to visit the four rows before giving up.
    EXPECT_EQ(log.count("INPUT:MY_TYPE[3]|PEER_TYPE[1] --- "), 4u);

    // The peer list: the rows of the type asked for, in walk order.
    std::vector<std::string> walk;
    R_CSCF_DIA_PEERShmHash*  t = gSysParaShm->mR_DIA_PEERHash;
    t->mRewind(1, nullptr, 0);
    void*            k;
    xui32            ks;
    R_CSCF_DIA_PEER* o = nullptr;
    while (t->mNext(1, &k, &ks, &o)) {
        // Filtering by peer type is enough here, since the four rows share one system type.
        if (o->C_PEER_TYPE == diaPeerType_HSS)
            walk.push_back(o->C_IDENTITY);
    }
    DiaPeerList* l = cscfDHGetDiaPeer(SysType_icscf, diaPeerType_HSS);
    ASSERT_NE(l, nullptr);
    // The rows a, b and d are listed; the default-route flag plays no part in this search, and c
    // is left out as a CDF.
    ASSERT_EQ(l->mDiaPeerCnt, 3u);
    for (xui32 i = 0; i < 3; i++)
        EXPECT_EQ(walk[i], l->mDiaPeer[i].C_IDENTITY);
    DiaPeerList* l2 = cscfDHGetDiaPeer(SysType_icscf, diaPeerType_CDF);
    // Both calls return the same list, so the second overwrites the result of the first. A caller
    // that needs both must copy the first before asking again.
    EXPECT_EQ(l2, l);
    EXPECT_EQ(l->mDiaPeerCnt, 1u);
    EXPECT_STREQ(l->mDiaPeer[0].C_IDENTITY, "c.example.net");
    EXPECT_EQ(cscfDHGetDiaPeer(SysType_pcscf, diaPeerType_CDF), nullptr);
}

// More matching rows than the list holds, and a full part.
TEST_F(Access, PeerListStopsAtFiftyAndPartFills)
{
    char id[32];
    for (int i = 0; i < 60; i++) {
        snprintf(id, sizeof(id), "peer%02d.example.net", i);
        auto r = diaPeer(id, SysType_icscf, diaPeerType_DRA);
        ASSERT_EQ(cscfDHSetDiaPeer(&r), uTrue);
    }
    DiaPeerList* l = cscfDHGetDiaPeer(SysType_icscf, diaPeerType_DRA);
    ASSERT_NE(l, nullptr);
    // The list is cut at 50 without an error although 60 rows match, so a count of 50 may mean
    // that more exist.
    EXPECT_EQ(l->mDiaPeerCnt, 50u);
    // Indices 60 to 264 add 205 rows to the 60 above and bring the part to 265. The system type
    // differs, but the rows count against the same limit.
    for (int i = 60; i < 265; i++) {
        snprintf(id, sizeof(id), "peer%03d.example.net", i);
        auto r = diaPeer(id, SysType_scscf, diaPeerType_DRA);
        ASSERT_EQ(cscfDHSetDiaPeer(&r), uTrue) << errorData.string;
    }
    auto extra = diaPeer("extra.example.net", SysType_scscf, diaPeerType_DRA);
    // The 266th row is refused for lack of room, not for its key, which is new.
    EXPECT_EQ(cscfDHSetDiaPeer(&extra), uFalse);
    EXPECT_EQ(err(), "No emptry room (265)/(265)");
}

// Without a segment, or with tables never opened, every accessor answers
// "no row".
TEST(AccessNoSegment, EveryAccessorAnswersNone)
{
    // Phase 0 runs with nothing set up; phase 1 has a node and a segment pointer, but its tables
    // were not opened.
    for (int phase = 0; phase < 2; phase++) {
        SCOPED_TRACE(phase);
        // Declared before node so that it is destroyed after it, the same order as in the fixture.
        std::unique_ptr<Sleeps> sl;
        std::unique_ptr<Node>   node;
        if (phase == 1) {
            sl = std::make_unique<Sleeps>();
            node = std::make_unique<Node>(0x5C0E0200);
            ASSERT_TRUE(node->ok());
            // Attaching without creating fails here but leaves gSysParaShm set, so a null check on
            // that pointer alone would not protect the accessors.
            ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
            ASSERT_NE(gSysParaShm, nullptr);
        }
        // The first local cluster, 0 before any set-up.
        const std::string vc = phase == 0 ? "(0)" : "(1)";
        // Builds the expected text: in phase 0, mFind gives "mFind> mGetVClusterIdx(0) fail.".
        auto              no = [&](const char* op) { return std::string(op) + "> mGetVClusterIdx" + vc + " fail."; };
        // The records are well formed, so a refusal below comes from the tables and not from the
        // input.
        R_CSCF_SYSTEM_INFO si = sysInfo(1, "x");
        auto               hd = homeDomain("example.net", 1);
        auto               dp = diaPeer("p.example.net", SysType_icscf, diaPeerType_HSS);
        auto               np = blank<R_CSCF_NUM_PLAN>();
        EXPECT_EQ(cscfDHGetSystemInfo(systemInfoType_defHomeDomain), nullptr);
        EXPECT_EQ(errorData.string, no("mFind"));
        EXPECT_EQ(cscfDHSetSystemInfo(&si), uFalse);
        EXPECT_EQ(errorData.string, no("mSet"));
        EXPECT_EQ(cscfDHDelSystemInfo(systemInfoType_defHomeDomain), uFalse);
        EXPECT_EQ(errorData.string, no("mReset"));
        EXPECT_EQ(cscfDHChgSystemInfo(systemInfoType_defHomeDomain, &si), uFalse);
        EXPECT_EQ(errorData.string, no("mModify"));
        EXPECT_EQ(cscfDHGetTimerInfo(timerType_t1), nullptr);
        EXPECT_EQ(cscfDHGetAuthData(1), nullptr);
        EXPECT_EQ(cscfDHGetLDInfo(SysType_icscf), nullptr);
        EXPECT_EQ(cscfDHGetOvldConf(1), nullptr);
        EXPECT_EQ(cscfDHGetNumPlan(1), nullptr);
        EXPECT_EQ(cscfDHChgNumPlan(&np), uFalse);
        EXPECT_EQ(cscfDHGetLDInfoByDomain("x"), nullptr);
        // The search by domain already fails at its first step, the rewind, and must not go on to
        // read rows.
        EXPECT_EQ(errorData.string, no("mRewind"));
        EXPECT_EQ(cscfDHGetLDInfoByIp("x"), nullptr);
        EXPECT_EQ(cscfDHGetDefDomain(), nullptr);
        EXPECT_EQ(cscfDHMatchDomain("example.net"), nullptr);
        EXPECT_EQ(cscfDHGetDomain(1), nullptr);
        EXPECT_EQ(cscfDHSetHomeDomain(&hd), uFalse);
        EXPECT_EQ(errorData.string, no("mInsert"));
        EXPECT_EQ(cscfDHDelHomeDomain("example.net"), uFalse);
        EXPECT_EQ(cscfDHDelHomeDomain(1u), uFalse);
        EXPECT_EQ(cscfDHChgHomeDomain(1u, &hd), uFalse);
        EXPECT_EQ(errorData.string, no("mUpdate"));
        EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, "p.example.net"), nullptr);
        EXPECT_EQ(errorData.string, no("mLookup"));
        EXPECT_EQ(cscfDHGetDiaPeer(SysType_icscf, diaPeerType_HSS), nullptr);
        EXPECT_EQ(cscfDHGetDiaPeerDefRoute(SysType_icscf, diaPeerType_HSS), nullptr);
        EXPECT_EQ(cscfDHDelDiaPeer(SysType_icscf, "p.example.net"), uFalse);
        EXPECT_EQ(errorData.string, no("mDelete"));
        EXPECT_EQ(cscfDHChgDiaPeer(&dp), uFalse);
        EXPECT_EQ(cscfDHSetDiaPeer(&dp), uFalse);
        EXPECT_EQ(ccGetDiaPeerShm(), nullptr);
        // Called in both phases, so phase 1 does not inherit a segment pointer from phase 0 and
        // the next test starts without one.
        dropSysParaShm();
    }
}

// A change made by the owning process shows through a pointer handed out
// earlier in another process.
TEST(AccessAcrossProcesses, PointerShowsTheOwnersChange)
{
    Sleeps     sl;
    Node       node(0x5C0E0300);
    SegCreator creator;
    ASSERT_TRUE(node.ok());
    // The first function fills the segment in the creating process, the second answers the
    // characters sent by ask. The attach below passes uFalse for create, so the creator has to be
    // up before it.
    ASSERT_TRUE(creator.start(
        [](T_SysParaShm*) {
            R_CSCF_SYSTEM_INFO r = sysInfo(29, "no");
            cscfDHSetSystemInfo(&r);
        },
        [](T_SysParaShm*, char c) {
            // Other characters are ignored; the row changes just when the test asks for it.
            if (c == 'm') {
                R_CSCF_SYSTEM_INFO r = sysInfo(29, "yes");
                cscfDHChgSystemInfo(systemInfoType_use100Reinvite, &r);
            }
        }));
    ASSERT_TRUE(creator.up());
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    // The pointer is fetched once and not refreshed after the change, since reading through the
    // old pointer is what is being tested.
    R_CSCF_SYSTEM_INFO* p = cscfDHGetSystemInfo(systemInfoType_use100Reinvite);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->C_VALUE, "no");
    // The read on the next line depends on the change being done when ask returns.
    ASSERT_TRUE(creator.ask('m'));
    EXPECT_STREQ(p->C_VALUE, "yes");
    EXPECT_EQ(creator.stop(), 0);
    dropSysParaShm();
}
