#pragma once
// Inside the form library only: GLib's default main context, run by the toolkit's own loop on the
// window's thread, for a library that works through it (the accessibility bridge). Its
// descriptors wake the toolkit's wait like any other, and its timeouts are the toolkit's; nothing
// runs while none of them is due.

// Window's thread, once the display is open. Idempotent.
void RunGlibInToolkitLoop();
// The toolkit no longer watches for the context, whose users have closed what it polled.
void StopGlibInToolkitLoop();
