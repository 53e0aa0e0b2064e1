// The serial port device on pseudo-terminals: the test holds the far (master) side of each
// pair, as a modem or a null-modem cable would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_serial.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/modem_emulator.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

namespace vp = vell::platform;

// One pseudo-terminal pair; the device opens the slave path.
struct Pty {
  Pty() { master = vp::SerialOpenPtyPair(&path); }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  std::string Text() const { return "PORT \"" + path + "\" CONFIG 4"; }
  // Everything the master can read now.
  std::string Drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void Put(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  void Close() {
    ::close(master);
    master = -1;
  }
  int master = -1;
  std::string path;
};

KLErr OpenDevice(CSerial& device, const std::string& text) {
  LinkParamBlock params{text.c_str(), nullptr, nullptr, nullptr, nullptr};
  return device.Open(&params, 0);
}

TEST(SerialPort, SpeedArgumentsBecomeStandardRates) {
  const struct {
    int32_t speed;
    uint32_t baud;
  } cases[] = {{0, 300}, {5, 19200}, {7, 14400}, {8, 57600}, {110, 110}, {9600, 9600}, {28800, 19200},
               {33600, 19200}, {115200, 115200}, {56000, 57600}, {200000, 128000}, {300000, 256000}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(SerialBaudForSpeed(c.speed), c.baud) << c.speed;
}

std::string LookupPort(const char* key) { return std::string(key) == "COM2" ? "/dev/ttyTEST2" : ""; }

TEST(SerialPort, PortNamesMapThroughThePortTable) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {{"COM2", "/dev/ttyTEST2"}, {"\\\\.\\COM2", "/dev/ttyTEST2"}, {"COM12", ""},
               {"/dev/ttyS3", "/dev/ttyS3"}, {"\\\\.\\..\\x", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(vp::SerialPortPath(c.name, LookupPort), c.path) << c.name;
}

TEST(SerialPort, MissingAndBusyPortsAreRefused) {
  CSerial missing;
  EXPECT_EQ(OpenDevice(missing, "PORT COM9").code(), kSrvErrPortNotInstalled);  // not in the port table
  CSerial nodevice;
  EXPECT_EQ(OpenDevice(nodevice, "PORT /dev/pts/999999").code(), kSrvErrPortNotInstalled);

  Pty pty;
  ASSERT_GE(pty.master, 0);
  CSerial first;
  ASSERT_THAT(OpenDevice(first, pty.Text()), IsOk());
  EXPECT_EQ(first.baud(), 9600u);
  CSerial second;
  EXPECT_EQ(OpenDevice(second, pty.Text()).code(), kSrvErrPortInUse);
}

TEST(SerialPort, ReadsCompleteWhenAllBytesHaveArrived) {
  Pty pty;
  CSerial device;
  ASSERT_THAT(OpenDevice(device, pty.Text()), IsOk());

  char buffer[10] = {};
  uint32_t length = 10;
  pty.Put("abcd");
  ASSERT_THAT(device.Read(buffer, &length), IsOk());
  // Part of the bytes were there: the rest is asked for by the idle step.
  UntilPair([&] { return device.Idle().ok() && *device.readBusy == 1; });
  EXPECT_EQ(*device.readBusy, 1);
  uint32_t again = 1;
  EXPECT_EQ(device.Read(buffer, &again).code(), kSrvErrNotImplemented);
  pty.Put("efghij");
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(device.Idle(), IsOk());
    return *device.readBusy == 0;
  }));
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");

  uint32_t flags = kQVPStatusDataWaiting, count = 99;
  EXPECT_THAT(device.GetStatus(&flags, &count), IsOk());
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(count, 0u);
}

