// Printers of the address, charging-address and restoration records the
// call model exchanges with its sibling blocks. Their texts come from other
// processes: read within their fields and escaped.
#include "Bcm/BcmUtil.h"
#include "BcmUtilInt.h"

using bcmUtil::TextBuf;

// Turns each record into text for its caller to print. A null record gives an empty string;
// otherwise a TextBuf is laid over the printer's own static buffer and the fields go through t.f()
// into put(). The result points at that buffer, so the next call of the same printer overwrites
// it: use or copy one text before asking for another.
const xc8* STR_T_addrInfo(const T_addrInfo* pAddr)
{
    static xc8 buf[256];
    if (pAddr == nullptr)
        return "";
    TextBuf t(buf, sizeof(buf));
    t.put("userinfo:%s domain:%s phone-context:%s", t.f(pAddr->mUserInfo), t.f(pAddr->mDomain),
          t.f(pAddr->mPhoneContext));
    return buf;
}

const xc8* STR_T_domainAddr(const T_domainAddr* pAddr)
{
    static xc8 buf[256];
    if (pAddr == nullptr)
        return "";
    TextBuf t(buf, sizeof(buf));
    bcmUtil::putDomainAddr(t, *pAddr);
    return buf;
}

const xc8* STR_CscfChrgAddr(const CscfChrgAddr* pAddr)
{
    static xc8 buf[512];
    if (pAddr == nullptr)
        return "";
    TextBuf t(buf, sizeof(buf));
    t.put("mPriEvtChrgFnc:%s mSecEvtChrgFnc:%s mPriChrgCollFnc:%s mSecChrgCollFnc:%s", t.f(pAddr->mPriEvtChrgFnc),
          t.f(pAddr->mSecEvtChrgFnc), t.f(pAddr->mPriChrgCollFnc), t.f(pAddr->mSecChrgCollFnc));
    return buf;
}

const xc8* STR_CscfRestorInfo(const CscfRestorInfo* pInfo)
{
    static xc8 buf[1024];
    if (pInfo == nullptr)
        return "";
    TextBuf t(buf, sizeof(buf));
    t.put("PRID(%s) Path(%s) Contact(%s)", t.f(pInfo->mPRID), t.f(pInfo->mPath), t.f(pInfo->mContact));
    // mSubsInfo counts only when its bit is set in bit_mask; without it the text ends after
    // Contact.
    if ((pInfo->bit_mask & CscfRestorInfo_SubsInfo_present) != 0) {
        const CscfSubsInfo& s = pInfo->mSubsInfo;
        t.put("\n\tSubsInfo : Call-ID(%s) From(%s) To(%s) RR(%s) Contact(%s)", t.f(s.mCallID), t.f(s.mFrom),
              t.f(s.mTo), t.f(s.mRecordRoute), t.f(s.mContact));
    }
    return buf;
}
