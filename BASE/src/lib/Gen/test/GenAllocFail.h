// Makes one later nothrow allocation of this test binary fail, so that the
// containers' refusal paths can be reached.
#pragma once

// The (n+1)-th nothrow new from now returns null; later ones succeed again.
void genTestFailNothrowNewAfter(int n);
// Whether the armed failure has not happened yet; disarms it.
bool genTestDisarmNothrowNew();
