/*
 * Acts as a sound server in memory whose time moves only in Advance. Each period it gives the
 * scripted microphone to the running captures, has the playback streams pull from their sources,
 * and mixes a sample from each into the speaker's record. Streams are entered by raw pointer when
 * opened and leave in their destructors, so the system must outlive them. One lock guards the
 * system and its streams, and sinks and sources are called with it held.
 */
#include "sound_simulated.h"

#include <algorithm>
#include <deque>

#include "wave_audio_trouble.h"

namespace {
constexpr std::uint8_t Silence = 128;
}

class TSimulatedSoundSystem::TSimCapture final : public TCaptureStream {
 public:
  TSimCapture(TSimulatedSoundSystem& system, TCaptureSink& sink) : System(system), Sink(sink) {}
  // Forget waits for the lock, so a stream is not destroyed in the middle of an Advance that is
  // using it.
  ~TSimCapture() override { System.Forget(this); }
  void SetRunning(bool running) override {
    std::lock_guard guard(System.Lock);
    Running = running;
  }
  bool Delivering() const override {
    std::lock_guard guard(System.Lock);
    // Running is kept through a lost server, so delivery resumes with ServerBack without another
    // SetRunning.
    return Running && !System.ServerLost;
  }

  TSimulatedSoundSystem& System;
  TCaptureSink& Sink;
  bool Running = false;  // under System.Lock
};

class TSimulatedSoundSystem::TSimPlayback final : public TPlaybackStream {
 public:
  TSimPlayback(TSimulatedSoundSystem& system, TPlaybackSource& source) : System(system), Source(source) {}
  ~TSimPlayback() override { System.Forget(this); }

  void Kick() override {
    std::lock_guard guard(System.Lock);
    if (!System.SpeakerStalled) TakeQueued();
  }
  void Flush() override {
    std::lock_guard guard(System.Lock);
    Held.clear();
    // Emptied on purpose: with Playing cleared, the next silent sample is not counted as an
    // underrun.
    Playing = false;
  }
  std::uint64_t Underruns() const override {
    std::lock_guard guard(System.Lock);
    return UnderrunCount;
  }
  // The simulated speaker holds a fixed buffer: only what comes while the server is lost is dropped.
  std::uint64_t DroppedBytes() const override {
    std::lock_guard guard(System.Lock);
    return Dropped;
  }
  double MarginSeconds() const override { return 0; }

  // Under System.Lock, as a server does: take what the client has queued, up to a full buffer.
  void TakeQueued() {
    std::uint8_t chunk[ServerBufferFrames];
    if (System.ServerLost) {
      while (const std::size_t count = Source.Pull(chunk, ServerBufferFrames)) Dropped += count;
      return;
    }
    while (Held.size() < ServerBufferFrames) {
      // Asks only for the room left, so Held never passes ServerBufferFrames; the rest stays
      // queued in the source for a later period or Kick.
      const std::size_t count = Source.Pull(chunk, ServerBufferFrames - Held.size());
      if (count == 0) return;
      Held.insert(Held.end(), chunk, chunk + count);
    }
  }
  // Under System.Lock: the next sample this stream plays; silence when it holds none.
  std::uint8_t PlayOne() {
    if (Held.empty()) {
      // Counts a run-dry once, not for each silent sample: three samples played and then five
      // silent ones make one underrun. A stream that has played nothing yet counts none.
      if (Playing) ++UnderrunCount;
      Playing = false;
      return Silence;
    }
    Playing = true;
    std::uint8_t sample = Held.front();
    Held.pop_front();
    return sample;
  }

  TSimulatedSoundSystem& System;
  TPlaybackSource& Source;
  // Under System.Lock:
  std::deque<std::uint8_t> Held;
  std::uint64_t Dropped = 0;
  bool Playing = false;
  std::uint64_t UnderrunCount = 0;
};

// A system destroyed while its server is lost would otherwise leave that trouble held.
TSimulatedSoundSystem::~TSimulatedSoundSystem() { ReleaseSoundTroubles(this); }

