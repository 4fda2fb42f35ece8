#pragma once
// What stands in the way of recording and playing now, as the back ends find it, for the
// client to show its user. Each trouble is held by whatever found it (a device's connection, a
// stream) and released when that finds it gone; the client sees the most pressing one held.
// Callable from any thread.

#include <functional>

// In rising order of how much it matters: a server missing or lost hides the rest.
enum class TSoundTrouble {
  None,
  MonitorSource,     // the default source is a speaker's monitor, not a microphone
  HearFeedsBack,     // it is the monitor of the very sink played to: playback is paused
  MicrophoneSilent,  // the recording stream has delivered nothing for a while
  NoServer,          // no sound server to connect to yet
  ServerNotAnswering,
  ServerLost,        // there was one; reconnecting
};

// `holder` is any address standing for who found it; holding twice is holding once.
void HoldSoundTrouble(const void* holder, TSoundTrouble trouble);
void ReleaseSoundTrouble(const void* holder, TSoundTrouble trouble);
// Every trouble `holder` holds.
void ReleaseSoundTroubles(const void* holder);

// The most pressing trouble held now.
TSoundTrouble CurrentSoundTrouble();
// Runs `changed` (on the thread that changed it, with nothing locked) whenever the most pressing
// trouble changes; an empty function stops it. It must not hold or release troubles itself.
void WaveAudioOnTroubleChanged(std::function<void()> changed);
