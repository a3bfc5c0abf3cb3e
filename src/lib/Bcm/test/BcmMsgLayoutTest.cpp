// The compiled message records against CscfMsgLayout.py, a description
// written from the layout tables with nothing but byte formats: sizes and
// offsets agree, and a record of each kind filled with distinct values
// decodes field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "MSG/MSG_FORMAT_NRCM_INT.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "UTestSupport.h"

namespace {

#ifdef BCM_PYTHON
// Joins the interpreter, the script path and the arguments into one command line and returns what
// the script printed. A non-zero exit is recorded as a failure, but the output gathered so far is
// still returned, so the caller goes on to compare it.
std::string python(const std::string& args)
{
    std::string cmd = std::string(BCM_PYTHON) + " " ZOVE_TEST_DATA_DIR "/CscfMsgLayout.py " + args;
    std::string out;
    EXPECT_EQ(utRunCmd(cmd, &out), 0) << cmd;
    return out;
}
#endif

// Picks the integer type in which a field's value is computed. Plain integers stand for
// themselves; the specialization below takes the underlying type of an enum, which may only be
// asked for when the type is an enum, hence the split by the bool parameter.
template <class T, bool = std::is_enum_v<T>>
struct Raw {
    using type = T;
};
template <class T>
struct Raw<T, true> {
    using type = std::underlying_type_t<T>;
};

// Gives every field of a record a value of its own, in declaration order,
// and notes the line the description must decode for it.
struct Filler {
    // The expected text, one "path=value" line for each field, in the order of filling. It is
    // later compared as a whole, so the order counts as much as the values.
    std::vector<std::string> mLines;
    // Number of fields filled so far. It is raised before each use, so the first field works with
    // 1, and every value is derived from it.
    xui32                    mK = 0;

    // Only declared here: the body calls the visit overloads and stands after them, and they in
    // turn call back into it for their members.
    template <class T>
    void f(const std::string& n, T& v);

