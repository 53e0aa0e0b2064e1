// The TCP connector and the script connector against the modem emulator and a plain host
// on 127.0.0.1: the modem-pool dial, connection scripts, failure stages, timeouts, the
// hang-up and the connection types without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/modem_emulator.h"

namespace {

using vell::testing::ConsoleCapture;
using vell::testing::ModemEmulator;
using vell::testing::LocalPort;
using vell::testing::ScopedManualClock;
using vell::testing::Until;

// The modem file of the tests: a Hayes-style modem.
constexpr char kModemFile[] =
    "MNAME \"Test modem\"\r"
    "MDMATT +++\r"
    "MDMRESET \"ATZ\\r\"\r"
    "MDMINIT \"AT&F\\r\"\r"
    "MDMDIAL \"ATD%s\\r\"\r"
    "MDMTONE T\r"
    "MDMPULSE P\r"
    "MDMHUP \"+++ATH0\\r\"\r"
    "MDMANS \"ATA\\r\"\r";

// A TCP connector (no data link) driven until it reaches a stage or fails. Ticks come from
// a manual clock that moves only through the connector's own pauses (or as the test says),
// so no step waits for real time to pass.
struct Call {
  // With no clock passed in, the call makes its own and RunUntil moves it through the connector's
  // pauses. A test that passes its clock leaves own_ empty and moves time itself, which the exact
  // timeout checks need.
  explicit Call(ScopedManualClock* clock = nullptr) : clock_(clock) {
    if (!clock_) {
      own_ = std::make_unique<ScopedManualClock>();
      clock_ = own_.get();
    }
  }
  // Declared ahead of the connector, so members are destroyed with the owned clock last and the
  // connector's destructor still runs under it.
  std::unique_ptr<ScopedManualClock> own_;
  ScopedManualClock* clock_;
  CTCPConnector connector;
  // The parameter block holds bare pointers into these strings. They are members so that the text
  // outlives Open; assigning to them again can leave the old pointers dangling.
  std::string link, modem, script;
  LinkParamBlock params{};
  int32_t error = 0;

