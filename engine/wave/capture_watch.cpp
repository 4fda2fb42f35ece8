#include "capture_watch.h"

#include "trouble_lines.h"
#include "wave_audio_trouble.h"

namespace {
// Silence from a recording stream that long is said.
constexpr double SilentSeconds = 1.0;
// A stream that has handed nothing over for longer delivers nothing now: a stop need not wait
// for its next block. Many hand-overs long.
constexpr double DeliveringSeconds = 0.2;
}  // namespace

void TCaptureWatch::SetRunning(bool running, double now) {
  IsRunning.store(running);
  LastDelivery.store(now);
}

void TCaptureWatch::EndSilence() {
  if (!SilenceSaid.exchange(false)) return;
  SayTroubleEnds(TSoundTrouble::MicrophoneSilent, "the microphone delivers again");
  ReleaseSoundTrouble(Stream, TSoundTrouble::MicrophoneSilent);
}

void TCaptureWatch::Look(double now, bool offline) {
  if (!IsRunning || offline || SilenceSaid || now - LastDelivery.load() <= SilentSeconds) return;
  SilenceSaid.store(true);
  SayTroubleBegins(TSoundTrouble::MicrophoneSilent, "the microphone has delivered nothing for a second");
  HoldSoundTrouble(Stream, TSoundTrouble::MicrophoneSilent);
}

bool TCaptureWatch::Delivering(double now) const { return IsRunning && now - LastDelivery.load() < DeliveringSeconds; }

// A desktop without a microphone has a speaker's monitor as its default source, and a user may
// choose one: what it records is a speaker's sound, not a microphone's.
void TCaptureWatch::SourceIs(bool monitor, const std::string& label) {
  if (monitor == RecordingMonitor) return;
  RecordingMonitor = monitor;
  if (monitor) {
    SayTroubleBegins(TSoundTrouble::MonitorSource, "recording \"" + label + "\", a speaker's monitor, not a microphone");
    HoldSoundTrouble(Stream, TSoundTrouble::MonitorSource);
  } else {
    ReleaseSoundTrouble(Stream, TSoundTrouble::MonitorSource);
  }
}
