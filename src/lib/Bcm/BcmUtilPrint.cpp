// Bounded text for the message printers, and the printers of the routing
// and domain-status messages. Bodies come from another process: counts are
// printed as received and bound only the loops, texts are read within
// their fields.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BASE/Util/USipMask.h"
#include "BcmUtilInt.h"
#include "MSG/MSG_FORMAT_NRCM.h"

namespace {

const xc8* protoName(B_domProtoType p)
{
    switch (p) {
        CC_DOM_PROTO_TYPE_LIST(CC_ENUM_NAME_CASE)
    default: return "";
    }
}

}  // namespace

namespace bcmUtil {

void TextBuf::putEsc(const xc8* s, xui32 n)
{
    if (mLen + 1 >= mCap)
        return;
    mLen += uLogEscape(s, n, mBuf + mLen, (xui32)(mCap - mLen));
}

const xc8* TextBuf::f(const xc8* s, xui32 size)
{
    xc8* out = mSlot[mNext];
    mNext = (mNext + 1) % kSlots;
    uLogEscape(s, (xui32)strnlen(s, size), out, kSlotLen);
    return out;
}

void putDomainAddr(TextBuf& t, const T_domainAddr& d)
{
    t.put("Domain(%s)Trust(%d)IP(%s)IPVer(%s)Port(%d)Protocol(%s)", t.f(d.mDomain), (int)d.mIsTrust, t.f(d.mIP),
          STR_B_ipVer(d.mIPVer), (int)d.mPort, protoName(d.mProto));
}

}  // namespace bcmUtil

using bcmUtil::TextBuf;
using bcmUtil::bounded;

namespace {

constexpr xui32 kNrcBuffLen = 8192;
constexpr xui32 kDomStsBuffLen = 1024;

void addr(TextBuf& t, const char* name, const T_addrInfo& a)
{
    t.put("\n\t %s UserInfo(%s)Domain(%s)PhoneContext(%s)", name, t.f(a.mUserInfo), t.f(a.mDomain),
          t.f(a.mPhoneContext));
}

void domain(TextBuf& t, const char* name, const T_domainAddr& d)
{
    t.put("\n\t %s ", name);
    bcmUtil::putDomainAddr(t, d);
}

void trc(TextBuf& t, const AS_TRC_CALL_ID& j)
{
    t.put("\n\t mTrcJob mask(%u)callKey(%u)callTime(%lu)", (unsigned)j.mask, (unsigned)j.callKey,
          (unsigned long)j.callTime);
}

}  // namespace

const xc8* STR_B_todoNrc(B_todoNrc b)
{
    switch (b) {
        CC_TODO_NRC_LIST(CC_ENUM_NAME_CASE)
    default: return "";
    }
}

const xc8* STR_B_chgDomStsType(B_chgDomStsType b)
{
    switch (b) {
        CC_CHG_DOM_STS_LIST(CC_ENUM_NAME_CASE)
    default: return "";
    }
}

const xc8* STR_NrcMsg(xui32, const void*)
{
    return "TODO";
}

const xc8* STR_CSCF_Tran_RQ(const CSCF_Tran_RQ* p)
{
    static xc8 sBuff[kNrcBuffLen];
    if (p == nullptr)
        return "";
    TextBuf t(sBuff, sizeof(sBuff));
    t.put("CSCF_rqTran:mCallID(0x%lx)sysType(%s)BCSM(%s)", (unsigned long)p->mCallID, STR_B_sysType(p->mSysType),
          STR_B_bcsmDir(p->mBcsmDir));
    t.put("\n\t mNrcReq(%s) mSubID(%u)", STR_B_nrcReq(p->mNrcReq), (unsigned)p->mSubID);
    addr(t, "mToAddr", p->mToAddr);
    addr(t, "mCdAddr", p->mCdAddr);
    addr(t, "mCgAddr", p->mCgAddr);
    t.put("\n\t mVisitedNetworkID(%s)", t.f(p->mVisitedNetworkID));
    t.put("\n\t mOrig_IOI(%s) mTerm_IOI(%s)", t.f(p->mOrig_IOI), t.f(p->mTerm_IOI));
    t.put("\n\t mServerName_from_LIR(%s)", t.f(p->mServerName_from_LIR));
    addr(t, "mSubsAddr_for_LIR", p->mSubsAddr_for_LIR);
    t.put("\n\t mUnavailHSS(%d)", (int)p->mUnavailHSS);
    t.put("\n\t ServiceRoute Domain(%s)IP(%s)IPVer(%s)Port(%d)Protocol(%s)", t.f(p->mServiceRouteDomain),
          t.f(p->mServiceRouteIP), STR_B_ipVer(p->mServiceRouteIPVer), (int)p->mServiceRoutePort,
          protoName(p->mServiceRouteProto));
    domain(t, "mIncAddr", p->mIncAddr);
    trc(t, p->mTrcJob);
    t.put("\n\t mSCapaPriority(%u)", (unsigned)p->mSCapaPriority);
    addr(t, "mPAssertedID", p->mPAssertedID);
    t.put("\n\t mPAssertedService(%s)", t.f(p->mPAssertedService));
    t.put("\n\t mRoutingNum(%s)", t.f(p->mRoutingNum));
    if (p->mNrcReq == NrcReq_i_uaa_capaSelection) {
        const T_capaInfo& c = p->mCapaInfo;
        t.put("\n\t mCapaInfo.mManCapaCnt %u mCapaInfo.mOptCapaCnt %u mCapaInfo.mServerNameCnt %u",
              (unsigned)c.mManCapaCnt, (unsigned)c.mOptCapaCnt, (unsigned)c.mServerNameCnt);
        for (xui32 i = 0; i < bounded(c.mManCapaCnt, CSCF_CAPA_MAX); ++i)
            t.put("\n\t mCapaInfo.mManCapa %d", (int)c.mManCapa[i]);
        for (xui32 i = 0; i < bounded(c.mOptCapaCnt, CSCF_CAPA_MAX); ++i)
            t.put("\n\t mCapaInfo.mOptCapa %d", (int)c.mOptCapa[i]);
        for (xui32 i = 0; i < bounded(c.mServerNameCnt, CSCF_SERVER_NAME_MAX); ++i)
            t.put("\n\t mCapaInfo.mServerName %s", t.f(c.mServerName[i]));
    }
    return t.str();
}

