// The device transport's wire: the frames a client process and a driver host
// exchange over a device's Unix stream socket, and the socket helpers both
// sides share.
//
// A frame is a fixed 32-byte header followed by `length - 32` payload bytes.
// Descriptors passed with a frame (SCM_RIGHTS) travel with its first byte;
// the header says how many.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kl/zero_pages.h"

namespace kl::wire {

constexpr uint32_t kMagic = 0x4B4C4454;  // "TDLK" in memory order
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kMaxPayload = 16u << 20;  // input or output bytes of one request
constexpr uint32_t kMaxDescriptors = 64;     // descriptors passed with one request

enum FrameType : uint16_t {
  // Client to host.
  kOpen = 1,    // first frame of a handle's first connection; flags: kFlag*
  kAttach = 2,  // first frame of another connection of the same handle; payload: AttachPayload
  kIoctl = 3,   // code: control code; arg0: output capacity; arg1: client thread; arg2: descriptors
  kCancel = 4,  // cancel the handle's outstanding requests; answered by kReply
  // Host to client.
  kOpened = 16,   // code: status; payload: AttachPayload (when the open succeeded)
  kPending = 17,  // the dispatch returned STATUS_PENDING; kReply follows
  kReply = 18,    // code: status; arg0: information; flags: kFlagPendingReturned; payload: output
};

enum FrameFlags : uint16_t {
  kFlagOverlapped = 0x0001,       // kOpen: an overlapped handle (pending answers come at once)
  kFlagPendingReturned = 0x0002,  // kReply: the dispatch had returned STATUS_PENDING
};

struct FrameHeader {
  uint32_t magic = kMagic;
  uint16_t type = 0;
  uint16_t flags = 0;
  uint32_t length = kHeaderSize;  // header and payload
  uint32_t requestId = 0;
  uint32_t code = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint32_t arg2 = 0;
};
static_assert(sizeof(FrameHeader) == kHeaderSize);

// Names a handle's open file to the connections that join it.
struct AttachPayload {
  uint64_t fileId = 0;
  uint64_t secret = 0;
};
static_assert(sizeof(AttachPayload) == 16);

// The socket of a device name: the name folded to lower case, in the run
// directory's "devices" folder. Empty for a name that cannot be a device
// (empty, or with a separator or a leading dot).
std::string deviceSocketPath(const std::string& win32Name);
std::string deviceSocketDir();

// Connects to a device socket; the descriptor, or -errno.
int connectSocket(const std::string& path);
// Binds and listens on a device socket (replacing a stale one); the
// descriptor, or -errno.
int listenSocket(const std::string& path, unsigned mode);

// Sends one frame, all of it, with descriptors; false when the peer is gone.
bool sendFrame(int fd, const FrameHeader& header, const void* payload, size_t payloadSize, const int* fds = nullptr,
               size_t fdCount = 0);
// One send call of a frame without descriptors (`flags` as for send): the
// number of its bytes the socket took, or -1 with errno. A small frame goes
// out as one contiguous buffer, the cheapest call there is.
ssize_t sendFrameOnce(int fd, const FrameHeader& header, const void* payload, size_t payloadSize, int flags);

// Descriptors received from a peer. Each is closed once, by the object that
// holds it last, unless it is given up.
class Descriptors {
 public:
  Descriptors() = default;
  ~Descriptors() { clear(); }
  Descriptors(Descriptors&& other) noexcept;
  Descriptors& operator=(Descriptors&& other) noexcept;
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;

  size_t size() const { return fds_.size(); }
  bool empty() const { return fds_.empty(); }
  int operator[](size_t i) const { return fds_[i]; }
  // Takes one the kernel has passed.
  void adopt(int fd) { fds_.push_back(fd); }
  // The first `n`, in order, moved out.
  Descriptors takeFront(size_t n);
  // Gives them up: the caller closes them from then on.
  std::vector<int> release();
  // Closes them.
  void clear();

