#pragma once
// Inside the form library only: its forms and controls on the desktop's accessibility bus
// (AT-SPI), through ATK and the AT-SPI bridge, for screen readers. Nothing starts unless an
// assistive technology is listening: the session bus's accessibility status says so, as it does
// while a screen reader runs. Window's thread only.

#include <string>

class TForm;
class TControl;

// Exposes the application `name` with its main form `form` (shown), when something listens.
void StartAccessibility(const std::string& name, TForm& form);
// Before the forms go: nothing is asked of them afterwards.
void StopAccessibility();

// What a listener hears of: a caption that changed, a box ticked or unticked.
void AccessibleCaptionChanged(const TControl& control);
void AccessibleCheckChanged(const TControl& control);
