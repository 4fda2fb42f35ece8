#include "wave_audio.h"

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <map>
#include <string>
#include <memory>
#include <mutex>

#include "wave_audio_stats.h"
#include "wave_in_device.h"
#include "wave_out_device.h"

namespace {

// Handles are serial numbers shared by input and output devices and never reused, so a stale,
// made-up or mismatched handle is refused instead of reaching freed memory.
std::atomic<std::uintptr_t> LastSerial{0};

template <typename THandle, typename TDevice>
class TDeviceRegistry {
 public:
  THandle Add(std::shared_ptr<TDevice> device) {
    std::lock_guard guard(Lock);
    const std::uintptr_t serial = ++LastSerial;
    Devices.emplace(serial, std::move(device));
    return reinterpret_cast<THandle>(serial);
  }
  std::shared_ptr<TDevice> Find(THandle handle) {
    std::lock_guard guard(Lock);
    auto found = Devices.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == Devices.end() ? nullptr : found->second;
  }
  void Remove(THandle handle) {
    std::lock_guard guard(Lock);
    Devices.erase(reinterpret_cast<std::uintptr_t>(handle));
  }

 private:
  std::mutex Lock;
  std::map<std::uintptr_t, std::shared_ptr<TDevice>> Devices;
};

TDeviceRegistry<HWAVEIN, TWaveInDevice> InputDevices;
TDeviceRegistry<HWAVEOUT, TWaveOutDevice> OutputDevices;

MMRESULT CheckOpen(const void* handleOut, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                   DWORD flags) {
  if (MMRESULT error = CheckDeviceId(deviceId)) return error;
  if (MMRESULT error = CheckOpenFlags(flags, callback)) return error;
  if (MMRESULT error = CheckWaveFormat(format)) return error;
  if (!handleOut) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// The device's handle is only known once it is registered, so delivery looks it up through a
// shared cell filled in right after.
template <typename THandle, typename TProc>
TWaveDevice::TDeliver DeliveryTo(DWORD flags, DWORD_PTR callback, DWORD_PTR instance,
                                 std::shared_ptr<THandle> handle) {
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION) return {};
  auto proc = reinterpret_cast<TProc>(callback);
  return [proc, instance, handle](UINT message, DWORD_PTR param1) { proc(*handle, message, instance, param1, 0); };
}

template <typename THandle, typename TProc, typename TDevice>
MMRESULT OpenDevice(TDeviceRegistry<THandle, TDevice>& registry, THandle* handleOut, UINT deviceId,
                    const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (MMRESULT error = CheckOpen(handleOut, deviceId, format, callback, flags)) return error;
  auto handle = std::make_shared<THandle>();
  auto device = std::make_shared<TDevice>(StreamFormatOf(*format),
                                          DeliveryTo<THandle, TProc>(flags, callback, instance, handle));
  // The notification thread may run WOM_OPEN/WIM_OPEN before Open returns: give it the handle first.
  *handle = registry.Add(device);
  if (MMRESULT error = device->Open(CurrentSoundBackend())) {
    registry.Remove(*handle);
    return error;
  }
  *handleOut = *handle;
  return MMSYSERR_NOERROR;
}

template <typename THandle, typename TDevice, typename TCall>
MMRESULT WithDevice(TDeviceRegistry<THandle, TDevice>& registry, THandle handle, TCall call) {
  std::shared_ptr<TDevice> device = registry.Find(handle);
  return device ? call(*device) : MMSYSERR_INVALHANDLE;
}

template <typename THandle, typename TDevice>
MMRESULT CloseDevice(TDeviceRegistry<THandle, TDevice>& registry, THandle handle) {
  return WithDevice(registry, handle, [&](TDevice& device) {
    MMRESULT result = device.Close();
    if (result == MMSYSERR_NOERROR) registry.Remove(handle);
    return result;
  });
}

}  // namespace

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  return OpenDevice<HWAVEOUT, WaveOutProc>(OutputDevices, phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) { return device.Prepare(pwh, cbwh); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) { return device.Unprepare(pwh, cbwh); });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(OutputDevices, hwo, [&](TWaveOutDevice& device) { return device.Write(pwh, cbwh); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return WithDevice(OutputDevices, hwo, [](TWaveOutDevice& device) { return device.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT hwo) { return CloseDevice(OutputDevices, hwo); }

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen) {
  return OpenDevice<HWAVEIN, WaveInProc>(InputDevices, phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(InputDevices, hwi, [&](TWaveInDevice& device) { return device.Prepare(pwh, cbwh); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(InputDevices, hwi, [&](TWaveInDevice& device) { return device.Unprepare(pwh, cbwh); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return WithDevice(InputDevices, hwi, [&](TWaveInDevice& device) { return device.AddBuffer(pwh, cbwh); });
}

MMRESULT waveInStart(HWAVEIN hwi) {
  return WithDevice(InputDevices, hwi, [](TWaveInDevice& device) { return device.Start(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
  return WithDevice(InputDevices, hwi, [](TWaveInDevice& device) { return device.Reset(); });
}

MMRESULT waveInClose(HWAVEIN hwi) { return CloseDevice(InputDevices, hwi); }

namespace {
const char* ErrorText(MMRESULT error) {
  switch (error) {
    case MMSYSERR_NOERROR: return "no error";
    case MMSYSERR_BADDEVICEID: return "no such device";
    case MMSYSERR_NOTENABLED: return "the device is not enabled";
    case MMSYSERR_ALLOCATED: return "the device is in use";
    case MMSYSERR_INVALHANDLE: return "the device is not open";
    case MMSYSERR_NODRIVER: return "no sound server or no such device";
    case MMSYSERR_NOMEM: return "out of memory";
    case MMSYSERR_NOTSUPPORTED: return "not supported";
    case MMSYSERR_INVALFLAG: return "invalid flag";
    case MMSYSERR_INVALPARAM: return "invalid parameter";
    case MMSYSERR_HANDLEBUSY: return "the device is busy on another thread";
    case WAVERR_BADFORMAT: return "unsupported wave format";
    case WAVERR_STILLPLAYING: return "a buffer is still queued";
    case WAVERR_UNPREPARED: return "the buffer is not prepared";
    default: return "unknown error";
  }
}

MMRESULT CopyErrorText(MMRESULT error, char* text, UINT size) {
  if (!text || size == 0) return MMSYSERR_INVALPARAM;
  const std::string message = ErrorText(error);
  const std::size_t count = std::min<std::size_t>(message.size(), size - 1);
  message.copy(text, count);
  text[count] = '\0';
  return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT waveInGetErrorText(MMRESULT error, char* text, UINT size) { return CopyErrorText(error, text, size); }
MMRESULT waveOutGetErrorText(MMRESULT error, char* text, UINT size) { return CopyErrorText(error, text, size); }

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

