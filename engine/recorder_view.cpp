/*
 * Holds the shared view pointer, null until the window sets it.
 */
#include "recorder_view.h"

TRecorderView* RecorderView = nullptr;
