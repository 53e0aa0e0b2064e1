// The IPX emulation over loopback UDP: delivery, broadcasts, routes and sizes, and the SAP
// answers it makes from registrations.
#include "platform/ipx_core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/winsock_core.h"

namespace vell::platform::ipx_core {
namespace {

struct Started {
  Started() { winsock_core::Startup(); }
  ~Started() {
    uint32_t error = 0;
    (void)winsock_core::Cleanup(&error);
  }
};

struct Socket {
  Socket() {
    uint32_t error = 0;
    s = Open(&error);
    EXPECT_GE(s, 0);
    EXPECT_TRUE(Bind(s, 0, &error));
    EXPECT_TRUE(winsock_core::SetNonBlocking(s, true, &error));
    EXPECT_TRUE(Local(s, &address, &error));
  }
  ~Socket() {
    Forget(s);
    uint32_t error = 0;
    (void)winsock_core::Close(s, &error);
  }
  // One datagram, polled for a bounded number of tries; -1 when none came.
  int64_t Receive(std::vector<uint8_t>* data, IpxAddress* from) {
    data->assign(1000, 0);
    for (int i = 0; i < 100000; ++i) {
      uint32_t error = 0;
      const int64_t n = ReceiveFrom(s, data->data(), data->size(), false, from, &error);
      if (n >= 0) {
        data->resize(static_cast<size_t>(n));
        return n;
      }
      if (error != 10035) return -1;
    }
    return -1;
  }
  int64_t s = -1;
  IpxAddress address;
};

TEST(IpxEmulation, DeliversByNodeAndRefusesWhatIpxRefuses) {
  Started started;
  Socket a, b;
  const std::vector<uint8_t> hello = {1, 2, 3};
  uint32_t error = 0;
  IpxAddress to = b.address;
  ASSERT_EQ(SendTo(a.s, hello.data(), hello.size(), to, &error), 3);
  std::vector<uint8_t> got;
  IpxAddress from;
  ASSERT_EQ(b.Receive(&got, &from), 3);
  EXPECT_EQ(got, hello);
  EXPECT_EQ(from.socket, a.address.socket);

  IpxAddress broadcast = b.address;
  std::fill(std::begin(broadcast.node), std::end(broadcast.node), 0xFF);
  EXPECT_EQ(SendTo(a.s, hello.data(), hello.size(), broadcast, &error), -1);
  EXPECT_EQ(error, 10013u);  // WSAEACCES without SO_BROADCAST
  SetBroadcast(a.s, true);
  EXPECT_EQ(SendTo(a.s, hello.data(), hello.size(), broadcast, &error), 3);
  EXPECT_EQ(b.Receive(&got, &from), 3);

  const std::vector<uint8_t> big(kIpxDatagramMax + 1, 0);
  EXPECT_EQ(SendTo(a.s, big.data(), big.size(), to, &error), -1);
  EXPECT_EQ(error, 10040u);  // WSAEMSGSIZE
}

TEST(IpxEmulation, SapAnswersComeFromTheSapSocketAndFollowRegistrations) {
  Started started;
  Socket client, server;
  const std::string name = "VTCORE" + std::to_string(::getpid());
  uint32_t error = 0;
  ASSERT_TRUE(RegisterService(0x9422, name, server.address, true, &error));
  IpxAddress sap = LocalNode();
  std::fill(std::begin(sap.node), std::end(sap.node), 0xFF);
  sap.socket = kSapSocket;
  SetBroadcast(client.s, true);
  const uint8_t query[4] = {0x00, 0x01, 0x94, 0x22};
  ASSERT_EQ(SendTo(client.s, query, sizeof query, sap, &error), 4);
  std::vector<uint8_t> answer;
  IpxAddress from;
  ASSERT_GE(client.Receive(&answer, &from), 66);
  EXPECT_EQ(from.socket, kSapSocket);
  EXPECT_EQ(answer[1], 2);
  bool listed = false;
  for (size_t at = 2; at + 64 <= answer.size(); at += 64)
    listed |= std::string(reinterpret_cast<const char*>(&answer[at + 2])) == name &&
              (answer[at + 60] << 8 | answer[at + 61]) == server.address.socket;
  EXPECT_TRUE(listed);

  ASSERT_TRUE(RegisterService(0x9422, name, server.address, false, &error));
  // Other programs on the machine answer broadcasts too, and an answer to the first query can
  // arrive late: a round of answers that no longer lists the name shows the withdrawal.
  bool still = true;
  for (int round = 0; round < 3 && still; ++round) {
    while (client.Receive(&answer, &from) > 0) {
    }
    ASSERT_EQ(SendTo(client.s, query, sizeof query, sap, &error), 4);
    still = false;
    while (client.Receive(&answer, &from) > 0) {
      for (size_t at = 2; at + 64 <= answer.size(); at += 64)
        still |= std::string(reinterpret_cast<const char*>(&answer[at + 2])) == name;
    }
  }
  EXPECT_FALSE(still);
  EXPECT_FALSE(RegisterService(0x9422, std::string(48, 'N'), server.address, true, &error));
}

}  // namespace
}  // namespace vell::platform::ipx_core
