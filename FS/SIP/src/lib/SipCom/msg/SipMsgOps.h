// Helpers shared by the whole-message services of the store: the frame of
// the public functions, argument lines, and masked traces and inputs of the
// grammar. Private to the library.
#pragma once

#include "BASE/Ap/ApGlb.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"

// "<%s> begin"/"<%s> end" around one store method; 10 without a store.
#define SIP_MSG_OPS_FRAME(src, call)                                       \
    ULOG(LOG_DEB1, MOD_LIBPSM, src, "<%s> begin", __func__);               \
    SipMsgFactory* f = SipMsgFactory::sGetInstance();                      \
    if (f == nullptr)                                                      \
        return sipRtn_NotInit;                                             \
    SipRtn r = f->call;                                                    \
    ULOG(LOG_DEB1, MOD_LIBPSM, src, "<%s> end", __func__);                 \
    return r

inline void sipMsgOpsLogNull(const xc8* src, const xc8* fn, const xc8* what)
{
    ULOG(LOG_MIN, MOD_APP, src, "%s : Invalid input. %s is null.", fn, what);
}

inline void sipMsgOpsLogZero(const xc8* src, const xc8* fn, const xc8* what)
{
    ULOG(LOG_MIN, MOD_APP, src, "%s : Invalid input. %s is zero.", fn, what);
}

// At DEB3 (module APP): "<fn> : ###Trace\n%s" with the grammar's trace of
// result, secrets masked; a failed trace gives the MIN line instead.
void sipMsgOpsTrace(ApGlb* ap, xui16 rule, void* result, const xc8* fn);

// A grammar trace of rule as a log line may show it: every value of a
// credential and those of parameters named ik or ck hidden, and the text
// masks of sipMsgUtilMaskSecrets. Writes at most outLen bytes with the NUL.
void sipMsgOpsMaskTrace(const xc8* trace, xui16 rule, xc8* out, xui32 outLen);

// The DEB0 line "<fn>() : INPUT[%.*s]" of a text that failed to decode,
// masked under the header's name: whose text it was, the caller knows.
void sipMsgOpsLogInput(const xc8* fn, const xc8* header, const xc8* text, xui32 len);

// A body or other text without header name as a log line may show it
// (sipMsgUtilLogText). Points into a buffer of its own, valid until the
// next call; *outLen is the length to print.
const xc8* sipMsgOpsLogText(const xc8* text, xui32 len, xui32* outLen);

// A parameter value as a log line may show it: "****" where the header's
// or the parameter's secrets would show. Points into a buffer of its own,
// valid until the next call.
const xc8* sipMsgOpsMaskedParm(const xc8* header, const xc8* pname, const xc8* value, xui32 len,
                               xui32* outLen);
