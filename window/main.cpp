// Microphone Recorder: the microphone as a live oscilloscope, with optional monitoring.

#include <cstdio>
#include <string>

#include "application.h"
#include "command_line.h"
#include "main_window.h"
#include "program_identity.h"
#include "recorder_state.h"
#include "sound_backend.h"
#include "sound_pulse.h"
#include "wave_audio_client.h"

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
    static TPulseBackend pulse;  // outlives the window, which closes its devices
    UseSoundBackend(&pulse);
    WaveAudioSetClient({"Microphone Recorder", DesktopId, ProgramId});
    application.CreateForm(Form1);
    application.Run();
  }  // here the window is hidden and destroyed: its FormDestroy stops capture and closes playback
  ReleaseRing();
  return 0;
}