 private:
  std::vector<int> fds_;
};

// A frame's payload: a small one on the heap, a large one in pages of its
// own (ZeroPages), which go back to the system with it.
class Payload {
 public:
  const uint8_t* data() const { return pages_ ? pages_.data() : heap_.data(); }
  size_t size() const { return pages_ ? pages_.size() : heap_.size(); }
  bool empty() const { return size() == 0; }
  bool paged() const { return bool(pages_); }
  // Ends the bytes at `size`.
  void truncate(size_t size);
  // The bytes as a vector (a large payload's are copied), and the payload
  // left empty.
  std::vector<uint8_t> takeVector();
  // A large payload's pages, and the payload left empty.
  ZeroPages takePages() { return std::move(pages_); }

 private:
  friend class FrameReader;
  std::vector<uint8_t> heap_;
  ZeroPages pages_;
};

// Buffered reading of frames from a stream socket, keeping the descriptors
// that arrive until the frame that claims them is taken. Frames that fit its
// buffer (64 KB) are read through it; a larger one is read into pages of
// its own, as its bytes arrive, never ahead to what its header claims.
class FrameReader {
 public:
  // What a reader may hold of large frames beyond its buffer: it takes their
  // bytes before it reads them, and gives back what it drops.
  class Allowance {
   public:
    virtual bool take(size_t bytes) = 0;
    virtual void give(size_t bytes) = 0;

   protected:
    ~Allowance() = default;
  };

  // A reader that takes no descriptors reads with a plain read call (any
  // descriptor sent to it is dropped by the kernel). Without an allowance
  // it reads any frame within the limits.
  explicit FrameReader(int fd, bool takesDescriptors = true, Allowance* allowance = nullptr);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  enum Result { kFrame, kClosed, kMalformed, kRefused };
  // Blocks for the next frame. kMalformed: a bad magic, a length outside
  // [32, 32 + maxPayload], descriptors missing for arg2 of a kIoctl or
  // kOpened, more descriptors than a frame may bring, or more descriptors
  // waiting than frames may claim. kRefused: the allowance refused a large
  // frame's bytes, or no pages could be had for them: the frame has been
  // read to its end and dropped (its descriptors closed), `header` is its
  // header. A large frame's payload comes with its bytes still taken from
  // the allowance: its holder gives them back.
  Result next(FrameHeader& header, Payload& payload, Descriptors& fds, uint32_t maxPayload = kMaxPayload);
  // The same, the payload as a vector and the descriptors given up.
  Result next(FrameHeader& header, std::vector<uint8_t>& payload, std::vector<int>& fds,
              uint32_t maxPayload = kMaxPayload);
  // Takes what has arrived without waiting; true when next() would not
  // block: a whole frame is in, the stream has ended, or the header is bad.
  bool ready(uint32_t maxPayload = kMaxPayload);

 private:
  enum Fill { kFilled, kWouldBlock, kEnded };
  // Receives into `to` at most `size` bytes, and the descriptors that came
  // with them.
  Fill receive(uint8_t* to, size_t size, bool wait, size_t& received);
  Fill fill(bool wait);       // into the buffer
  Fill fillLarge(bool wait);  // into the large frame's pages
  void startLarge(const FrameHeader& header);
  // Makes what is taken of the allowance for the large frame `upTo` bytes.
  bool reserve(size_t upTo);
  void refuseLarge();
  void endLarge();
  // The frame at the buffer's start is whole (or a large one is).
  bool frameIn(uint32_t maxPayload, bool& bad);

  int fd_;
  bool takesDescriptors_;
  Allowance* allowance_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
  size_t begin_ = 0;
  size_t end_ = 0;
  Descriptors fds_;
  bool closed_ = false;
  bool truncated_ = false;  // descriptors were lost (more than a frame may bring)
  // The large frame being read: its header, its payload's pages, the bytes
  // in, those taken from the allowance; refused: read on and dropped.
  struct Large {
    bool active = false;
    FrameHeader header;
    ZeroPages pages;
    size_t size = 0;
    size_t have = 0;
    size_t taken = 0;
    bool refused = false;
  } large_;
};

}  // namespace kl::wire
