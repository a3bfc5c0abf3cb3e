// Printers of the CSCF enumerations that are not inline.
#include <cstdio>

#include "ENUM/CscfComENUM.h"

namespace {

// Shared by the release-cause printers; one line uses the text at once.
xc8 sHexBuf[16];

// Text for values that have no name, for example 0x0000001A for 26. Each call overwrites the same
// buffer, so the result must be used or copied before the next one; two unnamed values in one log
// call would both show the later text.
const xc8* hex(xi32 v)
{
    snprintf(sHexBuf, sizeof(sHexBuf), "0x%08X", static_cast<unsigned>(v));
    return sHexBuf;
}

} // namespace

// The cases come from the list macro, so an enumerator added to that list is printed here without
// a change. Named values return from the switch; the rest reach the fallback.
const xc8* STR_B_causeType(B_causeType b)
{
    switch (b) {
        CC_CAUSE_TYPE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return hex(b);
}

const xc8* STR_B_causeLoc1(B_causeLoc1 b)
{
    switch (b) {
        CC_CAUSE_LOC1_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return hex(b);
}

const xc8* STR_B_causeLoc2(B_causeLoc2 b)
{
    switch (b) {
        CC_CAUSE_LOC2_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return hex(b);
}

const xc8* STR_B_ipVer(B_ipVer b)
{
    switch (b) {
        CC_IP_VER_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    // No hex fallback here: an unknown version prints as an empty text, never null, so it can go
    // straight to a %s.
    return "";
}

const xc8* STR_B_sysType(B_sysType b)
{
    switch (b) {
        CC_SYS_TYPE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "";
}

const xc8* STR_B_systemInfoType(B_systemInfoType b)
{
    switch (b) {
        CC_SYSTEM_INFO_TYPE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return hex(b);
}

const xc8* STR_B_diaPeerType(B_diaPeerType b)
{
    switch (b) {
        CC_DIA_PEER_TYPE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "";
}

const xc8* STR_B_sysParaType(B_sysParaType b)
{
    switch (b) {
        CC_SYS_PARA_TYPE_LIST(CC_ENUM_NAME_CASE)
    default:
        break;
    }
    return "";
}
