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
};

// The database file that host and port select.
std::string emsqlCtlDbFile(const char* host, unsigned port);
// Creates an empty database file for host and port (with its catalogue).
bool emsqlCtlCreateDb(const char* host, unsigned port);
// Down: the host's marker file exists and the host refuses connections.
void emsqlCtlSetDown(const char* host, unsigned port, bool down);

const std::vector<EmsqlLogEnt>& emsqlCtlLog();
void                            emsqlCtlLogReset();
// Drops every connection without a statement (between tests).
void emsqlCtlReset();
