// The registrar's public functions on the stack's transaction kit: start
// and end, commands, binding operations and queries.
#include <gtest/gtest.h>

#include <functional>

#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegApiFixture.h"

namespace {

using namespace regapitest;

// --- Start and end ------------------------------------------------------------------------

TEST_F(ApiTest, StartUpTakesTheStacksCapacitiesAndRegistersTheUser)
{
    // The expected values come from setCapacity in the fixture: bindNum is 8, and kClust is the
    // one id put into mClustIDs.
    EXPECT_EQ(reg->mSipEntity, ent);
    EXPECT_EQ(reg->mMaxBindCnt, 8);
    EXPECT_EQ(reg->mClustCnt, 1);
    EXPECT_EQ(reg->mClustInfo[0].mId, kClust);
    EXPECT_EQ(reg->mIsValid, uTrue);
    ASSERT_NE(reg->mRegDataMgr, nullptr);
    // One attachment shows that the segment of the hand-made core was removed first and that the
    // started core is the sole one attached to the key.
    EXPECT_EQ(attachments(kKey), 1);
    // A REGISTER reaches the core's machine through the callbacks it set.
    EXPECT_NE(registering(Reg{}), 0u);
}

// The second sipRegCoreInit runs with no sipRegCoreTerm before it, so releasing the running core
// is left to the start itself. If the first core kept its segment attached, the count below would
// be 2.
TEST_F(ApiTest, ExpiriesOfNinetySecondsStartAndASecondStartReleasesTheFirstSegment)
{
    SipRegParm p;
    sipRegGetDefaultParm(&p);
    // Default, minimum and maximum are equal, the tightest range there is: 90 must be accepted as
    // default although it lies on both bounds.
    p.mDefaultRegiExpires = p.mMinRegiExpires = p.mMaxRegiExpires = 90;
    SipRegEntity* first = SipRegEntity::sInstance;
    ASSERT_EQ(attachments(kKey), 1);
    ASSERT_EQ(sipRegCoreInit(ent, onUser, p), sipRtn_OK);
    EXPECT_NE(SipRegEntity::sInstance, nullptr);
    (void)first;
    // The fixture's reg still holds the pointer taken in SetUp, so it must be read again before
    // use. TearDown works on sInstance and needs no such care.
    reg = SipRegEntity::sInstance;
    EXPECT_EQ(reg->mRcParm.mMinRegiExpires, 90u);
    // The first core's attachment went with it.
    EXPECT_EQ(attachments(kKey), 1);
    EXPECT_EQ(sipRegCoreTerm(), sipRtn_OK);
    // attachments() gives 0 for a segment that nobody is attached to and -1 when the key names
    // none; both mean that the core has let go.
    EXPECT_LE(attachments(kKey), 0);
}

TEST_F(ApiTest, AStackWithoutBindingsIsRefusedAndItsCoreStaysUntilEnded)
{
    // SetUp has already started a core. It is ended first, so that whatever sInstance holds after
    // the failed start can only come from that start.
    ASSERT_EQ(sipRegCoreTerm(), sipRtn_OK);
    ent->mCapaInfo.mMaxBindNum = 0;
    ULogCapture log("sipregapi", LOG_MAJ, MOD_APP);
    SipRegParm  p;
    sipRegGetDefaultParm(&p);
    EXPECT_EQ(sipRegCoreInit(ent, onUser, p), sipRtn_InternalErr);
    EXPECT_TRUE(log.has("invalid mMaxBindNum(0)")) << log.text();
    EXPECT_TRUE(log.has("FAIL REG_ENTITY->mInitialize")) << log.text();
    // A refused start still leaves its entity in sInstance, without a data manager. This is why
    // the first sipRegCoreTerm below succeeds and the second finds nothing to end.
    ASSERT_NE(SipRegEntity::sInstance, nullptr);
    EXPECT_EQ(SipRegEntity::sInstance->mRegDataMgr, nullptr);
    EXPECT_EQ(sipRegCoreTerm(), sipRtn_OK);
    EXPECT_EQ(SipRegEntity::sInstance, nullptr);
    EXPECT_EQ(sipRegCoreTerm(), sipRtn_NotExist);
}

// Two groups are told apart here: the functions of the table answer sipRtn_NotInit, while the end
// itself and the three per-cluster data functions answer sipRtn_NotExist.
TEST_F(ApiTest, AfterTheEndEveryFunctionAnswersNotInitAndARegisterOnlyEndsItsTransaction)
{
    // The binding is made while the core runs, so the calls below carry an id that was once real
    // and not merely a malformed one.
    SipRegBindId id = registering(Reg{});
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sipRegCoreTerm(), sipRtn_OK);
    ASSERT_EQ(SipRegEntity::sInstance, nullptr);
    // -1 is asked for here, not just 0: the end has removed the segment, so the key no longer
    // names one.
    EXPECT_EQ(attachments(kKey), -1);

