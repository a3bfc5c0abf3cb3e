// Records of the system-parameter tables, the CSCF enumerations and the key
// lookup of the configuration store.
#include <cstring>
#include <type_traits>

#include "CscfCom/CcCfgApp.h"
#include "CscfCom/TBL_LdInfo.h"
#include "CscfCom/TBL_PeerInfo.h"
#include "CscfCom/TBL_SysParam.h"
#include "CscfTestUtil.h"

using namespace cctest;

namespace {

// Zeroes the whole record, so a field the test does not set reads as 0 and no stack leftovers
// reach the bytes written to the file. The memset is right only for plain data: a type with a
// constructor or a virtual table would have its state wiped.
template <class R>
R cleared()
{
    R r;
    memset(&r, 0, sizeof(r));
    return r;
}

// The field's size N is deduced from the array itself, so a caller cannot pass a wrong one, and a
// bare pointer does not compile. A text longer than N - 1 characters is cut, and the NUL is
// written in every case.
template <size_t N>
void put(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

// Gathers the command's standard output in pieces of up to 1023 characters; a longer line just
// arrives in several pieces. Both a failed popen and a silent command give an empty string, and
// the exit status is dropped, so a reader that fails shows only as a text mismatch in the caller.
std::string capture(const std::string& cmd)
{
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[1024];
    while (fgets(b, sizeof(b), p))
        out += b;
    pclose(p);
    return out;
}

} // namespace

// Every field written through the structs lies where an independent reader
// of the byte format finds it; fillers stay out of the way of the fields.
TEST(CscfRecords, LayoutReadByIndependentReader)
{
#ifndef CC_PYTHON
    // CC_PYTHON is pasted into the command as a string, so without it the rest of the body could
    // not compile; hence the #else rather than a return.
    GTEST_SKIP() << "no Python interpreter";
#else
    auto si = cleared<R_CSCF_SYSTEM_INFO>();
    si.VCID = 7;
    si.C_SYSTEMINFO_TYPE = systemInfoType_gruuEncryptKey;
    // Exactly 40 characters, the most this field takes beside its NUL; one lost at the end would
    // show in the reader's output.
    put(si.C_VALUE, "value-of-forty-characters-xxxxxxxxxxxxxx");
    put(si.C_DESCR, "descr");
    auto ti = cleared<R_CSCF_TIMER_INFO>();
    ti.VCID = 1;
    ti.C_TIMER_ID = timerType_t1;
    ti.C_VALUE_TYPE = timerUnit_msec;
    ti.C_VALUE = 500;
    ti.C_MIN_VALUE = 100;
    ti.C_MAX_VALUE = 4000;
    ti.C_DEF_VALUE = 501;
    put(ti.C_DESCR, "t1");
    auto ad = cleared<R_CSCF_AUTH_DATA>();
    ad.VCID = 2;
    // Four different bytes, so a wrong byte order cannot go unnoticed: read correctly this is
    // 16909060.
    ad.C_AUTH_IDX = 0x01020304;
    put(ad.C_SIP_AUTH, "AKAv1-MD5");
    put(ad.C_DIA_AUTH, "Digest-AKAv1-MD5-with-32-charsxx");
    auto ld = cleared<R_CSCF_LD_INFO>();
    ld.VCID = 3;
    ld.C_SYS_TYPE = SysType_icscf;
    ld.C_IP_VER = ipVer_v4;
    put(ld.C_SYSTEM_DOMAIN, "icscf.example.net");
    put(ld.C_IP, "10.0.0.1");
    ld.C_PORT = 5060;
    ld.C_TERM_PORT = 5070;
    ld.C_SIGCOMP_PORT = 5080;
    ld.C_IPSEC_PORT = 5090;
    put(ld.C_IP_V6, "2001:db8::1");
    ld.C_IP_MODE = uTrue;
    put(ld.C_SYSTEM_DOMAIN_V6, "v6.example.net");
    auto ov = cleared<R_CSCF_OVLD_CONF>();
    ov.VCID = 4;
    ov.C_HOST_ID = 0xBEEF;
    ov.C_METHOD = ovldMth_MANUAL;
    // The eight limits run from 11 to 18 with no value repeated, so two swapped or shifted fields
    // change the expected text.
    ov.C_MAN_CPS = 11;
    ov.C_MAN_RPS = 12;
    ov.C_MAN_CPU_MIN = 13;
    ov.C_MAN_CPU_MAJ = 14;
    ov.C_MAN_CPU_CRI = 15;
    ov.C_MAN_GAP_MIN = 16;
    ov.C_MAN_GAP_MAJ = 17;
    ov.C_MAN_GAP_CRI = 18;
    put(ov.C_DESCR, "ovld");
    auto np = cleared<R_CSCF_NUM_PLAN>();
    np.VCID = 5;
    np.C_NUMPLAN_IDX = 1;
    np.C_REQURI_NUM_TYPE = numPlanType_localNum;
    np.C_TO_HDR_NUM_TYPE = numPlanType_none;
    put(np.C_COUNTRY_CODE, "33");
    put(np.C_TOLL_ACCESS_CODE, "0");
    put(np.C_INTL_ACCESS_CODE, "00");
    put(np.C_VIDEO_ACCESS_CODE, "1234567890"); // full width: the record's last byte is its NUL
    auto hd = cleared<R_CSCF_HOME_DOMAIN>();
    hd.VCID = 6;
    put(hd.C_DOMAIN, "example.net");
    hd.C_DEF_AUTH_TYPE = 3;
    hd.C_DOMAIN_SHM_IDX = 0x1234;
    put(hd.C_DESCR, "home");
    auto dp = cleared<R_CSCF_DIA_PEER>();
    dp.VCID = 8;
    dp.C_SYS_TYPE = SysType_scscf;
    put(dp.C_IDENTITY, "hss1.example.net");
    put(dp.C_REALM, "example.net");
    dp.C_PEER_TYPE = diaPeerType_PCRF;
    dp.C_IS_DEFAULT_ROUTING = uTrue;
    put(dp.C_IP, "10.0.0.9");
    dp.C_PORT = 3868;
    dp.C_IP_VER = ipVer_v6;
    dp.C_PROTOCOL = diaProtoType_SCTP;
    dp.C_STATUS = diaPeerState_open;
    dp.C_IS_DACT_BY_USER = uFalse;
    dp.C_DWR_RETRY_NUM = 3;
    dp.C_TR_TIME = 30;
    dp.C_AVPSELECT = OTHERS_AVP;
    dp.C_USE_RESTORATION = uTrue;
    dp.C_RESERVE1 = 0xAAAA;
    // The top bit is set, so the expected 3149642683 also shows that the field is read as
    // unsigned.
    dp.C_RESERVE2 = 0xBBBBBBBB;

    char path[64];
    // The process id keeps test processes running at the same time from writing over each other's
    // file.
    snprintf(path, sizeof(path), "/tmp/cctest-rec-%d.bin", (int)getpid());
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    // The records go out back to back with no length or separator between them. Their order here
    // must match the order of the lines in the expected text below.
    fwrite(&si, sizeof(si), 1, f);
    fwrite(&ti, sizeof(ti), 1, f);
    fwrite(&ad, sizeof(ad), 1, f);
    fwrite(&ld, sizeof(ld), 1, f);
    fwrite(&ov, sizeof(ov), 1, f);
    fwrite(&np, sizeof(np), 1, f);
    fwrite(&hd, sizeof(hd), 1, f);
    fwrite(&dp, sizeof(dp), 1, f);
    // Closing flushes the buffered records; the reader is another process and would otherwise find
    // a short or empty file.
    fclose(f);
    std::string got = capture(std::string(CC_PYTHON) + " " ZOVE_TEST_DATA_DIR "/CscfRecordReader.py " + path);
    // The file can go now, because capture returns only after pclose has waited for the reader to
    // end.
    unlink(path);
    // One comparison covers all eight records. Enumerations appear as their numbers, for example
    // C_STATUS=6 for diaPeerState_open, so a renumbered one fails here too.
    EXPECT_EQ(got,
              "R_CSCF_SYSTEM_INFO VCID=7 C_SYSTEMINFO_TYPE=36 C_VALUE=value-of-forty-characters-xxxxxxxxxxxxxx "
              "C_DESCR=descr\n"
              "R_CSCF_TIMER_INFO VCID=1 C_TIMER_ID=10 C_VALUE_TYPE=4 C_VALUE=500 C_MIN_VALUE=100 C_MAX_VALUE=4000 "
              "C_DEF_VALUE=501 C_DESCR=t1\n"
              "R_CSCF_AUTH_DATA VCID=2 C_AUTH_IDX=16909060 C_SIP_AUTH=AKAv1-MD5 "
              "C_DIA_AUTH=Digest-AKAv1-MD5-with-32-charsxx\n"
              "R_CSCF_LD_INFO VCID=3 C_SYS_TYPE=2 C_IP_VER=2 C_SYSTEM_DOMAIN=icscf.example.net C_IP=10.0.0.1 "
              "C_PORT=5060 C_TERM_PORT=5070 C_SIGCOMP_PORT=5080 C_IPSEC_PORT=5090 C_IP_V6=2001:db8::1 C_IP_MODE=1 "
              "C_SYSTEM_DOMAIN_V6=v6.example.net\n"
              "R_CSCF_OVLD_CONF VCID=4 C_HOST_ID=48879 C_METHOD=1 C_MAN_CPS=11 C_MAN_RPS=12 C_MAN_CPU_MIN=13 "
              "C_MAN_CPU_MAJ=14 C_MAN_CPU_CRI=15 C_MAN_GAP_MIN=16 C_MAN_GAP_MAJ=17 C_MAN_GAP_CRI=18 C_DESCR=ovld\n"
              "R_CSCF_NUM_PLAN VCID=5 C_NUMPLAN_IDX=1 C_REQURI_NUM_TYPE=1 C_TO_HDR_NUM_TYPE=0 C_COUNTRY_CODE=33 "
              "C_TOLL_ACCESS_CODE=0 C_INTL_ACCESS_CODE=00 C_VIDEO_ACCESS_CODE=1234567890\n"
              "R_CSCF_HOME_DOMAIN VCID=6 C_DOMAIN=example.net C_DEF_AUTH_TYPE=3 C_DOMAIN_SHM_IDX=4660 "
              "C_DESCR=home\n"
              "R_CSCF_DIA_PEER VCID=8 C_SYS_TYPE=3 C_IDENTITY=hss1.example.net C_REALM=example.net C_PEER_TYPE=5 "
              "C_IS_DEFAULT_ROUTING=1 C_IP=10.0.0.9 C_PORT=3868 C_IP_VER=1 C_PROTOCOL=1 C_STATUS=6 "
              "C_IS_DACT_BY_USER=0 C_DWR_RETRY_NUM=3 C_TR_TIME=30 C_AVPSELECT=4 C_USE_RESTORATION=1 "
              "C_RESERVE1=43690 C_RESERVE2=3149642683\n");
#endif
}

// A text of exactly its capacity keeps its NUL inside its own field.
TEST(CscfRecords, FullWidthTextsStayInTheirField)
{
    R_CSCF_SYSTEM_INFO si;
    // Filled with 0xEE rather than zeroes, so a NUL found later must have been written by
    // snprintf.
    memset(&si, 0xEE, sizeof(si));
    // Written before C_VALUE, so a terminator running over the end of that field would wipe the
    // 'd' of this text. The 6 bytes include the NUL.
    memcpy(si.C_DESCR, "descr", 6);
    snprintf(si.C_VALUE, sizeof(si.C_VALUE), "%s", std::string(40, 'v').c_str());
    const xuc8* b = reinterpret_cast<const xuc8*>(&si);
    EXPECT_EQ(b[47], 'v');
    // The text starts at byte 8: its 40 characters fill bytes 8 to 47, the NUL takes 48, and the
    // next field begins at 49 with no filler.
    EXPECT_EQ(b[48], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 49), "descr");

