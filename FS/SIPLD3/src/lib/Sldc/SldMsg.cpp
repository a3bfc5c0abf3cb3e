// Frame checks and texts of the load-distributor messages.
#include <cstring>

#include "FS/SIPLD3/Sldc/SldMsg.h"

// Copies the length out because head is a raw byte position that need not be aligned. The caller
// must already hold the header up to the end of mLen.
xui32 sldMsgHeadBodyLen(xc8* head)
{
    xui32 len;
    memcpy(&len, head + offsetof(SldMsgHeader, mLen), sizeof(len));
    return len;
}

Boolean sldMsgChkLen(const SldMsg* msg, xui32 frameLen)
{
    // Has to come before the subtraction below, which would wrap for a frame shorter than the
    // header.
    if (msg == nullptr || frameLen < SLD_MSG_HEAD_LEN)
        return uFalse;
    // Subtracts from the frame length instead of adding to mLen, since a huge mLen could wrap the
    // sum. A frame longer than announced passes.
    return msg->mHead.mLen <= frameLen - SLD_MSG_HEAD_LEN ? uTrue : uFalse;
}

namespace {

// The text must end inside the body the header announces; the length field
// itself must lie inside it before it is read.
Boolean chkSipText(const SldMsg* msg, SldMsgType type, xui32 fixedLen, const xui32* textLen)
{
    if (msg == nullptr || msg->mHead.mMsgType != type || msg->mHead.mLen < fixedLen)
        return uFalse;
    xui32 n = *textLen;
    // The bound on n comes first and keeps fixedLen + n from wrapping round to a small value.
    return n <= SLD_MAX_SIP_MSG_LEN && fixedLen + n <= msg->mHead.mLen ? uTrue : uFalse;
}

} // namespace

Boolean sldChkInSIPMsg(const SldMsg* msg)
{
    // A null msg gives a null length pointer, which chkSipText() never reads because it tests msg
    // first.
    return chkSipText(msg, sldMsgTypeInSIPMsg, SLD_IN_SIP_HEAD_LEN, msg ? &msg->mInMsg.mSIPMsgLen : nullptr);
}

Boolean sldChkOutSIPMsg(const SldMsg* msg)
{
    return chkSipText(msg, sldMsgTypeOutSIPMsg, SLD_OUT_SIP_HEAD_LEN, msg ? &msg->mOutMsg.mSIPMsgLen : nullptr);
}

const xc8* STR_SldMsgType(xi32 type)
{
    // Indexed by the type's value, so a new type needs its name at the same position.
    static const xc8* const names[] = {
        "UNKNOWN",
        "sldMsgTypePrcInfo",
        "sldMsgTypePrcInfoRes",
        "sldMsgTypeSetDomain",
        "sldMsgTypeSetDomainRes",
        "sldMsgTypeCtrlLocExtTp",
        "sldMsgTypeCtrlLocExtTpRes",
        "sldMsgTypeCtrlTbl",
        "sldMsgTypeCtrlTblRes",
        "sldMsgTypeCtrlAllowIP",
        "sldMsgTypeCtrlAllowIPRes",
        "sldMsgTypeCtrlExtTCPTp",
        "sldMsgTypeCtrlExtTCPTpRes",
        "sldMsgTypeCtrlThreshold",
        "sldMsgTypeCtrlThresholdRes",
        "sldMsgTypeGetExtTpStats",
        "sldMsgTypeGetExtTpStatsRes",
        "sldMsgTypeExtTCPStatus",
        "sldMsgTypeCongStatus",
        "sldMsgTypeInSIPMsg",
        "sldMsgTypeOutSIPMsg",
        "sldMsgTypeWatchdog",
        "sldMsgTypeReg",
        "sldMsgTypeDereg",
        "sldMsgTypeSetLdParams",
        "sldMsgTypeSetLdParamsRes",
    };
    return type >= 1 && type < sldMsgType_MAX ? names[type] : names[0];
}

const xc8* STR_SldTpProt(xi32 prot)
{
    switch (prot) {
    case sldTpProtUDP: return "UDP";
    case sldTpProtTCP: return "TCP";
    case sldTpProtTLS: return "TLS";
    default: return "UNKNOWN";
    }
}