    template <class T>
    void num(const std::string& n, T& v)
    {
        using U = typename Raw<T>::type;
        // The formulas make neighbouring fields differ, so that a decoder reading at a shifted
        // offset shows wrong numbers. For the first field, a one-byte value is 38, a two-byte one
        // 1038, a signed four-byte one -1000006 and an unsigned four-byte one 0x80010203.
        ++mK;
        U u;
        // One byte gets 1 to 251, never 0, so a filled byte differs from the zeroed background;
        // the values repeat after 251 fields. Wider signed fields come out negative and wider
        // unsigned ones have their top bit set, so reading either with the wrong signedness
        // changes the printed number.
        if constexpr (sizeof(U) == 1)
            u = (U)(mK * 37 % 251 + 1);
        else if constexpr (sizeof(U) == 2)
            u = (U)(mK * 1031 + 7);
        else if constexpr (std::is_signed_v<U>)
            u = (U)(-(long long)(mK * 1000003ll + 3) * (sizeof(U) == 8 ? 4099 : 1));
        else
            u = (U)((sizeof(U) == 8 ? 0x8000000000000000ull : 0x80000000ull) + mK * 0x10203ull);
        // Copied as bytes because v may be an enum, and the computed number need not be one of its
        // enumerators.
        memcpy(&v, &u, sizeof(u));
        // The signedness of the field's own type decides the printed form: the same byte 0xC8 is
        // -56 in a signed field and 200 in an unsigned one. The description has to decode it the
        // same way.
        if constexpr (std::is_signed_v<U>)
            mLines.push_back(n + "=" + std::to_string((long long)u));
        else
            mLines.push_back(n + "=" + std::to_string((unsigned long long)u));
    }
    // Full to the last byte before the terminator.
    void text(const std::string& n, xc8* p, size_t size)
    {
        ++mK;
        // The number comes first, so that two fields still differ when a short array cuts off the
        // name.
        std::string s = std::to_string(mK) + ":" + n;
        // Pads or cuts to one less than the array. As the third field, "mPUID" in 16 bytes becomes
        // "3:mPUID" and eight times 'd', 15 characters in all. The size must be at least 1, or the
        // subtraction would wrap.
        s.resize(size - 1, (char)('a' + mK % 26));
        // Copies size bytes from a string of size - 1 characters, so the terminator goes along and
        // lands in the last byte.
        memcpy(p, s.c_str(), size);
        mLines.push_back(n + "=" + s);
    }
    // For parts that are compared as a block of bytes without looking inside. The whole block gets
    // one value between 20 and 219, so both its length and its place are checked: a block that is
    // too long or shifted takes in bytes of a neighbour.
    void opaque(const std::string& n, void* p, size_t size)
    {
        ++mK;
        int b = 20 + mK % 200;
        memset(p, b, size);
        char shown[64];
        // This wording is part of the agreement with the script, which must print a block in
        // exactly the same form.
        snprintf(shown, sizeof(shown), "=%zu bytes of 0x%02x", size, b);
        mLines.push_back(n + shown);
    }
};

// Needs the parameter names f, p and r in each visit overload. The member's name is turned into
// text, so mDomain inside mCdAddr is noted as "mCdAddr.mDomain", and renaming a member here
// changes the line the description must print.
#define FLD(m) f.f(p + #m, r.m)

// One overload for each record type, listing its members in the order in which the description
// decodes them. A member that is left out or swapped here gives a text that no longer matches, so
// a change to a record has to be made in the header, in its overload and in the description.
void visit(Filler& f, const std::string& p, AS_TRC_CALL_ID& r)
{
    FLD(mask);
    FLD(callKey);
    FLD(callTime);
}
void visit(Filler& f, const std::string& p, CcTrcJobs& r)
{
    FLD(JobID);
    FLD(mSubsId);
}
void visit(Filler& f, const std::string& p, T_addrInfo& r)
{
    FLD(mUserInfo);
    FLD(mDomain);
    FLD(mPhoneContext);
}
void visit(Filler& f, const std::string& p, T_domainAddr& r)
{
    FLD(mDomain);
    FLD(mIsTrust);
    FLD(mIP);
    FLD(mIPVer);
    FLD(mPort);
    FLD(mProto);
}
void visit(Filler& f, const std::string& p, T_capaInfo& r)
{
    FLD(mManCapaCnt);
    FLD(mOptCapaCnt);
    FLD(mManCapa);
    FLD(mOptCapa);
    FLD(mServerNameCnt);
    FLD(mServerName);
}
void visit(Filler& f, const std::string& p, CscfChrgAddr& r)
{
    FLD(mPriEvtChrgFnc);
    FLD(mSecEvtChrgFnc);
    FLD(mPriChrgCollFnc);
    FLD(mSecChrgCollFnc);
}
void visit(Filler& f, const std::string& p, CscfRqAuthData& r)
{
    FLD(mDigestAlg);
}
void visit(Filler& f, const std::string& p, SipAuthInfo& r)
{
    FLD(mPrid);
    FLD(mRealm);
    FLD(mAlg);
    FLD(mQopCnt);
    FLD(mQop);
    // The union is filled as one block, since no single member of it could stand for all of its
    // bytes.
    f.opaque(p + "u", &r.u, sizeof(r.u));
}
void visit(Filler& f, const std::string& p, SipHost& r)
{
    FLD(mType);
    FLD(mValue);
}
void visit(Filler& f, const std::string& p, SipAddress& r)
{
    // mHost is itself a record, so it yields the two lines "mHost.mType" and "mHost.mValue" below
    // the path of this address.
    FLD(mHost);
    FLD(mPort);
}
void visit(Filler& f, const std::string& p, CscfChrgTime& r)
{
    FLD(tv_sec);
    FLD(tv_usec);
}
void visit(Filler& f, const std::string& p, ChargingVectorInfo& r)
{
    FLD(mOrigIOI);
    FLD(mTermIOI);
    FLD(mICID);
    FLD(mGCID);
    FLD(mGGSN);
    FLD(mCha);
}
void visit(Filler& f, const std::string& p, ChargingFnInfo& r)
{
    FLD(mActCCF);
    FLD(mStdCCF);
    FLD(mActECF);
    FLD(mStdECF);
}
void visit(Filler& f, const std::string& p, ServerCapInfo& r)
{
    FLD(mCapInfo);
    FLD(mServerNameNum);
    FLD(mServerName);
}
void visit(Filler& f, const std::string& p, ASInfo& r)
{
    FLD(mAsURI);
    FLD(mASServiceInfo);
    FLD(mAsCalledURINum);
    FLD(mAsCalledURI);
}
void visit(Filler& f, const std::string& p, SipStatGenValue& r)
{
    FLD(mReceived);
    FLD(mSent);
    FLD(mDecodingFail);
    FLD(mSendFail);
    FLD(mRetransR);
    FLD(mRetransS);
}
// The description lists the counter tables row after row.
template <size_t R, size_t C>
void flat(Filler& f, const std::string& n, xui32 (&t)[R][C])
{
    // Numbers the cells row by row: with 4 columns, row 1 and column 2 becomes index 6. The
    // general array path would write "[1][2]" instead. Both bounds are deduced from the table, so
    // a resized table needs no change here.
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j)
            f.f(n + "[" + std::to_string(i * C + j) + "]", t[i][j]);
}
void visit(Filler& f, const std::string& p, SipStatValue& r)
{
    FLD(mGeneral);
    flat(f, p + "mReceived", r.mReceived);
    flat(f, p + "mSent", r.mSent);
    flat(f, p + "mClsReceived", r.mClsReceived);
    flat(f, p + "mClsSent", r.mClsSent);
}

