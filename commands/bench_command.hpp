// SPDX-License-Identifier: MIT
// nqhost bench: the cost of one instance of any module of this interface.
#pragma once

int runBench(int argc, char** argv);
