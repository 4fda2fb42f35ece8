// Monitoring latency with "Hear" ticked: an impulse is fed to the microphone every 500 ms, stamped
// when it is written to the microphone's fifo and when it reaches the speaker's monitor, through
// the recorder engine (the program's audio path, drawing on a recording canvas). The measurement
// chain's own delay is read at the same time from a second recorder on the microphone itself.
// Runs on each sound server of the tests: monitor-latency [pulseaudio|pipewire|pipewire-48000]...

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_control.h"
#include "messages.h"
#include "recorder_state.h"
#include "recording_canvas.h"
#include "sound_server.h"
#include "wave_audio_stats.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int Impulses = 110;
constexpr std::size_t Chunk = TSourceRecorder::ChunkBytes;  // 10 ms
constexpr std::size_t FeedBytes = 441;                       // 10 ms
constexpr int ChunksBetweenImpulses = 50;                    // 500 ms

// Writes silence with a short full-scale burst every 500 ms, in real time and with no lead, and
// stamps the write of each burst.
std::vector<TClock::time_point> FeedImpulses(const TSoundServer& server, std::atomic<bool>& stop) {
  std::vector<TClock::time_point> fed;
  const int fd = open(server.MicrophoneFifo().c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return fed;
  std::vector<std::uint8_t> silence(FeedBytes, 128), burst(FeedBytes, 128);
  std::fill_n(burst.begin(), 20, 255);
  auto next = TClock::now();
  // Silence goes on after the last burst: a recorder of the microphone waits for data to end.
  for (int chunk = 0; !stop; ++chunk) {
    const bool impulse =
        chunk % ChunksBetweenImpulses == ChunksBetweenImpulses - 1 && static_cast<int>(fed.size()) < Impulses;
    const auto& bytes = impulse ? burst : silence;
    if (impulse) fed.push_back(TClock::now());
    if (write(fd, bytes.data(), bytes.size()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    next += std::chrono::microseconds(10'000);
    std::this_thread::sleep_until(next);
  }
  close(fd);
  return fed;
}

// When each burst was heard. A source that plays in real time (a sink's monitor, and PipeWire's
// pipe source, on the graph clock) hands over a chunk once its last byte has sounded, so the
// burst's first byte sounded the rest of the chunk earlier than the chunk arrived: this errs late
// by the recorder's wake-up only. PulseAudio's pipe source hands on what is written at once.
std::vector<TClock::time_point> Heard(TSourceRecorder& recorder, bool realTime) {
  const auto bytes = recorder.Recorded();
  const auto arrivals = recorder.ChunkArrivals();
  std::vector<TClock::time_point> heard;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] < 200) continue;
    const auto rest = std::chrono::microseconds(realTime ? 1'000'000 * (Chunk - i % Chunk) / 44100 : 0);
    heard.push_back(arrivals[i / Chunk] - std::chrono::duration_cast<TClock::duration>(rest));
    i += 44100 / 4;  // the rest of this burst
  }
  return heard;
}

struct TFigures {
  double Median, P99, Worst;
};

TFigures Summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {0, 0, 0};
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back()};
}

std::vector<double> DelaysMs(const std::vector<TClock::time_point>& fed, const std::vector<TClock::time_point>& heard) {
  std::vector<double> delays;
  for (const auto& when : fed) {
    const auto match = std::find_if(heard.begin(), heard.end(), [&](const auto& h) { return h > when; });
    if (match != heard.end())
      delays.push_back(std::chrono::duration<double, std::milli>(*match - when).count());
  }
  return delays;
}

void Measure(const std::string& kind) {
  setenv("TEST_SOUND_SERVER", kind.c_str(), 1);
  TSoundServer server;
  TFakeRecorderView view;
  view.Hear = true;
  RecorderView = &view;
  SetUpRecorder();
  // The pipe source delivers only what is fed, and a recorder starts once data comes: feed first.
  std::atomic<bool> stop{false};
  std::vector<TClock::time_point> fed;
  std::thread feeder([&] { fed = FeedImpulses(server, stop); });
  auto speaker = std::make_unique<TSourceRecorder>(server);
  auto microphone = std::make_unique<TSourceRecorder>(server, "mic");
  StartCapture();
  const auto counted = TClock::now() + std::chrono::seconds(1);  // once everything runs
  const auto end = TClock::now() + std::chrono::seconds(Impulses / 2 + 3);
  while (TClock::now() < end) {  // as the window's thread does
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    view.Canvas.Lines.clear();
    view.Canvas.Fills.clear();
  }
  std::uint64_t underruns = 0;
  WaveOutUnderruns(PlaybackDevice, &underruns);
  StopCapture();
  const auto heardOnSpeaker = Heard(*speaker, true);
  const auto heardOnMicrophone = Heard(*microphone, server.IsPipeWire());
  speaker.reset();
  microphone.reset();
  stop = true;
  feeder.join();
  TearDownRecorder();
  ReleaseRing();
  RecorderView = nullptr;

  fed.erase(fed.begin(), std::find_if(fed.begin(), fed.end(), [&](const auto& when) { return when > counted; }));
  const auto total = DelaysMs(fed, heardOnSpeaker);
  const auto chain = DelaysMs(fed, heardOnMicrophone);
  const TFigures through = Summary(total), direct = Summary(chain);
  std::printf("%-22s impulses %zu/%zu  fed->speaker median %.1f ms, p99 %.1f, worst %.1f  |  chain fed->microphone "
              "median %.1f ms, p99 %.1f, worst %.1f  |  program's share (median) %.1f ms  |  underruns %llu\n",
              server.Name(), total.size(), fed.size(), through.Median, through.P99, through.Worst, direct.Median,
              direct.P99, direct.Worst, through.Median - direct.Median, static_cast<unsigned long long>(underruns));
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> kinds(argv + 1, argv + argc);
  if (kinds.empty()) kinds = {"pulseaudio", "pipewire", "pipewire-48000"};
  std::printf("one block is %.2f ms: the floor of any latency through the program\n", 2000 * 1000.0 / 44100);
  for (const auto& kind : kinds) Measure(kind);
  return 0;
}
