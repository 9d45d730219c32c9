// The voice coding formats the media dialogs offer: the name shown and the
// code a control block's FileType takes, one list per kind of operation.
#pragma once

#include <cstdint>
#include <span>

struct VoiceFormat {
  const char* name;
  uint32_t code;
};

std::span<const VoiceFormat> RecordFileFormats();
std::span<const VoiceFormat> PlayFileFormats();
// Play and record of the application's buffer.
std::span<const VoiceFormat> BufferFormats();
std::span<const VoiceFormat> IndexFileFormats();

// The position of the format with this code, -1 when the list has none.
int FormatPosition(std::span<const VoiceFormat> formats, uint32_t code);
