/*
 * Answers each statistics call by reading one value from the device behind a handle, using the
 * registries that the wave calls fill. The calls differ only in registry and member function; Read
 * does the rest, and its template ties the type of `out` to what that member returns.
 */
#include "wave_audio_stats.h"

#include "device_registry.h"

namespace {
// Stores what `reading` gives of the device `handle` names in `out`.
template <typename THandle, typename TDevice, typename TValue>
MMRESULT Read(TDeviceRegistry<THandle, TDevice>& registry, THandle handle, TValue* out, TValue (TDevice::*reading)()) {
  // Checked before the handle is looked up, so a null `out` gives MMSYSERR_INVALPARAM whatever the
  // handle.
  if (!out) return MMSYSERR_INVALPARAM;
  return WithDevice(registry, handle, [&](TDevice& device) {
    *out = (device.*reading)();
    return MMSYSERR_NOERROR;
  });
}
}  // namespace

MMRESULT WaveInDroppedBytes(HWAVEIN hwi, std::uint64_t* dropped) {
  return Read(InputDevices, hwi, dropped, &TWaveInDevice::DroppedBytes);
}

MMRESULT WaveInDelivering(HWAVEIN hwi, bool* delivering) {
  return Read(InputDevices, hwi, delivering, &TWaveInDevice::Delivering);
}

MMRESULT WaveOutUnderruns(HWAVEOUT hwo, std::uint64_t* underruns) {
  return Read(OutputDevices, hwo, underruns, &TWaveOutDevice::Underruns);
}

MMRESULT WaveOutDroppedBytes(HWAVEOUT hwo, std::uint64_t* dropped) {
  return Read(OutputDevices, hwo, dropped, &TWaveOutDevice::DroppedBytes);
}

MMRESULT WaveOutMargin(HWAVEOUT hwo, double* seconds) {
  return Read(OutputDevices, hwo, seconds, &TWaveOutDevice::MarginSeconds);
}

MMRESULT WaveOutAsksALargerQuantum(HWAVEOUT hwo, bool* larger) {
  return Read(OutputDevices, hwo, larger, &TWaveOutDevice::AsksALargerQuantum);
}
