/*
 * Turns a sound trouble into the line for the display area; no trouble gives an empty string, for
 * which the window draws nothing.
 */
#include "trouble_notices.h"

std::string TroubleNotice(TSoundTrouble trouble) {
  switch (trouble) {
    case TSoundTrouble::None: return "";
    case TSoundTrouble::MonitorSource: return "Recording a speaker's monitor, not a microphone";
    case TSoundTrouble::HearFeedsBack: return "Hear is paused: recording the speaker's own sound";
    case TSoundTrouble::MicrophoneSilent: return "The microphone sends nothing";
    case TSoundTrouble::NoServer: return "No sound server: waiting for one";
    case TSoundTrouble::ServerNotAnswering: return "The sound server does not answer: trying again";
    case TSoundTrouble::ServerLost: return "Lost the sound server: reconnecting";
  }
  // Reached only by a value outside the cases above.
  return "";
}
