// Inspection and control of the running exchange: its endpoints, states
// and calls, and what klsim asks of a line, party or phone.
#include "exchange_parts.h"

#include <algorithm>

namespace kl::sim::line {

// Returns the first line whose name or number matches. This and the other lookups by name do not
// lock, so the caller must hold mu_.
Exchange::Trunk* Exchange::trunkNamed(const std::string& name) {
  for (auto& t : trunks_)
    if (t->cfg.name == name || t->cfg.number == name) return t.get();
  return nullptr;
}

Exchange::Party* Exchange::partyNamed(const std::string& name) {
  // Anonymous callers are skipped, since the number they present could equal that of a configured
  // party.
  for (auto& p : parties_)
    if (!p->adHoc && (p->cfg.name == name || p->cfg.number == name)) return p.get();
  return nullptr;
}

Exchange::Phone* Exchange::phoneNamed(const std::string& name) {
  for (auto& p : phones_)
    if (p->cfg.name == name) return p.get();
  return nullptr;
}

namespace {
std::string partyState(bool call, bool connected) { return !call ? "idle" : connected ? "connected" : "alerted"; }
}  // namespace

// Returns copies made under the lock, so the list is a snapshot that the next step may already
// outdate. Parties sit on no board and show channel -1.
std::vector<Exchange::EndpointInfo> Exchange::endpoints() const {
  std::lock_guard lock(mu_);
  std::vector<EndpointInfo> out;
  for (const auto& t : trunks_)
    out.push_back({t->cfg.name, "line", t->cfg.number, trunkStateName(t->state), t->cfg.board, t->cfg.channel});
  for (const auto& p : phones_)
    out.push_back({p->cfg.name, "phone", "",
                   p->offHook ? "off-hook"
                   : p->bell  ? "ringing"
                              : "on-hook",
                   p->cfg.board, p->cfg.channel});
  for (const auto& p : parties_)
    if (!p->adHoc) out.push_back({p->cfg.name, "party", p->cfg.number, partyState(p->call, p->connected), "", -1});
  return out;
}

std::string Exchange::stateOf(const std::string& name) const {
  // endpoints() takes mu_ itself, so it must not be held here. An unknown name gives an empty
  // string.
  for (const auto& e : endpoints())
    if (e.name == name) return e.state;
  return "";
}

std::vector<Exchange::CallInfo> Exchange::calls() const {
  std::lock_guard lock(mu_);
  std::vector<CallInfo> out;
  // An anonymous caller has no configured name and is listed by the number it presents.
  auto nameOf = [](const Endpoint& e) {
    return e.trunk ? e.trunk->cfg.name : e.party->adHoc ? e.party->cfg.number : e.party->cfg.name;
  };
  for (const auto& c : calls_)
    out.push_back(
        {c->id, nameOf(c->caller), nameOf(c->callee), c->connected ? "connected" : "alerting", now_ - c->startMs});
  return out;
}

// Like the other controls, returns nothing on success and otherwise the reason as text. When
// fromParty is given, the call comes from that party and fromNumber is not looked at.
Exchange::Result Exchange::ring(const std::string& line, const std::string& fromNumber, const std::string& fromName,
                                const std::string& fromParty) {
  std::lock_guard lock(mu_);
  Trunk* t = trunkNamed(line);
  if (!t) return phoneNamed(line) ? "a phone is rung by its board, not by the exchange" : "no line " + line;
  // Checked here because placeCall has no calling trunk to refuse in this case and would just
  // return without a call.
  if (t->state != kIdle || t->hookOff) return "line " + t->cfg.name + " is busy";
  Party* p = nullptr;
  if (!fromParty.empty()) {
    p = partyNamed(fromParty);
    if (!p) return "no party " + fromParty;
    if (p->call) return "party " + p->cfg.name + " is in a call";
  } else {
    for (char c : fromNumber)
      if (!(c >= '0' && c <= '9') && c != '*' && c != '#') return "caller number may hold digits, * and # only";
    // The anonymous caller lives in parties_ like a configured one, so stepping and clearing treat
    // it alike. step removes it once it has no call.
    auto anon = std::make_unique<Party>();
    anon->adHoc = true;
    anon->cfg.number = fromNumber;
    anon->cfg.callerName = fromName;
    anon->cfg.behaviour.answerAfterRings = 0;
    anon->plan = t->plan;
    p = anon.get();
    parties_.push_back(std::move(anon));
  }
  placeCall(Endpoint{nullptr, p}, Endpoint{t, nullptr}, nullptr);
  // Still in time for caller ID, whose message is built only in the pause after the first ring. It
  // overrides the caller name configured for a party.
  if (!fromName.empty() && p->call) p->call->name = fromName;
  return std::nullopt;
}

// Answers by hand, so a party's refusal and ring count are not consulted.
Exchange::Result Exchange::answer(const std::string& name) {
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    // A party that placed the call itself cannot answer it, and neither can one already connected.
    if (!p->call || p->call->connected || !(p->call->callee.party == p))
      return "party " + name + " is not being called";
    answerCall(*p->call);
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (ph->offHook) return "phone " + name + " is already off hook";
    // The board sees the pick-up when the next stepPhone turns on loop current. A configured
    // hang-up time still applies, counted from now.
    ph->offHook = true;
    ph->offHookMs = now_;
    ph->digitsSent = true;  // a user's own pick-up: no scripted digits
    ph->media.start(MediaKind::Silent);
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::hangup(const std::string& name) {
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    if (!p->call) return "party " + name + " is not in a call";
    // Also works before the answer: a party that is ringing a line makes it stop, and a called
    // party that gives up sends the calling line its clear signal.
    release(Endpoint{nullptr, p});
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (!ph->offHook) return "phone " + name + " is already on hook";
    // Only the phone's own state changes here. The next stepPhone takes the loop current away,
    // which is how the board learns of it.
    ph->offHook = false;
    ph->media.stop();
    ph->dtmf.clear();
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::pressDigits(const std::string& name, const std::string& digits) {
  // The whole string is checked before anything is sent, because DtmfSender::send would drop a
  // wrong character without a word. Lower-case a to d pass, as send raises them.
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd')))
      return "digits may hold 0-9, *, # and A-D only";
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    // stepParty mixes no digits before the connection, so they would otherwise wait in the queue
    // and sound at the answer.
    if (!p->connected) return "party " + name + " is not connected";
    p->dtmf.send(digits);
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (!ph->offHook) return "phone " + name + " is on hook";
    ph->dtmf.send(digits);
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::flash(const std::string& name) {
  std::lock_guard lock(mu_);
  Phone* ph = phoneNamed(name);
  if (!ph) return "no phone " + name;
  if (!ph->offHook) return "phone " + name + " is on hook";
  // The flash is only an event to the board. The phone stays off hook and its loop current is not
  // broken.
  ph->port->postEvent(LineEventKind::Flash);
  return std::nullopt;
}

// Timings and counts are read at each step, so a change acts on a call in progress, while new
// media is heard from the next answer on.
Exchange::Result Exchange::setBehaviour(const std::string& name, const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  PartyBehaviour* b = nullptr;
  if (Party* p = partyNamed(name))
    b = &p->cfg.behaviour;
  else if (Phone* ph = phoneNamed(name))
    b = &ph->cfg.behaviour;
  if (!b) return "no party or phone " + name;
  // The change is tried on a copy, so a refused key or value leaves the behaviour as it was.
  PartyBehaviour changed = *b;
  if (auto err = applyPartyKey(changed, key, value)) return err;
  // The file therefore has to be known by the time media becomes File.
  if (changed.media == MediaKind::File && changed.file.empty()) return "media file needs a file";
  *b = changed;
  return std::nullopt;
}

// Parties have no taps, so a party's name gives null here.
Taps* Exchange::tapsNamed(const std::string& name) {
  if (Trunk* t = trunkNamed(name)) return &t->taps;
  if (Phone* ph = phoneNamed(name)) return &ph->taps;
  return nullptr;
}

Exchange::Result Exchange::play(const std::string& name, const std::string& path) {
  std::string err;
  // Read before the lock is taken, so that a slow disk does not hold up step.
  auto samples = readAudioFile(path, err);
  if (!samples) return err;
  std::lock_guard lock(mu_);
  Taps* taps = tapsNamed(name);
  if (!taps) return "no line or phone " + name;
  // A line hears the file in any state, a phone only while it is off hook.
  taps->play.start(MediaKind::File, std::move(*samples));
  taps->playing = true;
  return std::nullopt;
}

Exchange::Result Exchange::record(const std::string& name, const std::string& path) {
  std::lock_guard lock(mu_);
  Taps* taps = tapsNamed(name);
  if (!taps) return "no line or phone " + name;
  std::string err;
  // Opened under the lock because step writes to the same recorder, and closed under it in
  // stopRecording for the same reason.
  if (!taps->recorder.open(path, err)) return err;
  return std::nullopt;
}

Exchange::Result Exchange::stopRecording(const std::string& name) {
  std::lock_guard lock(mu_);
  Taps* taps = tapsNamed(name);
  if (!taps) return "no line or phone " + name;
  if (!taps->recorder.isOpen()) return name + " is not being recorded";
  taps->recorder.close();
  return std::nullopt;
}

}  // namespace kl::sim::line
