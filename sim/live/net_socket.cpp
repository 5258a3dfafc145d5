/*
 * Puts one set of calls over the sockets of Windows and POSIX, with most differences kept in small
 * helpers at the top. Listen, Accept and Connect return sockets that are already non-blocking, so
 * Poll is where a thread waits for them. Failures while listening or connecting are thrown as
 * NetError; Receive and Send report theirs as a status, because a lost peer is ordinary there. The
 * system's error code is overwritten by later calls, so it is read right after the call that
 * failed.
 */
#include "sim/live/net_socket.h"

#include <cstring>

#ifdef _WIN32
// WSAPoll is declared from Windows Vista on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace kavrel::live::net {

namespace {

#ifdef _WIN32
using SockLen = int;

// Winsock is started once for the process and left running.
void EnsureStarted() {
    // A static local is initialised once even when several threads arrive together. A failed start
    // is remembered too, and each later call throws again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw NetError("cannot start Winsock");
    }
}

int LastError() {
    return WSAGetLastError();
}
bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
bool Interrupted(int error) {
    return error == WSAEINTR;
}
// These errors mean that the connection has ended, and Receive and Send report them as Closed,
// like an orderly end, not as Failed.
bool ConnectionGone(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENOTCONN;
}
void CloseHandle(Handle handle) {
    closesocket(static_cast<SOCKET>(handle));
}
void SetNonBlocking(Handle handle) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &on);
}
#else
using SockLen = socklen_t;

// Nothing to start here; it exists so that Listen and Connect need no platform check.
void EnsureStarted() {}

int LastError() {
    return errno;
}
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
bool Interrupted(int error) {
    return error == EINTR;
}
bool ConnectionGone(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN;
}
void CloseHandle(Handle handle) {
    ::close(handle);
}
void SetNonBlocking(Handle handle) {
    // The present flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
    const int flags = fcntl(handle, F_GETFL, 0);
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}
#endif

std::string AddressText(const sockaddr* address, SockLen length) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const bool v6 = address->sa_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

}  // namespace

// The old handle is closed before the new one is taken, and the source is emptied so that only one
// object closes it. Without the self check, assigning a socket to itself would close it.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

// Can be called again at no cost, since the handle is forgotten once closed.
void Socket::Close() {
    if (handle_ != kNoHandle) {
        CloseHandle(handle_);
        handle_ = kNoHandle;
    }
}

// Must be called straight after the failing call, before anything else can change the thread's
// error code.
std::string LastErrorText() {
#ifdef _WIN32
    const int error = WSAGetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text);
    // Windows ends its messages with a full stop and a line break, which would not fit inside the
    // longer messages built here. If the system has no text for the code, the result is of the
    // form "error 10048".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
#else
    return std::strerror(errno);
#endif
}

// Tries the addresses the host resolves to in turn and keeps the first that can be bound and
// listened on. A name with both an IPv6 and an IPv4 address therefore listens on one of them, not
// on both. Port 0 lets the system choose, and LocalAddress then tells which port it was.
Socket Listen(const std::string& host, std::uint16_t port) {
    EnsureStarted();
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                              ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw NetError("cannot listen on " + where + ": " + gai_strerror(rc));
    }
    // Holds the latest failure for the exception, so with several addresses the last one's reason
    // is reported.
    std::string reason = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket socket(static_cast<Handle>(::socket(a->ai_family, a->ai_socktype, a->ai_protocol)));
        if (!socket.Valid()) {
            reason = LastErrorText();
            continue;
        }
