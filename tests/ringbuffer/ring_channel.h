#pragma once
// A stand-in for a channel thread: it owns a block memory laid out like a
// channel's, writes blocks into it and hands them to a real ring buffer
// through its block writer, remembering every sample it delivered. The
// test's own thread is the channel (the ring buffer's parent) and the
// subscriber of its publications.
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "core/forms.h"
#include "core/message_record.h"
#include "core/messages.h"
#include "platform/clock.h"
#include "ringbuffer/ring_files.h"
#include "ringbuffer/ringbuffer_thread.h"
#include "tests/ringbuffer/ring_test_util.h"

namespace tremora {

constexpr size_t kTestBlockHeader = 43;

// The block header as the device framework lays it out.
inline void PutBlockHeader(uint8_t* slot, uint32_t index, const TimeStamp& time, uint8_t quality,
                           uint32_t discontinuity) {
    std::memset(slot, 0, kTestBlockHeader);
    PutLE32(slot, index);
    EncodeTimeStamp(time, slot + 4);
    slot[20] = quality;
    PutLE32(slot + 25, discontinuity);
}

// Samples that differ from block to block and reach beyond 16 bits.
inline int32_t TestSample(uint32_t n) { return static_cast<int32_t>((n * 7919u) % 200001u) - 100000; }

struct Publication {
    uint32_t message;
    uint32_t fileNumber;  // 0 for the messages that carry none
};

class RingChannel {
public:
    RingChannel(const std::string& channelDir, const std::string& ringDir, uint8_t number = 1,
                uint16_t blockDuration = 60000, uint16_t samplesPerBlock = 600) {
        self_ = AdoptCurrentThread();
        start.channelThread = self_;
        start.channelDir = channelDir;
        start.ringDir = ringDir;
        start.deviceChannel = 1;
        start.channelNumber = number;
        start.networkName = "Test network";
        start.station = "XYZ";
        start.component = "S  Z";
        start.blockDuration = blockDuration;
        start.samplesPerBlock = samplesPerBlock;
        start.slotSize = static_cast<uint16_t>(kTestBlockHeader + 4u * samplesPerBlock);
        start.sampleRate = static_cast<uint16_t>(samplesPerBlock * 1000u / blockDuration);
        start.slotCount = 256;
        memory_.assign(size_t(start.slotCount) * start.slotSize, 0);
        start.blockMemory = memory_.data();
        CreateDirectoryTree(channelDir);
        CreateDirectoryTree(ringDir);
        nextTime = MakeTime(2003, 1, 15, 12, 30, 45, 120);
    }
    ~RingChannel() { Quit(); }

    ThreadId Start() {
        ring = StartRingBufferThread(start, &writer_);
        for (uint32_t m : {TM_RB_DATA_WRITTEN, TM_RB_NEW_FILE, TM_RB_FILE_DONE, TM_RB_HALTED})
            Subscribe(m, ring, self_, 0);
        return ring;
    }

    // Creates the ring through the editor, as the channel administration does.
    uint32_t CreateRing(const std::vector<std::string>& choices, uint16_t* code = nullptr) {
        SetEditorRunner([choices](Form& form) {
            std::string error;
            FormRefusal refusal;
            if (!ApplyAssignments(form, choices, error) || !form.Accept(refusal)) return EditorResult::Cancelled;
            return EditorResult::Ok;
        });
        MessageRecord record;
        uint32_t status = SyncRequest(ring, TM_CONFIGURE, record);
        if (code) *code = record.code;
        SetEditorRunner(nullptr);
        return status;
    }

    // Writes the next block into the memory and posts it.
    void Block(uint32_t discontinuity = 0, uint8_t quality = 2) {
        uint32_t slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % start.slotCount;
        uint8_t* p = memory_.data() + size_t(slot) * start.slotSize;
        PutBlockHeader(p, slot, nextTime, quality, discontinuity);
        for (uint32_t i = 0; i < start.samplesPerBlock; ++i) {
            int32_t v = TestSample(static_cast<uint32_t>(delivered.size()));
            PutLE32(p + kTestBlockHeader + 4 * i, static_cast<uint32_t>(v));
            delivered.push_back(v);
        }
        blockTimes.push_back(nextTime);
        writer_(slot);
        AddSeconds(nextTime, start.blockDuration * 0.001);
    }
    void Deliver(uint32_t blocks) {
        for (uint32_t i = 0; i < blocks; ++i) Block();
    }

    // Returns once the ring's thread has handled everything posted to it so far.
    void Sync() {
        MessageRecord record;
        SyncRequest(ring, TM_PING, record);
    }
    uint32_t Request(uint32_t message) {
        MessageRecord record;
        uint32_t status = SyncRequest(ring, message, record);
        Sync();
        return status;
    }
    std::string FileName() {
        MessageRecord record;
        SyncRequest(ring, TM_GET_FILE_NAME, record);
        return record.text;
    }
    // Every publication received so far, oldest first.
    std::vector<Publication> Published() {
        Message m;
        while (PeekMessage(m))
            if (Publisher(m) == ring) published_.push_back({m.message, RingFileNumber(m)});
        return published_;
    }
    std::vector<uintptr_t> Published(uint32_t message) {
        std::vector<uintptr_t> values;
        for (const Publication& p : Published())
            if (p.message == message) values.push_back(p.fileNumber);
        return values;
    }
    void Quit() {
        if (!ring) return;
        PostThreadMessage(ring, TM_QUIT, 0, 0);
        WaitThreadGone(ring, 5);
        ring = 0;
    }

    RingBufferStartInfo start;
    ThreadId ring = 0;
    TimeStamp nextTime;
    std::vector<int32_t> delivered;
    std::vector<TimeStamp> blockTimes;

private:
    ThreadId self_ = 0;
    RingBlockWriter writer_;
    std::vector<uint8_t> memory_;
    uint32_t nextSlot_ = 0;
    std::vector<Publication> published_;
};

// A finished or interrupted data file, read back from the disk.
struct RingFileContent {
    bool framed = false;  // every length field where it belongs
    std::string record1, record3, channelHeader;
    std::vector<int32_t> samples;
};

inline RingFileContent ReadRingFile(const std::string& path, uint8_t bytesPerSample) {
    RingFileContent c;
    std::vector<uint8_t> b = FileBytes(path);
    if (b.size() < kRingFileOverhead) return c;
    bool ok = true;
    for (int k = 0; k < 12; ++k)
        ok = ok && GetLE32(&b[k * 88]) == 80 && GetLE32(&b[k * 88 + 84]) == 80;
    ok = ok && GetLE32(&b[1056]) == 1040 && GetLE32(&b[2100]) == 1040;
    uint32_t length = GetLE32(&b[2104]);
    ok = ok && 2108u + length + 4 <= b.size() && GetLE32(&b[2108 + length]) == length;
    c.framed = ok;
    c.record1.assign(b.begin() + 4, b.begin() + 84);
    c.record3.assign(b.begin() + 180, b.begin() + 260);
    c.channelHeader.assign(b.begin() + 1060, b.begin() + 2100);
    if (!ok) return c;
    for (uint32_t i = 0; i < length / bytesPerSample; ++i) {
        const uint8_t* p = &b[2108 + i * bytesPerSample];
        c.samples.push_back(bytesPerSample == 2 ? GetLE16s(p) : GetLE32s(p));
    }
    return c;
}

}  // namespace tremora
