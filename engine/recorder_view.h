#pragma once
// What block processing needs of the main window: the display area's size and drawing surface,
// the tick of the "Hear" box, and what the window shows under the trace. The window provides it;
// the engine knows nothing else of it. Window's thread only.

#include <cstdint>

#include "canvas.h"

class TRecorderView {
 public:
  virtual ~TRecorderView() = default;
  // Zero or less when the window is very small.
  virtual std::int32_t DisplayWidth() const = 0;
  virtual std::int32_t DisplayHeight() const = 0;
  virtual TCanvas& DisplayCanvas() = 0;
  virtual bool HearTicked() const = 0;
  // Draws what stays under each trace, on the area just blanked; by default nothing.
  virtual void DrawUnderTrace(TCanvas&) {}
};

// The view blocks are drawn on; set by the window before capture starts, cleared before it goes.
extern TRecorderView* RecorderView;
