#pragma once
// The samples a playback stream holds for the graph, in a ring allocated once: the graph's data
// thread takes from it every cycle and must never wait on the allocator. What does not fit is
// refused, counted by the caller. Not locked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class TSampleRing {
 public:
  explicit TSampleRing(std::size_t capacity = 0) : Samples(capacity) {}

  std::size_t Size() const { return Count; }
  void Clear() { Count = 0; }
  // Adds up to `count` samples (`from` null: silence); returns how many fitted.
  std::size_t Put(const std::int16_t* from, std::size_t count) {
    const std::size_t kept = std::min(count, Samples.size() - Count);
    for (std::size_t done = 0; done < kept;) {
      const std::size_t at = (First + Count) % Samples.size();
      const std::size_t piece = std::min(kept - done, Samples.size() - at);
      if (from)
        std::copy_n(from + done, piece, Samples.begin() + static_cast<std::ptrdiff_t>(at));
      else
        std::fill_n(Samples.begin() + static_cast<std::ptrdiff_t>(at), piece, std::int16_t{0});
      done += piece;
      Count += piece;
    }
    return kept;
  }
  // Drops up to `count` of the oldest samples; returns how many.
  std::size_t Skip(std::size_t count) {
    const std::size_t dropped = std::min(count, Count);
    if (dropped > 0) First = (First + dropped) % Samples.size();
    Count -= dropped;
    return dropped;
  }
  // Moves up to `count` of the oldest samples into `to`; returns how many.
  std::size_t Take(std::int16_t* to, std::size_t count) {
    const std::size_t given = std::min(count, Count);
    for (std::size_t done = 0; done < given;) {
      const std::size_t piece = std::min(given - done, Samples.size() - First);
      std::copy_n(Samples.begin() + static_cast<std::ptrdiff_t>(First), piece, to + done);
      done += piece;
      First = (First + piece) % Samples.size();
      Count -= piece;
    }
    return given;
  }

 private:
  std::vector<std::int16_t> Samples;
  std::size_t First = 0;
  std::size_t Count = 0;
};
