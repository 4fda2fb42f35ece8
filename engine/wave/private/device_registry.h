#pragma once
// The service's open devices by handle. Handles are serial numbers shared by input and output
// devices and never reused, so a stale, made-up or mismatched handle is refused instead of
// reaching freed memory. Callable from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "wave_audio.h"
#include "wave_in_device.h"
#include "wave_out_device.h"

inline std::atomic<std::uintptr_t> LastDeviceSerial{0};

template <typename THandle, typename TDevice>
class TDeviceRegistry {
 public:
  THandle Add(std::shared_ptr<TDevice> device) {
    std::lock_guard guard(Lock);
    const std::uintptr_t serial = ++LastDeviceSerial;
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

// The service's own, defined with its calls.
extern TDeviceRegistry<HWAVEIN, TWaveInDevice> InputDevices;
extern TDeviceRegistry<HWAVEOUT, TWaveOutDevice> OutputDevices;

// Runs `call` on the device `handle` names, or refuses a handle that names none.
template <typename THandle, typename TDevice, typename TCall>
MMRESULT WithDevice(TDeviceRegistry<THandle, TDevice>& registry, THandle handle, TCall call) {
  std::shared_ptr<TDevice> device = registry.Find(handle);
  return device ? call(*device) : MMSYSERR_INVALHANDLE;
}