#ifndef _WIN32
        // A restarted run may take its port again while old connections linger in
        // TIME_WAIT. (On Windows the option would let another program take the port.)
        const int on = 1;
        setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        if (bind(socket.Get(), a->ai_addr, static_cast<SockLen>(a->ai_addrlen)) != 0 ||
            listen(socket.Get(), 16) != 0) {
            // Read before continue destroys the socket, because closing it could change the error
            // code.
            reason = LastErrorText();
            continue;
        }
        // A client can give up between Poll and Accept, and a blocking listener would then hold
        // the thread until the next one came.
        SetNonBlocking(socket.Get());
        freeaddrinfo(found);
        return socket;
    }
    freeaddrinfo(found);
    throw NetError("cannot listen on " + where + ": " + reason);
}

std::string LocalAddress(Handle socket) {
    // Large enough for either address family. length goes in as the size of this buffer and comes
    // back as the size of the address, so it has to be set before the call.
    sockaddr_storage address{};
    SockLen length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    return AddressText(reinterpret_cast<sockaddr*>(&address), length);
}

// Works only while the socket is connected; once the peer is gone the system may refuse, and the
// text is "?".
std::string PeerAddress(Handle socket) {
    sockaddr_storage address{};
    SockLen length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    return AddressText(reinterpret_cast<sockaddr*>(&address), length);
}

// An invalid Socket means either that nobody is waiting or that accepting failed; the two are not
// told apart. Only an interrupted call is repeated.
Socket Accept(Handle listener) {
    for (;;) {
        const auto handle = static_cast<Handle>(::accept(listener, nullptr, nullptr));
        if (handle != kNoHandle) {
            Socket socket(handle);
            // Set on each accepted socket, since on Linux it does not inherit this from the
            // listener.
            SetNonBlocking(handle);
            // Frames are small and should leave at once.
            const int on = 1;
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
            return socket;
        }
        if (!Interrupted(LastError())) {
            return Socket();
        }
    }
}

// The size is a request: the system may round or limit it, and the result is not checked.
void SetSendBuffer(Handle socket, int bytes) {
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// The connection is made while the socket still blocks, so this can hold the caller for as long as
// the system keeps trying. Non-blocking mode is set only afterwards; otherwise connect would
// return before the outcome was known.
Socket Connect(const std::string& host, std::uint16_t port) {
    EnsureStarted();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string where = host + ":" + service;
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw NetError("cannot connect to " + where + ": " + gai_strerror(rc));
    }
    std::string reason = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket socket(static_cast<Handle>(::socket(a->ai_family, a->ai_socktype, a->ai_protocol)));
        if (socket.Valid() &&
            ::connect(socket.Get(), a->ai_addr, static_cast<SockLen>(a->ai_addrlen)) == 0) {
            SetNonBlocking(socket.Get());
            freeaddrinfo(found);
            return socket;
        }
        // If no socket could be made, the condition stops before connect, and this is the reason
        // socket() gave.
        reason = LastErrorText();
    }
    freeaddrinfo(found);
    throw NetError("cannot connect to " + where + ": " + reason);
}

