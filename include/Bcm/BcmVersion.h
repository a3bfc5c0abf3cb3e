// The release and build-time texts of a call-model process: the version it
// reports to the configuration store and prints on request.
#pragma once

#include "BASE/Com/ComType.h"

constexpr xc8 BCM_RELEASE[] = "VESKA_IMS_V1.3.0";

// The build's date and time joined without a separator ("Dec 14 202607:05:41"),
// from SOURCE_DATE_EPOCH (UTC) when the build set it, else from the compiler.
const xc8* bcmBuildTime();
// The same moment as the date command prints it ("Mon Dec 14 07:05:41 UTC 2026").
const xc8* bcmBuildDate();
