// Typed header values: a value record read from, or written as, the raw text
// of a stored message through the selector's grammar rule; one header text
// decoded without a message; the comma split; the start-line, To and From
// copies kept in the message.
#include <cstring>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

const char kSrc[] = "SipMsg.cpp";

// The runtime reads lengths as 16 bits.
constexpr xui32 kMaxTextLen = 0xFFFF;
constexpr xui32 kTraceLen = SIP_MSG_SLIST_LEN;

// One trace buffer per operation, so that a trace is still readable after
// another kind of operation ran.
xc8 gGetTrace[kTraceLen];
xc8 gAddTrace[kTraceLen];
xc8 gChgTrace[kTraceLen];
xc8 gDecTrace[kTraceLen];
// Traces and texts pass the secret mask before they reach a log line.
xc8 gMasked[kTraceLen];
xc8 gValueText[8192];

const xc8* nameOf(SipMsgPDU pdu)
{
    if ((xui32)pdu >= sipMsgPDU_Max || g_PDU2Header[pdu].mFull == nullptr)
        return "";
    return g_PDU2Header[pdu].mFull;
}

// The full name as the raw access takes it; null for a non-selector, which
// the raw access refuses.
xc8* headerOf(SipMsgPDU pdu)
{
    if ((xui32)pdu >= sipMsgPDU_Max)
        return nullptr;
    return const_cast<xc8*>(g_PDU2Header[pdu].mFull);
}

const xc8* valueStr(SipMsgPDU pdu, void* value, xui32 valLen)
{
    return STR_SipMsgPDUValue(pdu, value, valLen, gValueText, sizeof(gValueText));
}

xui32 maskText(SipMsgPDU pdu, const SipMsgHdrValue& v)
{
    return sipMsgUtilLogText(nameOf(pdu), v.mValue, v.mLength, gMasked, sizeof(gMasked));
}

void trace(ApGlb* ap, const xc8* fn, xui16 rule, void* result, xc8* buf)
{
    if (!ULOG_ON(LOG_DEB3, MOD_APP))
        return;
    if (apGlbTrace(ap, rule, result, buf, (xui16)kTraceLen, uTrue)) {
        sipMsgOpsMaskTrace(buf, rule, gMasked, sizeof(gMasked));
        ULOG(LOG_DEB3, MOD_APP, kSrc, "%s : ###Trace\n%s", fn, gMasked);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : SipMsgParser trace fail. err(%u:%s)", fn, (unsigned)ap->mErrNo,
             ap->mErrMsg);
    }
}

// The grammar result of text in the work arena (reset by the caller), or
// null after the operation's failure lines.
void* decodeRule(SipMsgFactory* f, const xc8* fn, SipMsgPDU pdu, xui16 rule, SipMsgHdrValue text, xc8* trc)
{
    // The codec's own failure line shows the input through mLogMask, which
    // knows credentials only by their header name: a lone credential value
    // is hidden whole.
    ApLogMaskFn textMask = f->mApGlb->mLogMask;
    if (rule == FS_DigestCredential_PDU)
        f->mApGlb->mLogMask = [](const xc8* in, xui32 inLen, xc8* out, xui32 outLen) {
            return sipMsgUtilLogText("Authorization", in, inLen, out, outLen);
        };
    void* result = nullptr;
    bool  ok = text.mValue != nullptr && text.mLength <= kMaxTextLen &&
              apGlbDecode(f->mApGlb, rule, text.mValue, (xui16)text.mLength, f->mSList, &result);
    f->mApGlb->mLogMask = textMask;
    if (!ok) {
        // A value that does not read is the sender's: its reader answers
        // or counts it.
        if (text.mValue == nullptr || text.mLength > kMaxTextLen)
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "%s() : SipMsgParser error(%u:%s)", fn, (unsigned)apErr_NOMATCH,
                 text.mValue == nullptr ? "null text" : "text over 65535 bytes");
        else
            ULOG(AP_LOG_DEC_FAIL, MOD_APP, kSrc, "%s() : SipMsgParser error(%u:%s)", fn,
                 (unsigned)f->mApGlb->mErrNo, f->mApGlb->mErrMsg);
        if (ULOG_ON(AP_LOG_DEC_FAIL, MOD_APP)) {
            xui32 n = text.mValue != nullptr ? maskText(pdu, text) : 0;
            uLogGen(AP_LOG_DEC_FAIL, kSrc, __LINE__, "%s() : INPUT[%.*s]", fn, (int)n, gMasked);
        }
        return nullptr;
    }
    trace(f->mApGlb, fn, rule, result, trc);
    return result;
}

