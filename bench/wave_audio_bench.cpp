// The wave audio service's own cost per 2,000-byte block, on the simulated sound system: a
// capture block from the microphone to the client's routine, and a playback block from
// waveOutWrite to the speaker. Reported per block; a block lasts 45.35 ms.

#include <benchmark/benchmark.h>

#include <atomic>

#include "sound_simulated.h"
#include "wave_audio.h"

namespace {

constexpr WAVEFORMATEX Mono8{WAVE_FORMAT_PCM, 1, 44100, 44100, 1, 8, 0};
constexpr DWORD Block = 2000;

std::atomic<int> Returned{0};
void CountReturned(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message == WIM_DATA) Returned.fetch_add(1, std::memory_order_release);
}

void CaptureBlock(benchmark::State& state) {
  TSimulatedSoundSystem sim;
  UseSoundBackend(&sim);
  HWAVEIN in = nullptr;
  waveInOpen(&in, WAVE_MAPPER, &Mono8, reinterpret_cast<DWORD_PTR>(&CountReturned), 0, CALLBACK_FUNCTION);
  std::vector<char> bytes(Block);
  WAVEHDR header{};
  header.lpData = bytes.data();
  header.dwBufferLength = Block;
  waveInPrepareHeader(in, &header, sizeof header);
  waveInStart(in);
  int expected = 0;
  for (auto _ : state) {
    waveInAddBuffer(in, &header, sizeof header);
    sim.Advance(Block);
    ++expected;
    while (Returned.load(std::memory_order_acquire) < expected) {
    }
  }
  waveInReset(in);
  waveInUnprepareHeader(in, &header, sizeof header);
  waveInClose(in);
  UseSoundBackend(nullptr);
}
BENCHMARK(CaptureBlock)->Unit(benchmark::kMicrosecond);

void PlaybackBlock(benchmark::State& state) {
  TSimulatedSoundSystem sim;
  UseSoundBackend(&sim);
  HWAVEOUT out = nullptr;
  waveOutOpen(&out, 0, &Mono8, 0, 0, CALLBACK_NULL);
  std::vector<char> bytes(Block, 100);
  WAVEHDR header{};
  header.lpData = bytes.data();
  header.dwBufferLength = Block;
  waveOutPrepareHeader(out, &header, sizeof header);
  for (auto _ : state) {
    waveOutWrite(out, &header, sizeof header);
    sim.Advance(Block);
  }
  waveOutReset(out);
  waveOutUnprepareHeader(out, &header, sizeof header);
  waveOutClose(out);
  UseSoundBackend(nullptr);
}
BENCHMARK(PlaybackBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
