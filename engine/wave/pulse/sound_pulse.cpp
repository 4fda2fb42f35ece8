#include "sound_pulse.h"

#include "sound_pulse_capture.h"
#include "sound_pulse_playback.h"

std::unique_ptr<TCaptureStream> TPulseBackend::OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                                           MMRESULT& error) {
  return OpenedStream<TPulseCapture>(format, sink, error);
}

std::unique_ptr<TPlaybackStream> TPulseBackend::OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                             MMRESULT& error) {
  return OpenedStream<TPulsePlayback>(format, source, error);
}