// Text into the record: by the rule, or for the three raw selectors the
// text itself. The record is cleared first, so nothing of an earlier read
// stays behind its presence bits.
SipRtn decodeValue(SipMsgFactory* f, const xc8* fn, SipMsgPDU pdu, SipMsgHdrValue raw, void* value, xui32 valLen,
                   xc8* trc)
{
    genSlistClean(f->mSList);
    SipMsgHdrValue text = sipMsgUtilValueText(pdu, raw);
    xui16          rule = 0;
    void*          fs = &text;
    if (sipMsgUtilSipPDU2FS_PDU(pdu, &rule) == sipRtn_OK) {
        fs = decodeRule(f, fn, pdu, rule, text, trc);
        if (fs == nullptr)
            return sipRtn_DecodeErr;
    } else {
        if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
            xui32 n = maskText(pdu, text);
            uLogGen(LOG_DEB3, kSrc, __LINE__, "%s : ##Trace. length(%u)\n%.*s", fn, text.mLength, (int)n, gMasked);
        }
    }
    memset(value, 0, valLen);
    return sipMsgFS_Value2SipValue(pdu, fs, value, valLen);
}

// The structure encoded by the rule into mEncBuff.
SipRtn encodeRule(SipMsgFactory* f, const xc8* fn, const xc8* failFn, SipMsgPDU pdu, xui16 rule, void* fs,
                  void* value, xui32 valLen, xc8* trc, SipMsgHdrValue* out)
{
    xc8*  p = f->mEncBuff;
    xui16 used = 0;
    if (!apGlbEncode(f->mApGlb, rule, fs, &p, &used, (xui16)sizeof(f->mEncBuff))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s() : SipMsgParser error(%u:%s)", fn, (unsigned)f->mApGlb->mErrNo,
             f->mApGlb->mErrMsg);
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s() : %s %s", failFn, STR_SipMsgPDU(pdu), valueStr(pdu, value, valLen));
        return sipRtn_InternalErr;
    }
    out->mValue = p;
    out->mLength = used;
    trace(f->mApGlb, fn, rule, fs, trc);
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32 n = maskText(pdu, *out);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s : Encoded %s(%u) %.*s", fn, STR_SipMsgPDU(pdu), used, (int)n, gMasked);
    }
    return sipRtn_OK;
}

// The text of a selector without rule (Call-ID, Expires, Content-Length).
SipRtn makeText(SipMsgFactory* f, const xc8* fn, SipMsgPDU pdu, void* value, xui32 valLen, SipMsgHdrValue* out)
{
    SipRtn r = f->mMakeHdrValue(pdu, value, valLen, out);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s make hdrValue fail", fn, STR_SipMsgPDU(pdu));
        return r;
    }
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s : Encoded %s (%u) %.*s", fn, STR_SipMsgPDU(pdu), out->mLength,
         (int)out->mLength, out->mValue);
    return sipRtn_OK;
}

// The message's copy of a selector's first value while it is valid.
const void* cached(SipMsg* m, SipMsgPDU pdu, xui32 idx)
{
    SipMsg::Kept k = m->mKeptOf(pdu);
    return idx == 0 && (m->mGetTypeCache & k.mBit) != 0 ? k.mAt : nullptr;
}

void keep(SipMsgFactory* f, SipMsg* m, SipMsgPDU pdu, const void* value)
{
    SipMsg::Kept k = m->mKeptOf(pdu);
    if (k.mBit == 0)
        return;
    if (k.mAt == nullptr) {
        // No record to be had: the next read decodes the text again.
        if (!f->mTakeKept(m))
            return;
        k = m->mKeptOf(pdu);
    }
    memcpy(k.mAt, value, k.mLen);
    m->mGetTypeCache |= k.mBit;
}

