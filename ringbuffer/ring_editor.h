#pragma once
// The ring-buffer configuration editor as a form: three choices (file length,
// ring length, bytes per sample) and the physical properties they give.
#include <cstdint>

#include "core/forms.h"
#include "ringbuffer/ring_files.h"

namespace tremora {

// Field ids: fileMinutes, days, bytesPerSample; read-only heading, fileSize,
// fileCount, totalSize.
Form RingBufferEditorForm(const RingBufferConfig& config, uint8_t deviceChannel, uint16_t blockDuration,
                          uint16_t samplesPerBlock);
// Takes the three choices into config and recomputes its geometry.
void TakeRingEditorChoices(const Form& form, uint16_t blockDuration, uint16_t samplesPerBlock,
                           RingBufferConfig& config);

}  // namespace tremora
