// Telephony lines through our TAPI32.DLL's simulated exchange: calls through their states
// to connected and cleared, busy and unanswered calls, the number rules, a missing
// library, and a link carried over a TAPI call between two ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_tapi.h"
#include "protocol/qvp_tapi_device.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

// Runs telephony lines against the provider library's simulated exchange, which the fixture resets
// and loads with these lines before each test. A Side opens one line and records its notices, and
// DeliverAll() moves calls on by delivering queued messages until none are left. The earlier tests
// place calls between lines, or hand messages straight to a line's handler, and compare the
// recorded codes and details. The later ones mostly open links with MakeLink() and reach through
// the connector to the device beneath, to check its state, its error codes and the bytes carried
// over the call.
constexpr char kLines[] =
    "1A,Modem A,555-1000;1B,Modem B,555-2000;1C,Busy modem,555-3000,busy;1D,Deaf modem,555-4000,noanswer;"
    "1E,Answer only,555-5000,nodial;1F,Telephone,555-6000,voice";

// Every case starts from a fresh binding and an exchange with the four lines above.
class TapiTest : public ::testing::Test {
 protected:
  // The order counts: the provider path is set before LoadLibraryA() has to find the library, and
  // the exchange is reset before the new lines are configured, so that no call or line of an
  // earlier test remains.
  void SetUp() override {
    ::setenv("VELL_PROVIDER_PATH", VELL_PROVIDER_DIR, 1);
    KLTapi32::ResetBinding();
    HMODULE tapi = LoadLibraryA("TAPI32.DLL");
    ASSERT_NE(tapi, nullptr) << "the provider library is not on the run path";
    // The cast passes through void (*)(), which compilers accept as a neutral function pointer
    // type. The entry is then called through its real type, as the language requires.
    auto reset = reinterpret_cast<LPFN_VELLTAPIRESET>(reinterpret_cast<void (*)()>(GetProcAddress(tapi, "VellTapiReset")));
    auto configure =
        reinterpret_cast<LPFN_VELLTAPICONFIGURE>(reinterpret_cast<void (*)()>(GetProcAddress(tapi, "VellTapiConfigure")));
    ASSERT_TRUE(reset && configure);
    reset();
    ASSERT_EQ(configure(kLines), 0);
    ASSERT_NE(configure("1A,no number"), 0);  // a refused text leaves the lines as they were
  }
};

// A line of one side of a call, with the notifications it received.
struct Side {
  // Declared before the line, which is initialised with a pointer to it, so that it is destroyed
  // after the line.
  KLTapiSystem system;
  KLTapiLine line;
  // Code and detail of each notice, in order of arrival.
  std::vector<std::pair<uint32_t, uint32_t>> notices;

  // A constructor cannot use the ASSERT macros, because they return a value-less result from the
  // function, so a failed start is reported here and the test goes on.
  explicit Side(uint32_t permanentId) {
    EXPECT_THAT(system.Init(nullptr, 10), IsOk());
    EXPECT_THAT(line.InitByPermanentId(&system, permanentId), IsOk());
    // The callback is given the address of this object, so a Side must stay where it was built
    // while its line can still send notices.
    line.SetCallbackData(
        [](uint32_t code, uint32_t detail, void* data) { static_cast<Side*>(data)->notices.push_back({code, detail}); },
        this);
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> out;
    for (auto& n : notices) out.push_back(n.first);
    return out;
  }
};

// Handling one message can queue others, for instance the next state of the same call, so this
// repeats until a pass delivers nothing.
void DeliverAll() {
  while (KLTapiDeliverMessages() > 0) {
  }
}

