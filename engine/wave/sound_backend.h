#pragma once
// The small interface between the wave audio service and a sound system. The service speaks in
// the program's 8-bit unsigned samples (128 is silence); a back end converts as its server needs.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "wave_audio.h"
#include "wave_audio_client.h"

struct TStreamFormat {
  std::uint32_t SampleRate;
  std::uint16_t Channels;  // samples are interleaved, one byte each
};

// Receives what a capture stream records. Called on the back end's thread, never after the
// stream has been destroyed.
class TCaptureSink {
 public:
  virtual void Captured(const std::uint8_t* samples, std::size_t count) = 0;

 protected:
  ~TCaptureSink() = default;
};

// Supplies what a playback stream plays. Called on the back end's thread, never after the stream
// has been destroyed.
class TPlaybackSource {
 public:
  // Moves up to `capacity` queued samples into `out` and returns how many; they now belong to the
  // sound system.
  virtual std::size_t Pull(std::uint8_t* out, std::size_t capacity) = 0;

 protected:
  ~TPlaybackSource() = default;
};

// A stream never fails for good: when its server goes, or its device, it delivers nothing (a
// capture stream) or drops what it is given, counted (a playback stream), and it carries on by
// itself once they are back; the back end holds the trouble meanwhile (wave_audio_trouble.h).
// Destroying a stream stops it; its sink or source is not called again once the destructor returns.
// A stream's calls may come from any thread but the back end's own, which calls the sink or the
// source: they take the back end's lock, which its own thread already holds there. The counters
// (Underruns, DroppedBytes), the margin (MarginSeconds) and the quantum's (AsksALargerQuantum) may
// be read from any thread.
class TCaptureStream {
 public:
  virtual ~TCaptureStream() = default;
  // While not running the stream records nothing.
  virtual void SetRunning(bool running) = 0;
  // Whether it is running and its microphone is delivering now: false while it waits for a server
  // or its recording has stalled, when no more sound is coming soon.
  virtual bool Delivering() const = 0;
};

class TPlaybackStream {
 public:
  virtual ~TPlaybackStream() = default;
  // New samples are queued in the source: take them now rather than when the server next asks.
  virtual void Kick() = 0;
  // Drops everything the sound system still holds, so the stream is silent at once.
  virtual void Flush() = 0;
  // Times the stream ran dry while it was playing.
  virtual std::uint64_t Underruns() const = 0;
  // Samples it dropped, unplayed: to bring a latency far over its target back down, and what was
  // written while no server was there.
  virtual std::uint64_t DroppedBytes() const = 0;
  // The sound "Hear" keeps ahead of each block, in seconds, as learnt so far (0 where not learnt).
  virtual double MarginSeconds() const = 0;
  // Whether it found its graph missing the cycles of the small quantum it asked for, and asked
  // for a larger one (PipeWire natively).
  virtual bool AsksALargerQuantum() const { return false; }
};

class TSoundBackend {
 public:
  virtual ~TSoundBackend() = default;
  // Each returns null and sets `error` when the stream cannot be had, and returns at once,
  // whatever the server does: a stream connects, and reconnects, in the background. A capture
  // stream cannot be had while no server is there at all; a playback stream waits for one.
  // Callable from any thread.
  virtual std::unique_ptr<TCaptureStream> OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                                      MMRESULT& error) = 0;
  virtual std::unique_ptr<TPlaybackStream> OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                        MMRESULT& error) = 0;
};

// A back end whose every device is a stream of its own, a TCapture or a TPlayback made for its
// client (the sink or the source) and opened on the format.
template <typename TCapture, typename TPlayback>
class TStreamsBackend final : public TSoundBackend {
 public:
  std::unique_ptr<TCaptureStream> OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                              MMRESULT& error) override {
    return Opened<TCapture>(format, sink, error);
  }
  std::unique_ptr<TPlaybackStream> OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                MMRESULT& error) override {
    return Opened<TPlayback>(format, source, error);
  }

 private:
  template <typename TStream, typename TClient>
  static std::unique_ptr<TStream> Opened(const TStreamFormat& format, TClient& client, MMRESULT& error) {
    auto stream = std::make_unique<TStream>(client);
    error = stream->Open(format);
    if (error) stream.reset();
    return stream;
  }
};

// The back end that devices opened from now on use, as the program (or a test) chose it before
// its first open. With none chosen every open fails with MMSYSERR_NODRIVER.
TSoundBackend& CurrentSoundBackend();
// `backend` must outlive every device opened while it is current; null chooses none.
void UseSoundBackend(TSoundBackend* backend);
