// Charging records of stand-alone and call contexts as the charging block
// receives them: every send captured with its header and body bytes.
#include "SIPSS/ZOVE/ZoveCdr.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "Bcm/BcmMain.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "UTestSupport.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpcKit;
using bcmtest::IpcSent;
using bcmtest::IpStack;

// The same block number goes into mVar.mCDRM and into the addresses cdrm() builds, so the
// destinations the sender forms and the ones the tests expect rest on one value.
constexpr xBlockID kCdrm = 41;
constexpr xui8     kHost = 3;
// Wider than 16 bits on purpose of the check on mSystemId: the record is expected to hold 0x2345,
// the low 16 bits of this value.
constexpr xui32    kSystemId = 0x00012345;
constexpr xui32    kMyAddr = 0x0f031a01; // physical, host 3, block 26, instance 1

// The length is bounded by n, so a field filled to its last byte without a terminator is still
// read without running past it.
std::string text(const xc8* s, size_t n)
{
    return std::string(s, strnlen(s, n));
}
// The size is deduced from the array type, so a record field cannot be read with another field's
// length. A plain pointer does not match this form.
template <size_t N>
std::string text(const xc8 (&s)[N])
{
    return text(s, N);
}
// Ends the text with a zero within N bytes; a text of N characters or more is cut silently. The
// "%s" keeps a percent sign in s from being taken as a format.
template <size_t N>
void put(xc8 (&dst)[N], const std::string& s)
{
    snprintf(dst, N, "%s", s.c_str());
}

// Builds an expected destination. Mind the order: this helper takes host before rdm, while
// ipcAddrValue takes rdm before host, and both are small integers the compiler would let you swap.
IpcAddrID cdrm(xui8 host, xui8 rdm, xui8 inst)
{
    IpcAddrID a;
    a.value = ipcAddrValue(IpcAddrChoice_Physical, rdm, host, kCdrm, inst);
    return a;
}

// Addresses are compared in their printed form, so a failed check shows two readable addresses and
// not two raw numbers.
std::string addr(xui32 v)
{
    IpcAddrID a;
    a.value = v;
    return ipcUtilAddrID2Str(a);
}

class ZoveCdrTest : public bcmtest::CallModelTest {
protected:
    IpcKit kit;

    void SetUp() override
    {
        CallModelTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before bcm is used.
        if (HasFatalFailure())
            return;
        setNode(IpStack::v4);
        bcm->mSystemID = kSystemId;
        // The code under test reads its settings through g_ZoveVar. The old pointer is kept and
        // the global is aimed at this fixture's own mVar, so the tests choose the source address
        // and the CDRM block.
        mSavedVar = g_ZoveVar;
        g_ZoveVar = &mVar;
        memset(&mVar, 0, sizeof(mVar));
        mVar.mMyIpcAddr.value = kMyAddr;
        mVar.mCDRM = kCdrm;
    }
    void TearDown() override
    {
        // Must happen before the fixture object goes away, since g_ZoveVar points into it and
        // would dangle for whatever runs next.
        g_ZoveVar = mSavedVar;
        CallModelTest::TearDown();
    }

