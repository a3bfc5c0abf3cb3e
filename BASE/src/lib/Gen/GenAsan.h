// The sanitizer's manual poisoning, for the Gen containers that hand out
// pieces of their own memory; nothing in a build without AddressSanitizer.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GEN_ASAN 1
#endif
#endif

#if defined(GEN_ASAN)
#include <sanitizer/asan_interface.h>
#define GEN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GEN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GEN_POISON(p, n) ((void)(p), (void)(n))
#define GEN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
