// SPDX-License-Identifier: MIT
// `nqhost validate`: runs the checks on module libraries and reports.
#pragma once

int runValidate(int argc, char** argv);
