// The routing block's answer as the I-CSCF's node tests and test programs
// give it.
#pragma once

#include <cstdio>
#include <cstring>

#include "MSG/MSG_FORMAT_NRCM.h"

namespace trtest {

// The answer to rq: route to the S-CSCF "scscf1.home.test" at ip and port.
inline CSCF_Tran_RS routeAnswer(const CSCF_Tran_RQ& rq, const char* ip, xui16 port)
{
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = rq.mCallID;
    rs.mNrcRequested = rq.mNrcReq;
    rs.mTodoNrc = rq.mNrcReq == NrcReq_i_routing ? TodoNrc_routeTo : TodoNrc_chkAllowed;
    snprintf(rs.mOgtAddr.mDomain, sizeof(rs.mOgtAddr.mDomain), "%s", "scscf1.home.test");
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", ip);
    rs.mOgtAddr.mIPVer = ipVer_v4;
    rs.mOgtAddr.mPort = port;
    return rs;
}

} // namespace trtest
