#pragma once
// Inside the form library only: its forms and controls on the desktop's accessibility bus
// (AT-SPI), through ATK and the AT-SPI bridge, for screen readers. Nothing is loaded until an
// assistive technology listens (see accessibility_status.h): at start, or whenever a screen reader
// starts later. Window's thread only.

#include <string>

class TForm;
class TControl;

// Exposes the application `name` with its main form `form` (shown), once something listens.
void StartAccessibility(const std::string& name, TForm& form);
// Before the forms go: nothing is asked of them afterwards.
void StopAccessibility();

// What a listener hears of: a caption that changed, a box ticked or unticked.
void AccessibleCaptionChanged(const TControl& control);
void AccessibleCheckChanged(const TControl& control);
