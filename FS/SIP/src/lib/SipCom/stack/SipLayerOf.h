// The layer of an entity that a public function works on. Private to the
// library.
#pragma once

#include <type_traits>

#include "FS/SIP/SipCom/SipEntity.h"

// sipRtn_BadArg through *pRtn without an entity, sipRtn_InternalErr when
// the layer was never made; null in both cases.
template <auto Layer>
auto sipLayerOf(SipEntity* pEntity, SipRtn* pRtn) -> std::remove_reference_t<decltype(pEntity->*Layer)>
{
    if (pEntity == nullptr) {
        *pRtn = sipRtn_BadArg;
        return nullptr;
    }
    if (pEntity->*Layer == nullptr) {
        *pRtn = sipRtn_InternalErr;
        return nullptr;
    }
    *pRtn = sipRtn_OK;
    return pEntity->*Layer;
}
