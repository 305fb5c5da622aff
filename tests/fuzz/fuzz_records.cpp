// Every fixed-size binary record and status file the station reads from
// disk; the first byte picks the record. Each is decoded, re-encoded and
// decoded again (a decoded record must survive its own encoding), and the
// values the station derives from it are computed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channels/channel_config.h"
#include "core/timestamp.h"
#include "core/window_placement.h"
#include "devices/filestream/filestream_config.h"
#include "devices/filestream/tfs_format.h"
#include "devices/framework/sample_block.h"
#include "devices/gsbu/gsbu.h"
#include "devices/wavegen/wavegen.h"
#include "ringbuffer/backup.h"
#include "ringbuffer/ring_files.h"
#include "trigger/triggerset.h"

using namespace tremora;

namespace {

// Sends the bytes after the selector through one record's decoder and, where the case has an
// encoder, checks that encoding loses nothing. RoundTrip decodes the input, encodes the result,
// then decodes and encodes that once more; the two encodings must be identical. The input itself
// is not compared, since arbitrary bytes need not be what the encoder would write. A mismatch
// traps, which the fuzzer reports as a crash. Some cases go on to call functions that work on the
// decoded values.
template <typename Record, size_t Size>
void RoundTrip(const uint8_t* in, Record (*decode)(const uint8_t*), void (*encode)(const Record&, uint8_t*)) {
    Record first = decode(in);
    std::vector<uint8_t> bytes(Size), again(Size);
    encode(first, bytes.data());
    encode(decode(bytes.data()), again.data());
    if (bytes != again) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Twelve cases: a first byte of 14 picks case 2.
    const uint8_t which = data[0] % 12;
    std::vector<uint8_t> record(data + 1, data + size);
    record.resize(4096);  // every record is shorter; a short input reads zeros
    const uint8_t* in = record.data();
    switch (which) {
        case 0: {
            RoundTrip<ChannelConfig, kChannelCnfSize>(in, DecodeChannelConfig, EncodeChannelConfig);
            ChannelConfigIsSound(in);
            break;
        }
        case 1: RoundTrip<TriggerSet, kTriggerSetFileSize>(in, DecodeTriggerSet, EncodeTriggerSet); break;
        case 2: {
            RoundTrip<RingBufferConfig, kRingBufferConfigSize>(in, DecodeRingBufferConfig, EncodeRingBufferConfig);
            RingBufferConfig c = DecodeRingBufferConfig(in);
            // The geometry is computed only for choices that pass the validity test.
            if (RingChoicesValid(c)) {
                // Two 16-bit values, low byte first: 0x34 then 0x12 reads as 0x1234.
                ComputeRingGeometry(uint16_t(in[30] | in[31] << 8), uint16_t(in[32] | in[33] << 8), c);
                NextRingFile(c.fileCount, c.fileCount);
            }
            break;
        }
        case 3: RoundTrip<RingBufferStatus, kRingBufferStatusSize>(in, DecodeRingBufferStatus, EncodeRingBufferStatus); break;
        case 4: RoundTrip<WindowPlacement, kWindowPlacementSize>(in, DecodeWindowPlacement, EncodeWindowPlacement); break;
        // Decoded only; there is no encoding to compare with.
        case 5: {
            uint32_t count;
            TimeStamp last;
            DecodeBackupHeader(in, count, last);
            break;
        }
        case 6: RoundTrip<GsbuConfig, kGsbuCnfSize>(in, DecodeGsbuCnf, EncodeGsbuCnf); break;
        case 7: RoundTrip<WaveGenConfig, kWaveGenCnfSize>(in, DecodeWaveGenCnf, EncodeWaveGenCnf); break;
        case 8: {
            RoundTrip<FileStreamConfig, kFileStreamConfigSize>(in, DecodeFileStreamConfig, EncodeFileStreamConfig);
            FileStreamDeviceName(DecodeFileStreamConfig(in).directory);
            FileStreamSettingsLines(DecodeFileStreamConfig(in));
            break;
        }
        case 9: RoundTrip<TfsStatus, kTfsStatusSize>(in, DecodeTfsStatus, EncodeTfsStatus); break;
        case 10: {
            SampleBlock block = DecodeSampleBlockHeader(in);
            uint8_t out[kSampleBlockHeaderSize];
            EncodeSampleBlockHeader(block, out);
            // Bytes 4 to 19 are compared and nothing else, so the other header fields may come
            // back changed.
            if (std::memcmp(out + 4, in + 4, 16) != 0) __builtin_trap();  // the time stamp as it came
            break;
        }
        case 11: {
            TimeStamp t = DecodeTimeStamp(in);
            TimeStamp u = t;
            // The four bytes after the time stamp form a signed step, low byte first: four times
            // 0xFF is -1 second, and the reach is about 68 years either way. The top byte is made
            // unsigned before the shift, as 255 << 24 does not fit an int.
            AddSeconds(u, double(int32_t(in[16] | in[17] << 8 | in[18] << 16 | uint32_t(in[19]) << 24)));
            TimeDiff(t, u);
            DayOfYear(t);
            FormatTimeOfDay(t);
            break;
        }
    }
    return 0;
}