    SipRegParm         parm;
    SipAuthInfo        auth{};
    SipRegAssocUriList list{};
    SipRegBindInfo     info;
    SipRegAor2Bind     aor2;
    SipRegPrid2Bind    prid2;
    SipRegBkpBinding   bkp{};
    void*              ptr = nullptr;
    SipRegDeRegRsn     rsn;
    SipRegBindState    st;
    SipMsgId           msg = 0;
    xui32              cnt = 0;
    // The lambdas capture the locals above by reference and read them when they are called, so the
    // table must stay in this scope. The text of a pair names the call that failed.
    const std::pair<const char*, std::function<SipRtn()>> calls[] = {
        {"GetRegParm", [&] { return sipRegGetRegParm(&parm); }},
        {"SetRegParm", [&] { return sipRegSetRegParm(&parm); }},
        {"SetGruuParm", [&] { return sipRegSetGruuParm(uTrue, uTrue, "k"); }},
        {"SetTraceFn", [&] { return sipRegSetTraceFn(onRegTrace); }},
        {"SetCtxRemoveFn", [&] { return sipRegSetCtxRemoveFn(onRemove); }},
        {"Accept", [&] { return sipRegAcceptBinding(id, 200, 0); }},
        {"Reject", [&] { return sipRegRejectBinding(id, 403, 0); }},
        {"Respond", [&] { return sipRegRespond(id, 200, 0); }},
        {"ReqAuth", [&] { return sipRegReqAuth(id, 0); }},
        {"MakeRsp", [&] { return sipRegMakeRsp(id, 200, &msg); }},
        {"Remove", [&] { return sipRegRemoveBinding(id); }},
        {"SetDereg", [&] { return sipRegSetDeregBinding(id); }},
        {"Adjust", [&] { return sipRegAdjustExpiresTime(id, 60); }},
        {"SetAuth", [&] { return sipRegSetAuth(id, &auth, 0, 1); }},
        {"CheckMultiAuth", [&] { return sipRegCheckMultiAuth(id); }},
        {"RemoveByPrid", [&] { return sipRegRemoveBindingByPrid("bob@home.net", kClust); }},
        {"SetUserPtr", [&] { return sipRegSetUserPtr(id, nullptr); }},
        {"SetAssocUriList", [&] { return sipRegSetAssocUriList(id, &list); }},
        {"GetUserPtr", [&] { return sipRegGetUserPtr(id, &ptr); }},
        {"GetDeRegRsn", [&] { return sipRegGetDeRegRsn(id, &rsn); }},
        {"GetBindingState", [&] { return sipRegGetBindingState(id, &st); }},
        {"GetBindingInfo", [&] { return sipRegGetBindingInfo(id, &info); }},
        {"GetAssocUriList", [&] { return sipRegGetAssocUriList(id, &list); }},
        {"FindByAor", [&] { return sipRegFindBindingByAor("sip:bob@home.net", kClust, &aor2); }},
        {"FindByPrid", [&] { return sipRegFindBindingByPrid("bob@home.net", kClust, &prid2); }},
        {"GetBindingCnt", [&] { return sipRegGetBindingCnt(kClust, &cnt); }},
        {"GetBkpBinding", [&] { return sipRegGetBkpBinding(id, &bkp); }},
        {"PushBinding", [&] { return sipRegPushBinding(kClust, &bkp); }},
    };
    for (const auto& c : calls)
        EXPECT_EQ(c.second(), sipRtn_NotInit) << c.first;
    EXPECT_EQ(sipRegCoreTerm(), sipRtn_NotExist);
    EXPECT_EQ(sipRegLoadData(kClust), sipRtn_NotExist);
    EXPECT_EQ(sipRegSyncWithUser(kClust), sipRtn_NotExist);
    EXPECT_EQ(sipRegClearData(kClust), sipRtn_NotExist);

