// Address conversions, URI split and build, the texts taken out of a URI,
// event handles, disconnect reasons, time text and the record printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Bcm/BcmUtil.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

// Capturing every level lets a test check a level as well as a text, and it gives weight to the
// checks that a line is absent: a narrower mask would let those pass without proving anything.
const unsigned kLevels = ULogCapture::kAllLevels;

// Zeroes the record, then prints each text with its field's size as the limit, so a long text is
// cut and still ends in a NUL. The tests also use it with "x" in every field as a dirty output, to
// show which fields a conversion overwrites.
T_addrInfo addr(const std::string& user, const std::string& domain, const std::string& pc = "")
{
    T_addrInfo a;
    memset(&a, 0, sizeof(a));
    snprintf(a.mUserInfo, sizeof(a.mUserInfo), "%s", user.c_str());
    snprintf(a.mDomain, sizeof(a.mDomain), "%s", domain.c_str());
    snprintf(a.mPhoneContext, sizeof(a.mPhoneContext), "%s", pc.c_str());
    return a;
}

// The stack's store is needed by the URI codec's callers only through
// sipMsgDecode2SipUri; the fixture keeps every test on a store of its own.
struct UtilAddr : public opst::OpsTest {};

}  // namespace

TEST(UtilConv, ProtocolAndAddressConversions)
{
    ULogCapture log("bcm-util-addr", kLevels, MOD_APP);
    // TCP and TLS have counterparts on the link. SCTP has none, so it falls back to UDP and leaves
    // a log line instead of reporting an error.
    EXPECT_EQ(bcmUtilSipProt2SldProt(sipProtocol_tcp), sldTpProtTCP);
    EXPECT_EQ(bcmUtilSipProt2SldProt(sipProtocol_tls), sldTpProtTLS);
    EXPECT_EQ(bcmUtilSipProt2SldProt(sipProtocol_sctp), sldTpProtUDP);
    EXPECT_TRUE(log.has("<bcmUtilSipProt2SldProt> : Cannot support sipProtocol_sctp")) << log.text();
    EXPECT_EQ(bcmUtilSldProt2SipProt(sldTpProtTLS), sipProtocol_tls);
    // A value outside the enum takes the same fallback in the other direction: 9 becomes UDP and
    // is logged by its number.
    EXPECT_EQ(bcmUtilSldProt2SipProt((SldTpProt)9), sipProtocol_udp);
    EXPECT_TRUE(log.has("<bcmUtilSldProt2SipProt> : Cannot support 9")) << log.text();
    EXPECT_EQ(bcmUtilTrsp2SipProtocol(2), sipProtocol_udp);

    // The link's IP field is cut at 45 characters; a domain host is not sent.
    SipAddress sip{};
    sip.mHost.mType = sipHostType_IPv6;
    // The host type decides, not the text: 60 letters are no IPv6 address, yet they are copied
    // because the type says IPv6.
    snprintf(sip.mHost.mValue, sizeof(sip.mHost.mValue), "%s", std::string(60, 'a').c_str());
    sip.mPort = 5070;
    SldTpAddr tp;
    // The field is filled with x first, so the end found after 45 characters must have been
    // written by the conversion.
    memset(&tp, 'x', sizeof(tp));
    bcmUtilSipAddr2SldTpAddr(sip, &tp);
    EXPECT_EQ(tp.mPort, 5070);
    EXPECT_EQ(std::string(tp.mIPAddr), std::string(45, 'a'));
    sip.mHost.mType = sipHostType_Domain;
    bcmUtilSipAddr2SldTpAddr(sip, &tp);
    // tp still held the 45 letters of the call before, so an empty text shows that a refused host
    // type clears the field instead of leaving the old address in it.
    EXPECT_STREQ(tp.mIPAddr, "");
    EXPECT_TRUE(log.has("<bcmUtilSipAddr2SldTpAddr> : Not Support Host Type(sipHostType_Domain)")) << log.text();

    // A link address without its NUL is read within its field.
    memset(tp.mIPAddr, '1', sizeof(tp.mIPAddr));
    tp.mPort = 5080;
    SipAddress back{};
    bcmUtilSldTpAddr2SipAddr(bkIPvModeV6, tp, &back);
    EXPECT_EQ(back.mHost.mType, sipHostType_IPv6);
    // The result is exactly as long as the field. With no NUL to stop at, the copy has to be
    // bounded by the field's size or it would run into whatever follows.
    EXPECT_EQ(std::string(back.mHost.mValue), std::string(sizeof(tp.mIPAddr), '1'));
    // The mode for both versions names no single one and is taken as IPv4. back was IPv6 until
    // here, so the type is really rewritten.
    bcmUtilSldTpAddr2SipAddr(bkIPvModeAll, tp, &back);
    EXPECT_EQ(back.mHost.mType, sipHostType_IPv4);

    bcmUtilSetSipAddress(&back, "::1", 5090, ipVer_v6);
    EXPECT_STREQ(back.mHost.mValue, "::1");
    EXPECT_EQ(back.mHost.mType, sipHostType_IPv6);
    EXPECT_EQ(back.mPort, 5090);
    // A null text changes nothing: the port passed is 1, but the 5090 of the call before stays.
    bcmUtilSetSipAddress(&back, nullptr, 1, ipVer_v4);
    EXPECT_EQ(back.mPort, 5090);

    // Domain peer to SIP address and back: only IP, port and version travel.
    T_domainAddr dom;
    memset(&dom, 0, sizeof(dom));
    snprintf(dom.mDomain, sizeof(dom.mDomain), "scscf.home.test");
    snprintf(dom.mIP, sizeof(dom.mIP), "127.0.0.7");
    dom.mIPVer = ipVer_v4;
    dom.mPort = 5062;
    // Trust and protocol get values other than zero so that their loss on the way through
    // SipAddress shows up in the checks below.
    dom.mIsTrust = uTrue;
    dom.mProto = domProtoType_TCP;
    SipAddress fromDom{};
    ASSERT_TRUE(bcmUtilDomAddr2SipAddr(&dom, &fromDom));
    EXPECT_STREQ(fromDom.mHost.mValue, "127.0.0.7");
    EXPECT_EQ(fromDom.mHost.mType, sipHostType_IPv4);
    T_domainAddr again;
    // Filled with x, so the empty domain, the false trust flag and the zero protocol below are
    // values the conversion wrote, not leftovers of a cleared record.
    memset(&again, 'x', sizeof(again));
    ASSERT_TRUE(bcmUtilSipAddr2DomAddr(&fromDom, &again));
    EXPECT_STREQ(again.mIP, "127.0.0.7");
    EXPECT_EQ(again.mPort, 5062);
    EXPECT_EQ(again.mIPVer, ipVer_v4);
    EXPECT_STREQ(again.mDomain, "");
    EXPECT_EQ(again.mIsTrust, uFalse);
    EXPECT_EQ(again.mProto, (B_domProtoType)0);
    // A null on either side is answered with false, whether it is the source or the target.
    EXPECT_FALSE(bcmUtilSipAddr2DomAddr(nullptr, &again));
    EXPECT_FALSE(bcmUtilDomAddr2SipAddr(&dom, nullptr));
}

