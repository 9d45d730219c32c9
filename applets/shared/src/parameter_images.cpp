/*
 * Supplies the default parameter image and user tone record, and packs two 16-bit times into the
 * single act_min parameter.
 */
#include "applets/parameter_images.h"

namespace kl::applet {

GeneralParams generalDefaults() {
  // Parameters not assigned below stay 0.
  GeneralParams g{};
  g[override_format] = -1;
  g[ring_count] = 1;
  g[dtmf_on_time] = 100;
  g[dtmf_off_time] = 50;
  g[ring_on_time] = 300;
  g[ring_off_time] = 500;
  g[pulse_on] = 40;
  g[pulse_off] = 60;
  g[cpm_default] = 1;
  g[loop_deglitch] = 50;
  g[dial_wait] = 1;
  g[truncate_mask] = 7;
  g[wink_delay] = 150;
  g[wink_time] = 150;
  g[offhook_delay] = 500;
  g[loop_delay] = 10;
  g[min_rings_no_answer] = 4;
  g[max_sig_time] = 6500;
  g[max_sil_time] = 40000;
  g[recv_offhook_enable] = 1;
  g[act_thresh_hi] = 300;
  g[act_thresh_lo] = 100;
  setActMin(g, 40, 40);
  g[dtmf_digit_time] = 30;
  return g;
}

int actMinSilence(const GeneralParams& g) { return int(uint32_t(g[act_min]) & 0xFFFF); }
// The unsigned cast keeps a noise value of 32768 or more from coming out negative.
int actMinNoise(const GeneralParams& g) { return int(uint32_t(g[act_min]) >> 16); }
void setActMin(GeneralParams& g, int minSilence, int minNoise) {
  // Silence takes the low half and noise the high half: 40 and 40 give 40 * 65536 + 40 = 2621480.
  g[act_min] = int32_t((uint32_t(minNoise) << 16) | (uint32_t(minSilence) & 0xFFFF));
}

UserToneRecord userToneDefault(int r) {
  UserToneRecord t{};
  // r counts from 0, so record 0 gets kFirstUserToneIndex itself.
  t.word[0] = uint16_t(kFirstUserToneIndex + r);
  t.word[2] = kUserToneSignalType;
  t.digit = '1';
  t.eventType = kEventPlain;
  t.eventMask = 1;
  return t;
}

}  // namespace kl::applet