// The typed writes put their record as the new copy of these.
bool keepsCopy(SipMsgPDU pdu)
{
    return pdu == sipMsgPDU_StartLine || pdu == sipMsgPDU_To || pdu == sipMsgPDU_From;
}

void logValue(const xc8* fn, SipMsgId id, SipMsgPDU pdu, xui32 idx, void* value, xui32 valLen)
{
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "%s: msgID(%u) PDU(%s) idx(%u)\n%s", fn, (unsigned)id, STR_SipMsgPDU(pdu),
             idx, valueStr(pdu, value, valLen));
}

} // namespace

SipRtn SipMsgFactory::mGetValueCount(SipMsgId id, SipMsgPDU pdu, xui32* count)
{
    if (id == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is null.", "mGetValueCount", "id");
        return sipRtn_InvalParam;
    }
    if (count == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "mGetValueCount", "count");
        return sipRtn_InvalParam;
    }
    if (pdu == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is null.", "mGetValueCount", "pdu");
        return sipRtn_InvalParam;
    }
    if ((xui32)pdu > sipMsgPDU_Max) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetValueCount : invalid pdu(%u) > max(%u)", (unsigned)pdu,
             (unsigned)sipMsgPDU_Max);
        return sipRtn_BadArg;
    }
    SipMsg* m = nullptr;
    if (mFindMsg(id, &m) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetValueCount : Not found message(%u) err(%s)", (unsigned)id,
             errorData.string);
        return sipRtn_BadArg;
    }
    SipMsgHeader* h = m->mFindHeader((xui32)pdu);
    if (h == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mGetValueCount : message(%u) have no header(%s) index(%u)", (unsigned)id,
             nameOf(pdu), (unsigned)pdu);
        *count = 0;
        return sipRtn_OK;
    }
    *count = h->mCount;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetValueCount : %s count(%u)", nameOf(pdu), h->mCount);
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    SipRtn r = sipMsgUtilCheckValue(pdu, value, valLen);
    if (r != sipRtn_OK)
        return r;
    SipMsg* m = nullptr;
    if (mFindMsg(id, &m) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FindMsg(%u) fail", "mGetValue", (unsigned)id);
        return sipRtn_BadArg;
    }
    if (const void* c = cached(m, pdu, idx)) {
        memcpy(value, c, valLen);
        logValue("mGetValue", id, pdu, idx, value, valLen);
        return sipRtn_OK;
    }
    SipMsgHdrValue raw{};
    r = mGetHdrValue(id, headerOf(pdu), &raw, idx, (xui32)pdu);
    if (r != sipRtn_OK) {
        // An absent header is an everyday answer, not a fault.
        ULOG(r == sipRtn_NotExist ? LOG_DEB3 : LOG_MIN, r == sipRtn_NotExist ? MOD_LIBPSM : MOD_APP, kSrc,
             "mGetValue : get hdr(%s) value fail", nameOf(pdu));
        return r;
    }
    r = decodeValue(this, "mGetValue", pdu, raw, value, valLen, gGetTrace);
    if (r != sipRtn_OK)
        return r;
    logValue("mGetValue", id, pdu, idx, value, valLen);
    if (idx == 0)
        keep(this, m, pdu, value);
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast)
{
    SipRtn r = sipMsgUtilCheckValue(pdu, value, valLen);
    if (r != sipRtn_OK)
        return r;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mAddValue : msgID(%u) %s value(%p) length(%u) toLast(%u)\n%s",
             (unsigned)id, STR_SipMsgPDU(pdu), value, valLen, (unsigned)toLast, valueStr(pdu, value, valLen));
    genSlistClean(mSList);
    SipMsgHdrValue text{};
    xui16          rule = 0;
    if (sipMsgUtilSipPDU2FS_PDU(pdu, &rule) != sipRtn_OK) {
        r = makeText(this, "mAddValue", pdu, value, valLen, &text);
    } else {
        void* fs = nullptr;
        r = sipMsgSipValue2FS_Value(pdu, value, valLen, mSList, &fs);
        if (r == sipRtn_OK)
            r = encodeRule(this, "mAddValue", "mmAddValue", pdu, rule, fs, value, valLen, gAddTrace, &text);
    }
    if (r != sipRtn_OK)
        return r;
    r = mAddHdrValue(id, headerOf(pdu), text, toLast);
    if (r != sipRtn_OK)
        return r;
    // The raw add dropped the copies and the type caches this value feeds.
    if (keepsCopy(pdu)) {
        SipMsg* m = nullptr;
        if (mFindMsg(id, &m) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FindMsg(%u) fail", "mAddValue", (unsigned)id);
            return sipRtn_BadArg;
        }
        keep(this, m, pdu, value);
    }
    return sipRtn_OK;
}

