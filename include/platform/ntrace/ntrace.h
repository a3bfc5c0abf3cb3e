// The trace-report library: the call-trace agent hands it every traced
// message. Linked in place of the node's own library.
#pragma once

#include <stdint.h>
#include <sys/time.h>

enum trace_dir : int32_t {
    DIR_UNKNOWN = 0,
    DIR_SEND    = 1,
    DIR_RECV    = 2,
};

enum trace_protocol : int32_t {
    PROTO_UNKNOWN  = 0,
    PROTO_SIP      = 1,
    PROTO_HTTP     = 2,
    PROTO_DIAMETER = 4,
    PROTO_MBCP     = 8,
};

enum trace_method : int32_t {
    METHOD_UNKNOWN  = 0,
    METHOD_DURATION = 1,
    METHOD_COUNT    = 2,
};

// One trace job as the trace manager sets it; travels inside its request.
struct vupaTraceJob {
    int32_t      jobIdx;
    trace_method method;
    int32_t      value;
    char         mco[64];
    char         pttId[64];
    int32_t      protocol; // bit set of trace_protocol
};
static_assert(sizeof(vupaTraceJob) == 144, "vupaTraceJob is a wire layout");
static_assert(__builtin_offsetof(vupaTraceJob, pttId) == 76 && __builtin_offsetof(vupaTraceJob, protocol) == 140);

int ntrace_init(int a, int b);
// Lengths exclude the NUL; texts may be null (taken as empty).
int ntrace_trace(uint32_t mask, struct timeval* now, trace_protocol proto, const char* local, const char* remote,
                 trace_dir dir, const char* brief, uint32_t briefLen, const char* detail, uint32_t detailLen);
