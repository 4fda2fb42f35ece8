/*
 * Decides from the arguments whether the program runs, answers a question or refuses. Answers go
 * to one stream and complaints to the other, both given by the caller, and the result tells the
 * caller which case it was.
 */
#include "command_line.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "program_identity.h"

namespace {
constexpr const char* Help =
    "Usage: microphone-recorder [-h | --help | --version]\n"
    "The microphone as a live oscilloscope: \"Start\" draws what it hears, about twenty\n"
    "times a second; \"Hear\" also plays it on the speakers at once (use headphones).\n"
    "It records from the desktop's default microphone and plays to its default\n"
    "speakers, through PulseAudio or PipeWire. Nothing is saved.\n"
    "\n"
    "  -h, --help  show this and exit\n"
    "  --version   show the version and exit\n";

// An answer that could not be written (a full disk, a closed pipe) is a failure, as for any tool.
TCommandLine Written(std::FILE* out, std::FILE* errors) {
  // Output may sit in the stream's buffer, so a full disk can show up as late as the flush; ferror
  // catches a write that failed earlier.
  if (std::fflush(out) == 0 && !std::ferror(out)) return TCommandLine::Answered;
  std::fprintf(errors, "Microphone Recorder: write error: %s\n", std::strerror(errno));
  return TCommandLine::AnswerNotWritten;
}

bool IsHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }
bool IsKnown(std::string_view argument) { return IsHelp(argument) || argument == "--version"; }
}  // namespace

TCommandLine ReadCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* errors) {
  if (argc < 2) return TCommandLine::Run;
  const std::string_view argument = argv[1];
  if (argc == 2 && IsHelp(argument)) {
    std::fputs(Help, out);
    return Written(out, errors);
  }
  if (argc == 2 && argument == "--version") {
    std::fprintf(out, "%s %s\n", ProgramId, ProgramVersion);
    return Written(out, errors);
  }
  // A known first argument gets here only with another behind it, so argv[2] exists. "--help foo"
  // blames foo, "foo --help" blames foo, and "--help --version" blames the second as a bad
  // combination.
  const std::string_view refused = IsKnown(argument) ? argv[2] : argument;
  if (IsKnown(refused)) {  // then the first one is known too
    // A string_view need not end in a zero, so its length is passed, as the int that %.*s
    // requires.
    std::fprintf(errors, "Microphone Recorder: %.*s cannot go with %.*s (see --help)\n",
                 static_cast<int>(refused.size()), refused.data(), static_cast<int>(argument.size()), argument.data());
  } else {
    std::fprintf(errors, "Microphone Recorder: unknown argument \"%.*s\" (see --help)\n",
                 static_cast<int>(refused.size()), refused.data());
  }
  return TCommandLine::Refused;
}
