#pragma once
// The name the program goes by on the desktop: its desktop entry, icon and window class.

inline constexpr const char* ProgramId = "microphone-recorder";
