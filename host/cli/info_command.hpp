#pragma once

int runInfo(int argc, char** argv);
