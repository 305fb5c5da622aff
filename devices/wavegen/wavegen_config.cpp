#include <string>

#include "core/byteorder.h"
#include "devices/framework/device_editor.h"
#include "devices/wavegen/wavegen.h"

namespace tremora {

WaveGenConfig DefaultWaveGenConfig() {
    WaveGenConfig config;
    for (int n = 0; n < kWaveGenChannels; ++n) config.channel[n].frequency = static_cast<uint16_t>(n + 1);
    return config;
}

void EncodeWaveGenCnf(const WaveGenConfig& config, uint8_t* record) {
    PutLE16(record + 0, config.type);
    record[2] = config.channels;
    for (int n = 0; n < kWaveGenChannels; ++n) {
        uint8_t* p = record + 3 + 6 * n;
        PutLE16(p + 0, config.channel[n].frequency);
        PutLE16(p + 2, config.channel[n].interval);
        PutLE16(p + 4, config.channel[n].length);
    }
}

WaveGenConfig DecodeWaveGenCnf(const uint8_t* record) {
    WaveGenConfig config;
    config.type = GetLE16(record + 0);
    config.channels = record[2];
    for (int n = 0; n < kWaveGenChannels; ++n) {
        const uint8_t* p = record + 3 + 6 * n;
        config.channel[n].frequency = GetLE16(p + 0);
        config.channel[n].interval = GetLE16(p + 2);
        config.channel[n].length = GetLE16(p + 4);
    }
    return config;
}

void WaveGenDefaults(uint8_t* record) { EncodeWaveGenCnf(DefaultWaveGenConfig(), record); }

namespace {
std::string FieldId(const char* what, int n) { return what + std::to_string(n + 1); }
}  // namespace

Form WaveGenEditorForm(const uint8_t* record) {
    WaveGenConfig config = DecodeWaveGenCnf(record);
    Form form;
    form.title = " Device configuration";
    form.fields.push_back(ReadOnlyField("device", "", kWaveGenName));
    form.fields.push_back(
        ReadOnlyField("description", "", "This device generates synthetic sine-waves in 4 channels."));
    for (int n = 0; n < kWaveGenChannels; ++n) {
        std::string group = " Channel " + std::to_string(n + 1) + " ";
        const WaveGenChannel& c = config.channel[n];
        FormField fields[] = {
            NumberChoiceField(FieldId("frequency", n), "Wave Frequency:", 1, 30, 1, c.frequency),
            NumberChoiceField(FieldId("interval", n), "Simulate event every", 0, 120, 10, c.interval),
            NumberChoiceField(FieldId("length", n), "Each event should last for", 1, 10, 1, c.length),
        };
        const char* after[] = {"hz.", "second.", "seconds."};
        for (int k = 0; k < 3; ++k) {
            fields[k].group = group;
            fields[k].labelAfter = after[k];
            form.fields.push_back(fields[k]);
        }
    }
    return form;
}

void WaveGenStoreForm(const Form& form, uint8_t* record) {
    WaveGenConfig config = DecodeWaveGenCnf(record);
    for (int n = 0; n < kWaveGenChannels; ++n) {
        WaveGenChannel& c = config.channel[n];
        c.frequency = static_cast<uint16_t>(ChoiceNumber(form, FieldId("frequency", n), c.frequency));
        c.interval = static_cast<uint16_t>(ChoiceNumber(form, FieldId("interval", n), c.interval));
        c.length = static_cast<uint16_t>(ChoiceNumber(form, FieldId("length", n), c.length));
    }
    EncodeWaveGenCnf(config, record);
}

}  // namespace tremora
