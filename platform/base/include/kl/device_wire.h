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

// Buffered reading of frames from a stream socket, keeping the descriptors
// that arrive until the frame that claims them is taken.
class FrameReader {
 public:
  // A reader that takes no descriptors reads with a plain read call (any
  // descriptor sent to it is dropped by the kernel).
  explicit FrameReader(int fd, bool takesDescriptors = true) : fd_(fd), takesDescriptors_(takesDescriptors) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  enum Result { kFrame, kClosed, kMalformed };
  // Blocks for the next frame. kMalformed: a bad magic, a length outside
  // [32, 32 + maxPayload], or descriptors missing for arg2 of a kIoctl or
  // kOpened.
  Result next(FrameHeader& header, std::vector<uint8_t>& payload, std::vector<int>& fds,
              uint32_t maxPayload = kMaxPayload);
  // Takes what has arrived without waiting; true when next() would not
  // block: a whole frame is in, the stream has ended, or the header is bad.
  bool ready(uint32_t maxPayload = kMaxPayload);

 private:
  enum Fill { kFilled, kWouldBlock, kEnded };
  Fill fill(bool wait = true);
  int fd_;
  bool takesDescriptors_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<int> fds_;
  bool closed_ = false;
};

}  // namespace kl::wire
