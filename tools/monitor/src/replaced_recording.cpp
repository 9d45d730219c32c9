/*
 * Moves an existing recording aside and either restores or deletes it later. An empty aside_ means
 * there is nothing to do, so the destructor and Accept then return at once.
 */
#include "replaced_recording.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "win32/winbase.h"

namespace {

std::string FullPath(const std::string& name) {
  std::vector<char> buffer(4096);
  const DWORD n = GetFullPathNameA(name.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
  // 0 means failure, and a count that reaches the buffer's size means the path did not fit.
  if (n == 0 || n >= buffer.size()) return {};
  return std::string(buffer.data(), n);
}

std::filesystem::path RecordPathOf(const std::string& name) {
  if (name.empty()) return {};
  if (name.front() == '/') return name;
  std::vector<char> directory(4096);
  const DWORD n = GetEnvironmentVariableA("KLVOX", directory.data(), DWORD(directory.size()));
  if (n == 0) return FullPath(name);
  if (n >= directory.size()) return {};
  std::string inVoice(directory.data(), n);
  if (inVoice.back() != '/') inVoice += '/';
  return FullPath(inVoice + name);
}

}  // namespace

ReplacedRecording::ReplacedRecording(const QString& name) : path_(RecordPathOf(name.toLocal8Bit().toStdString())) {
  std::error_code error;
  if (path_.empty() || !std::filesystem::is_regular_file(path_, error)) return;
  std::filesystem::path aside = path_;
  // The new name stays in the same directory, so the rename crosses no file system: "a.vox" in
  // process 42 becomes "a.vox.replaced.42".
  aside += ".replaced." + std::to_string(::getpid());
  std::filesystem::rename(path_, aside, error);
  if (!error) aside_ = aside;
}

ReplacedRecording::~ReplacedRecording() {
  if (aside_.empty()) return;
  std::error_code error;
  std::filesystem::rename(aside_, path_, error);
}

void ReplacedRecording::Accept() {
  if (aside_.empty()) return;
  std::error_code error;
  std::filesystem::remove(aside_, error);
  // Keeps the destructor from moving anything back.
  aside_.clear();
}
