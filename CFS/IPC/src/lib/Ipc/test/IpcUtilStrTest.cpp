/*
 * Pins down the exact text that the IPC string helpers give for addresses, enumeration values,
 * message headers and the version banner. Table-driven tests put a helper's results next to the
 * expected strings and compare them pair by pair. Out-of-range values are in the tables too, so
 * the fallback texts are fixed as firmly as the normal ones. Further checks cover the caller's own
 * buffer, the static text that printers share, and the size limits for the longest texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "CFS/IPC/Ipc/IpcUtil.h"

namespace {

// The printers can answer from a static buffer that the next call overwrites, so these wrappers
// copy the text into a std::string at once. Without the copy, rows of a case table would end up
// sharing one text.
std::string ph(xui32 v) { return ipcUtilPhAddID2Str(ipcAddrOf<IpcPhysicalID>(v)); }
std::string vs(xui32 v) { return ipcUtilVirServerID2Str(ipcAddrOf<IpcVirServerID>(v)); }
std::string vc(xui32 v) { return ipcUtilVirClustID2Str(ipcAddrOf<IpcVirClustID>(v)); }
std::string ad(xui32 v) { return ipcUtilAddrID2Str(ipcAddrOf<IpcAddrID>(v)); }

TEST(IpcUtilStr, AddressTexts)
{
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {ph(0x0F030C00), "choice(physical) rdm(NotSpec) host(3) blk(12) inst(0)"},
        {ad(0x0F030C00), "choice(physical) rdm(NotSpec) host(3) blk(12) inst(0)"},
        {ph(ipcAddrValue(0, 2, 253, 255, 254)), "choice(physical) rdm(2) host(Local) blk(255) inst(All)"},
        {ph(ipcAddrValue(0, 0, 254, 254, 255)), "choice(physical) rdm(0) host(All) blk(All) inst(NotSpec)"},
        {vs(ipcAddrValue(1, 15, 253, 1, 2)), "choice(vir_server) rdm(NotSpec) vserver(253) blk(1) inst(2)"},
        {ad(ipcAddrValue(1, 15, 253, 1, 2)), "choice(vir_server) rdm(NotSpec) vserver(253) blk(1) inst(2)"},
        {vc(ipcAddrValue(3, 1, 253, 9, 9)), "choice(vir_clust_sby) rdm(1) vclust(253) blk(9) inst(9)"},
        {ad(ipcAddrValue(4, 1, 255, 9, 9)), "choice(vir_clust_all) rdm(1) vclust(NotSpec) blk(9) inst(9)"},
        // The physical layout whatever the choice says.
        {ph(ipcAddrValue(2, 15, 253, 1, 0)), "choice(vir_clust_act) rdm(NotSpec) host(Local) blk(1) inst(0)"},
        {ad(ipcAddrValue(6, 0, 0, 0, 0)), "unknown addr type[6]"},
        {ph(ipcAddrValue(6, 0, 0, 0, 0)), "choice(Invalid addr_choice(6)) rdm(0) host(0) blk(0) inst(0)"},
        // The longest texts come out whole.
        {vs(ipcAddrValue(15, 15, 255, 255, 255)),
         "choice(Invalid addr_choice(15)) rdm(NotSpec) vserver(NotSpec) blk(255) inst(NotSpec)"},
        {ad(ipcAddrValue(4, 15, 255, 255, 255)),
         "choice(vir_clust_all) rdm(NotSpec) vclust(NotSpec) blk(255) inst(NotSpec)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
    // With all bits set, choice and rdm are 15 and the three low bytes are 255, the same address
    // as in the last-but-one row above. The strict less-than leaves room for the closing zero
    // byte.
    EXPECT_LT(vs(0xFFFFFFFF).size(), IPC_ADDR_STR_SIZE);
}

TEST(IpcUtilStr, CallerBufferAndSharedBuffers)
{
    xc8 own[IPC_ADDR_STR_SIZE];
    xc8* r = ipcUtilPhAddID2Str(ipcAddrOf<IpcPhysicalID>(0x0F030C00), own);
    EXPECT_EQ(r, own);
    EXPECT_STREQ(own, "choice(physical) rdm(NotSpec) host(3) blk(12) inst(0)");
    // The general printer goes through the typed printer's static text.
    const xc8* typed = ipcUtilPhAddID2Str(ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 1, 1, 1, 1)));
    // typed still points at the static text, so this call turns its 1s into 2s even though the
    // caller passed a buffer of its own.
    ipcUtilAddrID2Str(ipcAddrOf<IpcAddrID>(ipcAddrValue(0, 2, 2, 2, 2)), own);
    EXPECT_STREQ(typed, "choice(physical) rdm(2) host(2) blk(2) inst(2)");
}

TEST(IpcUtilStr, EnumerationTexts)
{
    // The casts reach values that have no enumerator. Signedness matters in the fallback texts: -1
    // prints as -1 for a connection state but as 4294967295 for a return code.
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {ipcUtilEntityChoice2Str(IpcEntityChoice_App), "IpcEntityChoice_App"},
        {ipcUtilEntityChoice2Str((IpcEntityChoice)3), "Invalid choice(3)"},
        {ipcUtilConnClass2Str(IpcConnClass_GClient), "GCl"},
        {ipcUtilConnClass2Str((IpcConnClass)4), "Invalid class(4)"},
        {ipcUtilConnClass2Str((IpcConnClass)0), "Invalid class(0)"},
        {ipcUtilConnState2Str(IpcConnState_AUTH_FAIL), "AUFL"},
        {ipcUtilConnState2Str((IpcConnState)-1), "Invalid state(-1)"},
        {ipcUtilConnWith2Str(IpcConnWith_NotDetermined), "NotDetermined"},
        {ipcUtilConnWith2Str((IpcConnWith)7), "7"},
        {ipcUtilAddrChoice2Str(IpcAddrChoice_VirClustAll), "vir_clust_all"},
        {ipcUtilAddrChoice2Str((IpcAddrChoice)5), "Invalid addr_choice(5)"},
        {ipcUtilHostState2Str(IpcHostState_INCOMP), "INCP"},
        {ipcUtilHostState2Str((IpcHostState)6), "Invalid state(6)"},
        {ipcUtilBlkState2Str(IpcBlkState_ACTIVE), "ACTV"},
        {ipcUtilBlkState2Str((IpcBlkState)0x7FFFFFFF), "Invalid state(2147483647)"},
        {ipcRtn2Str(ipcRtn_ALREADY), "ALREADY"},
        {ipcRtn2Str((IpcRtn)3), "unknown[3]"},
        {ipcRtn2Str((IpcRtn)-1), "unknown[4294967295]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(IpcUtilStr, HeaderText)
{
    EXPECT_STREQ(ipcUtilMsgHead2Str(nullptr), "NULL Head");
    IpcMsgHead h{};
    h.mMsgID = 0xFFFFFFF9;
    h.mSrcID.value = ipcAddrValue(0, 15, 3, 12, 0);
    h.mDestID.value = ipcAddrValue(0, 2, 4, 13, 1);
    h.mSeqNum = 0xFFFFFFFF;
    h.mUserParm = 7;
    h.mBodyLen = 16;
    EXPECT_STREQ(ipcUtilMsgHead2Str(&h),
                 "msg(0xfffffff9) src[choice(physical) rdm(NotSpec) host(3) blk(12) inst(0)] "
                 "dest[choice(physical) rdm(2) host(4) blk(13) inst(1)] seq(-1) uparm(7) len(16)");
    // Two longest addresses: the header text stays whole.
    h.mSrcID.value = ipcAddrValue(4, 15, 255, 255, 255);
    h.mDestID.value = ipcAddrValue(4, 15, 255, 255, 255);
    // Read as a signed 32-bit number, 0x80000000 is -2147483648, whose 11 characters are the
    // widest such a decimal gets, so the three number fields are at full width as well.
    h.mSeqNum = h.mUserParm = h.mBodyLen = 0x80000000;
    std::string t = ipcUtilMsgHead2Str(&h);
    EXPECT_NE(t.find("len(-2147483648)"), std::string::npos) << t;
    EXPECT_LT(t.size(), IPC_HEAD_STR_SIZE);
}

TEST(IpcUtilStr, VersionBanner)
{
    // The sizes are exact: 27 characters and a zero byte for the first two, and an 11-character
    // date run together with an 8-character time plus the zero byte for the third.
    xc8 rel[28], ver[28], tim[20];
    libIpcVer(rel, ver, tim);
    EXPECT_STREQ(rel, "this release is for testing");
    EXPECT_STREQ(ver, "this version is for testing");
    EXPECT_STREQ(tim, "Jul 16 202413:16:48");
}

} // namespace
