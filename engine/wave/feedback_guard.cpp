#include "feedback_guard.h"

#include <map>
#include <mutex>

#include "trouble_lines.h"
#include "wave_audio_client.h"
#include "wave_audio_trouble.h"

namespace {
std::mutex Lock;
// Under Lock:
std::map<const void*, std::uint32_t> RecordedMonitors;  // by capture stream: whose monitor
std::map<const void*, std::uint32_t> PlayedSinks;       // by playback stream
bool Looping = false;

bool Recorded(std::uint32_t sink) {
  if (sink == NoSink) return false;
  for (const auto& [capture, monitored] : RecordedMonitors)
    if (monitored == sink) return true;
  return false;
}

// Under Lock, after any change: the trouble held while some playback stream plays into a
// recorded monitor, said once as it begins and once as it ends.
void Judge() {
  bool looping = false;
  for (const auto& [playback, sink] : PlayedSinks) looping = looping || Recorded(sink);
  if (looping == Looping) return;
  Looping = looping;
  if (looping) {
    SayTroubleBegins(TSoundTrouble::HearFeedsBack, "recording the monitor of the speaker that Hear plays to: Hear is paused");
    HoldSoundTrouble(&Looping, TSoundTrouble::HearFeedsBack);
  } else {
    SayTroubleEnds(TSoundTrouble::HearFeedsBack, "Hear is no longer paused");
    ReleaseSoundTrouble(&Looping, TSoundTrouble::HearFeedsBack);
  }
}

void Set(std::map<const void*, std::uint32_t>& streams, const void* stream, std::uint32_t sink) {
  std::lock_guard guard(Lock);
  streams[stream] = sink;
  Judge();
}
}  // namespace

void SayRecordingMonitorOf(const void* capture, std::uint32_t sink) { Set(RecordedMonitors, capture, sink); }

void SayPlayingTo(const void* playback, std::uint32_t sink) { Set(PlayedSinks, playback, sink); }

void ForgetStream(const void* stream) {
  std::lock_guard guard(Lock);
  RecordedMonitors.erase(stream);
  PlayedSinks.erase(stream);
  Judge();
}

bool FeedsBack(const void* playback) {
  std::lock_guard guard(Lock);
  const auto played = PlayedSinks.find(playback);
  return played != PlayedSinks.end() && Recorded(played->second);
}
