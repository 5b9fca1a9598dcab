#pragma once

int runResponse(int argc, char** argv);
