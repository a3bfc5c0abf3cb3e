// Inside the header helpers: what their source files share. Not installed.
#pragma once

#include "Bcm/BcmSipMsg.h"
#include "BASE/Util/ULog.h"

// Drops the getters' codec state and arena, so that the next getter makes
// them again; for tests.
void bcmSipMsgFrameReset();

namespace bcmSipMsg {

extern const char* const kSrc;
// Received text shown in a log line, masked and escaped.
constexpr xui32 kLogTextLen = 512;

// Entry and exit lines.
struct FnLog {
    explicit FnLog(const char* fn) : mFn(fn) { ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", mFn); }
    ~FnLog() { ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", mFn); }
    const char* mFn;
};

// Argument checks, logged at DEB2.
bool badId(SipMsgId msgId);
bool isNull(const void* p, const char* name);
bool isZero(xui32 v, const char* name);

// The first value of hdr; failures other than a missing header are logged.
SipRtn readHdr(const char* fn, SipMsgId msgId, xc8* hdr, SipMsgHdrValue* v);
// "Get Hdr(...) Value(...)" at DEB0, the value masked.
void logValue(const char* fn, SipMsgId msgId, xc8* hdr, const SipMsgHdrValue& v);
// The masked text of a received value for a log line; its length.
int logText(const xc8* hdr, const xc8* p, xui32 n, xc8* buf);
// The result block of value pdu decoded from v (trailing blanks dropped), or
// null after the failure line; then *pPast, when given, tells whether a
// quoted value was past what the decoder holds.
void* decodeValue(const char* fn, xc8* hdr, SipMsgHdrValue v, xui16 pdu, bool* pPast = nullptr);
// n bytes of s into an array of size bytes, cut and terminated.
void copyText(xc8* dst, xui32 size, const xc8* s, xui32 n);
// The same whole and terminated, for a peer's value a prefix of which would
// be another value; else the array is left empty and false returned.
bool copyWhole(xc8* dst, xui32 size, const xc8* s, xui32 n);
// Value v without its trailing blanks.
SipMsgHdrValue trimmed(SipMsgHdrValue v);
// Adds len bytes of text as a value of hdr; the failure and success lines.
bool addHdr(const char* fn, SipMsgId msgId, xc8* hdr, const xc8* text, xui32 len, Boolean toLast);

}  // namespace bcmSipMsg
