#pragma once
// What the capture and playback devices of the wave audio service share: the checks of formats,
// flags and headers, header preparation, and the notification thread.
//
// Locks: ControlLock serialises the client's calls on one device and is taken before the back
// end's own lock; DataLock guards the queue and the header flags and is taken by the back end's
// thread while it holds its lock. Neither is held while a notification runs.

#include <memory>
#include <mutex>

#include "sound_backend.h"
#include "wave_audio.h"
#include "wave_notifier.h"

inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
inline constexpr DWORD WAVE_MAPPED = 0x0004;
inline constexpr DWORD WAVE_FORMAT_DIRECT = 0x0008;

// The formats the service carries: 8-bit PCM, mono or stereo, with consistent derived fields.
MMRESULT CheckWaveFormat(const WAVEFORMATEX* format);
MMRESULT CheckOpenFlags(DWORD flags, DWORD_PTR callback);
MMRESULT CheckDeviceId(UINT deviceId);
MMRESULT CheckHeader(const WAVEHDR* header, UINT headerSize);
TStreamFormat StreamFormatOf(const WAVEFORMATEX& format);
// Under DataLock: sets and clears flags of a header, atomically for readers of HeaderFlags.
void ChangeHeaderFlags(WAVEHDR& header, DWORD set, DWORD clear);

class TWaveDevice {
 public:
  using TDeliver = TWaveNotifier::TDeliver;

  TWaveDevice(const TWaveDevice&) = delete;
  TWaveDevice& operator=(const TWaveDevice&) = delete;

  MMRESULT Prepare(WAVEHDR* header, UINT headerSize);
  MMRESULT Unprepare(WAVEHDR* header, UINT headerSize);

 protected:
  // `deliver` is empty for CALLBACK_NULL: then nothing is notified and no thread runs.
  explicit TWaveDevice(TDeliver deliver);
  ~TWaveDevice();

  // The open both devices share: `openStream` asks the back end for the stream, setting the error
  // when it returns none; then `openMessage` is the first notification.
  template <typename TOpenStream>
  MMRESULT OpenWith(UINT openMessage, TOpenStream openStream) {
    std::lock_guard control(ControlLock);
    MMRESULT error = MMSYSERR_NOERROR;
    if (!openStream(error)) return error ? error : MMSYSERR_ERROR;
    Notify(openMessage, 0);
    return MMSYSERR_NOERROR;
  }

  // The close both devices share: refused while a header is queued or on the device's own
  // notification thread; else `releaseStream` drops the back end's stream and `closeMessage`
  // is the last notification. `queued` tells, under DataLock, whether a header is queued.
  template <typename TQueued, typename TRelease>
  MMRESULT CloseWith(UINT closeMessage, TQueued queued, TRelease releaseStream) {
    if (OnNotificationThread()) return MMSYSERR_HANDLEBUSY;
    std::lock_guard control(ControlLock);
    {
      std::lock_guard data(DataLock);
      if (queued()) return WAVERR_STILLPLAYING;
      Failed = true;  // a call that found the device just before it closed does nothing
    }
    releaseStream();
    EndNotifications(closeMessage);
    return MMSYSERR_NOERROR;
  }

  void Notify(UINT message, DWORD_PTR param1);
  bool OnNotificationThread() const { return Notifier && Notifier->IsNotificationThread(); }
  // Sends the closing message and returns once every notification has been delivered.
  void EndNotifications(UINT closeMessage);

  std::mutex ControlLock;
  std::mutex DataLock;
  bool Failed = false;  // under DataLock: the back end stream is gone

 private:
  std::unique_ptr<TWaveNotifier> Notifier;
};