SipRtn SipMsgFactory::mChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    SipRtn r = sipMsgUtilCheckValue(pdu, value, valLen);
    if (r != sipRtn_OK)
        return r;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mChgValue : msgID(%u) %s value(%p) length(%u) idx(%u)\n%s", (unsigned)id,
             STR_SipMsgPDU(pdu), value, valLen, idx, valueStr(pdu, value, valLen));
    SipMsgHdrValue cur{};
    r = mGetHdrValue(id, headerOf(pdu), &cur, idx, (xui32)pdu);
    if (r != sipRtn_OK)
        return r;
    genSlistClean(mSList);
    SipMsgHdrValue text{};
    xui16          rule = 0;
    if (sipMsgUtilSipPDU2FS_PDU(pdu, &rule) != sipRtn_OK) {
        r = makeText(this, "mChgValue", pdu, value, valLen, &text);
    } else {
        // Laid over the current value, so what the record cannot carry stays.
        void* fs = decodeRule(this, "mChgValue", pdu, rule, sipMsgUtilValueText(pdu, cur), gChgTrace);
        if (fs == nullptr)
            return sipRtn_DecodeErr;
        r = sipMsgSipValue2FS_Value(pdu, value, valLen, mSList, &fs);
        if (r == sipRtn_OK)
            r = encodeRule(this, "mChgValue", "mChgValue", pdu, rule, fs, value, valLen, gChgTrace, &text);
    }
    if (r != sipRtn_OK)
        return r;
    // The raw change drops the copies and the type caches this value feeds.
    r = mChgHdrValue(id, headerOf(pdu), text, idx, (xui32)pdu);
    if (r != sipRtn_OK)
        return r;
    if (keepsCopy(pdu)) {
        SipMsg* m = nullptr;
        if (mFindMsg(id, &m) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : FindMsg(%u) fail", "mChgValue", (unsigned)id);
            return sipRtn_BadArg;
        }
        keep(this, m, pdu, value);
    }
    return sipRtn_OK;
}

void* SipMsgFactory::mDecodeRule(const xc8* fn, SipMsgPDU pdu, SipMsgHdrValue raw)
{
    xui16 rule = 0;
    if (mApGlb == nullptr || sipMsgUtilSipPDU2FS_PDU(pdu, &rule) != sipRtn_OK)
        return nullptr;
    genSlistClean(mSList);
    return decodeRule(this, fn, pdu, rule, sipMsgUtilValueText(pdu, raw), gGetTrace);
}

SipRtn SipMsgFactory::mDelValue(SipMsgId id, SipMsgPDU pdu, xui32 idx)
{
    // The raw delete drops the copy of the start line, To or From and the
    // type caches; selectors without a name are refused there.
    return mDelHdrValue(id, headerOf(pdu), idx, (xui32)pdu);
}

