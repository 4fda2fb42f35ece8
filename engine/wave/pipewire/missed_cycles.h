#pragma once
// Whether the graph keeps the small quantum "Hear" asks for. A cycle that comes a whole quantum
// late was missed by some node of the graph (this one, the server's, another client's: a machine
// that takes the processor away for a few milliseconds misses them all alike), and what that node
// should have given plays as silence or as the quantum before. Now and then is a busy moment; a
// few within a second is a machine that cannot keep the quantum, and a larger one is asked for.
// Pure: told the time of each cycle on the data thread.

class TMissedCycles {
 public:
  static constexpr int MissesThatCount = 3;
  static constexpr double WithinSeconds = 1.0;

  // A cycle began at `now` (steady seconds), giving `seconds` of sound. True once, when the misses
  // say the quantum is too small.
  bool Cycle(double now, double seconds) {
    const bool missed = Last >= 0 && now - Last > 2 * seconds;
    Last = now;
    if (!missed || Given) return false;
    if (Count == 0 || now - FirstAt > WithinSeconds) {
      FirstAt = now;
      Count = 0;
    }
    if (++Count < MissesThatCount) return false;
    Given = true;
    return true;
  }
  // The stream stopped being pulled: the gap until the next cycle is a pause, not a miss.
  void Paused() { Last = -1; }
  // Whether the quantum was found too small: it stays so, on this machine, for the stream's life.
  bool TooSmall() const { return Given; }

 private:
  bool Given = false;
  double Last = -1;
  double FirstAt = 0;
  int Count = 0;
};