    // The callbacks stay with the stack: a REGISTER ends there, with the
    // stack's own 500 rather than silence.
    size_t events = gUser.size();
    // Emptying the sent list makes entry 0 the answer to the REGISTER pushed below and not a
    // message of the earlier registration.
    siptest::gSent.clear();
    // The first REGISTER may have left its transaction open, so the count is compared with this
    // value and not with zero.
    xui32 open = openTrs();
    Reg   r;
    r.callId = "after-end";
    push(r);
    EXPECT_EQ(openTrs(), open);
    ASSERT_EQ(siptest::gSent.size(), 1u);
    // The twelve characters are the version, a blank, the code and another blank, so the reason
    // phrase is left out of the comparison.
    EXPECT_EQ(siptest::gSent[0].text.substr(0, 12), "SIP/2.0 500 ");
    EXPECT_EQ(gUser.size(), events);
}

// --- Commands and operations ---------------------------------------------------------------

TEST_F(ApiTest, CommandsAndOperationsRefuseWhatTheirStateOrArgumentsDoNotAllow)
{
    // Four bindings serve the cases: one in Registering, one in Challenging, one in Null, and one
    // whose id carries instance 1 while the core runs as instance 0. The last two are taken
    // straight from the pool, since no REGISTER would leave them like that.
    SipRegBindId registeringId = registering(Reg{});
    ASSERT_NE(registeringId, 0u);
    SipRegBindId challenging = challenged("carol");
    ASSERT_NE(challenging, 0u);
    SipRegBindCtx* nullRow = row(0, sipRegBindState_Null);
    SipRegBindCtx* foreign = row(1, sipRegBindState_Registering);
    ASSERT_TRUE(nullRow && foreign);
    SipRegBindId nullId = nullRow->bindId, foreignId = foreign->bindId;

    // Two responses of opposite classes: the 403 is offered to accept and the 200 to reject, and
    // both must come back as sipRtn_InvalidMsg.
    SipMsgId m403 = 0, m200 = 0;
    ASSERT_EQ(sipRegMakeRsp(registeringId, 403, &m403), sipRtn_OK);
    ASSERT_EQ(sipRegMakeRsp(registeringId, 200, &m200), sipRtn_OK);
    msgs.push_back(m403); // deleted by the kit at the end
    msgs.push_back(m200);

    // This record has an algorithm and a password, so the missing private identity is the one
    // thing left to refuse it for.
    SipAuthInfo noPrid{};
    noPrid.mAlg = sipDigestAlg_MD5;
    snprintf(noPrid.u.digestMD5.u.mPasswd, sizeof(noPrid.u.digestMD5.u.mPasswd), "pw");
    const char key40[] = "0123456789012345678901234567890123456789";

    ULogCapture log("sipregcmd", LOG_MIN | LOG_MAJ | LOG_DEB2, MOD_APP | MOD_LIBPS);
    // Some cases fix the order of the checks. Adjusting by 0 s on a Registering binding gives
    // BadArg, although 60 s on the same binding gives BadState, so the argument is judged before
    // the state. Likewise id 0 is refused with a null out-parameter beside it. The cases share
    // their rows, so a refusal that changed a state would disturb those after it.
    struct Case {
        const char*             name;
        std::function<SipRtn()> call;
        SipRtn                  want;
    } cases[] = {
        {"accept on Challenging", [&] { return sipRegAcceptBinding(challenging, 200, 0); }, sipRtn_Unexpected},
        {"accept with a 4xx", [&] { return sipRegAcceptBinding(registeringId, 200, m403); }, sipRtn_InvalidMsg},
        {"reject with a 2xx", [&] { return sipRegRejectBinding(registeringId, 403, m200); }, sipRtn_InvalidMsg},
        {"adjust on Registering", [&] { return sipRegAdjustExpiresTime(registeringId, 60); }, sipRtn_BadState},
        {"adjust by 0 s", [&] { return sipRegAdjustExpiresTime(registeringId, 0); }, sipRtn_BadArg},
        {"respond in Null", [&] { return sipRegRespond(nullId, 200, 0); }, sipRtn_Unexpected},
        {"set auth without identity", [&] { return sipRegSetAuth(registeringId, &noPrid, 0, 1); },
         sipRtn_InvalParam},
        {"set auth without record", [&] { return sipRegSetAuth(registeringId, nullptr, 0, 1); }, sipRtn_BadArg},
        {"GRUU key of 40", [&] { return sipRegSetGruuParm(uTrue, uTrue, key40); }, sipRtn_InvalParam},
        {"id 0", [&] { return sipRegAcceptBinding(0, 200, 0); }, sipRtn_BadArg},
        {"id 0 before a null argument", [&] { return sipRegGetUserPtr(0, nullptr); }, sipRtn_BadArg},
        {"another instance's binding", [&] { return sipRegAcceptBinding(foreignId, 200, 0); }, sipRtn_Unexpected},
        {"another instance's list", [&] { return sipRegSetAssocUriList(foreignId, nullptr); }, sipRtn_BadArg},
        {"gone binding", [&] { return sipRegSetUserPtr(foreignId + 1000, nullptr); }, sipRtn_NotExist},
        {"make without out-parameter", [&] { return sipRegMakeRsp(registeringId, 200, nullptr); }, sipRtn_BadArg},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.call(), k.want) << k.name;
    // The refused calls must leave no trace: both states are as before and the key of 40
    // characters has not replaced the default one.
    EXPECT_EQ(find(challenging)->bindState, sipRegBindState_Challenging);
    EXPECT_EQ(find(registeringId)->bindState, sipRegBindState_Registering);
    EXPECT_STREQ(reg->mRcParm.mGruuEncryptKey, SIP_REG_DEFAULT_GRUU_KEY);

    // A message of the wrong class is refused before anything is looked at.
    log.clear();
    EXPECT_EQ(sipRegAcceptBinding(registeringId, 200, m403), sipRtn_InvalidMsg);
    // The capture includes LOG_DEB2, so an empty text means that not even a debug line was written
    // before the refusal.
    EXPECT_EQ(log.text(), "");
    log.clear();
    EXPECT_EQ(sipRegAcceptBinding(foreignId, 200, 0), sipRtn_Unexpected);
    // The 1 is the instance given to row() for this binding, the 0 is mInstID from setCapacity.
    EXPECT_TRUE(log.has("INSTANCE ID mismatched(binding:1 VS block:0)")) << log.text();
}

