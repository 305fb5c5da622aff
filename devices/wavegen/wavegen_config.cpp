/*
 * Maps the generator's 27-byte record to a struct and to an editor form, through one table of
 * record offsets and one of form rows. Both tables describe a channel's settings once and repeat
 * them for all four. A form is filled from a decoded record and stored back through the same two
 * tables.
 */
#include <string>

#include "devices/framework/record_editor.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {
namespace {

const RecordLayout<WaveGenConfig>& Layout() {
    using C = WaveGenConfig;
    using Channel = WaveGenChannel;
    // Each channel takes six bytes after the first three: 3 + 4 x 6 = 27. The second channel's
    // frequency is thus at 9 and the fourth's length at 25. The type and channel count have no
    // names here, and no row edits them.
    static const RecordLayout<C> layout{kWaveGenCnfSize, false, {
        {0, FieldCodec::LE16, 0, &C::type},
        {2, FieldCodec::U8, 0, &C::channels},
        {3, FieldCodec::LE16, 0, Each<&C::channel, &Channel::frequency>(kWaveGenChannels, 6), "frequency"},
        {5, FieldCodec::LE16, 0, Each<&C::channel, &Channel::interval>(kWaveGenChannels, 6), "interval"},
        {7, FieldCodec::LE16, 0, Each<&C::channel, &Channel::length>(kWaveGenChannels, 6), "length"},
    }};
    return layout;
}

// One group of three per channel: "frequency1", "interval1", "length1", "frequency2", ...
const std::vector<EditorRow>& Rows() {
    const std::string channel = " Channel {n} ";
    static const std::vector<EditorRow> rows = {
        {.key = "device", .kind = EditorKind::Note, .text = kWaveGenName},
        {.key = "description", .kind = EditorKind::Note,
         .text = "This device generates synthetic sine-waves in 4 channels."},
        {.key = "frequency", .label = "Wave Frequency:", .kind = EditorKind::NumberRange, .first = 1, .last = 30,
         .group = channel, .after = "hz."},
        {.key = "interval", .label = "Simulate event every", .kind = EditorKind::NumberRange, .first = 0, .last = 120,
         .step = 10, .group = channel, .after = "second."},
        {.key = "length", .label = "Each event should last for", .kind = EditorKind::NumberRange, .first = 1,
         .last = 10, .group = channel, .after = "seconds."},
    };
    return rows;
}

}  // namespace

WaveGenConfig DefaultWaveGenConfig() {
    WaveGenConfig config;
    // Gives 1, 2, 3 and 4, where the struct alone would give every channel 1. The interval stays
    // 0, so no events are simulated by default.
    for (int n = 0; n < kWaveGenChannels; ++n) config.channel[n].frequency = static_cast<uint16_t>(n + 1);
    return config;
}

void EncodeWaveGenCnf(const WaveGenConfig& config, uint8_t* record) { EncodeRecord(Layout(), config, record); }
WaveGenConfig DecodeWaveGenCnf(const uint8_t* record) { return DecodeRecord(Layout(), record); }

void WaveGenDefaults(uint8_t* record) { EncodeWaveGenCnf(DefaultWaveGenConfig(), record); }

Form WaveGenEditorForm(const uint8_t* record) { return RecordEditorForm(Layout(), Rows(), DecodeWaveGenCnf(record)); }

void WaveGenStoreForm(const Form& form, uint8_t* record) { StoreFormInRecord(Layout(), Rows(), form, record); }

}  // namespace tremora
