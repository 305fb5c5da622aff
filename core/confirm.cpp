/*
 * Gates a data-changing command: a preset yes passes at once, an interactive user is asked, and in
 * the remaining cases the command is refused.
 */
#include "core/confirm.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace tremora {
namespace {

std::atomic<bool> g_assumeYes{false};

}  // namespace

void SetAssumeYes(bool yes) { g_assumeYes = yes; }

bool ConfirmDataChange(const std::string& command, const std::string& consequence) {
    if (g_assumeYes) return true;
    // Both must be terminals, because the question goes out on standard error and the answer comes
    // from standard input. End of input counts as no.
    if (::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "%s %s.\nGo on? [y/N] ", command.c_str(), consequence.c_str());
        std::fflush(stderr);
        std::string answer;
        if (std::getline(std::cin, answer) && (answer == "y" || answer == "Y" || answer == "yes")) return true;
        std::fprintf(stderr, "tremora config: nothing was changed.\n");
        return false;
    }
    std::fprintf(stderr, "tremora config: %s %s. Nothing was changed; add --yes to do it.\n", command.c_str(),
                 consequence.c_str());
    return false;
}

}  // namespace tremora