TEST(SerialPort, AWriteTheLineCannotTakeStaysPendingAndASecondIsRefused) {
  Pty pty;
  CSerial device;
  ASSERT_THAT(OpenDevice(device, pty.Text()), IsOk());
  std::vector<uint8_t> big(256 * 1024, 0x5A);
  uint32_t length = static_cast<uint32_t>(big.size());
  ASSERT_THAT(device.Write(big.data(), &length), IsOk());
  ASSERT_EQ(*device.writeBusy, 1);
  uint32_t flags = kQVPStatusWriting, count = 0;
  EXPECT_THAT(device.GetStatus(&flags, &count), IsOk());
  EXPECT_EQ(flags, kQVPStatusWriting);
  EXPECT_GT(count, 0u);
  uint32_t one = 1;
  EXPECT_EQ(device.Write("x", &one).code(), kSrvErrNotImplemented);

  size_t received = 0;
  ASSERT_TRUE(UntilPair([&] {
    received += pty.Drain().size();
    EXPECT_THAT(device.Idle(), IsOk());
    return *device.writeBusy == 0 && received == big.size();
  }));
}

TEST(SerialPort, CarrierLossIsReportedWhenCheckingIsOn) {
  Pty pty;
  CSerial device;
  ASSERT_THAT(OpenDevice(device, pty.Text()), IsOk());
  uint32_t flags = kQVPStatusCarrier;
  EXPECT_THAT(device.GetStatus(&flags, nullptr), IsOk());
  EXPECT_EQ(flags, kQVPStatusCarrier);

  ASSERT_THAT(device.Control(kSerialCarrierCheckOn), IsOk());
  vp::SerialEmulateCarrier(pty.path.c_str(), false);
  flags = kQVPStatusCarrier;
  EXPECT_THAT(device.GetStatus(&flags, nullptr), IsOk());
  EXPECT_EQ(flags, 0u);
  vp::SerialEmulateCarrier(pty.path.c_str(), true);
  EXPECT_THAT(device.Control(kSerialDropDtr), IsOk());
  bool dtr = true;
  ASSERT_TRUE(vp::SerialGetDtr(device.fd(), &dtr));
  EXPECT_FALSE(dtr);

  // The far end hangs up: the pending read fails with the carrier loss.
  char buffer[4];
  uint32_t length = 4;
  ASSERT_THAT(device.Read(buffer, &length), IsOk());
  pty.Close();
  EXPECT_EQ(device.Idle().code(), kSrvErrCarrierLost);
  uint32_t one = 1;
  EXPECT_EQ(device.Write("x", &one).code(), kSrvErrCarrierLost);
}

TEST(SerialPort, AFailedReadWithoutCarrierCheckingIsAnErrorNotZeroBytes) {
  Pty pty;
  CSerial device;
  ASSERT_THAT(OpenDevice(device, pty.Text()), IsOk());
  char buffer[4];
  uint32_t length = 4;
  ASSERT_THAT(device.Read(buffer, &length), IsOk());
  pty.Close();
  EXPECT_EQ(device.Idle().code(), kSrvErrLinkFailed);
  EXPECT_EQ(*device.readBusy, 0);
}

// Copies bytes between a pty master and a TCP connection until stopped: the cable
// between the serial port and the modem pool.
class Relay {
 public:
  Relay(int master, uint16_t port) : master_(master) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  bool connected() const { return connected_; }

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {socket_, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) (void)!::send(socket_, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
        if (n > 0) (void)!::write(master_, buf, static_cast<size_t>(n));
        if (n == 0) break;
      }
    }
  }
  int master_;
  int socket_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr char kModemFile[] =
    "MDMATT +++\r"
    "MDMRESET \"ATZ\\r\"\r"
    "MDMINIT \"AT&F\\r\"\r"
    "MDMDIAL \"ATD%s\\r\"\r"
    "MDMTONE T\r"
    "MDMPULSE P\r"
    "MDMHUP \"+++ATH0\\r\"\r"
    "MDMANS \"ATA\\r\"\r";

