#pragma once

int runEvents(int argc, char** argv);
