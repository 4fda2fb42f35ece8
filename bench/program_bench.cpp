// Whole-program figures, the real program under Xvfb with a private sound server and the
// microphone fed noise in real time: processor use over BENCH_SECONDS (60 by default) at the
// designed size and at 1920 x 1080, "Hear" off and on, side by side in the same run with the peer
// oscilloscope xoscope reading the same microphone through ALSA's PulseAudio plugin at its default
// settings; the time from exec to the window shown and painted; peak resident memory.
// Runs on each sound server named: program_bench [pulseaudio|pipewire|pipewire-48000|
// pipewire-native|pipewire-native-44100]...

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "microphone_feeder.h"
#include "program_window.h"
#include "signals.h"
#include "sound_server.h"
#include "x_display.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto Settle = 2s;  // after the start, before counting
constexpr int StartUps = 10;

// Unset means 60 s; anything given is raised to at least 1 s, so text that atof reads as 0
// measures for 1 s and the divisions by the duration stay defined. It is read anew at each call,
// so the runs and the noise length agree as long as the variable doesn't change.
double MeasuredSeconds() {
  const char* given = getenv("BENCH_SECONDS");
  return given ? std::max(1.0, std::atof(given)) : 60.0;
}

double Milliseconds(TClock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct TSize {
  int Width, Height;
};
constexpr TSize Designed{570, 293}, FullHd{1920, 1080};

// Percentages in what TLoad::Over returns, but TLoad::Now uses the same three processor fields for
// seconds used so far. PeakKb and Live are filled in later by MeasureOurs and MeasurePeer.
struct TFigures {
  double Program = 0, XServer = 0, SoundServer = 0;  // % of one core
  long PeakKb = 0;
  bool Live = false;  // the trace moved between the first and the last look
};

// Processor use of the program, the X server and the sound server while `seconds` pass.
class TLoad {
 public:
  // The sound server's process ids are taken once, here: a process it starts later is not counted.
  TLoad(pid_t program, const TXDisplay& display, const TSoundServer& server)
      : Program(program), XServer(display.ServerProcessId()), SoundServer(server.ProcessIds()) {}
  // Divides by the time that really passed, as a sleep can overrun. 0.9 s of processor time gained
  // over 60 s of wall time gives 1.5 %.
  TFigures Over(double seconds) const {
    const auto started = TClock::now();
    const TFigures before = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const TFigures after = Now();
    const double wall = std::chrono::duration<double>(TClock::now() - started).count();
    return {100 * (after.Program - before.Program) / wall, 100 * (after.XServer - before.XServer) / wall,
            100 * (after.SoundServer - before.SoundServer) / wall, 0, false};
  }

 private:
  TFigures Now() const {
    TFigures seconds;
    seconds.Program = ProcessorSeconds(Program);
    seconds.XServer = ProcessorSeconds(XServer);
    for (const pid_t process : SoundServer) seconds.SoundServer += ProcessorSeconds(process);
    return seconds;
  }
  pid_t Program, XServer;
  std::vector<pid_t> SoundServer;
};

// Only the width is compared: the designed size leaves the window as it opened. With --sync,
// xdotool returns once the change has taken effect, so what follows meets the new size.
void Maximise(unsigned long window, TSize size) {
  if (size.Width == Designed.Width) return;
  RunCommand({"xdotool", "windowmove", "--sync", std::to_string(window), "0", "0"});
  RunCommand({"xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(size.Width),
              std::to_string(size.Height)});
}

// Each thread's share of a core over the run, and its cost per wake-up.
void PrintThreads(TSize size, bool hear, const std::map<pid_t, TThreadUse>& before,
                  const std::map<pid_t, TThreadUse>& after, double seconds) {
  std::printf("  per thread, %d x %d, Hear %s:", size.Width, size.Height, hear ? "on" : "off");
  double total = 0;
  for (const auto& [id, use] : after) {
    const auto was = before.find(id);
    // A thread born during the run has no earlier reading to subtract and is left out, as is one
    // that ended, so the total covers the threads present at both looks.
    if (was == before.end()) continue;
    const double busy = use.Seconds - was->second.Seconds;
    const long wakeUps = use.WakeUps - was->second.WakeUps;
    total += busy;
    // 0.6 s busy over 60 s with 6,000 wake-ups prints 1.00 %, 100 wake-ups/s and 100.0 us each; a
    // thread that never woke prints 0.0 rather than dividing by zero.
    std::printf("  %s %.2f %% (%.0f wake-ups/s, %.1f us each)", use.Name.c_str(), 100 * busy / seconds,
                wakeUps / seconds, wakeUps > 0 ? 1e6 * busy / static_cast<double>(wakeUps) : 0.0);
  }
  std::printf("  | all %.2f %%\n", 100 * total / seconds);
}

TFigures MeasureOurs(const TXDisplay& display, const TSoundServer& server, TSize size, bool hear) {
  TProgram program;
  Maximise(program.Window, size);
  program.ClickButton();
  if (hear) program.ClickHear();
  // Starting, resizing and the clicks are over before the first look, so their cost stays out of
  // the figures.
  std::this_thread::sleep_for(Settle);
  const TScreenImage first = program.Screen();
  const auto threadsBefore = ThreadUses(program.Process.ProcessId());
  TFigures figures = TLoad(program.Process.ProcessId(), display, server).Over(MeasuredSeconds());
  PrintThreads(size, hear, threadsBefore, ThreadUses(program.Process.ProcessId()), MeasuredSeconds());
  const TScreenImage last = program.Screen();
  figures.PeakKb = program.PeakResidentKb();
  // A changed picture alone is not enough: lime must also be found in the last one. The margins
  // 104 and 18 leave the display area, 466 x 275 at the designed size and 1816 x 1062 at 1920 x
  // 1080.
  figures.Live = first.Pixels != last.Pixels && !LimeRows(last, size.Width - 104, size.Height - 18).empty();
  return figures;
}

// The peer, with ALSA's default device sent to the sound server of the run.
class TPeer {
 public:
  TPeer() {
    char pattern[] = "/tmp/mrec-peer-XXXXXX";
    Home = mkdtemp(pattern) ? pattern : "/tmp";
    // ALSA reads .asoundrc from HOME, which is why the peer is given one of its own. The temporary
    // stream closes at the end of this statement, so the file is complete before xoscope starts.
    std::ofstream(Home + "/.asoundrc") << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    const auto started = TClock::now();
    Process = std::make_unique<TChildProcess>(std::vector<std::string>{"xoscope"},
                                              std::vector<std::string>{"HOME=" + Home});
    // Ends on a visible window, on the peer's exit or after 10 s; in the last two cases Window
    // stays 0, which MeasurePeer checks.
    while (!Window && Process->Running() && TClock::now() - started < 10s) {
      const std::string found = RunCommand({"xdotool", "search", "--onlyvisible", "--class", "xoscope"});
      // xdotool prints one id a line and stoul stops at the line's end, so the first window found
      // is taken.
      if (!found.empty()) Window = std::stoul(found);
      else std::this_thread::sleep_for(5ms);
    }
    StartUp = TClock::now() - started;
  }
  ~TPeer() {
    Process.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Home, ignored);
  }
  // VmHWM is the kernel's high-water mark of resident memory, in kB, and can be read only while
  // the process exists. Without that line the result is 0.
  long PeakKb() const {
    std::ifstream status("/proc/" + std::to_string(Process->ProcessId()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }

  std::string Home;
  std::unique_ptr<TChildProcess> Process;
  unsigned long Window = 0;
  TClock::duration StartUp{};
};

// Any recording stream on the server counts, whoever owns it; this works because no TProgram is
// alive while the peer is measured.
bool PeerRecords() { return !RunCommand({"pactl", "list", "short", "source-outputs"}).empty(); }

TFigures MeasurePeer(const TXDisplay& display, const TSoundServer& server, TSize size) {
  TPeer peer;
  // All zeros and not live: PrintRow then leaves the ratio blank.
  if (!peer.Window) return {};
  Maximise(peer.Window, size);
  std::this_thread::sleep_for(Settle);
  const TScreenImage first = ReadWindow(peer.Window);
  TFigures figures = TLoad(peer.Process->ProcessId(), display, server).Over(MeasuredSeconds());
  const TScreenImage last = ReadWindow(peer.Window);
  figures.PeakKb = peer.PeakKb();
  figures.Live = PeerRecords() && first.Pixels != last.Pixels;
  return figures;
}

void PrintRow(const char* what, TSize size, const char* hear, const TFigures& figures, const TFigures& peer) {
  std::printf("| %-12s | %4d x %-4d | %-3s | %5.2f %% | %5.2f %% | %5.2f %% | %6.1f MB | %-3s |", what, size.Width,
              size.Height, hear, figures.Program, figures.XServer, figures.SoundServer, figures.PeakKb / 1024.0,
              figures.Live ? "yes" : "NO");
  // Compares addresses, not values: passing the same object twice marks the peer's own row, which
  // gets no ratio. Otherwise 0.75 % against the peer's 1.50 % prints 0.50, and below 1 means less
  // processor use than xoscope.
  if (&figures != &peer && peer.Program > 0) std::printf(" %.2f |", figures.Program / peer.Program);
  else std::printf("      |");
  std::printf("\n");
}

// Takes a copy to sort, which must not be empty. Of ten times the median printed is the sixth
// smallest, of three the second.
void StartUpTimes(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s start-up, exec to window shown and painted, %zu runs: median %.0f ms, worst %.0f ms\n", what,
              times.size(), times[times.size() / 2], times.back());
}

void Measure(const std::string& kind) {
  // The server's kind reaches TSoundServer through the environment, not as an argument, so this
  // comes before it is built.
  setenv("TEST_SOUND_SERVER", kind.c_str(), 1);
  TXDisplay display;
  TSoundServer server;
  // At 60 s the noise below comes to 6 * 65 + 40 = 430 s, or 18,963,000 samples.
  const double seconds = MeasuredSeconds();
  // Six runs and the start-ups, with room to spare.
  TMicrophoneFeeder microphone(server, Noise(static_cast<std::size_t>((6 * (seconds + 5) + 40) * 44100)));
  std::printf("\n%s, %.0f s a run, %% of one core (100 %% is a whole core)\n", server.Name(), seconds);

  std::vector<double> ours, peers;
  // Each temporary is destroyed at the end of its statement, before the next is built, so
  // start-ups are timed one at a time.
  for (int run = 0; run < StartUps; ++run) ours.push_back(Milliseconds(TProgram().StartUp));
  for (int run = 0; run < 3; ++run) peers.push_back(Milliseconds(TPeer().StartUp));
  StartUpTimes("our program", ours);
  StartUpTimes("xoscope (shown only)", peers);

  const TFigures peerDesigned = MeasurePeer(display, server, Designed);
  const TFigures peerFull = MeasurePeer(display, server, FullHd);
  // A braced list is evaluated left to right, so the four runs follow one another and never share
  // the processor.
  const TFigures rows[] = {MeasureOurs(display, server, Designed, false), MeasureOurs(display, server, Designed, true),
                           MeasureOurs(display, server, FullHd, false), MeasureOurs(display, server, FullHd, true)};
  std::printf("| program      | window      | Hear | program | X server | sound server | peak memory | live | ratio to xoscope |\n");
  PrintRow("ours", Designed, "off", rows[0], peerDesigned);
  PrintRow("ours", Designed, "on", rows[1], peerDesigned);
  PrintRow("ours", FullHd, "off", rows[2], peerFull);
  PrintRow("ours", FullHd, "on", rows[3], peerFull);
  PrintRow("xoscope", Designed, "-", peerDesigned, peerDesigned);
  PrintRow("xoscope", FullHd, "-", peerFull, peerFull);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone then fails with an error instead of ending the
  // benchmark.
  signal(SIGPIPE, SIG_IGN);
  // Line buffering shows each finished row at once, even when the output goes to a file or a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> kinds(argv + 1, argv + argc);
  if (kinds.empty()) kinds = {"pulseaudio", "pipewire"};
  if (std::system("command -v xoscope > /dev/null") != 0) {
    std::fprintf(stderr, "program_bench: xoscope is not installed; scripts/install-deps --bench installs it\n");
    return 1;
  }
  for (const auto& kind : kinds) Measure(kind);
  return 0;
}
