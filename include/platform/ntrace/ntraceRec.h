// Test access to what the trace-report stand-in received.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "platform/ntrace/ntrace.h"

constexpr uint32_t NTRACE_REC_NUM = 1024;
constexpr uint32_t NTRACE_REC_BRIEF = 512;
constexpr uint32_t NTRACE_REC_DETAIL = 256;

struct NtraceRec {
    uint32_t       mask;
    struct timeval time;
    trace_protocol proto;
    trace_dir      dir;
    char           local[128];
    char           remote[128];
    char           brief[NTRACE_REC_BRIEF + 1];
    uint32_t       briefLen;
    char           detail[NTRACE_REC_DETAIL]; // first bytes, not terminated
    uint32_t       detailLen;
};

// Calls of ntrace_init so far and their last arguments.
int ntraceRecInitCount();
int ntraceRecInitArg(int which);
// Reports recorded since the last reset (the ring keeps the latest 1024).
uint32_t         ntraceRecCount();
const NtraceRec* ntraceRecGet(uint32_t i); // 0 = oldest kept; null past the end
void             ntraceRecReset();
// On: reports are accepted and dropped, nothing recorded or written.
void ntraceRecSetNullSink(bool on);
