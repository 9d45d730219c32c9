/*
 * Opens and joins client connections to a device host's socket and moves frames over them. Opening
 * and attaching share one handshake: connect, check the peer process if one is required, send a
 * single frame and wait for the kOpened answer. Its errors come back as Win32 codes, and its
 * success as a DeviceConnection that owns the descriptor. From then on sendLock_ serialises
 * senders, while reading takes no lock and relies on one reader at a time.
 */
#include "device_io_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errno_map.h"
#include "win32/status_map.h"

namespace kl::win32 {
namespace {

DWORD connectError(int error) {
  switch (error) {
    // A socket file that nobody listens on gives ECONNREFUSED, so a device whose host has ended is
    // reported like one that does not exist.
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return errorFromErrno(error);
  }
}

pid_t peerPid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// `host`: the process that must serve the connection, or 0 for any.
std::shared_ptr<DeviceConnection> handshake(const std::string& path, wire::FrameHeader request, const void* payload,
                                            size_t size, wire::AttachPayload* file, pid_t host, DWORD& error) {
  int fd = wire::connectSocket(path);
  if (fd < 0) {
    error = connectError(-fd);
    return nullptr;
  }
  if (host != 0 && peerPid(fd) != host) {
    close(fd);
    error = ERROR_BROKEN_PIPE;
    return nullptr;
  }
  wire::FrameHeader answer;
  std::vector<uint8_t> body;
  std::vector<int> fds;
  {
    // The host sends nothing else before the answer, and no descriptors.
    wire::FrameReader reader(fd, false);
    // file is null for an attach, but sizeof does not evaluate its operand, so nothing is
    // dereferenced here.
    if (!wire::sendFrame(fd, request, payload, size) ||
        reader.next(answer, body, fds, sizeof *file) != wire::FrameReader::kFrame || answer.type != wire::kOpened) {
      close(fd);
      error = ERROR_FILE_NOT_FOUND;  // the host went away while opening
      return nullptr;
    }
  }
  // The connection owns fd from here on, so the error returns below must not close it themselves.
  auto connection = std::make_shared<DeviceConnection>(fd);
  if (LONG(answer.code) < 0) {
    error = RtlNtStatusToDosError(LONG(answer.code));
    return nullptr;
  }
  if (file) {
    if (body.size() != sizeof *file) {
      error = ERROR_GEN_FAILURE;
      return nullptr;
    }
    std::memcpy(file, body.data(), sizeof *file);
  }
  return connection;
}

}  // namespace

std::shared_ptr<DeviceConnection> DeviceConnection::open(const std::string& path, bool overlapped, DWORD access,
                                                         wire::AttachPayload& file, DWORD& error) {
  wire::FrameHeader request;
  request.type = wire::kOpen;
  request.flags = overlapped ? wire::kFlagOverlapped : 0;
  request.arg0 = access;
  // Host 0 accepts whichever process serves the socket; later attaches are then compared with that
  // process.
  return handshake(path, request, nullptr, 0, &file, 0, error);
}

std::shared_ptr<DeviceConnection> DeviceConnection::attach(const std::string& path, const wire::AttachPayload& file,
                                                           pid_t host, DWORD& error) {
  wire::FrameHeader request;
  request.type = wire::kAttach;
  request.length = wire::kHeaderSize + sizeof file;
  return handshake(path, request, &file, sizeof file, nullptr, host, error);
}

pid_t DeviceConnection::hostPid() const { return peerPid(fd_); }

DeviceConnection::~DeviceConnection() { close(fd_); }

bool DeviceConnection::send(const wire::FrameHeader& header, const void* payload, size_t size, const int* fds,
                            size_t fdCount) {
  std::lock_guard guard(sendLock_);
  return wire::sendFrame(fd_, header, payload, size, fds, fdCount);
}

wire::FrameReader::Result DeviceConnection::read(wire::FrameHeader& header, std::vector<uint8_t>& payload) {
  return reader_.next(header, payload, fdScratch_);  // hosts pass no descriptors after the open
}

// Only the sending half is shut down. The descriptor stays open until the destructor, so its
// number cannot be reused while another thread is still reading from it.
void DeviceConnection::finishSending() { shutdown(fd_, SHUT_WR); }

void DeviceConnection::abort() { shutdown(fd_, SHUT_RDWR); }

}  // namespace kl::win32
