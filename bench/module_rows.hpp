// SPDX-License-Identifier: MIT
// Registers the rows that load the built module libraries; a library that is not
// there leaves its rows out with a note on stderr.
#pragma once

void registerModuleRows();