TEST_F(UtilAddr, UriSplitAndBuild)
{
    // The two lengths around the limit of the user field, whose size the log line gives as 64: 63
    // characters and the NUL just fit, while 64 characters leave no room for the NUL and the split
    // fails instead of cutting the user.
    const std::string u63(63, 'u');
    const std::string u64(64, 'u');
    struct Case {
        std::string uri;
        Boolean     rc;
        // Read only when rc is true; the empty texts of the failing rows say nothing about what
        // the output then holds.
        std::string user, domain, pc;
        std::string log;   // a line the split writes, "" for none
    } cases[] = {
        {"sip:" + u63 + "@home.test", uTrue, u63, "home.test", "", ""},
        {"sip:" + u64 + "@home.test", uFalse, "", "", "", "<bcmUtilSipUri2Addr> : buffer overflow. need(64) > buff(64)"},
        {"<sips:alice@home.test;transport=tcp>", uTrue, "alice", "home.test", "", ""},
        {"tel:+123;phone-context=home.test", uTrue, "+123", "", "home.test", ""},
        {"im:alice@home.test", uTrue, "alice", "home.test", "", ""},
        {"pres:bob@home.test", uTrue, "bob", "home.test", "", ""},
        // A peer's text that does not decode: its outcome, below WARN.
        {"mailto:bob@home.test", uFalse, "", "", "", ") INF <bcmUtilUri2Addr> : URI(mailto:bob@home.test) Decode fail"},
        {"garbage<<", uFalse, "", "", "", ") INF <bcmUtilUri2Addr> : URI(garbage<<) Decode fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // A capture for each case, so a line written for an earlier URI cannot satisfy a later
        // check.
        ULogCapture log("bcm-util-uri", kLevels, MOD_APP);
        CscfURI     uri;
        snprintf(uri, sizeof(uri), "%s", c.uri.c_str());
        // Starts dirty so that parts missing from the URI must be cleared. The tel row gives user
        // "+123" and phone-context "home.test", and its domain has to go from "x" to empty; in the
        // sip rows the same holds for the phone-context.
        T_addrInfo a = addr("x", "x", "x");
        ASSERT_EQ(bcmUtilUri2Addr(&uri, &a), c.rc);
        if (c.rc) {
            EXPECT_EQ(std::string(a.mUserInfo), c.user);
            EXPECT_EQ(std::string(a.mDomain), c.domain);
            EXPECT_EQ(std::string(a.mPhoneContext), c.pc);
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        }
    }

    // A scheme the split does not know copies nothing, and is no failure.
    SipUri other;
    memset(&other, 0, sizeof(other));
    other.mScheme = sipUriScheme_unspec;
    snprintf(other.mUserInfo, sizeof(other.mUserInfo), "alice");
    T_addrInfo a = addr("x", "x", "x");
    // The return value alone does not tell that something was copied: the call succeeds, the x
    // marks are gone, and "alice" has not arrived.
    EXPECT_TRUE(bcmUtilSipUri2Addr(&other, &a));
    EXPECT_STREQ(a.mUserInfo, "");
    EXPECT_STREQ(a.mDomain, "");
}

TEST_F(UtilAddr, UriBuildForms)
{
    struct Case {
        T_addrInfo  a;
        // What the third argument selects: true gives the request form with the phone-context,
        // false the canonical form without it. The two differ only for the tel row. The sip forms
        // have an "@" only when there is a user.
        std::string reqUri, canonical;
    } cases[] = {
        {addr("+123", "", "home.test"), "tel:+123;phone-context=home.test", "tel:+123"},
        {addr("alice", "home.test"), "sip:alice@home.test", "sip:alice@home.test"},
        {addr("", "127.0.0.9"), "sip:127.0.0.9", "sip:127.0.0.9"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.reqUri);
        // Both builds write into the same buffer. For the tel row the second text is shorter, so
        // it must be terminated anew or the end of the first would show behind "tel:+123".
        CscfURI out;
        ASSERT_TRUE(bcmUtilAddr2Uri(&c.a, &out, uTrue));
        EXPECT_EQ(std::string(out), c.reqUri);
        ASSERT_TRUE(bcmUtilAddr2Uri(&c.a, &out, uFalse));
        EXPECT_EQ(std::string(out), c.canonical);
    }

    // A tel address builds back as a tel URI carrying its phone-context.
    T_addrInfo tel = addr("+123", "", "home.test");
    SipUri     uri;
    memset(&uri, 0, sizeof(uri));
    // An old display name and, below, a port are planted to show that the build clears what it
    // does not set.
    snprintf(uri.mDisplayName, sizeof(uri.mDisplayName), "Old");
    uri.mAddress.mPort = 5060;
    ASSERT_TRUE(bcmUtilAddr2SipUri(&tel, &uri));
    EXPECT_EQ(uri.mScheme, sipUriScheme_tel);
    // In a tel URI the number travels in the host value, with the host typed as a domain, and not
    // in the user field. Code that reads mUserInfo of a tel URI misses it.
    EXPECT_STREQ(uri.mAddress.mHost.mValue, "+123");
    EXPECT_EQ(uri.mAddress.mHost.mType, sipHostType_Domain);
    // Compared as a whole: the phone-context is the only optional part marked as present.
    EXPECT_EQ(uri.bit_mask, SipUri_phone_present);
    EXPECT_STREQ(uri.mPhoneContext, "home.test");
    EXPECT_STREQ(uri.mDisplayName, "");
    EXPECT_EQ(uri.mAddress.mPort, 0);
    T_addrInfo split = addr("x", "x", "x");
    // The way back takes the number out of the host value and puts it into mUserInfo, so build and
    // split must agree on that place.
    ASSERT_TRUE(bcmUtilSipUri2Addr(&uri, &split));
    EXPECT_STREQ(split.mUserInfo, "+123");
    EXPECT_STREQ(split.mPhoneContext, "home.test");

    // Fields filling their whole record are read within it.
    T_addrInfo full;
    // No field has a NUL now. With a domain present the URI takes the user and host form although
    // a phone-context is filled too, and each text must stop at its own field's size.
    memset(&full, 'd', sizeof(full));
    ASSERT_TRUE(bcmUtilAddr2SipUri(&full, &uri));
    EXPECT_EQ(std::string(uri.mAddress.mHost.mValue), std::string(sizeof(full.mDomain), 'd'));
    EXPECT_EQ(std::string(uri.mUserInfo), std::string(sizeof(full.mUserInfo), 'd'));
}

TEST_F(UtilAddr, TextsOfAUri)
{
    // One capture spans the whole table, so the check further down that a line is absent covers
    // every URI in it.
    ULogCapture log("bcm-util-texts", kLevels, MOD_APP);
    struct Case {
        const char* uri;
        // The size told to the function, which may be smaller than buf. With 4, "+8210" becomes
        // "+82" and a NUL, and the call still succeeds: a cut number is not reported.
        xui16       size;
        Boolean     rc;
        std::string num;
    } cases[] = {
        {"sip:+8210@home.test;user=phone", 32, uTrue, "+8210"},
        {"tel:+8210;phone-context=home.test", 32, uTrue, "+8210"},
        {"sips:+8210@home.test", 4, uTrue, "+82"},
        {"im:alice@home.test", 32, uFalse, "kept"},
        {"not a uri", 32, uFalse, "kept"},
        {"", 32, uFalse, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Set anew for each case; "kept" coming back shows that a failing call leaves the caller's
        // buffer alone.
        xc8 buf[32] = "kept";
        EXPECT_EQ(bcmUtilGetE164Num(c.uri, buf, c.size), c.rc);
        EXPECT_EQ(std::string(buf), c.num);
    }
    EXPECT_TRUE(log.has(" INF sipUriScheme_im NOT SUPPORTED")) << log.text();
    // A peer's text: told below WARN, once, by this caller.
    EXPECT_TRUE(log.has(" INF FAIL sipMsgDecode2SipUri(uri:not a uri) rtn(")) << log.text();
    EXPECT_FALSE(log.has(" MIN mDecode2SipUri")) << log.text();

    struct Wild {
        const char* puid;
        Boolean     is;
    } wild[] = {
        {"sip:user!.*!@home.test", uTrue},
        {"sip:user!x@home.test", uFalse},
        {"sip:user@home.test", uFalse},
        {"", uFalse},
        {nullptr, uFalse},
    };
    // A single "!" is not enough to make an identity a wildcard, and null is a plain no.
    for (const Wild& w : wild)
        EXPECT_EQ(bcmUtilIsWCard(w.puid), w.is) << (w.puid != nullptr ? w.puid : "null");

    // Despite the name, the result is everything behind the scheme's colon, domain included.
    EXPECT_STREQ(bcmUtilGetUserName("sip:alice@home.test"), "alice@home.test");
    // Of 200 characters 127 are returned, cut without an error.
    EXPECT_EQ(std::string(bcmUtilGetUserName(("sip:" + std::string(200, 'n')).c_str())), std::string(127, 'n'));
    log.clear();
    // Without a colon there is no name to find: the result is an empty text, not a null pointer,
    // so callers can use it unchecked. The same holds for null input below.
    EXPECT_STREQ(bcmUtilGetUserName("alice@home.test"), "");
    EXPECT_TRUE(log.has("<bcmUtilGetUserName> :Get SEMI COLONE fail from (alice@home.test)")) << log.text();
    EXPECT_STREQ(bcmUtilGetUserName(nullptr), "");

    // The traffic feature, plain and angle-bracketed.
    EXPECT_STREQ(bcmUtilGetTrf("+g.3gpp.trf=sip:trf.home.test"), "trf.home.test");
    // In the bracketed form the text ends at the ">", so the URI's own ";lr" is kept, while the
    // closing quote and the next feature are left out.
    EXPECT_STREQ(bcmUtilGetTrf("*;+g.3gpp.trf=\"<sip:trf.home.test;lr>\";+g.3gpp.icsi"), "trf.home.test;lr");
    log.clear();
    EXPECT_STREQ(bcmUtilGetTrf("*;+g.3gpp.icsi-ref=x"), "");
    EXPECT_TRUE(log.has("<bcmUtilGetTrf> :Get pTrf  fail from (*;+g.3gpp.icsi-ref=x)")) << log.text();
    // The feature is found but has no value, so it is the search for the colon that fails. The
    // line shows empty brackets because nothing follows the name.
    EXPECT_STREQ(bcmUtilGetTrf("+g.3gpp.trf"), "");
    EXPECT_TRUE(log.has("<bcmUtilGetTrf> :Get SEMI COLONE fail from ()")) << log.text();
}

TEST(UtilEvt, EventHandles)
{
    BcmEvtInfo info;
    memset(&info, 0, sizeof(info));
    BcsmEvent evt;
    memset(&evt, 0, sizeof(evt));
    // The event keeps pointing at info, so each case only rewrites info and the id.
    evt.mEvtInfo = &info;

    struct Case {
        // The class goes into the event id and chosen says which union member is filled. The two
        // are set apart because the getters check both, and several rows make them disagree on
        // purpose.
        xui32       cls;
        xui32       chosen;
        SipMsgId    msg;
        SipCallId   call;
        SipTrsId    trs;
        SipMethod   method;
        const char* log;   // a MIN line expected, "" for none
    } cases[] = {
        {bcmEvtClass_tr, bcmEvtInfo_SipTr_Chosen, 0x11, 0, 0x10, sipMethod_EXTENSION,
         "<bcmUtilGetMethod> : this event(100000005) is not CALL_EVT"},
        {bcmEvtClass_call, bcmEvtInfo_SipCall_Chosen, 0x11, 0x10, 0, sipMethod_INVITE,
         "<bcmUtilGetTrsId> : this event(800000005) is not TR_EVT"},
        {bcmEvtClass_reg, bcmEvtInfo_SipReg_Chosen, 0x11, 0, 0, sipMethod_EXTENSION,
         "<bcmUtilGetCallId> : this event(200000005) is not CALL_EVT"},
        {bcmEvtClass_call, bcmEvtInfo_SipTr_Chosen, 0x11, 0, 0, sipMethod_INVITE,
         "<bcmUtilGetCallId> : EvtInfo->mChosen(1) != bcmEvtInfo_SipCall_Chosen"},
        {bcmEvtClass_tr, bcmEvtInfo_SipCall_Chosen, 0x11, 0, 0, sipMethod_EXTENSION,
         "<bcmUtilGetTrsId> : EvtInfo->mChosen(3) != bcmEvtInfo_SipTr_Chosen"},
        {bcmEvtClass_nrc, bcmEvtInfo_Nrc_Chosen, 0, 0, 0, sipMethod_EXTENSION,
         "<bcmUtilGetMsgId> : this event(1000000005) is not SIP_EVT"},
        {bcmEvtClass_subs, bcmEvtInfo_Nrc_Chosen, 0, 0, 0, sipMethod_EXTENSION,
         "<bcmUtilGetMsgId> : EvtInfo->mChosen(5) !=SipType_chosen"},
        {bcmEvtClass_call, bcmEvtInfo_Cx_Chosen, 0, 0, 0, sipMethod_EXTENSION,
         "<bcmUtilGetMethod> : invalid chosend(7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        ULogCapture log("bcm-util-evt", kLevels, MOD_APP);
        // Wiped for each case, so the rows that fill no SIP member cannot find the handles of the
        // row before.
        memset(&info, 0, sizeof(info));
        info.mChosen = c.chosen;
        // Every SIP member: the handle first, then the message and method.
        switch (c.chosen) {
        case bcmEvtInfo_SipTr_Chosen:
            // The handle is 0x10 and the message 0x11, so a getter that reads the wrong member is
            // seen at once.
            info.u.mSipTr = {0x10, 0x11, nullptr, sipMethod_INVITE, 0, sipRspCls_none};
            break;
        case bcmEvtInfo_SipReg_Chosen: info.u.mSipReg = {0x10, 0x11, nullptr, sipMethod_INVITE, 0, sipRspCls_none}; break;
        case bcmEvtInfo_SipCall_Chosen:
            info.u.mSipCall = {0x10, 0x11, nullptr, sipMethod_INVITE, 0, sipRspCls_none, nullptr, 0};
            break;
        default: break;
        }
        evt.mEvtId = bcmEvtId(c.cls, 5);
        // The getters share their checks: each call its own lines.
        EXPECT_EQ(bcmUtilGetMsgId(&evt), c.msg);
        // A call site that has just written a line only counts the next ones. Without the restart,
        // a check reached again by the next getter could leave no line to find.
        uLogSiteRestart();
        // The call and transaction handles need both the class and the member to match, and are 0
        // otherwise. A call event holding a transaction therefore has neither.
        EXPECT_EQ(bcmUtilGetCallId(&evt), c.call);
        uLogSiteRestart();
        EXPECT_EQ(bcmUtilGetTrsId(&evt), c.trs);
        uLogSiteRestart();
        // The method needs a call event but accepts a transaction member in it, hence INVITE in
        // the fourth row. A refusal gives EXTENSION, which a caller cannot tell from a real
        // extension method.
        EXPECT_EQ(bcmUtilGetMethod(&evt), c.method);
        EXPECT_TRUE(log.has(c.log)) << log.text();
    }
    evt.mEvtInfo = nullptr;
    EXPECT_EQ(bcmUtilGetMsgId(&evt), 0u);
    EXPECT_EQ(bcmUtilGetMethod(&evt), sipMethod_EXTENSION);
    EXPECT_EQ(bcmUtilGetTrsId(nullptr), 0u);
}

TEST(UtilEvt, DisconnectReasonAndTimeText)
{
    struct Case {
        B_causeLoc1     loc1;
        B_DisconResType rsn;
    } cases[] = {
        {causeLoc1_cgUser, DisconResType_Orig_Recovery}, {causeLoc1_cdUser, DisconResType_Term_Recovery},
        {causeLoc1_abnCall, DisconResType_Unusual_Termintion}, {causeLoc1_oam, DisconResType_Operator_Recovery},
        {causeLoc1_localSys, DisconResType_Sys_Recovery}, {causeLoc1_remoteSys, DisconResType_Unknown},
        {causeLoc1_svc, DisconResType_Svc}, {causeLoc1_qos, DisconResType_QoS},
        {causeLoc1_unknown, DisconResType_Unknown}, {(B_causeLoc1)99, DisconResType_Unknown},
    };
    // Causes without a reason of their own, such as the remote system or the undefined 99, end as
    // Unknown.
    for (const Case& c : cases)
        EXPECT_EQ(bcmUtilGetDisconRsn(c.loc1), c.rsn) << c.loc1;

    // Zero seconds mean that no time is set, whatever the microseconds say, and the call copes
    // with having no buffer.
    timeval zero{0, 999999};
    EXPECT_STREQ(bcmUtilGetTimeStr(zero, nullptr, 0), "-");
    // Local time of a known instant, the milliseconds truncated.
    timeval    tv{1700000000, 123999};
    time_t     sec = tv.tv_sec;
    struct tm  lt;
    // The expected text is made from the same instant in the machine's own time zone, so the test
    // holds in any zone. The 123999 microseconds must give .123; rounding would give .124.
    localtime_r(&sec, &lt);
    char want[64];
    snprintf(want, sizeof(want), "%04d-%02d-%02d %02d:%02d:%02d.123", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    xc8 own[BCM_TIME_STR_LEN];
    // Compares pointers: the text is returned in the caller's own buffer.
    EXPECT_EQ(bcmUtilGetTimeStr(tv, own, sizeof(own)), own);
    EXPECT_STREQ(own, want);
    // A short buffer gets a cut, terminated text.
    xc8 shortBuf[11];
    // Eleven bytes hold ten characters and the NUL, which is just the date.
    EXPECT_EQ(std::string(bcmUtilGetTimeStr(tv, shortBuf, sizeof(shortBuf))), std::string(want, 10));
}

TEST(UtilPrint, RecordPrinters)
{
    T_addrInfo a = addr("+8210", "home.test", "ctx");
    EXPECT_STREQ(STR_T_addrInfo(&a), "userinfo:+8210 domain:home.test phone-context:ctx");
    EXPECT_STREQ(STR_T_addrInfo(nullptr), "");

    T_domainAddr d;
    memset(&d, 0, sizeof(d));
    snprintf(d.mDomain, sizeof(d.mDomain), "scscf.home.test");
    snprintf(d.mIP, sizeof(d.mIP), "::1");
    d.mIsTrust = uTrue;
    d.mIPVer = ipVer_v6;
    d.mPort = 5060;
    d.mProto = domProtoType_TCP;
    EXPECT_STREQ(STR_T_domainAddr(&d),
                 "Domain(scscf.home.test)Trust(1)IP(::1)IPVer(ipVer_v6)Port(5060)Protocol(domProtoType_TCP)");
    // Values without a name print as nothing between the brackets, and the number itself is not
    // shown.
    d.mProto = (B_domProtoType)7;
    d.mIPVer = (B_ipVer)9;
    EXPECT_STREQ(STR_T_domainAddr(&d), "Domain(scscf.home.test)Trust(1)IP(::1)IPVer()Port(5060)Protocol()");
    // Full fields, no NUL in either text: cut at 255 characters.
    d.mIPVer = ipVer_v6;
    d.mProto = domProtoType_TCP;
    memset(d.mDomain, 'd', sizeof(d.mDomain));
    // Each newline is printed as a backslash and an n, so the record stays on one line but the
    // address takes twice its length. That growth is part of why the text reaches its limit.
    memset(d.mIP, '\n', sizeof(d.mIP));
    std::string full = STR_T_domainAddr(&d);
    EXPECT_EQ(full.size(), 255u);
    EXPECT_EQ(full.find('\n'), std::string::npos);
    // Searching backwards from position 0 tests the start of the text only. The 64 letters show
    // that the domain was read to the end of its field and no further.
    EXPECT_EQ(full.rfind("Domain(" + std::string(64, 'd') + ")Trust(1)IP(\\n\\n", 0), 0u) << full;

    CscfChrgAddr c;
    memset(&c, 0, sizeof(c));
    // Only the first and last addresses are set: empty ones keep their label, so the layout does
    // not depend on what is filled.
    snprintf(c.mPriEvtChrgFnc, sizeof(c.mPriEvtChrgFnc), "ecf1");
    snprintf(c.mSecChrgCollFnc, sizeof(c.mSecChrgCollFnc), "ccf2");
    EXPECT_STREQ(STR_CscfChrgAddr(&c), "mPriEvtChrgFnc:ecf1 mSecEvtChrgFnc: mPriChrgCollFnc: mSecChrgCollFnc:ccf2");

    static CscfRestorInfo r;
    memset(&r, 0, sizeof(r));
    snprintf(r.mPRID, sizeof(r.mPRID), "alice@home.test");
    snprintf(r.mPath, sizeof(r.mPath), "<sip:p.home.test;lr>");
    snprintf(r.mContact, sizeof(r.mContact), "<sip:alice@127.0.0.2>");
    // Filled in while its presence bit is still clear, so the first print must leave it out. The
    // bit decides, not the content.
    snprintf(r.mSubsInfo.mCallID, sizeof(r.mSubsInfo.mCallID), "c1");
    EXPECT_STREQ(STR_CscfRestorInfo(&r),
                 "PRID(alice@home.test) Path(<sip:p.home.test;lr>) Contact(<sip:alice@127.0.0.2>)");
    r.bit_mask = CscfRestorInfo_SubsInfo_present;
    EXPECT_STREQ(STR_CscfRestorInfo(&r), "PRID(alice@home.test) Path(<sip:p.home.test;lr>) "
                                         "Contact(<sip:alice@127.0.0.2>)\n\tSubsInfo : Call-ID(c1) From() To() RR() "
                                         "Contact()");

    BcmRelCauseInd cause;
    memset(&cause, 0, sizeof(cause));
    cause.mSipStatusCode = (B_sipStatusCode)499;
    // Stays at 250 for both prints; only the status code changes between them, from one that has a
    // text to one that has none.
    cause.mQ850 = (B_q850Cause)250;
    std::string rel = STR_BcmRelCauseInd(&cause);
    EXPECT_NE(rel.find("sipStatusCode:SC_499_Feature_Fail"), std::string::npos) << rel;
    cause.mSipStatusCode = (B_sipStatusCode)299;
    rel = STR_BcmRelCauseInd(&cause);
    EXPECT_NE(rel.find("sipStatusCode:Unknown SIP statusCode"), std::string::npos) << rel;
    EXPECT_NE(rel.find("q850:Unknown Q850 cause"), std::string::npos) << rel;
}
