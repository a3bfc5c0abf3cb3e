// The release-cause setters take a record that begins with BcsmCtx and
// BcmRelCauseInd; CAUSE_NOT_SECOND puts a field between them, which must
// not build.
#include "Bcm/BcmBcsm.h"

struct CheckCtx {
    BcsmCtx mBcsm;
#ifdef CAUSE_NOT_SECOND
    xui32 mBetween;
#endif
    BcmRelCauseInd mRelCauseInd;
};

void relCauseLayoutCheck(CheckCtx* c)
{
    bcmSetFailCause(c, FC_called_busy, causeLoc1_svc, uFalse);
}
