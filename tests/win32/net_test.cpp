// Loopback sockets: the NAS probe through the tunnel.
#include "platform/win32/net.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/win32/win32_test_support.h"

namespace kestrune::win32 {
namespace {

// Sockets need Winsock started, which the program's system object does for the rest.
class NetProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data_), 0); }
  void TearDown() override { WSACleanup(); }

 private:
  WSADATA data_{};
};

TEST_F(NetProbeTest, TheProbeSendsAllOfARequestThatDoesNotFitTheSocketsBuffer) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Far more than one send takes at once, so the rest has to wait until the NAS has read some.
  const std::string request = "GET / HTTP/1.1\r\nX-Pad: " + std::string(8 << 20, 'a') + "\r\n\r\n";
  // A NAS that answers only once the whole request has come, as a real one does.
  std::size_t received = 0;
  std::thread nas([&] {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::vector<char> piece(64 * 1024);
    while (received < request.size()) {
      const int got = recv(peer, piece.data(), static_cast<int>(piece.size()), 0);
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    if (received == request.size()) {
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      send(peer, answer, sizeof answer - 1, 0);
    }
    closesocket(peer);
  });
  const ProbeResult result = ProbeLoopback(ntohs(address.sin_port), request, 10s, {},
                                           [](std::string_view) { return true; });
  nas.join();
  closesocket(listener);
  EXPECT_EQ(received, request.size());
  EXPECT_EQ(result, ProbeResult::kAnswered);
}

}  // namespace
}  // namespace kestrune::win32