  // Copies the texts first, then builds the block from the copies. A null modem or script text
  // reaches the connector as a null pointer, not as an empty string, so the two cases stay
  // distinct.
  KLErr Open(int32_t type, const std::string& linkText, const char* modemText, const char* scriptText,
             int32_t answer = 0) {
    link = linkText;
    modem = modemText ? modemText : "";
    script = scriptText ? scriptText : "";
    params = LinkParamBlock{link.c_str(), nullptr, modemText ? modem.c_str() : nullptr,
                            scriptText ? script.c_str() : nullptr, nullptr};
    return connector.Open(type, &params, answer);
  }
  // Runs idle steps until `done` holds or a step fails (the error is kept).
  template <typename F>
  bool RunUntil(F done) {
    // `done` is tested before each step, so a condition that already holds costs no step. A
    // failing Idle also ends the wait, and the final test of `error` turns that into false. False
    // with error 0 means the wait itself ran out.
    return Until([&] {
      if (done()) return true;
      // Time moves only for an owned clock and only during a pause. A wait for a byte leaves the
      // clock still, so a slow answer cannot turn into a timeout.
      if (own_ && (connector.subState() == kIOWait || connector.subState() == kIOWaitDtr))
        clock_->AdvanceTicks(kModemPauseTicks);
      error = connector.Idle().code();
      return error != 0;
    }) && error == 0;
  }
  // The stage number alone is not enough: kStageWaitConnect, for one, already shows while the
  // connector waits for a byte. Asking for the idle sub-state as well skips such a stage until its
  // wait is over.
  bool RunToStage(int32_t stage) {
    return RunUntil([&] { return connector.stage() == stage && connector.subState() == kIOIdle; });
  }
  uint32_t Flags() {
    // Starts with bits set so that a status query that leaves the value untouched cannot pass for
    // the expected 0.
    uint32_t flags = 0xFFFF;
    EXPECT_EQ(connector.GetStatus(&flags, nullptr).code(), 0);
    return flags;
  }
};

std::string ModemLink(uint16_t port, const std::string& extra = "") {
  return "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) + " PHONE 5551234 " + extra;
}

TEST(Connector, DialsThroughTheModemPoolAndLogsIn) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "CONNECT 28800");
  pool.SetLogin({{"\r\nUsername: ", "guest"}, {"Password: ", "s3cret"}});
  Call call;
  call.connector.ReadDebugKey("SLDBG 0 MDMDBG 1");
  ConsoleCapture console;
  // Two levels of escapes meet here. A doubled backslash with r reaches the script as two
  // characters, which SEND turns into a carriage return, while the plain escapes end the script
  // line. The first wait lists two patterns, and the pool's Username prompt satisfies the second.
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile,
                      "/ log in to the access server\r\n"
                      "waitfor -t600 login: Username\r\n"
                      "SEND guest\\r\r\n"
                      "WAITFOR -c Password:\r\n"
                      "SEND \"s3cret\\r\"\r\n")
                .code(),
            0);
  // Open only starts the connection; the later stages need Idle steps. Flags of 0 mean not
  // calling, not ready and not failed.
  EXPECT_EQ(call.connector.stage(), kStageSocketConnect);
  EXPECT_EQ(call.Flags(), 0u);

  // Watch the progress the status query reports on the way.
  std::set<int32_t> stages;
  bool sawCalling = false, sawSendMasked = false;
  std::string dialText;
  // RunUntil calls this before each Idle step, so a stage is recorded when it lasts from one step
  // to the next. The query runs at each of these points too, which lets the password check below
  // cover the whole way to the online stage.
  ASSERT_TRUE(call.RunUntil([&] {
    LinkStatusRecord record;
    uint32_t flags = 0;
    EXPECT_EQ(call.connector.GetStatus(&flags, &record).code(), 0);
    stages.insert(call.connector.stage());
    if (call.connector.stage() == kStageWaitConnect && flags == kConnFlagCalling) {
      sawCalling = true;
      // The progress text is length-prefixed: byte 0 is the length and the characters start at
      // byte 1. Only the first text seen in this stage is kept, to compare it with the dial
      // command below.
      if (dialText.empty()) dialText.assign(reinterpret_cast<char*>(record.progressText + 1), record.progressText[0]);
    }
    std::string text(reinterpret_cast<char*>(record.progressText + 1), record.progressText[0]);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    if (text == "********") sawSendMasked = true;
    return call.connector.stage() == kStageOnline;
  })) << call.error;

  EXPECT_EQ(call.Flags(), kConnFlagReady);
  // The dial string ATD%s receives the tone letter and the number, so T and 5551234 give
  // ATDT5551234. The reset and initialisation strings must come before it, in this order.
  EXPECT_EQ(pool.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATDT5551234"}));
  // The last SEND awaits no answer: the pool may still be reading it.
  EXPECT_TRUE(Until([&] { return pool.LoginAnswers().size() == 2; }));
  EXPECT_EQ(pool.LoginAnswers(), (std::vector<std::string>{"guest", "s3cret"}));
  EXPECT_EQ(call.connector.connectIndex(), 6);  // CONNECT 28800 runs the line at 38400
  EXPECT_TRUE(sawCalling);
  EXPECT_EQ(dialText, "ATDT5551234\r");
  EXPECT_TRUE(sawSendMasked);
  for (int32_t s : {kStageReset, kStageInit, kStageWaitConnect, kStageScript, kStageScriptStep})
    EXPECT_TRUE(stages.count(s)) << s;

  // The trace shows the carriage return of the command as a visible backslash and r, then ends its
  // own line with a real newline.
  EXPECT_TRUE(console.Contains("Modem command: ATDT5551234\\r\n"));
  EXPECT_TRUE(console.Contains("Modem response: CONNECT 28800\n"));
  EXPECT_TRUE(console.Contains("\t$ wait for: login:\n"));
  EXPECT_TRUE(console.Contains("\t$ Match on PASSWORD:") || console.Contains("\t$ Match on Password:"));
  EXPECT_TRUE(console.Contains("\t$ Send: ********\n"));
  EXPECT_FALSE(console.Contains("s3cret"));
  EXPECT_FALSE(console.Contains("guest"));  // every SEND is masked
}

