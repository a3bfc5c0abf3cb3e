// Body lengths of the Cx and routing families and the message printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "UTestSupport.h"

namespace {

// Captures made with this take in each log level, so a check for empty text also fails on a line
// of low severity.
const unsigned kLevels = ULogCapture::kAllLevels;

// A body of exactly its size on the heap, every byte set to fill: a read
// past it is caught by the address sanitizer.
template <class T>
struct Body {
    // The memory is raw bytes and T's constructor never runs, so T has to be a plain struct whose
    // fields are valid for whatever fill was chosen. The unique_ptr frees the bytes as the array
    // of xui8 they were allocated as.
    std::unique_ptr<xui8[]> mMem{new xui8[sizeof(T)]};
    // memset takes the fill as one byte and repeats it, so a 32-bit count in a body filled with
    // 'a' (0x61) reads 0x61616161.
    explicit Body(int fill = 0) { memset(mMem.get(), fill, sizeof(T)); }
    T* operator->() { return (T*)mMem.get(); }
    T* get() { return (T*)mMem.get(); }
};

// Gives lower-case digits without 0x or leading zeros: 0x01950bc9 becomes "1950bc9", the same form
// the unknown-id log line uses.
std::string hex(xui64 v)
{
    // A 64-bit value needs at most 16 digits and the terminator, so 24 bytes cannot cut it.
    char b[24];
    snprintf(b, sizeof(b), "%lx", (unsigned long)v);
    return b;
}

// N is deduced from the array itself, so a pointer does not compile here and the size can't be
// passed wrongly. A text of N characters or more is cut to N - 1 and still terminated.
template <size_t N>
void put(xc8 (&f)[N], const char* s)
{
    snprintf(f, N, "%s", s);
}

}  // namespace

// Pins each message id to its body length as a literal number, so that adding or resizing a struct
// field shows up here as a changed length.
TEST(MsgLen, Tables)
{
    struct Case {
        // The high byte tells the two directions of a message apart: 0x01950bcd is 168 bytes long
        // and 0x02950bcd is 1928.
        xui32       id;
        xui32       len;
        bool        nrc;      // the routing family's table
        const char* minLine;  // its MIN line, or null for none
    } cases[] = {
        {0x01950bc9, 552, false, nullptr},   {0x01950bca, 4544, false, nullptr},
        {0x01950bcb, 2736, false, nullptr},  {0x01950bcc, 4256, false, nullptr},
        {0x01950bcd, 168, false, nullptr},   {0x01950bce, 7144, false, nullptr},
        {0x01950bcf, 840, false, nullptr},   {0x02950bc9, 1776, false, nullptr},
        {0x02950bca, 29728, false, nullptr}, {0x02950bcb, 32, false, nullptr},
        {0x02950bcc, 2080, false, nullptr},  {0x02950bcd, 1928, false, nullptr},
        {0x02950bce, 32, false, nullptr},    {0x02950bcf, 2472, false, nullptr},
        // The operator-ordered pair is known to the printer, not to the table.
        {0x01950bd0, 0, false, nullptr},     {0x01950bd1, 0, false, nullptr},
        {0x02950bd0, 0, false, nullptr},     {0x02950bd1, 0, false, nullptr},
        {0, 0, false, nullptr},
        {0x01950e2e, 3320, true, nullptr},   {0x02950e2e, 2176, true, nullptr},
        {0x01950e30, 3744, true, nullptr},   {0x02950e30, 2496, true, nullptr},
        {0x01950e32, 88, true, nullptr},     {0x02950e32, 96, true, nullptr},
        // No fixed body: only an empty one passes the receiver's check.
        {0x02950e2f, 0, true, "unknown nrc msgId(2950e2f)"},
        {0x01950bc9, 0, true, "unknown nrc msgId(1950bc9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.id));
        // Made anew inside the loop, so the counts below are about this one lookup.
        ULogCapture log("BcmUtilMsgLen", kLevels, MOD_APP);
        // The flag and not the id picks the table: 0x01950bc9 gives 552 from the Cx table and 0
        // from the routing one.
        EXPECT_EQ(c.nrc ? bcmUtilGetNrcMsgLen(c.id) : bcmUtilGetCxMsgLen(c.id), c.len);
        // An id without a length is silent in the Cx table, as 0x01950bd0 shows, while the routing
        // table writes a line for it.
        if (c.minLine == nullptr) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(log.count(c.minLine), 1) << log.text();
            // One line break in the whole text proves that nothing else was written beside the
            // expected line.
            EXPECT_EQ(log.count("\n"), 1) << log.text();
        }
    }
    // The literals above are checked against the structs for one id of each family, which ties the
    // tables to what the compiler really lays out.
    EXPECT_EQ(bcmUtilGetNrcMsgLen(CSCF_rqTran), sizeof(CSCF_Tran_RQ));
    EXPECT_EQ(bcmUtilGetCxMsgLen(CSCF_rsCxUserLocation), sizeof(CSCF_rsCxUserLocationStruct));
}

