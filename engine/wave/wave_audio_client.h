#pragma once
// Who the client of the wave audio service is, as the sound server and the desktop's sound
// settings show its streams. Set once, before the first open; read by the back ends.

#include <string>

struct TWaveClient {
  std::string Name = "Wave audio client";  // shown beside its streams
  std::string Id;                           // the desktop entry's id, without ".desktop"
  std::string IconName;                     // an icon of the desktop's icon theme
};

// Window's thread, before the first device is opened.
void WaveAudioSetClient(const TWaveClient& client);
// Any thread: the client as set, or the defaults.
const TWaveClient& WaveAudioClient();

// Any thread: one line on standard error, "<client name>: <text>", as the back ends say what
// keeps them from recording or playing.
void SayLine(const char* text);
