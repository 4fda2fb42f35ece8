// Microphone Recorder: the microphone as a live oscilloscope, with optional monitoring.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "application.h"
#include "command_line.h"
#include "main_window.h"
#include "program_identity.h"
#include "recorder_state.h"
#include "sound_backend.h"
#include "sound_pipewire.h"
#include "sound_pulse.h"
#include "wave_audio_client.h"

namespace {
// How long the start may ask PipeWire whether it runs the sound, before the window opens.
constexpr double PipeWireAskSeconds = 1.0;

// The native PipeWire back end where the user's sound runs on PipeWire, and the PulseAudio one
// (which PipeWire's pulse server also serves) otherwise, or where PULSE_SERVER names a server;
// MICROPHONE_RECORDER_SOUND ("pipewire" or "pulse") chooses either.
TSoundBackend& ChosenSoundBackend() {
  const std::string forced = std::getenv("MICROPHONE_RECORDER_SOUND") ? std::getenv("MICROPHONE_RECORDER_SOUND") : "";
  if (forced == "pipewire") return PipeWireBackend();
  if (forced == "pulse") return PulseBackend();
  if (!forced.empty())
    std::fputs("Microphone Recorder: MICROPHONE_RECORDER_SOUND is \"pipewire\" or \"pulse\"; choosing by itself\n",
               stderr);
  const char* pulseServer = std::getenv("PULSE_SERVER");
  if (pulseServer && *pulseServer) return PulseBackend();
  if (PipeWireRunsTheSound(PipeWireAskSeconds)) return PipeWireBackend();
  return PulseBackend();
}
}  // namespace

int main(int argc, char** argv) {
  switch (ReadCommandLine(argc, argv, stdout, stderr)) {
    case TCommandLine::Answered: return 0;
    case TCommandLine::Refused: return 2;
    case TCommandLine::AnswerNotWritten: return 1;
    case TCommandLine::Run: break;
  }
  {
    TApplication application;
    std::string error;
    if (!application.Initialize("Microphone Recorder", error)) {
      std::fprintf(stderr, "Microphone Recorder: %s\n", error.c_str());
      return 1;
    }
    UseSoundBackend(&ChosenSoundBackend());
    WaveAudioSetClient({"Microphone Recorder", DesktopId, ProgramId});
    application.CreateForm(Form1);
    application.Run();
  }  // here the window is hidden and destroyed: its FormDestroy stops capture and closes playback
  ReleaseRing();
  return 0;
}
