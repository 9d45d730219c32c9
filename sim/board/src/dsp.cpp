#include "sim/board/dsp.h"

#include <algorithm>

#include "kl/clock.h"
#include "register_tables.h"

namespace kl::sim::board {

using world::Fault;

namespace {
// Frames a late firmware thread makes up back to back; the line ports queue
// up to 32 frames each way, so more would be lost in them anyway.
constexpr uint64_t kMaxCatchUpFrames = 25;
}  // namespace

// Per DSP-local channel state of the core firmware.
struct Dsp::ChannelTables {
  std::array<std::vector<uint16_t>, kTableCount> regs;
  std::array<std::vector<uint16_t>, hapi::kToneSlots> tones;
};

// The module-facing view of the DSP, bound to one firmware run.
class Dsp::Context final : public FirmwareContext {
 public:
  Context(Dsp& dsp, uint64_t generation) : dsp_(dsp), generation_(generation) {}
  using FirmwareContext::post;

  unsigned dspNumber() const override { return dsp_.number_; }
  unsigned boardDspNumber() const override { return dsp_.onBoard_; }
  const BoardIdentity& board() const override { return *dsp_.identity_; }
  const std::vector<unsigned>& voiceLocals() const override { return dsp_.voiceLocals_; }
  uint16_t read(unsigned addr) const override { return dsp_.readWord(addr); }
  void write(unsigned addr, uint16_t value) override { dsp_.writeWord(addr, value); }
  void readBlock(unsigned addr, std::span<uint16_t> out) const override { dsp_.readMemory(addr, out); }
  void writeBlock(unsigned addr, std::span<const uint16_t> words) override { dsp_.writeMemory(addr, words); }
  void post(Message m) override { dsp_.enqueue(std::move(m), generation_, Stage::Firmware); }
  std::vector<uint16_t> table(unsigned local, Table t) const override { return dsp_.tableOf(local, t); }
  std::vector<uint16_t> toneRecord(unsigned local, unsigned slot) const override {
    if (local >= hapi::kLocalChannels || slot >= hapi::kToneSlots) return {};
    return dsp_.tables_[local].tones[slot];
  }
  line::LinePort* line(unsigned local) const override { return dsp_.line(local); }
  uint64_t now100ns() const override { return kl::clock::now100ns(); }
  uint64_t frame() const override { return dsp_.frame_; }

