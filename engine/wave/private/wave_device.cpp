/*
 * Checks what a client passes in and carries a header through the states that capture and playback
 * share. A header is prepared, queued by EnqueueWith, marked done by ReturnFront and then free to
 * be unprepared or queued again. Flags change under DataLock, while messages are only posted there
 * and reach the client from the notifier's thread.
 */
#include "wave_device.h"

MMRESULT CheckWaveFormat(const WAVEFORMATEX* format) {
  if (!format) return MMSYSERR_INVALPARAM;
  // Stereo at 8000 Hz, for instance, must come with a block align of 2 and 16000 bytes per second.
  const bool supported = format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 8 &&
                         (format->nChannels == 1 || format->nChannels == 2) &&
                         format->nSamplesPerSec >= 1000 && format->nSamplesPerSec <= 192000 &&
                         format->nBlockAlign == format->nChannels &&
                         format->nAvgBytesPerSec == format->nSamplesPerSec * format->nBlockAlign;
  return supported ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT CheckOpenFlags(DWORD flags, DWORD_PTR callback) {
  const DWORD known = CALLBACK_TYPEMASK | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
      return MMSYSERR_NOERROR;
    case CALLBACK_FUNCTION:
      return callback ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    default:  // windows, threads and events do not exist here
      return MMSYSERR_NOTSUPPORTED;
  }
}

MMRESULT CheckDeviceId(UINT deviceId) {
  return deviceId == 0 || deviceId == WAVE_MAPPER ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

MMRESULT CheckHeader(const WAVEHDR* header, UINT headerSize) {
  if (!header || headerSize != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // A null data pointer passes only with a length of zero.
  if (!header->lpData && header->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

TStreamFormat StreamFormatOf(const WAVEFORMATEX& format) {
  return TStreamFormat{format.nSamplesPerSec, format.nChannels};
}

void ChangeHeaderFlags(WAVEHDR& header, DWORD set, DWORD clear) {
  std::atomic_ref<DWORD> flags(header.dwFlags);
  // The release store lets a reader that acquires WHDR_DONE also see the data and byte count
  // written before it. The load can be relaxed because writers hold DataLock.
  flags.store((flags.load(std::memory_order_relaxed) & ~clear) | set, std::memory_order_release);
}

TWaveDevice::TWaveDevice(TDeliver deliver, UINT doneMessage) : DoneMessage(doneMessage) {
  if (deliver) Notifier = std::make_unique<TWaveNotifier>(std::move(deliver));
}

TWaveDevice::~TWaveDevice() = default;

MMRESULT TWaveDevice::Prepare(WAVEHDR* header, UINT headerSize) {
  if (MMRESULT error = CheckHeader(header, headerSize)) return error;
  std::lock_guard guard(DataLock);
  ChangeHeaderFlags(*header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveDevice::Unprepare(WAVEHDR* header, UINT headerSize) {
  if (MMRESULT error = CheckHeader(header, headerSize)) return error;
  std::lock_guard guard(DataLock);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  ChangeHeaderFlags(*header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

void TWaveDevice::ReturnFront() {
  // The queue must not be empty here. The flags change before the message is posted, so the
  // client's routine finds the header already out of the queue.
  WAVEHDR* header = Queue.front();
  Queue.pop_front();
  ChangeHeaderFlags(*header, WHDR_DONE, WHDR_INQUEUE);
  Notify(DoneMessage, reinterpret_cast<DWORD_PTR>(header));
}

void TWaveDevice::ReturnAll() {
  while (!Queue.empty()) ReturnFront();
}

void TWaveDevice::Notify(UINT message, DWORD_PTR param1) {
  if (Notifier) Notifier->Post(message, param1);
}

void TWaveDevice::EndNotifications(UINT closeMessage) {
  // Posted before Finish, which drains the queue in order, so the closing message comes last.
  Notify(closeMessage, 0);
  if (Notifier) Notifier->Finish();
}
