#pragma once
// A libpipewire table of event callbacks, of `version`, with the callbacks `fill` sets: the
// rest stay empty, as the library expects of callbacks not listened for.

#include <cstdint>

template <typename TEvents, typename TFill>
TEvents PipeWireEvents(std::uint32_t version, TFill fill) {
  TEvents events{};
  events.version = version;
  fill(events);
  return events;
}
