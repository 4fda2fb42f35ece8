#pragma once
// The name the program goes by on the desktop: its icon and window class, its desktop entry; and
// its version, as the build knows it.

inline constexpr const char* ProgramId = "microphone-recorder";
inline constexpr const char* ProgramVersion = PROGRAM_VERSION;
// Its desktop entry's name, less ".desktop": the AppStream id, as software centres match them.
inline constexpr const char* DesktopId = "io.github.microphonerecorder.MicrophoneRecorder";