SipRtn SipMsgFactory::mDecodePDU(SipMsgHdrValue payload, SipMsgPDU pdu, void* value, xui32 valLen)
{
    SipRtn r = sipMsgUtilCheckValue(pdu, value, valLen);
    if (r != sipRtn_OK)
        return r;
    if (payload.mValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "mDecodePDU", "payload");
        return sipRtn_InvalParam;
    }
    r = decodeValue(this, "mDecodePDU", pdu, payload, value, valLen, gDecTrace);
    if (r != sipRtn_OK)
        return r;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32 n = maskText(pdu, payload);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mDecodePDU: string(%.*s) PDU(%s) \n%s", (int)n, gMasked,
             STR_SipMsgPDU(pdu), valueStr(pdu, value, valLen));
    }
    return sipRtn_OK;
}

SipMsgHdrValue sipMsgUtilValueText(SipMsgPDU pdu, SipMsgHdrValue v)
{
    // A stored value keeps the blanks before a comma or the line end.
    if (pdu == sipMsgPDU_StartLine || pdu == sipMsgPDU_CallId)
        return v;
    while (v.mLength > 0) {
        xc8 c = v.mValue[v.mLength - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
        v.mLength--;
    }
    return v;
}

// --- Public functions -------------------------------------------------------------

SipRtn sipMsgGetValueCount(SipMsgId id, SipMsgPDU pdu, xui32* count)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetValueCount(id, pdu, count));
}

SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetValue(id, pdu, value, valLen, idx));
}

SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, Boolean toLast)
{
    SIP_MSG_OPS_FRAME(kSrc, mAddValue(id, pdu, value, valLen, toLast));
}

SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void* value, xui32 valLen, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mChgValue(id, pdu, value, valLen, idx));
}

SipRtn sipMsgDelValue(SipMsgId id, SipMsgPDU pdu, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mDelValue(id, pdu, idx));
}

SipRtn sipMsgDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void* value, xui32 valLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mDecodePDU(str, pdu, value, valLen));
}

SipRtn sipMsgDecodeMValue(xc8* msg, xui32 msgLen, SipMsgMValue* pMValue, xui32* pCnt, xui32 capacity)
{
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", __func__);
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    if (f == nullptr)
        return sipRtn_NotInit;
    void* list = f->mDecodeMValue(msg, msgLen);
    if (list == nullptr) {
        if (f->mApGlb == nullptr || msg == nullptr || msgLen > kMaxTextLen)
            ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecodeMValue : SipMsgParser error(%u:%s)", (unsigned)apErr_NOMATCH,
                 msg == nullptr ? "null text" : f->mApGlb == nullptr ? "no codec" : "text over 65535 bytes");
        else
            ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDecodeMValue : SipMsgParser error(%u:%s)",
                 (unsigned)f->mApGlb->mErrNo, f->mApGlb->mErrMsg);
        return sipRtn_InternalErr;
    }
    SipRtn r = sipMsgUtilFSMValue2SipMValue(list, pMValue, pCnt, capacity);
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", __func__);
    return r;
}

SipRtn sipMsgUtilFSMValue2SipMValue(void* value, SipMsgMValue* pMValue, xui32* pCnt, xui32 capacity)
{
    if (value == nullptr || pMValue == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilFSMValue2SipMValue] value(%p) or pMValue(%p) is NULL", value,
             (void*)pMValue);
        return sipRtn_BadArg;
    }
    if (pCnt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", "sipMsgUtilFSMValue2SipMValue", "pCnt");
        return sipRtn_InvalParam;
    }
    const FS_MValue_* head = static_cast<const FS_MValue_*>(value);
    xui32             n = 0;
    for (const FS_MValue_* e = head; e != nullptr; e = e->next)
        n++;
    // The text comes from the network: the caller's array bounds the split.
    if (n > capacity) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilFSMValue2SipMValue] Count(%u) > capacity(%u)", n, capacity);
        return sipRtn_BuffOverflow;
    }
    xui32 k = 0;
    for (const FS_MValue_* e = head; e != nullptr; e = e->next, k++) {
        pMValue[k].mLength = e->value.length;
        pMValue[k].mValue = reinterpret_cast<xuc8*>(e->value.value);
    }
    *pCnt = n;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "sipMsgUtilFSMValue2SipMValue] Count = %d", (int)n);
    return sipRtn_OK;
}