    R_CSCF_HOME_DOMAIN hd;
    memset(&hd, 0xEE, sizeof(hd));
    // Set before the domain, for the same reason: an overrun would damage it.
    hd.C_DEF_AUTH_TYPE = 0x11223344;
    snprintf(hd.C_DOMAIN, sizeof(hd.C_DOMAIN), "%s", std::string(64, 'd').c_str());
    const xuc8* h = reinterpret_cast<const xuc8*>(&hd);
    EXPECT_EQ(h[64], 'd');
    EXPECT_EQ(h[65], 0);
    xui32 auth;
    // The 64 characters fill bytes 1 to 64 and the NUL takes 65. Bytes 66 and 67 are filler, as
    // the four-byte number begins at the next multiple of four, 68.
    memcpy(&auth, h + 68, 4);
    EXPECT_EQ(auth, 0x11223344u);
}

TEST(CscfRecords, EnumerationValues)
{
    struct Case {
        const char* name;
        // Held as long so that enumerators of different types fit in one table.
        long        got, want;
    } cases[] = {
        {"systemInfoType_defHomeDomain", systemInfoType_defHomeDomain, 1},
        {"systemInfoType_use100Reinvite", systemInfoType_use100Reinvite, 29},
        {"systemInfoType_gruuEncryptKey", systemInfoType_gruuEncryptKey, 36},
        {"systemInfoType_max", systemInfoType_max, 40},
        {"timerType_t1", timerType_t1, 10},
        {"timerType_max", timerType_max, 15},
        {"timerUnit_msec", timerUnit_msec, 4},
        {"SysType_icscf", SysType_icscf, 2},
        {"ipVer_v4", ipVer_v4, 2},
        {"diaPeerType_PCRF", diaPeerType_PCRF, 5},
        {"diaPeerType_max", diaPeerType_max, 7},
        {"diaProtoType_TCP", diaProtoType_TCP, 2},
        {"diaPeerState_open", diaPeerState_open, 6},
        {"HSSAvpType_max", HSSAvpType_max, 5},
        {"OTHERS_AVP", OTHERS_AVP, 4},
        {"ovldMth_MANUAL", ovldMth_MANUAL, 1},
        {"numPlanType_localNum", numPlanType_localNum, 1},
    };
    // Every row is checked at the same source line, so the name in the message is what tells a
    // failing one apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Checked while compiling: an enumeration of another width stops the build.
    static_assert(sizeof(B_systemInfoType) == 4 && sizeof(B_TimerUnit) == 4 && sizeof(B_diaPeerType) == 4 &&
                  sizeof(HssAvpType) == 4 && sizeof(B_ovldMth) == 4 && sizeof(B_numPlanType) == 4);
}

// The store's key when it has one under the name, else the caller's default.
TEST(CscfKeyLookup, StoreKeyOrDefault)
{
    {
        // This store is given no shmkey line, so the lookup falls back to the caller's 0x3000. The
        // braces end its life before the next store opens.
        Store s(0x5C0C0101, 0x5C0C0102);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", 0x3000), 0x3000u);
    }
    {
        // The key differs from the default passed below, so a result of 0x3100 can only have come
        // from the store.
        Store s(0x5C0C0103, 0x5C0C0104, "shmkey name=CSCF_SYS_PARAM_SHMKEY key=0x3100\n");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", 0x3000), 0x3100u);
    }
    // The store closed: the default.
    EXPECT_EQ(ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", 0x3000), 0x3000u);
}
