// The value check, the selector-to-rule table and the value printers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "UTestSupport.h"

namespace {

// The two tests that search the log build their ULogCapture with this level and module mask. A
// narrower mask could drop the lines they look for, and the log.has checks would then fail
// although the functions behave as expected.
const unsigned int kLev = LOG_MIN | LOG_DEB3;
const unsigned int kMod = MOD_APP | MOD_LIBPSM;

TEST(SipMsgValue, CheckComparesWithTheSelectorsRecord)
{
    // One row pairs a selector with the exact byte length its record must have. Most lengths are a
    // sizeof, so they follow the structs. The literals are for values without a struct: 4 bytes
    // for a number held in an xui32, and 129 for a Call-ID, which is 128 characters and a NUL.
    struct Case {
        SipMsgPDU pdu;
        xui32     size;
    } cases[] = {
        {sipMsgPDU_StartLine, sizeof(SipStartLineValue)},
        {sipMsgPDU_To, sizeof(SipToValue)},
        {sipMsgPDU_From, sizeof(SipFromValue)},
        {sipMsgPDU_Via, sizeof(SipViaValue)},
        {sipMsgPDU_CSeq, sizeof(SipCSeqValue)},
        {sipMsgPDU_CallId, 129},
        {sipMsgPDU_Contact, sizeof(SipContactValue)},
        {sipMsgPDU_Route, sizeof(SipUri)},
        {sipMsgPDU_RecRoute, sizeof(SipUri)},
        {sipMsgPDU_WwwAuthenticate, sizeof(SipDigestChallenge)},
        {sipMsgPDU_ProxyAuthenticate, sizeof(SipDigestChallenge)},
        {sipMsgPDU_Authorization, sizeof(SipDigestCredential)},
        {sipMsgPDU_ProxyAuthorization, sizeof(SipDigestCredential)},
        {sipMsgPDU_Expires, 4},
        {sipMsgPDU_ContLength, 4},
        {sipMsgPDU_ContType, sizeof(SipContTypeValue)},
        {sipMsgPDU_RAck, sizeof(SipRAckValue)},
        {sipMsgPDU_Event, sizeof(SipEventValue)},
        {sipMsgPDU_SubState, sizeof(SipSubStateValue)},
        {sipMsgPDU_Date, sizeof(SipDateValue)},
        {sipMsgPDU_Reason, sizeof(SipReasonValue)},
        {sipMsgPDU_event, sizeof(SipEventValue)},
    };
    // The same buffer serves for every row. It is static and so filled with zeros, and an exact
    // length is still accepted, which shows that the check looks at selector, pointer and length
    // and not at what the record holds.
    static xc8 any[1024];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdu);
        EXPECT_EQ(sipMsgUtilCheckValue(c.pdu, any, c.size), sipRtn_OK);
        // One byte less and one byte more are both refused, so the length is compared for equality
        // and not as a minimum. For sipMsgPDU_Expires, 3 and 5 fail and 4 passes.
        EXPECT_EQ(sipMsgUtilCheckValue(c.pdu, any, c.size - 1), sipRtn_BadArg);
        EXPECT_EQ(sipMsgUtilCheckValue(c.pdu, any, c.size + 1), sipRtn_BadArg);
    }
    // The capture starts after the loop, so the 44 refusals the loop provokes (22 selectors, two
    // wrong lengths each) stay out of the text searched below.
    ULogCapture log("sipmsg", kLev, kMod);
    EXPECT_EQ(sipMsgUtilCheckValue(sipMsgPDU_To, nullptr, sizeof(SipToValue)), sipRtn_InvalParam);
    // Selector 0 and sipMsgPDU_Max lie just outside the table at either end. They give
    // InternalErr, while a null value gives InvalParam and a wrong length BadArg, so a caller can
    // tell the three failures apart.
    EXPECT_EQ(sipMsgUtilCheckValue((SipMsgPDU)0, any, 4), sipRtn_InternalErr);
    // Selector 0 has just gone down the unknown-selector path. The log sites are restarted before
    // the same path is taken again with sipMsgPDU_Max, because the line looked for below is the
    // second one, with 23 in it.
    uLogSiteRestart();
    EXPECT_EQ(sipMsgUtilCheckValue(sipMsgPDU_Max, any, 4), sipRtn_InternalErr);
    EXPECT_EQ(sipMsgUtilCheckValue(sipMsgPDU_To, any, sizeof(SipToValue) - 1), sipRtn_BadArg);
    // Both numbers are computed from sizeof, so the expected line stays right when SipToValue
    // changes its layout.
    EXPECT_TRUE(log.has("sipMsgUtilCheckValue() : invalid valLen(" + std::to_string(sizeof(SipToValue) - 1) +
                        ") != len(" + std::to_string(sizeof(SipToValue)) + "). pdu(sipMsgPDU_To)"))
        << log.text();
    EXPECT_TRUE(log.has("sipMsgUtilCheckValue : Invalid input. value is zero."));
    EXPECT_TRUE(log.has("sipMsgUtilCheckValue() unknown pdu(23)"));
}

