/*
 * Decides which trouble lines reach standard error: one shared judge, guarded by a lock that stays
 * held through SayLine, so lines come out in the order they were judged.
 */
#include "trouble_lines.h"

#include <chrono>

#include "wave_audio_client.h"

bool TTroubleLines::Begins(TSoundTrouble trouble, double nowSeconds) {
  const auto said = SaidAt.find(trouble);
  // A refused coming leaves SaidAt alone: said at 100 s, it is refused at 130 and said again at
  // 160.
  if (said != SaidAt.end() && nowSeconds - said->second < QuietSeconds) return false;
  SaidAt[trouble] = nowSeconds;
  Said.insert(trouble);
  return true;
}

bool TTroubleLines::Ends(TSoundTrouble trouble) { return Said.erase(trouble) > 0; }

namespace {
std::mutex Lock;
TTroubleLines Lines;  // under Lock

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void SayTroubleBegins(TSoundTrouble trouble, const std::string& line) {
  std::lock_guard guard(Lock);
  if (Lines.Begins(trouble, Now())) SayLine(line.c_str());
}

void ForgetSaidTroubles() {
  std::lock_guard guard(Lock);
  Lines = {};
}

void SayTroubleEnds(TSoundTrouble trouble, const std::string& line) {
  std::lock_guard guard(Lock);
  if (Lines.Ends(trouble)) SayLine(line.c_str());
}
