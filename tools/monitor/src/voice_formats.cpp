/*
 * Holds the voice formats offered for recording to a file, playing a file, buffers and index
 * files, each as a label with its numeric code. Callers take one list as a span and use
 * FormatPosition to find where a code stands in it.
 */
#include "voice_formats.h"

namespace {

// The only list with two WAV entries, codes 34 and 37.
constexpr VoiceFormat kRecordFile[] = {
    {"OKI ADPCM 6K", 2048},
    {"OKI ADPCm 8K", 512},
    {"u-Law PCM", 256},
    {"A-Law PCM", 16},
    {"Linear", 32},
    {"WAV PCM 16-bits", 34},
    {"WAV PCM  8-bits", 37},
    {"GSM610", 1024},
    {"MS GSM610 with header", 49},
    {"MS GSM610 without header", 4660},
};

constexpr VoiceFormat kPlayFile[] = {
    {"OKI ADPCM 6K", 2048},
    {"OKI ADPCm 8K", 512},
    {"u-Law PCM", 256},
    {"A-Law PCM", 16},
    {"Linear", 32},
    {"WAV format", 34},
    {"GSM610", 1024},
    {"MS GSM610 with header", 49},
    {"MS GSM610 without header", 4660},
};

constexpr VoiceFormat kBuffer[] = {
    {"OKI ADPCM 6K", 2048},
    {"OKI ADPCm 8K", 512},
    {"u-Law PCM", 256},
    {"A-Law PCM", 16},
    {"Linear", 32},
    {"WAV PCM 16bits", 34},
    {"GSM610", 1024},
    {"MS GSM610 with header", 49},
    {"MS GSM610 without header", 4660},
};

// Leaves out the two MS GSM610 entries that the other lists have.
constexpr VoiceFormat kIndexFile[] = {
    {"OKI ADPCM 6K", 2048}, {"OKI ADPCm 8K", 512}, {"u-Law PCM", 256}, {"A-Law PCM", 16},
    {"Linear", 32},         {"WAV format", 34},    {"GSM610", 1024},
};

}  // namespace

// The spans view constant static arrays, so they stay valid for the whole run.
std::span<const VoiceFormat> RecordFileFormats() { return kRecordFile; }
std::span<const VoiceFormat> PlayFileFormats() { return kPlayFile; }
std::span<const VoiceFormat> BufferFormats() { return kBuffer; }
std::span<const VoiceFormat> IndexFileFormats() { return kIndexFile; }

// A position belongs to one list only: code 1024 is at 7 for recording but at 6 for playing. A
// code not in the list, such as 37 for playing, gives -1, which callers must check before
// indexing.
int FormatPosition(std::span<const VoiceFormat> formats, uint32_t code) {
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i].code == code) return int(i);
  return -1;
}