TEST(Connector, ModemResultsEndTheAttemptInFailureStages) {
  struct Case {
    const char* result;
    int32_t stage;
  } cases[] = {{"BUSY", kStageBusy},
               {"NO CARRIER", kStageNoCarrier},
               {"NO ANSWER", kStageNoAnswer},
               {"NO DIALTONE", kStageNoDialTone}};
  // A new emulator and a new call for each result, so no stage or modem state carries over from
  // the case before.
  for (const auto& c : cases) {
    ModemEmulator pool;
    ASSERT_TRUE(pool.Start());
    pool.SetDialResult("5551234", c.result);
    Call call;
    ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile, nullptr).code(), 0);
    // These results are stages, not errors. Idle keeps returning 0, so RunToStage succeeds and the
    // failure shows in the status flags.
    ASSERT_TRUE(call.RunToStage(c.stage)) << c.result << " " << call.error;
    EXPECT_EQ(call.Flags(), kConnFlagFailed) << c.result;
    // The failure stage stays until the link is closed.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(call.connector.Idle().code(), 0);
    EXPECT_EQ(call.connector.stage(), c.stage);
  }

  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  // An error answer to the dial command goes another way: Idle itself fails. The code is checked
  // separately because RunToStage also returns false when its wait runs out.
  pool.SetErrorOn("ATD");
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile, nullptr).code(), 0);
  EXPECT_FALSE(call.RunToStage(kStageOnline));
  EXPECT_EQ(call.error, kSrvErrModemError);
}

TEST(Connector, OkToTheDialCommandKeepsWaitingForTheConnect) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "CONNECT 9600");
  // The dial command now gets two answers, OK and then the CONNECT line. The connector must stay
  // in its wait after the first, or it would miss the speed in the second.
  pool.SetOkBeforeResult(true);
  pool.SetEcho(true);  // the modem's echo of each command is not a response
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunToStage(kStageOnline)) << call.error;
  EXPECT_EQ(pool.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATDT5551234"}));  // no ATA
  EXPECT_EQ(call.connector.connectIndex(), 4);
}

TEST(Connector, LongResponseLinesAreCut) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  // The result line is 12 + 300 = 312 characters. Cutting must keep the head, because the speed
  // stands there: 2400 still gives index 2 although the x characters follow it directly.
  pool.SetDialResult("5551234", "CONNECT 2400" + std::string(300, 'x'));
  pool.SetResultPrefix(std::string(500, '#'));  // a line of noise before each result
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunToStage(kStageOnline)) << call.error;
  EXPECT_EQ(call.connector.connectIndex(), 2);
  // Byte 0 of the buffer is its length, and it stops at the maximum instead of growing with the
  // line.
  EXPECT_EQ(call.connector.buffer()[0], kModemBufferMax);
}

TEST(Connector, SilentModemGetsTheAttentionStringThenTimesOut) {
  ScopedManualClock clock;
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetSilent(true);
  Call call(&clock);
  // The link text sets a response limit of 100 ticks and a guard delay of 50. The advances below
  // sit just on either side of these values.
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port(), "MSTO 100 MGTO 50"), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunUntil(
      [&] { return call.connector.stage() == kStageReset && call.connector.subState() == kIOWaitByte; }));
  // 99 of the 100 ticks pass, so ten more steps must leave the stage alone. The next 2 ticks make
  // 101 and the following step gives up on the reset answer.
  clock.AdvanceTicks(99);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(call.connector.Idle().code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageReset);
  clock.AdvanceTicks(2);
  ASSERT_EQ(call.connector.Idle().code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageAttention);
  // The interrupted stage is remembered while the attention string is tried.
  EXPECT_EQ(call.connector.savedStage(), kStageReset);
  EXPECT_EQ(call.connector.subState(), kIOWait);  // the guard delay
  // 51 ticks end the guard delay of 50. RunUntil does not move this shared clock, so without the
  // advance the pause would not end.
  clock.AdvanceTicks(51);
  ASSERT_TRUE(call.RunUntil([&] { return call.connector.subState() == kIOWaitByte; }));
  EXPECT_EQ(call.connector.stage(), kStageAttention);
  // The modem stays silent for another 101 ticks after the attention string. There is no second
  // attempt: this timeout is the error.
  clock.AdvanceTicks(101);
  EXPECT_FALSE(call.RunToStage(kStageOnline));
  EXPECT_EQ(call.error, kSrvErrNoModemResponse);
}

