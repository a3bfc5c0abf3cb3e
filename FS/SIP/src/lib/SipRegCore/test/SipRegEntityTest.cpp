// The registration core's default parameters, the start-up's checks, and
// the settings and hooks without a core.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "UTestSupport.h"

namespace {

void onEvt(SipRegBindId, SipRegBindEvt, SipMsgId, SipTpInfo*, xc8*, xui32) {}
void onTrc(SipRegBindId, SipTraceInfo) {}
void onRemove(SipRegBindId) {}

SipEntity* anyEntity() { return reinterpret_cast<SipEntity*>(0x1000); } // never dereferenced

TEST(SipRegEntity, DefaultParametersFillEveryFieldAndZeroTheRest)
{
    SipRegParm p;
    // The 0xEE fill makes a field the function leaves untouched show up as garbage, which an
    // already zeroed record would hide.
    memset(&p, 0xEE, sizeof(p));
    ASSERT_EQ(sipRegGetDefaultParm(&p), sipRtn_OK);
    EXPECT_EQ(p.mDefaultRegiExpires, 3600u);
    EXPECT_EQ(p.mMinRegiExpires, 90u);
    EXPECT_EQ(p.mMaxRegiExpires, 7200u);
    EXPECT_EQ(p.mApplyExpiresOfUE, uFalse);
    EXPECT_EQ(p.mSupportPath, uTrue);
    EXPECT_EQ(p.mSupportServiceRoute, uTrue);
    EXPECT_STREQ(p.mServiceRte, "");
    EXPECT_EQ(p.mSupportAssocUri, uTrue);
    EXPECT_EQ(p.mAuthReRegi, uFalse);
    EXPECT_EQ(p.mSend100Trying, uFalse);
    EXPECT_EQ(p.mMaxAuthCnt, 3);
    EXPECT_EQ(p.mCheckNonceCount, uTrue);
    EXPECT_EQ(p.mUseOpaque, uFalse);
    EXPECT_EQ(p.mUseGruu, uFalse);
    EXPECT_EQ(p.mUseTempGruu, uFalse);
    // The built-in key has 11 characters, so the loop starts at index 11, the terminator, and
    // demands zero up to the end of the array.
    EXPECT_EQ(strlen(p.mGruuEncryptKey), 11u);
    for (size_t i = 11; i < sizeof(p.mGruuEncryptKey); i++)
        EXPECT_EQ(p.mGruuEncryptKey[i], 0) << i;
    // Padding between the fields comes back zero.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&p)[offsetof(SipRegParm, mMaxAuthCnt) + 1], 0);
    EXPECT_EQ(sipRegGetDefaultParm(nullptr), sipRtn_BadArg);
}

// The record is copied whole between processes' settings: no stray byte.
TEST(SipRegEntity, DefaultParametersWithoutAStoreAreTheBuiltInBytes)
{
    // With a settings store open, the defaults could come from it instead of the built-in values,
    // so the byte comparison below would prove nothing.
    ASSERT_FALSE(scfgIsOpen());
    SipRegParm want;
    memset(&want, 0, sizeof(want));
    want.mDefaultRegiExpires = 3600;
    want.mMinRegiExpires = 90;
    want.mMaxRegiExpires = 7200;
    want.mSupportPath = want.mSupportServiceRoute = want.mSupportAssocUri = uTrue;
    want.mMaxAuthCnt = 3;
    want.mCheckNonceCount = uTrue;
    memcpy(want.mGruuEncryptKey, SIP_REG_DEFAULT_GRUU_KEY, sizeof(SIP_REG_DEFAULT_GRUU_KEY));
    SipRegParm p;
    memset(&p, 0xA5, sizeof(p));
    ASSERT_EQ(sipRegGetDefaultParm(&p), sipRtn_OK);
    // memcmp also compares the padding. That is why want is zeroed before its fields are set, and
    // why p starts from a different pattern: padding left unwritten would still read 0xA5.
    EXPECT_EQ(memcmp(&p, &want, sizeof(p)), 0);
}

TEST(SipRegEntity, ObjectStartsAllZeroAndLeavesNoSingleton)
{
    // The object is built in storage filled with 0xEE, so a member or padding byte the
    // construction does not clear stays visible. The buffer needs the class's own alignment for
    // the placement new.
    alignas(SipRegEntity) unsigned char mem[sizeof(SipRegEntity)];
    memset(mem, 0xEE, sizeof(mem));
    SipRegEntity* e = new (mem) SipRegEntity;
    EXPECT_EQ(SipRegEntity::sInstance, e);
    // Every field is zero but the GRUU vector, which starts as the built-in one.
    EXPECT_EQ(memcmp(e->mAesIv, SIP_REG_DEFAULT_GRUU_IV, sizeof(e->mAesIv)), 0);
    // Once the vector has been checked it is blanked, so that the whole object can be compared
    // with zeros in one step.
    memset(e->mAesIv, 0, sizeof(e->mAesIv));
    unsigned char zero[sizeof(SipRegEntity)] = {};
    EXPECT_EQ(memcmp(mem, zero, sizeof(mem)), 0);
    // Placement new has no matching delete, so the destructor is called by hand. It must also
    // reset sInstance, or later tests would find a pointer into this dead stack frame.
    e->~SipRegEntity();
    EXPECT_EQ(SipRegEntity::sInstance, nullptr);
}

TEST(SipRegEntity, StartUpChecksInOrderBeforeMakingACore)
{
    ULogCapture log("sipreg", LOG_MIN | LOG_MAJ | LOG_DEB2, MOD_APP | MOD_LIBPS);
    SipRegParm good;
    sipRegGetDefaultParm(&good);
    struct Case {
        const char* name;
        // The lambdas capture nothing and therefore convert to this plain function pointer. Each
        // spoils a copy of a good record.
        void (*spoil)(SipRegParm&);
        const char* line;
    } cases[] = {
        {"auth count 0 wins over a small minimum",
         [](SipRegParm& p) {
             // Two fields are bad at once. Since a single log line is allowed per case, finding
             // the one about the count proves that it is checked before the expiries.
             p.mMaxAuthCnt = 0;
             p.mMinRegiExpires = 10;
         },
         "maxAuthCnt is zero"},
        {"default 89", [](SipRegParm& p) { p.mDefaultRegiExpires = 89; },
         "mDefaultRegiExpires(89) is too small. It MUST be greater than 90"},
        {"minimum 89", [](SipRegParm& p) { p.mMinRegiExpires = 89; },
         "mMinRegiExpires(89) is too small. It MUST be greater than 90"},
        {"maximum 0", [](SipRegParm& p) { p.mMaxRegiExpires = 0; },
         "mMaxRegiExpires(0) is too small. It MUST be greater than 90"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh good copy, so a value spoiled by an earlier case cannot
        // cause the refusal.
        SipRegParm p = good;
        c.spoil(p);
        log.clear();
        EXPECT_EQ(sipRegCoreInit(anyEntity(), onEvt, p), sipRtn_InvalParam) << c.name;
        EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
        // One newline means one line logged: the checks stop at the first bad value instead of
        // listing them all.
        EXPECT_EQ(log.count("\n"), 1) << c.name << ": " << log.text();
    }
    // The record is good here, so the null pointer alone causes the refusal, and it has its own
    // code, BadArg instead of InvalidParam.
    EXPECT_EQ(sipRegCoreInit(nullptr, onEvt, good), sipRtn_BadArg);
    EXPECT_EQ(sipRegCoreInit(anyEntity(), nullptr, good), sipRtn_BadArg);
    // None of the refused starts may leave a core behind, since the next test relies on there
    // being none.
    EXPECT_EQ(SipRegEntity::sInstance, nullptr);
}

TEST(SipRegEntity, SettingsAndHooksWithoutACore)
{
    SipRegParm p;
    sipRegGetDefaultParm(&p);
    // The codes below hold only while no object exists, so an instance left over from another test
    // ends this one at once.
    ASSERT_EQ(SipRegEntity::sInstance, nullptr);
    EXPECT_EQ(sipRegSetTraceFn(onTrc), sipRtn_NotInit);
    EXPECT_EQ(sipRegSetCtxRemoveFn(onRemove), sipRtn_NotInit);
    EXPECT_EQ(sipRegSetRegParm(&p), sipRtn_NotInit);
    EXPECT_EQ(sipRegGetRegParm(&p), sipRtn_NotInit);
    EXPECT_EQ(sipRegSetGruuParm(uTrue, uTrue, "k"), sipRtn_NotInit);
    // The calls that end the core or act on a cluster answer NotExist when there is no core, while
    // the setters and getters above answer NotInit. Callers can tell the two apart, so the codes
    // must not be merged.
    EXPECT_EQ(sipRegCoreTerm(), sipRtn_NotExist);
    EXPECT_EQ(sipRegLoadData(1), sipRtn_NotExist);
    EXPECT_EQ(sipRegSyncWithUser(1), sipRtn_NotExist);
    EXPECT_EQ(sipRegClearData(1), sipRtn_NotExist);
}

TEST(SipRegEntity, SettingsOnACoreObject)
{
    // Constructing the object registers it as sInstance, so the free functions below work on this
    // local without a start-up. Its destructor takes it out again when the test ends.
    SipRegEntity core;
    // The constructor leaves the parameters zero. They are filled here so that fields which must
    // survive a later set, such as mSupportPath, have a value to lose.
    sipRegGetDefaultParm(&core.mRcParm);
    EXPECT_EQ(sipRegSetTraceFn(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipRegSetCtxRemoveFn(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipRegSetRegParm(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipRegSetTraceFn(onTrc), sipRtn_OK);
    EXPECT_EQ(core.mRegTrcHandler, onTrc);
    EXPECT_EQ(sipRegSetCtxRemoveFn(onRemove), sipRtn_OK);
    EXPECT_EQ(core.mRegCtxRemoveHandler, onRemove);

    // Only the expiries, the UE's expiry, re-authentication, 100 Trying and
    // the challenge count are taken; a short expiry changes nothing.
    SipRegParm n;
    // Zeroing turns mSupportPath off in n, and mUseGruu is turned on below. Both then differ from
    // what the core holds, so the checks on got show that neither was taken over.
    memset(&n, 0, sizeof(n));
    n.mDefaultRegiExpires = 600;
    n.mMinRegiExpires = 120;
    n.mMaxRegiExpires = 900;
    n.mApplyExpiresOfUE = n.mAuthReRegi = n.mSend100Trying = uTrue;
    // A challenge count of zero is accepted here, although the start-up refuses it.
    n.mMaxAuthCnt = 0;
    n.mUseGruu = uTrue;
    // The bad record carries the other new values too, so a setter that copied fields before
    // finding the short minimum would fail the memcmp with before.
    SipRegParm bad = n;
    bad.mMinRegiExpires = 89;
    SipRegParm before = core.mRcParm;
    EXPECT_EQ(sipRegSetRegParm(&bad), sipRtn_InvalParam);
    EXPECT_EQ(memcmp(&core.mRcParm, &before, sizeof(before)), 0);
    EXPECT_EQ(sipRegSetRegParm(&n), sipRtn_OK);
    SipRegParm got;
    ASSERT_EQ(sipRegGetRegParm(&got), sipRtn_OK);
    EXPECT_EQ(got.mDefaultRegiExpires, 600u);
    EXPECT_EQ(got.mMinRegiExpires, 120u);
    EXPECT_EQ(got.mMaxRegiExpires, 900u);
    EXPECT_EQ(got.mApplyExpiresOfUE, uTrue);
    EXPECT_EQ(got.mAuthReRegi, uTrue);
    EXPECT_EQ(got.mSend100Trying, uTrue);
    EXPECT_EQ(got.mMaxAuthCnt, 0);
    EXPECT_EQ(got.mSupportPath, uTrue);
    EXPECT_EQ(got.mUseGruu, uFalse);

    // A key that does not fit is refused whole; the schedule is not made
    // again.
    memcpy(&core.mAesKS, "schedule", 8);
    // 31 characters and the terminator make 32 bytes, and that key is accepted; the 40 characters
    // are refused.
    const char key31[] = "0123456789012345678901234567890";
    const char key40[] = "0123456789012345678901234567890123456789";
    EXPECT_EQ(sipRegSetGruuParm(uTrue, uTrue, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipRegSetGruuParm(uTrue, uTrue, key40), sipRtn_InvalParam);
    // The refused calls asked for both flags on. Still finding mUseGruu off shows that the key is
    // checked before anything is stored.
    EXPECT_EQ(core.mRcParm.mUseGruu, uFalse);
    EXPECT_STREQ(core.mRcParm.mGruuEncryptKey, SIP_REG_DEFAULT_GRUU_KEY);
    EXPECT_EQ(sipRegSetGruuParm(uTrue, uFalse, key31), sipRtn_OK);
    EXPECT_EQ(core.mRcParm.mUseGruu, uTrue);
    EXPECT_EQ(core.mRcParm.mUseTempGruu, uFalse);
    EXPECT_EQ(memcmp(core.mRcParm.mGruuEncryptKey, key31, sizeof(key31)), 0);
    // The key is stored even with both flags off. It replaces a longer one, so the eight bytes
    // compared next must read "short" and three zeros; leftovers of the old key would show as
    // "567".
    EXPECT_EQ(sipRegSetGruuParm(uFalse, uFalse, "short"), sipRtn_OK);
    EXPECT_EQ(memcmp(core.mRcParm.mGruuEncryptKey, "short\0\0\0", 8), 0);
    EXPECT_EQ(memcmp(&core.mAesKS, "schedule", 8), 0);
}

} // namespace
