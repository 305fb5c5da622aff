#include <cstdio>
#include <string>
#include <vector>

#include "devices/filestream/tfs_writer.h"

int main(int argc, char** argv) {
    return tremora::RunTfsWriter(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
}