TEST_F(ApiTest, MultiAuthMovesThroughTheAnnouncedItemsOnly)
{
    SipRegBindId id = registering(Reg{});
    ASSERT_NE(id, 0u);
    SipAuthInfo a = md5Item("bob@home.net");
    // With one announced item, item 0 is also the last one, so there is nothing to move on to and
    // the check below fails.
    ASSERT_EQ(sipRegSetAuth(id, &a, 0, 1), sipRtn_OK);
    EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_InternalErr);
    // The same credentials go into items 0, 1 and 2 with a count of 3. The failed check before
    // must not have moved the position, which still reads 0.
    for (xi32 i = 0; i < 3; i++)
        ASSERT_EQ(sipRegSetAuth(id, &a, i, 3), sipRtn_OK);
    EXPECT_EQ(find(id)->multiAuthInfo.mCurrAuthItem, 0);
    // Two moves lead from item 0 to 1 and to 2. The third would need item 3 of 3, so it is refused
    // and the position stays on 2.
    EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_OK);
    EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_OK);
    EXPECT_EQ(find(id)->multiAuthInfo.mCurrAuthItem, 2);
    EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_InternalErr);
    EXPECT_EQ(find(id)->multiAuthInfo.mCurrAuthItem, 2);
}

// Every in-place change of a binding reaches the mate as an update of its
// row.
TEST_F(ApiTest, EachInPlaceChangeReportsItsRow)
{
    // Two bindings are needed because the operations want different states: the expiry can be
    // adjusted on the Registered one, while the authentication items go to the one still
    // Registering.
    SipRegBindId regd = registered(Reg{});
    ASSERT_NE(regd, 0u);
    Reg c;
    c.user = "carol";
    c.callId = "call-c";
    c.contact = "<sip:carol@10.0.0.3:5062>";
    SipRegBindId regn = registering(c);
    ASSERT_NE(regn, 0u);
    SipAuthInfo a = md5Item("carol@home.net");
    SipRegAssocUriList list{};
    list.mAssocUriCnt = 1;
    snprintf(list.mAssocUriList[0], sizeof(list.mAssocUriList[0]), "sip:bob2@home.net");
    int tag = 7;
    // The order of the cases matters. The item is set with a count of 2 so that the next case can
    // step from item 0 to item 1, and the deregistration comes last because it takes regd out of
    // Registered.
    struct Case {
        const char*             name;
        SipRegBindId            id;
        std::function<SipRtn()> call;
    } cases[] = {
        {"user pointer", regd, [&] { return sipRegSetUserPtr(regd, &tag); }},
        {"associated URIs", regd, [&] { return sipRegSetAssocUriList(regd, &list); }},
        {"adjusted expiry", regd, [&] { return sipRegAdjustExpiresTime(regd, 120); }},
        {"authentication item", regn, [&] { return sipRegSetAuth(regn, &a, 0, 2); }},
        {"next vector", regn, [&] { return sipRegCheckMultiAuth(regn); }},
        {"deregistered", regd, [&] { return sipRegSetDeregBinding(regd); }},
    };
    for (const Case& k : cases) {
        // Clearing before the call ties the updates to this one case.
        gUpdates.clear();
        ASSERT_EQ(k.call(), sipRtn_OK) << k.name;
        // The whole vector is compared, so a missing update, a second one or one for another row
        // fails the case.
        EXPECT_EQ(gUpdates, std::vector<xui32>{rowOf(k.id)}) << k.name;
    }
    void* p = nullptr;
    EXPECT_EQ(sipRegGetUserPtr(regd, &p), sipRtn_OK);
    // The address of tag was stored by the first case and must have survived the later changes of
    // the same row.
    EXPECT_EQ(p, &tag);
    SipRegBindState st = sipRegBindState_Null;
    EXPECT_EQ(sipRegGetBindingState(regd, &st), sipRtn_OK);
    EXPECT_EQ(st, sipRegBindState_Deregistered);
    // The refresh timer, moved to 120 s by an earlier case, is no longer recorded once the binding
    // is deregistered.
    EXPECT_EQ(find(regd)->refresh_await_timer, 0u);
}