// A failed verdict is headed so that it stands out at MIN.
const xc8* STR_CSCF_Tran_RS(const CSCF_Tran_RS* p)
{
    static xc8 sBuff[kNrcBuffLen];
    if (p == nullptr)
        return "";
    TextBuf t(sBuff, sizeof(sBuff));
    if (p->mTodoNrc == TodoNrc_fail)
        t.put("\n ERROR -------- TodoNrc_fail REPORT\n");
    t.put("CSCF_rsTran:mCallID(0x%lx)sysType(%s)BCSM(%s)", (unsigned long)p->mCallID, STR_B_sysType(p->mSysType),
          STR_B_bcsmDir(p->mBcsmDir));
    t.put("\n\t mNrcRequested(%s) mTodoNrc(%s) mSubID(%u)", STR_B_nrcReq(p->mNrcRequested),
          STR_B_todoNrc(p->mTodoNrc), (unsigned)p->mSubID);
    addr(t, "mToAddr", p->mToAddr);
    addr(t, "mCdAddr", p->mCdAddr);
    addr(t, "mCgAddr", p->mCgAddr);
    t.put("\n\t mEmergencyCallFlag(%d) mRoamingCallFlag(%d)", (int)p->mEmergencyCallFlag, (int)p->mRoamingCallFlag);
    t.put("\n\t mChgFlag(%d) mChgToFlag(%d) mChgCgFlag(%d)", (int)p->mChgFlag, (int)p->mChgToFlag,
          (int)p->mChgCgFlag);
    addr(t, "mChgCdAddr", p->mChgCdAddr);
    addr(t, "mChgToAddr", p->mChgToAddr);
    addr(t, "mChgCgAddr", p->mChgCgAddr);
    trc(t, p->mTrcJob);
    domain(t, "mIncAddr", p->mIncAddr);
    domain(t, "mOgtAddr", p->mOgtAddr);
    domain(t, "mTrfAddr", p->mTrfAddr);
    t.put("\n\t mSCapaPriority(%u) mNeedToReport_mIncAddr(%d) mNeedToReport_mOgtAddr(%d)",
          (unsigned)p->mSCapaPriority, (int)p->mNeedToReport_mIncAddr, (int)p->mNeedToReport_mOgtAddr);
    t.put("\n\t mPAssertedIDChgFlag(%d)", (int)p->mPAssertedIDChgFlag);
    addr(t, "mPAssertedID", p->mPAssertedID);
    t.put("\n\t mCIC(%s)", t.f(p->mCIC));
    t.put("\n\t mFailCode(%s) mQ850Cause(%s) mSipStatusCode(%s)", STR_B_failCode(p->mFailCode),
          STR_B_q850Cause(p->mQ850Cause), STR_B_sipStatusCode(p->mSipStatusCode));
    t.put("\n\t mFailStr(%s) mAnnID(%s)", t.f(p->mFailStr), t.f(p->mAnnID));
    if (p->mExistPSI != uFalse)
        t.put("\n\t\t Prefix PSI mApplicationServerInfo(%s) mServiceInfo(%s)", t.f(p->mApplicationServerInfo),
              t.f(p->mServiceInfo));
    return t.str();
}

const xc8* STR_CSCF_TcpDomSts_RQ(const CSCF_TcpDomSts_RQ* p)
{
    static xc8 sBuff[kDomStsBuffLen];
    if (p == nullptr)
        return "";
    TextBuf t(sBuff, sizeof(sBuff));
    t.put("CSCF_TcpDomSts_RQ(%lx)\n\t mIP(%s) mIPVer(%s) mPort(%u) mSts(%s) mSysIpcAddr(0x%x)",
          (unsigned long)p->mTR_IDX, t.f(p->mIP), STR_B_ipVer(p->mIPVer), (unsigned)p->mPort,
          STR_B_chgDomStsType(p->mSts), (unsigned)p->mSysIpcAddr.value);
    return t.str();
}

const xc8* STR_CSCF_TcpDomSts_RS(const CSCF_TcpDomSts_RS* p)
{
    static xc8 sBuff[kDomStsBuffLen];
    if (p == nullptr)
        return "";
    TextBuf t(sBuff, sizeof(sBuff));
    t.put("CSCF_TcpDomSts_RS(%lx)\n\t mIP(%s) mIPVer(%s) mPort(%u) mSts(%s) mResult(%d) mSysIpcAddr(0x%x)",
          (unsigned long)p->mTR_IDX, t.f(p->mIP), STR_B_ipVer(p->mIPVer), (unsigned)p->mPort,
          STR_B_chgDomStsType(p->mSts), (int)p->mResult, (unsigned)p->mSysIpcAddr.value);
    return t.str();
}
