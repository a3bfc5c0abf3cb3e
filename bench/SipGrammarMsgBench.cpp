// Every received message passes the head rule once. Decode, and decode then
// encode, of an IMS INVITE head and of a REGISTER head with Authorization on
// a reused arena, with no heap allocation in the timed loops. Invite/2 has
// twice the header lines of Invite/1 (the list and extension lines
// repeated); its time should stay within 2.5 times that of Invite/1.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

namespace {

// Lines that may occur once, and lines that may repeat.
const char kInviteOnce[] =
    "INVITE sip:+4930123456@scscf1.ims.example.net;user=phone SIP/2.0\r\n"
    "Call-ID: 3f8a9c0e-71d2-4b6e-9a35-0c44d1e2b7f1@10.20.30.40\r\n"
    "CSeq: 1 INVITE\r\n"
    "From: \"Alice\" <sip:+4930111111@ims.example.net;user=phone>;tag=a73kszlfl\r\n"
    "To: <tel:+4930123456>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 312\r\n";
// Holds complete lines and no empty one, so it can be appended any number of times before the head
// is closed. Some lines carry a comma list, such as the first Via with two values, so there are
// more values than lines.
const char kInviteMore[] =
    "Via: SIP/2.0/TCP pcscf1.ims.example.net:5060;branch=z9hG4bK1e2d3c4b5a.1,"
    "SIP/2.0/TCP 10.20.30.40:5062;received=10.20.30.40;rport=5062;branch=z9hG4bKnashds7\r\n"
    "Via: SIP/2.0/TCP scscf2.ims.example.net:6060;branch=z9hG4bK77ad0f1e.2\r\n"
    "Record-Route: <sip:scscf2.ims.example.net:6060;lr;orig>,<sip:pcscf1.ims.example.net:5060;lr>\r\n"
    "Record-Route: <sip:bgcf.ims.example.net;lr>\r\n"
    "Route: <sip:icscf1.ims.example.net;lr>\r\n"
    "Contact: <sip:+4930111111@10.20.30.40:5062;transport=tcp>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"\r\n"
    "Max-Forwards: 68\r\n"
    "P-Asserted-Identity: <sip:+4930111111@ims.example.net;user=phone>\r\n"
    "P-Asserted-Identity: <tel:+4930111111>\r\n"
    "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=home1.net\r\n"
    "P-Visited-Network-ID: \"Visited network number 1\"\r\n"
    "P-Access-Network-Info: 3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2620100010203040506\r\n"
    "Supported: 100rel,timer,precondition\r\n"
    "Require: sec-agree\r\n"
    "Allow: INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,INFO,MESSAGE,NOTIFY,OPTIONS,REFER\r\n"
    "Accept-Contact: *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"\r\n"
    "Session-Expires: 1800;refresher=uac\r\n"
    "User-Agent: ZOVE-bench UE/1.0\r\n";

// Already ends with its empty line and goes to run() as it stands, unlike the INVITE parts, which
// invite() has to close.
const char kRegister[] =
    "REGISTER sip:ims.example.net SIP/2.0\r\n"
    "Via: SIP/2.0/TCP pcscf1.ims.example.net:5060;branch=z9hG4bKreg1,"
    "SIP/2.0/TCP 10.20.30.40:5062;received=10.20.30.40;rport=5062;branch=z9hG4bKreg0\r\n"
    "Path: <sip:term@pcscf1.ims.example.net;lr>\r\n"
    "Max-Forwards: 69\r\n"
    "From: <sip:alice@ims.example.net>;tag=4fa3\r\n"
    "To: <sip:alice@ims.example.net>\r\n"
    "Call-ID: apb03a0s09dkjdfglkj49111@10.20.30.40\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:alice@10.20.30.40:5062;transport=tcp>;expires=600000;+sip.instance=\"<urn:gsma:imei:35209900-176148-0>\"\r\n"
    "Authorization: Digest username=\"alice@ims.example.net\", realm=\"ims.example.net\", "
    "nonce=\"CjPk9mRqNuT25eRkajM09uTl9nM09uTl9nMz50X25PUFYw==\", algorithm=AKAv1-MD5, "
    "uri=\"sip:ims.example.net\", response=\"6629fae49393a05397450978507c4ef1\", qop=auth-int, "
    "nc=00000001, cnonce=\"0a4f113b\", integrity-protected=\"yes\"\r\n"
    "Security-Verify: ipsec-3gpp; q=0.1; alg=hmac-sha-1-96; spi-c=98765432; spi-s=87654321; port-c=8642; port-s=7531\r\n"
    "Require: sec-agree\r\n"
    "Proxy-Require: sec-agree\r\n"
    "P-Visited-Network-ID: \"Visited network number 1\"\r\n"
    "Expires: 600000\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Puts the single lines first, then n copies of the repeatable ones, then the empty line that ends
// the head. That makes 6 + 18 = 24 header lines for n = 1 and 42 for n = 2. No body follows,
// although Content-Length says 312: only the head is parsed.
std::string invite(int n)
{
    std::string s = kInviteOnce;
    for (int i = 0; i < n; ++i)
        s += kInviteMore;
    return s + "\r\n";
}

// Owns the parser handle and the two buffers of a run, all obtained before the timed loop so that
// the loop itself need not allocate. The destructor closes g, so an object must not be copied, or
// the handle would be closed twice.
struct Codec {
    Codec() : arena(32768)
    {
        genSlistInit(arena.data(), (xui32)arena.size(), 512);
        g = apGlbInit(SipMsgParser);
    }
    ~Codec() { apGlbClose(g); }
    ApGlb*           g;
    std::vector<xc8> arena;
    std::vector<xc8> out = std::vector<xc8>(8192);
};

// Takes the text by value, which gives each run a writable copy of its own to hand to the decoder.
void run(benchmark::State& st, std::string in, bool encode)
{
    Codec c;
    AllocCount ac(st);
    for (auto _ : st) {
        // Read at the start and end of each pass, so only allocations made by the codec calls in
        // between are added to the total.
        long a0 = ac.now();
        // Empties the arena for the next message. Without this the decoded values of all passes
        // would add up in its 32768 bytes until a decode failed. It also ends the life of the
        // previous v, which is why v is declared inside the loop.
        genSlistClean(c.arena.data());
        void* v = nullptr;
        // The length is passed as 16 bits, so a text must stay below 65536 bytes; the same limit
        // holds for the output size given to the encoder.
        if (!apGlbDecode(c.g, FS_SipMessage_PDU, in.data(), (xui16)in.size(), c.arena.data(), &v))
            st.SkipWithError("decode failed");
        if (encode) {
            // Both p and used are handed over by address and may come back changed, so they are
            // set anew each time and every encode starts at the front of out.
            xc8* p = c.out.data();
            xui16 used = 0;
            if (!apGlbEncode(c.g, FS_SipMessage_PDU, v, &p, &used, (xui16)c.out.size()))
                st.SkipWithError("encode failed");
            benchmark::DoNotOptimize(p);
        }
        benchmark::DoNotOptimize(v);
        ac.total += ac.now() - a0;
    }
    // Counts the input text once per pass, also when it is encoded again. As a rate per byte it
    // lets heads of different length be compared: equal rates for Invite/1 and Invite/2 mean
    // linear growth.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
    st.counters["bytes"] = (double)in.size();
}

// The value given with Arg arrives as st.range(0) and becomes the number of copies of the
// repeatable lines.
void BM_InviteDecode(benchmark::State& st) { run(st, invite((int)st.range(0)), false); }
BENCHMARK(BM_InviteDecode)->Arg(1)->Arg(2);

void BM_InviteDecodeEncode(benchmark::State& st) { run(st, invite((int)st.range(0)), true); }
BENCHMARK(BM_InviteDecodeEncode)->Arg(1)->Arg(2);

void BM_RegisterDecode(benchmark::State& st) { run(st, kRegister, false); }
BENCHMARK(BM_RegisterDecode);

void BM_RegisterDecodeEncode(benchmark::State& st) { run(st, kRegister, true); }
BENCHMARK(BM_RegisterDecodeEncode);

}  // namespace
