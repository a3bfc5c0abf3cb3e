// A file of any name that a source includes is read with it.
#include "Rows.def"

void table(const char* text) { rowsTell(text); }
