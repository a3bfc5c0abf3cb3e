// The subscription manager's HA hooks, called by the SIP switch-over.
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

SipRtn sipSubsLoadData(xui8 clustId)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return sipRtn_NotExist;
    return ent->mCheckClustId(clustId) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipSubsSyncWithUser(xui8 clustId)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return sipRtn_NotExist;
    return ent->mCheckClustId(clustId) ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipSubsClearData(xui8 clustId)
{
    SipSubsEntity* ent = SipSubsEntity::valid();
    if (ent == nullptr)
        return sipRtn_NotExist;
    return ent->mCheckClustId(clustId) ? sipRtn_OK : sipRtn_InternalErr;
}
