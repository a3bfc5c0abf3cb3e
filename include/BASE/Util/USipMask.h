// Secrets of SIP text hidden, and received text made safe, for log lines.
// Text only, so that layers below the SIP stack (the OAM agent's trace
// reports) use the same rule.
#pragma once

#include "BASE/Com/ComType.h"

// Copies a SIP text for a log line with its secrets hidden: the value of
// every Authorization and Proxy-Authorization header, and the value of every
// ck and ik parameter, become "****". Header and parameter names match in
// any case; folded lines belong to the header above them. Reads at most
// textLen bytes, never allocates, cuts the copy at outLen - 1 bytes and
// terminates it. Returns the length written.
xui32 sipMsgUtilMaskSecrets(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen);
// The same for one header value (valueLen bytes, folds included) under its
// header name: all of an Authorization or Proxy-Authorization value becomes
// "****", elsewhere only the ck and ik values.
xui32 sipMsgUtilMaskSecrets(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen);

// Received text as a log line shows it: the secrets hidden as above, then
// every control byte escaped (\r, \n, \t, others \xNN) and a backslash
// doubled, so that nothing a peer sent starts a line of its own or cuts the
// line short. Control bytes are C0 and DEL, the C1 controls (U+0080 to
// U+009F, written as the escapes of their two UTF-8 bytes) and every byte
// that is not part of a well-formed UTF-8 sequence; valid UTF-8 text is
// kept as it is. Reads exactly textLen bytes (no NUL needed, NULs escaped),
// never allocates, cuts the copy at outLen - 1 bytes (an escape at the cut
// keeps its first bytes) and terminates it. Returns the length written.
xui32 sipMsgUtilLogText(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen);
// The same for one header value under its header name.
xui32 sipMsgUtilLogText(const xc8* pHdrName, const xc8* pValue, xui32 valueLen, xc8* pOut, xui32 outLen);
// Only the escapes, for received text that is not SIP, and the log's own
// pass over the text of a line at WARN or above.
xui32 uLogEscape(const xc8* pText, xui32 textLen, xc8* pOut, xui32 outLen);
