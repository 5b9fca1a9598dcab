// SPDX-License-Identifier: MIT
#pragma once

int runRender(int argc, char** argv);
