// Random bytes of the operating system's source, for the values a peer must
// not guess (branches, tags, Call-IDs, keys). Drawn in batches into a pool
// of the calling thread, so a draw costs no system call; a child after
// fork starts with an empty pool, so it never repeats its parent's bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "BASE/Com/ComType.h"

// Bytes of one batch.
constexpr size_t U_RAND_POOL_LEN = 4096;

// Whether the source gives bytes; a process calls it at start and refuses
// to run without (the reason is in a CRIT line).
bool uRandReady();
// n random bytes. Never anything predictable: with no source left the
// process aborts after a CRIT line.
void  uRandFill(void* p, size_t n);
xui64 uRandU64();
// Empties the calling thread's pool: the next draw refills it.
void uRandDrop();

// Seams of the source, for tests: getrandom(2) and the file read when it
// fails (/dev/urandom). Null restores the default.
typedef ssize_t (*URandGetFn)(void* buf, size_t n, unsigned int flags);
void uRandSetSource(URandGetFn fn, const char* fallbackPath);
