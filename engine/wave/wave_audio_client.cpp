/*
 * Holds the client's identity in one unlocked global, hence setting it before other threads read
 * it.
 */
#include "wave_audio_client.h"

#include <cstdio>

namespace {
TWaveClient Client;
}  // namespace

void WaveAudioSetClient(const TWaveClient& client) { Client = client; }
const TWaveClient& WaveAudioClient() { return Client; }

void SayLine(const char* text) { std::fprintf(stderr, "%s: %s\n", Client.Name.c_str(), text); }
