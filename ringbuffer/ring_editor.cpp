#include "ringbuffer/ring_editor.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tremora {

namespace {

std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> list;
    for (int i = from; i <= to; ++i) list.push_back(std::to_string(i));
    return list;
}

unsigned long ChoiceNumber(const Form& form, const std::string& id, unsigned long fallback) {
    unsigned long v;
    return ParseUnsigned(form.Value(id), v) ? v : fallback;
}

std::string Printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void ShowProperties(Form& form, uint16_t blockDuration, uint16_t samplesPerBlock) {
    RingBufferConfig c;
    // Works on a local configuration, so trying out choices changes nothing outside the form. The
    // three property fields must already be in the form when this runs.
    TakeRingEditorChoices(form, blockDuration, samplesPerBlock, c);
    form.Find("fileSize")->value = Printed("%.1f", c.fileSize / 1024.0) + " KB";
    form.Find("fileCount")->value = std::to_string(c.fileCount);
    // Files of 1048576 bytes show as 1024.0 KB, and 240 of them as 1024 * 240 / 1024 = 240.0 MB.
    form.Find("totalSize")->value = Printed("%.1f", c.fileSize / 1024.0 * c.fileCount / 1024.0) + " MB";
}

}  // namespace

void TakeRingEditorChoices(const Form& form, uint16_t blockDuration, uint16_t samplesPerBlock,
                           RingBufferConfig& config) {
    config.fileMinutes = static_cast<uint16_t>(ChoiceNumber(form, "fileMinutes", config.fileMinutes));
    config.days = static_cast<uint16_t>(ChoiceNumber(form, "days", config.days));
    config.bytesPerSample = static_cast<uint8_t>(ChoiceNumber(form, "bytesPerSample", config.bytesPerSample));
    ComputeRingGeometry(blockDuration, samplesPerBlock, config);
}

Form RingBufferEditorForm(const RingBufferConfig& config, uint8_t deviceChannel, uint16_t blockDuration,
                          uint16_t samplesPerBlock) {
    Form form;
    form.title = " Ringbuffer configuration";
    form.acceptText = "Apply";
    form.fields.push_back(
        ReadOnlyField("heading", "", "Ringbuffer settings for channel " + std::to_string(deviceChannel)));
    form.fields.push_back(
        ChoiceField("fileMinutes", "File size:", Numbers(1, 60), std::to_string(config.fileMinutes)));
    form.fields.push_back(ChoiceField("days", "Total buffersize:", Numbers(1, 365), std::to_string(config.days)));
    form.fields.push_back(ChoiceField("bytesPerSample", "Number of bytes pr. sample:", {"2", "4"},
                                      std::to_string(config.bytesPerSample)));
    form.fields.push_back(ReadOnlyField("fileSize", "Size of each buffer file:", ""));
    form.fields.push_back(ReadOnlyField("fileCount", "Number of files in buffer:", ""));
    form.fields.push_back(ReadOnlyField("totalSize", "Total buffer size:", ""));
    form.onChange = [blockDuration, samplesPerBlock](Form& f, const std::string&) {
        ShowProperties(f, blockDuration, samplesPerBlock);
    };
    form.accept = [blockDuration, samplesPerBlock](Form& f, FormRefusal& refusal) {
        RingBufferConfig c;
        TakeRingEditorChoices(f, blockDuration, samplesPerBlock, c);
        refusal.caption = "Invalid configuration:";
        if (c.fileCount > kMaxRingFiles) {
            refusal.message = "Total number of files in buffer exceeds system limit of 9999 files.";
            return false;
        }
        // The channel header states a file's sample count in six digits.
        if (c.samplesPerFile > kMaxSamplesPerFile) {
            refusal.message = "Number of samples in each buffer file exceeds the limit of 999999 samples.";
            return false;
        }
        return true;
    };
    form.Find("fileMinutes")->labelAfter = "minutes.";
    form.Find("days")->labelAfter = "day(s).";
    for (const char* id : {"fileMinutes", "days"}) form.Find(id)->group = "Buffer";
    form.Find("bytesPerSample")->group = "Samples";
    for (const char* id : {"fileSize", "fileCount", "totalSize"}) form.Find(id)->group = "Physical buffer properties";
    ShowProperties(form, blockDuration, samplesPerBlock);
    return form;
}

}  // namespace tremora