TEST_F(ApiTest, AdjustedExpiryMovesTheTimerButNotTheGrantedExpiry)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBindCtx* b = find(id);
    // b points into the row itself, so the granted value has to be copied before the call to
    // compare it afterwards.
    xui32          granted = b->expires;
    ASSERT_EQ(sipRegAdjustExpiresTime(id, 120), sipRtn_OK);
    EXPECT_EQ(b->expires, granted);
    // Counted from second 1700000000, the new end is 1700000120; the microseconds stay beside it,
    // so the end is not rounded to a full second.
    EXPECT_EQ(b->timeInfo.expireTime.tv_sec, 1700000000 + 120);
    EXPECT_EQ(b->timeInfo.expireTime.tv_usec, 250000);
    BkTTm t{};
    // The timer itself is asked as well as the row: 120 s must show as 120 * 1000 = 120000 ms. A
    // row changed without its timer would pass the checks above and still expire at the old time.
    ASSERT_EQ(bkTTmGetUserTTm(b->refresh_await_timer, &t), bkRtn_SUCCESS);
    EXPECT_EQ(t.mGivenTimeMsec, 120000u);
}

// --- Queries ---------------------------------------------------------------------------------

TEST_F(ApiTest, FindByAorPacksTheLiveBindingsAndEchoesTheCallersText)
{
    // The AOR index is keyed by the canonical form of a URI. This test enters its rows by hand, so
    // it must build that form itself or the find below would look under another key.
    xc8   can[SIP_REG_URI_LEN];
    xui32 len = 0;
    ASSERT_EQ(sipMsgEncodeSipUri2Canonical(const_cast<xc8*>("sip:dave@home.net"), can, sizeof(can), &len, uFalse),
              sipRtn_OK);
    can[len] = '\0';
    // Five ids fill one index entry completely, and they fit into the pool of 8 rows.
    SipRegBindId ids[5];
    for (int i = 0; i < 5; i++) {
        SipRegBindCtx* b = row(0, sipRegBindState_Registered, can);
        ASSERT_NE(b, nullptr);
        ids[i] = b->bindId;
        ASSERT_TRUE(sipRegInsertAorHash(ids[i], can, kClust));
    }
    // Places 1 and 3 name rows freed behind the index's back.
    for (int i : {1, 3})
        ASSERT_TRUE(reg->mRegDataMgr->mRegCtxMgr->mBindShmUId->mReset(kClust, (xi32)sipRegGetUId(ids[i])));

    SipRegAor2Bind out;
    // The pattern shows whether the call writes the unused places of the list: they must read 0
    // afterwards and not 0xEE.
    memset(&out, 0xEE, sizeof(out));
    // The question has a port, the stored key was made from a URI without one. It still matches
    // through the canonical form, while mAor must return the text as asked.
    const char* asked = "sip:dave@home.net:5070";
    ASSERT_EQ(sipRegFindBindingByAor(asked, kClust, &out), sipRtn_OK);
    EXPECT_STREQ(out.mAor, asked);
    // Of ids 0 to 4, numbers 1 and 3 are dead, so 0, 2 and 4 move up to places 0, 1 and 2 with no
    // gap between them.
    EXPECT_EQ(out.mBindCnt, 3);
    EXPECT_EQ(out.mBindList[0], ids[0]);
    EXPECT_EQ(out.mBindList[1], ids[2]);
    EXPECT_EQ(out.mBindList[2], ids[4]);
    EXPECT_EQ(out.mBindList[3], 0u);
    EXPECT_EQ(out.mBindList[4], 0u);

    // With the last three rows freed, the index was told of none of it, yet an AOR with nothing
    // but dead ids must answer like an unknown one.
    for (int i : {0, 2, 4})
        ASSERT_TRUE(reg->mRegDataMgr->mRegCtxMgr->mBindShmUId->mReset(kClust, (xi32)sipRegGetUId(ids[i])));
    SipRegAor2Bind none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(sipRegFindBindingByAor(asked, kClust, &none), sipRtn_NotExist);
    EXPECT_EQ(sipRegFindBindingByAor("sip:nobody@home.net", kClust, &none), sipRtn_NotExist);
    EXPECT_EQ(sipRegFindBindingByAor("", kClust, &none), sipRtn_BadArg);
    EXPECT_EQ(sipRegFindBindingByAor(asked, kClust, nullptr), sipRtn_BadArg);
}

