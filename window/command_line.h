#pragma once
// What the program takes from its command line: only --help (or -h) and --version, each answered
// without a display; anything else is refused.

#include <cstdio>

enum class TCommandLine { Run, Answered, Refused, AnswerNotWritten };

// Prints the help or the version on `out`, or one line on `errors` for an argument it does not
// take; Run when there is nothing to answer, AnswerNotWritten (said on `errors`) when `out` could
// not take the answer.
TCommandLine ReadCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* errors);
