#pragma once
// The event writer: a short-lived thread per event that waits until the span
// has been recorded, reads the dump channels' blocks out of their block
// memories, writes the waveform file and the S-file and may start the event
// command. Several may run at once; nobody waits for one except the manual
// event.
#include <string>

#include "platform/runtime.h"
#include "trigger/event_request.h"

namespace tremora {

// What a writer did, for a caller that waits for it.
struct EventWriterResult {
    bool dumped = false;  // the event file and the S-file were written
    std::string eventPath;
    std::string sfilePath;
};

// Starts a writer on the request. A request with ownedByWriter 1 is a heap
// block that the writer deletes; otherwise it must stay unchanged until the
// writer has copied it (the writer copies it first thing). Returns the
// writer's thread id. A result, when given, is filled before the writer ends.
ThreadId StartEventWriter(EventRequest* request, EventWriterResult* result = nullptr);

// The writer's work on the calling thread (the thread body).
void WriteEvent(EventRequest* request, EventWriterResult* result);

}  // namespace tremora
