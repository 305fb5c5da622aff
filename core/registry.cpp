/*
 * Keeps the table of running threads, with their types, names and parents, on one thread that owns
 * it. Since the table is reached only through messages handled one after another, it needs no
 * lock. Each request passes from the loop in StartThreadRegistry to Handle, which changes or reads
 * the table and fills the reply. Entries stay packed at the front in order of registration, and a
 * thread has to be registered before parents can be added to it.
 */
#include "core/registry.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "core/message_record.h"
#include "core/messages.h"

namespace tremora {
namespace {

struct RegistryEntry {
    uint8_t type = 0;
    char name[kRegistryNameChars + 1] = {};
    ThreadId threadId = 0;
    uint8_t parentCount = 0;
    ThreadId parents[kRegistryMaxParents] = {};
};

struct RegistryTable {
    RegistryEntry entries[kRegistryEntries];
    // Every entry may be in use: 208 channels with their ring buffers, their
    // devices and triggers need more than a one-byte count would allow.
    int count = 0;
};

// Compares without regard to case, for the letters a to z only; other bytes must be equal.
// Reaching the terminator in both names at once means a match.
bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (!x) return true;
    }
}

int FindById(const RegistryTable& t, ThreadId id) {
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].threadId == id) return i;
    return -1;
}

// A null array only counts. Otherwise the caller must provide room for every match, as no capacity
// is checked.
void ListOfType(const RegistryTable& t, uint8_t type, const MessageRecord& request, MessageRecord& reply) {
    ThreadId* array = static_cast<ThreadId*>(request.data);
    uint32_t n = 0;
    for (int i = 0; i < t.count; ++i) {
        if (t.entries[i].type != type) continue;
        if (array) array[n] = t.entries[i].threadId;
        ++n;
    }
    reply.value = n;
}

// Lists the entries that name the requested thread among their parents, each once. The code field
// holds the array's capacity: with room for 2 and three dependents, the reply has code 2 and
// status 0.
void ListDependents(const RegistryTable& t, const MessageRecord& request, MessageRecord& reply) {
    ThreadId* array = static_cast<ThreadId*>(request.data);
    uint16_t stored = 0;
    for (int i = 0; i < t.count; ++i) {
        const RegistryEntry& e = t.entries[i];
        bool depends = false;
        for (int p = 0; p < e.parentCount && !depends; ++p) depends = e.parents[p] == request.threadId;
        if (!depends) continue;
        if (stored >= request.code || !array) {
            reply.status = 0;
            continue;
        }
        array[stored++] = e.threadId;
    }
    reply.code = stored;
}

void Handle(RegistryTable& t, const Message& m, const MessageRecord& request, MessageRecord& reply) {
    switch (m.message) {
        case TM_REGISTRY_CLEAR:
            for (RegistryEntry& e : t.entries) e = RegistryEntry{};
            t.count = 0;
            break;
        case TM_REGISTRY_REGISTER: {
            if (t.count >= kRegistryEntries) {
                reply.status = 0;
                break;
            }
            RegistryEntry& e = t.entries[t.count++];
            e = RegistryEntry{};
            e.type = static_cast<uint8_t>(request.value & 0xFF);
            // Copies a fixed number of bytes, so kRegistryNameChars must not exceed the 256 bytes
            // of the record's text. The next line ends names that fill the field.
            std::memcpy(e.name, request.text, kRegistryNameChars);
            e.name[kRegistryNameChars] = 0;
            e.threadId = request.threadId;
            break;
        }
        case TM_REGISTRY_UNREGISTER: {
            int i = FindById(t, request.threadId);
            if (i < 0) {
                reply.status = 0;
                break;
            }
            // Closes the gap and keeps the order: with 4 entries and i = 1, entries 2 and 3 move
            // to 1 and 2, and slot 3 is cleared. Parent lists of other entries are not touched.
            for (int j = i; j + 1 < t.count; ++j) t.entries[j] = t.entries[j + 1];
            t.entries[t.count - 1] = RegistryEntry{};
            --t.count;
            break;
        }
        case TM_REGISTRY_ADD_PARENT: {
            int i = FindById(t, request.threadId);
            // Refused when the child is unknown or its parent list is full; whether the parent
            // itself is registered is not checked.
            if (i < 0 || t.entries[i].parentCount >= kRegistryMaxParents) {
                reply.status = 0;
                break;
            }
            RegistryEntry& e = t.entries[i];
            e.parents[e.parentCount++] = request.value;
            break;
        }
        case TM_REGISTRY_LIST_DEPENDENTS: ListDependents(t, request, reply); break;
        case TM_REGISTRY_LIST_DEVICES: ListOfType(t, kThreadDevice, request, reply); break;
        case TM_REGISTRY_LIST_RINGBUFFERS: ListOfType(t, kThreadRingBuffer, request, reply); break;
        case TM_REGISTRY_LIST_CHANNELS: ListOfType(t, kThreadChannel, request, reply); break;
        case TM_REGISTRY_LIST_TRIGGERS: ListOfType(t, kThreadNetworkTrigger, request, reply); break;
        case TM_REGISTRY_FIND: {
            reply.value = 0;
            // Status starts as failure here, against the preset of BeginRequest, and becomes 1
            // only on a match. With equal names the earliest registration wins.
            reply.status = 0;
            for (int i = 0; i < t.count; ++i) {
                if (SameName(t.entries[i].name, request.text)) {
                    reply.value = t.entries[i].threadId;
                    reply.status = 1;
                    break;
                }
            }
            break;
        }
        case TM_REGISTRY_COUNT: reply.value = static_cast<uint32_t>(t.count); break;
        case TM_QUIT: PostQuitMessage(); break;
        default: break;
    }
}

}  // namespace

ThreadId StartThreadRegistry() {
    ThreadId id = StartThread([]() {
        auto table = std::make_unique<RegistryTable>();
        Message m;
        MessageRecord request, reply;
        while (GetMessage(m)) {
            if (DispatchMessage(m)) continue;
            BeginRequest(m, request, reply);
            Handle(*table, m, request, reply);
            FinishRequest(m, reply);
        }
    }, "ThreadRegistry");
    // The id is published only once the queue accepts messages, so that requests from other
    // threads are not refused during the start.
    WaitQueueReady(id);
    SetRegistryThread(id);
    return id;
}

void StopThreadRegistry() {
    ThreadId id = RegistryThread();
    if (!id) return;
    PostThreadMessage(id, TM_QUIT, 0, 0);
    // The id is cleared after the thread has ended; a second call then finds 0 and returns.
    WaitThreadGone(id, 10);
    SetRegistryThread(0);
}

}  // namespace tremora
