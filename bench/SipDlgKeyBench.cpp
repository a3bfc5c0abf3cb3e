// Dialog keys serve every in-dialog message: the key of a decoded BYE (no
// Route and ten), a key-hash lookup in a 10,000-dialog part filled to 90 %,
// held against MurmurHash64A over the key plus the bucket walk's memcmps
// written by hand, and the context update of an in-dialog request. Fails its
// run when the lookup costs more than twice that hand-written pair.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"

namespace {

constexpr key_t  kKey = 0x5D16B001;
constexpr xui8   kClust = 1;
constexpr xui32  kDialogs = 10000;
constexpr xui32  kFilled = kDialogs * 9 / 10;

double gLookup = 0;
double gByHand = 0;

// Returns 0 after marking the run as failed, so callers only have to leave. A non-zero id belongs
// to the caller, who deletes it; the text stays in the caller's vector for as long as the message
// is used.
SipMsgId decodeFile(benchmark::State& st, const char* name, std::vector<xc8>& text)
{
    text = sipBenchText(name);
    SipMsgId id = 0;
    if (text.empty() || sipMsgDecode(&id, text.data(), (xui32)text.size()) != sipRtn_OK) {
        st.SkipWithError("message does not decode");
        return 0;
    }
    return id;
}

void keyOf(benchmark::State& st, const char* name)
{
    g_logLev = 0;
    std::vector<xc8> text;
    SipMsgId         id = decodeFile(st, name, text);
    if (id == 0)
        return;
    SipDlgKey key;
    // Tried once before timing, because the loop ignores the result. There is no return on
    // failure, so that the message is still deleted at the end.
    if (sipDlgUtilGetDlgKey(id, &key, uFalse) != sipRtn_OK)
        st.SkipWithError("no key");
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        sipDlgUtilGetDlgKey(id, &key, uFalse);
        benchmark::DoNotOptimize(key.mRouteNum);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
    sipMsgDelete(id);
}

void BM_KeyOfBye(benchmark::State& st) { keyOf(st, "dlg-bye.sip"); }
BENCHMARK(BM_KeyOfBye);
void BM_KeyOfByeTenRoutes(benchmark::State& st) { keyOf(st, "dlg-bye-10-routes.sip"); }
BENCHMARK(BM_KeyOfByeTenRoutes);

// --- The key hash ------------------------------------------------------------------

struct Segment {
    SipDlgShm              shm;
    std::vector<SipDlgKey> keys;
    bool                   ok = false;

