#pragma once

int runRender(int argc, char** argv);
