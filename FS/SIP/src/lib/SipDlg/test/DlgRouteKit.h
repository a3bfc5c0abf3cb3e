// Packed route sets in tests: a value by its place, and a set packed from
// texts.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "FS/SIP/SipDlg/SipDlgType.h"

namespace dlgtest {

inline std::string routeAt(const xc8* set, xui32 i)
{
    while (i-- > 0)
        set = sipDlgRouteNext(set);
    return set;
}

// Packs the texts from the set's start; their number, 0 when they do not fit.
inline xui32 packRoutes(xc8* set, std::initializer_list<const char*> texts, xui32 room = SIP_DLG_ROUTE_ROOM)
{
    xui32 used = 0;
    for (const char* t : texts)
        if (!sipDlgRouteSetAdd(set, room, &used, t, (xui32)strlen(t)))
            return 0;
    return (xui32)texts.size();
}

} // namespace dlgtest
