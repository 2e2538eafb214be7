// Loopback port checks: is something listening on the tunnel's port, or holding it?
#include "platform/win32/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kestrune::win32 {

namespace {

class Socket {
 public:
  Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }
  explicit operator bool() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool LoopbackPortAnswers(unsigned short port, std::chrono::milliseconds wait) {
  Socket socket;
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
  Socket socket;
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

}  // namespace kestrune::win32
