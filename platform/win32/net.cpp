// Loopback port checks: is something listening on the tunnel's port, or holding it?
#include "platform/win32/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/win32/deadline.h"
#include "platform/win32/handles.h"

namespace kestrune::win32 {

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket that no child process inherits: plink and the registration script must never hold
// one of ours (a probe's connection to the NAS, say). Sockets are inheritable by default.
unique_socket TcpSocket() {
  unique_socket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket || ::WSAGetLastError() != WSAEINVAL) return socket;
  // Systems before Windows 7 SP1 do not know the flag: clear inheritance afterwards.
  socket.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
  }
  return socket;
}

}  // namespace

bool LoopbackPortAnswers(unsigned short port, std::chrono::milliseconds wait) {
  const unique_socket socket = TcpSocket();
  if (!socket) return false;
  // Non-blocking: Windows retries a refused loopback connection for about two seconds.
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return false;
  const sockaddr_in address = Loopback(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  const long micros = static_cast<long>(std::chrono::microseconds(wait).count());
  timeval timeout{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  if (::select(0, nullptr, &writable, &failed, &timeout) <= 0) return false;
  if (!FD_ISSET(socket.get(), &writable)) return false;
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
      0) {
    return false;
  }
  return error == 0;
}

bool LoopbackPortBindable(unsigned short port) {
  const unique_socket socket = TcpSocket();
  if (!socket) return true;  // no verdict possible; the tunnel's own wait will tell
  BOOL exclusive = TRUE;
  // Deliberately unchecked: without it the bind test is only less strict.
  ::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
               sizeof exclusive);
  const sockaddr_in address = Loopback(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  const int error = ::WSAGetLastError();
  return error != WSAEADDRINUSE && error != WSAEACCES;
}

unsigned short FreeLoopbackPort() {
  const unique_socket socket = TcpSocket();
  if (!socket) return 0;
  // Port 0: the system picks one that nothing holds, and says which.
  sockaddr_in address = Loopback(0);
  int length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

ProbeResult ProbeLoopback(unsigned short port, std::string_view request,
                          std::chrono::milliseconds wait, std::initializer_list<HANDLE> abort,
                          const AnswerTaker& take) {
  const Deadline deadline(wait);
  const unique_socket socket = TcpSocket();
  const unique_handle event(::WSACreateEvent());
  if (!socket || !event) return ProbeResult::kClosed;
  // Also makes the socket non-blocking: every step below waits on the event, with the abort
  // handles beside it, so that closing the window never waits for a silent NAS.
  if (::WSAEventSelect(socket.get(), event.get(), FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE) !=
      0) {
    return ProbeResult::kClosed;
  }
  std::vector<HANDLE> handles{event.get()};
  handles.insert(handles.end(), abort.begin(), abort.end());

  const sockaddr_in address = Loopback(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return ProbeResult::kClosed;
  }
  bool connected = false;
  size_t sent = 0;
  for (;;) {
    if (deadline.Remaining() == 0) return connected ? ProbeResult::kSilent : ProbeResult::kClosed;
    const Woken woke = WaitForAny(handles, deadline);
    if (!woke.handle && !woke.failed) continue;  // the deadline: said at the top
    // A failed wait, or one of the abort handles: either way the probe cannot go on.
    if (woke.failed || *woke.handle != 0) return ProbeResult::kStopped;
    WSANETWORKEVENTS happened{};
    if (::WSAEnumNetworkEvents(socket.get(), event.get(), &happened) != 0) {
      return ProbeResult::kClosed;
    }
    if (happened.lNetworkEvents & FD_CONNECT) {
      if (happened.iErrorCode[FD_CONNECT_BIT] != 0) return ProbeResult::kClosed;
      connected = true;
    }
    // A send takes only what fits into the socket's buffer: the rest goes once FD_WRITE says
    // that there is room again, which it says only after a send was refused for want of it.
    while (connected && sent < request.size()) {
      const int wrote =
          ::send(socket.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
      if (wrote > 0) {
        sent += static_cast<size_t>(wrote);
      } else if (wrote < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        break;
      } else {
        return ProbeResult::kClosed;
      }
    }
    if (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) {
      // Everything there is now: after FD_CLOSE no further event comes for what is left.
      for (;;) {
        char piece[4096];
        const int got = ::recv(socket.get(), piece, sizeof piece, 0);
        if (got > 0 && take(std::string_view(piece, static_cast<size_t>(got)))) {
          return ProbeResult::kAnswered;
        }
        if (got == 0 || (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) {
          return ProbeResult::kClosed;
        }
        if (got < 0) break;
      }
    }
  }
}

LoopbackCheck::LoopbackCheck(unsigned short port)
    : socket_(TcpSocket()), event_(::WSACreateEvent()) {
  if (!socket_ || !event_ ||
      ::WSAEventSelect(socket_.get(), event_.get(), FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
    state_ = State::kClosed;
    return;
  }
  const sockaddr_in address = Loopback(port);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    state_ = State::kClosed;
  }
}

LoopbackCheck::State LoopbackCheck::Poll() {
  if (state_ != State::kWaiting) return state_;
  WSANETWORKEVENTS happened{};
  if (::WSAEnumNetworkEvents(socket_.get(), event_.get(), &happened) != 0) {
    return state_ = State::kClosed;
  }
  if ((happened.lNetworkEvents & FD_CONNECT) && happened.iErrorCode[FD_CONNECT_BIT] != 0) {
    return state_ = State::kClosed;
  }
  if (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) {
    // A byte that came just before the close still counts: the far end did answer.
    char piece[256];
    const int got = ::recv(socket_.get(), piece, sizeof piece, 0);
    if (got > 0) return state_ = State::kAnswered;
    if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return state_ = State::kClosed;
  }
  return state_;
}

}  // namespace kestrune::win32
