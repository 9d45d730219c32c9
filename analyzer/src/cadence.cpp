// On/off pairs, duration clusters and the cadence decision.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "analyzer/tone_analysis.h"

namespace kl::tone {
namespace {

constexpr uint32_t kLeadingBurstMs = 25;
constexpr uint16_t kShortestSteadyMs = 1000;
constexpr uint32_t kShortestQuietMs = 100;

bool near(int32_t ref, int32_t value) { return isWithinTolerance(ref, value, kClusterPercent, kClusterMs) != 0; }

uint16_t toElementMs(int32_t ms) { return static_cast<uint16_t>(std::clamp(ms, 0, 65535)); }

CADENCE_ELEMENT toElement(const DURATION_CLUSTER& cluster) {
  return {toElementMs(cluster.min), toElementMs(cluster.mean), toElementMs(cluster.max)};
}

// Clusters of the non-zero on times (or gaps), sorted and reduced to at most
// two. Returns the number kept.
template <typename Field>
int clusterDurations(DURATION_CLUSTER* clusters, const TONE_PAIR* pairs, int32_t count, Field field) {
  int n = 0;
  for (int32_t i = 0; i < count && n < TONE_MAX_CLUSTERS; ++i) {
    const int32_t value = pairs[i].*field;
    if (value != 0) n = addToCluster(clusters, n, value, kClusterPercent, kClusterMs);
  }
  sortClusters(clusters, n);
  if (n == 2) {
    const int32_t first = clusters[0].count;
    const int32_t second = clusters[1].count;
    if (second < first / 2 - 2 || (second == 1 && first > 2)) n = 1;
  } else if (n == 3) {
    n = clusters[1].count == 1 && clusters[0].count > 2 ? 1 : 2;
  }
  return n;
}

int firstPairWithOn(const TONE_PAIR* pairs, int32_t count, int32_t mean) {
  for (int32_t i = 0; i < count; ++i) {
    if (near(mean, pairs[i].onMs)) return i;
  }
  return 0;
}

// Whether the last tone burst ended inside the recording: the closing burst
// (no length) follows it after kShortestQuietMs of quiet or more.
bool stoppedInside(const TONE_BURST* bursts, int32_t count) {
  if (count < 2 || bursts[count - 1].lengthMs != 0) return false;
  const TONE_BURST& last = bursts[count - 2];
  return bursts[count - 1].startMs >= uint64_t{last.startMs} + last.lengthMs + kShortestQuietMs;
}

}  // namespace

int isWithinTolerance(int32_t ref, int32_t value, int32_t percent, int32_t ms) {
  const int64_t r = ref;
  const int64_t v = value;
  const int64_t byMs = ms;
  const int64_t byPercent = r * percent / 100;
  const bool inMs = v >= r - byMs && v <= r + byMs;
  const bool inPercent = v >= r - byPercent && v <= r + byPercent;
  return inMs || inPercent ? 1 : 0;
}

int addToCluster(DURATION_CLUSTER* clusters, int32_t count, int32_t value, int32_t percent, int32_t ms) {
  for (int32_t i = 0; i < count; ++i) {
    DURATION_CLUSTER& c = clusters[i];
    if (isWithinTolerance(c.mean, value, percent, ms) != 0) {
      ++c.count;
      c.sum += value;
      c.mean = c.sum / c.count;
      c.min = std::min(c.min, value);
      c.max = std::max(c.max, value);
      return count;
    }
  }
  if (count >= TONE_MAX_CLUSTERS) return count;
  clusters[count] = {value, value, value, value, 1};
  return count + 1;
}

int compareClusterCount(const DURATION_CLUSTER* first, const DURATION_CLUSTER* second) {
  return second->count - first->count;
}

int sortClusters(DURATION_CLUSTER* clusters, int32_t count) {
  // The first of the smallest counts goes to the last unsorted place; ties
  // therefore change places.
  for (int32_t last = count - 1; last > 0; --last) {
    int32_t smallest = 0;
    for (int32_t i = 1; i <= last; ++i) {
      if (compareClusterCount(&clusters[smallest], &clusters[i]) < 0) smallest = i;
    }
    std::swap(clusters[smallest], clusters[last]);
  }
  return 1;
}

int burstsToPairs(TONE_PAIR* pairs, TONE_BURST* bursts, int32_t burstCount) {
  if (burstCount <= 0) return 0;
  int32_t first = 0;
  int64_t previousEnd = bursts[0].startMs;
  if (bursts[0].startMs < kLeadingBurstMs && burstCount > 1) {
    // A burst at the very start is the tail of one the recording cut.
    previousEnd = int64_t{bursts[0].startMs} + bursts[0].lengthMs;
    first = 1;
  }
  int made = 0;
  for (int32_t i = first; i < burstCount && made < TONE_MAX_PAIRS; ++i) {
    TONE_BURST& burst = bursts[i];
    if (i == burstCount - 1 && i != first) {
      if (burst.lengthMs == 0) break;  // the closing burst
      burst.lengthMs = 0;              // the recording cut this burst
    }
    pairs[made].gapMs = static_cast<int32_t>(std::clamp<int64_t>(burst.startMs - previousEnd, INT32_MIN, INT32_MAX));
    pairs[made].onMs = static_cast<int32_t>(std::min<uint32_t>(burst.lengthMs, INT32_MAX));
    ++made;
    previousEnd = int64_t{burst.startMs} + burst.lengthMs;
  }
  return made;
}

int findOnGapSequence(const TONE_PAIR* pairs, int32_t count, int32_t onRef, int32_t gapRef) {
  if (count > 0 && pairs[count - 1].onMs == 0) --count;
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (near(onRef, pairs[i].onMs) && near(gapRef, pairs[i + 1].gapMs)) return 1;
  }
  return 0;
}

