// What the dialog context operations need of their neighbours, and the small
// header readers of the dialog layer.
#pragma once

#include "FS/SIP/SipDlg/SipDlgType.h"

class SipDlgShm;
class SipDlgTCtx; // the process-local transaction context of a dialog

// One open transaction of a dialog as the context operations see it.
struct SipDlgTrsRef {
    SipTrsId mTrsId;
    xui32    mCSeq;
};

// The data manager and the transaction contexts, behind one door: the
// context operations reach a dialog's transaction context only through
// sipDlgCtxFindTCtx, so the owner's checks cover every use.
class SipDlgTCtxSeam {
public:
    // The transaction context named by the dialog's mTDlgId; null when none.
    virtual SipDlgTCtx* mFindTCTX(SipDlgCTX* pDLG) = 0;
    // The first transaction of that method and side with that CSeq (0: any).
    virtual Boolean mFindTrs(SipDlgTCtx* pTCtx, SipMethod method, xui32 cseq, Boolean isClient,
                             SipDlgTrsRef* pTrs) = 0;
    virtual void    mSetTpInfo(SipDlgTCtx* pTCtx, SipTpInfo tpInfo, Boolean chgFlag) = 0;
    // Context, key-hash entry and transaction context.
    virtual SipRtn  mDeleteDlg(SipDlgCTX* pDLG) = 0;

protected:
    ~SipDlgTCtxSeam() = default;
};

// Process-wide neighbours of the context operations; set once at start.
struct SipDlgCtxEnv {
    SipEntity*      mEntity;
    SipDlgShm*      mShm;  // null: no dialog table or key hash
    SipDlgTCtxSeam* mSeam; // null: no transaction contexts
};
extern SipDlgCtxEnv g_sipDlgCtxEnv;

// The transaction context of this dialog; null when none is loaded.
SipDlgTCtx* sipDlgCtxFindTCtx(SipDlgCTX* pDLG);

// Fills a challenge for the dialog and records its nonce and opaque there.
SipRtn sipMakeDigestChallenge(SipDigestChallenge* pDC, SipDlgCTX* pCTX);

// --- RFC 5057 impact ---------------------------------------------------------------
SipDlgTrsImpact sipDlgMsgGetImpact(xui16 respCode);
Boolean         SIP_DLG_IS_NON_2xx_FINAL(SipRspCls rspCls);

// --- Header readers ------------------------------------------------------------------
// URIs are read from the text with every parameter: From and To as the
// address they give, Contact and the Request-URI bare. A URI that does not
// fit its field is refused (sipRtn_BuffOverflow), never cut. Tags and the
// Call-ID are cut to the given length.
SipRtn sipDlgMsgGetFrom(SipMsgId msgId, xc8* uri, xui32 uriLen, xc8* tag, xui32 tagLen);
SipRtn sipDlgMsgGetTo(SipMsgId msgId, xc8* uri, xui32 uriLen, xc8* tag, xui32 tagLen);
SipRtn sipDlgMsgGetCallID(SipMsgId msgId, xc8* callID, xui32 callIDLen);
SipRtn sipDlgMsgGetContact(SipMsgId msgId, xc8* uri, xui32 uriLen);
SipRtn sipDlgMsgGetCSeq(SipMsgId msgId, xui32* pCSeq);
SipRtn sipDlgMsgGetReqURI(SipMsgId msgId, xc8* uri, xui32 uriLen);
// Route and Record-Route values, packed into a set of `room` bytes (uris
// count 0 when there are none); sipRtn_ResourceLimit when there are more
// than maxUri or their texts do not fit: never cut. As the stack's typed URI
// holds each, the form a dialog's key and its record-route set compare;
// sipDlgMsgGetRecRouteSet: each value's URI whole, every parameter it came
// with, in angle brackets, as a route set keeps it and a Route takes it.
SipRtn sipDlgMsgGetRecRouteURI(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri);
SipRtn sipDlgMsgGetRecRouteSet(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri);
SipRtn sipDlgMsgGetRoute(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri);
// A route set's value (whole) in the form keys compare, into out of size
// bytes with its NUL; *pLen without it.
SipRtn sipDlgRouteKeyForm(const xc8* value, xc8* out, xui32 size, xui32* pLen);
SipRtn sipDlgMsgIsRequire(SipMsgId msgId, const xc8* extTag);
void   sipDlgMsgTrace(SipMsgId msgId, xc8* buff, xui32 buffLen);

// --- Usage values of a context (no replication) ---------------------------------------
void sipDlgGetUsageInfo(SipDlgCTX* pDLG, SipDlgUsage usage, Boolean* pBind, SipDlgUsageVal* pUsageInfo);
void sipDlgSetUsageInfo(SipDlgCTX* pDLG, SipDlgUsage usage, Boolean bind, SipDlgUsageVal usageInfo);

// Challenges come only from dialogs given credentials to ask for, by this
// process or by the mate whose dialogs it took over: until one is, no
// request's credentials can answer a challenge of this side, and they are
// not read.
void sipDlgNoteChallenger(bool may = true); // false: none yet (tests)
bool sipDlgMayHaveChallenged();

// Bounded copy: at most size - 1 characters of src (read at most srcMax),
// always terminated.
void sipDlgCopyText(xc8* dst, xui32 size, const xc8* src, xui32 srcMax);
