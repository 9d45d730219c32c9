// The recording a Record File request replaces. A record goes to the name as
// given when it is absolute, else into the "KLVOX" directory when that is
// set, else to the name's full path, and writes over an existing file in
// place; so the file found there is moved aside before the request, dropped
// once the request is taken, and put back when it is refused.
#pragma once

#include <QString>

#include <filesystem>

class ReplacedRecording {
 public:
  explicit ReplacedRecording(const QString& name);
  // Puts the old recording back unless the new one was accepted.
  ~ReplacedRecording();
  ReplacedRecording(const ReplacedRecording&) = delete;
  ReplacedRecording& operator=(const ReplacedRecording&) = delete;

  // The new record was taken: the old recording goes.
  void Accept();
  // Where the record goes; empty when the name resolves to nothing.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path aside_;
};
