// Typed reads of the top Via, From and To run several times per message:
// decode and encode of typical values on a reused arena, with no heap
// allocation in the timed loops. The From whose long unquoted display name
// has no "<" makes the name-addr form fail and the bare form run again; it
// is compared with a normal From of the same length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

namespace {

struct Codec {
    Codec() : arena(32768)
    {
        genSlistInit(arena.data(), (xui32)arena.size(), 512);
        g = apGlbInit(SipMsgParser);
    }
    ~Codec() { apGlbClose(g); }
    ApGlb*           g;
    std::vector<xc8> arena;
    std::vector<xc8> out = std::vector<xc8>(2048);
};

void run(benchmark::State& st, xui16 rule, std::string in, bool encode)
{
    Codec c;
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        genSlistClean(c.arena.data());
        void* v = nullptr;
        if (!apGlbDecode(c.g, rule, in.data(), (xui16)in.size(), c.arena.data(), &v))
            st.SkipWithError("decode failed");
        if (encode) {
            xc8* p = c.out.data();
            xui16 used = 0;
            if (!apGlbEncode(c.g, rule, v, &p, &used, (xui16)c.out.size()))
                st.SkipWithError("encode failed");
            benchmark::DoNotOptimize(p);
        }
        benchmark::DoNotOptimize(v);
        ac.total += ac.now() - a0;
    }
}

const std::string kFrom = "\"Alice\" <sip:+4915112345678@ims.example.net;user=phone>;tag=a6c85cf9";
const std::string kContact = "<sip:alice@10.1.2.3:5060;transport=tcp>;q=0.7;expires=3600;+sip.instance=\"<urn:x>\"";
const std::string kVia = "SIP/2.0/UDP pcscf1.ims.example.net:5060;branch=z9hG4bK74bf9a.1;received=192.0.2.1;rport=5060";

// 256 name octets and no "<": the name-addr form reads the whole name and
// fails, then the bare form (here an absolute URI) is read from the start.
// The normal From has the same length.
const std::string kLongName = std::string(256, 'a') + ":x;tag=1";
const std::string kLongNormal = "<sip:" + std::string(kLongName.size() - 15, 'b') + "@h1>;tag=1";

void BM_FromDecodeEncode(benchmark::State& st) { run(st, FS_FromTo_PDU, kFrom, true); }
void BM_ContactDecodeEncode(benchmark::State& st) { run(st, FS_ContactValue_PDU, kContact, true); }
void BM_ViaDecodeEncode(benchmark::State& st) { run(st, FS_ViaValue_PDU, kVia, true); }
void BM_FromLongNameNoAngle(benchmark::State& st) { run(st, FS_FromTo_PDU, kLongName, false); }
void BM_FromLongNormal(benchmark::State& st) { run(st, FS_FromTo_PDU, kLongNormal, false); }

// The start line and CSeq are read for every message; every comma-list
// header is split with rule 17 (one arena node per element, no text copy).
const std::string kReqLine = "INVITE sip:+4915112345678@ims.example.net;user=phone SIP/2.0";
const std::string kStatusLine = "SIP/2.0 183 Session Progress";
const std::string kCSeq = "4711 INVITE";
const std::string kAllow = "INVITE, ACK, OPTIONS, BYE, CANCEL, REGISTER, PRACK, INFO, REFER, SUBSCRIBE, NOTIFY, "
                           "MESSAGE, UPDATE, PUBLISH, x-a, x-b, x-c, x-d, x-e, x-f";

void BM_ReqLineDecodeEncode(benchmark::State& st) { run(st, FS_StartLineValue_PDU, kReqLine, true); }
void BM_StatusLineDecodeEncode(benchmark::State& st) { run(st, FS_StartLineValue_PDU, kStatusLine, true); }
void BM_CSeqDecodeEncode(benchmark::State& st) { run(st, FS_CSeqValue_PDU, kCSeq, true); }
void BM_AllowSplit20(benchmark::State& st)
{
    run(st, FS_MValue_PDU, kAllow, false);
    // 20 nodes and the result slot, no bytes for element text.
    Codec c;
    std::string in = kAllow;
    void* v = nullptr;
    apGlbDecode(c.g, FS_MValue_PDU, in.data(), (xui16)in.size(), c.arena.data(), &v);
    st.counters["arena_bytes"] = (double)genSlistGetDataSize(c.arena.data());
    st.counters["nodes"] = (double)((genSlistGetDataSize(c.arena.data()) - 8) / sizeof(FS_MValue_));
}

// The 401 of the S-CSCF carries the IMS keys; the REGISTER the credentials.
const std::string kAkaChallenge =
    "Digest realm=\"ims.example.net\", nonce=\"CjPk9mRqNuT9yw9BfSeq0xzTmTOTcnEgDCMAAQbh2l+MfBfG6h==\", "
    "algorithm=AKAv1-MD5, qop=\"auth,auth-int\", ik=\"0123456789abcdef0123456789abcdef\", "
    "ck=\"fedcba9876543210fedcba9876543210\"";
