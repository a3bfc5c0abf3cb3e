// One writer that tells distinct facts of the node (a cluster's status, a
// manager's step of a switch-over) through a call site of its own per key,
// so that one fact does not hide another within the sites' interval.
#pragma once

#include "BASE/Util/ULog.h"

constexpr unsigned int ULOG_EACH_KEYS = 16;

// ULOG with a site among ULOG_EACH_KEYS picked by key.
#define ULOG_EACH(lev, mod, src, key, fmt, ...)                                                \
    do {                                                                                       \
        if (ULOG_ON(lev, mod)) {                                                               \
            static ULogSite uLogSites_[ULOG_EACH_KEYS];                                        \
            ULogSite&       uLogSite_ = uLogSites_[(unsigned int)(key) % ULOG_EACH_KEYS];      \
            if (((lev) & LOG_LIMITED) == 0 || uLogSite_.mAdmit((lev), (src), __LINE__))        \
                uLogSiteGen(&uLogSite_, (lev), (src), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                                      \
    } while (0)