TEST_F(TapiTest, ACallGoesThroughItsStatesToConnectedAndCleared) {
  Side caller(0x1A), callee(0x1B);
  // The callee has to take calls before the number is dialled. Without this the same number rings
  // and ends with detail 6, as the next test shows.
  ASSERT_THAT(callee.line.AcceptCalls(), IsOk());
  ASSERT_THAT(caller.line.PlaceCall("555-2000"), IsOk());
  // The dash is dropped from what is dialled but kept in what is displayed.
  EXPECT_STREQ(caller.line.dialString(), "5552000");
  EXPECT_STREQ(caller.line.displayString(), "555-2000");
  DeliverAll();
  using Codes = std::vector<uint32_t>;
  // The leading kTapiIdle is not the end of a call: a line reports it on being opened, before
  // there is a call.
  EXPECT_EQ(caller.Codes(), (Codes{kTapiIdle, kTapiDialing, kTapiRingback, kTapiConnected}));
  EXPECT_EQ(callee.Codes(), (Codes{kTapiIdle, kTapiOffering, kTapiAccepted, kTapiConnected}));

  // The two calls' comm handles are the ends of one channel.
  const char hello[] = "over the line";
  DWORD n = 0;
  OVERLAPPED write{}, read{};
  // sizeof counts the terminating zero, so 14 bytes travel and the received text can be compared
  // as a string.
  ASSERT_TRUE(WriteFile(caller.line.GetCommHandle(), hello, sizeof hello, &n, &write));
  char got[sizeof hello] = {};
  ASSERT_TRUE(ReadFile(callee.line.GetCommHandle(), got, sizeof got, &n, &read));
  EXPECT_EQ(n, sizeof hello);
  EXPECT_STREQ(got, hello);

  ASSERT_THAT(caller.line.DropCall(), IsOk());
  DeliverAll();
  // The two ends finish differently: the side that drops goes back to idle and gives up its call,
  // while the other side is told of a disconnection with detail 0.
  EXPECT_EQ(caller.notices.back().first, kTapiIdle);
  EXPECT_EQ(caller.line.call(), kTapiNone);
  EXPECT_EQ(callee.notices.back(), (std::pair<uint32_t, uint32_t>{kTapiDisconnected, 0}));  // normal
  EXPECT_EQ(callee.line.disconnectDetail(), 0u);
  // The far end of a cleared call reads its end of the channel as gone.
  EXPECT_FALSE(ReadFile(callee.line.GetCommHandle(), got, sizeof got, &n, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(TapiTest, BusyUnansweredAndUnknownNumbersEndDisconnectedWithTheirDetail) {
  // Detail 5 stands for a busy line, 6 for a call that rings without an answer and 7 for a number
  // that no configured line has, which never reaches ringback.
  struct Case {
    const char* number;
    std::vector<uint32_t> codes;
    uint32_t detail;
  } cases[] = {
      {"555-3000", {kTapiIdle, kTapiDialing, kTapiBusy, kTapiDisconnected}, 5},
      {"555-4000", {kTapiIdle, kTapiDialing, kTapiRingback, kTapiDisconnected}, 6},
      {"555-2000", {kTapiIdle, kTapiDialing, kTapiRingback, kTapiDisconnected}, 6},  // nobody takes calls there
      {"555-9999", {kTapiIdle, kTapiDialing, kTapiDisconnected}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // A new Side for each number keeps the notices of one call from running into the next.
    Side caller(0x1A);
    ASSERT_THAT(caller.line.PlaceCall(c.number), IsOk());
    DeliverAll();
    EXPECT_EQ(caller.Codes(), c.codes);
    EXPECT_EQ(caller.line.disconnectDetail(), c.detail);
  }
}

TEST_F(TapiTest, NumbersAreCheckedAndPlusNumbersGoOutUntranslated) {
  Side caller(0x1A);
  EXPECT_THAT(caller.line.PlaceCall(std::string(80, '5').c_str()), HasCode(kTapiErrParameter));
  EXPECT_EQ(caller.line.line(), kTapiNone);  // a failed call leaves the line closed
  // One plus sign and 78 digits make 79 characters, which is accepted, while the 80 digits above
  // are refused. With the plus sign the dialled and displayed texts are both the number as given.
  const std::string longest = "+" + std::string(78, '5');
  ASSERT_THAT(caller.line.PlaceCall(longest.c_str()), IsOk());
  EXPECT_EQ(caller.line.dialString(), longest);
  EXPECT_EQ(caller.line.displayString(), longest);
}

TEST_F(TapiTest, AnAddressThatCannotMakeCallsIsRefusedBeforeDialling) {
  Side side(0x1E);
  EXPECT_THAT(side.line.PlaceCall("5552000"), HasCode(kTapiErrAlreadyOpen));
  EXPECT_EQ(side.line.line(), kTapiNone);
  EXPECT_EQ(side.line.call(), kTapiNone);
}

TEST_F(TapiTest, MonitoredCallStatesDoNotTakeOverTheCall) {
  Side side(0x1A);
  ASSERT_THAT(side.line.AcceptCalls(), IsOk());
  // The messages go straight to the handler, for a call this line never had. The monitor privilege
  // in the last argument is what must keep them from changing the call or sending a notice.
  side.line.HandleMessage(0x777, LINE_CALLSTATE, LINECALLSTATE_IDLE, 0, LINECALLPRIVILEGE_MONITOR);
  side.line.HandleMessage(0x777, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY,
                          LINECALLPRIVILEGE_MONITOR);
  EXPECT_EQ(side.line.call(), kTapiNone);
  EXPECT_EQ(side.Codes(), std::vector<uint32_t>{kTapiIdle});
}

TEST_F(TapiTest, DisconnectModesMapToTheirDetail) {
  Side side(0x1A);
  ASSERT_THAT(side.line.AcceptCalls(), IsOk());
  // The value 3 contains the bit of LINEDISCONNECTMODE_NORMAL but gives detail 1, not 0, so the
  // mode has to be compared as a whole and not bit by bit.
  const struct {
    DWORD mode;
    uint32_t detail;
  } cases[] = {{LINEDISCONNECTMODE_NORMAL, 0}, {LINEDISCONNECTMODE_BUSY, 5}, {LINEDISCONNECTMODE_UNAVAIL, 11},
               {0x00001000, 1}, {0x00000003, 1}};
  for (const auto& c : cases) {
    side.line.HandleMessage(0x55, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, c.mode, LINECALLPRIVILEGE_OWNER);
    EXPECT_EQ(side.notices.back(), (std::pair<uint32_t, uint32_t>{kTapiDisconnected, c.detail})) << c.mode;
  }
}

TEST_F(TapiTest, AMissingLibraryOrEntryAnswersOperationUnavailable) {
  platform::HideLibrary("TAPI32.DLL");
  // The reset follows the hiding so that Init() has to look the library up again and finds it
  // missing.
  KLTapi32::ResetBinding();
  KLTapiSystem system;
  EXPECT_THAT(system.Init(nullptr, 10), HasCode(static_cast<int32_t>(LINEERR_OPERATIONUNAVAIL)));
  EXPECT_EQ(system.lineApp(), kTapiNone);
  LCB* lcb = nullptr;
  // Through a link the same failure comes out as a protocol code and no longer as a LINEERR value.
  EXPECT_THAT(MakeLink(&lcb, kConnTAPI, "TAPIID 1A PHONE 5552000", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              HasCode(kSrvErrNotConfigured));
  platform::HideLibrary("TAPI32.DLL", false);

  // The library is back but one entry is hidden. Starting the system and the line still works, and
  // the failure appears when PlaceCall() needs that entry.
  platform::HideProcedure("TAPI32.DLL", "lineMakeCall");
  KLTapi32::ResetBinding();
  Side caller(0x1A);
  EXPECT_THAT(caller.line.PlaceCall("5552000"), HasCode(static_cast<int32_t>(LINEERR_OPERATIONUNAVAIL)));
}

TEST_F(TapiTest, LinesOfferingTheDataModemAreListedWithTheirIds) {
  std::vector<std::string> seen;
  LinkEnumDevices(
      kConnTAPI,
      [](const char* name, int32_t type, int32_t index, uintptr_t user, uint32_t a, uint32_t b) {
        // The vector travels through the enumeration as an integer, since the callback has no
        // captures and must reach it through the user argument.
        auto* out = reinterpret_cast<std::vector<std::string>*>(user);
        EXPECT_EQ(type, kConnTAPI);
        out->push_back(name ? std::string(name) + "#" + std::to_string(index) + "#" + std::to_string(a) + "#" +
                                  std::to_string(b)
                            : "end");
      },
      reinterpret_cast<uintptr_t>(&seen));
  // The ids are the configured hexadecimal ones in decimal: 1A is 26. The voice telephone 1F is
  // left out, the line that cannot dial is listed, and a null name closes the list.
  EXPECT_EQ(seen, (std::vector<std::string>{"Modem A#0#26#1", "Modem B#1#27#1", "Busy modem#2#28#1",
                                            "Deaf modem#3#29#1", "Answer only#4#30#1", "end"}));
}

TEST_F(TapiTest, LineCodesMapToProtocolCodesAndAnUnknownLineIsNotInstalled) {
  const struct {
    int32_t line;
    int32_t protocol;
  } cases[] = {{0, 0},
               {kTapiErrMemory, kSrvErrNoMemory},
               {kTapiErrNotFound, kSrvErrPortNotInstalled},
               {kTapiErrAlreadyOpen, kSrvErrPortInUse},
               {kTapiErrNoLine, kSrvErrPortNotInstalled},
               {kTapiErrNoCall, kSrvErrInternal},
               {kTapiErrNotSupported, kSrvErrNotImplemented},
               {kTapiErrParameter, kSrvErrInternal},
               {kTapiErrProgramError, kSrvErrUnknownRequest},
               {kTapiErrUserCancel, kSrvErrUnknownRequest},
               {static_cast<int32_t>(LINEERR_INUSE), kSrvErrNotConfigured}};
  for (const auto& c : cases) EXPECT_EQ(TapiMapError(c.line), c.protocol) << c.line;
  // The optional second argument replaces the usual answer for a line that was not found, here
  // kSrvErrPortNotInstalled.
  EXPECT_EQ(TapiMapError(kTapiErrNotFound, kSrvErrNotConfigured), kSrvErrNotConfigured);
  EXPECT_STREQ(KLTapiErrorName(static_cast<int32_t>(LINEERR_INUSE)), " LINEERR_INUSE");
  EXPECT_STREQ(KLTapiErrorName(static_cast<int32_t>(LINEERR_NOMULTIPLEINSTANCE)), " LINEERR_NOMULTIPLEINSTANCE");
  // A code without a name gives a null pointer, so a caller has to test the result before printing
  // it.
  EXPECT_EQ(KLTapiErrorName(static_cast<int32_t>(0x80000004)), nullptr);  // unassigned

  LCB* lcb = nullptr;
  EXPECT_THAT(MakeLink(&lcb, kConnTAPI, "TAPIID 99 PHONE 5552000", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              HasCode(kSrvErrPortNotInstalled));
  // Modem B answers; a second program cannot open it to answer too.
  LCB* first = nullptr;
  ASSERT_THAT(MakeLink(&first, kConnTAPI, "ORIG 0 TAPIID 1B", nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  // The answer is kSrvErrNotConfigured, the code LINEERR_INUSE maps to in the table above, and not
  // kSrvErrPortInUse.
  EXPECT_THAT(MakeLink(&lcb, kConnTAPI, "ORIG 0 TAPIID 1B", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              HasCode(kSrvErrNotConfigured));
  EXPECT_THAT(LinkClose(first), IsOk());
}

TEST_F(TapiTest, ReadsAndWritesWaitForTheConnectedCall) {
  LCB* lcb = nullptr;
  ASSERT_THAT(MakeLink(&lcb, kConnTAPI, "TAPIID 1A PHONE 5554000", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  // Both casts rely on the link having been opened with kConnTAPI, which gives it this connector
  // and this device.
  auto* connector = static_cast<CScriptConnector*>(lcb->connector.get());
  auto* device = static_cast<CSerTapi*>(connector->device());
  EXPECT_EQ(device->GetLineState(), kTapiStateDialling);
  uint8_t buffer[8];
  uint32_t length = sizeof buffer;
  EXPECT_THAT(device->Read(buffer, &length), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(device->Write(buffer, &length), HasCode(kSrvErrLinkFailed));
  device->Cancel(1, 1);  // nothing to cancel before the call connects
  uint32_t flags = 0;
  EXPECT_THAT(LinkGetStatus(lcb, &flags, nullptr), IsOk());
  EXPECT_NE(flags & kConnFlagCalling, 0u);
  // The deaf modem never answers: the connector ends in "no answer", reported as failed.
  for (int i = 0; i < 4; ++i) (void)LinkIdle(lcb);
  EXPECT_EQ(connector->stage(), kStageNoAnswer);
  // The status call itself still succeeds after the call has failed; the failure is found in the
  // flags.
  EXPECT_THAT(LinkGetStatus(lcb, &flags, nullptr), IsOk());
  EXPECT_NE(flags & kConnFlagFailed, 0u);
  EXPECT_THAT(LinkClose(lcb), IsOk());
}

TEST_F(TapiTest, ALinkIsCarriedOverATapiCallBetweenTwoEnds) {
  LCB* answerer = nullptr;
  LCB* caller = nullptr;
  // The answering end is opened first so that the number is being answered when the caller dials
  // it. The port name is quoted because it contains a space.
  ASSERT_THAT(MakeLink(&answerer, kConnTAPI, "ORIG 0 TAPIID 1B TAPIPORT \"Modem B\"", nullptr, nullptr, nullptr,
                       nullptr, nullptr, 1),
              IsOk());
  ASSERT_THAT(MakeLink(&caller, kConnTAPI, "TAPIID 1a PHONE 555-2000", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  ConnectPair(caller, answerer);
  ExchangePairTraffic(caller, answerer, 300);
  EXPECT_EQ(caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
  ClosePair(caller, answerer);
}

// A read of 100 bytes that finds 30 stays pending and completes from the idle step.
TEST_F(TapiTest, APartialReadContinuesUntilItsWholeLength) {
  LCB* answerer = nullptr;
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&answerer, kConnTAPI, "ORIG 0 TAPIID 1B", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              IsOk());
  ASSERT_THAT(MakeLink(&caller, kConnTAPI, "TAPIID 1A PHONE 5552000", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  auto device = [](LCB* lcb) {
    return static_cast<CSerTapi*>(static_cast<CScriptConnector*>(lcb->connector.get())->device());
  };
  // Delivering the messages connects the call without any link traffic, which leaves the channel
  // empty for the bytes sent below.
  DeliverAll();
  ASSERT_EQ(device(caller)->GetLineState(), kTapiStateConnected);
  ASSERT_EQ(device(answerer)->GetLineState(), kTapiStateConnected);

  uint8_t in[100] = {};
  uint32_t length = sizeof in;
  // Nothing has been sent yet, so the read is accepted and stays pending, with readBusy at 1.
  ASSERT_THAT(device(answerer)->Read(in, &length), IsOk());
  EXPECT_EQ(*device(answerer)->readBusy, 1);
  uint8_t out[100];
  for (int i = 0; i < 100; ++i) out[i] = static_cast<uint8_t>(i);
  uint32_t part = 30;
  ASSERT_THAT(device(caller)->Write(out, &part), IsOk());
  ASSERT_THAT(device(answerer)->Idle(), IsOk());
  EXPECT_EQ(*device(answerer)->readBusy, 1);
  uint32_t count = 0;
  // The flag asks whether data is waiting. It comes back cleared, because the 30 bytes sent belong
  // to the pending read.
  uint32_t flags = kQVPStatusDataWaiting;
  ASSERT_THAT(device(answerer)->GetStatus(&flags, &count), IsOk());
  EXPECT_EQ(flags, 0u);
  part = 70;
  // The rest starts at out + 30, and 30 + 70 makes up the 100 bytes the read is waiting for.
  ASSERT_THAT(device(caller)->Write(out + 30, &part), IsOk());
  ASSERT_THAT(device(answerer)->Idle(), IsOk());
  ASSERT_THAT(device(answerer)->Idle(), IsOk());
  EXPECT_EQ(*device(answerer)->readBusy, 0);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  uint32_t again = 4;
  // The channel is empty again, so this read of 4 bytes stays pending and makes the next one fail.
  ASSERT_THAT(device(answerer)->Read(in, &again), IsOk());
  EXPECT_THAT(device(answerer)->Read(in, &again), HasCode(kSrvErrNotImplemented));  // one read at a time
  EXPECT_THAT(LinkClose(caller), IsOk());
  EXPECT_THAT(LinkClose(answerer), IsOk());
}

}  // namespace
}  // namespace vell::testing
