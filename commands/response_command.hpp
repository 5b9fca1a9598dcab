// SPDX-License-Identifier: MIT
#pragma once

int runResponse(int argc, char** argv);
