/*
 * Turns the classic wave calls into work on device objects kept in two registries, one for input
 * and one for output. An open checks its arguments, builds a device, registers it for a handle and
 * then opens it on the current back end; later calls find the device by that handle through
 * WithDevice and pass on its result. A close takes the handle out of the registry again. Both
 * directions share the same open and close templates, so a change there affects recording and
 * playback alike.
 */
#include "wave_audio.h"

#include <algorithm>
#include <memory>
#include <string>

#include "device_registry.h"

// Not in the unnamed namespace, because the statistics calls look up the same devices by the same
// handles.
TDeviceRegistry<HWAVEIN, TWaveInDevice> InputDevices;
TDeviceRegistry<HWAVEOUT, TWaveOutDevice> OutputDevices;

namespace {

// The first failing check decides the code: a bad device id is reported even when the format is
// bad and `handleOut` is null too.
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
  // Only the callback kind counts here: flags 0x00030002 mask to 0x00030000, a function, and the
  // 0x0002 is ignored. Any other kind gives an empty delivery.
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION) return {};
  auto proc = reinterpret_cast<TProc>(callback);
  // Captures the cell, not its present value: the handle is read at each notification, by when
  // OpenDevice has filled it in. The second message parameter is always 0.
  return [proc, instance, handle](UINT message, DWORD_PTR param1) { proc(*handle, message, instance, param1, 0); };
}

// Fills `*handleOut` only on success, as its last step. A notification may come before that, so a
// callback should use the handle it is passed rather than the caller's variable.
template <typename THandle, typename TProc, typename TDevice>
MMRESULT OpenDevice(TDeviceRegistry<THandle, TDevice>& registry, THandle* handleOut, UINT deviceId,
                    const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (MMRESULT error = CheckOpen(handleOut, deviceId, format, callback, flags)) return error;
  auto handle = std::make_shared<THandle>();
  auto device = std::make_shared<TDevice>(StreamFormatOf(*format),
                                          DeliveryTo<THandle, TProc>(flags, callback, instance, handle));
  // The notification thread may run WOM_OPEN/WIM_OPEN before Open returns: give it the handle first.
  *handle = registry.Add(device);
  // The back end is picked anew for each open, so a later UseSoundBackend affects only devices
  // opened after it.
  if (MMRESULT error = device->Open(CurrentSoundBackend())) {
    // Without this a failed open would leave a registered device whose handle the caller never
    // received and could not close.
    registry.Remove(*handle);
    return error;
  }
  *handleOut = *handle;
  return MMSYSERR_NOERROR;
}

// Closes first and unregisters only on success. A refused close, such as MMSYSERR_HANDLEBUSY from
// the device's own callback, leaves the handle registered, so the caller can close it again later.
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
  // The callback type appears in no parameter and has to be named here; the device type follows
  // from the registry.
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

// Succeeds for an unknown code as well, giving "unknown error"; only a null or zero-sized buffer
// is refused. The zero check must come before `size - 1`, which would wrap round to a huge count.
MMRESULT CopyErrorText(MMRESULT error, char* text, UINT size) {
  if (!text || size == 0) return MMSYSERR_INVALPARAM;
  const std::string message = ErrorText(error);
  // Leaves one byte for the terminator: with size 8, "out of memory" (13 characters) is cut to 7,
  // "out of ", and the zero goes in text[7].
  const std::size_t count = std::min<std::size_t>(message.size(), size - 1);
  message.copy(text, count);
  // std::string::copy writes no terminator of its own.
  text[count] = '\0';
  return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT waveInGetErrorText(MMRESULT error, char* text, UINT size) { return CopyErrorText(error, text, size); }
MMRESULT waveOutGetErrorText(MMRESULT error, char* text, UINT size) { return CopyErrorText(error, text, size); }
