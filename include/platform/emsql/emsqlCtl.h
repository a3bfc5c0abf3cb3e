// Test control of the embedded-SQL runtime stand-in: hosts going away and
// coming back, and the log of the statements it was given.
#pragma once

#include <string>
#include <vector>

struct EmsqlLogEnt {
    int         kind;
    std::string conn;
    std::string file; // database file of the connection, "" when none
    std::string sql;  // statement text; for CONNECT the options text
    int         sqlinfo;
    std::string stmtName;
    std::string curName;
};

// The database file that host and port select.
std::string emsqlCtlDbFile(const char* host, unsigned port);
// Creates an empty database file for host and port (with its catalogue).
bool emsqlCtlCreateDb(const char* host, unsigned port);
// Down: the host's marker file exists and the host refuses connections.
void emsqlCtlSetDown(const char* host, unsigned port, bool down);

// The text V$DATABASE gives as DB_SIGNATURE for that database file.
bool emsqlCtlSetSignature(const char* host, unsigned port, const char* signature);
// The query timeout last set on a connection, -1 when none.
int emsqlCtlQueryTimeout(const char* conn);
// The busy timeout of an open connection in ms, -1 when none.
int emsqlCtlBusyTimeout(const char* conn);
// Called on the waiting thread each time a statement waits for another
// client's lock, before it sleeps; null removes it.
void emsqlCtlSetBusyHook(void (*fn)(void* arg), void* arg);

const std::vector<EmsqlLogEnt>& emsqlCtlLog();
void                            emsqlCtlLogReset();
// Drops every connection without a statement (between tests).
void emsqlCtlReset();