TEST(SipMsgValue, SelectorsMapToGrammarRules)
{
    // The rule column is what the output variable must hold after the call. In rows that fail it
    // repeats the 0xBEEF preset of the loop, which proves that a failing call leaves the output
    // alone. Several selectors share a rule: To and From both give FS_FromTo_PDU, and Event and
    // event both give FS_EventValue_PDU, so a rule cannot be turned back into one selector.
    struct Case {
        SipMsgPDU pdu;
        SipRtn    rtn;
        xui16     rule;
    } cases[] = {
        {sipMsgPDU_StartLine, sipRtn_OK, FS_StartLineValue_PDU},
        {sipMsgPDU_To, sipRtn_OK, FS_FromTo_PDU},
        {sipMsgPDU_From, sipRtn_OK, FS_FromTo_PDU},
        {sipMsgPDU_Via, sipRtn_OK, FS_ViaValue_PDU},
        {sipMsgPDU_CSeq, sipRtn_OK, FS_CSeqValue_PDU},
        {sipMsgPDU_Contact, sipRtn_OK, FS_ContactValue_PDU},
        {sipMsgPDU_Route, sipRtn_OK, FS_RouteValue_PDU},
        {sipMsgPDU_RecRoute, sipRtn_OK, FS_RecRouteValue_PDU},
        {sipMsgPDU_WwwAuthenticate, sipRtn_OK, FS_DigestChallenge_PDU},
        {sipMsgPDU_ProxyAuthenticate, sipRtn_OK, FS_DigestChallenge_PDU},
        {sipMsgPDU_Authorization, sipRtn_OK, FS_DigestCredential_PDU},
        {sipMsgPDU_ProxyAuthorization, sipRtn_OK, FS_DigestCredential_PDU},
        {sipMsgPDU_ContType, sipRtn_OK, FS_ContTypeValue_PDU},
        {sipMsgPDU_RAck, sipRtn_OK, FS_RAckValue_PDU},
        {sipMsgPDU_Event, sipRtn_OK, FS_EventValue_PDU},
        {sipMsgPDU_event, sipRtn_OK, FS_EventValue_PDU},
        {sipMsgPDU_SubState, sipRtn_OK, FS_SubStateValue_PDU},
        {sipMsgPDU_Date, sipRtn_OK, FS_DateValue_PDU},
        {sipMsgPDU_Reason, sipRtn_OK, FS_ReasonValue_PDU},
        // Kept as raw text: nothing is written.
        {sipMsgPDU_CallId, sipRtn_NotSupport, 0xBEEF},
        {sipMsgPDU_Expires, sipRtn_NotSupport, 0xBEEF},
        {sipMsgPDU_ContLength, sipRtn_NotSupport, 0xBEEF},
        {(SipMsgPDU)0, sipRtn_InvalParam, 0xBEEF},
        {sipMsgPDU_Max, sipRtn_InvalParam, 0xBEEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdu);
        // The preset is renewed for each row. If the variable were kept across rows, a failing row
        // would be compared with the rule left by the row before it.
        xui16 rule = 0xBEEF;
        EXPECT_EQ(sipMsgUtilSipPDU2FS_PDU(c.pdu, &rule), c.rtn);
        EXPECT_EQ(rule, c.rule);
    }
    // The selector is a valid one, so the refusal comes from the null output pointer alone.
    EXPECT_EQ(sipMsgUtilSipPDU2FS_PDU(sipMsgPDU_To, nullptr), sipRtn_InvalParam);
}