    // A stand-alone context of a REGISTER from 10.0.0.5:5060, forwarded to
    // 10.0.0.9:5080, as the registration BCSM leaves it at its end.
    std::unique_ptr<BcmITrCTX> trCtx()
    {
        // mSCSCF is not filled in here; a test that expects a server name in the record puts it
        // into the context itself.
        auto c = std::make_unique<BcmITrCTX>();
        // The record repeats this id whole in mCtxId, and its cluster and instance are also
        // expected in mVClustId and mInstId. The instance is the one the first send is addressed
        // to as well.
        c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, bcmtest::kClustId, bcmtest::kInstId, 42);
        c->mBcsm.mBcsmDir = BCSM_DIR_terminate;
        put(c->mOrgReqURI, "sip:home.test");
        put(c->mCallingURI, "sip:alice@home.test");
        // The record is expected to carry only +821012345678, so the phone-context parameter has
        // to be stripped along with the scheme.
        put(c->mCalledURI, "tel:+821012345678;phone-context=home.test");
        put(c->mUEIP, "10.0.0.5");
        put(c->mOrigIOI, "orig.ioi");
        put(c->mTermIOI, "term.ioi");
        put(c->mICID, "icid-0001");
        put(c->mCha, "cha");
        put(c->mChrgAddr.mPriChrgCollFnc, "ccf1.home.test");
        put(c->mChrgAddr.mSecChrgCollFnc, "ccf2.home.test");
        put(c->mChrgAddr.mPriEvtChrgFnc, "ecf1.home.test");
        put(c->mChrgAddr.mSecEvtChrgFnc, "ecf2.home.test");
        // This address becomes the record's mOutgoingEntIP, with ipVer_v4 turning into
        // sipHostType_IPv4. callCtx() sets no such address, and its records show host type 0
        // there.
        put(c->mOgtAddr.mIP, "10.0.0.9");
        c->mOgtAddr.mIPVer = ipVer_v4;
        c->mOgtAddr.mPort = 5080;
        c->mTpInfo = siptest::tpInfo(sipProtocol_udp, bcm->mMyIP, bcmtest::kTermPort, "10.0.0.5", 5060,
                                     bcmtest::kClustId);
        // The two times differ in seconds and in microseconds, so a swapped index or a mixed-up
        // part shows in the checks.
        c->mTrTime[0] = timeval{1765000000, 100};
        c->mTrTime[1] = timeval{1765000001, 200};
        // At 31 characters this is too long for the record's mEvent, which the EVENT test
        // therefore expects to be empty.
        put(c->mEvent, "presence.winfo.with-a-long-name");
        c->mTrcJobs = AS_TRC_CALL_ID{5, 77, 1765000000};
        return c;
    }
    // A call context of the INVITE: sent on to a tel number.
    std::unique_ptr<BcmICallCTX> callCtx()
    {
        auto c = std::make_unique<BcmICallCTX>();
        c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId, 7);
        c->mBcsm.mBcsmDir = BCSM_DIR_originate;
        // The received URIs feed the Rx numbers and the mTx ones the Tx numbers. All four give
        // different texts (alice, +821012345678, +821011112222, bob), so a field filled from the
        // wrong source is noticed.
        put(c->mCallingURI, "sip:alice@home.test");
        put(c->mCalledURI, "sip:+821012345678@home.test;user=phone");
        put(c->mTxCgURI, "tel:+821011112222");
        put(c->mTxCdURI, "sips:bob@other.test");
        put(c->mSCSCF, "sip:scscf1.home.test");
        // The capability set is expected in the record byte for byte, while mSCSCF supplies the
        // record's server name separately.
        c->mSCSCFCapa.mManCapaCnt = 2;
        c->mSCSCFCapa.mManCapa[0] = 11;
        c->mSCSCFCapa.mManCapa[1] = 12;
        c->mSCSCFCapa.mServerNameCnt = 1;
        put(c->mSCSCFCapa.mServerName[0], "sip:scscf1.home.test");
        c->mTpInfo = siptest::tpInfo(sipProtocol_udp, bcm->mMyIP, bcmtest::kOrigPort, "10.0.0.5", 5060,
                                     bcmtest::kClustId);
        // Slot i gets second 1765000000 + i and microsecond 10 * i + 1, so slot 2 holds 1765000002
        // and 21. No slot is zero and no two are alike, which exposes a slot that was skipped or
        // shifted.
        for (xui32 i = 0; i < sipCallTimeId_Max; i++)
            c->mCallTime.time[i] = timeval{(time_t)(1765000000 + i), (suseconds_t)(10 * i + 1)};
        c->mTrcJobs = AS_TRC_CALL_ID{9, 99, 1765000000};
        return c;
    }
    SipMsgId registerMsg() { return loadFile(dataPath("cdr/register.sip")); }
    // Makes the response from the request in the file, so the two share their dialog headers. The
    // extra lines must be complete header lines, each with its own CRLF, as the callers pass them.
    SipMsgId answer(const char* file, int code, const std::string& lines = "")
    {
        std::string req = bcmtest::readFile(dataPath(file));
        return loadText(bcmtest::withHeaders(bcmtest::answerOf(req, code, "Reason Text"), lines));
    }

    // Picks the charging records out of what the kit has captured since sSent was last cleared.
    // The result is a copy, so a later send does not change it.
    static std::vector<IpcSent> records() { return IpcKit::of(CSCF_nfChargingInfo); }
    // The one record sent.
    static const CSCF_ChargingInfo_NF* one()
    {
        std::vector<IpcSent> s = records();
        EXPECT_EQ(s.size(), 1u);
        // A wrong count or a body of another size gives null and not a half-filled record, so
        // callers assert on the pointer before they read through it.
        if (s.size() != 1 || s[0].body.size() != sizeof(CSCF_ChargingInfo_NF))
            return nullptr;
        // Static so that the pointer outlives this call. The next successful call overwrites the
        // same object, so a pointer kept from an earlier case would show the newer record.
        static CSCF_ChargingInfo_NF r;
        memcpy(&r, s[0].body.data(), sizeof(r));
        return &r;
    }

private:
    ZoveVar  mVar{};
    ZoveVar* mSavedVar = nullptr;
};

