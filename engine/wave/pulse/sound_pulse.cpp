/*
 * The first call builds the one back end; concurrent callers wait.
 */
#include "sound_pulse.h"

#include "sound_pulse_capture.h"
#include "sound_pulse_playback.h"

TSoundBackend& PulseBackend() {
  static TStreamsBackend<TPulseCapture, TPulsePlayback> backend;
  return backend;
}
