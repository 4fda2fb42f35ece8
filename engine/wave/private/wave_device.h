#pragma once
// What the capture and playback devices of the wave audio service share: the checks of formats,
// flags and headers, header preparation, and the notification thread.
//
// Locks: ControlLock serialises the client's calls on one device and is taken before the back
// end's own lock; DataLock guards the queue and the header flags and is taken by the back end's
// thread while it holds its lock. Neither is held while a notification runs.

#include <deque>
#include <memory>
#include <mutex>

#include "sound_backend.h"
#include "wave_audio.h"
#include "wave_notifier.h"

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
  // `doneMessage` (WIM_DATA or WOM_DONE) is what a header that comes back is notified with.
  TWaveDevice(TDeliver deliver, UINT doneMessage);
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

  // The queuing both devices share: refused for a header that is not prepared or is queued
  // already, or on a device being closed; else the header goes to the back of the queue.
  // `queued` then runs under both locks, and `afterwards` under ControlLock alone.
  template <typename TQueued, typename TAfterwards>
  MMRESULT EnqueueWith(WAVEHDR* header, UINT headerSize, TQueued queued, TAfterwards afterwards) {
    if (MMRESULT error = CheckHeader(header, headerSize)) return error;
    std::lock_guard control(ControlLock);
    {
      std::lock_guard data(DataLock);
      if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
      if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
      if (Closing) return MMSYSERR_NODRIVER;  // found just before the close
      ChangeHeaderFlags(*header, WHDR_INQUEUE, WHDR_DONE);
      Queue.push_back(header);
      queued();
    }
    afterwards();
    return MMSYSERR_NOERROR;
  }

  // The close both devices share: refused while a header is queued, on the device's own
  // notification thread, or once a close has begun; else `releaseStream` drops the back end's
  // stream and `closeMessage` is the last notification. The notifications still pending are
  // delivered without ControlLock held, so that a routine may call the service on this device.
  template <typename TRelease>
  MMRESULT CloseWith(UINT closeMessage, TRelease releaseStream) {
    if (OnNotificationThread()) return MMSYSERR_HANDLEBUSY;
    {
      std::lock_guard control(ControlLock);
      {
        std::lock_guard data(DataLock);
        if (Closing) return MMSYSERR_INVALHANDLE;
        if (!Queue.empty()) return WAVERR_STILLPLAYING;
        Closing = true;
      }
      releaseStream();
    }
    EndNotifications(closeMessage);
    return MMSYSERR_NOERROR;
  }

  // Under DataLock: the front header is done and goes back to the client, notified.
  void ReturnFront();
  // Under DataLock: every queued header goes back, in queue order.
  void ReturnAll();

  void Notify(UINT message, DWORD_PTR param1);
  bool OnNotificationThread() const { return Notifier && Notifier->IsNotificationThread(); }
  // Sends the closing message and returns once every notification has been delivered.
  void EndNotifications(UINT closeMessage);

  std::mutex ControlLock;
  std::mutex DataLock;
  // Under DataLock:
  std::deque<WAVEHDR*> Queue;
  bool Closing = false;  // a call that found the device just before it closed does nothing

 private:
  std::unique_ptr<TWaveNotifier> Notifier;
  const UINT DoneMessage;
};
