// Call-progress tones of national plans, as their exchanges send them: the
// frequencies sounding together and the on/off cadence (none: continuous).
#pragma once

#include <string>
#include <vector>

namespace bench {

struct TonePlan {
  std::string name;               // country and tone
  std::vector<double> hz;         // one or two frequencies
  std::vector<double> cadenceMs;  // on, off, on, off ...; empty: continuous
};

const std::vector<TonePlan>& tonePlans();
// The number of countries the plans come from.
int planCountries();

}  // namespace bench