 private:
  Dsp& dsp_;
  const uint64_t generation_;
};

Dsp::Dsp(unsigned number, std::shared_ptr<const BoardIdentity> identity, std::shared_ptr<CommandLog> log,
         std::function<void()> flagsChanged, unsigned onBoard)
    : number_(number),
      onBoard_(onBoard ? onBoard : number),
      identity_(std::move(identity)),
      log_(std::move(log)),
      flagsChanged_(std::move(flagsChanged)) {
  if (hapi::pciSplitLocals(identity_->type)) {
    voiceLocals_ = {0, 2};
  } else {
    unsigned perDsp = identity_->dsps ? std::min(4u, identity_->channels / identity_->dsps) : 0;
    for (unsigned i = 0; i < perDsp; ++i) voiceLocals_.push_back(i);
  }
  thread_ = std::thread([this] { run(); });
}

Dsp::~Dsp() { shutdown(); }

void Dsp::shutdown() {
  {
    std::lock_guard lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// ---- memory -----------------------------------------------------------------

uint16_t Dsp::readWord(unsigned addr) const {
  return addr < hapi::kDspWords ? memory_[addr].load(std::memory_order_acquire) : 0;
}

void Dsp::writeWord(unsigned addr, uint16_t value) {
  if (addr < hapi::kDspWords) memory_[addr].store(value, std::memory_order_release);
}

void Dsp::readMemory(unsigned addr, std::span<uint16_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) out[i] = readWord(unsigned(addr + i));
}

void Dsp::writeMemory(unsigned addr, std::span<const uint16_t> words) {
  for (size_t i = 0; i < words.size(); ++i) writeWord(unsigned(addr + i), words[i]);
}

void Dsp::readBytes(unsigned addr, uint8_t* out, unsigned words) const {
  for (unsigned i = 0; i < words; ++i) {
    const uint16_t v = readWord(addr + i);
    out[size_t(2) * i] = uint8_t(v);
    out[2 * i + 1] = uint8_t(v >> 8);
  }
}

void Dsp::writeBytes(unsigned addr, const uint8_t* in, unsigned words) {
  for (unsigned i = 0; i < words; ++i) writeWord(addr + i, uint16_t(in[size_t(2) * i] | in[2 * i + 1] << 8));
}

// ---- host side ----------------------------------------------------------------

bool Dsp::commandFlag() const { return commandFlag_.load(std::memory_order_acquire); }
bool Dsp::messageFlag() const { return messageFlag_.load(std::memory_order_acquire); }

void Dsp::hostWriteCommandFlag(bool set) {
  bool wake = false;
  {
    std::lock_guard lk(m_);
    commandFlag_.store(set, std::memory_order_release);
    // The firmware's mailbox interrupt takes a command as soon as the flag
    // is set, in the writer's thread; its thread runs it in turn. The boot
    // program polls for its commands on the DSP's own thread.
    if (set && state_ == DspState::Firmware && takesCommandLocked()) takeCommandLocked();
    wake = set && wakeNeededLocked();
  }
  if (wake) cv_.notify_all();
}

void Dsp::hostAcknowledgeMessage() {
  bool wake;
  {
    std::lock_guard lk(m_);
    if (!messageFlag_.load(std::memory_order_relaxed)) return;
    messageFlag_.store(false, std::memory_order_release);
    // The firmware's mailbox interrupt posts its next message as soon as the
    // host has taken one, in the acknowledging thread, as it takes a command:
    // a host that serves messages while the flag stays up takes a burst in
    // one go. Only what is left to post needs the firmware's thread.
    const bool posted = state_ == DspState::Firmware && postNextLocked();
    wake = !posted && !queue_.empty() && wakeNeededLocked();
  }
  if (wake) cv_.notify_all();
  flagsChanged_();
}

void Dsp::hold() {
  bool hadMessage;
  {
    std::lock_guard lk(m_);
    hadMessage = messageFlag_.load(std::memory_order_relaxed);
    ++generation_;
    state_ = DspState::Held;
    bootPending_ = false;
    queue_.clear();
    taken_.clear();
    commandFlag_.store(false, std::memory_order_release);
    messageFlag_.store(false, std::memory_order_release);
  }
  cv_.notify_all();
  if (hadMessage) flagsChanged_();
}

void Dsp::release() {
  {
    std::lock_guard lk(m_);
    if (state_ != DspState::Held) return;
    state_ = DspState::Booting;
    bootPending_ = true;
  }
  cv_.notify_all();
}

DspState Dsp::state() const {
  std::lock_guard lk(m_);
  return state_;
}

void Dsp::setFaults(world::FaultSet faults) {
  faults_.store(faults, std::memory_order_release);
  cv_.notify_all();  // a cleared stuck flag lets the pending command through
  flagsChanged_();   // the spurious-interrupt switch changes the line
}

world::FaultSet Dsp::faults() const { return faults_.load(std::memory_order_acquire); }

// ---- inspection --------------------------------------------------------------

uint16_t Dsp::programWord(unsigned page, unsigned addr) const {
  std::lock_guard lk(m_);
  auto it = program_.find(page);
  return it != program_.end() && addr < it->second.size() ? it->second[addr] : 0;
}

std::vector<LoadRecord> Dsp::loads() const {
  std::lock_guard lk(m_);
  return loads_;
}

uint16_t Dsp::startEntry() const {
  std::lock_guard lk(m_);
  return entry_;
}

uint16_t Dsp::startVectorFlag() const {
  std::lock_guard lk(m_);
  return vectorFlag_;
}

unsigned Dsp::checksumErrors() const {
  std::lock_guard lk(m_);
  return checksumErrors_;
}

unsigned Dsp::unhandledCommands() const {
  std::lock_guard lk(m_);
  return unhandled_;
}

size_t Dsp::queuedMessages() const {
  std::lock_guard lk(m_);
  return queue_.size();
}

unsigned Dsp::droppedMessages() const {
  std::lock_guard lk(m_);
  return dropped_;
}

void Dsp::attachLine(unsigned local, line::LinePort* port) {
  std::lock_guard lk(m_);
  if (local < lines_.size()) lines_[local] = port;
}

line::LinePort* Dsp::line(unsigned local) const {
  std::lock_guard lk(m_);
  return local < lines_.size() ? lines_[local] : nullptr;
}

// ---- firmware thread --------------------------------------------------------------

void Dsp::run() {
  std::unique_lock lk(m_);
  while (!stop_) {
    if (context_ && firmwareGeneration_ != generation_) {
      lk.unlock();
      stopFirmware();
      lk.lock();
      continue;
    }
    if (bootPending_) {
      bootLocked(lk);
      continue;
    }
    if (commandFlag_.load(std::memory_order_relaxed) && takesCommandLocked()) {
      takeCommandLocked();
      continue;
    }
    if (!taken_.empty()) {
      runTakenCommand(lk);
      continue;
    }
    if (postNextLocked()) {
      lk.unlock();
      flagsChanged_();
      lk.lock();
      continue;
    }
    if (state_ == DspState::Firmware && !modules_.empty()) {
      uint64_t now = kl::clock::now100ns();
      if (now >= nextFrame100ns_) {
        // Every frame of platform time runs once, in order: frames the
        // thread was late for run back to back (commands and messages still
        // served between them), so the lines and the media lose none of
        // their audio. Only a thread further behind than the line ports'
        // queues reach (a stopped process) skips the frames it missed.
        if (now - nextFrame100ns_ >= kMaxCatchUpFrames * kFramePeriod100ns) {
          const uint64_t missed = (now - nextFrame100ns_) / kFramePeriod100ns;
          frame_ += missed;
          nextFrame100ns_ += missed * kFramePeriod100ns;
        }
        nextFrame100ns_ += kFramePeriod100ns;
        lk.unlock();
        frameTick();
        lk.lock();
        continue;
      }
      waiting_ = true;
      cv_.wait_until(lk, kl::clock::steadyAt(nextFrame100ns_));
    } else {
      waiting_ = true;
      cv_.wait(lk);
    }
    waiting_ = false;
  }
  lk.unlock();
  stopFirmware();
}

void Dsp::bootLocked(std::unique_lock<std::mutex>& lk) {
  bootPending_ = false;
  bool sound = readWord(0) == hapi::kBootLoadAddress && readWord(1) == hapi::kBootLengthWord &&
               readWord(hapi::kBootControlAddress) == hapi::kBootControlWord;
  program_.clear();
  loads_.clear();
  entry_ = vectorFlag_ = 0;
  if (!sound) {
    state_ = DspState::Dead;
    return;
  }
  state_ = DspState::BootProgram;
  if (!world::has(faults(), Fault::NoReadyWord)) writeWord(hapi::kCommandMailbox, hapi::kBootReady);
  (void)lk;
}

bool Dsp::takesCommandLocked() const {
  switch (state_) {
    case DspState::Firmware:
      return !world::has(faults(), Fault::StuckCommandFlag);
    case DspState::BootProgram:
      return taken_.empty();  // the boot program polls: one command at a time
    default:
      return false;
  }
}

void Dsp::takeCommandLocked() {
  CommandRecord rec;
  rec.time100ns = kl::clock::now100ns();
  rec.dsp = number_;
  rec.onBoard = onBoard_;
  for (unsigned i = 0; i < hapi::kWords; ++i) rec.words[i] = readWord(hapi::kCommandMailbox + i);
  rec.checksumCopy = readWord(hapi::kChecksumCopy);
  TakenCommand taken;
  taken.generation = generation_;
  taken.command.words = rec.words;
  readMemory(hapi::kCommandData, taken.command.data);
  taken.boot = state_ == DspState::BootProgram;
  rec.stage = taken.boot ? Stage::BootProgram : Stage::Firmware;
  if (taken.boot && rec.words[0] == hapi::BOOT_SECTION_LOAD) {
    unsigned count = std::min<unsigned>(rec.words[3], hapi::kDspWords - hapi::kCommandData);
    rec.table.resize(count);
    readMemory(hapi::kCommandData, rec.table);
    taken.section = rec.table;
  } else if (!taken.boot) {
    auto t = taken.command.table();
    rec.table.assign(t.begin(), t.end());
    rec.checksumOk = rec.words[2] == hapi::checksum(rec.words) && rec.checksumCopy == rec.words[2];
  }
  taken.checksumOk = rec.checksumOk;
  // The command is latched and logged (so a clear command flag means every
  // command taken is in the log): the mailbox is handed back before the
  // firmware acts on it.
  log_->add(std::move(rec));
  commandFlag_.store(false, std::memory_order_release);
  if (!taken.checksumOk) ++checksumErrors_;
  taken_.push_back(std::move(taken));
}

void Dsp::runTakenCommand(std::unique_lock<std::mutex>& lk) {
  TakenCommand taken = std::move(taken_.front());
  taken_.pop_front();
  lk.unlock();
  if (taken.boot) {
    runBootCommand(taken.command.words, taken.section, taken.generation);
  } else if (taken.checksumOk) {
    runFirmwareCommand(taken.command);
  }
  lk.lock();
}

void Dsp::runBootCommand(const hapi::Words& w, const std::vector<uint16_t>& data, uint64_t gen) {
  const world::FaultSet f = faults();
  switch (w[0]) {
    case hapi::BOOT_EEPROM_READ: {
      unsigned n = w[1];
      if (w[2] != 0 || w[3] != 0 || w[4] != uint16_t(n + 4) || n > hapi::kDspWords - hapi::kCommandData) return;
      if (world::has(f, Fault::SilentEeprom)) return;
      Message m{{hapi::BOOT_MSG_EEPROM, 0, 0, 0, 0}, uint16_t(hapi::kCommandData), std::vector<uint16_t>(n, 0)};
      std::copy_n(identity_->eeprom.begin(), std::min<size_t>(n, identity_->eeprom.size()), m.data.begin());
      enqueue(std::move(m), gen, Stage::BootProgram);
      return;
    }
    case hapi::BOOT_SECTION_LOAD: {
      unsigned page = w[1], addr = w[2], count = w[3];
      if (w[4] != 0 || count > hapi::kBootLoadMaxWords || addr + count > 0x10000) return;
      {
        std::lock_guard lk(m_);
        if (gen != generation_) return;
        auto& mem = program_[page];
        if (mem.empty()) mem.resize(0x10000, 0);
        std::copy(data.begin(), data.begin() + count, mem.begin() + addr);
        loads_.push_back(LoadRecord{page, addr, count});
      }
      uint16_t replyPage = uint16_t(world::has(f, Fault::WrongLoadPage) ? page ^ 1 : page);
      enqueue(Message{{hapi::BOOT_MSG_LOADED, replyPage, 0, 0, 0}, 0, {}}, gen, Stage::BootProgram);
      return;
    }
    case hapi::BOOT_START: {
      uint16_t entry = w[2];
      std::lock_guard lk(m_);
      if (gen != generation_) return;
      bool entryLoaded = std::any_of(loads_.begin(), loads_.end(), [&](const LoadRecord& l) {
        return l.page == 0 && entry >= l.address && entry < l.address + l.count;
      });
      if (!entryLoaded) {
        state_ = DspState::Dead;  // jumped into empty memory
        return;
      }
      bool bad = world::has(f, Fault::BadStartReply);
      queue_.push_back(Message{{hapi::BOOT_MSG_STARTED, 0, 0, uint16_t(bad ? 0 : 1), 0}, 0, {}});
      if (bad) return;
      entry_ = entry;
      vectorFlag_ = w[4];
      startFirmwareLocked();
      return;
    }
    default:
      return;  // taken, never answered
  }
}

void Dsp::startFirmwareLocked() {
  state_ = DspState::Firmware;
  firmwareGeneration_ = generation_;
  // The modules are made on the firmware thread, which is the caller here.
  context_ = std::make_unique<Context>(*this, generation_);
  tables_ = std::make_unique<ChannelTables[]>(hapi::kLocalChannels);
  for (unsigned l = 0; l < hapi::kLocalChannels; ++l) {
    for (unsigned t = 0; t < kTableCount; ++t) tables_[l].regs[t] = defaultTable(Table(t));
  }
  frame_ = 0;
  // Every DSP of the world keeps the one frame clock of the exchange's
  // lines, as the DSPs on a shared bus clock do: frames start on whole
  // periods of platform time.
  nextFrame100ns_ = (kl::clock::now100ns() / kFramePeriod100ns + 1) * kFramePeriod100ns;
  auto factories = firmwareModules();
  m_.unlock();
  std::vector<std::unique_ptr<FirmwareModule>> made;
  for (auto& [name, factory] : factories) {
    if (auto mod = factory(*context_)) made.push_back(std::move(mod));
  }
  m_.lock();
  modules_ = std::move(made);
}

void Dsp::stopFirmware() {
  modules_.clear();
  context_.reset();
  tables_.reset();
}

void Dsp::frameTick() {
  if (!context_) return;
  for (auto& mod : modules_) mod->onFrame(*context_);
  ++frame_;
}

void Dsp::runFirmwareCommand(const Command& cmd) {
  if (!context_) return;
  bool handled = runCoreCommand(cmd);
  for (auto& mod : modules_) handled = mod->onCommand(*context_, cmd) || handled;
  if (!handled) {
    std::lock_guard lk(m_);
    ++unhandled_;
  }
}

bool Dsp::runCoreCommand(const Command& cmd) {
  const uint16_t local = cmd.local();
  if (local >= hapi::kLocalChannels) return false;
  const world::FaultSet f = faults();
  ChannelTables& ch = tables_[local];
  switch (cmd.code()) {
    case hapi::HAPI_RESET: {
      if (world::has(f, Fault::NoResetReply)) return true;
      Message m{{hapi::HAPI_RESET, local, 0, 0, 0}, uint16_t(hapi::kReportAt), {}};
      m.data.assign(identity_->report.begin(), identity_->report.end());
      m.data.insert(m.data.end(), identity_->oemText.begin(), identity_->oemText.end());
      context_->post(std::move(m));
      return true;
    }
    case hapi::HAPI_VERSION:
      if (!world::has(f, Fault::NoVersionReply))
        context_->post(hapi::HAPI_VERSION, local, 0, identity_->firmwareVersion, identity_->firmwareType);
      return true;
    case hapi::HAPI_CPM_TONE_SET: {
      auto t = cmd.table();
      if (t.empty() || t[0] >= hapi::kToneSlots) return true;
      std::vector<uint16_t> rec(hapi::kToneRecordWords, 0);
      std::copy_n(t.begin(), std::min<size_t>(t.size(), rec.size()), rec.begin());
      ch.tones[t[0]] = std::move(rec);
      return true;
    }
    case hapi::HAPI_CPM_TONE_GET: {
      if (world::has(f, Fault::MissingRegisterReply)) return true;
      unsigned slot = cmd.p1();
      Message m{{hapi::HAPI_CPM_TONE_GET, local, 0, uint16_t(slot), 0}, uint16_t(hapi::kMessageData), {}};
      if (slot < hapi::kToneSlots) m.data = ch.tones[slot];
      m.data.resize(hapi::kToneRecordWords, 0);
      context_->post(std::move(m));
      return true;
    }
    case hapi::HAPI_CPM_TONE_RESET:
      for (unsigned s = cmd.p1(); s < unsigned(cmd.p1()) + cmd.p2() && s < hapi::kToneSlots; ++s) ch.tones[s].clear();
      return true;
    default:
      break;
  }
  if (const RegisterTable* rt = registerTableForWrite(cmd.code())) {
    auto t = cmd.table();
    auto& regs = ch.regs[unsigned(rt->table)];
    std::copy_n(t.begin(), std::min<size_t>(t.size(), regs.size()), regs.begin());
    return true;
  }
  if (const RegisterTable* rt = registerTableForRead(cmd.code())) {
    if (!world::has(f, Fault::MissingRegisterReply))
      context_->post(Message{{cmd.code(), local, 0, 0, 0}, uint16_t(hapi::kMessageData), ch.regs[unsigned(rt->table)]});
    return true;
  }
  return false;
}

std::vector<uint16_t> Dsp::tableOf(unsigned local, Table t) const {
  if (!tables_ || local >= hapi::kLocalChannels || unsigned(t) >= kTableCount) return {};
  return tables_[local].regs[unsigned(t)];
}

// ---- messages ---------------------------------------------------------------------

void Dsp::enqueue(Message m, uint64_t gen, Stage stage) {
  bool wake;
  {
    std::lock_guard lk(m_);
    if (gen != generation_) return;  // the DSP was reset since
    if (stage == Stage::Firmware && world::has(faults(), Fault::BadLocalChannel)) m.words[hapi::kChannel] = 7;
    if (stage == Stage::Firmware && world::has(faults(), Fault::NoHookReply) &&
        (m.words[hapi::kCode] == hapi::HAPI_MSG_HOOK_OFF || m.words[hapi::kCode] == hapi::HAPI_MSG_HOOK_ON))
      return;
    if (queue_.size() >= kMessageQueueLimit) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(m));
    wake = wakeNeededLocked();
  }
  if (wake) cv_.notify_all();
}

// Whether the firmware thread waits and must be woken for a change made
// under the lock: one wake serves every change made before the thread runs
// again, so a burst of commands costs one wake.
bool Dsp::wakeNeededLocked() {
  if (!waiting_) return false;
  waiting_ = false;
  return true;
}

bool Dsp::postNextLocked() {
  if (messageFlag_.load(std::memory_order_relaxed) || queue_.empty()) return false;
  Message m = std::move(queue_.front());
  queue_.pop_front();
  if (!m.data.empty()) writeMemory(m.dataAt, m.data);
  writeMemory(hapi::kMessageMailbox, m.words);
  messageFlag_.store(true, std::memory_order_release);
  MessageRecord rec{kl::clock::now100ns(), number_, m.words, m.data.empty() ? uint16_t(0) : m.dataAt,
                    std::move(m.data)};
  log_->add(std::move(rec));  // the log has its own lock and calls nothing back
  return true;
}

}  // namespace kl::sim::board