TEST_F(ApiTest, BindingInfoCarriesTheQValueOnlyWithItsContactBit)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBindCtx* b = find(id);
    // 0.5 has an exact binary form, so the copied value can be compared for equality.
    b->qval = 0.5f;
    b->contactInfoFlag |= SIP_REG_CONTACT_HAS_Q;
    SipRegBindInfo info;
    // The pattern sets bits in bit_mask beforehand. The replace bit checked below can read as
    // absent only if the call writes the mask anew.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(sipRegGetBindingInfo(id, &info), sipRtn_OK);
    EXPECT_EQ(info.mQval, 0.5f);
    EXPECT_TRUE(info.bit_mask & SipRegBindInfo_mQval_present);
    EXPECT_TRUE(info.bit_mask & SipRegBindInfo_mPathList_present);
    EXPECT_FALSE(info.bit_mask & SipRegBindInfo_mReplaceBindId_present);
    EXPECT_STREQ(info.mAor, b->aor);
    EXPECT_STREQ(info.mContact, b->contact);
    EXPECT_EQ(info.mBindState, sipRegBindState_Registered);
    EXPECT_EQ(info.mExpires, b->expires);
    // The row keeps its 0.5 and loses just the flag. info still holds 0.5 from the first call, so
    // reading 0.0 proves that the value is reset and not merely left out.
    b->contactInfoFlag &= ~SIP_REG_CONTACT_HAS_Q;
    ASSERT_EQ(sipRegGetBindingInfo(id, &info), sipRtn_OK);
    EXPECT_FALSE(info.bit_mask & SipRegBindInfo_mQval_present);
    EXPECT_EQ(info.mQval, 0.0f);
}

