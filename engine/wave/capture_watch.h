#pragma once
// What a capture stream tells its user, whatever server it records from: once when the microphone
// has delivered nothing for a second while it records, and once when it delivers again; and when
// the source is a speaker's monitor rather than a microphone. Each is held as a trouble, for the
// stream, while it lasts. Used under the back end's own lock, but for Running and Heard, which
// the thread that delivers the sound may call.

#include <atomic>
#include <string>

class TCaptureWatch {
 public:
  // How often Look is to be called while the stream runs.
  static constexpr double WatchSeconds = 0.5;

  explicit TCaptureWatch(const void* stream) : Stream(stream) {}

  // Running or not from `now` (steady seconds), as the client asked.
  void SetRunning(bool running, double now);
  bool Running() const { return IsRunning.load(); }
  // The stream was made (again) at `now`: its silence counts from there.
  void Restarted(double now) { LastDelivery.store(now); }
  // It delivered sound at `now`, and says the end of a silence it had said.
  void Delivered(double now) {
    Heard(now);
    EndSilence();
  }
  // It delivered sound at `now`; true when a silence was said, whose end EndSilence is then to say.
  bool Heard(double now) {
    LastDelivery.store(now);
    return SilenceSaid.load();
  }
  void EndSilence();
  // Every WatchSeconds while running; `offline`: no server now, whose own line says why nothing comes.
  void Look(double now, bool offline);
  // Whether it is running and delivering now: false once it has handed nothing over for a while,
  // when no more sound is coming soon.
  bool Delivering(double now) const;
  // What it records is a speaker's monitor (`label` is what the user sees it called), or not.
  void SourceIs(bool monitor, const std::string& label);

 private:
  const void* Stream;
  std::atomic<bool> IsRunning{false};
  std::atomic<bool> SilenceSaid{false};
  bool RecordingMonitor = false;
  std::atomic<double> LastDelivery{0};  // steady seconds
};
