#pragma once
// A bounded first-in first-out store of bytes that drops its oldest bytes when it overflows.
// Not synchronised: its owner guards it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class TByteFifo {
 public:
  explicit TByteFifo(std::size_t capacity) : Store(capacity) {}

  std::size_t Size() const { return Count; }

  // Appends `count` bytes; returns how many of the oldest were dropped to make room.
  std::size_t Push(const std::uint8_t* bytes, std::size_t count) {
    std::size_t dropped = 0;
    if (count > Store.size()) {  // only the newest part can stay
      dropped = count - Store.size();
      bytes += dropped;
      count = Store.size();
    }
    const std::size_t overflow = Count + count > Store.size() ? Count + count - Store.size() : 0;
    Discard(overflow);
    for (std::size_t done = 0; done < count;) {
      const std::size_t tail = (Head + Count) % Store.size();
      const std::size_t run = std::min(count - done, Store.size() - tail);
      std::copy_n(bytes + done, run, Store.begin() + static_cast<std::ptrdiff_t>(tail));
      done += run;
      Count += run;
    }
    return dropped + overflow;
  }

  // Moves up to `capacity` of the oldest bytes into `out`; returns how many.
  std::size_t Pop(std::uint8_t* out, std::size_t capacity) {
    const std::size_t count = std::min(capacity, Count);
    for (std::size_t done = 0; done < count;) {
      const std::size_t run = std::min(count - done, Store.size() - Head);
      std::copy_n(Store.begin() + static_cast<std::ptrdiff_t>(Head), run, out + done);
      done += run;
      Discard(run);
    }
    return count;
  }

  void Discard(std::size_t count) {
    count = std::min(count, Count);
    Head = Store.empty() ? 0 : (Head + count) % Store.size();
    Count -= count;
  }

  void Clear() { Discard(Count); }

 private:
  std::vector<std::uint8_t> Store;
  std::size_t Head = 0;
  std::size_t Count = 0;
};
