// The load distributor's routing keys asked for by the process object, on a
// live link to ld-sim: the frame that reaches the hub.
#include <cstring>
#include <string>

#include "BcmLdKit.h"
#include "Bcm/BcmMain.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"

namespace {

class BcmCtrlTbl : public bcmtest::LdLinkTest {
protected:
    SipRegAssocUriList list{};

    void SetUp() override
    {
        LdLinkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(startLd());
        bcm->mNrcService = uTrue;
        memset(&list, 0, sizeof(list));
    }
    void uris(xui8 n)
    {
        list.mAssocUriCnt = n;
        for (xui8 i = 0; i < n; i++)
            snprintf(list.mAssocUriList[i], sizeof(list.mAssocUriList[i]), "sip:user%u@home.test", (unsigned)i);
    }
};

// Two keys: a 24-byte header and a body of 12 + 2 x 260 bytes.
TEST_F(BcmCtrlTbl, KeysReachTheHub)
{
    uris(2);
    snprintf(list.mAssocUriList[1], sizeof(list.mAssocUriList[1]), "%s", "sip:!.*!@home.test");
    size_t m = node.ld.mark();
    EXPECT_TRUE(bcm->mCtrlLDtbl(sldCtrlTypeInsert, 1, &list, "vdn-1"));
    EXPECT_TRUE(ldSaid("rx hub type=7 len=532 src=1/" + std::to_string(bcm->mInstID), m)) << node.ld.find("type=7");
}

}  // namespace