int findGapOnPair(const TONE_PAIR* pairs, int32_t count, int32_t gapRef, int32_t onRef) {
  const int32_t from = count > 0 && pairs[0].gapMs == 0 ? 1 : 0;
  for (int32_t i = from; i < count; ++i) {
    if (near(gapRef, pairs[i].gapMs) && near(onRef, pairs[i].onMs)) return 1;
  }
  return 0;
}

int findCadencePattern(CADENCE_ELEMENT* pattern, const TONE_PAIR* pairs, int32_t count) {
  DURATION_CLUSTER on[TONE_MAX_CLUSTERS] = {};
  DURATION_CLUSTER gap[TONE_MAX_CLUSTERS] = {};
  const int onCount = clusterDurations(on, pairs, count, &TONE_PAIR::onMs);
  if (onCount == 0) return 0;
  if (onCount == 2 && firstPairWithOn(pairs, count, on[0].mean) > firstPairWithOn(pairs, count, on[1].mean)) {
    std::swap(on[0], on[1]);  // on cluster 1 is the one heard first
  }
  const int gapCount = clusterDurations(gap, pairs, count, &TONE_PAIR::gapMs);

  auto onGap = [&](const DURATION_CLUSTER& o, const DURATION_CLUSTER& g) {
    return findOnGapSequence(pairs, count, o.mean, g.mean) != 0;
  };
  auto gapOn = [&](const DURATION_CLUSTER& g, const DURATION_CLUSTER& o) {
    return findGapOnPair(pairs, count, g.mean, o.mean) != 0;
  };
  if (gapCount == 2 && !onGap(on[0], gap[0])) std::swap(gap[0], gap[1]);

  if (onCount == 1) {
    if (gapCount == 0) {
      pattern[TONE_ON1] = toElement(on[0]);
      return 1;
    }
    if (gapCount == 1) {
      if (!(onGap(on[0], gap[0]) || gapOn(gap[0], on[0]))) return 0;
      pattern[TONE_ON1] = toElement(on[0]);
      pattern[TONE_OFF1] = toElement(gap[0]);
      return 1;
    }
    if (!(onGap(on[0], gap[0]) && gapOn(gap[1], on[0]))) return 0;
    pattern[TONE_ON1] = toElement(on[0]);
    pattern[TONE_OFF1] = toElement(gap[0]);
    pattern[TONE_ON2] = toElement(on[0]);
    pattern[TONE_OFF2] = toElement(gap[1]);
    return 1;
  }
  if (gapCount == 0) return 0;
  if (gapCount == 1) {
    if (!(onGap(on[0], gap[0]) && gapOn(gap[0], on[1]))) return 0;
    pattern[TONE_ON1] = toElement(on[0]);
    pattern[TONE_OFF1] = toElement(gap[0]);
    pattern[TONE_ON2] = toElement(on[1]);
    return 1;
  }
  if (!(onGap(on[0], gap[0]) && gapOn(gap[0], on[1]) && (onGap(on[1], gap[1]) || gapOn(gap[1], on[0])))) {
    return 0;
  }
  pattern[TONE_ON1] = toElement(on[0]);
  pattern[TONE_OFF1] = toElement(gap[0]);
  pattern[TONE_ON2] = toElement(on[1]);
  pattern[TONE_OFF2] = toElement(gap[1]);
  return 1;
}

