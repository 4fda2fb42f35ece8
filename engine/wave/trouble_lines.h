#pragma once
// What the back ends say on standard error of a trouble that comes and goes: its coming at most
// once a minute, and its going only after its coming was said, so that a source that delivers in
// bursts or a server that keeps restarting says one pair of lines a minute, not one a second.
// The window shows the trouble live whatever is said here. Callable from any thread.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "wave_audio_trouble.h"

// The judgement alone, on a clock of the caller's.
class TTroubleLines {
 public:
  static constexpr double QuietSeconds = 60;

  // Whether `trouble`'s coming, at `nowSeconds`, is to be said.
  bool Begins(TSoundTrouble trouble, double nowSeconds);
  // Whether its going is to be said.
  bool Ends(TSoundTrouble trouble);

 private:
  std::map<TSoundTrouble, double> SaidAt;
  std::set<TSoundTrouble> Said;  // its coming said, its going not yet
};

// Says `line` as SayLine does when `trouble`'s coming or going is to be said.
void SayTroubleBegins(TSoundTrouble trouble, const std::string& line);
void SayTroubleEnds(TSoundTrouble trouble, const std::string& line);
// Every cause as at start, nothing said yet: for tests, each of which starts as a program does.
void ForgetSaidTroubles();
