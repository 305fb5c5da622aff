// Remote-control commands as a client's bytes arrive, cut at every length.
#include <cstddef>
#include <cstdint>

#include "shell/remote_control.h"

using namespace tremora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RemoteCommand command;
    RemoteParse whole = ParseRemoteCommand(data, size, command);
    if (command.words.size() > kMaxRemoteWords) __builtin_trap();
    for (const std::string& w : command.words)
        if (w.size() > kMaxRemoteWordBytes) __builtin_trap();
    // A command complete in fewer bytes stays complete with more.
    for (size_t n = 0; n < size && n < 64; ++n)
        if (ParseRemoteCommand(data, n, command) == RemoteParse::Complete && whole != RemoteParse::Complete)
            __builtin_trap();
    return 0;
}