// Returns after one successful read, which may bring fewer bytes than size. size must be above
// zero, because a read of nothing returns 0 and would be taken for the peer's end, and it must fit
// in an int.
IoResult Receive(Handle socket, char* buffer, std::size_t size) {
    for (;;) {
        const auto got = ::recv(socket, buffer, static_cast<int>(size), 0);
        if (got > 0) {
            return IoResult{IoStatus::Done, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return IoResult{IoStatus::Closed, 0};
        }
        const int error = LastError();
        if (Interrupted(error)) {
            continue;
        }
        if (WouldBlock(error)) {
            return IoResult{IoStatus::WouldBlock, 0};
        }
        return IoResult{ConnectionGone(error) ? IoStatus::Closed : IoStatus::Failed, 0};
    }
}

// Done may cover only part of the data: if 600 of 1000 bytes are taken, the count is 600 and the
// caller has to keep the other 400 for later.
IoResult Send(Handle socket, const char* data, std::size_t size) {
#ifdef _WIN32
    constexpr int kFlags = 0;
#else
    // Without this flag, writing to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process. With it the call fails with EPIPE and becomes Closed.
    constexpr int kFlags = MSG_NOSIGNAL;
#endif
    for (;;) {
        const auto sent = ::send(socket, data, static_cast<int>(size), kFlags);
        if (sent >= 0) {
            return IoResult{IoStatus::Done, static_cast<std::size_t>(sent)};
        }
        const int error = LastError();
        if (Interrupted(error)) {
            continue;
        }
        if (WouldBlock(error)) {
            return IoResult{IoStatus::WouldBlock, 0};
        }
        return IoResult{ConnectionGone(error) ? IoStatus::Closed : IoStatus::Failed, 0};
    }
}

void Poll(std::vector<PollEntry>& entries, std::int64_t timeoutNs) {
    if (timeoutNs < 0) {
        timeoutNs = 0;
    }
    // Only the entries that wait for something go to the system: one that wants neither
    // would still report a hang-up at once, again and again.
    std::vector<std::size_t> asked;
    // The results are cleared for every entry, also those not asked about, so a timeout or a
    // failed poll leaves no flags from an earlier round. asked maps back: if entry 1 of three is
    // idle, it holds 0 and 2, and the second answer belongs to entry 2.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = entries[i].writable = entries[i].failed = false;
        if (entries[i].handle != kNoHandle && (entries[i].wantRead || entries[i].wantWrite)) {
            asked.push_back(i);
        }
    }
#ifdef _WIN32
    // Rounded up, so 1,500,000 ns become 2 ms. Rounding down would turn the last part of a wait
    // into 0 ms and make the caller spin until its deadline.
    const auto ms = static_cast<INT>((timeoutNs + 999'999) / 1'000'000);
    // WSAPoll refuses an empty list at once instead of waiting, so the time is slept here.
    if (asked.empty()) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    std::vector<WSAPOLLFD> fds(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const PollEntry& e = entries[asked[k]];
        fds[k].fd = static_cast<SOCKET>(e.handle);
        fds[k].events =
            static_cast<SHORT>((e.wantRead ? POLLRDNORM : 0) | (e.wantWrite ? POLLWRNORM : 0));
        fds[k].revents = 0;
    }
    const int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
    for (std::size_t k = 0; rc > 0 && k < asked.size(); ++k) {
        const SHORT r = fds[k].revents;
        PollEntry& e = entries[asked[k]];
        e.readable = (r & POLLRDNORM) != 0;
        e.writable = (r & POLLWRNORM) != 0;
        // The system reports these conditions without being asked, so they can be set on an entry
        // that wanted only to read or only to write.
        e.failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
#else
    // An empty list needs no special case here: poll and ppoll then simply wait for the timeout.
    std::vector<pollfd> fds(asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const PollEntry& e = entries[asked[k]];
        fds[k].fd = e.handle;
        fds[k].events = static_cast<short>((e.wantRead ? POLLIN : 0) | (e.wantWrite ? POLLOUT : 0));
        fds[k].revents = 0;
    }
#ifdef __linux__
    // ppoll takes nanoseconds, so a deadline is not rounded to whole milliseconds; 1,250,000,000
    // ns become 1 s and 250,000,000 ns.
    timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000),
                     static_cast<long>(timeoutNs % 1'000'000'000)};
    const int rc = ppoll(fds.data(), fds.size(), &timeout, nullptr);
#else
    const int rc =
        ::poll(fds.data(), fds.size(), static_cast<int>((timeoutNs + 999'999) / 1'000'000));
#endif
    // On a timeout, or when a signal interrupts the wait and rc is -1, the loop is skipped and the
    // entries stay cleared, so the caller sees an early wake as nothing ready.
    for (std::size_t k = 0; rc > 0 && k < asked.size(); ++k) {
        const short r = fds[k].revents;
        PollEntry& e = entries[asked[k]];
        e.readable = (r & POLLIN) != 0;
        e.writable = (r & POLLOUT) != 0;
        e.failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
#endif
}

}  // namespace kavrel::live::net