TEST(Connector, CarrierLossWhileWaitingIsAnError) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  Call call;
  // Answering: after the initialisation the modem waits for RING without a time limit.
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port(), "ORIG 0"), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunUntil(
      [&] { return call.connector.stage() == kStageWaitConnect && call.connector.subState() == kIOWaitByte; }));
  // Waiting for RING has no time limit, so the lost connection is what must end it. It comes back
  // as an error from Idle, not as a failure stage like NO CARRIER.
  pool.DropCarrier();
  EXPECT_FALSE(call.RunToStage(kStageOnline));
  EXPECT_EQ(call.error, kSrvErrLinkFailed);
}

TEST(Connector, AnswersARing) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetAnswerResult("CONNECT 14400");
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port(), "ORIG 0"), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunUntil(
      [&] { return call.connector.stage() == kStageWaitConnect && call.connector.subState() == kIOWaitByte; }));
  // Waiting for a ring reports the same calling flag as waiting for the answer to a dialled
  // number.
  EXPECT_EQ(call.Flags(), kConnFlagCalling);
  pool.Ring();
  ASSERT_TRUE(call.RunToStage(kStageOnline)) << call.error;
  // ORIG 0 suppresses the dial command although the link text has a phone number. The answer
  // string ATA goes out in its place, after the ring.
  EXPECT_EQ(pool.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATA"}));
  EXPECT_EQ(call.connector.connectIndex(), 7);
}

TEST(Connector, HangsUpAndClosesTheSocket) {
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "CONNECT 9600");
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, ModemLink(pool.port()), kModemFile, nullptr).code(), 0);
  ASSERT_TRUE(call.RunToStage(kStageOnline)) << call.error;
  // Close only begins the hang-up: it returns with the stage set, and the flags still say ready.
  // Idle steps must follow, or the socket stays open.
  ASSERT_EQ(call.connector.Close().code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageHangUp);
  EXPECT_EQ(call.Flags(), kConnFlagReady);
  // "OK" to the hang-up string: stage 23, whose next step closes the socket (leaving the
  // linger option alone).
  ASSERT_TRUE(call.RunUntil([&] { return call.connector.stage() == kStageSocketClose; })) << call.error;
  EXPECT_EQ(static_cast<CSerWTCP*>(call.connector.device())->socket(), INVALID_SOCKET);
  LinkStatusRecord record;
  uint32_t flags = 0;
  ASSERT_EQ(call.connector.GetStatus(&flags, &record).code(), 0);
  EXPECT_EQ(flags, kConnFlagReady);
  EXPECT_EQ(record.progress, 0);
  EXPECT_EQ(record.statisticsValid, 0u);
  // The socket is already gone in the stage above; one more step brings the connector to its final
  // stage.
  ASSERT_EQ(call.connector.Idle().code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageClosed);
}