TEST_F(ApiTest, AssociatedUrisOfARegisteredBindingMoveItsIndexEntries)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    // Builds a list from a zeroed record and counts as it writes, so unused places stay zero; the
    // memcmp further down depends on that.
    auto listOf = [](std::initializer_list<const char*> uris) {
        SipRegAssocUriList l{};
        for (const char* u : uris)
            snprintf(l.mAssocUriList[l.mAssocUriCnt++], SIP_REG_URI_LEN, "%s", u);
        return l;
    };
    // True only when the AOR leads to exactly one binding and that binding is id. A second binding
    // under the same AOR would make it false too.
    auto indexed = [&](const char* aor) {
        SipRegAor2Bind out{};
        return sipRegFindBindingByAor(aor, kClust, &out) == sipRtn_OK && out.mBindCnt == 1 && out.mBindList[0] == id;
    };
    // The lists overlap in b. Replacing the first by the second must therefore delete a, add c and
    // leave b alone.
    SipRegAssocUriList ab = listOf({"sip:a@home.net", "sip:b@home.net"});
    SipRegAssocUriList bc = listOf({"sip:b@home.net", "sip:c@home.net:5060"});
    ASSERT_EQ(sipRegSetAssocUriList(id, &ab), sipRtn_OK);
    EXPECT_TRUE(indexed("sip:a@home.net"));
    EXPECT_TRUE(indexed("sip:b@home.net"));
    ULogCapture log("sipregassoc", LOG_INFO, MOD_LIBPS);
    ASSERT_EQ(sipRegSetAssocUriList(id, &bc), sipRtn_OK);
    EXPECT_FALSE(indexed("sip:a@home.net"));
    EXPECT_TRUE(indexed("sip:b@home.net"));
    EXPECT_TRUE(indexed("sip:c@home.net"));
    EXPECT_TRUE(indexed("sip:bob@home.net")); // its own AOR stays
    // Both counts are 1, so b was taken neither out nor in again. The lines show the URI as given,
    // with c's port 5060, although c is found without it.
    EXPECT_TRUE(log.has("toDelIdxInOldListCnt(1) toDelIdxInOldList(sip:a@home.net(")) << log.text();
    EXPECT_TRUE(log.has("toAddIdxInNewListCnt(1) toAddIdxInNewList(sip:c@home.net:5060(")) << log.text();
    SipRegAssocUriList got{};
    ASSERT_EQ(sipRegGetAssocUriList(id, &got), sipRtn_OK);
    EXPECT_EQ(memcmp(&got, &bc, sizeof(got)), 0);

    SipRegBindId challenging = challenged("carol");
    ASSERT_NE(challenging, 0u);
    EXPECT_EQ(sipRegSetAssocUriList(challenging, &ab), sipRtn_BadState);
    // Registering: stored as given, the index untouched.
    Reg d;
    // Another user, Call-ID and contact give a binding of its own, apart from bob's and carol's.
    d.user = "dave";
    d.callId = "call-d";
    d.contact = "<sip:dave@10.0.0.4:5062>";
    SipRegBindId regn = registering(d);
    ASSERT_NE(regn, 0u);
    SipRegAssocUriList x = listOf({"sip:x@home.net"});
    ASSERT_EQ(sipRegSetAssocUriList(regn, &x), sipRtn_OK);
    SipRegAor2Bind out{};
    EXPECT_EQ(sipRegFindBindingByAor("sip:x@home.net", kClust, &out), sipRtn_NotExist);
}

