/*
 * Hands the arguments and output streams to RunDigitizerProgram and returns its status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "digitizer/simulator.h"

int main(int argc, char** argv) {
    return tremora::digitizer::RunDigitizerProgram(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
