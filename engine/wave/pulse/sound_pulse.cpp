#include "sound_pulse.h"

#include "sound_pulse_capture.h"
#include "sound_pulse_playback.h"

namespace {
template <typename TStream, typename TClient>
std::unique_ptr<TStream> Opened(const TStreamFormat& format, TClient& client, MMRESULT& error) {
  auto stream = std::make_unique<TStream>(client);
  error = stream->Open(format);
  if (error) stream.reset();
  return stream;
}
}  // namespace

std::unique_ptr<TCaptureStream> TPulseBackend::OpenCapture(const TStreamFormat& format, TCaptureSink& sink,
                                                           MMRESULT& error) {
  return Opened<TPulseCapture>(format, sink, error);
}

std::unique_ptr<TPlaybackStream> TPulseBackend::OpenPlayback(const TStreamFormat& format, TPlaybackSource& source,
                                                             MMRESULT& error) {
  return Opened<TPulsePlayback>(format, source, error);
}
