// The platform's TCP sockets and its wait for ready sockets, non-blocking, in one place:
// POSIX sockets, or Winsock on Windows. Only what the live bridges need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrel::live::net {

#ifdef _WIN32
using Handle = std::uintptr_t;  // a SOCKET
inline constexpr Handle kNoHandle = ~Handle{0};
#else
using Handle = int;  // a file descriptor (sockets, and CAN sockets on Linux)
inline constexpr Handle kNoHandle = -1;
#endif

// A socket call failed; the text names what was tried and the system's reason.
class NetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Owns one socket or descriptor; closed on destruction.
class Socket {
  public:
    Socket() = default;
    explicit Socket(Handle handle) : handle_(handle) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Handle Get() const { return handle_; }
    bool Valid() const { return handle_ != kNoHandle; }
    void Close();

  private:
    Handle handle_ = kNoHandle;
};

// The system's text for the last failed socket call.
std::string LastErrorText();

// A listening TCP socket on host:port (port 0: one the system chooses), non-blocking.
// host is a numeric address or a name. Throws NetError ("cannot listen on HOST:PORT:
// REASON").
Socket Listen(const std::string& host, std::uint16_t port);
// "127.0.0.1:29536" or "[::1]:29536": where a socket is bound, or its peer.
std::string LocalAddress(Handle socket);
std::string PeerAddress(Handle socket);
// The next connection waiting on a listener, non-blocking; an invalid Socket when none.
Socket Accept(Handle listener);
// Fixes the system's send buffer of a socket (it no longer grows on its own), so that what
// a slow peer leaves unread is bounded by the caller's buffers and this.
void SetSendBuffer(Handle socket, int bytes);
// A TCP connection to host:port (waits for the connection), then non-blocking. Throws
// NetError.
Socket Connect(const std::string& host, std::uint16_t port);

enum class IoStatus { Done, WouldBlock, Closed, Failed };
struct IoResult {
    IoStatus status = IoStatus::Done;
    std::size_t bytes = 0;
};
// What one non-blocking recv or send did. Closed: the peer has closed (recv), or the
// connection is gone (send). A send never raises SIGPIPE.
IoResult Receive(Handle socket, char* buffer, std::size_t size);
IoResult Send(Handle socket, const char* data, std::size_t size);

struct PollEntry {
    Handle handle = kNoHandle;
    bool wantRead = false;
    bool wantWrite = false;
    // Set by Poll.
    bool readable = false;
    bool writable = false;
    bool failed = false;  // hung up or in error: a read or write will tell which
};

// Waits until an entry is ready or timeoutNs (>= 0) has passed, with the finest timeout
// the platform has (nanoseconds on Linux, milliseconds elsewhere); returns early, with
// nothing ready, when a signal arrives. Entries that want neither reading nor writing, or
// have no handle, are left out (and report nothing). With none left it only waits.
void Poll(std::vector<PollEntry>& entries, std::int64_t timeoutNs);

}  // namespace kavrel::live::net
