// Dialog ids and the record's one own operation.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipDlg/SipDlgType.h"

// Packs cluster, instance, the low 16 bits of the seconds and the caller's id, from the top bits
// down, into one dialog id, and zeroes a dialog record in place.
SipDlgId sipDlgUtilMakeDlgId(xui8 clusterId, xi32 id, xui8 instId)
{
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    // The cast through xui32 keeps a negative id from sign-extending over the fields above bit 31.
    SipDlgId dlgId = ((SipDlgId)clusterId << 56) | ((SipDlgId)instId << 48) |
                     ((SipDlgId)((xui64)tv.tv_sec & 0xFFFF) << 32) | (SipDlgId)(xui32)id;
    ULOG(LOG_INFO, MOD_LIBPS, "SipDlgId.cpp", "dlgId value(0x%lx/%lu) created", (unsigned long)dlgId,
         (unsigned long)dlgId);
    return dlgId;
}

void SipDlgCTX::mClean()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
}
