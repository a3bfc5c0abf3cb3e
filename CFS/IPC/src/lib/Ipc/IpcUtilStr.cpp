// Texts of the messaging enumerations, addresses and headers.
#include <cstdio>
#include <cstring>

#include "CFS/IPC/Ipc/IpcUtil.h"

namespace {

// Unknown values of the enumerations.
xc8 sEntityChoiceBuf[64];
// Each printer formats unknown values into its own static buffer, so such a text holds only until
// that printer meets the next unknown value. A caller that needs it longer must copy it.
xc8 sConnClassBuf[64];
xc8 sConnStateBuf[64];
xc8 sConnWithBuf[32];
xc8 sAddrChoiceBuf[64];
xc8 sHostStateBuf[128];
xc8 sBlkStateBuf[128];
xc8 sRtnBuf[32];

// Used when the caller passes no buffer. The typed printers and ipcUtilAddrID2Str have separate
// ones because the latter copies the typed text into its own output, and snprintf must not copy
// between overlapping buffers.
xc8 sPhAddrBuf[IPC_ADDR_STR_SIZE];
xc8 sVServerBuf[IPC_ADDR_STR_SIZE];
xc8 sVClustBuf[IPC_ADDR_STR_SIZE];
xc8 sAddrBuf[IPC_ADDR_STR_SIZE];
xc8 sHeadBuf[IPC_HEAD_STR_SIZE];

// Room for one formatted field. An invalid choice with a three-digit value takes 24 characters
// plus the terminator, and snprintf cuts whatever would be longer.
constexpr xsize_t FIELD_LEN = 32;

// Writes f only for a plain number; the named values come back as literals. Callers must therefore
// use the returned pointer and not f, which may still be unset.
const xc8* sInst(xui8 v, xc8* f)
{
    if (v == IPC_INST_NOTSPEC)
        return "NotSpec";
    if (v == IPC_INST_ALL)
        return "All";
    snprintf(f, FIELD_LEN, "%u", (unsigned)v);
    return f;
}

const xc8* sBlk(xui8 v, xc8* f)
{
    if (v == IPC_BLK_ALL)
        return "All";
    snprintf(f, FIELD_LEN, "%u", (unsigned)v);
    return f;
}

// The same field holds the host in a physical address and the server or cluster ID in a virtual
// one. With physical false, an ID equal to IPC_HOST_LOCAL is printed as a number and not as
// "Local".
const xc8* sHost(xui8 v, xc8* f, bool physical)
{
    if (v == IPC_HOST_NOTSPEC)
        return "NotSpec";
    if (v == IPC_HOST_ALL)
        return "All";
    if (physical && v == IPC_HOST_LOCAL)
        return "Local";
    snprintf(f, FIELD_LEN, "%u", (unsigned)v);
    return f;
}

const xc8* sRdm(xui8 v, xc8* f)
{
    if (v == IPC_RDM_NOTSPEC)
        return "NotSpec";
    snprintf(f, FIELD_LEN, "%u", (unsigned)v);
    return f;
}

// The choice text is copied at once: an invalid one lies in the static
// buffer of ipcUtilAddrChoice2Str.
xc8* sFormat(const IpcAddrBase& a, const char* idName, bool physical, xc8* out)
{
    // One buffer per field, because all the field texts must exist at the same time when the final
    // snprintf reads them.
    xc8 ch[FIELD_LEN], rdm[FIELD_LEN], id[FIELD_LEN], blk[FIELD_LEN], inst[FIELD_LEN];
    int w = snprintf(ch, sizeof(ch), "%s", ipcUtilAddrChoice2Str((IpcAddrChoice)a.mGetChoice()));
    if (w >= 0)
        w = snprintf(out, IPC_ADDR_STR_SIZE, "choice(%s) rdm(%s) %s(%s) blk(%s) inst(%s)", ch,
                     sRdm(a.mGetRdmID(), rdm), idName, sHost(a.mGetHostID(), id, physical), sBlk(a.mGetBlkID(), blk),
                     sInst(a.mGetInstID(), inst));
    // Reached with a negative w from either snprintf, so out ends up as an empty string and not as
    // unset bytes.
    if (w < 0)
        out[0] = '\0';
    return out;
}

} // namespace

