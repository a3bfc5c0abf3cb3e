// Shared inside the database layer.
#pragma once

#include "BASE/Util/ULog.h"
#include "CFS/XDI/Xdi/Xdi.h"

// Lines begin with the operation's name.
#define XLOG(lev, fmt, ...) ULOG(lev, MOD_LIBXDI, __FILE__, "%s> " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define XLOG_APP(lev, fmt, ...) ULOG(lev, MOD_APP, __FILE__, "%s> " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