std::unique_ptr<TCaptureStream> TSimulatedSoundSystem::OpenCapture(const TStreamFormat&, TCaptureSink& sink,
                                                                   MMRESULT& error) {
  std::lock_guard guard(Lock);
  if (ServerLost) {
    error = MMSYSERR_NODRIVER;
    return nullptr;
  }
  auto stream = std::make_unique<TSimCapture>(*this, sink);
  Captures.insert(stream.get());
  return stream;
}

// Without a server it opens all the same, and waits for one.
std::unique_ptr<TPlaybackStream> TSimulatedSoundSystem::OpenPlayback(const TStreamFormat&, TPlaybackSource& source,
                                                                     MMRESULT&) {
  std::lock_guard guard(Lock);
  auto stream = std::make_unique<TSimPlayback>(*this, source);
  Playbacks.insert(stream.get());
  return stream;
}

void TSimulatedSoundSystem::ScriptMicrophone(std::vector<std::uint8_t> samples) {
  std::lock_guard guard(Lock);
  Microphone = std::move(samples);
  MicrophonePosition = 0;
}

void TSimulatedSoundSystem::Advance(std::size_t frames) {
  std::lock_guard guard(Lock);
  std::vector<std::uint8_t> heard;
  while (frames > 0) {
    const std::size_t period = std::min(frames, PeriodFrames);
    // Silence first, so that what the script does not cover is silent: with 100 samples scripted
    // and 80 already past, a period of 80 gets 20 of them and 60 of silence.
    heard.assign(period, Silence);
    const std::size_t scripted = std::min(period, Microphone.size() - std::min(MicrophonePosition, Microphone.size()));
    std::copy_n(Microphone.begin() + static_cast<std::ptrdiff_t>(MicrophonePosition), scripted, heard.begin());
    // The script moves on whether or not anything captures, so what passes while the server is
    // lost is not delivered later.
    MicrophonePosition += period;
    for (TSimCapture* capture : Captures)
      if (capture->Running && !ServerLost) capture->Sink.Captured(heard.data(), heard.size());

    for (TSimPlayback* playback : Playbacks)
      if (!SpeakerStalled) playback->TakeQueued();
    for (std::size_t i = 0; i < period; ++i) {
      int mix = 0;
      // Mixed around zero, then clamped: samples 228 and 178 count as 100 and 50, and their sum
      // 150 is cut to 127 and stored as 255. While stalled, PlayOne is not called, so held samples
      // stay and no underrun is counted.
      for (TSimPlayback* playback : Playbacks) mix += SpeakerStalled ? 0 : playback->PlayOne() - Silence;
      SpeakerOutput.push_back(static_cast<std::uint8_t>(std::clamp(mix, -128, 127) + Silence));
    }
    Frames += period;
    frames -= period;
  }
}

std::vector<std::uint8_t> TSimulatedSoundSystem::Speaker() const {
  std::lock_guard guard(Lock);
  return SpeakerOutput;
}

std::uint64_t TSimulatedSoundSystem::Clock() const {
  std::lock_guard guard(Lock);
  return Frames;
}

void TSimulatedSoundSystem::LoseServer() {
  {
    std::lock_guard guard(Lock);
    ServerLost = true;
    // What the server held goes with it; clearing Playing keeps the loss from counting as an
    // underrun.
    for (TSimPlayback* playback : Playbacks) {
      playback->Held.clear();
      playback->Playing = false;
    }
  }
  HoldSoundTrouble(this, TSoundTrouble::ServerLost);
}

void TSimulatedSoundSystem::StallSpeaker(bool stalled) {
  std::lock_guard guard(Lock);
  SpeakerStalled = stalled;
}

void TSimulatedSoundSystem::ServerBack() {
  {
    std::lock_guard guard(Lock);
    ServerLost = false;
  }
  ReleaseSoundTrouble(this, TSoundTrouble::ServerLost);
}

std::size_t TSimulatedSoundSystem::OpenStreams() const {
  std::lock_guard guard(Lock);
  return Captures.size() + Playbacks.size();
}

void TSimulatedSoundSystem::Forget(TSimCapture* stream) {
  std::lock_guard guard(Lock);
  Captures.erase(stream);
}

void TSimulatedSoundSystem::Forget(TSimPlayback* stream) {
  std::lock_guard guard(Lock);
  Playbacks.erase(stream);
}
