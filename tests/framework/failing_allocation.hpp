// Replaces the array allocation functions of a test program, so that a test can
// make the next nothrow array allocations fail and can count the arrays still live.
#pragma once

void failNextArrayAllocations(int count);
int liveArrayAllocations();