// From here on come mainly the message records themselves. They are visited with an empty path, so
// their direct members appear under their bare names.
void visit(Filler& f, const std::string& p, CSCF_rqCxUserRegStatusStruct& r)
{
    FLD(mDomainID);
    FLD(mCallID);
    FLD(mPUID);
    FLD(mVNID);
    FLD(mPRID);
    FLD(mAuthorType);
    // The mask is just another number here. It does not select which optional members are filled:
    // all listed members get a value whatever its bits say, and the description must decode them
    // all too.
    FLD(bit_mask);
    FLD(mUEIP);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxUserRegStatusStruct& r)
{
    FLD(mCallID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(bit_mask);
    FLD(mServerCapa);
    FLD(mServerName);
    FLD(mHSSName);
    FLD(mWildIMPU);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxRegNotifyStruct& r)
{
    FLD(mDomainID);
    FLD(mCallID);
    FLD(mAssignType);
    FLD(mUserDataAvail);
    FLD(mServerName);
    FLD(mPUID);
    FLD(bit_mask);
    FLD(mPRID);
    FLD(mHSSName);
    FLD(mWildPSI);
    FLD(mWildIMPU);
    FLD(mRestorInfo);
    FLD(mMultiRegiInd);
    FLD(mTrcJob);
    FLD(mPridRestoration);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxRegNotifyStruct& r)
{
    FLD(mCallID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mProfile);
    FLD(mChrgAddr);
    FLD(bit_mask);
    FLD(mPRID);
    // Counts are filled like other numbers and need not fit the array that follows. The arrays are
    // filled to their full extent, so the decoder has to print every element and must not stop at
    // the count.
    FLD(mAssocURICnt);
    FLD(mAssocURI);
    FLD(mRestorInfoCnt);
    FLD(mRestorInfo);
    FLD(mAssocRegiURICnt);
    FLD(mAssocRegiURI);
    FLD(mTrcJob);
    FLD(mPridRestoration);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxDeRegNotifyStruct& r)
{
    FLD(mDomainID);
    FLD(mCallID);
    FLD(mAssignType);
    FLD(mServerName);
    FLD(mPUIDCnt);
    FLD(mPUID);
    FLD(bit_mask);
    FLD(mPRID);
    FLD(mHSSName);
    FLD(mWildPSI);
    FLD(mWildIMPU);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxDeRegNotifyStruct& r)
{
    FLD(mCallID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxNetworkDeregStruct& r)
{
    FLD(mTrsID);
    FLD(mPUIDCnt);
    FLD(mPUID);
    FLD(mPRID);
    FLD(mDeregReason);
    FLD(mAssocURICnt);
    FLD(mAssocURI);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxNetworkDeregStruct& r)
{
    FLD(mTrsID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mAssocURICnt);
    FLD(mAssocURI);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxUserLocationStruct& r)
{
    FLD(mDomainID);
    FLD(mCallID);
    FLD(mPUID);
    FLD(mIsOriginating);
    FLD(mAuthorType);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxUserLocationStruct& r)
{
    FLD(mCallID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(bit_mask);
    // The name comes before the capabilities here, the reverse of CSCF_rsCxUserRegStatusStruct, so
    // the two lists cannot be copied from each other.
    FLD(mServerName);
    FLD(mServerCapa);
    FLD(mWildPSI);
    FLD(mWildIMPU);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxUserProfileUpdateStruct& r)
{
    FLD(mTrsID);
    FLD(mPRID);
    FLD(mServerName);
    FLD(bit_mask);
    FLD(mProfile);
    FLD(mChrgAddr);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxUserProfileUpdateStruct& r)
{
    FLD(mTrsID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxAuthenticationStruct& r)
{
    FLD(mDomainID);
    FLD(mCallID);
    FLD(mPUID);
    FLD(mPRID);
    FLD(mAuthData);
    FLD(mServerName);
    FLD(mMethod);
    FLD(bit_mask);
    FLD(mHSSName);
    FLD(mWildIMPU);
    FLD(mAuts);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxAuthenticationStruct& r)
{
    FLD(mCallID);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mPUID);
    FLD(mPRID);
    FLD(mNumberAuthItem);
    FLD(mAuthData);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rqCxOamDeRegStruct& r)
{
    // Spelled with a small d, unlike the mTrsID of the deregistration and profile records; the
    // description must use the same spelling, since the names are compared as text.
    FLD(mTrsId);
    FLD(mPUID);
    FLD(mPRID);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_rsCxOamDeRegStruct& r)
{
    FLD(mTrsId);
    FLD(mResult);
    FLD(mFailCode);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_nfRelCallType& r)
{
    FLD(mCallId);
}
void visit(Filler& f, const std::string& p, CSCF_nfShmInfoType& r)
{
    FLD(mSysParaType);
}
void visit(Filler& f, const std::string& p, CSCF_SipStat_RS& r)
{
    FLD(mSipStat);
}
void visit(Filler& f, const std::string& p, CSCF_Tran_RQ& r)
{
    FLD(mCallID);
    FLD(mSubID);
    FLD(mSysType);
    FLD(mBcsmDir);
    FLD(mNrcReq);
    FLD(mCdAddr);
    FLD(mToAddr);
    FLD(mCgAddr);
    FLD(mTrcJob);
    FLD(mVisitedNetworkID);
    FLD(mServiceRouteDomain);
    FLD(mServiceRouteIP);
    FLD(mServiceRouteIPVer);
    FLD(mServiceRoutePort);
    FLD(mServiceRouteProto);
    FLD(mSubsAddr_for_LIR);
    FLD(mServerName_from_LIR);
    FLD(mUnavailHSS);
    FLD(mApplicationServer);
    FLD(mOrig_IOI);
    FLD(mTerm_IOI);
    FLD(mIncAddr);
    FLD(mCapaInfo);
    FLD(mSCapaPriority);
    FLD(mPAssertedID);
    FLD(mPAssertedService);
    FLD(mRoutingNum);
    // Reserved space is filled and compared as well, because it belongs to the size of the record
    // and to the layout both sides agree on.
    FLD(mReserved);
}
void visit(Filler& f, const std::string& p, CSCF_Tran_RS& r)
{
    FLD(mCallID);
    FLD(mSubID);
    FLD(mSysType);
    FLD(mBcsmDir);
    FLD(mNrcRequested);
    FLD(mTodoNrc);
    FLD(mCdAddr);
    FLD(mToAddr);
    FLD(mCgAddr);
    FLD(mEmergencyCallFlag);
    FLD(mRoamingCallFlag);
    FLD(mChgFlag);
    FLD(mChgToFlag);
    FLD(mChgCgFlag);
    FLD(mChgCdAddr);
    FLD(mChgToAddr);
    FLD(mChgCgAddr);
    FLD(mTrcJob);
    FLD(mIncAddr);
    FLD(mOgtAddr);
    FLD(mTrfAddr);
    FLD(mSCapaPriority);
    FLD(mExistPSI);
    FLD(mApplicationServerInfo);
    FLD(mServiceInfo);
    FLD(mNeedToReport_mIncAddr);
    FLD(mNeedToReport_mOgtAddr);
    FLD(mPAssertedIDChgFlag);
    FLD(mPAssertedID);
    FLD(mCIC);
    FLD(mFailCode);
    FLD(mQ850Cause);
    FLD(mSipStatusCode);
    FLD(mFailStr);
    FLD(mAnnID);
}
void visit(Filler& f, const std::string& p, CSCF_TcpDomSts_RQ& r)
{
    FLD(mTR_IDX);
    FLD(mIPVer);
    FLD(mIP);
    FLD(mPort);
    FLD(mSts);
    FLD(mSysIpcAddr);
}
// Differs from the request in mResult, which sits between the port and the status and so moves
// what follows it.
void visit(Filler& f, const std::string& p, CSCF_TcpDomSts_RS& r)
{
    FLD(mTR_IDX);
    FLD(mIPVer);
    FLD(mIP);
    FLD(mPort);
    FLD(mResult);
    FLD(mSts);
    FLD(mSysIpcAddr);
}
// Nested records and arrays of them are reached through the general path, so an element of mAsInfo
// appears as "mAsInfo[0].mAsURI", for example.
void visit(Filler& f, const std::string& p, CSCF_ChargingInfo_NF& r)
{
    FLD(mCallTicketType);
    FLD(mVClustId);
    FLD(mSystemId);
    FLD(mInstId);
    FLD(mCdrLoc);
    FLD(mIncomingEntIP);
    FLD(mOutgoingEntIP);
    FLD(mCallLogType);
    FLD(mCtxId);
    FLD(mCallDir);
    FLD(mUEType);
    FLD(mRxCallingPartyNum);
    FLD(mTxCallingPartyNum);
    FLD(mRxCalledPartyNum);
    FLD(mTxCalledPartyNum);
    FLD(mTrsTime);
    FLD(mCallTime);
    FLD(mDisconnectReason);
    FLD(mCauseType);
    FLD(mQ850Cause);
    FLD(mFailCode);
    FLD(mSipStatusCode);
    FLD(mPCRFRejectCode);
    FLD(mSIPMethod);
    FLD(mSIPResponse);
    FLD(mEvent);
    FLD(mExpires);
    FLD(mContentType);
    FLD(mContentLength);
    FLD(mContentDisposition);
    FLD(mReqUri);
    FLD(mUserSessionID);
    FLD(mFrom);
    FLD(mTo);
    FLD(mContact);
    FLD(mPZQUEIP);
    FLD(mCallingPAssertedIDNum);
    FLD(mCallingPAssertedID);
    FLD(mCalledPAssertedIDNum);
    FLD(mCalledPAssertedID);
    FLD(mPAssociatedURINum);
    FLD(mPAssociatedURI);
    FLD(mPAccessNetworkInfo);
    FLD(mAcceptContact);
    FLD(mSdpMediaType);
    FLD(mSdp);
    FLD(mCvInfo);
    FLD(mChrgFnInfo);
    FLD(mScInfo);
    FLD(mAsInfoNum);
    FLD(mAsInfo);
    FLD(mTrcJob);
}
void visit(Filler& f, const std::string& p, CSCF_PA_PlayAnn& r)
{
    FLD(mCallID);
    FLD(mFC);
    FLD(mIsTrc);
    FLD(mTrcJobs);
}
void visit(Filler& f, const std::string& p, CSCF_PA_CancelAnn& r)
{
    FLD(mCallID);
    FLD(mPaID);
}
void visit(Filler& f, const std::string& p, CSCF_PA_SessEstablished& r)
{
    FLD(mCallID);
    FLD(mPaID);
    FLD(mSDP);
}
void visit(Filler& f, const std::string& p, CSCF_PA_OperComplete& r)
{
    FLD(mCallID);
    FLD(mResult);
}

#undef FLD

// Chooses by type, at compile time, how a member is filled. The order of the branches matters:
// character arrays must be caught before other arrays, and the address and block types before the
// last branch, which expects a visit overload.
template <class T>
void Filler::f(const std::string& n, T& v)
{
    if constexpr (std::is_array_v<T>) {
        // Only the innermost character array is a text. An array of strings first goes through the
        // loop and gives one line per string, as in "mPUID[0]=" and "mPUID[1]=".
        if constexpr (std::is_same_v<std::remove_extent_t<T>, xc8>)
            text(n, v, std::extent_v<T>);
        else
            for (size_t i = 0; i < std::extent_v<T>; ++i)
                f(n + "[" + std::to_string(i) + "]", v[i]);
    } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
        num(n, v);
    } else if constexpr (std::is_base_of_v<IpcAddrBase, T>) {
        // An IPC address counts as one number and is noted under the member's own name, without
        // ".value".
        num(n, v.value);
    } else if constexpr (std::is_same_v<T, CscfProfile> || std::is_same_v<T, CscfRestorInfo>) {
        // These two types are compared by size and position only, so a change inside them that
        // keeps their size is not noticed by this test.
        opaque(n, &v, sizeof(v));
    } else {
        // Any other type is a nested record and needs its own overload above; the dot added here
        // separates its name from those of its members.
        visit(*this, n + ".", v);
    }
}

}  // namespace

TEST(MsgLayout, SizesAndOffsetsAgreeWithTheDescription)
{
#ifndef BCM_PYTHON
    // Without an interpreter set at build time there is nothing to compare with, so the test
    // reports itself as skipped instead of passing.
    GTEST_SKIP() << "no Python interpreter";
#else
    std::map<std::string, size_t> desc;
    std::istringstream in(python("layout"));
    std::string line;
    while (std::getline(in, line)) {
        // The number follows the last space, because a size line has a second space before the
        // word "size".
        size_t sp = line.rfind(' ');
        std::string key = line.substr(0, sp);
        // "SipAddress size" is stored as "SipAddress", the key that SIZE makes, while an offset
        // line keeps its "record.member" key. The length check keeps the subtraction from wrapping
        // on a short key.
        if (key.size() > 5 && key.compare(key.size() - 5, 5, " size") == 0)
            key.resize(key.size() - 5);
        desc[key] = std::stoul(line.substr(sp + 1));
    }
// Both macros build the key from the source text, so OFF(CSCF_Tran_RQ, mCdAddr) looks for
// "CSCF_Tran_RQ.mCdAddr". The description has to use the same type and member names.
#define SIZE(T) {#T, sizeof(T)}
#define OFF(T, m) {#T "." #m, offsetof(T, m)}
    // Offsets are given for chosen members only. A shift between two of them that evens out before
    // the next is left to the decoding test below.
    const std::pair<const char*, size_t> compiled[] = {
        SIZE(CSCF_rqCxUserRegStatusStruct), SIZE(CSCF_rsCxUserRegStatusStruct), SIZE(CSCF_rqCxRegNotifyStruct),
        SIZE(CSCF_rsCxRegNotifyStruct), SIZE(CSCF_rqCxDeRegNotifyStruct), SIZE(CSCF_rsCxDeRegNotifyStruct),
        SIZE(CSCF_rqCxNetworkDeregStruct), SIZE(CSCF_rsCxNetworkDeregStruct), SIZE(CSCF_rqCxUserLocationStruct),
        SIZE(CSCF_rsCxUserLocationStruct), SIZE(CSCF_rqCxUserProfileUpdateStruct),
        SIZE(CSCF_rsCxUserProfileUpdateStruct), SIZE(CSCF_rqCxAuthenticationStruct),
        SIZE(CSCF_rsCxAuthenticationStruct), SIZE(CSCF_rqCxOamDeRegStruct), SIZE(CSCF_rsCxOamDeRegStruct),
        SIZE(CSCF_Tran_RQ), SIZE(CSCF_Tran_RS), SIZE(CSCF_TcpDomSts_RQ), SIZE(CSCF_TcpDomSts_RS),
        SIZE(CSCF_ChargingInfo_NF), SIZE(CSCF_PA_PlayAnn), SIZE(CSCF_PA_CancelAnn), SIZE(CSCF_PA_SessEstablished),
        SIZE(CSCF_PA_OperComplete), SIZE(CSCF_nfRelCallType), SIZE(CSCF_nfShmInfoType), SIZE(CSCF_SipStat_RS),
        SIZE(T_capaInfo), SIZE(ChargingVectorInfo), SIZE(ChargingFnInfo), SIZE(ServerCapInfo), SIZE(ASInfo),
        SIZE(SipAuthInfo), SIZE(SipAddress),
        OFF(CSCF_rqCxUserRegStatusStruct, mCallID), OFF(CSCF_rqCxUserRegStatusStruct, mAuthorType),
        OFF(CSCF_rqCxUserRegStatusStruct, bit_mask), OFF(CSCF_rqCxUserRegStatusStruct, mUEIP),
        OFF(CSCF_rqCxUserRegStatusStruct, mTrcJob), OFF(CSCF_rsCxUserRegStatusStruct, mServerCapa),
        OFF(CSCF_rsCxUserRegStatusStruct, mServerName), OFF(CSCF_rsCxUserRegStatusStruct, mWildIMPU),
        OFF(CSCF_rsCxUserLocationStruct, mServerName), OFF(CSCF_rsCxUserLocationStruct, mServerCapa),
        OFF(CSCF_rsCxUserLocationStruct, mTrcJob), OFF(CSCF_rsCxAuthenticationStruct, mAuthData),
        OFF(CSCF_rsCxAuthenticationStruct, mTrcJob),
        OFF(CSCF_Tran_RQ, mCdAddr), OFF(CSCF_Tran_RQ, mTrcJob), OFF(CSCF_Tran_RQ, mServiceRoutePort),
        OFF(CSCF_Tran_RQ, mSubsAddr_for_LIR), OFF(CSCF_Tran_RQ, mUnavailHSS), OFF(CSCF_Tran_RQ, mIncAddr),
        OFF(CSCF_Tran_RQ, mCapaInfo), OFF(CSCF_Tran_RQ, mSCapaPriority), OFF(CSCF_Tran_RQ, mRoutingNum),
        OFF(CSCF_Tran_RQ, mReserved), OFF(CSCF_Tran_RS, mTodoNrc), OFF(CSCF_Tran_RS, mChgFlag),
        OFF(CSCF_Tran_RS, mChgCdAddr), OFF(CSCF_Tran_RS, mChgToAddr), OFF(CSCF_Tran_RS, mChgCgAddr),
        OFF(CSCF_Tran_RS, mIncAddr), OFF(CSCF_Tran_RS, mOgtAddr), OFF(CSCF_Tran_RS, mSCapaPriority),
        OFF(CSCF_Tran_RS, mNeedToReport_mOgtAddr), OFF(CSCF_Tran_RS, mPAssertedIDChgFlag),
        OFF(CSCF_Tran_RS, mFailCode), OFF(CSCF_Tran_RS, mFailStr), OFF(CSCF_Tran_RS, mAnnID),
        OFF(CSCF_TcpDomSts_RS, mResult), OFF(CSCF_TcpDomSts_RS, mSysIpcAddr),
        OFF(CSCF_ChargingInfo_NF, mIncomingEntIP), OFF(CSCF_ChargingInfo_NF, mCtxId),
        OFF(CSCF_ChargingInfo_NF, mTrsTime), OFF(CSCF_ChargingInfo_NF, mCallTime),
        OFF(CSCF_ChargingInfo_NF, mSIPMethod), OFF(CSCF_ChargingInfo_NF, mSIPResponse),
        OFF(CSCF_ChargingInfo_NF, mReqUri), OFF(CSCF_ChargingInfo_NF, mContact),
        OFF(CSCF_ChargingInfo_NF, mCallingPAssertedIDNum), OFF(CSCF_ChargingInfo_NF, mSdp),
        OFF(CSCF_ChargingInfo_NF, mCvInfo), OFF(CSCF_ChargingInfo_NF, mChrgFnInfo),
        OFF(CSCF_ChargingInfo_NF, mScInfo), OFF(CSCF_ChargingInfo_NF, mAsInfoNum),
        OFF(CSCF_ChargingInfo_NF, mTrcJob), OFF(CSCF_PA_SessEstablished, mSDP),
    };
#undef SIZE
#undef OFF
    // Runs over the compiled side only: a name that just the description knows is not reported.
    for (auto& [name, value] : compiled) {
        auto d = desc.find(name);
        // Stops the test at an unknown name, because the next line reads through the iterator.
        ASSERT_NE(d, desc.end()) << name;
        EXPECT_EQ(d->second, value) << name;
    }
#endif
}

TEST(MsgLayout, OneRecordOfEachKindDecodes)
{
#ifndef BCM_PYTHON
    GTEST_SKIP() << "no Python interpreter";
#else
    UTestDir dir("BcmMsgLayout");
    std::string args;
    std::map<std::string, std::string> want;
    // Fills one record, writes it to a file of its own and adds its name and path to the script's
    // arguments. The tag is a null pointer that only carries the type and is never read through.
    auto check = [&](const char* name, auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        std::unique_ptr<T> rec(new T);
        // Clears padding and unlisted members too, so the file holds no leftover memory and gives
        // the same bytes on every run.
        memset((void*)rec.get(), 0, sizeof(T));
        // A new filler for each record starts counting at 1 again, so a record's values depend
        // only on its own members and not on the order of the checks.
        Filler fill;
        visit(fill, "", *rec);
        std::string path = dir.file(name);
        FILE* out = fopen(path.c_str(), "wb");
        // A failed assertion leaves only the lambda. The record is then missing from both the
        // expected texts and the arguments, and the other kinds are still checked.
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(rec.get(), 1, sizeof(T), out), sizeof(T));
        // Closing writes out the buffered bytes, which has to happen before the script opens the
        // file.
        fclose(out);
        for (const std::string& l : fill.mLines)
            want[name] += l + "\n";
        // Each pair begins with a space, so the arguments can be put straight after the word
        // "decode" below.
        args += std::string(" ") + name + " " + path;
    };
    check("CSCF_rqCxUserRegStatusStruct", (CSCF_rqCxUserRegStatusStruct*)nullptr);
    check("CSCF_rsCxUserRegStatusStruct", (CSCF_rsCxUserRegStatusStruct*)nullptr);
    check("CSCF_rqCxRegNotifyStruct", (CSCF_rqCxRegNotifyStruct*)nullptr);
    check("CSCF_rsCxRegNotifyStruct", (CSCF_rsCxRegNotifyStruct*)nullptr);
    check("CSCF_rqCxDeRegNotifyStruct", (CSCF_rqCxDeRegNotifyStruct*)nullptr);
    check("CSCF_rsCxDeRegNotifyStruct", (CSCF_rsCxDeRegNotifyStruct*)nullptr);
    check("CSCF_rqCxNetworkDeregStruct", (CSCF_rqCxNetworkDeregStruct*)nullptr);
    check("CSCF_rsCxNetworkDeregStruct", (CSCF_rsCxNetworkDeregStruct*)nullptr);
    check("CSCF_rqCxUserLocationStruct", (CSCF_rqCxUserLocationStruct*)nullptr);
    check("CSCF_rsCxUserLocationStruct", (CSCF_rsCxUserLocationStruct*)nullptr);
    check("CSCF_rqCxUserProfileUpdateStruct", (CSCF_rqCxUserProfileUpdateStruct*)nullptr);
    check("CSCF_rsCxUserProfileUpdateStruct", (CSCF_rsCxUserProfileUpdateStruct*)nullptr);
    check("CSCF_rqCxAuthenticationStruct", (CSCF_rqCxAuthenticationStruct*)nullptr);
    check("CSCF_rsCxAuthenticationStruct", (CSCF_rsCxAuthenticationStruct*)nullptr);
    check("CSCF_rqCxOamDeRegStruct", (CSCF_rqCxOamDeRegStruct*)nullptr);
    check("CSCF_rsCxOamDeRegStruct", (CSCF_rsCxOamDeRegStruct*)nullptr);
    check("CSCF_nfRelCallType", (CSCF_nfRelCallType*)nullptr);
    check("CSCF_nfShmInfoType", (CSCF_nfShmInfoType*)nullptr);
    check("CSCF_SipStat_RS", (CSCF_SipStat_RS*)nullptr);
    check("CSCF_Tran_RQ", (CSCF_Tran_RQ*)nullptr);
    check("CSCF_Tran_RS", (CSCF_Tran_RS*)nullptr);
    check("CSCF_TcpDomSts_RQ", (CSCF_DomSts_RQ*)nullptr);
    check("CSCF_TcpDomSts_RS", (CSCF_DomSts_RS*)nullptr);
    check("CSCF_ChargingInfo_NF", (CSCF_ChargingInfo_NF*)nullptr);
    check("CSCF_PA_PlayAnn", (CSCF_PA_PlayAnn*)nullptr);
    check("CSCF_PA_CancelAnn", (CSCF_PA_CancelAnn*)nullptr);
    check("CSCF_PA_SessEstablished", (CSCF_PA_SessEstablished*)nullptr);
    check("CSCF_PA_OperComplete", (CSCF_PA_OperComplete*)nullptr);

    // One run of the description for all of them: "== NAME" heads each.
    std::map<std::string, std::string> got;
    std::istringstream in(python("decode" + args));
    std::string line, name;
    while (std::getline(in, line)) {
        // A heading only switches the record; the lines after it are gathered under that name
        // until the next one.
        if (line.rfind("== ", 0) == 0)
            name = line.substr(3);
        else
            got[name] += line + "\n";
    }
    // Has to come before the loop: got[n] adds an empty entry for a missing name and would hide
    // the difference in number.
    EXPECT_EQ(got.size(), want.size());
    // Compares the whole text of a record at once, so a missing, extra or reordered line fails
    // just as a wrong value does. A record the script did not print compares as empty text.
    for (auto& [n, text] : want)
        EXPECT_EQ(got[n], text) << n;
#endif
}