TEST(CxPrinter, UnknownIdsAndPresenceBits)
{
    // The ids tried are the one just below the first request, 0x01950bc9, and the one just above
    // the last answer, 0x02950bd1.
    Body<CSCF_rsCxUserLocationStruct> any;
    EXPECT_STREQ(STR_CxMsg(0x01950bc8, any.get()), "UNKNOWN");
    EXPECT_STREQ(STR_CxMsg(0x02950bd2, any.get()), "UNKNOWN");

    // The name and the wildcard PSI are filled while bit_mask is still 0. Neither may print: a
    // field's presence is decided by its bit, not by its content.
    Body<CSCF_rsCxUserLocationStruct> lia;
    lia->mCallID = 0x1234abcd5678ef01ull;
    lia->mResult = uTrue;
    put(lia->mServerName, "sip:scscf1.home.net");
    put(lia->mWildPSI, "sip:psi!.*!@home.net");
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rsCxUserLocation, lia.get())),
              "CSCF_rsCxUserLocation CallID(1234abcd5678ef01) Result(1) CscfFailCode(0) Trc(0 0 0 0 0 0 0 0 0 0 )");
    // With this one bit the server name appears, and the filled mWildPSI still stays out of the
    // text.
    lia->bit_mask = CSCF_rsCxUserLocation_ServerName_present;
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rsCxUserLocation, lia.get())),
              "CSCF_rsCxUserLocation CallID(1234abcd5678ef01) Result(1) CscfFailCode(0)"
              " ServerName(sip:scscf1.home.net) Trc(0 0 0 0 0 0 0 0 0 0 )");
    // The mask is replaced, not added to, so the server name vanishes again although its field is
    // still filled. Both counts print first, then the mandatory items, then the optional ones.
    lia->bit_mask = CSCF_rsCxUserLocation_ServerCapa_present | CSCF_rsCxUserLocation_WildPSI_present;
    lia->mServerCapa.mManCapaCnt = 2;
    lia->mServerCapa.mManCapa[0] = 10;
    lia->mServerCapa.mManCapa[1] = 11;
    lia->mServerCapa.mOptCapaCnt = 1;
    lia->mServerCapa.mOptCapa[0] = 20;
    // The last of the ten job ids; a 7 at the end of the Trc list shows that the loop reaches it.
    lia->mTrcJob.JobID[9] = 7;
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rsCxUserLocation, lia.get())),
              "CSCF_rsCxUserLocation CallID(1234abcd5678ef01) Result(1) CscfFailCode(0) ManCnt(2) OptCnt(1)"
              " Man#0[10] Man#1[11] Opt#0[20] WPSI(sip:psi!.*!@home.net) Trc(0 0 0 0 0 0 0 0 0 7 )");

    // The other answer names the server with bit 1 and the capabilities
    // with bit 0.
    Body<CSCF_rsCxUserRegStatusStruct> uaa;
    uaa->mCallID = 0xfe;
    uaa->mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
    put(uaa->mServerName, "sip:scscf2.home.net");
    uaa->mServerCapa.mManCapaCnt = 3;
    uaa->mServerCapa.mOptCapaCnt = 4;
    // This answer's trace prints as mask and call key, Trc(2:77), where the location answer lists
    // ten job ids.
    uaa->mTrcJob.mask = 2;
    uaa->mTrcJob.callKey = 77;
    uaa->bit_mask = CSCF_rsCxUserRegStatus_ServerName_present;
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rsCxUserRegStatus, uaa.get())),
              "CSCF_rsCxUserRegStatus CallID(fe) Result(0) CscfFailCode(15001) ServerName(sip:scscf2.home.net)"
              " Trc(2:77)");
    // Here the capabilities print as counts alone, ManCnt(3) OptCnt(4), without the single items
    // that the location answer lists.
    uaa->bit_mask = CSCF_rsCxUserRegStatus_ServerCapa_present;
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rsCxUserRegStatus, uaa.get())),
              "CSCF_rsCxUserRegStatus CallID(fe) Result(0) CscfFailCode(15001) ManCnt(3) OptCnt(4) Trc(2:77)");

    // The body has the de-registration type but is printed under the re-registration id, so the
    // two messages have to keep one layout. The unset PRID shows as empty parentheses.
    Body<CSCF_rqCxOamDeRegStruct> oam;
    oam->mTrsId = 0x2a;
    put(oam->mPUID, "sip:u@home.net");
    EXPECT_STREQ(STR_CxMsg(CSCF_rqCxOamReReg, oam.get()), "CSCF_rqCxOamReReg TrsId(2a) PUID(sip:u@home.net) PRID()");
}