// A stand-alone context's EVENT record: the own rejection after the HSS
// said no, and the S-CSCF's relayed 200. Header, context fields and the
// stand-alone differences alike.
TEST_F(ZoveCdrTest, EventRecordOfARegistration)
{
    struct Case {
        const char*     name;
        int             code;
        // Goes with servers below: an empty name must give a count of 0 and an empty first entry,
        // a set name a count of 1.
        const char*     scscf; // "" none chosen
        B_sipStatusCode cause;
        xui32           servers;
    } cases[] = {
        {"rejected by the HSS", 403, "", SC_403_Forbidden, 0},
        {"relayed 200", 200, "sip:scscf1.home.test:5060", SC_undefined, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture list is static and keeps its entries from one case to the next; without
        // clearing it the second case would find two records.
        IpcKit::sSent.clear();
        auto ctx = trCtx();
        put(ctx->mSCSCF, c.scscf);
        // SC_undefined stands for a context that had no release cause put in, for which the record
        // is expected to show causeType_unknown.
        if (c.cause != SC_undefined)
            ctx->mRelCauseInd = BcmRelCauseInd{causeType_sipStatusCode, causeLoc1_remoteSys, causeLoc2_unknown,
                                               c.cause, FC_normal_release, CS_UNDEFINED_CAUSE};
        SipMsgId rsp = answer("cdr/register.sip", c.code, c.code == 200 ? "" : "Reason: SIP;cause=403\r\n");
        // The context supplies addresses, numbers, times and cause; the response supplies the SIP
        // part, such as method, status and session id.
        zoveTrSendCDR(ctx.get(), CallTicketType_EVENT, rsp);

        std::vector<IpcSent> s = records();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].head.mSrcID.value, kMyAddr);
        EXPECT_EQ(addr(s[0].head.mDestID.value), addr(cdrm(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, bcmtest::kInstId).value));
        // The size is written out as a number so that a change of the record's layout fails here.
        // The sizeof check in one() would follow such a change and still pass.
        EXPECT_EQ(s[0].head.mBodyLen, 11848u);
        EXPECT_EQ(s[0].head.mUserParm, 0u);
        const CSCF_ChargingInfo_NF* r = one();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->mCallTicketType, CallTicketType_EVENT);
        EXPECT_EQ(r->mVClustId, bcmtest::kClustId);
        EXPECT_EQ(r->mInstId, bcmtest::kInstId);
        // 0x00012345 reduced to its low 16 bits.
        EXPECT_EQ(r->mSystemId, 0x2345);
        EXPECT_EQ(r->mCdrLoc, cdrLoc_I_CSCF);
        EXPECT_EQ(r->mIncomingEntIP.mHost.mType, sipHostType_IPv4);
        EXPECT_EQ(text(r->mIncomingEntIP.mHost.mValue), "10.0.0.5");
        EXPECT_EQ(r->mIncomingEntIP.mPort, 5060);
        EXPECT_EQ(r->mOutgoingEntIP.mHost.mType, sipHostType_IPv4);
        EXPECT_EQ(text(r->mOutgoingEntIP.mHost.mValue), "10.0.0.9");
        EXPECT_EQ(r->mOutgoingEntIP.mPort, 5080);
        EXPECT_EQ(r->mCallLogType, CallLogType_Sub_Call);
        EXPECT_EQ(r->mCtxId, ctx->mBcsm.mCtxId);
        EXPECT_EQ(r->mCallDir, BCSM_DIR_terminate);
        EXPECT_EQ(r->mUEType, UEType_SoIP);
        EXPECT_EQ(text(r->mRxCallingPartyNum), "alice");
        // A stand-alone context is given no separate sent-on URIs, so the Tx numbers equal the Rx
        // ones, unlike in a call record.
        EXPECT_EQ(text(r->mTxCallingPartyNum), "alice");
        EXPECT_EQ(text(r->mRxCalledPartyNum), "+821012345678");
        EXPECT_EQ(text(r->mTxCalledPartyNum), "+821012345678");
        EXPECT_EQ(r->mTrsTime[0].tv_sec, 1765000000);
        EXPECT_EQ(r->mTrsTime[0].tv_usec, 100);
        EXPECT_EQ(r->mTrsTime[1].tv_sec, 1765000001);
        EXPECT_EQ(r->mTrsTime[1].tv_usec, 200);
        // Call times belong to call contexts; a stand-alone record fills mTrsTime and leaves these
        // at zero. CallRecords checks the reverse.
        for (const CscfChrgTime& t : r->mCallTime)
            EXPECT_TRUE(t.tv_sec == 0 && t.tv_usec == 0);
        // The cause held when the record is built.
        EXPECT_EQ(r->mSipStatusCode, c.cause);
        EXPECT_EQ(r->mCauseType, c.cause != SC_undefined ? causeType_sipStatusCode : causeType_unknown);
        EXPECT_EQ(r->mDisconnectReason, DisconResType_Unknown);
        // The message's SIP part; the Request-URI of the REGISTER and the
        // context's UE address and Event over what the response gives.
        EXPECT_EQ(text(r->mSIPMethod), "REGISTER");
        EXPECT_EQ(r->mSIPResponse, (xui32)c.code);
        EXPECT_EQ(text(r->mUserSessionID), "zove-cdr-reg-1@10.0.0.5");
        EXPECT_EQ(text(r->mReqUri), "sip:home.test");
        EXPECT_EQ(text(r->mPZQUEIP), "10.0.0.5");
        // An Event past the record's field is left out, never cut.
        EXPECT_EQ(text(r->mEvent), "");
        EXPECT_EQ(text(r->mCvInfo.mOrigIOI), "orig.ioi");
        EXPECT_EQ(text(r->mCvInfo.mTermIOI), "term.ioi");
        EXPECT_EQ(text(r->mCvInfo.mICID), "icid-0001");
        EXPECT_EQ(text(r->mCvInfo.mCha), "cha");
        EXPECT_EQ(text(r->mCvInfo.mGCID), "");
        EXPECT_EQ(text(r->mCvInfo.mGGSN), "");
        EXPECT_EQ(text(r->mChrgFnInfo.mActCCF), "ccf1.home.test");
        EXPECT_EQ(text(r->mChrgFnInfo.mStdCCF), "ccf2.home.test");
        EXPECT_EQ(text(r->mChrgFnInfo.mActECF), "ecf1.home.test");
        EXPECT_EQ(text(r->mChrgFnInfo.mStdECF), "ecf2.home.test");
        EXPECT_EQ(r->mScInfo.mServerNameNum, c.servers);
        EXPECT_EQ(text(r->mScInfo.mServerName[0]), c.scscf);
        EXPECT_EQ(r->mScInfo.mCapInfo.mManCapaCnt, 0u);
        EXPECT_EQ(r->mAsInfoNum, 0u);
        // The trace job is carried although no trace flag was set on this context, whereas a call
        // record needs mFlags.mIsTrc for it.
        EXPECT_EQ(r->mTrcJob.mask, 5u);
        EXPECT_EQ(r->mTrcJob.callKey, 77u);
    }
}

