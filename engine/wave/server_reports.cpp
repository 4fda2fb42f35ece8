/*
 * Turns what each connection reports of its server into lines for the user and into troubles held
 * under that connection. The set of connections without a server decides when a loss begins and
 * ends for all of them, while troubles are kept for each. The lock covers the set and the lines
 * that depend on it; troubles change after it is let go.
 */
#include "server_reports.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "trouble_lines.h"
#include "wave_audio_client.h"
#include "wave_audio_trouble.h"

namespace {
std::mutex Lock;
std::set<const void*> Without;  // the connections that lost the server, under Lock

// The connection's trouble with its server is now `trouble` alone; held before the others go,
// so the client never sees none in between.
void ServerTroubleIs(const void* connection, TSoundTrouble trouble) {
  HoldSoundTrouble(connection, trouble);
  for (TSoundTrouble other : {TSoundTrouble::NoServer, TSoundTrouble::ServerNotAnswering, TSoundTrouble::ServerLost})
    if (other != trouble) ReleaseSoundTrouble(connection, other);
}
}  // namespace

void ConnectionLost(const void* connection, const char* reason) {
  {
    std::lock_guard guard(Lock);
    if (Without.insert(connection).second && Without.size() == 1)
      SayTroubleBegins(TSoundTrouble::ServerLost, "lost the sound server (" + std::string(reason) + "); reconnecting");
  }
  ServerTroubleIs(connection, TSoundTrouble::ServerLost);
}

// Leaves Without alone, so the first answer of a connection that never had a server does not end a
// loss.
void ConnectionUnreached(const void* connection, bool hung, const char* reason) {
  if (hung)
    SayTroubleBegins(TSoundTrouble::ServerNotAnswering, "the sound server does not answer; trying again");
  else
    SayTroubleBegins(TSoundTrouble::NoServer, "no sound server (" + std::string(reason) + "); waiting for one");
  ServerTroubleIs(connection, hung ? TSoundTrouble::ServerNotAnswering : TSoundTrouble::NoServer);
}

void ConnectionBack(const void* connection) {
  {
    std::lock_guard guard(Lock);
    if (Without.erase(connection) && Without.empty()) SayTroubleEnds(TSoundTrouble::ServerLost, "the sound server is back");
  }
  SayTroubleEnds(TSoundTrouble::NoServer, "a sound server is up");
  SayTroubleEnds(TSoundTrouble::ServerNotAnswering, "the sound server answers");
  ReleaseSoundTroubles(connection);
}

void ConnectionClosed(const void* connection) {
  {
    std::lock_guard guard(Lock);
    // The address is only a key: left in, it would keep the loss from ending and make a later
    // connection at the same address look lost already.
    Without.erase(connection);
  }
  ReleaseSoundTroubles(connection);
}
