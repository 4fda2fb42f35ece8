#pragma once
// The name the program goes by on the desktop: its desktop entry, icon and window class; and
// its version, as the build knows it.

inline constexpr const char* ProgramId = "microphone-recorder";
inline constexpr const char* ProgramVersion = PROGRAM_VERSION;
