// The play, record and fax parameters the media and fax dialogs start from
// and write back, kept while the program runs.
#pragma once

#include <QString>

#include <array>
#include <vector>

#include "kldspdll/kldspdll.h"

class MediaDefaults {
 public:
  MediaDefaults() { ResetAllMediaDefaults(); }
  virtual ~MediaDefaults() = default;

  // Resets the block of one kind of operation (10005/10006 play, 10007/10008
  // record, 10010 receive fax, 10011 send fax) and the voice file's name.
  void ResetMediaDefaults(int mode);
  // Play, record, receive fax, send fax, then the fax information.
  void ResetAllMediaDefaults();

  // The format position the Play Index File dialog last used on a channel.
  int ChannelFormat(int channel) const;
  void SetChannelFormat(int channel, int position);

  // The Play Index File dialog's files (empty: none) and phrase offsets.
  std::array<QString, 5> indexFileNames;
  std::array<int, 5> indexOffsets{};
  std::vector<int> channelFormat = std::vector<int>(225);
  KLFAX_INFO faxInfo{};
  KLFAX_IO_CONTROL faxReceive{};
  KLFAX_IO_CONTROL faxSend{};
  KL_IO_CONTROL recordControl{};
  KL_IO_CONTROL playControl{};
  QString fileName;
};
