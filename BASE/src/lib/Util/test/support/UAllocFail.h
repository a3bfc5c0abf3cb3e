// Makes one later nothrow allocation of a test binary fail, so that the
// refusal paths of containers and stores can be reached. One source file of
// the program includes UAllocFailHooks.h, which replaces nothrow new.
#pragma once

// The (n+1)-th nothrow new from now returns null; later ones succeed again.
void uTestFailNothrowNewAfter(int n);
// Whether the armed failure has not happened yet.
bool uTestNothrowNewArmed();
// Whether the armed failure has not happened yet; disarms it.
bool uTestDisarmNothrowNew();
// Nothrow news of the program so far.
long uTestNothrowNews();
