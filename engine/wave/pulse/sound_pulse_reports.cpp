/*
 * Says on standard error when the first connection loses the sound server, and again when the last
 * one still without it has it back.
 */
#include "sound_pulse_reports.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "wave_audio_client.h"

namespace {
std::mutex Lock;
std::set<const void*> Without;  // the connections that lost the server, under Lock
}  // namespace

void SayLine(const char* text) { std::fprintf(stderr, "%s: %s\n", WaveAudioClient().Name.c_str(), text); }

void ConnectionLost(const void* connection, const char* reason) {
  std::lock_guard guard(Lock);
  // A second report from the same connection changes nothing; with two connections, the first loss
  // prints and the second, making the size 2, does not.
  if (Without.insert(connection).second && Without.size() == 1)
    SayLine(("lost the sound server (" + std::string(reason) + "); reconnecting").c_str());
}

void ConnectionBack(const void* connection) {
  std::lock_guard guard(Lock);
  if (Without.erase(connection) && Without.empty()) SayLine("the sound server is back");
}

void ConnectionClosed(const void* connection) {
  std::lock_guard guard(Lock);
  Without.erase(connection);
}