int confirmCadence(const CADENCE_ELEMENT* pattern, const TONE_PAIR* pairs, int32_t count) {
  const int elements = pattern[TONE_OFF2].mean != 0 ? 4 : pattern[TONE_ON2].mean != 0 ? 3 : 2;
  std::array<int, 4> seen{};
  // Counts a value as each element of its kind (0 on times: elements 0 and
  // 2; 1 gaps: elements 1 and 3) that it is; false when it is none of them.
  auto tally = [&](int32_t value, int kind, bool counting) {
    bool explained = false;
    for (int e = kind; e < elements; e += 2) {
      if (!near(pattern[e].mean, value)) continue;
      explained = true;
      if (counting) ++seen[size_t(e)];
    }
    return explained;
  };
  // The tone begins with the first burst of one of its on times: sounds
  // before it (and the quiet between them and it) are no part of it.
  int32_t begin = 0;
  while (begin < count && (pairs[begin].onMs == 0 || !tally(pairs[begin].onMs, 0, false))) ++begin;
  for (int32_t i = begin; i < count; ++i) {
    // A 0 is a cut burst, or the gap before the first burst kept.
    const int32_t gap = i == begin && begin > 0 ? 0 : pairs[i].gapMs;
    if (pairs[i].onMs != 0 && !tally(pairs[i].onMs, 0, true)) return 0;
    if (gap != 0 && !tally(gap, 1, true)) return 0;
  }
  for (int e = 0; e < elements; ++e) {
    if (seen[size_t(e)] < kLeastRepeats) return 0;
  }
  return 1;
}

int analyseCadence(TONE_SLOT* slot) {
  if (slot->status != SLOT_OK) return 1;
  TONE_PAIR pairs[TONE_MAX_PAIRS] = {};
  const int burstCount = std::min<int32_t>(slot->burstCount, TONE_BURST_SLOTS);
  const bool stopped = stoppedInside(slot->bursts, burstCount);
  const int count = burstsToPairs(pairs, slot->bursts, burstCount);
  slot->pairCount = static_cast<uint16_t>(count);
  if (count == 0) {
    slot->status = SLOT_NO_BURSTS;
    return 1;
  }
  bool found = findCadencePattern(slot->pattern, pairs, count) != 0;
  if (found && slot->pattern[TONE_OFF1].mean == 0) {
    // A steady tone sounds to the recording's end, and long enough to be no
    // burst of a cadence; one that stopped inside it sounded once, and no
    // cadence of it can be told.
    found = slot->pattern[TONE_ON1].mean >= kShortestSteadyMs && !stopped;
  } else if (found) {
    found = confirmCadence(slot->pattern, pairs, count) != 0;
  }
  if (!found) clearCadencePattern(slot->pattern);
  slot->status = found ? SLOT_OK : SLOT_NO_CADENCE;
  return 1;
}

}  // namespace kl::tone