// A host on 127.0.0.1 that a test writes to: a listening device accepting the call.
struct Host {
  CSerWTCP device;
  bool accepted = false;
  // Local port 0 lets the system choose a free port, which is then read back for the caller's link
  // text. Tests running side by side do not compete for a fixed number.
  uint16_t Listen() {
    std::string text = "TCPLISTEN 1 TCPLOCPORT 0";
    LinkParamBlock params{text.c_str(), nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(device.Open(&params, 1).code(), 0);
    return LocalPort(device);
  }
  // Accepting does not block, so tests call this again and again while the connector is stepped.
  // Once a call is in, the flag stops further accepts.
  void Poll() {
    if (!accepted) accepted = device.Poll(kTcpPollAccept) == 0;
  }
  void Send(const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(device.Write(bytes.data(), &n).code(), 0);
  }
};

TEST(Connector, ScriptWaitsCommandsAndTimesOut) {
  ScopedManualClock clock;
  Host host;
  uint16_t port = host.Listen();
  Call call(&clock);
  call.connector.ReadDebugKey("MDMDBG 1");
  ConsoleCapture console;
  // MODEM 0 goes from the socket straight to the script, although a modem file is given. The
  // unknown first command is logged and skipped, so the script reaches its first wait all the
  // same.
  ASSERT_EQ(call.Open(kConnTCPSerial, "MODEM 0 SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port), kModemFile,
                      "bogus command here\r\n"
                      "DISPLAY -s \"hello there\"\r\n"
                      "WAITFOR -c Password:\r\n"
                      "WAITFOR a b c d e f g\r\n")
                .code(),
            0);
  // Host and connector share one thread, so the host has to be polled inside the condition for the
  // call to be accepted.
  ASSERT_TRUE(call.RunUntil([&] {
    host.Poll();
    return call.connector.stage() == kStageScriptStep && call.connector.subState() == kIOWaitByte;
  })) << call.error;
  EXPECT_TRUE(console.Contains("QVP: Script: Unknown command: bogus\n"));
  EXPECT_TRUE(console.Contains("\t$ hello there\n"));
  EXPECT_EQ(call.connector.waitCaseInsensitive(), 0u);

  // Matching is case-sensitive here: the first word does not match.
  host.Send("password:");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(call.connector.Idle().code(), 0);
  EXPECT_EQ(call.connector.patterns()[0].position, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.connector.patterns()[0].text + 1), 9), "Password:");
  // The leading x shows that a match may begin in the middle of the input. The script then moves
  // to its next wait, recognised by the default timeout and by a first pattern that became A.
  host.Send("xPassword:");
  ASSERT_TRUE(call.RunUntil([&] {
    return call.connector.waitTimeout() == kScriptWaitTicks && call.connector.patterns()[0].text[1] == 'A' &&
           call.connector.subState() == kIOWaitByte;
  })) << call.error;

  // Seven patterns: the first five are kept, upper-cased.
  std::string kept;
  for (int i = 0; i < kScriptPatterns; ++i) kept += static_cast<char>(call.connector.patterns()[i].text[1]);
  EXPECT_EQ(kept, "ABCDE");
  // f and g are the two patterns that were dropped. Receiving them must not end the wait.
  host.Send("zzfg");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(call.connector.Idle().code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageScriptStep);
  // One tick past the default limit ends the wait, and with it the whole script, in an error.
  clock.AdvanceTicks(kScriptWaitTicks + 1);
  EXPECT_FALSE(call.RunToStage(kStageOnline));
  EXPECT_EQ(call.error, kSrvErrScript);
  EXPECT_TRUE(console.Contains("\t$ timeout\n"));
}

TEST(Connector, ScriptWithoutFinalLineEndEndsNormally) {
  Host host;
  uint16_t port = host.Listen();
  Call call;
  ASSERT_EQ(call.Open(kConnTCPSerial, "MODEM 0 SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port), nullptr,
                      "SEND \"two words\\r\"\r\nDELAY 0\r\nSEND last")
                .code(),
            0);
  ASSERT_TRUE(call.RunUntil([&] {
    host.Poll();
    return call.connector.stage() == kStageOnline;
  })) << call.error;
  char received[32] = {};
  // 14 bytes are both SENDs together: ten for the two words with their carriage return and four
  // for the last one. A final command lost for want of a line end would leave the read incomplete.
  uint32_t n = 14;
  ASSERT_TRUE(Until([&] {
    host.Poll();
    return host.accepted;
  }));
  ASSERT_EQ(host.device.Read(received, &n).code(), 0);
  // Read only starts the transfer. The buffer belongs to the device until readBusy drops to 0,
  // which takes idle steps.
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(host.device.Idle().code(), 0);
    return *host.device.readBusy == 0;
  }));
  EXPECT_EQ(std::string(received, 14), "two words\rlast");
}

TEST(Connector, StreamLinksNeverTalkToAModem) {
  Host host;
  uint16_t port = host.Listen();
  Call call;
  ASSERT_EQ(call.Open(kConnTCPStream, "MODEM 1 SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port), kModemFile,
                      nullptr)
                .code(),
            0);
  ASSERT_TRUE(call.RunUntil([&] {
    host.Poll();
    return call.connector.stage() == kStageOnline;
  })) << call.error;
  // The stream type overrides both MODEM 1 and the modem file.
  EXPECT_EQ(call.connector.settings().modem, 0);
  uint32_t flags = kQVPStatusDataWaiting, count = 0;
  ASSERT_TRUE(Until([&] {
    host.Poll();
    return host.accepted;
  }));
  ASSERT_EQ(host.device.GetStatus(&flags, &count).code(), 0);
  EXPECT_EQ(count, 0u);  // nothing was sent to the line
}

