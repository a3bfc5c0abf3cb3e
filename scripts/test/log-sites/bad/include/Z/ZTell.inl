// An inline file is a header as any other.
#include <cstdio>

inline void zTell(const char* text) { fprintf(stderr, "%s", text); }  // bad
inline void zNode(const char* text) { ULOG_NODE(LOG_MIN, MOD_APP, "Z", "%s", text); }  // bad
