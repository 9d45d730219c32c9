// The line test of one channel: the channel goes off hook, its loop current
// is seen, and it goes back on hook, each step shown by the channel's events.
#pragma once

#include <functional>

// True when the three steps passed within waitMs (platform time); the test
// takes that whole time. A test that has not passed by then is stopped, its
// thread joined and its channel put back on hook. idle runs on the caller's
// thread while it waits.
bool TestLine(int channel, int waitMs, const std::function<void()>& idle);

inline constexpr int kLineTestMs = 2000;
