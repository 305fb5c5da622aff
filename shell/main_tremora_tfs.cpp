/*
 * Hands the arguments and standard streams to RunTfsWriter and returns its status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "shell/tfs_command.h"

int main(int argc, char** argv) {
    return tremora::RunTfsWriter(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
}
