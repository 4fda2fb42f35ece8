/*
 * Decides when a connection is tried, given up and tried again, with a single timer whose Duty
 * says what its firing means. Attempt arms GiveUp, and Established disarms it once the stream is
 * ready. Failed and RetryStream arm Retry, on which TimerFired starts a whole attempt or, if still
 * connected, makes only the stream.
 */
#include "reconnection.h"

#include "server_reports.h"

void TReconnection::Set(THooks hooks, TEvents events) {
  Hooks = std::move(hooks);
  Events = std::move(events);
}

bool TReconnection::Attempt() {
  // Armed before the hook runs: a failure at once goes through Failed, which arms Retry, and
  // arming afterwards would overwrite that.
  Arm(TDuty::GiveUp, AttemptSeconds);
  return Hooks.Attempt() && Duty != TDuty::Retry;
}

// The timer is left running, so the 1.5 s cover both the answer and the stream.
void TReconnection::Answered() {
  IsConnected = true;
  ConnectionBack(this);
  EverConnected = true;
  AttemptFailed = false;
  Events.Ready();
}

void TReconnection::Established() {
  if (Duty == TDuty::GiveUp) Arm(TDuty::None, 0);
}

void TReconnection::RetryStream() {
  LoseStream();
  Arm(TDuty::Retry, RetrySeconds);
}

void TReconnection::Failed(const char* reason, bool hung) {
  if (IsConnected) ConnectionLost(this, reason);
  else if (!EverConnected) ConnectionUnreached(this, hung, reason);
  IsConnected = false;
  AttemptFailed = true;
  LoseStream();
  if (Events.Offline) Events.Offline();
  // What failed is dropped when the retry comes, not inside its own callback.
  Arm(TDuty::Retry, RetrySeconds);
}

void TReconnection::TimerFired() {
  const TDuty duty = Duty;
  // Cleared before acting, since what follows arms it anew. A server that hangs is tried every 2
  // s: 1.5 s until given up, then 0.5 s until the retry.
  Arm(TDuty::None, 0);
  if (duty == TDuty::GiveUp) {
    Failed("Timeout", true);
    Hooks.Drop();  // after the stream has gone: a disconnect would end it under us
  } else if (duty == TDuty::Retry) {
    if (IsConnected) {  // only the stream had failed
      Arm(TDuty::GiveUp, AttemptSeconds);
      Events.Ready();
      return;
    }
    Hooks.Drop();
    Attempt();
  }
}

void TReconnection::Closed() {
  IsConnected = false;
  ConnectionClosed(this);
}

void TReconnection::LoseStream() const {
  if (Events.Lost) Events.Lost();
}

void TReconnection::Arm(TDuty duty, double seconds) {
  Duty = duty;
  if (Hooks.ArmTimer) Hooks.ArmTimer(duty == TDuty::None ? -1 : seconds);
}

bool TKeptConnection::Begin(TReconnection::THooks hooks, TReconnection::TEvents events,
                            const std::function<bool()>& startLoop, bool& started) {
  Keeper.Set(std::move(hooks), std::move(events));
  const bool reached = Keeper.Attempt();
  Running = started = startLoop();
  return started && reached;
}

void TKeptConnection::End(const std::function<void()>& stopLoop) {
  if (Running) stopLoop();
  Running = false;
  Keeper.LoseStream();
}
