#pragma once
// Control from another program: a Unix stream socket <ProgDir>/tremora.sock,
// mode 0600. A client sends 8 bytes (u32 reply id, u32 command code, little-
// endian); the station answers with one little-endian u32 (TM_REMOTE_DONE,
// TM_REMOTE_STOPPED, TM_REMOTE_RUNNING) or, for the text commands, with text,
// or closes the connection without an answer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "shell/frame.h"

namespace tremora {

std::string RemoteSocketPath(const std::string& progDir);

// One received command, handed to the frame; the frame answers on the
// connection and closes it.
struct RemoteCommand {
    uint32_t replyId = 0;
    uint32_t code = 0;
    std::vector<std::string> words;  // extra words of the headless commands
    int connection = -1;
};

// The listener thread posts each command to the frame window as kFrameRemote
// with a heap RemoteCommand that the frame deletes; a failed post leaves it to
// the caller.
inline bool PostRemoteCommand(WindowHandle frame, RemoteCommand* command) {
    return PostWindowMessage(frame, kFrameRemote, 0, reinterpret_cast<uintptr_t>(command));
}
inline RemoteCommand* PostedRemoteCommand(const Message& m) { return reinterpret_cast<RemoteCommand*>(m.lParam); }
bool StartRemoteControl(const std::string& progDir, WindowHandle frame, std::string& error);
void StopRemoteControl();

void AnswerRemote(RemoteCommand& command, uint32_t reply);
void AnswerRemoteText(RemoteCommand& command, const std::string& text);
// The answer of the headless commands (backup, event-start, event-stop and
// health): a u32 code, then the text.
constexpr uint32_t kRemoteCarriedOut = 0;
constexpr uint32_t kRemoteRefused = 1;
void AnswerRemoteCoded(RemoteCommand& command, uint32_t code, const std::string& text);
// The commands that carry words after their 8 bytes.
bool RemoteCommandHasWords(uint32_t code);
// A command from the bytes a client has sent so far: more are needed, it is
// whole (bytes after it are ignored), or it can never be one (too many or too
// long words).
enum class RemoteParse { Incomplete, Complete, Invalid };
constexpr uint32_t kMaxRemoteWords = 16;
constexpr uint32_t kMaxRemoteWordBytes = 4096;
RemoteParse ParseRemoteCommand(const uint8_t* bytes, size_t size, RemoteCommand& command);
void CloseRemote(RemoteCommand& command);

// Client side (tremora-ctl and tests): sends a command and reads the answer.
// Returns false with an error text when the station cannot be reached.
struct RemoteAnswer {
    bool answered = false;  // false: the station closed without an answer
    uint32_t reply = 0;     // the reply, or the code of a coded answer
    std::string text;
};
enum class AnswerKind { Reply, Text, Coded };
bool SendRemoteCommand(const std::string& socketPath, uint32_t code, const std::vector<std::string>& words,
                       AnswerKind kind, RemoteAnswer& answer, std::string& error);
// Sends raw bytes (tests: short payloads).
bool SendRemoteBytes(const std::string& socketPath, const std::string& bytes, RemoteAnswer& answer,
                     std::string& error);

}  // namespace tremora
