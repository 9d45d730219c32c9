/*
 * Builds the exchange from its configuration and drives it in real time. The constructor makes the
 * trunks, phones and parties, then start runs a thread that calls step once a frame until stop
 * joins it. The port lookups take the mutex that step also holds and hand out pointers to ports
 * the exchange still owns.
 */
#include "sim/line/exchange.h"

#include <algorithm>

#include "exchange_parts.h"

namespace kl::sim::line {

Exchange::Exchange(ExchangeConfig config)
    : config_(std::move(config)),
      portMemory_(std::make_unique<PortMemory>(config_.lines.size() + config_.phones.size())) {
  int seed = 1;
  size_t block = 0;
  for (const auto& lc : config_.lines) {
    auto t = std::make_unique<Trunk>();
    t->cfg = lc;
    // The plan is borrowed from config_.plans, which must not change afterwards. An unknown plan
    // name throws from at().
    t->plan = &config_.plans.at(lc.plan.empty() ? config_.plan : lc.plan);
    // Lines take the first memory blocks and phones the rest, in configured order. Parties have no
    // port and so no block.
    t->port = std::make_unique<LinePort>(lc.name, PortKind::Trunk, portMemory_->block(block++));
    // The receiver's callback can keep this pointer, as the Trunk itself stays put when its
    // unique_ptr moves into trunks_.
    Trunk* raw = t.get();
    t->dtmf = std::make_unique<DtmfReceiver>([this, raw](char d) { onDigit(*raw, d); });
    auto noise = lc.noiseDbm0 ? lc.noiseDbm0 : config_.noiseDbm0;
    // Each noisy line gets its own seed, so that two lines do not carry the same noise.
    if (noise) t->noise = std::make_unique<NoiseSource>(*noise, seed++);
    trunks_.push_back(std::move(t));
  }
  for (const auto& pc : config_.phones) {
    auto p = std::make_unique<Phone>();
    p->cfg = pc;
    p->port = std::make_unique<LinePort>(pc.name, PortKind::Station, portMemory_->block(block++));
    phones_.push_back(std::move(p));
  }
  for (const auto& pc : config_.parties) {
    auto p = std::make_unique<Party>();
    p->cfg = pc;
    p->plan = &config_.plans.at(pc.plan.empty() ? config_.plan : pc.plan);
    parties_.push_back(std::move(p));
  }
}

Exchange::~Exchange() { stop(); }

void Exchange::start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    uint64_t base = kl::clock::now100ns();
    uint64_t n = 0;
    while (running_.load()) {
      ++n;
      // Due times count from base and not from the last wake-up, so small delays do not add up.
      // The clock runs in units of 100 ns, 10,000 to the millisecond.
      uint64_t due = base + n * uint64_t(kFrameMs) * 10000;
      std::this_thread::sleep_until(kl::clock::steadyAt(due));
      step();
      // Late steps are made up at once; only when far behind (a stopped
      // process) does the exchange start afresh rather than run a burst.
      if (kl::clock::now100ns() > due + size_t(2000) * 10000) {
        base = kl::clock::now100ns();
        n = 0;
      }
    }
  });
}

void Exchange::stop() {
  if (!running_.exchange(false)) return;
  // Joined without holding mu_, since the thread may be waiting for it in step.
  if (thread_.joinable()) thread_.join();
}

uint64_t Exchange::nowMs() const {
  std::lock_guard lock(mu_);
  return now_;
}

LinePort* Exchange::port(const std::string& name) {
  std::lock_guard lock(mu_);
  for (auto& t : trunks_)
    if (t->cfg.name == name) return t->port.get();
  for (auto& p : phones_)
    if (p->cfg.name == name) return p->port.get();
  return nullptr;
}

LinePort* Exchange::portForChannel(const std::string& board, int channel) {
  std::lock_guard lock(mu_);
  for (auto& t : trunks_)
    if (t->cfg.board == board && t->cfg.channel == channel) return t->port.get();
  for (auto& p : phones_)
    if (p->cfg.board == board && p->cfg.channel == channel) return p->port.get();
  return nullptr;
}

}  // namespace kl::sim::line
