// Check boxes that stand for the bits of a mask.
#pragma once

#include <cstdint>
#include <span>

#include "ui/wnd.h"

// One check box; bit 0 for a box that stands for no bit.
struct MaskBox {
  uint32_t bit;
  unsigned id;
  const char* text;
};

// Checks each box whose bit is set in `mask` and clears the others.
inline void ShowMask(CWnd& window, std::span<const MaskBox> boxes, uint32_t mask) {
  for (const MaskBox& box : boxes) window.CheckDlgButton(box.id, box.bit != 0 && (mask & box.bit) ? 1 : 0);
}

// `base` with each box's bit set or cleared as the box shows.
inline uint32_t MaskFromBoxes(const CWnd& window, std::span<const MaskBox> boxes, uint32_t base) {
  for (const MaskBox& box : boxes) {
    if (box.bit == 0) continue;
    base = window.IsDlgButtonChecked(box.id) ? (base | box.bit) : (base & ~box.bit);
  }
  return base;
}
