// The overload segment of cdh-sim: made in the creator's order with the
// uid-1 rows asked for, then its row changed and its lock exercised from
// stdin commands ("ovld ...").
#pragma once

#include <string>
#include <vector>

class BkWorld;

// "none", "bcm", "lock" or "both"; false for any other word.
bool cdhOvldRows(const std::string& word, int* rows);
// Attach as creator, mark, lay out, make the rows, complete. False with
// the reason; a segment that existed already is refused.
bool cdhOvldMake(BkWorld* world, int rows, std::string* why);
// The answer line of one "ovld" command (w[0] is "ovld").
std::string cdhOvldCommand(const std::vector<std::string>& w);
// Detach; the creator's handler removes the segment.
void cdhOvldDrop();