TEST(Connector, EmptyStdserTurnsTheModemOff) {
  Host host;
  uint16_t port = host.Listen();
  Call call;
  // The empty STDSER is appended to a complete modem file, so it alone makes the difference: the
  // link text has no MODEM key.
  std::string modem = std::string(kModemFile) + "STDSER \"\"\r";
  ASSERT_EQ(call.Open(kConnTCPSerial, "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port), modem.c_str(), nullptr)
                .code(),
            0);
  EXPECT_EQ(call.connector.settings().modem, 0);
  ASSERT_TRUE(call.RunUntil([&] {
    host.Poll();
    return call.connector.stage() == kStageOnline;
  }));
}

TEST(Connector, WaitsForACallerWhenListening) {
  Call call;
  ASSERT_EQ(call.Open(kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0", nullptr, nullptr, 1).code(), 0);
  EXPECT_EQ(call.connector.stage(), kStageSocketWait);
  LinkStatusRecord record;
  uint32_t flags = 0;
  ASSERT_EQ(call.connector.GetStatus(&flags, &record).code(), 0);
  EXPECT_EQ(flags, kConnFlagCalling);
  EXPECT_EQ(record.progress, 2);
  std::string port = std::to_string(LocalPort(*call.connector.device()));

  Call caller;
  ASSERT_EQ(caller.Open(kConnTCPStream, "SERVER 127.0.0.1 TCPREMPORT " + port, nullptr, nullptr).code(), 0);
  ASSERT_TRUE(Until([&] {
    // Both ends need steps in turn, since neither finishes connecting without the other.
    EXPECT_EQ(caller.connector.Idle().code(), 0);
    EXPECT_EQ(call.connector.Idle().code(), 0);
    return caller.connector.stage() == kStageOnline && call.connector.stage() == kStageOnline;
  }));
  // The answering side closes its listening socket once the caller is in.
  EXPECT_EQ(static_cast<CSerWTCP*>(call.connector.device())->handedOver(), INVALID_SOCKET);
}

TEST(Connector, TypesWithoutADevice) {
  // For these types a connector object exists but refuses to open. The unknown types further down
  // yield no object at all, so callers must check for null.
  for (int32_t type : {kConnSerial13, kConnSerial14}) {
    std::unique_ptr<CConnector> connector(NewConnector(type));
    ASSERT_NE(connector, nullptr) << type;
    LinkParamBlock params{"", nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(connector->Open(type, &params, 0).code(), kSrvErrNotConfigured) << type;
  }
  // A serial line without a port names no device to open.
  std::unique_ptr<CConnector> serial(NewConnector(kConnSerial));
  LinkParamBlock noPort{"", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(serial->Open(kConnSerial, &noPort, 0).code(), kSrvErrPortNotInstalled);
  for (int32_t type : {2, 3, 7, -1}) EXPECT_EQ(NewConnector(type), nullptr) << type;

  std::unique_ptr<CConnector> direct(NewConnector(kConnInProcess));
  uint32_t flags = 0;
  ASSERT_EQ(direct->GetStatus(&flags, nullptr).code(), 0);
  EXPECT_EQ(flags, kConnFlagReady);
  EXPECT_EQ(direct->debugLevel(), 1);
  // Attaching no data link is allowed and resets the debug level from 1 to 0.
  ASSERT_EQ(direct->Attach(nullptr).code(), 0);
  EXPECT_EQ(direct->debugLevel(), 0);
  direct->ReadDebugKey("SLDBG = 3");
  EXPECT_EQ(direct->debugLevel(), 3);
  // Starts at 5 to prove that CheckEvent clears the answer even when it returns an error.
  int32_t answer = 5;
  EXPECT_EQ(direct->CheckEvent(&answer, 1).code(), kSrvErrLinkFailed);
  EXPECT_EQ(answer, 0);
}

}  // namespace
