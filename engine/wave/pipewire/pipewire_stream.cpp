/*
 * Makes a pw_stream each time the connection reports a server, drops it when that is lost, and
 * passes state, data and peer changes on to the derived stream. Control starts in Open, which
 * hands the connection its callbacks; from then on the loop's thread drives MakeStream,
 * StateChanged and LookAtPeer, while Processed runs on the data thread. Stream, Streaming and Peer
 * change together under the loop's lock, and DropStream resets all three.
 */
#include "pipewire_stream.h"

#include <spa/param/audio/format-utils.h>

#include "pipewire_events.h"

TPipeWireStream::~TPipeWireStream() { Disconnect(); }

// The timer is a source on the loop, so it goes while the loop still exists. The lock is released
// before Stop, which waits for the loop's thread, and that thread needs the lock to finish.
void TPipeWireStream::Disconnect(const std::function<void()>& dropSources) {
  if (Connection.Loop()) {  // none when the loop itself could not be had, or once stopped
    TPipeWireLock lock(Connection.Loop());
    if (dropSources) dropSources();
    FailedStream.reset();
  }
  Connection.Stop();
}

MMRESULT TPipeWireStream::Open(const TStreamFormat& format, const TKind& kind) {
  Kind = kind;
  Format.format = SPA_AUDIO_FORMAT_S16;
  Format.rate = format.SampleRate;
  Format.channels = format.Channels;
  if (format.Channels == 1) Format.position[0] = SPA_AUDIO_CHANNEL_MONO;
  bool started = false;
  const bool reached = Connection.Start(
      kind.ThreadName,
      {{[this] { MakeStream(); }, [this] { DropStream(); }, [this] { ServerGone(); }}, [this] { LookAtPeer(); }},
      started);
  // Without a loop nothing could ever retry, so this fails for either kind; an unreachable server
  // fails only the kind that asked for it.
  if (!started) return MMSYSERR_ERROR;
  {
    // The loop's thread is already running here and may be inside a callback that reads
    // FailedStream.
    TPipeWireLock lock(Loop());
    FailedStream = std::make_unique<TPipeWireTimer>(LoopItself(), [this] {
      if (!Connection.Offline()) Connection.RetryStream();
    });
  }
  if (!reached && kind.WithoutServer == TWithoutServer::Fail) return MMSYSERR_NODRIVER;
  return MMSYSERR_NOERROR;
}

void TPipeWireStream::MakeStream() {
  // Static because the stream keeps a pointer to this table for as long as the listener is
  // attached.
  static const auto events = PipeWireEvents<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](auto& made) {
    made.state_changed = StateChanged;
    made.process = Processed;
  });
  // Listener is a single hook, so the old stream must let go of it before a new one takes it.
  DropStream();
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, Kind.Category, PW_KEY_MEDIA_NAME, Kind.Name,
                        PW_KEY_NODE_LATENCY, Latency(), nullptr);
  // The session manager remembers a stream's device and volume by its application's id.
  TPipeWireConnection::AddClientProperties(properties);
  Stream = pw_stream_new(Connection.Core(), Kind.Name, properties);
  if (!Stream) return;  // the attempt is given up in time, and made again
  pw_stream_add_listener(Stream, &Listener, &events, this);
  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof(space));
  const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &Format)};
  auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                            PW_STREAM_FLAG_RT_PROCESS | (WantsActive() ? 0 : PW_STREAM_FLAG_INACTIVE));
  if (pw_stream_connect(Stream, Kind.Direction, PW_ID_ANY, flags, parameters, 1) < 0) DropStream();
}

void TPipeWireStream::DropStream() {
  if (!Stream) return;
  // Unhooked first, so that the state changes of the destruction itself do not reach StateChanged
  // and arm a retry.
  spa_hook_remove(&Listener);
  pw_stream_destroy(Stream);
  Stream = nullptr;
  Streaming = false;
  Peer.reset();
}

void TPipeWireStream::SetActive(bool active) {
  if (Stream) pw_stream_set_active(Stream, active);
}

void TPipeWireStream::LatencyChanged() {
  if (!Stream) return;  // a stream made later asks for it as it is made
  const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, Latency())};
  const spa_dict properties = SPA_DICT_INIT_ARRAY(items);
  pw_stream_update_properties(Stream, &properties);
}

void TPipeWireStream::StateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
  auto* owner = static_cast<TPipeWireStream*>(self);
  // Paused counts as ready too: a stream made inactive stays paused until SetActive, and would
  // otherwise never be reported. Later moves between the two states stop at the check of
  // Streaming, which is set before the calls below because they rely on Usable.
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
    if (owner->Streaming) return;
    owner->Streaming = true;
    owner->Connection.Established();
    owner->StreamReady();
    // Links announced before the stream was ready were passed over by LookAtPeer, so it looks
    // again.
    owner->LookAtPeer();
  } else if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && owner->Streaming)) {
    // Only the stream ended (its node refused, or unlinked for good): make it again. When the
    // whole connection fails, the connection itself says so.
    owner->Streaming = false;
    if (owner->FailedStream) owner->FailedStream->Arm(0);
  }
}

void TPipeWireStream::Processed(void* self) { static_cast<TPipeWireStream*>(self)->Process(); }

void TPipeWireStream::LookAtPeer() {
  if (!Usable()) return;
  const std::uint32_t node = pw_stream_get_node_id(Stream);
  const std::optional<std::uint32_t> peer =
      node == SPA_ID_INVALID ? std::nullopt : Graph().PeerOf(node, Kind.Direction == PW_DIRECTION_INPUT);
  // Called for every change of the graph, but PeerKnown hears only of a different peer; a stream
  // not linked yet reports nothing, as both are empty.
  if (peer == Peer) return;
  Peer = peer;
  PeerKnown(peer);
}
