// SPDX-License-Identifier: MIT
// The check functions, one per id; the registry ties them to ids and levels.
#pragma once

#include "check.hpp"

class Rig;

// A short life of one instance touching every entry: defaults at 44.1 kHz, blocks
// of 64, every pin through every state, then close.
void exerciseInstance(Rig& rig);

void checkLibraryLoad(CheckContext& context);
void checkLibraryExports(CheckContext& context);
void checkLibraryImports(CheckContext& context);
void checkLibrarySilent(CheckContext& context);

void checkDescribeIndexZero(CheckContext& context);
void checkDescribeOtherIndices(CheckContext& context);
void checkMakeRefused(CheckContext& context);
void checkRecordWords(CheckContext& context);
void checkProcessFunctionInfo(CheckContext& context);

void checkPinDescriptions(CheckContext& context);
void checkPinTexts(CheckContext& context);
void checkAutoDuplicate(CheckContext& context);
void checkPinCounts(CheckContext& context);

void checkLifecycleBasic(CheckContext& context);
void checkLifecycleDefaults(CheckContext& context);
void checkLifecycleRepeat(CheckContext& context);
void checkLifecycleInterleaved(CheckContext& context);
void checkUnknownOpcodes(CheckContext& context);

void checkProcessMatrix(CheckContext& context);
void checkProcessRanges(CheckContext& context);
void checkDeterminism(CheckContext& context);
void checkBlockSplit(CheckContext& context);
void checkProcessSwitching(CheckContext& context);
void checkSleep(CheckContext& context);
void checkLongDecay(CheckContext& context);

void checkEventsPinStates(CheckContext& context);
void checkOutputStates(CheckContext& context);
void checkEventsInvalid(CheckContext& context);
void checkRequests(CheckContext& context);

void checkHostControlState(CheckContext& context);
