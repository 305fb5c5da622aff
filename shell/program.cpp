#include "shell/program.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tremora {

int RunTremora(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--version") {
            std::printf("tremora %s\n", TREMORA_VERSION);
            return 0;
        }
    }
    std::printf("tremora: not ready yet\n");
    return 0;
}

}  // namespace tremora
