// libFuzzer target over whole-message decoding: every input is decoded from
// an exact-size copy; a decoded message is encoded, the encoding decoded
// again and compared, and encoded once more to the same text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

namespace {

// Flattens a message into text so two decodes can be compared with one string compare: known
// headers in mUsedHeader order, then the extension list, then the body. Order counts, so the same
// values in another order compare as different.
std::string contents(SipMsgId id)
{
    SipMsg* m = nullptr;
    if (SipMsgFactory::sGetInstance()->mFindMsg(id, &m) != sipRtn_OK)
        abort();
    std::string s;
    for (xui32 i = 0; i < m->mUsedHeaderNum; i++) {
        SipMsgHeader* h = m->mFindHeader(m->mUsedHeader[i]);
        if (h == nullptr)
            continue;
        // One line per value: a header holding two values gives two lines with the same name.
        for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext)
            s += std::string(h->mHeader) + "=" + std::string(c->mValue.mValue, c->mValue.mLength) + "\n";
    }
    for (auto* e = static_cast<FS_ExtHdrList_*>(m->mExtHdrList); e != nullptr; e = e->next)
        s += std::string("ext ") + e->value.mHdrName + "=" +
             std::string(e->value.mHdrValue.value, e->value.mHdrValue.length) + "\n";
    // A null body and an empty one both give "body=", so they compare equal.
    s += "body=" + (m->mBody.mValue ? std::string(m->mBody.mValue, m->mBody.mLength) : std::string()) + "\n";
    return s;
}

void fail(const char* what, const std::string& a, const std::string& b)
{
    fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
    abort();
}

// Running out of the message arena is a limit, not a fault.
bool outOfRoom(SipRtn r)
{
    // mErrNo is shared factory state, so ask this right after the failed decode, before another
    // one runs.
    return r == sipRtn_NotAlloc ||
           (r == sipRtn_DecodeErr && SipMsgFactory::sGetInstance()->mApGlb->mErrNo == apErr_ARENAFULL);
}

// Both encodings are written here, so the first must be copied out before the second starts.
std::vector<xc8> gEnc(70000);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_logLev = 0;
    if (size > 32768)
        return 0;
    std::vector<xc8> in(data, data + size);
    SipMsgId         id = 0;
    SipRtn           r = sipMsgDecode(&id, in.empty() ? nullptr : in.data(), (xui32)size);
    // The decoder must leave its input as it was; the size test keeps memcmp away from an empty
    // vector's pointer.
    if (size != 0 && memcmp(in.data(), data, size) != 0)
        abort();
    if (r != sipRtn_OK)
        return 0;
    xui32 n = 0;
    if (sipMsgEncode(id, gEnc.data(), (xui32)gEnc.size(), &n) != sipRtn_OK)
        abort();
    std::string      enc(gEnc.data(), n);
    // A separate writable copy, so enc stays untouched as the reference for the last comparison.
    std::vector<xc8> again(enc.begin(), enc.end());
    SipMsgId         id2 = 0;
    r = sipMsgDecode(&id2, again.data(), (xui32)again.size());
    if (r != sipRtn_OK) {
        if (!outOfRoom(r))
            fail("encoding does not decode", std::string(reinterpret_cast<const char*>(data), size), enc);
        // Only the first message exists here, as the second decode failed.
        sipMsgDelete(id);
        return 0;
    }
    std::string a = contents(id);
    std::string b = contents(id2);
    if (a != b)
        fail("values differ after a round trip", a, b);
    if (sipMsgEncode(id2, gEnc.data(), (xui32)gEnc.size(), &n) != sipRtn_OK || std::string(gEnc.data(), n) != enc)
        fail("second encoding differs", enc, std::string(gEnc.data(), n));
    sipMsgDelete(id);
    sipMsgDelete(id2);
    // With both messages deleted the count must be back at 0; one left over from an earlier input
    // would also show here.
    xui32 held = 0;
    if (sipMsgGetHoldNum(&held, nullptr) != sipRtn_OK || held != 0)
        abort();
    return 0;
}
