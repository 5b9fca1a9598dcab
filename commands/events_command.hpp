// SPDX-License-Identifier: MIT
#pragma once

int runEvents(int argc, char** argv);
