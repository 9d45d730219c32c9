/*
 * Loads 16-bit mono audio for playing and writes recordings in the same form. Reading takes the
 * whole file into memory, then treats it as WAVE if its first bytes say so, or else as bare
 * samples. Writing starts with a blank header, appends frames and fills in the sizes on close(),
 * so a recording is playable as WAVE only once it has been closed.
 */
#include "sim/line/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace kl::sim::line {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The suffix must be given in lower case, as only the characters of s are folded.
bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// An odd last byte is dropped: 5 bytes give 2 samples.
std::vector<int16_t> samplesOf(const uint8_t* p, size_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(le16(p + 2 * i));
  return out;
}

}  // namespace

std::optional<std::vector<int16_t>> readAudioFile(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > long(64) * 1024 * 1024) {
    ::close(fd);
    error = path + ": not a regular audio file of at most 64 MB";
    return std::nullopt;
  }
  std::vector<uint8_t> data(size_t(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A file that ends early, say one shortened while being read, yields what was read; the resize
    // below drops the unfilled rest.
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  data.resize(got);

  bool riff =
      data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WAVE", 4) == 0;
  if (!riff) {
    // Without a WAVE header the name decides: a .wav file is refused, anything else is taken as
    // raw samples.
    if (endsWith(path, ".wav")) {
      error = path + ": not a WAVE file";
      return std::nullopt;
    }
    return samplesOf(data.data(), data.size());
  }
  size_t pos = 12;
  bool formatOk = false;
  while (pos + 8 <= data.size()) {
    uint32_t size = le32(data.data() + pos + 4);
    const uint8_t* body = data.data() + pos + 8;
    size_t avail = data.size() - pos - 8;
    if (std::memcmp(data.data() + pos, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
      // The samples are handed on without conversion, so the format must match the line's exactly.
      formatOk =
          le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == uint32_t(kSampleRate) && le16(body + 14) == 16;
      if (!formatOk) {
        error = path + ": only 16-bit PCM mono 8000 Hz WAVE files are played";
        return std::nullopt;
      }
    } else if (std::memcmp(data.data() + pos, "data", 4) == 0) {
      // Data ahead of its format cannot be interpreted, so the search ends in the error below.
      if (!formatOk) break;
      // The declared size may exceed what the file holds: 1000 bytes declared with 600 left give
      // 300 samples.
      return samplesOf(body, std::min<size_t>(size, avail));
    }
    pos += 8 + size + (size & 1);
  }
  error = path + ": WAVE file without format or data";
  return std::nullopt;
}

AudioFileWriter::~AudioFileWriter() { close(); }

bool AudioFileWriter::open(const std::string& path, std::string& error) {
  // A recording still open is finished first, so its header is written before file_ is reused.
  close();
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link, so the link's
  // target is not truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Zero bytes hold the header's place, so frames can follow before their total is known.
  uint8_t header[44] = {};
  std::fwrite(header, 1, sizeof header, file_);
  samples_ = 0;
  return true;
}

void AudioFileWriter::write(const Frame& frame) {
  if (!file_) return;
  uint8_t buf[kFrameSamples * 2];
  for (int i = 0; i < kFrameSamples; ++i) put16(buf + ptrdiff_t(2) * i, uint16_t(frame[i]));
  std::fwrite(buf, 1, sizeof buf, file_);
  samples_ += kFrameSamples;
}

void AudioFileWriter::close() {
  if (!file_) return;
  uint32_t dataBytes = uint32_t(std::min<uint64_t>(samples_ * 2, 0xFFFFFFF0u));
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 1);
  put32(h + 24, kSampleRate);
  put32(h + 28, kSampleRate * 2);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace kl::sim::line
