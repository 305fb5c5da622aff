/*
 * Fills the fixed-width texts of a progress record and turns progress messages into posted window
 * messages or terminal output. A sink keeps what it needs between calls: the window handle, or a
 * shared TerminalBar with position and range. The installed display lives in a global behind a
 * mutex. An opening or a reset has to come before the steps, because it sets the range they count
 * towards.
 */
#include "ringbuffer/progress.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/byteorder.h"
#include "core/messages.h"

namespace tremora {

template <size_t N>
static void Put(char (&field)[N], const std::string& text) {
    PutTerminatedText(reinterpret_cast<uint8_t*>(field), N, text);
}

void SetProgressTitle(ProgressRecord& record, const std::string& title) { Put(record.title, title); }

void SetProgressLines(ProgressRecord& record, const std::string& line1, const std::string& line2,
                      const std::string& line3) {
    Put(record.line1, line1);
    Put(record.line2, line2);
    Put(record.line3, line3);
}

ProgressSink WindowProgressSink(WindowHandle window) {
    return [window](uint32_t message, const ProgressRecord& record) {
        uint32_t posted = message == kProgressOpen ? TM_PROGRESS_RESET : message;
        // A posted message is handled later, so it needs its own copy of the record. A successful
        // post hands the copy over; after a failed one it is still owned here and must be deleted.
        auto* copy = new ProgressRecord(record);
        if (!PostWindowMessage(window, posted, 0, reinterpret_cast<uintptr_t>(copy))) delete copy;
    };
}

namespace {

struct TerminalBar {
    FILE* out = nullptr;
    bool terminal = false;
    unsigned position = 0;
    unsigned range = 0;
    unsigned lastTenth = 0;

    void Draw() {
        unsigned width = 40;
        // A range of 0 gives an empty bar instead of a division by zero. Position 3 of 10 fills 3
        // * 40 / 10 = 12 places.
        unsigned filled = range ? std::min(width, position * width / range) : 0;
        std::string bar(filled, '#');
        bar.append(width - filled, '.');
        std::fprintf(out, "\r[%s] %u/%u", bar.c_str(), position, range);
        std::fflush(out);
    }

    void Lines(const ProgressRecord& r) {
        // A drawn bar has no line end, so the texts would otherwise start right behind it.
        if (terminal && position) std::fputc('\n', out);
        for (const char* line : {r.line1, r.line2, r.line3}) {
            std::string text = line;
            if (text.find_first_not_of(' ') != std::string::npos) std::fprintf(out, "%s\n", text.c_str());
        }
        if (terminal) Draw();
    }

    void Handle(uint32_t message, const ProgressRecord& r) {
        switch (message) {
            case kProgressOpen:
                std::fprintf(out, "%s\n", r.title);
                position = 0;
                range = r.range;
                Lines(r);
                break;
            case TM_PROGRESS_TEXT:
                Lines(r);
                break;
            case TM_PROGRESS_RESET:
                position = 0;
                range = r.range;
                if (terminal) Draw();
                break;
            case TM_PROGRESS_STEP:
                position = std::min(range, position + (r.step ? r.step : 1u));
                if (terminal) {
                    Draw();
                } else if (range && position * 10 / range > lastTenth) {
                    // Counting from tenth 0 with a range of 32, the first line comes at position
                    // 4: 40 / 32 is 1, while 30 / 32 is still 0.
                    lastTenth = position * 10 / range;
                    std::fprintf(out, "%u/%u\n", position, range);
                }
                break;
            case TM_PROGRESS_CLOSE:
                if (terminal) std::fputc('\n', out);
                std::fflush(out);
                break;
        }
    }
};

std::mutex g_displayMutex;
ProgressSink g_display;

}  // namespace

ProgressSink TerminalProgressSink(FILE* out) {
    // Copying a std::function copies its callable, so the bar is shared: each copy of the sink
    // goes on from the same position.
    auto bar = std::make_shared<TerminalBar>();
    bar->out = out;
    bar->terminal = ::isatty(::fileno(out)) != 0;
    return [bar](uint32_t message, const ProgressRecord& record) { bar->Handle(message, record); };
}

void SetProgressDisplay(ProgressSink sink) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_display = std::move(sink);
}

ProgressSink ProgressDisplay() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    // Returned as a copy, so the display runs without the mutex held and a later
    // SetProgressDisplay does not disturb it.
    if (g_display) return g_display;
    // Headless administration at a terminal (adding a channel) still shows its progress.
    if (::isatty(STDERR_FILENO)) return TerminalProgressSink(stderr);
    return nullptr;
}

}  // namespace tremora