// The rows are set up by hand with flag, text and index entry, since row() fills neither the
// private identity nor its index.
TEST_F(ApiTest, RemovalByPrivateIdentityTakesEveryListedBinding)
{
    SipRegBindId ids[3];
    for (int i = 0; i < 3; i++) {
        SipRegBindCtx* b = row(0, sipRegBindState_Registered);
        ASSERT_NE(b, nullptr);
        ids[i] = b->bindId;
        b->flags.usePrid = 1;
        snprintf(b->prid, sizeof(b->prid), "erin@home.net");
        ASSERT_TRUE(sipRegInsertPridHash(ids[i], "erin@home.net", kClust));
    }
    SipRegPrid2Bind out{};
    ASSERT_EQ(sipRegFindBindingByPrid("erin@home.net", kClust, &out), sipRtn_OK);
    EXPECT_EQ(out.mBindCnt, 3);
    // The entry that lists the ids shrinks as their bindings go, so the removal must reach all
    // three regardless. Skipping one after a deletion would leave a row for the finds below.
    EXPECT_EQ(sipRegRemoveBindingByPrid("erin@home.net", kClust), sipRtn_OK);
    for (SipRegBindId id : ids)
        EXPECT_EQ(find(id), nullptr);
    EXPECT_EQ(sipRegFindBindingByPrid("erin@home.net", kClust, &out), sipRtn_NotExist);
    EXPECT_EQ(sipRegRemoveBindingByPrid("erin@home.net", kClust), sipRtn_NotExist);
    EXPECT_EQ(sipRegRemoveBindingByPrid("", kClust), sipRtn_BadArg);
}

TEST_F(ApiTest, BackupCopyGoesBackIntoItsSlot)
{
    SipRegBindId id = registered(Reg{});
    ASSERT_NE(id, 0u);
    SipRegBkpBinding bkp;
    // The copy has to be taken while the binding exists; after the removal the id finds nothing.
    ASSERT_EQ(sipRegGetBkpBinding(id, &bkp), sipRtn_OK);
    ASSERT_EQ(sipRegRemoveBinding(id), sipRtn_OK);
    EXPECT_EQ(find(id), nullptr);
    EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_NotExist);
    // The call is given no id: the slot follows from the copy, and the binding comes back under
    // its old id.
    ASSERT_EQ(sipRegPushBinding(kClust, &bkp), sipRtn_OK);
    ASSERT_NE(find(id), nullptr);
    EXPECT_EQ(find(id)->bindState, sipRegBindState_Registered);
    xui32 n = 0;
    EXPECT_EQ(sipRegGetBindingCnt(kClust, &n), sipRtn_OK);
    // The binding is counted again after the push. A null counter and a cluster the core does not
    // serve are both bad arguments.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(sipRegGetBindingCnt(kClust, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipRegGetBindingCnt(kClust + 1, &n), sipRtn_BadArg);
}

} // namespace