// A call record: the numbers as sent on, the call times, the S-CSCF and
// its capabilities; the trace job only on a traced call; the P-Asserted
// identities of the INVITE on ATTEMPT, of the answer on START.
TEST_F(ZoveCdrTest, CallRecords)
{
    struct Case {
        B_CallTicketType kind;
        bool             traced;
        bool             invite; // else the 200 of the INVITE
        // The STOP row sends the same INVITE as the ATTEMPT row, which yields two identities, yet
        // expects none: the ticket type decides whether they are taken, not just the message.
        xui32            calling, called; // P-Asserted-Identity counts
    } cases[] = {
        {CallTicketType_ATTEMPT, false, true, 2, 0},
        {CallTicketType_START, true, false, 0, 1},
        {CallTicketType_STOP, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        IpcKit::sSent.clear();
        auto ctx = callCtx();
        // callCtx() fills mTrcJobs in every case, so the flag alone decides whether mask 9 and key
        // 99 appear in the record or zeros.
        ctx->mFlags.mIsTrc = c.traced ? 1 : 0;
        ctx->mRelCauseInd = BcmRelCauseInd{causeType_q850Cause, causeLoc1_cdUser, causeLoc2_unknown,
                                           SC_undefined, FC_normal_release, CS_NORMAL_RELEASE};
        // The START case adds one P-Asserted-Identity to the 200, and it must be counted on the
        // called side, not the calling one.
        SipMsgId m = c.invite ? loadFile(dataPath("cdr/invite.sip"))
                              : answer("cdr/invite.sip", 200, "P-Asserted-Identity: <sip:bob@home.test>\r\n");
        zoveCallSendCDR(ctx.get(), c.kind, m);
        const CSCF_ChargingInfo_NF* r = one();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->mCallTicketType, c.kind);
        EXPECT_EQ(r->mCallDir, BCSM_DIR_originate);
        EXPECT_EQ(r->mOutgoingEntIP.mHost.mType, 0) << "no next hop yet";
        EXPECT_EQ(text(r->mRxCallingPartyNum), "alice");
        EXPECT_EQ(text(r->mRxCalledPartyNum), "+821012345678");
        EXPECT_EQ(text(r->mTxCallingPartyNum), "+821011112222");
        EXPECT_EQ(text(r->mTxCalledPartyNum), "bob");
        for (const CscfChrgTime& t : r->mTrsTime)
            EXPECT_TRUE(t.tv_sec == 0 && t.tv_usec == 0);
        for (xui32 i = 0; i < sipCallTimeId_Max; i++) {
            EXPECT_EQ(r->mCallTime[i].tv_sec, 1765000000 + (xi64)i);
            EXPECT_EQ(r->mCallTime[i].tv_usec, 10 * (xi64)i + 1);
        }
        // The reason follows from the cause set above, causeLoc1_cdUser with CS_NORMAL_RELEASE. It
        // is expected on all three ticket types, the ATTEMPT included.
        EXPECT_EQ(r->mDisconnectReason, DisconResType_Term_Recovery);
        EXPECT_EQ(r->mCauseType, causeType_q850Cause);
        EXPECT_EQ(r->mQ850Cause, CS_NORMAL_RELEASE);
        EXPECT_EQ(r->mScInfo.mServerNameNum, 1u);
        EXPECT_EQ(text(r->mScInfo.mServerName[0]), "sip:scscf1.home.test");
        // A whole-struct comparison, so unused array entries and any padding have to match the
        // context too, not only the counted capabilities.
        EXPECT_EQ(memcmp(&r->mScInfo.mCapInfo, &ctx->mSCSCFCapa, sizeof(T_capaInfo)), 0);
        EXPECT_EQ(r->mTrcJob.mask, c.traced ? 9u : 0u);
        EXPECT_EQ(r->mTrcJob.callKey, c.traced ? 99u : 0u);
        EXPECT_EQ(r->mTrcJob.callTime, c.traced ? 1765000000u : 0u);
        EXPECT_EQ(r->mCallingPAssertedIDNum, c.calling);
        EXPECT_EQ(r->mCalledPAssertedIDNum, c.called);
        // A call record keeps the SIP part as the message gives it.
        EXPECT_EQ(text(r->mReqUri), c.invite ? "sip:+821012345678@home.test;user=phone" : "");
        // The answer yields no UE address, and the call record stays empty there. A stand-alone
        // record would take the address from its context.
        EXPECT_EQ(text(r->mPZQUEIP), c.invite ? "10.0.0.5" : "");
    }
}

