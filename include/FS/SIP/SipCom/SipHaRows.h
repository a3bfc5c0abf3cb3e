// The walk the SIP managers' HA hooks share over one cluster's part of a
// replicated pool, and their answer to the switch-over.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"

// Visits the used rows of the part whose instId is instId, in slot order;
// idOf names the row's own id, 0 once freed. visit may remove the row it is
// given: the walk goes by slot.
template <class Tbl, class Row, class Id, class Fn>
void sipHaForOwnRows(Tbl* pool, xui8 clustId, xui8 instId, Id Row::*idOf, Fn&& visit)
{
    Row* row = nullptr;
    xi32 uid = 0;
    pool->mRewind(clustId);
    while (pool->mNext(clustId, &row, &uid) && row != nullptr)
        if (row->instId == instId && row->*idOf != 0)
            visit(row);
}

// A hook's answer: NotExist without the manager, InternalErr when its entity
// function fails.
template <class Entity> SipRtn sipHaAnswer(Entity* ent, Boolean (Entity::*op)(xui8), xui8 clustId)
{
    if (ent == nullptr)
        return sipRtn_NotExist;
    return (ent->*op)(clustId) ? sipRtn_OK : sipRtn_InternalErr;
}
