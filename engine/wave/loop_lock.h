#pragma once
// Holds a sound library's loop lock for a scope, taken and given back by the library's own pair
// of calls.

template <typename TLoop, void (*Lock)(TLoop*), void (*Unlock)(TLoop*)>
class TLoopLock {
 public:
  explicit TLoopLock(TLoop* loop) : Loop(loop) { Lock(Loop); }
  ~TLoopLock() { Unlock(Loop); }
  TLoopLock(const TLoopLock&) = delete;
  TLoopLock& operator=(const TLoopLock&) = delete;

 private:
  TLoop* Loop;
};