// The callee's 200 with a video SDP of 17,587 bytes, its media lines past
// the record's SDP field: the START record carries the media type read
// from the whole body and an empty SDP field with nothing after it, and
// nothing is written at WARN or above.
TEST_F(ZoveCdrTest, AnSdpPastItsFieldKeepsItsMediaType)
{
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n";
    // Grows the body until it is longer than the record's SDP field, so the media lines added next
    // lie wholly beyond what the field could hold.
    while (sdp.size() <= sizeof(CSCF_ChargingInfo_NF::mSdp))
        sdp += "a=candidate:1 1 UDP 2130706431 10.0.0.9 49170 typ host\r\n";
    // Audio comes first and video second, yet MediaType_Video is expected; stopping at the first
    // media line would give the wrong type.
    sdp += "m=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVP 31\r\n";
    sdp += "a=x:";
    // Fills up to the target length, less the 2 bytes of the CRLF that follows. The text so far
    // must not exceed 17585 bytes, or the unsigned difference wraps to a huge count.
    sdp.append(17587 - sdp.size() - 2, 'p');
    sdp += "\r\n";
    ASSERT_EQ(sdp.size(), 17587u);
    std::string ok = bcmtest::answerOf(bcmtest::readFile(dataPath("cdr/invite.sip")), 200, "OK");
    // Replaces everything from the empty Content-Length to the end, which requires that header to
    // be the last one answerOf writes. If it is not found, replace throws. The new length must
    // equal the size asserted above.
    ok.replace(ok.find("Content-Length: 0\r\n\r\n"), std::string::npos,
               "Content-Type: application/sdp\r\nContent-Length: 17587\r\n\r\n" + sdp);
    SipMsgId m = loadText(ok);
    auto     ctx = callCtx();
    // Opened only after the message is loaded and the context built, so the empty-log check covers
    // the sending alone.
    ULogCapture live("zovecdr-sdp", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    zoveCallSendCDR(ctx.get(), CallTicketType_START, m);
    const CSCF_ChargingInfo_NF* r = one();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mSdpMediaType, MediaType_Video);
    // The length of the received body is still reported in full, even though its text is left out.
    EXPECT_EQ(r->mContentLength, 17587u);
    const xc8* f = r->mSdp;
    EXPECT_TRUE(std::all_of(f, f + sizeof(r->mSdp), [](xc8 b) { return b == 0; }));
    EXPECT_EQ(live.text(), "");
}

