#pragma once
// How a back end's connection keeps its server, whatever the server speaks: one attempt at a time,
// given up when the server has not answered in time (a hung server is tried again rather than
// waited on for good), tried again about twice a second while no server can be had, and the
// stream made again when only it failed. It says the server's going and coming (server_reports.h).
// The connection makes and drops what talks to its server; this decides when. Used on the
// connection's loop thread, under its lock, but for the first attempt, before the loop runs.

#include <functional>

// What opening a stream does when no server can be reached at all: fail, or go on trying.
enum class TWithoutServer { Fail, Wait };

class TReconnection {
 public:
  static constexpr double AttemptSeconds = 1.5;
  static constexpr double RetrySeconds = 0.5;

  // What the connection does when told, each on its loop's thread.
  struct THooks {
    std::function<void(double seconds)> ArmTimer;  // fire TimerFired once, `seconds` from now; below zero never
    std::function<bool()> Attempt;  // start connecting afresh; false when it failed at once (Failed was called)
    std::function<void()> Drop;     // drop what was connected, after the stream has gone
  };
  // What the connection's stream does when told.
  struct TEvents {
    std::function<void()> Ready;    // the server answers: make the stream
    std::function<void()> Lost;     // the connection is gone: drop the stream
    std::function<void()> Offline;  // and no server can be had now: see Offline()
  };

  void Set(THooks hooks, TEvents events);
  // A first attempt, and each again: give it its time.
  bool Attempt();
  // The server answered this attempt.
  void Answered();
  // The stream is ready: this attempt has succeeded.
  void Established();
  // The stream failed on a live connection (its device went away): it is made again shortly.
  void RetryStream();
  // The connection failed, for `reason`, or was given up on a server that does not answer (`hung`).
  void Failed(const char* reason, bool hung);
  void TimerFired();
  // The connection is closed for good: it is not waited for any more, and says nothing.
  void Closed();
  // Runs Lost, as the connection's end does once its loop has stopped.
  void LoseStream() const;

  bool Connected() const { return IsConnected; }
  // No server can be had now: one was lost, or an attempt has failed since the last success.
  bool Offline() const { return !IsConnected && (EverConnected || AttemptFailed); }
  // An attempt has failed, and the next is waited for.
  bool Waiting() const { return !IsConnected && Duty == TDuty::Retry; }

 private:
  enum class TDuty { None, Retry, GiveUp };
  void Arm(TDuty duty, double seconds);

  THooks Hooks;
  TEvents Events;
  TDuty Duty = TDuty::None;
  bool IsConnected = false;
  bool EverConnected = false;
  bool AttemptFailed = false;
};

// What both back ends' connections do with their keeper: the stream's calls on it, and a start
// and a stop ordered around the connection's own loop.
class TKeptConnection {
 public:
  TKeptConnection(const TKeptConnection&) = delete;
  TKeptConnection& operator=(const TKeptConnection&) = delete;

  // Under the loop's lock:
  // The stream is ready: this attempt has succeeded.
  void Established() { Keeper.Established(); }
  // The stream failed on a live connection (its device went away): it is made again shortly.
  void RetryStream() { Keeper.RetryStream(); }
  bool Offline() const { return Keeper.Offline(); }

 protected:
  TKeptConnection() = default;
  ~TKeptConnection() = default;

  // The first attempt, then `startLoop`: the attempt is made before the loop runs, so that a socket
  // that is not there is known here and now. False when no server could be reached at all, or when
  // the loop did not start (`started`).
  bool Begin(TReconnection::THooks hooks, TReconnection::TEvents events, const std::function<bool()>& startLoop,
             bool& started);
  // `stopLoop` when the loop runs; then, its thread ended, Lost runs a last time on this thread.
  // Both from the thread that starts and stops the connection, never the loop's own.
  void End(const std::function<void()>& stopLoop);

  TReconnection Keeper;  // under the loop's lock, but in Begin and End

 private:
  bool Running = false;
};
