// SPDX-License-Identifier: MIT
#pragma once

int runInfo(int argc, char** argv);