// A message of 60 KB built in the send buffer before: the record carries
// none of its bytes. Every byte the record does not name (padding, the
// policy code, the unused server names, the application servers, the
// SDP field after its text, an untraced call's trace job) is 0, and the
// body equals the same record built from a zeroed buffer.
TEST_F(ZoveCdrTest, NoByteOfAnEarlierMessageReachesTheRecord)
{
    auto tr = trCtx();
    put(tr->mSCSCF, "sip:scscf1.home.test");
    auto call = callCtx();
    // The contexts' own copies of the peer's address carry junk past its text.
    for (SipAddress* a : {&tr->mTpInfo.mRemoteAddr, &call->mTpInfo.mRemoteAddr}) {
        // Keeps a copy, floods the whole structure with 0xa5, then puts back only the type, the
        // text with its terminator and the port. Bytes after the text and in the padding stay
        // junk, so copying the structure whole into the record would be caught.
        SipAddress k = *a;
        memset(a, 0xa5, sizeof(*a));
        a->mHost.mType = k.mHost.mType;
        memcpy(a->mHost.mValue, k.mHost.mValue, strlen(k.mHost.mValue) + 1);
        a->mPort = k.mPort;
    }
    SipMsgId rsp = answer("cdr/register.sip", 200);
    SipMsgId inv = loadFile(dataPath("cdr/invite.sip"));
    struct Case {
        const char*                 name;
        std::function<void()> send;
    } cases[] = {
        {"stand-alone", [&] { zoveTrSendCDR(tr.get(), CallTicketType_EVENT, rsp); }},
        {"call", [&] { zoveCallSendCDR(call.get(), CallTicketType_ATTEMPT, inv); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        // The pattern reaches far beyond the 11848 bytes of a record, so a byte the builder fails
        // to write shows up as 0xa5. The second send starts from zeros and gives the body to
        // compare with.
        memset(bcm->mIpcMsg.mBody, 0xa5, 60 * 1024);
        c.send();
        memset(bcm->mIpcMsg.mBody, 0, sizeof(bcm->mIpcMsg.mBody));
        c.send();
        std::vector<IpcSent> s = records();
        ASSERT_EQ(s.size(), 2u);
        ASSERT_EQ(s[0].body.size(), sizeof(CSCF_ChargingInfo_NF));
        // Only the bodies are compared; the headers differ because the second send takes the next
        // sequence number.
        EXPECT_TRUE(s[0].body == s[1].body);
        CSCF_ChargingInfo_NF r;
        memcpy(&r, s[0].body.data(), sizeof(r));
        const xui8* b = reinterpret_cast<const xui8*>(&r);
        // Names the first non-zero byte by its offset in the record. A length of 0 passes without
        // looking at anything, which the trace job check below makes use of.
        auto zero = [&](size_t from, size_t len) {
            for (size_t i = from; i < from + len; i++)
                if (b[i] != 0)
                    return ::testing::AssertionFailure() << "byte " << i << " is " << (int)b[i];
            return ::testing::AssertionSuccess();
        };
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mPad0), 1));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mPad1), 3));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mPad2), 4));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mPad3), 2));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mPCRFRejectCode), 4));
        size_t sdp = strnlen(r.mSdp, sizeof(r.mSdp));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mSdp) + sdp, sizeof(r.mSdp) - sdp));
        // Entry 0 holds the S-CSCF name, so the check starts at entry 1 and covers the two entries
        // after the used one.
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mScInfo.mServerName[1]), 2 * sizeof(CscfName)));
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mAsInfo), sizeof(r.mAsInfo)));
        // The first letter of the case name tells the call from the stand-alone case, whose trace
        // job is legitimately filled and gets length 0. Renaming a case can therefore switch this
        // check on or off.
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mTrcJob), c.name[0] == 'c' ? sizeof(r.mTrcJob) : 0));
        const size_t in = offsetof(CSCF_ChargingInfo_NF, mIncomingEntIP);
        const size_t host = strlen(r.mIncomingEntIP.mHost.mValue);
        EXPECT_EQ(host, strlen("10.0.0.5"));
        EXPECT_TRUE(zero(in + offsetof(SipHost, mValue) + host, sizeof(SipHost) - offsetof(SipHost, mValue) - host));
        // The port takes 2 bytes; whatever follows it in the structure is padding and must be
        // zero.
        EXPECT_TRUE(zero(in + offsetof(SipAddress, mPort) + 2, sizeof(SipAddress) - offsetof(SipAddress, mPort) - 2));
        // The fields as far as they are named: no text runs on into junk.
        EXPECT_TRUE(zero(offsetof(CSCF_ChargingInfo_NF, mReqUri) + strlen(r.mReqUri),
                         sizeof(r.mReqUri) - strlen(r.mReqUri)));
    }
}