// Digest secrets and IMS keys of the authentication items never reach the
// text; the items are shown as set or by length.
TEST(CxPrinter, AuthenticationItemsHideSecrets)
{
    // The two items use different algorithms because each one selects another member of the union
    // u, and both branches of the printer have to keep the secrets out.
    Body<CSCF_rsCxAuthenticationStruct> maa;
    maa->mNumberAuthItem = 2;
    SipAuthInfo& md5 = maa->mAuthData[0];
    put(md5.mPrid, "alice@home.net");
    md5.mAlg = sipDigestAlg_MD5;
    put(md5.u.digestMD5.u.mPasswd, "PaSsWoRd-of-alice");
    SipAuthInfo& aka = maa->mAuthData[1];
    put(aka.mPrid, "bob@home.net");
    aka.mAlg = sipDigestAlg_AKAv1_MD5;
    // XRES, IK and CK are counted bytes without a terminator, so they are copied with memcpy and
    // their lengths set beside them.
    memcpy(aka.u.digestAKA.mXres, "XRESXRESXRES", 12);
    aka.u.digestAKA.mXresLen = 12;
    memcpy(aka.u.digestAKA.mIk, "IKIKIKIKIKIKIKIKIKIK", 20);
    aka.u.digestAKA.mIkLen = 20;
    memcpy(aka.u.digestAKA.mCk, "CKCKCKCKCKCKCKCKCKCK", 20);
    aka.u.digestAKA.mCkLen = 20;
    std::string text = STR_CxMsg(CSCF_rsCxAuthentication, maa.get());
    // Items are numbered from 1 in the text: Auth_1 is mAuthData[0].
    EXPECT_NE(text.find("AuthNum[2] \nAuth_1[prid(alice@home.net)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nAuth_2[prid(bob@home.net)"), std::string::npos) << text;
    // Slots past mNumberAuthItem still appear, as empty brackets: the count is 2 and Auth_5 is
    // printed.
    EXPECT_NE(text.find(" \nAuth_5[]"), std::string::npos) << text;
    // The last two entries are "IK" and "CK" as hexadecimal digits (49 4b and 43 4b), so a key
    // dumped in hexadecimal fails the test just like one printed as text.
    for (const char* secret : {"PaSsWoRd", "XRES", "IKIK", "CKCK", "494b", "434b"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << ": " << text;
}

// Counts far past the arrays and text fields without a terminator: the
// counts print as received, the loops stop at the arrays' ends and every
// field is read within itself.
TEST(CxPrinter, HostileBodiesStayInside)
{
    // strnlen stops at 8192, so a text that lacks its terminator fails the check instead of being
    // read on without end. The copy is then limited to the same n.
    auto checkText = [](const char* t, const std::string& piece) {
        size_t n = strnlen(t, 8192);
        EXPECT_LT(n, 8192u);
        EXPECT_NE(std::string(t, n).find(piece), std::string::npos) << piece;
    };
    Body<CSCF_rsCxUserRegStatusStruct> uaa('a');
    uaa->bit_mask = 0xf;
    uaa->mServerCapa.mManCapaCnt = 1000;
    // mOptCapaCnt was left at the fill: four bytes of 0x61 read as 1633771873, and the text has to
    // show just that number.
    checkText(STR_CxMsg(CSCF_rsCxUserRegStatus, uaa.get()), " ManCnt(1000) OptCnt(1633771873)");

    Body<CSCF_rsCxUserLocationStruct> lia('b');
    lia->bit_mask = 0xf;
    lia->mServerCapa.mOptCapaCnt = 0xFFFFFFFF;
    lia->mServerCapa.mManCapaCnt = 0xFFFFFFFF;
    const char* t = STR_CxMsg(CSCF_rsCxUserLocation, lia.get());
    checkText(t, " ManCnt(4294967295) OptCnt(4294967295)");
    // Opt#7 is the eighth and last element, and its value is four bytes of 0x62. WPSI directly
    // behind it shows that the loop ended there in spite of the count of 4294967295.
    checkText(t, " Opt#7[1650614882] WPSI(");
    EXPECT_EQ(std::string(t).find("Opt#8"), std::string::npos);
    // The field has no terminator, so the name has to be cut at 128 characters, followed at once
    // by the closing parenthesis.
    EXPECT_NE(std::string(t).find(" ServerName(" + std::string(128, 'b') + ")"), std::string::npos);

    Body<CSCF_rsCxRegNotifyStruct> sar('c');
    sar->bit_mask = 0xff;
    // Both counts are beyond their arrays. They print as received, but no element with index 16 or
    // above may follow for the URIs.
    sar->mAssocURICnt = 70000;
    sar->mRestorInfoCnt = 9;
    t = STR_CxMsg(CSCF_rsCxRegNotify, sar.get());
    checkText(t, "AssocCnt(70000)");
    checkText(t, " RestorCnt(9)");
    EXPECT_EQ(std::string(t).find("AssocURI#16"), std::string::npos);
    EXPECT_EQ(std::string(t).find("Retoration Info(5)"), std::string::npos);

    Body<CSCF_rsCxAuthenticationStruct> maa('d');
    // The largest positive value of a signed 32-bit integer, so a loop trusting it would run far
    // off the item array.
    maa->mNumberAuthItem = 0x7fffffff;
    checkText(STR_CxMsg(CSCF_rsCxAuthentication, maa.get()), " AuthNum[2147483647]");

    // Every member of the family with every byte set, so that every count is
    // huge and no text ends inside its field.
    for (xui32 base : {0x01950bc9u, 0x02950bc9u})
        for (xui32 i = 0; i < 9; ++i) {
            SCOPED_TRACE(hex(base + i));
            Body<CSCF_rsCxRegNotifyStruct> big(0xff); // the largest body
            // "UNKNOWN" does not contain this piece, so the check also proves that the printer
            // knows each of the nine ids per direction, including the last two, which have no
            // length in the table.
            checkText(STR_CxMsg(base + i, big.get()), "CSCF_");
        }
}

TEST(CxPrinter, ReceivedTextIsEscaped)
{
    Body<CSCF_rqCxUserLocationStruct> lir;
    // The line break has to come out as the visible characters \r\n; otherwise received text could
    // start a line of its own in the log.
    put(lir->mPUID, "sip:a@b\r\nforged line");
    EXPECT_EQ(std::string(STR_CxMsg(CSCF_rqCxUserLocation, lir.get())),
              "CSCF_rqCxUserLocation Domain(0) CallID(0) PUID(sip:a@b\\r\\nforged line) IsOrig(0) AuthorType(0)"
              " Trc(0:0)");
}

TEST(NrcPrinter, RequestAnswerAndDomainStatus)
{
    EXPECT_STREQ(STR_NrcMsg(CSCF_rqTran, nullptr), "TODO");
    EXPECT_STREQ(STR_NrcMsg(CSCF_rsDomSts, nullptr), "TODO");

    Body<CSCF_Tran_RQ> rq;
    rq->mCallID = 0x10000000000000a1ull;
    rq->mSysType = SysType_icscf;
    rq->mBcsmDir = BCSM_DIR_terminate;
    // The capability section of the text depends on this request kind, as the change to
    // NrcReq_i_routing further down shows.
    rq->mNrcReq = NrcReq_i_uaa_capaSelection;
    put(rq->mIncAddr.mDomain, "visited.net");
    rq->mIncAddr.mIsTrust = uTrue;
    put(rq->mIncAddr.mIP, "10.1.2.3");
    rq->mIncAddr.mIPVer = ipVer_v4;
    rq->mIncAddr.mPort = 5060;
    rq->mIncAddr.mProto = domProtoType_TCP;
    rq->mCapaInfo.mManCapaCnt = 1;
    rq->mCapaInfo.mManCapa[0] = 5;
    rq->mCapaInfo.mServerNameCnt = 1;
    put(rq->mCapaInfo.mServerName[0], "scscf1");
    // Copied into a string, so the checks on t do not depend on what a later printer call does
    // with its text.
    std::string t = STR_CSCF_Tran_RQ(rq.get());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("CSCF_rqTran:mCallID(0x10000000000000a1)sysType(SysType_icscf)BCSM(BCSM_DIR_terminate)", 0), 0u)
        << t;
    for (const char* piece : {"mNrcReq(NrcReq_i_uaa_capaSelection)",
                              "mIncAddr Domain(visited.net)Trust(1)IP(10.1.2.3)IPVer(ipVer_v4)Port(5060)"
                              "Protocol(domProtoType_TCP)",
                              "\n\t mCapaInfo.mManCapa 5", "\n\t mCapaInfo.mServerName scscf1"})
        EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
    // The blank at the end matters: the count is labelled mCapaInfo.mOptCapaCnt, and without the
    // blank the search would find that label instead of an item line.
    EXPECT_EQ(t.find("mCapaInfo.mOptCapa "), std::string::npos) << t;
    // The capability counts are still 1; the section disappears because of the request kind alone.
    rq->mNrcReq = NrcReq_i_routing;
    EXPECT_EQ(std::string(STR_CSCF_Tran_RQ(rq.get())).find("mCapaInfo"), std::string::npos);
    // 7 is no named direction; the printer has to give a fixed text for it and not fail.
    rq->mBcsmDir = (B_bcsmDir)7;
    EXPECT_NE(std::string(STR_CSCF_Tran_RQ(rq.get())).find("BCSM(unknown B_bcsmDir)"), std::string::npos);

    Body<CSCF_Tran_RS> rs;
    rs->mCallID = 0xa1;
    // This value puts the ERROR line in front of the normal text, so the message no longer starts
    // with its own name.
    rs->mTodoNrc = TodoNrc_fail;
    rs->mFailCode = FC_routing_fail;
    t = STR_CSCF_Tran_RS(rs.get());
    EXPECT_EQ(t.rfind("\n ERROR -------- TodoNrc_fail REPORT\nCSCF_rsTran:mCallID(0xa1)", 0), 0u) << t;
    EXPECT_NE(t.find("mFailCode(FC_routing_fail)"), std::string::npos) << t;
    EXPECT_EQ(t.find("Prefix PSI"), std::string::npos) << t;
    // mFailCode keeps FC_routing_fail, yet the ERROR line is gone: it depends on mTodoNrc and not
    // on the failure code.
    rs->mTodoNrc = TodoNrc_routeTo;
    rs->mExistPSI = uTrue;
    put(rs->mApplicationServerInfo, "as.home.net");
    put(rs->mServiceInfo, "svc");
    t = STR_CSCF_Tran_RS(rs.get());
    EXPECT_EQ(t.rfind("CSCF_rsTran:mCallID(0xa1)", 0), 0u) << t;
    EXPECT_NE(t.find("mTodoNrc(TodoNrc_routeTo)"), std::string::npos) << t;
    const std::string psi = "\n\t\t Prefix PSI mApplicationServerInfo(as.home.net) mServiceInfo(svc)";
    // Has to stop the test here: if t were shorter, the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GT(t.size(), psi.size());
    EXPECT_EQ(t.substr(t.size() - psi.size()), psi);

    Body<CSCF_TcpDomSts_RQ> dq;
    // The index prints in hexadecimal without 0x, so 0x55 reads as 55, while the port stays
    // decimal.
    dq->mTR_IDX = 0x55;
    dq->mIPVer = ipVer_v6;
    put(dq->mIP, "fd00::1");
    dq->mPort = 5070;
    dq->mSts = chgDomStsType_DOMBLK;
    EXPECT_STREQ(STR_CSCF_TcpDomSts_RQ(dq.get()),
                 "CSCF_TcpDomSts_RQ(55)\n\t mIP(fd00::1) mIPVer(ipVer_v6) mPort(5070) mSts(chgDomStsType_DOMBLK)"
                 " mSysIpcAddr(0x0)");
    // The address fields stay zero on purpose: they print as an empty mIP, ipVer_none and port 0.
    Body<CSCF_TcpDomSts_RS> ds;
    ds->mTR_IDX = 0x56;
    ds->mResult = uTrue;
    ds->mSts = chgDomStsType_NORM;
    EXPECT_STREQ(STR_CSCF_TcpDomSts_RS(ds.get()),
                 "CSCF_TcpDomSts_RS(56)\n\t mIP() mIPVer(ipVer_none) mPort(0) mSts(chgDomStsType_NORM) mResult(1)"
                 " mSysIpcAddr(0x0)");
}

TEST(NrcPrinter, HostileBodiesStayInside)
{
    Body<CSCF_Tran_RQ> rq('e');
    // Set again after the fill, because the capability section, whose loops are under test, is
    // printed for this request kind.
    rq->mNrcReq = NrcReq_i_uaa_capaSelection;
    rq->mCapaInfo.mManCapaCnt = 0xFFFFFFFF;
    rq->mCapaInfo.mOptCapaCnt = 0xFFFFFFFF;
    rq->mCapaInfo.mServerNameCnt = 0xFFFFFFFF;
    const char* t = STR_CSCF_Tran_RQ(rq.get());
    size_t n = strnlen(t, 8192);
    // An assertion and not an expectation, since the searches below make sense only on a text that
    // ends.
    ASSERT_LT(n, 8192u);
    std::string s(t, n);
    EXPECT_NE(s.find("mCapaInfo.mManCapaCnt 4294967295 mCapaInfo.mOptCapaCnt 4294967295"
                     " mCapaInfo.mServerNameCnt 4294967295"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("mVisitedNetworkID(" + std::string(64, 'e') + ")"), std::string::npos) << s;

    Body<CSCF_Tran_RS> rs('f');
    EXPECT_LT(strnlen(STR_CSCF_Tran_RS(rs.get()), 8192), 8192u);
    Body<CSCF_TcpDomSts_RQ> dq('g');
    EXPECT_NE(std::string(STR_CSCF_TcpDomSts_RQ(dq.get())).find("mIP(" + std::string(64, 'g') + ")"),
              std::string::npos);
    Body<CSCF_TcpDomSts_RS> ds('h');
    EXPECT_LT(strlen(STR_CSCF_TcpDomSts_RS(ds.get())), 1024u);
}
