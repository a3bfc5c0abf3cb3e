// A grammar of one test entry rule over the inner SIP URI rule, for the
// grammar tests and the URI benchmark: decode, encode and trace an
// FS_SipUri through the codec runtime as a top-level rule would.
#pragma once

#include "../grammar/SipMsgParserInt.h"
#include "BASE/Ap/ApGlb.h"

namespace sipGramTest {

using namespace sipMsgParser;

inline xui16 decSipUri(ApGlb* g) { return _xdSipMsgParser_FS_SipUri(g, reinterpret_cast<FS_SipUri*>(g->mDecMsg)); }

inline xui16 encSipUri(ApGlb* g)
{
    if (_xeSipMsgParser_FS_SipUri(g, reinterpret_cast<const FS_SipUri*>(g->mInMsg)) != 0) {
        apGlbErrAppend(g, "SipUri ");
        return 1;
    }
    return apEncEnd(g);
}

inline xui16 trcSipUri(ApGlb* g)
{
    if (apTrcEntryOpen(g, "value", "SipUri") != 0)
        return 1;
    if (_xtSipMsgParser_FS_SipUri(g, reinterpret_cast<const FS_SipUri*>(g->mInMsg), 2) != 0)
        return 1;
    return apTrcEntryClose(g);
}

// Rule 0, without the whole-input flag so that callers see where the URI ends.
inline const ApGlbSrc kSrc[1] = {
    {0, 0, "FS_SipUri", apSrc_RECORD, (xui16)sizeof(FS_SipUri), decSipUri, encSipUri, trcSipUri},
};

inline const ApGlbEntry kEntry = {
    apKind_SRC, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,    nullptr, nullptr, nullptr, nullptr, nullptr, kSrc,    SipMsgParser_FS_CutArr,
};

}  // namespace sipGramTest
