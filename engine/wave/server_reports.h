#pragma once
// The lines a back end says on standard error, under the client's name, when the sound server
// goes and comes back, and the troubles its connections hold meanwhile. Every device has a
// connection of its own: the server is reported lost when the first of them loses
// it, and back once none is still without it, so a change is said once however many devices are
// open. Callable from any thread.

#include "wave_audio_client.h"

// `reason` is the server's word for why (pa_strerror's, or the system's for its error number).
void ConnectionLost(const void* connection, const char* reason);
// A connection that never had a server could not reach one: none there, or one that accepted
// and did not answer (`hung`); said at once, at most once a minute.
void ConnectionUnreached(const void* connection, bool hung, const char* reason);
// Connected, first or again.
void ConnectionBack(const void* connection);
// A connection that closes is no longer waited for, and says nothing.
void ConnectionClosed(const void* connection);