    Segment()
    {
        g_logLev = 0;
        SipDlgShmParam p{};
        p.mShmKey = kKey;
        p.mMaxEleNum = kDialogs;
        p.mUIdTableId = -1;
        p.mHashTableId = -1;
        p.mClustNum = 1;
        p.mClustIDs[0] = kClust;
        if (shm.mInit(&p, uTrue) != sipRtn_OK)
            return;
        keys.resize(kFilled);
        for (xui32 i = 0; i < kFilled; i++) {
            SipDlgKey& k = keys[i];
            // Hash and memcmp run over all sizeof(k) bytes, including those behind each string's
            // end and any padding, so these need a fixed value.
            memset(&k, 0, sizeof(k));
            // The product wraps at 32 bits. As the multiplier is odd, different i give different
            // prefixes, scattered over the range: i = 1 gives 9e3779b1 and i = 2 gives 3c6ef362.
            snprintf(k.mCallID, sizeof(k.mCallID), "%08x-call@10.0.0.%u", i * 2654435761u, i % 250);
            snprintf(k.mLocalTag, sizeof(k.mLocalTag), "lt-%u", i);
            snprintf(k.mRemoteTag, sizeof(k.mRemoteTag), "rt-%u", i * 7);
            k.mRouteNum = 1;
            snprintf(k.mRoute, sizeof(k.mRoute), "<sip:p%u.example.com;lr>", i % 3);
            // Ids start at 1, so no stored key maps to dialog 0.
            SipDlgShmHashObj obj{(SipDlgId)i + 1};
            if (shm.mShmHash->mInsert(kClust, &k, sizeof(k), &obj) == nullptr)
                return;
        }
        ok = true;
    }
};

Segment& segment()
{
    // Built by the first benchmark that asks for it and never destroyed, so references to it and
    // pointers into its keys hold until the process ends. The shared memory itself is closed in
    // BM_Checks.
    static Segment* s = new Segment;
    return *s;
}

void BM_HashLookup(benchmark::State& st)
{
    Segment& s = segment();
    if (!s.ok) {
        st.SkipWithError("segment set-up failed");
        return;
    }
    SipDlgShmHashObj* obj = nullptr;
    AllocCount        ac(st);
    long              a0 = ac.now();
    long              c0 = sipBenchCpuNs();
    xui32             i = 0;
    for (auto _ : st) {
        if (!s.shm.mShmHash->mLookup(kClust, &s.keys[i], sizeof(SipDlgKey), &obj))
            st.SkipWithError("stored key not found");
        benchmark::DoNotOptimize(obj);
        // Goes through the keys in order and returns to 0 after 8999, using a compare instead of a
        // division. BM_HashByHand steps the same way, so both are timed on the same sequence of
        // keys.
        i = i + 1 == kFilled ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gLookup = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_HashLookup);

// MurmurHash64A, written out here so that the floor owes nothing to the
// library's copy.
xui64 murmur64A(const void* key, int len, xui64 seed)
{
    const xui64 m = 0xc6a4a7935bd1e995ULL;
    const int   r = 47;
    xui64       h = seed ^ ((xui64)len * m);
    const xuc8* p = static_cast<const xuc8*>(key);
    // End of the whole 8-byte blocks; the remaining 0 to 7 bytes go to the switch. A length of 21
    // gives 16 bytes in two blocks and a tail of 5.
    const xuc8* end = p + (len / 8) * 8;
    for (; p != end; p += 8) {
        xui64 k;
        // Copied rather than read through a cast pointer, as the key need not be aligned to 8
        // bytes.
        memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // Enters at the tail length and falls through to case 1, so a tail of 5 mixes in bytes 4 to 0
    // and multiplies once at the end. With no tail, h is left as it is.
    switch (len & 7) {
    case 7: h ^= (xui64)p[6] << 48; [[fallthrough]];
    case 6: h ^= (xui64)p[5] << 40; [[fallthrough]];
    case 5: h ^= (xui64)p[4] << 32; [[fallthrough]];
    case 4: h ^= (xui64)p[3] << 24; [[fallthrough]];
    case 3: h ^= (xui64)p[2] << 16; [[fallthrough]];
    case 2: h ^= (xui64)p[1] << 8; [[fallthrough]];
    case 1: h ^= (xui64)p[0]; h *= m;
    }
    // Brings the high bits down into the low ones, which matters here because the callers keep
    // only the low 32 bits.
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// The same keys in chains of the table's bucket count, walked with memcmp.
void BM_HashByHand(benchmark::State& st)
{
    Segment& s = segment();
    if (!s.ok) {
        st.SkipWithError("segment set-up failed");
        return;
    }
    // Asks for the bucket count as the table's sizing gives it for kDialogs, not for the 9000 keys
    // filled in, so that chain lengths are comparable.
    const xui32 buckets = genUtilGetPrimNum(SipDlgShm::sHashBucketReq(kDialogs));
    std::vector<std::vector<const SipDlgKey*>> chains(buckets);
    // Building the chains allocates, so it is done before the counters are read. The chains point
    // into s.keys, which must not be resized while they are in use.
    for (const SipDlgKey& k : s.keys)
        chains[(xui32)murmur64A(&k, sizeof(k), GEN_KEY_SEED) % buckets].push_back(&k);
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    xui32      i = 0;
    for (auto _ : st) {
        const SipDlgKey& k = s.keys[i];
        // The hash is cut to 32 bits before the modulo exactly as when the chains were built; a
        // difference would lead to the wrong chain and no hit.
        const auto&      c = chains[(xui32)murmur64A(&k, sizeof(k), GEN_KEY_SEED) % buckets];
        const SipDlgKey* hit = nullptr;
        for (const SipDlgKey* e : c)
            if (memcmp(e, &k, sizeof(k)) == 0) {
                hit = e;
                break;
            }
        benchmark::DoNotOptimize(hit);
        i = i + 1 == kFilled ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    gByHand = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_HashByHand);

// --- Context update of an in-dialog request --------------------------------------------

struct OneTCtx : SipDlgTCtxSeam {
    // Answers with its own address only to give a non-null result. There is no SipDlgTCtx behind
    // it, so nothing may read through this pointer; the other overrides ignore it.
    SipDlgTCtx* mFindTCTX(SipDlgCTX*) override { return reinterpret_cast<SipDlgTCtx*>(this); }
    Boolean     mFindTrs(SipDlgTCtx*, SipMethod, xui32, Boolean, SipDlgTrsRef*) override { return uFalse; }
    void        mSetTpInfo(SipDlgTCtx*, SipTpInfo, Boolean) override {}
    SipRtn      mDeleteDlg(SipDlgCTX*) override { return sipRtn_OK; }
};

void BM_UpdateForInDialogRequest(benchmark::State& st)
{
    Segment& s = segment();
    if (!s.ok) {
        st.SkipWithError("segment set-up failed");
        return;
    }
    // Static, because g_sipDlgCtxEnv keeps its address beyond this scope until it is reset.
    static OneTCtx seam;
    g_sipDlgCtxEnv = {nullptr, &s.shm, &seam};
    std::vector<xc8> text;
    SipMsgId         id = decodeFile(st, "dlg-bye-10-routes.sip", text);
    if (id == 0)
        return;
    SipDlgCTX row;
    row.mClean();
    xi32       uid = 0;
    // The fields below are set through the returned pointer, not in the local row, since d is what
    // the update runs on.
    SipDlgCTX* d = s.shm.mShmUId->mSet(kClust, &uid, &row);
    if (d == nullptr) {
        st.SkipWithError("no row");
        return;
    }
    // The cluster goes into the top byte and the uid into the low 32 bits: cluster 1 with uid 5
    // gives 0x0100000000000005. The cast to xui32 keeps a negative uid from spreading its sign
    // into the cluster byte.
    d->mDlgId = ((SipDlgId)kClust << 56) | (xui32)uid;
    d->mDlgState = sipDlgState_Completed;
    d->mDlgType = sipDlgType_term;
    d->mTDlgId = 1;
    SipDlgEvt e;
    memset(&e, 0, sizeof(e));
    e.mMsgId = id;
    e.mTpInfo = sipBenchFromPcscf();
    e.mTpInfo.mClusterId = kClust;
    e.mMsgType = sipMsgType_Request;
    e.mMethod = sipMethod_BYE;
    e.mCSeq = 2;
    sipDlgUtilGetDlgKey(id, &e.mDlgKey, uFalse);
    // The first update shows that the event is accepted. The loop then applies the same event,
    // again with CSeq 2, to a row that has already taken it once.
    if (d->mUpdateDlgCtx(&e, uFalse) != sipRtn_OK)
        st.SkipWithError("update refused");
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st)
        benchmark::DoNotOptimize(d->mUpdateDlgCtx(&e, uFalse));
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    sipBenchPerOp(st, spent, (long)st.iterations());
    sipMsgDelete(id);
    g_sipDlgCtxEnv = {nullptr, nullptr, nullptr};
}
BENCHMARK(BM_UpdateForInDialogRequest);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gLookup);
    // Uses the times left by BM_HashLookup and BM_HashByHand; without the second the share is 99
    // and the check fails. It has to stay the last benchmark registered, since it closes the
    // segment the others work on.
    double share = gByHand > 0 ? gLookup / gByHand : 99;
    st.counters["lookup_vs_by_hand"] = share;
    // The segment goes with the run: nothing left behind.
    segment().shm.mShmHandler->mClose();
    if (share > 2)
        st.SkipWithError("a key-hash lookup costs more than twice MurmurHash64A and the memcmps by hand");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
