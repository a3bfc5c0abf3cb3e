// A where argument for %s: only an SqlText builds (WHERE_PLAIN_TEXT picks a
// plain char*, which must not).
#include "CscfCom/TBL_SysParam.h"

XdiRtn tblWhereTextCheck(R_CSCF_HOME_DOMAIN& h, const char* domain)
{
#ifdef WHERE_PLAIN_TEXT
    return h.mSelect("C_DOMAIN = %s", domain);
#else
    return h.mSelect("C_DOMAIN = %s", SqlText(domain));
#endif
}