// Each sender numbers its records from its own counter.
TEST_F(ZoveCdrTest, SequenceNumbersCountPerSender)
{
    auto tr = trCtx();
    auto call = callCtx();
    // The message id 0 sends a record with no SIP message behind it, which is enough here because
    // only the headers are looked at.
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, 0);
    zoveCallSendCDR(call.get(), CallTicketType_ATTEMPT, 0);
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, 0);
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, 0);
    zoveCallSendCDR(call.get(), CallTicketType_START, 0);
    std::vector<IpcSent> s = records();
    ASSERT_EQ(s.size(), 5u);
    // The first number of each sender is taken as its base, so the test does not depend on how
    // many records went out before it. The interleaving above would break the sums below if the
    // two shared one counter.
    xui32 t0 = s[0].head.mSeqNum, c0 = s[1].head.mSeqNum;
    EXPECT_EQ(s[2].head.mSeqNum, t0 + 1);
    EXPECT_EQ(s[3].head.mSeqNum, t0 + 2);
    EXPECT_EQ(s[4].head.mSeqNum, c0 + 1);
    // A refused record still takes its number.
    IpcKit::sRefuse = 2;
    // Two refusals use up both tries of this record, the own instance and then any. It takes t0 +
    // 3 and is lost, so the next one arrives as s[5] with t0 + 4: one number per record, not per
    // try.
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, 0);
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, 0);
    s = records();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[5].head.mSeqNum, t0 + 4);
}

// Routing as messaging does it: a record to instance 255 is taken by
// instance kTaken over relay channel kRdm, which it writes into the header.
// Every destination tried is noted, refused or not.
constexpr xui8         kTaken = 2;
// Also forms the address a call's later records are expected to go to, together with kHost and
// kTaken.
constexpr xi32         kRdm = 3;
CcIpcSend::Send        gKitSend = nullptr;
std::vector<IpcAddrID> gTried;
IpcRtn                 routed(IpcMsg* msg, xi32* rdm, IpcConn* conn, IpcEntity* ent)
{
    // Noted before the send because the header is rewritten on success below; afterwards an "any
    // instance" destination would already read as instance 2.
    gTried.push_back(msg->mHead.mDestID);
    IpcRtn r = gKitSend(msg, rdm, conn, ent);
    if (r == ipcRtn_SUCCESS) {
        // Only an unspecified instance is replaced. A record addressed to a particular instance
        // keeps it, so its taker is that instance. On refusal neither the header nor rdm is
        // touched here.
        if (msg->mHead.mDestID.mGetInstID() == IPC_INST_NOTSPEC)
            msg->mHead.mDestID.mSetInstID(kTaken);
        *rdm = kRdm;
    }
    return r;
}

