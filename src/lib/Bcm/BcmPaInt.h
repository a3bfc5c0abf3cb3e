// Inside the announcement player: the table's opening and, for tests, its
// closing.
#pragma once

#include "BASE/Com/ComType.h"

// Opens the segment of key for clustNum of the own clusters with rows rows
// each (instance 0 creates and lays it out, the others wait for the layout)
// and stores the table object in BcmMain::mPaMgr.
Boolean bcmPaOpenTbl(const char* fn, xui32 key, xui32 clustNum, xui32 rows);
// Deletes the table object and detaches the segment, which stays.
void    bcmPaCloseTbl();
// Registers the two request messages and installs the announcement BCSM.
Boolean bcmPaRegister(const char* fn);
