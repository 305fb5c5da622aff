/*
 * Asks components and the registry for state through blocking requests and returns plain values,
 * where a default (idle health, empty string) stands for no answer.
 */
#include "core/health.h"

#include <cstdio>

#include "core/message_record.h"
#include "core/messages.h"

namespace tremora {

ComponentHealth AskComponentHealth(ThreadId thread) {
    ComponentHealth health;
    MessageRecord record;
    record.data = &health;
    // The component writes straight into the local through record.data; a refused request resets
    // it.
    if (!SyncRequest(thread, TM_GET_HEALTH, record)) health = ComponentHealth{};
    return health;
}

std::vector<ThreadId> ListedThreads(uint8_t (*list)(ThreadId*)) {
    // 256 entries exceed the 255 a uint8_t count can report, so the resize only shrinks.
    std::vector<ThreadId> ids(256);
    ids.resize(list(ids.data()));
    return ids;
}

std::string AskThreadName(ThreadId thread, uint32_t message) {
    MessageRecord record;
    if (!SyncRequest(thread, message, record)) return "";
    return record.text;
}

std::string FormatHealthTime(const TimeStamp& t) {
    if (t.year == 0) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return text;
}

}  // namespace tremora