const std::string kCredential =
    "Digest username=\"alice@ims.example.net\", realm=\"ims.example.net\", "
    "nonce=\"CjPk9mRqNuT9yw9BfSeq0xzTmTOTcnEgDCMAAQbh2l+MfBfG6h==\", uri=\"sip:ims.example.net\", "
    "response=\"6629fae49393a05397450978507c4ef1\", algorithm=AKAv1-MD5, cnonce=\"0a4f113b\", qop=auth, "
    "nc=00000001";

void BM_AkaChallengeDecodeEncode(benchmark::State& st) { run(st, FS_DigestChallenge_PDU, kAkaChallenge, true); }
void BM_CredentialDecodeEncode(benchmark::State& st) { run(st, FS_DigestCredential_PDU, kCredential, true); }

BENCHMARK(BM_AkaChallengeDecodeEncode);
BENCHMARK(BM_CredentialDecodeEncode);
BENCHMARK(BM_ReqLineDecodeEncode);
BENCHMARK(BM_StatusLineDecodeEncode);
BENCHMARK(BM_CSeqDecodeEncode);
BENCHMARK(BM_AllowSplit20);
BENCHMARK(BM_FromDecodeEncode);
BENCHMARK(BM_ContactDecodeEncode);
BENCHMARK(BM_ViaDecodeEncode);
BENCHMARK(BM_FromLongNameNoAngle);
BENCHMARK(BM_FromLongNormal);

// A typed read is a rule decode followed by a conversion into the caller's
// record; the conversion alone is timed on a value decoded once, next to the
// decode alone of the same text.
template <typename Rec>
void convert(benchmark::State& st, SipMsgPDU pdu, xui16 rule, std::string in)
{
    Codec c;
    void* v = nullptr;
    if (!apGlbDecode(c.g, rule, in.data(), (xui16)in.size(), c.arena.data(), &v)) {
        st.SkipWithError("decode failed");
        return;
    }
    Rec rec;
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        if (sipMsgFS_Value2SipValue(pdu, v, &rec, sizeof(rec)) != sipRtn_OK)
            st.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(rec);
        ac.total += ac.now() - a0;
    }
}

const std::string kTo = "<tel:+4930123456;phone-context=ims.example.net>;tag=9fxced76sl";

void BM_TopViaDecode(benchmark::State& st) { run(st, FS_ViaValue_PDU, kVia, false); }
void BM_TopViaConvert(benchmark::State& st) { convert<SipViaValue>(st, sipMsgPDU_Via, FS_ViaValue_PDU, kVia); }
void BM_FromDecode(benchmark::State& st) { run(st, FS_FromTo_PDU, kFrom, false); }
void BM_FromConvert(benchmark::State& st) { convert<SipFromTo>(st, sipMsgPDU_From, FS_FromTo_PDU, kFrom); }
void BM_ToDecode(benchmark::State& st) { run(st, FS_FromTo_PDU, kTo, false); }
void BM_ToConvert(benchmark::State& st) { convert<SipFromTo>(st, sipMsgPDU_To, FS_FromTo_PDU, kTo); }
void BM_CSeqDecode(benchmark::State& st) { run(st, FS_CSeqValue_PDU, kCSeq, false); }
void BM_CSeqConvert(benchmark::State& st) { convert<SipCSeqValue>(st, sipMsgPDU_CSeq, FS_CSeqValue_PDU, kCSeq); }
void BM_ReqLineDecode(benchmark::State& st) { run(st, FS_StartLineValue_PDU, kReqLine, false); }
void BM_ReqLineConvert(benchmark::State& st)
{
    convert<SipStartLineValue>(st, sipMsgPDU_StartLine, FS_StartLineValue_PDU, kReqLine);
}
void BM_StatusLineDecode(benchmark::State& st) { run(st, FS_StartLineValue_PDU, kStatusLine, false); }
void BM_StatusLineConvert(benchmark::State& st)
{
    convert<SipStartLineValue>(st, sipMsgPDU_StartLine, FS_StartLineValue_PDU, kStatusLine);
}

BENCHMARK(BM_TopViaDecode);
BENCHMARK(BM_TopViaConvert);
BENCHMARK(BM_FromDecode);
BENCHMARK(BM_FromConvert);
BENCHMARK(BM_ToDecode);
BENCHMARK(BM_ToConvert);
BENCHMARK(BM_CSeqDecode);
BENCHMARK(BM_CSeqConvert);
BENCHMARK(BM_ReqLineDecode);
BENCHMARK(BM_ReqLineConvert);
BENCHMARK(BM_StatusLineDecode);
BENCHMARK(BM_StatusLineConvert);

}  // namespace
