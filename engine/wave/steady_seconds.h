#pragma once
// The monotonic clock in seconds, as the back ends time their streams: a wall clock stepped by
// the user or the network moves none of it.

#include <chrono>

inline double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
