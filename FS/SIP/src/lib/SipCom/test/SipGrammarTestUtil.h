// The grammar test kit bound to the SIP grammar.
#pragma once

#include "../grammar/SipMsgParserInt.h"
#include "ApGrammarTestUtil.h"

namespace sipGramTest {

using apGramTest::Arena;
using apGramTest::ExactText;

struct InnerState : apGramTest::InnerState {
    explicit InnerState(xui32 arenaSize = 32768, xui32 numOfPtr = 512)
        : apGramTest::InnerState(&SipMsgParser_FS_Entry, arenaSize, numOfPtr)
    {
    }
};

struct RuleRun : apGramTest::RuleRun {
    explicit RuleRun(const ApGlbEntry* entry = &SipMsgParser_FS_Entry, xui32 arenaSize = 32768,
                     xui32 numOfPtr = 512)
        : apGramTest::RuleRun(entry, arenaSize, numOfPtr)
    {
    }
};

}  // namespace sipGramTest

namespace sipMsgParser {

// Names the SIP grammar's tests call the runtime's helpers by.
inline xui16 sipNumU32(ApGlb* g, xui32* out) { return apNumU32(g, out); }
inline void sipErr(ApGlb* g, const char* text) { apGlbErrAppend(g, text); }

}  // namespace sipMsgParser
