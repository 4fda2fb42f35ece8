#pragma once
// A ring of samples or bytes, allocated once: a sound thread takes from it and never waits on the
// allocator. Oldest first; what does not fit is refused, and the caller decides what that means.
// Not locked: its owner guards it.

#include <algorithm>
#include <cstddef>
#include <vector>

template <typename TItem>
class TRingBuffer {
 public:
  explicit TRingBuffer(std::size_t capacity = 0) : Items(capacity) {}

  std::size_t Size() const { return Count; }
  std::size_t Capacity() const { return Items.size(); }
  std::size_t Room() const { return Items.size() - Count; }
  void Clear() { Count = 0; }

  // Adds up to `count` items (`from` null: zeros); returns how many fitted.
  std::size_t Put(const TItem* from, std::size_t count) {
    const std::size_t kept = std::min(count, Room());
    for (std::size_t done = 0; done < kept;) {
      const std::size_t at = (First + Count) % Items.size();
      const std::size_t piece = std::min(kept - done, Items.size() - at);
      const auto to = Items.begin() + static_cast<std::ptrdiff_t>(at);
      if (from)
        std::copy_n(from + done, piece, to);
      else
        std::fill_n(to, piece, TItem{});
      done += piece;
      Count += piece;
    }
    return kept;
  }

  // Moves up to `count` of the oldest items into `to` (null: drops them); returns how many.
  std::size_t Take(TItem* to, std::size_t count) {
    const std::size_t given = std::min(count, Count);
    for (std::size_t done = 0; done < given;) {
      const std::size_t piece = std::min(given - done, Items.size() - First);
      if (to) std::copy_n(Items.begin() + static_cast<std::ptrdiff_t>(First), piece, to + done);
      done += piece;
      First = (First + piece) % Items.size();
      Count -= piece;
    }
    return given;
  }
  std::size_t Skip(std::size_t count) { return Take(nullptr, count); }

 private:
  std::vector<TItem> Items;
  std::size_t First = 0;
  std::size_t Count = 0;
};
