#pragma once
// The PulseAudio back end of the wave audio service: each device is a stream of its own on a
// connection of its own to the user's sound server (PulseAudio, or PipeWire's pipewire-pulse),
// reaching the default source and the default sink.

#include "sound_backend.h"

class TPulseBackend final : public TSoundBackend {
 public:
  std::unique_ptr<TCaptureStream> OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                              MMRESULT& error) override;
  std::unique_ptr<TPlaybackStream> OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                MMRESULT& error) override;
};
