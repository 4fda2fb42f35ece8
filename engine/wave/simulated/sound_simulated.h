#pragma once
// An in-process sound system for tests: it has its own clock, which only the test advances; a
// scripted microphone; a speaker that records what it plays; and faults on demand.
//
// Threads: Advance plays the part of the sound system's thread and calls into the service on
// the caller's thread. Every member may be called from any thread.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "sound_backend.h"

class TSimulatedSoundSystem final : public TSoundBackend {
 public:
  // Frames the microphone delivers, and the speaker plays, per step of the clock: 10 ms.
  static constexpr std::size_t PeriodFrames = 441;
  // Frames a playback stream holds ahead of the speaker, as a server's buffer does: 100 ms.
  static constexpr std::size_t ServerBufferFrames = 4410;

  ~TSimulatedSoundSystem() override;

  std::unique_ptr<TCaptureStream> OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                              MMRESULT& error) override;
  std::unique_ptr<TPlaybackStream> OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                MMRESULT& error) override;

  // What the microphone hears from now on, one byte per frame; silence (128) once it runs out.
  void ScriptMicrophone(std::vector<std::uint8_t> samples);
  // Moves the clock on by `frames`, a period at a time: the microphone delivers to every running
  // capture stream, and the speaker plays what the playback streams hold.
  void Advance(std::size_t frames);
  // Everything the speaker played since the start, one byte per frame, silence where it had nothing.
  std::vector<std::uint8_t> Speaker() const;
  std::uint64_t Clock() const;

  // The sound server gone, as the PulseAudio back end meets it: capture streams deliver nothing,
  // playback streams drop what they are given (counted) and what they held, a capture stream
  // cannot be opened and a playback stream opens and waits, and the trouble is held; until it
  // is back, when every stream carries on by itself.
  void LoseServer();
  void ServerBack();
  // A stalled speaker takes nothing more from the playback streams (and plays silence), as a
  // server that stopped reading would; queued headers stay queued.
  void StallSpeaker(bool stalled);

  std::size_t OpenStreams() const;

 private:
  class TSimCapture;
  class TSimPlayback;
  void Forget(TSimCapture* stream);
  void Forget(TSimPlayback* stream);

  mutable std::mutex Lock;  // the sound system's own lock, held while it calls into the service
  std::vector<std::uint8_t> Microphone;
  std::size_t MicrophonePosition = 0;
  std::vector<std::uint8_t> SpeakerOutput;
  std::uint64_t Frames = 0;
  bool ServerLost = false;
  bool SpeakerStalled = false;
  std::set<TSimCapture*> Captures;
  std::set<TSimPlayback*> Playbacks;
};
