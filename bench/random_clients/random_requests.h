// Random control requests of an outside client attacking the ZRPCI service:
// well-formed requests of every kind with random fields (stops of every form
// among them, often), and requests of random codes, lengths and bytes. Every
// wait a request asks for is finite or ended by the stops that come, so
// that a request still unanswered after a long time is a fault.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace random_clients {

struct Request {
  uint32_t code = 0;
  std::vector<uint8_t> input;
  uint32_t outLength = 0;
  const char* kind = "";
  bool queued = false;  // the driver runs it on the channel's worker
};

class RequestMaker {
 public:
  // Files the file requests name lie in `scratchDir` (never a random path);
  // `playFile` is a voice file to play there.
  RequestMaker(uint64_t seed, std::string scratchDir, std::string playFile);

  Request next();
  // A request that waits on its channel's worker, for a client killed while
  // it waits.
  Request queued();

 private:
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  uint16_t channel();
  std::vector<uint8_t> term(bool limited);
  std::vector<uint8_t> bytes(size_t n);
  uint16_t format();
  // A buffer request's block (header, term block, data).
  std::vector<uint8_t> bufferBlock(uint16_t ch, uint16_t format, bool limited, size_t dataBytes);
  std::u16string scratchName();

  Request stop();
  Request stopChannel();
  Request status();
  Request digits();
  Request hook();
  Request termRequest(uint32_t code, const char* kind);
  Request dial(uint32_t code, const char* kind);
  Request tone();
  Request playBuffer();
  Request recordBuffer();
  Request file(bool record);
  Request index();
  Request stream();
  Request random();

  std::mt19937_64 rng_;
  std::string scratchDir_;
  std::string playFile_;
};

}  // namespace random_clients
