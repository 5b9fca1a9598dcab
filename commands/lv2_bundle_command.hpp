// SPDX-License-Identifier: MIT
#pragma once

int runLv2Bundle(int argc, char** argv);
