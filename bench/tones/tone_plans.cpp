/*
 * Holds a fixed table of tones grouped by country and flattens it, on first request, into one list
 * whose names carry the country. Callers get a reference to that single list, which lives until
 * the program ends and is not changed after it is built. Its order is the order of the table, and
 * bench-tones derives each recording's lead-in, noise seed and weaker twist frequency from a
 * tone's index. A row inserted in the middle therefore changes the recordings of all tones after
 * it, while one appended at the end leaves the earlier ones as they were.
 */
#include "tone_plans.h"

#include <set>

namespace bench {
namespace {

struct Country {
  const char* name;
  std::vector<TonePlan> tones;  // names without the country
};

// Each row gives name, frequencies, then cadence in ms, and empty last braces mark a steady tone.
// A cadence needs on/off pairs and at most four times, since the benchmark compares four measured
// elements. For example 400, 200, 400, 2000 makes a 3000 ms cycle, which bench-tones plays three
// times at nominal speed.
const std::vector<Country>& countries() {
  static const std::vector<Country> table = {
      {"US",
       {{"dial", {350, 440}, {}},
        {"ringback", {440, 480}, {2000, 4000}},
        {"busy", {480, 620}, {500, 500}},
        {"reorder", {480, 620}, {250, 250}}}},
      {"UK",
       {{"dial", {350, 440}, {}},
        {"ringback", {400, 450}, {400, 200, 400, 2000}},
        {"busy", {400}, {375, 375}},
        {"congestion", {400}, {400, 350, 225, 525}}}},
      {"DE",
       {{"dial", {425}, {}},
        {"ringback", {425}, {1000, 4000}},
        {"busy", {425}, {480, 480}},
        {"congestion", {425}, {240, 240}}}},
      {"FR", {{"dial", {440}, {}}, {"ringback", {440}, {1500, 3500}}, {"busy", {440}, {500, 500}}}},
      {"IT",
       {{"dial", {425}, {200, 200, 600, 1000}},
        {"ringback", {425}, {1000, 4000}},
        {"busy", {425}, {500, 500}},
        {"congestion", {425}, {200, 200}}}},
      {"ES",
       {{"dial", {425}, {}},
        {"ringback", {425}, {1500, 3000}},
        {"busy", {425}, {200, 200}},
        {"congestion", {425}, {200, 200, 200, 600}}}},
      {"NL",
       {{"dial", {425}, {}},
        {"ringback", {425}, {1000, 4000}},
        {"busy", {425}, {500, 500}},
        {"congestion", {425}, {250, 250}}}},
      {"SE",
       {{"dial", {425}, {}},
        {"ringback", {425}, {1000, 5000}},
        {"busy", {425}, {250, 250}},
        {"congestion", {425}, {250, 750}}}},
      {"CH", {{"dial", {425}, {}}, {"ringback", {425}, {1000, 4000}}, {"busy", {425}, {500, 500}}}},
      {"AT", {{"dial", {420}, {}}, {"ringback", {420}, {1000, 5000}}, {"busy", {420}, {400, 400}}}},
      {"BE", {{"dial", {425}, {}}, {"ringback", {425}, {1000, 3000}}, {"busy", {425}, {500, 500}}}},
      {"RU", {{"dial", {425}, {}}, {"ringback", {425}, {800, 3200}}, {"busy", {425}, {400, 400}}}},
      {"PL", {{"dial", {425}, {}}, {"ringback", {425}, {1000, 4000}}, {"busy", {425}, {500, 500}}}},
      {"GR", {{"dial", {425}, {200, 300, 700, 800}}, {"ringback", {425}, {1000, 4000}}, {"busy", {425}, {300, 300}}}},
      {"JP", {{"dial", {400}, {}}, {"ringback", {400}, {1000, 2000}}, {"busy", {400}, {500, 500}}}},
      {"CN",
       {{"dial", {450}, {}},
        {"ringback", {450}, {1000, 4000}},
        {"busy", {450}, {350, 350}},
        {"congestion", {450}, {700, 700}}}},
      {"IN", {{"dial", {400}, {}}, {"ringback", {400}, {400, 200, 400, 2000}}, {"busy", {400}, {750, 750}}}},
      {"AU", {{"dial", {413, 438}, {}}, {"ringback", {400, 450}, {400, 200, 400, 2000}}, {"busy", {425}, {375, 375}}}},
      {"NZ", {{"dial", {400}, {}}, {"ringback", {400, 450}, {400, 200, 400, 2000}}, {"busy", {400}, {500, 500}}}},
      {"BR", {{"dial", {425}, {}}, {"ringback", {425}, {1000, 4000}}, {"busy", {425}, {250, 250}}}},
      {"MX", {{"dial", {425}, {}}, {"ringback", {425}, {1000, 4000}}, {"busy", {425}, {250, 250}}}},
      {"ZA", {{"dial", {400, 433}, {}}, {"ringback", {400, 433}, {400, 200, 400, 2000}}, {"busy", {400}, {500, 500}}}},
      {"HK",
       {{"dial", {350, 440}, {}}, {"ringback", {440, 480}, {400, 200, 400, 3000}}, {"busy", {480, 620}, {500, 500}}}},
      {"KR", {{"dial", {350, 440}, {}}, {"ringback", {440, 480}, {1000, 2000}}, {"busy", {480, 620}, {500, 500}}}},
      {"IL", {{"dial", {400}, {}}, {"ringback", {400}, {1000, 3000}}, {"busy", {400}, {500, 500}}}},
  };
  return table;
}

}  // namespace

const std::vector<TonePlan>& tonePlans() {
  // The lambda runs once, on the first call, even if several threads make it together.
  static const std::vector<TonePlan> plans = [] {
    std::vector<TonePlan> out;
    for (const Country& c : countries()) {
      // Taken by value because the table is const and its short name must stay without the prefix.
      for (TonePlan t : c.tones) {
        // "US" and "dial" become "US dial", which tells apart the tones that many countries share
        // by name.
        t.name = std::string(c.name) + " " + t.name;
        out.push_back(t);
      }
    }
    return out;
  }();
  return plans;
}

// Counts table rows, so a country counts once however many tones it has.
int planCountries() { return static_cast<int>(countries().size()); }

}  // namespace bench