const xc8* ipcUtilEntityChoice2Str(IpcEntityChoice choice)
{
    switch (choice) {
    case IpcEntityChoice_IPCSM: return "IpcEntityChoice_IPCSM";
    case IpcEntityChoice_IPCRDM: return "IpcEntityChoice_IPCRDM";
    case IpcEntityChoice_App: return "IpcEntityChoice_App";
    default: break;
    }
    snprintf(sEntityChoiceBuf, sizeof(sEntityChoiceBuf), "Invalid choice(%d)", (int)choice);
    return sEntityChoiceBuf;
}

const xc8* ipcUtilConnClass2Str(IpcConnClass cclass)
{
    switch (cclass) {
    case IpcConnClass_Server: return "Srv";
    case IpcConnClass_GClient: return "GCl";
    case IpcConnClass_Client: return "Cli";
    default: break;
    }
    snprintf(sConnClassBuf, sizeof(sConnClassBuf), "Invalid class(%d)", (int)cclass);
    return sConnClassBuf;
}

const xc8* ipcUtilConnState2Str(IpcConnState state)
{
    // Indexed by the enumeration value, so the order must follow IpcConnState: value 2 gives
    // "LSTN". The unsigned cast in the check also catches negative values, since -1 becomes a huge
    // number that is not below the 10 entries.
    static const xc8* const kText[] = {"INIT", "CONN", "LSTN", "CLSE", "ABRT", "CNCL", "OVFL", "FDMX", "AUTH", "AUFL"};
    if ((xui32)state < sizeof(kText) / sizeof(kText[0]))
        return kText[state];
    snprintf(sConnStateBuf, sizeof(sConnStateBuf), "Invalid state(%d)", (int)state);
    return sConnStateBuf;
}

const xc8* ipcUtilConnWith2Str(IpcConnWith with)
{
    // The position is the IpcConnWith value; a new value needs its text at the same place, or it
    // is printed as a bare number.
    static const xc8* const kText[] = {"IPCSM", "IPCRDM", "App", "NotDetermined"};
    if ((xui32)with < sizeof(kText) / sizeof(kText[0]))
        return kText[with];
    snprintf(sConnWithBuf, sizeof(sConnWithBuf), "%d", (int)with);
    return sConnWithBuf;
}

const xc8* ipcUtilAddrChoice2Str(IpcAddrChoice choice)
{
    // Must stay in the order of IpcAddrChoice. sFormat prints these texts too, so they have to fit
    // FIELD_LEN.
    static const xc8* const kText[] = {"physical", "vir_server", "vir_clust_act", "vir_clust_sby", "vir_clust_all"};
    if ((xui32)choice < sizeof(kText) / sizeof(kText[0]))
        return kText[choice];
    snprintf(sAddrChoiceBuf, sizeof(sAddrChoiceBuf), "Invalid addr_choice(%d)", (int)choice);
    return sAddrChoiceBuf;
}

const xc8* ipcUtilHostState2Str(IpcHostState state)
{
    static const xc8* const kText[] = {"NULL", "INIT", "AVAL", "INCP", "DISC", "UNAV"};
    if ((xui32)state < sizeof(kText) / sizeof(kText[0]))
        return kText[state];
    snprintf(sHostStateBuf, sizeof(sHostStateBuf), "Invalid state(%d)", (int)state);
    return sHostStateBuf;
}

const xc8* ipcUtilBlkState2Str(IpcBlkState state)
{
    static const xc8* const kText[] = {"NULL", "INIT", "PART", "ACTV", "SUSP"};
    if ((xui32)state < sizeof(kText) / sizeof(kText[0]))
        return kText[state];
    snprintf(sBlkStateBuf, sizeof(sBlkStateBuf), "Invalid state(%d)", (int)state);
    return sBlkStateBuf;
}

