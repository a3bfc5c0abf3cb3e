// Inside the header helpers. Not installed.
#pragma once

// Drops the getters' codec state and arena, so that the next getter makes
// them again; for tests.
void bcmSipMsgFrameReset();