TEST(SipMsgPrint, EnumerationTexts)
{
    // The got column is a std::string, so each text is copied while the table is built and a later
    // printer call in the same list cannot alter it. Values outside an enumeration print as an
    // unsigned number in brackets: -1 cast to SipMonthValue becomes 4294967295, which is 2 to the
    // 32nd less 1. The flag of STR_SipMethod chooses between the bare method name (uTrue) and the
    // enumerator's name (uFalse).
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {STR_SipMethod(sipMethod_INVITE, uTrue), "INVITE"},
        {STR_SipMethod(sipMethod_INVITE, uFalse), "sipMethod_INVITE"},
        {STR_SipMethod(sipMethod_EXTENSION, uTrue), "EXTENSION"},
        {STR_SipMethod((SipMethod)0, uTrue), "unknown[0]"},
        {STR_SipMethod((SipMethod)17, uFalse), "unknown[17]"},
        {STR_SipMsgPDU(sipMsgPDU_RAck), "sipMsgPDU_RAck"},
        {STR_SipMsgPDU(sipMsgPDU_event), "sipMsgPDU_event"},
        {STR_SipMsgPDU(sipMsgPDU_Max), "unknown[23]"},
        {STR_SipEventReasonValue(sipEventReasonValue_giveup), "sipEventReasonValue_giveup"},
        {STR_SipUriScheme(sipUriScheme_im), "sipUriScheme_im"},
        {STR_SipUriScheme((SipUriScheme)0), "unknown[0]"},
        {STR_SipHostType(sipHostType_Domain), "sipHostType_Domain"},
        {STR_SipProtocol(sipProtocol_sctp), "sipProtocol_sctp"},
        {STR_SipRspCls(sipRspCls_none), "sipRspCls_none"},
        {STR_SipRspCls(sipRspCls_6xx), "sipRspCls_6xx"},
        {STR_DigestQop(digestQop_auth_int), "digestQop_auth_int"},
        {STR_DigestAlg(digestAlg_AKAv1_MD5_sess), "digestAlg_AKAv1_MD5_sess"},
        {STR_SipMsgType(sipMsgType_Response), "sipMsgType_Response"},
        {STR_SipSubStateVal(sipSubStateVal_nospec), "sipSubStateVal_nospec"},
        {STR_SipMonthValue(sipMonthValue_Dec), "sipMonthValue_Dec"},
        {STR_SipMonthValue((SipMonthValue)-1), "unknown[4294967295]"},
        {STR_SipWkdayValue(sipWkdayValue_Sun), "sipWkdayValue_Sun"},
        {STR_SipWkdayValue((SipWkdayValue)7), "unknown[7]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Builds the URI that most expectations here rest on. The braces zero the record, so bit_mask is 0
// and no optional parameter counts as present until a test sets its bit. The fields filled in
// below are the ones spelled out in kUriText, so the two must change together.
SipUri sampleUri()
{
    SipUri u{};
    u.mScheme = sipUriScheme_sip;
    strcpy(u.mDisplayName, "Bob");
    strcpy(u.mUserInfo, "bob");
    u.mAddress.mHost.mType = sipHostType_Domain;
    strcpy(u.mAddress.mHost.mValue, "example.com");
    u.mAddress.mPort = 5060;
    return u;
}

// This is the print of sampleUri() as it stands. Longer expectations append their parameter text
// to it, so a change of the printer's URI format is mended here once.
const std::string kUriText = "sipUriScheme_sip Display[Bob] UserInfo[bob] sipHostType_Domain[example.com] port(5060)";

TEST(SipMsgPrint, UriParametersAndBuffers)
{
    SipUri u = sampleUri();
    EXPECT_EQ(std::string(STR_SipUri(&u, nullptr, 0)), kUriText);
    // With one bit set the print gains a new line headed "Uri parameter :". With no bit set, as in
    // the call before, that heading is missing too.
    u.bit_mask = SipUri_sigcomp_present;
    EXPECT_EQ(std::string(STR_SipUri(&u, nullptr, 0)), kUriText + "\nUri parameter : comp=sigcomp");
    // Sets the ten lowest presence bits at once; the fields that carry a value are filled in
    // below. The expected text has eight parameters. mPhoneContext and mIotl are filled in as well
    // but do not show up in it, so printing them would need a new expectation here.
    u.bit_mask = 0x3FF;
    u.mTransport = sipProtocol_tcp;
    strcpy(u.mUser, "phone");
    u.mTtl = 5;
    u.mMethod = sipMethod_INVITE;
    strcpy(u.mMaddr, "10.0.0.1");
    strcpy(u.mPhoneContext, "+1");
    strcpy(u.mIotl, "homea-homeb");
    EXPECT_EQ(std::string(STR_SipUri(&u, nullptr, 0)),
              kUriText + "\nUri parameter : Transport(sipProtocol_tcp) User(phone) TTL(5) sipMethod_INVITE"
                         " Maddr(10.0.0.1) lr orig comp=sigcomp");

    // Cut at the caller's size; nothing written past it.
    xc8 small[16];
    // The filler makes a write past the given size visible. Size 8 leaves room for seven
    // characters and the NUL, giving "sipUriS", and small[8] is the first byte that must keep its
    // '#'.
    memset(small, '#', sizeof(small));
    EXPECT_EQ(STR_SipUri(&u, small, 8), small);
    EXPECT_STREQ(small, "sipUriS");
    EXPECT_EQ(small[8], '#');
    xc8 one[2] = {'#', '#'};
    // With a size of 1 the NUL is all that fits, so the text is empty and the byte after it stays
    // as it was.
    EXPECT_STREQ(STR_SipUri(&u, one, 1), "");
    EXPECT_EQ(one[1], '#');

    // Null buffers share the printer's own; the second text replaces the first.
    SipUri v = sampleUri();
    // A different user name tells the text of v from that of u, since the buffer address is the
    // same for both.
    strcpy(v.mUserInfo, "carol");
    xc8* first = STR_SipUri(&u, nullptr, 0);
    // The buffer is null but the size is 64. The pointer decides: the printer's own buffer is used
    // just as with size 0.
    xc8* second = STR_SipUri(&v, nullptr, 64);
    xc8* third = STR_SipUri(&v, nullptr, 0);
    EXPECT_EQ(first, third);
    EXPECT_EQ(first, second);
    // Since first, second and third are one address, the text of u is gone by now. A caller that
    // needs two texts at once must copy the first or pass its own buffer.
    EXPECT_NE(std::string(third).find("UserInfo[carol]"), std::string::npos);

    // The copy keeps port 5060 from the sample, so the type and the host text are all that has to
    // be replaced.
    SipHostPort a = u.mAddress;
    a.mHost.mType = sipHostType_IPv6;
    strcpy(a.mHost.mValue, "::1");
    EXPECT_STREQ(STR_SipAddress(&a, nullptr, 0), "sipHostType_IPv6[::1] port(5060)");
    EXPECT_STREQ(STR_SipHost(&a.mHost, nullptr, 0), "sipHostType_IPv6[::1]");
}

// Copies the text out of the printer's own buffer at once, so a result stays valid when the next
// value is printed. The length is passed on as given, which lets tests hand in a wrong one.
std::string pduText(SipMsgPDU pdu, void* v, xui32 len) { return STR_SipMsgPDUValue(pdu, v, len, nullptr, 0); }

TEST(SipMsgPrint, EveryTypedValue)
{
    // The choice field says which member of the union is valid: 1 for the request line and 2 for
    // the status line. It has to match the member filled in, because the printer goes by it.
    SipStartLineValue req{};
    req.choice = 1;
    req.u.mRequest.mMethod = sipMethod_INVITE;
    req.u.mRequest.mUri = sampleUri();
    SipStartLineValue rsp{};
    rsp.choice = 2;
    rsp.u.mResponse.mStatusCode = 180;
    strcpy(rsp.u.mResponse.mReason, "Ringing");
    SipStartLineValue odd{};
    // A choice that fits neither member must not lead to a read of the union. The text reports the
    // number instead.
    odd.choice = 3;
    SipToValue to{};
    to.mUri = sampleUri();
    to.bit_mask = SipFromTo_tag_present;
    strcpy(to.mTag, "abc");
    // No presence bit is set, so this value prints as the bare URI without a parameter line. The
    // To value above sets its tag bit and gets one.
    SipFromValue from{};
    from.mUri = sampleUri();
    SipViaValue via{};
    via.mSentProtocol = sipProtocol_tcp;
    via.mSentBy.mHost.mType = sipHostType_IPv4;
    strcpy(via.mSentBy.mHost.mValue, "10.0.0.1");
    via.mSentBy.mPort = 5060;
    // These three bits select branch, received and rport for the text. The sent-by address has no
    // bit here and is printed all the same.
    via.bit_mask = SipViaValue_branch_present | SipViaValue_received_present | SipViaValue_rport_present;
    strcpy(via.mBranch, "z9hG4bK1");
    strcpy(via.mReceived, "10.0.0.9");
    via.mRPort = 5062;
    // The initialisers are positional and follow the field order of the record. The number 7 and
    // the method are the two that reach the text.
    SipCSeqValue cseq{7, sipMethod_REGISTER, 0, ""};
    xui32 expires = 3600;
    SipContTypeValue ct{"application", "sdp"};
    SipEventValue ev{"presence", SipEventValue_id_present, "123"};
    // The id field holds "stale" but its presence bit is clear, and the text must read EventID().
    // The mask decides whether a field counts, not whether the field has something in it.
    SipEventValue evNoId{"reg", 0, "stale"};
    // Only the reason and retryAfter bits are set, so the 99 between their values must not turn up
    // in the text. The expected text ends in a blank after RetryAfter(30).
    SipSubStateValue ss{sipSubStateVal_terminated,
                        SipSubStateValue_reason_present | SipSubStateValue_retryAfter_present,
                        sipEventReasonValue_timeout, 99, 30};
    // The time prints without leading zeros, so 13, 2, 3 comes out as 13:2:3. The text is meant
    // for reading and is not the form of a Date header.
    SipDateValue date{21, sipWkdayValue_Thu, sipMonthValue_Feb, 2002, {13, 2, 3}};
    // A reason names its protocol by choice: 1 takes the enumerated protocol and 2 the free text.
    // The two values that follow cover choice 2 without any optional part, and choice 0, which
    // prints as an empty text.
    SipReasonValue q850{};
    q850.bit_mask = SipReasonValue_protocolCause_present | SipReasonValue_reasonText_present;
    q850.mReasonProtocol.choice = 1;
    q850.mReasonProtocol.u.mBasicProtocol = sipReasonBasicProt_Q850;
    q850.mProtocolCause = 16;
    strcpy(q850.mReasonText, "Normal");
    SipReasonValue other{};
    other.mReasonProtocol.choice = 2;
    strcpy(other.mReasonProtocol.u.mOtherProtocol, "X-Proto");
    SipReasonValue none{};
    // The star value also has a URI and a present q. The text must still be STAR[*] and nothing
    // more, so the star is decided before the other fields are looked at.
    SipContactValue star{};
    star.mSTAR = uTrue;
    star.mUri = sampleUri();
    star.bit_mask = SipContactValue_q_present;
    SipContactValue contact{};
    contact.mUri = sampleUri();
    contact.bit_mask = SipContactValue_q_present | SipContactValue_expires_present;
    // As a float this is slightly below 0.7, about 0.69999999. Rounded to the six decimals of the
    // print it becomes 0.700000.
    contact.mQ = 0.7f;
    contact.mExpires = 600;
    SipUri route = sampleUri();

    // The rows hold pointers to the locals above, so those must live until the loop is done. Each
    // len is the exact record length, because any other would end in the empty text of a refused
    // value.
    struct Case {
        SipMsgPDU   pdu;
        void*       v;
        xui32       len;
        std::string want;
    } cases[] = {
        {sipMsgPDU_StartLine, &req, sizeof(req), "Request[sipMethod_INVITE] " + kUriText},
        {sipMsgPDU_StartLine, &rsp, sizeof(rsp), "Response[180] Ringing"},
        {sipMsgPDU_StartLine, &odd, sizeof(odd), "unknown StartLine choice[3]"},
        {sipMsgPDU_To, &to, sizeof(to), kUriText + "\nTo parameter : tag(abc)"},
        {sipMsgPDU_From, &from, sizeof(from), kUriText},
        {sipMsgPDU_Via, &via, sizeof(via),
         "sipProtocol_tcp sipHostType_IPv4[10.0.0.1] port(5060)\nVia parameter : branch(z9hG4bK1) "
         "received(10.0.0.9) rport(5062)"},
        {sipMsgPDU_CSeq, &cseq, sizeof(cseq), "7 sipMethod_REGISTER"},
        {sipMsgPDU_Contact, &star, sizeof(star), "STAR[*]"},
        {sipMsgPDU_Contact, &contact, sizeof(contact), kUriText + "\n parameter : q(0.700000) expires(600)"},
        {sipMsgPDU_Route, &route, sizeof(route), kUriText},
        {sipMsgPDU_RecRoute, &route, sizeof(route), kUriText},
        {sipMsgPDU_Expires, &expires, 4, "3600"},
        {sipMsgPDU_ContLength, &expires, 4, "3600"},
        {sipMsgPDU_ContType, &ct, sizeof(ct), "type(application) subtype(sdp)"},
        {sipMsgPDU_Event, &ev, sizeof(ev), "EventType(presence) EventID(123)"},
        {sipMsgPDU_event, &evNoId, sizeof(evNoId), "EventType(reg) EventID()"},
        {sipMsgPDU_SubState, &ss, sizeof(ss), "sipSubStateVal_terminated sipEventReasonValue_timeout RetryAfter(30) "},
        {sipMsgPDU_Date, &date, sizeof(date), "sipWkdayValue_Thu, 21 sipMonthValue_Feb 2002 13:2:3"},
        {sipMsgPDU_Reason, &q850, sizeof(q850), "BasicProtocol[Q850]ProtocolCause[16]ReasonText[Normal]"},
        {sipMsgPDU_Reason, &other, sizeof(other), "OtherProtocol[X-Proto]"},
        {sipMsgPDU_Reason, &none, sizeof(none), ""},
    };
    for (const Case& c : cases) {
        // Names the selector in a failure message. Several rows expect the same text, so the text
        // alone would not tell which one failed.
        SCOPED_TRACE(STR_SipMsgPDU(c.pdu));
        EXPECT_EQ(pduText(c.pdu, c.v, c.len), c.want);
    }

    // Into the caller's buffer, cut there.
    xc8 buf[12];
    // Twelve bytes hold eleven characters and the NUL, so "7 sipMethod_REGISTER" is cut after "7
    // sipMethod". The caller's own pointer comes back, so the call can be used directly as an
    // argument.
    EXPECT_EQ(STR_SipMsgPDUValue(sipMsgPDU_CSeq, &cseq, sizeof(cseq), buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "7 sipMethod");
}

TEST(SipMsgPrint, SecretsAreMaskedAndRecordsAreNotReadPastTheirEnd)
{
    SipDigestChallenge ch{};
    strcpy(ch.mRealm, "ims.net");
    strcpy(ch.mNonce, "abc");
    // Sets the seven lowest bits, and seven optional parts follow realm and nonce in the text:
    // stale, domain, opaque, algorithm, the qop list, ik and ck.
    ch.bit_mask = 0x7F;
    ch.mIsStale = uTrue;
    strcpy(ch.mDomain, "sip:ims.net");
    strcpy(ch.mOpaque, "op");
    ch.mAlgorithm = digestAlg_AKAv1_MD5;
    // The leading 2 is the number of valid entries, and both appear in the text.
    ch.mQops = DigestQops{2, {digestQop_auth, digestQop_auth_int}};
    // The two keys are filled with real-looking digits so that the comparison of the whole text
    // would expose them. Their presence may show, as ****, but not their value.
    strcpy(ch.mIK, "00112233445566778899aabbccddeeff");
    strcpy(ch.mCK, "ffeeddccbbaa99887766554433221100");
    EXPECT_EQ(pduText(sipMsgPDU_WwwAuthenticate, &ch, sizeof(ch)),
              "realm[ims.net] nonce[abc] stale[true] domain[sip:ims.net] opaque[op] digestAlg_AKAv1_MD5 "
              "digestQop_auth digestQop_auth_int ik[****] ck[****]");
    // All the fields keep their contents and only the mask is cleared. Realm and nonce remain in
    // the text because they are printed without a presence bit.
    ch.bit_mask = 0;
    EXPECT_EQ(pduText(sipMsgPDU_ProxyAuthenticate, &ch, sizeof(ch)), "realm[ims.net] nonce[abc]");

    SipDigestCredential cr{};
    strcpy(cr.mUserName, "alice@ims.net");
    strcpy(cr.mRealm, "ims.net");
    strcpy(cr.mNonce, "abc");
    strcpy(cr.mDigestUri, "sip:ims.net");
    strcpy(cr.mResponse, "6629fae49393a05397450978507c4ef1");
    // User, realm, nonce and uri have no bit here and are still expected. The integrity_protected
    // bit is set while its value is left at zero, so it has to print as false and not be left out.
    cr.bit_mask = SipDigestCredential_algorithm_present | SipDigestCredential_qop_present |
                  SipDigestCredential_noncecount_present | SipDigestCredential_integrity_protected_present |
                  SipDigestCredential_response_present;
    cr.mAlgorithm = digestAlg_MD5;
    cr.mQoP = digestQop_auth;
    strcpy(cr.mNonceCount, "00000001");
    // The presence bit for this field is not set, and the expected text has no trace of it.
    strcpy(cr.mAuts, "secret-auts");
    EXPECT_EQ(pduText(sipMsgPDU_Authorization, &cr, sizeof(cr)),
              "user[alice@ims.net] realm[ims.net] nonce[abc] uri[sip:ims.net] response[****] digestAlg_MD5 "
              "digestQop_auth noncecount[00000001] integrity_prected[false]");

    // A Call-ID record without its NUL: at most 128 characters.
    xc8 callId[129];
    memset(callId, 'a', sizeof(callId));
    // The length of 129 is the one the value check accepts, so the call gets as far as printing
    // and the printer itself has to set the limit.
    EXPECT_EQ(pduText(sipMsgPDU_CallId, callId, sizeof(callId)), std::string(128, 'a'));
    // Text fields without their NUL stop at the field's end.
    SipContTypeValue ct;
    // With no NUL in either field, a plain string copy of the type would run on into the subtype.
    // Two runs of 33 characters show that each field is bounded by itself.
    memset(&ct, 'x', sizeof(ct));
    EXPECT_EQ(pduText(sipMsgPDU_ContType, &ct, sizeof(ct)),
              "type(" + std::string(33, 'x') + ") subtype(" + std::string(33, 'x') + ")");
}

TEST(SipMsgPrint, BadValuesGiveAnEmptyTextAndALine)
{
    ULogCapture log("sipmsg", kLev, kMod);
    // RAck passes the length check and has a grammar rule, but the printer has no text for it. It
    // therefore gives an empty text and logs the selector's number, 17.
    SipRAckValue rack{1, 2, sipMethod_INVITE};
    SipToValue to{};
    EXPECT_EQ(pduText(sipMsgPDU_RAck, &rack, sizeof(rack)), "");
    EXPECT_TRUE(log.has("STR_SipMsgPDUValue : unknown PDU(17)"));
    // One byte too many is refused before the record is read, and the log line names the selector
    // and the length given.
    EXPECT_EQ(pduText(sipMsgPDU_To, &to, sizeof(to) + 1), "");
    EXPECT_TRUE(log.has("STR_SipMsgPDUValue : sipMsgPDU_To  invalid valLen(" + std::to_string(sizeof(to) + 1) +
                        ")"));
    EXPECT_EQ(pduText(sipMsgPDU_To, nullptr, sizeof(to)), "");
    EXPECT_EQ(pduText((SipMsgPDU)0, &to, sizeof(to)), "");
}

TEST(SipMsgPrint, ContactQIgnoresTheNumericLocale)
{
    SipContactValue c{};
    c.mUri = sampleUri();
    c.bit_mask = SipContactValue_q_present;
    c.mQ = 0.7f;
    const std::string want = kUriText + "\n parameter : q(0.700000)";
    // Kept as a std::string because later setlocale calls may overwrite the text that the returned
    // pointer refers to.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed, so the loop stops
    // at the first name that works. The same locale is tried under two spellings of its encoding.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if ((comma = setlocale(LC_NUMERIC, name)) != nullptr)
            break;
    // With a decimal comma in force, plain printf formatting would give 0,700000. This is an
    // EXPECT and not an ASSERT, so that the locale is put back below even when it fails.
    EXPECT_EQ(pduText(sipMsgPDU_Contact, &c, sizeof(c)), want);
    // The locale belongs to the whole process, so it is restored for the tests that run later.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(pduText(sipMsgPDU_Contact, &c, sizeof(c)), want);
    // Both comparisons have already run. The skip records that none of the comma locales was
    // there, so the main case was not exercised.
    if (comma == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
}

} // namespace
