// SPDX-License-Identifier: MIT
#pragma once

int runCompare(int argc, char** argv);
