#pragma once
// What the PipeWire capture and playback streams share: their connection, and the stream that is
// made on it each time the server answers, dropped when it goes away, and made again when it comes
// back. Opening waits on nothing: the stream becomes ready in the background. The session manager
// links it to the default source or sink, and moves it when the user chooses another.

#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>

#include <functional>
#include <memory>
#include <optional>

#include "pipewire_connection.h"
#include "sound_backend.h"
#include "steady_seconds.h"

class TPipeWireStream {
 protected:
  TPipeWireStream() = default;
  ~TPipeWireStream();

  struct TKind {
    const char* Name;        // what the mixer shows
    const char* Category;    // "Capture" or "Playback"
    const char* ThreadName;
    pw_direction Direction;
    TWithoutServer WithoutServer;
  };
  // Starts connecting and returns at once. When no server can be reached at all, fails with
  // MMSYSERR_NODRIVER or goes on trying, as the kind says.
  MMRESULT Open(const TStreamFormat& format, const TKind& kind);

  // On the graph's data thread, in its cycle, not under the loop's lock: a buffer can be filled
  // (playback) or read (capture).
  virtual void Process() = 0;
  // Each runs on the loop's thread, under its lock:
  // The stream is streaming, the first time or again after the server came back.
  virtual void StreamReady() {}
  // No server can be had now, since the stream was lost or an attempt failed.
  virtual void ServerGone() {}
  // What the stream is linked to may have changed: `peer` is the node it is linked with now.
  virtual void PeerKnown(std::optional<std::uint32_t> peer) { (void)peer; }
  // Whether the stream is to run now; asked as it is made.
  virtual bool WantsActive() const = 0;
  // The property `node.latency` it asks the graph for.
  virtual const char* Latency() const = 0;

  // Ends the loop and drops the stream; the derived stream calls it first thing in its
  // destructor, so no callback can reach its members once they are gone. `dropSources` runs
  // first, under the loop's lock: what the derived stream made on the loop goes before it.
  void Disconnect(const std::function<void()>& dropSources = {});
  // Under the loop's lock: the stream is connected, its server alive.
  bool Usable() const { return Stream && Streaming; }
  bool Offline() const { return Connection.Offline(); }
  void SetActive(bool active);
  // Under the loop's lock: Latency() now asks for another quantum.
  void LatencyChanged();
  pw_thread_loop* Loop() const { return Connection.Loop(); }
  pw_loop* LoopItself() const { return pw_thread_loop_get_loop(Connection.Loop()); }
  const TPipeWireGraph& Graph() const { return Connection.Graph(); }

  pw_stream* Stream = nullptr;  // under the loop's lock
  spa_audio_info_raw Format{};

 private:
  static void StateChanged(void* self, pw_stream_state old, pw_stream_state state, const char* error);
  static void Processed(void* self);
  void MakeStream();
  void DropStream();
  void LookAtPeer();

  TPipeWireConnection Connection;
  // A stream that failed is dropped after its own callback has returned, not inside it.
  std::unique_ptr<TPipeWireTimer> FailedStream;
  TKind Kind{};
  spa_hook Listener{};
  bool Streaming = false;
  std::optional<std::uint32_t> Peer;
};
