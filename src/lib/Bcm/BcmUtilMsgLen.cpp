// Body lengths of the Cx and routing message families, and the texts of
// their received answers ended within their fields.
#include "BASE/Util/ULog.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_NRCM.h"

namespace {

const char* const kSrc = "BcmUtilMsgLen";

struct MsgLen {
    xui32 mId;
    xui32 mLen;
};

// The operator-ordered pair is not in the table: its senders size it.
constexpr MsgLen kCxLen[] = {
    {CSCF_rqCxUserRegStatus, sizeof(CSCF_rqCxUserRegStatusStruct)},
    {CSCF_rqCxRegNotify, sizeof(CSCF_rqCxRegNotifyStruct)},
    {CSCF_rqCxDeRegNotify, sizeof(CSCF_rqCxDeRegNotifyStruct)},
    {CSCF_rqCxNetworkDereg, sizeof(CSCF_rqCxNetworkDeregStruct)},
    {CSCF_rqCxUserLocation, sizeof(CSCF_rqCxUserLocationStruct)},
    {CSCF_rqCxUserProfileUpdate, sizeof(CSCF_rqCxUserProfileUpdateStruct)},
    {CSCF_rqCxAuthentication, sizeof(CSCF_rqCxAuthenticationStruct)},
    {CSCF_rsCxUserRegStatus, sizeof(CSCF_rsCxUserRegStatusStruct)},
    {CSCF_rsCxRegNotify, sizeof(CSCF_rsCxRegNotifyStruct)},
    {CSCF_rsCxDeRegNotify, sizeof(CSCF_rsCxDeRegNotifyStruct)},
    {CSCF_rsCxNetworkDereg, sizeof(CSCF_rsCxNetworkDeregStruct)},
    {CSCF_rsCxUserLocation, sizeof(CSCF_rsCxUserLocationStruct)},
    {CSCF_rsCxUserProfileUpdate, sizeof(CSCF_rsCxUserProfileUpdateStruct)},
    {CSCF_rsCxAuthentication, sizeof(CSCF_rsCxAuthenticationStruct)},
};

// 0x01950e30 and 0x02950e30 have lengths but no body here. CSCF_rsDomainTran
// stays out: only an empty one passes the receiver's check.
constexpr MsgLen kNrcLen[] = {
    {CSCF_rqTran, sizeof(CSCF_Tran_RQ)},
    {CSCF_rsTran, sizeof(CSCF_Tran_RS)},
    {0x01950e30, 3744},
    {0x02950e30, 2496},
    {CSCF_rqDomSts, sizeof(CSCF_TcpDomSts_RQ)},
    {CSCF_rsDomSts, sizeof(CSCF_TcpDomSts_RS)},
};

template <size_t N>
xui32 find(const MsgLen (&tbl)[N], xui32 msgId)
{
    for (const MsgLen& e : tbl)
        if (e.mId == msgId)
            return e.mLen;
    return 0;
}

}  // namespace

xui32 bcmUtilGetCxMsgLen(xui32 msgId)
{
    return find(kCxLen, msgId);
}

xui32 bcmUtilGetNrcMsgLen(xui32 msgId)
{
    xui32 len = find(kNrcLen, msgId);
    if (len == 0)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown nrc msgId(%x)", "bcmUtilGetNrcMsgLen", (unsigned)msgId);
    return len;
}

namespace {

// A peer may fill a field to its last byte: the reader's terminator.
template <size_t N>
void endText(xc8 (&text)[N])
{
    text[N - 1] = '\0';
}

void endText(T_addrInfo& a)
{
    endText(a.mUserInfo);
    endText(a.mDomain);
    endText(a.mPhoneContext);
}

void endText(T_domainAddr& a)
{
    endText(a.mDomain);
    endText(a.mIP);
}

void endText(T_capaInfo& c)
{
    for (CscfName& n : c.mServerName)
        endText(n);
}

}  // namespace

void bcmUtilEndNrcTexts(CSCF_Tran_RS* p)
{
    if (p == nullptr)
        return;
    for (T_addrInfo* a : {&p->mCdAddr, &p->mToAddr, &p->mCgAddr, &p->mChgCdAddr, &p->mChgToAddr, &p->mChgCgAddr,
                          &p->mPAssertedID})
        endText(*a);
    for (T_domainAddr* a : {&p->mIncAddr, &p->mOgtAddr, &p->mTrfAddr})
        endText(*a);
    endText(p->mApplicationServerInfo);
    endText(p->mServiceInfo);
    endText(p->mCIC);
    endText(p->mFailStr);
    endText(p->mAnnID);
}

void bcmUtilEndCxTexts(CSCF_rsCxUserRegStatusStruct* p)
{
    if (p == nullptr)
        return;
    endText(p->mServerCapa);
    endText(p->mServerName);
    endText(p->mHSSName);
    endText(p->mWildIMPU);
}

void bcmUtilEndCxTexts(CSCF_rsCxUserLocationStruct* p)
{
    if (p == nullptr)
        return;
    endText(p->mServerName);
    endText(p->mServerCapa);
    endText(p->mWildPSI);
    endText(p->mWildIMPU);
    endText(p->mTrcJob.mSubsId);
}