// Where each record goes: its first destination, the fallback to any
// instance, the give-up; a call's later records to the instance and relay
// channel that took its last one.
TEST_F(ZoveCdrTest, DestinationsAndFallback)
{
    // The kit's own send function has to be saved before routed is put in its place, since routed
    // passes every message on through gKitSend.
    gKitSend = CcIpcSend::sSend;
    CcIpcSend::sSend = routed;
    const IpcAddrID own = cdrm(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, bcmtest::kInstId);
    const IpcAddrID any = cdrm(IPC_HOST_LOCAL, IPC_RDM_NOTSPEC, IPC_INST_NOTSPEC);
    // A remembered taker is addressed by host 3, channel and instance, whereas the first tries
    // above use the local host and leave the channel open.
    const IpcAddrID sticky = cdrm(kHost, kRdm, kTaken);
    struct Case {
        const char*            name;
        bool                   call;
        B_CallTicketType       kind;
        // The two ATTEMPT rows start from 9 and 9, numbers that occur in none of their expected
        // destinations: an attempt ignores a remembered taker and then replaces it.
        xui32                  instBefore, rdmBefore; // the call's last taker
        // How many sends in a row are refused: 0 lets the first try through, 1 forces the
        // fallback, 2 makes the record be given up. In the STOP row, instance 1 on channel 5
        // refuses, any instance takes it, and 2 and 3 are remembered; in the CANCEL row both
        // refuse and 1 and 5 stay.
        int                    refuse;
        std::vector<IpcAddrID> dests;
        xui32                  instAfter, rdmAfter;
    } cases[] = {
        {"stand-alone taken", false, CallTicketType_EVENT, 0, 0, 0, {own}, 0, 0},
        {"stand-alone to any", false, CallTicketType_EVENT, 0, 0, 1, {own, any}, 0, 0},
        {"stand-alone dropped", false, CallTicketType_EVENT, 0, 0, 2, {own, any}, 0, 0},
        {"attempt taken by own instance", true, CallTicketType_ATTEMPT, 9, 9, 0, {own}, bcmtest::kInstId, kRdm},
        {"attempt to any", true, CallTicketType_ATTEMPT, 9, 9, 1, {own, any}, kTaken, kRdm},
        {"start follows the attempt", true, CallTicketType_START, kTaken, kRdm, 0, {sticky}, kTaken, kRdm},
        {"stop, its instance gone", true, CallTicketType_STOP, 1, 5, 1, {cdrm(kHost, 5, 1), any}, kTaken, kRdm},
        {"cancel dropped keeps the taker", true, CallTicketType_CANCEL, 1, 5, 2, {cdrm(kHost, 5, 1), any}, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        gTried.clear();
        IpcKit::sRefuse = c.refuse;
        ULogCapture log("zovecdr", LOG_MIN | LOG_DEB1, MOD_APP);
        auto        tr = trCtx();
        auto        call = callCtx();
        call->mCDRMInstId = c.instBefore;
        call->mRdmInstId = c.rdmBefore;
        BcmBcsmId id = c.call ? call->mBcsm.mCtxId : tr->mBcsm.mCtxId;
        if (c.call)
            zoveCallSendCDR(call.get(), c.kind, 0);
        else
            zoveTrSendCDR(tr.get(), c.kind, 0);
        // Has to be fatal, because the loop below indexes the expected list by the number of tries
        // made.
        ASSERT_EQ(gTried.size(), c.dests.size());
        for (size_t i = 0; i < gTried.size(); i++)
            EXPECT_EQ(addr(gTried[i].value), addr(c.dests[i].value)) << i;
        // A refused send is not among the captured ones, so a record shows up unless both tries
        // were refused.
        EXPECT_EQ(records().size(), c.refuse < 2 ? 1u : 0u);
        if (c.call) {
            EXPECT_EQ(call->mCDRMInstId, c.instAfter);
            EXPECT_EQ(call->mRdmInstId, c.rdmAfter);
        }
        char ctx[64];
        snprintf(ctx, sizeof(ctx), "%s:0x%lx)", c.call ? "callCtxId" : "trCtxId", (unsigned long)id);
        auto failHead = [&](size_t i) {
            return std::string(ctx) + " FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848) to CDRM(" +
                   addr(c.dests[i].value) + ")";
        };
        // The last failure ends its line right after the address, while the first one goes on with
        // the notice about the second try.
        auto        failLine = [&](size_t i) { return failHead(i) + "\n"; };
        std::string t = log.text();
        EXPECT_EQ(log.has("FAIL send"), c.refuse > 0) << t;
        if (c.refuse > 0) {
            // The line break within the MIN line is escaped.
            EXPECT_NE(t.find(failHead(0) + "\\nTry to NOT_SPECIFIED INSTANCE ID\n"), std::string::npos) << t;
        }
        if (c.refuse > 1) {
            EXPECT_NE(t.find(failLine(1)), std::string::npos) << t;
        }
        if (c.call) {
            // Success is checked in the log only for calls; for stand-alone records the captured
            // send above is the evidence.
            EXPECT_EQ(log.has("OK send CSCF_nfChargingInfo(0x3950e2a size:11848) to CDRM("), c.refuse < 2) << t;
        }
    }
    CcIpcSend::sSend = gKitSend;
}

// No context: a MIN line and nothing sent. At DEB3 the record is logged one
// field per line.
TEST_F(ZoveCdrTest, NullContextAndDebugDump)
{
    {
        // The inner block ends this capture before the DEB3 one opens, so the two logs do not
        // overlap.
        ULogCapture log("zovecdr", LOG_MIN, MOD_APP);
        zoveTrSendCDR(nullptr, CallTicketType_EVENT, 0);
        zoveCallSendCDR(nullptr, CallTicketType_ATTEMPT, 0);
        EXPECT_TRUE(log.has("pTrCtx is NULL")) << log.text();
        EXPECT_TRUE(log.has("pCallCtx is NULL")) << log.text();
        EXPECT_TRUE(records().empty());
    }
    ULogCapture log("zovecdr", LOG_DEB3, MOD_APP);
    auto        tr = trCtx();
    put(tr->mSCSCF, "sip:scscf1.home.test");
    zoveTrSendCDR(tr.get(), CallTicketType_EVENT, answer("cdr/register.sip", 200));
    std::string t = log.text();
    // Each text includes the line break before and after it, so a field has to stand alone on its
    // line with its exact value. The 200 microseconds of mTrTime[1] are printed with six digits,
    // as .000200.
    for (const char* l : {"\n\tmCallTicketType(1)\n", "\n\tmSIPResponse(200)\n", "\n\tmReqUri(sip:home.test)\n",
                          "\n\tmServerNameNum(1)\n", "\n\tmServerName(sip:scscf1.home.test)\n",
                          "\n\tmIncomingEntIP(type:2 host:10.0.0.5 port:5060)\n", "\n\tmTrsTime[1](1765000001.000200)\n"})
        EXPECT_NE(t.find(l), std::string::npos) << l << t;
}

} // namespace
