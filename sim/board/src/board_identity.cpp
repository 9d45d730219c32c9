/*
 * Turns a configured PCI or ISA board into the identity the board model reports, with its numbers
 * packed into 16-bit report words. Both builders use the same word layout, so a change to one
 * usually belongs in the other. They differ in the source of the channel byte and in the hook
 * flag, which only the ISA builder sets.
 */
#include "sim/board/board_identity.h"

namespace kl::sim::board {

std::array<uint16_t, hapi::kOemTextWords> packOemText(const std::string& text) {
  std::array<uint16_t, hapi::kOemTextWords> w{};
  // Text beyond two characters per word is cut, and a shorter one leaves zeros. "AB" packs as
  // 0x4241, first character low.
  for (size_t i = 0; i < text.size() && i < 2 * w.size(); ++i) {
    // Without the unsigned cast a negative char would sign-extend and spoil the neighbouring byte.
    uint16_t c = static_cast<unsigned char>(text[i]);
    w[i / 2] |= uint16_t(i % 2 ? c << 8 : c);
  }
  return w;
}

BoardIdentity pciIdentity(const world::PciBoardConfig& c) {
  BoardIdentity id;
  id.type = c.type;
  id.channels = c.channels();
  id.dsps = c.dsps();
  id.eeprom = c.eeprom;
  // Bytes are swapped: 0x1234 is stored as 0x3412.
  id.report[hapi::kReportHardwareId] = uint16_t((c.hardwareId >> 8) | (c.hardwareId << 8));
  id.report[hapi::kReportOptionsA] = c.optionWord10;
  id.report[hapi::kReportOptionsB] = c.optionWord11;
  // The serial's low 48 bits go to offsets 0, 2 and 3, skipping 1.
  id.report[hapi::kReportSerial] = uint16_t(c.serial);
  id.report[hapi::kReportTypeAndMode] = uint16_t(((c.type & 0xFF) << 8) | (id.channels & 0xFF));
  id.report[hapi::kReportSerial + 2] = uint16_t(c.serial >> 16);
  id.report[hapi::kReportSerial + 3] = uint16_t(c.serial >> 32);
  id.oemText = packOemText(c.oemText);
  id.firmwareVersion = c.firmwareVersion;
  id.firmwareType = c.firmwareType;
  return id;
}

BoardIdentity isaIdentity(const world::IsaBoardConfig& c) {
  BoardIdentity id;
  id.type = c.type;
  id.channels = c.channels;
  id.dsps = c.dsps();
  id.eeprom = c.eeprom;
  id.report[hapi::kReportHardwareId] = uint16_t((c.hardwareId >> 8) | (c.hardwareId << 8));
  id.report[hapi::kReportOptionsA] = c.optionWord10;
  id.report[hapi::kReportOptionsB] = c.optionWord11;
  id.report[hapi::kReportSerial] = uint16_t(c.serial);
  id.report[hapi::kReportTypeAndMode] = uint16_t(((c.type & 0xFF) << 8) | c.channelByte());
  id.report[hapi::kReportSerial + 2] = uint16_t(c.serial >> 16);
  id.report[hapi::kReportSerial + 3] = uint16_t(c.serial >> 32);
  id.oemText = packOemText(c.oemText);
  id.firmwareVersion = c.firmwareVersion;
  id.firmwareType = c.firmwareType;
  id.confirmsHookAtOnce = true;
  return id;
}

}  // namespace kl::sim::board
