// Debug texts of the I-CSCF's contexts. Fixed text fields hold what peers
// sent: each is read within its field and escaped.
#include <cstring>

#include "BASE/Util/USipMask.h"
#include "BASE/Util/UStr.h"
#include "Bcm/BcmUtil.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

namespace {

constexpr unsigned kStaticLen = 8192;

// Escaped copies of fixed fields for one printer call.
class Fields {
public:
    template <size_t N>
    const xc8* f(const xc8 (&s)[N])
    {
        if (mNext == kSlots)
            return "";
        xc8* out = mSlot[mNext++];
        uLogEscape(s, (xui32)strnlen(s, N), out, kSlotLen);
        return out;
    }
    // A printer's text that shares a static buffer with the next call.
    const xc8* keep(const xc8* s)
    {
        if (mNext == kSlots)
            return "";
        xc8* out = mSlot[mNext++];
        snprintf(out, kSlotLen, "%s", s);
        return out;
    }

    Fields* reset()
    {
        mNext = 0;
        return this;
    }

private:
    static constexpr unsigned kSlots = 14;
    static constexpr unsigned kSlotLen = 4 * 128 + 1; // a 128-byte field with every byte escaped
    unsigned                  mNext = 0;
    xc8                       mSlot[kSlots][kSlotLen];
};

// The texts both contexts share: the head (BCSM, legs, release cause)
// written, the charging addresses and the transport kept for the body.
struct Common {
    const xc8* chrg;
    const xc8* tp;
};

template <class CTX, class Body>
const xc8* printCtx(const CTX* c, const xui64* legs, xc8* buff, unsigned buffLen, Body body)
{
    static xc8 sBuff[kStaticLen];
    if (buff == nullptr || buffLen == 0) {
        buff = sBuff;
        buffLen = kStaticLen;
    }
    UTextOut t(buff, buffLen);
    if (c == nullptr)
        return buff;
    static Fields fields;
    Fields*       fl = fields.reset();
    const xc8*    bcsm = fl->keep(STR_BcsmCtx(&c->mBcsm));
    t.put("\t%s\n\tTermLeg(0x%lx) OrigLeg(0x%lx))\n\t%s\n", bcsm, (unsigned long)legs[LEG_TYPE_term],
          (unsigned long)legs[LEG_TYPE_orig], STR_BcmRelCauseInd(&c->mRelCauseInd));
    Common    cm;
    SipTpInfo tp = c->mTpInfo;
    cm.chrg = fl->keep(STR_CscfChrgAddr(&c->mChrgAddr));
    cm.tp = fl->keep(STR_SipTpInfo(&tp));
    body(t, *fl, cm);
    return buff;
}

} // namespace

const xc8* STR_BcmICallCTX(BcmICallCTX* pCTX, xc8* buff, unsigned buffLen)
{
    return printCtx(pCTX, pCTX ? pCTX->mLegID : nullptr, buff, buffLen, [&](UTextOut& t, Fields& fl, const Common& cm) {
        const BcmICallCTX* c = pCTX;
        const xc8*         inc = fl.keep(STR_T_domainAddr(&c->mIncAddr));
        const xc8*         ogt = fl.keep(STR_T_domainAddr(&c->mOgtAddr));
        t.put("\tPUID(%s) OrgReqURI(%s) ChrgReqURI(%s) CallingURI(%s) CalledURI(%s)\n \tUEIP(%s) IOI(%s:%s) "
              "ICID(%s) %s\n\tNeedReport_IncAddr(%u:%s) NeedReport_OgtAddr(%u:%s) SaveMsg(0x%lx)\n\tTP : %s\n",
              fl.f(c->mPUID), fl.f(c->mOrgReqURI), fl.f(c->mChrgReqURI), fl.f(c->mCallingURI), fl.f(c->mCalledURI),
              fl.f(c->mUEIP), fl.f(c->mOrigIOI), fl.f(c->mTermIOI), fl.f(c->mICID), cm.chrg,
              (unsigned)c->mNeedToReport_mIncAddr, inc, (unsigned)c->mNeedToReport_mOgtAddr, ogt,
              (unsigned long)c->mSaveMsg, cm.tp);
        SipCallTime tm = c->mCallTime;
        t.put("%s", STR_SipCallTime(&tm));
    });
}

const xc8* STR_BcmITrCTX(BcmITrCTX* pCTX, xc8* buff, unsigned buffLen)
{
    return printCtx(pCTX, pCTX ? pCTX->mLegId : nullptr, buff, buffLen, [&](UTextOut& t, Fields& fl, const Common& cm) {
        const BcmITrCTX* c = pCTX;
        t.put("\tPUID(%s) OrgReqURI(%s) ChrgReqURI(%s) CallingURI(%s) CalledURI(%s)\n \tUEIP(%s) IOI(%s:%s) "
              "ICID(%s) VNID(%s) SCSCF(%s)  %s SaveMsg(0x%lx)\n\tTP : %s\n",
              fl.f(c->mPUID), fl.f(c->mOrgReqURI), fl.f(c->mChrgReqURI), fl.f(c->mCallingURI), fl.f(c->mCalledURI),
              fl.f(c->mUEIP), fl.f(c->mOrigIOI), fl.f(c->mTermIOI), fl.f(c->mICID), fl.f(c->mPVistNetID),
              fl.f(c->mSCSCF), cm.chrg, (unsigned long)c->mSaveMsg, cm.tp);
    });
}
