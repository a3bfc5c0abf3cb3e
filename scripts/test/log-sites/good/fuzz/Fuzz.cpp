// A fuzzing driver: not read.
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size)
{
    fprintf(stderr, "%lu %p\n", size, (const void*)data);
    return 0;
}
