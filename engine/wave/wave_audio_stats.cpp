#include "wave_audio_stats.h"

#include "device_registry.h"

MMRESULT WaveInDroppedBytes(HWAVEIN hwi, std::uint64_t* dropped) {
  if (!dropped) return MMSYSERR_INVALPARAM;
  return WithDevice(InputDevices, hwi, [&](TWaveInDevice& device) {
    *dropped = device.DroppedBytes();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT WaveInDelivering(HWAVEIN hwi, bool* delivering) {
  if (!delivering) return MMSYSERR_INVALPARAM;
  return WithDevice(InputDevices, hwi, [&](TWaveInDevice& device) {
    *delivering = device.Delivering();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT WaveOutUnderruns(HWAVEOUT hwo, std::uint64_t* underruns) {
  if (!underruns) return MMSYSERR_INVALPARAM;
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) {
    *underruns = device.Underruns();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT WaveOutDroppedBytes(HWAVEOUT hwo, std::uint64_t* dropped) {
  if (!dropped) return MMSYSERR_INVALPARAM;
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) {
    *dropped = device.DroppedBytes();
    return MMSYSERR_NOERROR;
  });
}


MMRESULT WaveOutMargin(HWAVEOUT hwo, double* seconds) {
  if (!seconds) return MMSYSERR_INVALPARAM;
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) {
    *seconds = device.MarginSeconds();
    return MMSYSERR_NOERROR;
  });
}