// A serial-framed link dials out through a modem on a serial port; the modem pool relays
// the call to a server's TCP port, where a serial-framed TCP link answers.
TEST(LinkPairOverSerial, ACallThroughAModemCarriesMessagesBothWays) {
  LCB* answerer = nullptr;
  ASSERT_THAT(MakeLink(&answerer, kConnTCPSerial, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr,
                       nullptr, nullptr, nullptr, 1),
              IsOk());
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "CONNECT 19200");
  pool.SetRelayPort(ListeningPort(answerer));

  Pty pty;
  Relay cable(pty.master, pool.port());
  ASSERT_TRUE(cable.connected());
  const std::string text = pty.Text() + " PHONE 5551234 MGTO 1";
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, kConnSerial, text.c_str(), nullptr, kModemFile, nullptr, nullptr, nullptr, 0),
              IsOk());
  ConnectPair(caller, answerer);
  EXPECT_TRUE(pool.Connected());
  ExchangePairTraffic(caller, answerer, 200);
  EXPECT_EQ(caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
  ClosePair(caller, answerer);
}


// Copies bytes both ways between two pty masters until stopped: a null-modem cable between
// two serial ports.
class NullModem {
 public:
  NullModem(int a, int b) : a_(a), b_(b) { thread_ = std::thread([this] { Run(); }); }
  ~NullModem() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0) (void)!::write(p[1 - i].fd, buf, static_cast<size_t>(n));
      }
    }
  }
  int a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Two direct serial lines joined by a cable, the ends configured for different framings
// (the answering end keeps its default scrambling, which the exchange itself runs with):
// after the parameter exchange both frame alike (header size, checks, scrambling) as the
// caller asked, and messages of the full data size cross both ways without a bad check. A
// protocol-1 line takes no message longer than its one-byte length can say.
TEST(LinkPairOverSerial, BothEndsFrameAlikeOnceTheParametersChange) {
  const struct {
    const char* caller;
    const char* answerer;
  } cases[] = {
      {"QVP2 1 QVPENCRYPT 1", "QVP2 0"},
      {"QVP2 1 QVPENCRYPT 0", "QVP2 0"},
      {"QVP2 0 QVPENCRYPT 1", "QVP2 1"},
      {"QVP2 0 QVPENCRYPT 0", "QVP2 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + " / " + c.answerer);
    Pty near, far;
    ASSERT_GE(near.master, 0);
    ASSERT_GE(far.master, 0);
    NullModem cable(near.master, far.master);
    const std::string answering = far.Text() + " ORIG 0 MODEM 0 " + c.answerer;
    const std::string calling = near.Text() + " ORIG 1 MODEM 0 " + c.caller;
    LCB* answerer = nullptr;
    ASSERT_THAT(MakeLink(&answerer, kConnSerial, answering.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1),
                IsOk());
    LCB* caller = nullptr;
    ASSERT_THAT(MakeLink(&caller, kConnSerial, calling.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
                IsOk());
    ConnectPair(caller, answerer);
    if (::testing::Test::HasFatalFailure()) return;
    const CDataLink& a = *caller->dataLink;
    const CDataLink& b = *answerer->dataLink;
    const bool protocol2 = std::string(c.caller).find("QVP2 1") != std::string::npos;
    EXPECT_EQ(a.headerSize(), protocol2 ? kQVPHeaderSize2 : kQVPHeaderSize1);
    EXPECT_EQ(b.headerSize(), a.headerSize());
    EXPECT_EQ(b.scramblingOn(), a.scramblingOn());
    EXPECT_EQ(a.scramblingOn(), std::string(c.caller).find("QVPENCRYPT 1") != std::string::npos ? 1u : 0u);
    EXPECT_LE(LinkGetMaxData(caller), protocol2 ? kQVPMaxPacketSize : kQVPMaxFrameData1);
    ExchangePairTraffic(caller, answerer, 100);
    EXPECT_EQ(caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
    EXPECT_EQ(answerer->dataLink->statistics()[kLinkStatBadChecks], 0u);
    ClosePair(caller, answerer);
  }
}

}  // namespace
}  // namespace vell::testing
