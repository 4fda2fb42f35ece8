#pragma once
// What a capture stream tells its user, whatever server it records from: once when the microphone
// has delivered nothing for a second while it records, and once when it delivers again; and when
// the source is a speaker's monitor rather than a microphone. Each is held as a trouble, for the
// stream, while it lasts. Not locked: used under the back end's own lock.

#include <string>

class TCaptureWatch {
 public:
  // How often Look is to be called while the stream runs.
  static constexpr double WatchSeconds = 0.5;

  explicit TCaptureWatch(const void* stream) : Stream(stream) {}

  // Running or not from `now` (steady seconds), as the client asked.
  void SetRunning(bool running, double now);
  bool Running() const { return IsRunning; }
  // The stream was made (again) at `now`: its silence counts from there.
  void Restarted(double now) { LastDelivery = now; }
  // It delivered sound at `now`.
  void Delivered(double now);
  // Every WatchSeconds while running; `offline`: no server now, whose own line says why nothing comes.
  void Look(double now, bool offline);
  // Whether it is running and delivering now: false once it has handed nothing over for a while,
  // when no more sound is coming soon.
  bool Delivering(double now) const;
  // What it records is a speaker's monitor (`label` is what the user sees it called), or not.
  void SourceIs(bool monitor, const std::string& label);

 private:
  const void* Stream;
  bool IsRunning = false;
  bool SilenceSaid = false;
  bool RecordingMonitor = false;
  double LastDelivery = 0;
};