const xc8* ipcRtn2Str(IpcRtn rtn)
{
    switch (rtn) {
    case ipcRtn_SUCCESS: return "SUCCESS";
    case ipcRtn_BADVAL: return "BADVAL";
    case ipcRtn_ALREADY: return "ALREADY";
    default: break;
    }
    snprintf(sRtnBuf, sizeof(sRtnBuf), "unknown[%u]", (unsigned)rtn);
    return sRtnBuf;
}

// A given obuff must hold IPC_ADDR_STR_SIZE bytes, because that size is what snprintf is told.
// With null the text lies in a static buffer that the next such call overwrites.
xc8* ipcUtilPhAddID2Str(IpcPhysicalID pid, xc8* obuff)
{
    return sFormat(pid, "host", true, obuff ? obuff : sPhAddrBuf);
}

xc8* ipcUtilVirServerID2Str(IpcVirServerID vsid, xc8* obuff)
{
    return sFormat(vsid, "vserver", false, obuff ? obuff : sVServerBuf);
}

xc8* ipcUtilVirClustID2Str(IpcVirClustID vcid, xc8* obuff)
{
    return sFormat(vcid, "vclust", false, obuff ? obuff : sVClustBuf);
}

// Picks the typed printer by the address choice and copies its text to out. The typed printers are
// called without a buffer, so their static buffers change even when obuff is given; obuff must not
// be one of those buffers.
xc8* ipcUtilAddrID2Str(IpcAddrID aid, xc8* obuff)
{
    xc8*       out = obuff ? obuff : sAddrBuf;
    const xc8* text;
    switch (aid.mGetChoice()) {
    case IpcAddrChoice_Physical: text = ipcUtilPhAddID2Str(ipcAddrOf<IpcPhysicalID>(aid.value)); break;
    case IpcAddrChoice_VirServer: text = ipcUtilVirServerID2Str(ipcAddrOf<IpcVirServerID>(aid.value)); break;
    // The three cluster choices share one layout and differ only in the choice text that sFormat
    // prints.
    case IpcAddrChoice_VirClustAct:
    case IpcAddrChoice_VirClustSBy:
    case IpcAddrChoice_VirClustAll: text = ipcUtilVirClustID2Str(ipcAddrOf<IpcVirClustID>(aid.value)); break;
    default:
        snprintf(out, IPC_ADDR_STR_SIZE, "unknown addr type[%u]", (unsigned)aid.mGetChoice());
        return out;
    }
    snprintf(out, IPC_ADDR_STR_SIZE, "%s", text);
    return out;
}

// The result lies in one static buffer, also for a null head, so two headers cannot be printed in
// one log call without copying the first.
xc8* ipcUtilMsgHead2Str(const IpcMsgHead* head)
{
    if (head == nullptr) {
        snprintf(sHeadBuf, sizeof(sHeadBuf), "NULL Head");
        return sHeadBuf;
    }
    // Both addresses may share one typed printer's buffer: keep the first.
    xc8 src[IPC_ADDR_STR_SIZE];
    xc8 dst[IPC_ADDR_STR_SIZE];
    ipcUtilAddrID2Str(head->mSrcID, src);
    ipcUtilAddrID2Str(head->mDestID, dst);
    snprintf(sHeadBuf, sizeof(sHeadBuf), "msg(0x%08x) src[%s] dest[%s] seq(%d) uparm(%d) len(%d)",
             (unsigned)head->mMsgID, src, dst, (int)head->mSeqNum, (int)head->mUserParm, (int)head->mBodyLen);
    return sHeadBuf;
}

// Each output is optional. The sizes fit exactly: rel and ver need 28 bytes for 27 characters and
// the terminator, tim needs 20 for 19.
void libIpcVer(xc8* rel, xc8* ver, xc8* tim)
{
    // A fixed stamp keeps builds reproducible.
    if (rel)
        snprintf(rel, 28, "%s", "this release is for testing");
    if (ver)
        snprintf(ver, 28, "%s", "this version is for testing");
    if (tim)
        snprintf(tim, 20, "%s", "Jul 16 202413:16:48");
}
