// The ISDN transport against the simulated exchange behind "CAPI2032.DLL": message coding,
// registration and the binding's missing-library paths, calls through their states
// (connected and cleared, busy, no answer), B3 data and the link carried between two ends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capi_exchange.h"
#include "platform/capi_format.h"
#include "platform/modules.h"
#include "protocol/qvp_capi_device.h"
#include "protocol/qvp_capi_line.h"
#include "protocol/qvp_capi_msg.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"
#include "testing/state_reset.h"

namespace vell::testing {
namespace {

namespace c = vell::capi;

// Tests the ISDN transport from the bytes upwards: messages composed and decomposed, the counted
// registration, calls between two simulated controllers, and finally the serial device and whole
// links on top of them. Calls advance only while the lines are idled, which Pump does for bare
// lines and the link helpers do for links. The registration, the hidden libraries and the
// exchange's set-up are shared by the whole process, so kReset supplies the reset that keeps one
// case's changes out of the next.
const CaseStateReset kReset([] { KLCapiResetForTest(); });
// The provider library is built into its own folder, not beside this program.
const bool kProviderFolder = (platform::AddLibraryFolder(VELL_PROVIDER_DIR), true);

// The buffer has the size of the largest message and is cut to the length reported. The record
// only points to its structs, so their bytes must still exist when this is called.
std::vector<uint8_t> Compose(const CapiMessage& m) {
  std::vector<uint8_t> out(c::kMaxMessage);
  uint16_t length = 0;
  EXPECT_THAT(CapiCompose(m, out.data(), out.size(), &length), IsOk());
  out.resize(length);
  return out;
}

// The fixed application id and message number let tests check header bytes: 0x1234 travels as
// 0x34, 0x12. Members not set here stay cleared and come out as zeros or empty structs.
CapiMessage Message(uint8_t command, uint8_t sub, uint32_t address) {
  CapiMessage m;
  m.applId = 7;
  m.command = command;
  m.subcommand = sub;
  m.number = 0x1234;
  m.value[kCapiAddress] = address;
  return m;
}

// --- coding -----------------------------------------------------------------------------

TEST(CapiCodec, ConnectResponseFromClearedRecordHasEmptyCompoundsOfTheirLength) {
  // 32 bytes result: 8 of header, 4 of PLCI, 2 of reject, 10 of B protocol, 3 empty structs and 5
  // of Additional Info.
  CapiMessage m = Message(c::kConnect, c::kResp, 0x0201);
  m.value[kCapiReject] = 3;
  // clang-format off
  const std::vector<uint8_t> expected = {
      32, 0, 7, 0, c::kConnect, c::kResp, 0x34, 0x12,  // header
      0x01, 0x02, 0, 0,                                // PLCI
      3, 0,                                            // Reject
      9, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // B protocol: three words, three empty structs
      0, 0, 0,                                         // connected number, subaddress, LLC
      4, 0, 0, 0, 0,                                   // Additional Info: four empty structs
  };
  // clang-format on
  EXPECT_EQ(Compose(m), expected);

  CapiMessage back;
  ASSERT_THAT(CapiDecompose(expected.data(), expected.size(), &back), IsOk());
  EXPECT_EQ(back.address(), 0x0201u);
  EXPECT_EQ(back.Word(kCapiReject), 3);
  EXPECT_EQ(back.value[kCapiBProtocol], 0u);
  EXPECT_EQ(back.number, 0x1234);
  EXPECT_EQ(back.length, 32);
}

TEST(CapiCodec, LongStructInsideCompoundGivesTheCompoundALongHead) {
  // 0xFF announces a long struct whose length follows in two bytes, low byte first: 0x2C is 44,
  // plus 1 times 256 gives 300.
  std::vector<uint8_t> config = {0xFF, 0x2C, 0x01};  // 300 bytes follow
  for (int i = 0; i < 300; ++i) config.push_back(static_cast<uint8_t>(i));
  CapiMessage m = Message(c::kSelectBProtocol, c::kReq, 0x101);
  m.value[kCapiB1Protocol] = 1;
  // The record keeps a pointer into the vector, so the vector must not grow after this.
  m.structs[kCapiB1Configuration] = config.data();
  const std::vector<uint8_t> wire = Compose(m);
  // Members: three words (6), the long struct (303), two empty structs (2) = 311.
  ASSERT_EQ(wire.size(), 8u + 4 + 3 + 311);
  // The compound's head is at 12, behind 8 header bytes and the 4-byte address. 311 does not fit a
  // one-byte length, so the head takes three bytes.
  EXPECT_EQ(wire[12], 0xFF);
  EXPECT_EQ(wire[13] | (wire[14] << 8), 311);
  EXPECT_EQ(wire[15], 1);  // B1 protocol, moved up behind the long head

  CapiMessage back;
  ASSERT_THAT(CapiDecompose(wire.data(), wire.size(), &back), IsOk());
  size_t length = 0;
  // The data pointer is past the three-byte head, and the length counts the data alone.
  const uint8_t* data = CapiStructData(back.structs[kCapiB1Configuration], &length);
  ASSERT_EQ(length, 300u);
  // The fill wraps at 256, so the last byte is 299 minus 256, or 43.
  EXPECT_EQ(data[299], static_cast<uint8_t>(299));
  EXPECT_EQ(back.Word(kCapiB1Protocol), 1);
}

TEST(CapiCodec, DecoderRefusesMessagesThatReachPastThemselves) {
  // The leading 6 counts what follows: two octets in front of the number and its four digits.
  static const uint8_t kCalling[] = {6, 0x00, 0x80, '1', '0', '0', '1'};
  CapiMessage ind = Message(c::kConnect, c::kInd, 0x101);
  ind.structs[kCapiCallingNumber] = kCalling;
  const std::vector<uint8_t> good = Compose(ind);
  // Offsets in CONNECT_IND: 12 CIP value, 14 called number, 15 calling number, then four
  // empty structs and Additional Info at 27.
  ASSERT_EQ(good[15], 6);
  ASSERT_EQ(good[27], 4);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t available;  // 0: the whole message
    int32_t code;
  };
  // Faults in the length or the command itself give kInfoIllegalCommand, faults in the parameters
  // kInfoIllegalCoding. A total of 13, for example, passes the minimum of 12 but leaves one byte
  // for the two-byte CIP value at 12.
  const Case cases[] = {
      {"shorter than 12 bytes", [](auto& b) { b[0] = 11; }, 0, c::kInfoIllegalCommand},
      {"longer than the buffer", [](auto& b) { b[0] = static_cast<uint8_t>(b.size() + 1); }, 0, c::kInfoIllegalCommand},
      {"unknown command", [](auto& b) { b[4] = 0x77; }, 0, c::kInfoIllegalCommand},
      {"struct longer than the message", [](auto& b) { b[15] = 200; }, 0, c::kInfoIllegalCoding},
      {"long struct head cut off", [](auto& b) { b[b.size() - 1] = 0xFF; }, 0, c::kInfoIllegalCoding},
      {"compound members past its length", [](auto& b) { b[27] = 2; }, 0, c::kInfoIllegalCoding},
      {"fixed field cut by the length", [](auto& b) { b[0] = 13; }, 0, c::kInfoIllegalCoding},
      {"header beyond what may be read", [](auto&) {}, 6, c::kInfoIllegalCommand},
  };
  for (const Case& k : cases) {
    // Each case damages a fresh copy, so one fault does not carry over into the next.
    std::vector<uint8_t> bytes = good;
    k.damage(bytes);
    CapiMessage out;
    // Preset so that the 0 found afterwards shows that the decoder clears the record even when it
    // refuses the message.
    out.value[kCapiAddress] = 99;
    EXPECT_THAT(CapiDecompose(bytes.data(), k.available ? k.available : bytes.size(), &out), HasCode(k.code)) << k.what;
    EXPECT_EQ(out.address(), 0u) << k.what;
  }
}

TEST(CapiDataHandles, AStaleOrShortHandleResolvesToNothing) {
  uint8_t bytes[16] = {};
  const uint32_t first = platform::CapiDataRegister(bytes, sizeof bytes);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(platform::CapiDataResolve(first, 16), bytes);
  // The handle knows the size it was registered with: 16 bytes resolve, 17 do not.
  EXPECT_EQ(platform::CapiDataResolve(first, 17), nullptr);
  platform::CapiDataRelease(first);
  const uint32_t second = platform::CapiDataRegister(bytes + 1, 4);  // reuses the slot
  EXPECT_NE(second, first);
  // Just one byte is asked for, so the refusal comes from the handle's age and not from the size.
  EXPECT_EQ(platform::CapiDataResolve(first, 1), nullptr);
  EXPECT_EQ(platform::CapiDataResolve(second, 4), bytes + 1);
  // 0 is never given out as a handle and resolves to nothing even for an empty range.
  EXPECT_EQ(platform::CapiDataResolve(0, 0), nullptr);
}

// --- binding and registration -----------------------------------------------------------

TEST(CapiRegistration, SharedByReferenceUntilTheLastRelease) {
  uint16_t appl = 0;
  uint16_t controllers = 0;
  ASSERT_THAT(KLCapiRegister(&appl, &controllers), IsOk());
  EXPECT_NE(appl, 0);
  EXPECT_EQ(controllers, 2);
  uint16_t again = 0;
  // Cleared so that the next check proves the second call fills in the count too, though it only
  // adds a reference.
  controllers = 0;
  ASSERT_THAT(KLCapiRegister(&again, &controllers), IsOk());
  EXPECT_EQ(again, appl);
  EXPECT_EQ(controllers, 2);
  // Two registrations in this program are one application to the exchange.
  EXPECT_EQ(platform::CapiExchangeApplications(), 1u);
  ASSERT_THAT(KLCapiRelease(), IsOk());
  // The first release only gives back a reference; the application goes with the second.
  EXPECT_EQ(platform::CapiExchangeApplications(), 1u);
  ASSERT_THAT(KLCapiRelease(), IsOk());
  EXPECT_EQ(platform::CapiExchangeApplications(), 0u);
  EXPECT_EQ(KLCapiApplicationId(), 0);
}

TEST(CapiRegistration, MissingLibraryEntryPointOrControllerIsReported) {
  platform::HideLibrary("CAPI2032.DLL");
  EXPECT_THAT(KLCapiRegister(nullptr, nullptr), HasCode(c::kInfoNotInstalled));
  // The library is visible again before one of its entry points is hidden, so the next failure
  // comes from the entry point alone.
  platform::HideLibrary("CAPI2032.DLL", false);
  platform::HideProcedure("CAPI2032.DLL", "#9");
  EXPECT_THAT(KLCapiRegister(nullptr, nullptr), HasCode(c::kInfoNotInstalled));
  platform::ClearHiddenModules();
  // The binding tries again on the next call.
  uint16_t controllers = 0;
  ASSERT_THAT(KLCapiRegister(nullptr, &controllers), IsOk());
  EXPECT_EQ(controllers, 2);
  ASSERT_THAT(KLCapiRelease(), IsOk());

  // Now the library binds, but an exchange without controllers gives the same code as a missing
  // library.
  platform::ConfigureCapiExchange({});
  EXPECT_THAT(KLCapiRegister(nullptr, nullptr), HasCode(c::kInfoNotInstalled));
}

TEST(CapiLine, EnumLinesCallsOncePerControllerThenOnceMore) {
  CKLCapiSystem system;
  ASSERT_THAT(system.Init(), IsOk());
  std::vector<std::string> seen;
  // The lambda captures nothing and gets the vector through the user pointer. Its return of 0 lets
  // the enumeration go on; the last call has no line and index -1, so the name stays empty.
  auto callback = [](CKLCapiLine* line, int32_t index, void* user) {
    auto* out = static_cast<std::vector<std::string>*>(user);
    char name[64] = {};
    if (line) (void)line->GetName(name);
    out->push_back(std::to_string(index) + ":" + name);
    return 0;
  };
  // The callback never picks a line, and an enumeration that runs to its end reports not found.
  EXPECT_THAT(system.EnumLines(callback, &seen), HasCode(kCapiErrNotFound));
  EXPECT_EQ(seen, (std::vector<std::string>{"0:Velloridge ISDN 1", "1:Velloridge ISDN 2", "-1:"}));
  EXPECT_THAT(system.EnumLines(nullptr, nullptr), HasCode(kCapiErrParameter));
}

// --- calls ------------------------------------------------------------------------------

// Runs every line's idle step until `done` or 200 passes.
bool Pump(std::initializer_list<CKLCapiLine*> lines, const std::function<bool()>& done) {
  // The condition is tested before each pass, so one that already holds idles nothing, and once
  // more after the last pass. Idle results are ignored; a failing line shows only through the
  // condition.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    for (CKLCapiLine* line : lines) (void)line->Idle();
  }
  return done();
}

struct Call {
  CKLCapiLine caller;
  CKLCapiLine callee;

  // An ASSERT that fails in here leaves only this helper, so a test goes on and fails at its own
  // next check.
  void Connect() {
    // Written in lower case on purpose: controller names match ignoring case.
    ASSERT_THAT(caller.Init2("velloridge isdn 1"), IsOk());
    ASSERT_THAT(callee.Init2("Velloridge ISDN 2"), IsOk());
    // Listening has to start before the call is placed, or the exchange clears it because nobody
    // responds.
    ASSERT_THAT(callee.AcceptCalls(true), IsOk());
    ASSERT_THAT(caller.PlaceCall("1002"), IsOk());
    ASSERT_TRUE(Pump({&caller, &callee},
                     [&] { return caller.GetState() == kCapiConnected && callee.GetState() == kCapiConnected; }));
  }
};

TEST(CapiCall, ConnectsCarriesDataAndClears) {
  Call call;
  call.Connect();
  EXPECT_EQ(call.caller.GetController(), 1u);
  EXPECT_EQ(call.callee.GetController(), 2u);
  EXPECT_NE(call.caller.GetNCCI(), kCapiNone);
  char number[8];
  // The count leaves out the terminator, which is written all the same, as the string comparison
  // needs it.
  EXPECT_EQ(call.callee.GetCallerNumber(number, sizeof number), 4u);
  EXPECT_STREQ(number, "1001");
  uint16_t channels = 0;
  ASSERT_THAT(call.callee.GetBChannelCount(&channels), IsOk());
  EXPECT_EQ(channels, 2);

  // A read of 10 with 4 queued takes the 4 and waits for the rest.
  uint16_t writeStatus = 0;
  // The status stays 1 while the write is under way and is set to 0 from a later idle pass, so the
  // variable must live until then.
  ASSERT_THAT(call.caller.Write("abcd", 4, &writeStatus), IsOk());
  EXPECT_EQ(writeStatus, 1);
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] { return writeStatus == 0; }));
  // Filled with zeros, so the ten bytes read below end as a terminated string.
  char got[16] = {};
  uint16_t readStatus = 0;
  ASSERT_THAT(call.callee.Read(got, 10, &readStatus), IsOk());
  EXPECT_EQ(readStatus, 1);
  // A line takes one read at a time; while the first still waits for six bytes, a second is
  // refused. Writes follow the same rule.
  EXPECT_THAT(call.callee.Read(got, 1, nullptr), HasCode(kCapiErrProgram));
  ASSERT_THAT(call.caller.Write("efghij", 6, &writeStatus), IsOk());
  EXPECT_THAT(call.caller.Write("x", 1, nullptr), HasCode(kCapiErrProgram));
  // The four bytes taken earlier and these six complete the read of ten, which clears its status.
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] { return readStatus == 0; }));
  EXPECT_STREQ(got, "abcdefghij");

  // A read of 3 from a 5-byte block leaves 2 for the next read.
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] { return writeStatus == 0; }));
  // The same status variable now serves the other line, which is why the caller's write had to
  // finish first.
  ASSERT_THAT(call.callee.Write("12345", 5, &writeStatus), IsOk());
  uint32_t available = 0;
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] {
    call.caller.GetCount(&available, nullptr);
    return available == 5;
  }));
  char three[4] = {};
  ASSERT_THAT(call.caller.Read(three, 3, &readStatus), IsOk());
  // Three bytes were already queued, so the read is complete on return and needs no idle pass.
  EXPECT_EQ(readStatus, 0);
  EXPECT_STREQ(three, "123");
  call.caller.GetCount(&available, nullptr);
  EXPECT_EQ(available, 2u);

  // The largest write goes; one byte more is refused before anything is sent.
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] { return writeStatus == 0; }));
  // One byte over the limit, so that the refused write also points to real memory.
  std::vector<uint8_t> block(kCapiWriteMax + 1, 0x5A);
  EXPECT_THAT(call.caller.Write(block.data(), kCapiWriteMax + 1, &writeStatus), HasCode(kCapiErrParameter));
  // This goes through at once, so the refused write has left nothing pending.
  ASSERT_THAT(call.caller.Write(block.data(), kCapiWriteMax, &writeStatus), IsOk());
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] {
    call.callee.GetCount(&available, nullptr);
    return writeStatus == 0 && available == kCapiWriteMax;
  }));

  // Clearing from the calling side: B3 first, then the D channel; the far end follows.
  ASSERT_THAT(call.caller.Close(), IsOk());
  // Close only starts the clearing; the state reaches disconnected through the idle passes that
  // follow.
  EXPECT_EQ(call.caller.GetState(), kCapiBDisconnectPending);
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] {
    return call.caller.GetState() == kCapiDisconnected && call.callee.GetState() == kCapiDisconnected;
  }));
  EXPECT_EQ(call.callee.GetLastReason(), c::kReasonNormalClearing);
  uint32_t closed = 0;
  (void)call.caller.GetState(nullptr, &closed);
  EXPECT_EQ(closed, 1u);
  EXPECT_THAT(call.caller.Close(), IsOk());  // a second close sends nothing
  EXPECT_EQ(call.caller.GetState(), kCapiDisconnected);
}

TEST(CapiCall, ListeningLineTakesTheNextCallAfterOneHasCleared) {
  Call call;
  call.Connect();
  ASSERT_THAT(call.caller.Close(), IsOk());
  // Only the called line has to be down. The first caller may still be clearing, so it is idled
  // along with the new call.
  ASSERT_TRUE(Pump({&call.caller, &call.callee}, [&] { return call.callee.GetState() == kCapiDisconnected; }));
  CKLCapiLine second;
  ASSERT_THAT(second.Init2("Velloridge ISDN 1"), IsOk());
  // AcceptCalls is not called again: listening outlasts the call that used it.
  ASSERT_THAT(second.PlaceCall("1002"), IsOk());
  ASSERT_TRUE(Pump({&second, &call.callee, &call.caller},
                   [&] { return second.GetState() == kCapiConnected && call.callee.GetState() == kCapiConnected; }));
}

TEST(CapiCall, ClearsWithTheReasonTheExchangeGives) {
  struct Case {
    const char* what;
    const char* number;
    bool listener;     // a line listens on controller 2
    bool occupy;       // controller 2's only B channel is taken by another call
    bool rawListener;  // an application listens on controller 2 and never answers
    uint16_t reason;
  };
  const Case cases[] = {
      {"unassigned number", "1003", true, false, false, c::kReasonUnassigned},
      {"nobody listening", "1002", false, false, false, c::kReasonNoUserResponding},
      {"busy", "1002", true, true, false, c::kReasonUserBusy},
      {"no answer", "1002", false, false, true, c::kReasonNoAnswer},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Controller 2 has one B channel, so a single call makes it busy. Controller 1 has three,
    // which leaves one for the caller beside the occupying call.
    platform::ConfigureCapiExchange({{"1001", "Velloridge ISDN 1", 3}, {"1002", "Velloridge ISDN 2", 1}});
    // Declared ahead of the lines so that it outlives them in each round.
    ScopedManualClock clock;
    Call busy;
    if (k.occupy) busy.Connect();
    CKLCapiLine listener;
    // In the busy case the callee of the occupying call already listens on controller 2.
    if (k.listener && !k.occupy) {
      ASSERT_THAT(listener.Init2("Velloridge ISDN 2"), IsOk());
      ASSERT_THAT(listener.AcceptCalls(true), IsOk());
    }
    uint32_t raw = 0;
    if (k.rawListener) {
      // This application talks to the provider directly, without a line object, so nothing answers
      // the call offered to it.
      ASSERT_EQ(VellCapiRegister(1024, 1, 1, 2048, &raw), 0u);
      CapiMessage listen = Message(c::kListen, c::kReq, 2);
      // The id the exchange gave out replaces the fixed 7 from Message.
      listen.applId = static_cast<uint16_t>(raw);
      listen.value[kCapiCipMask] = c::kCipMaskAny;
      std::vector<uint8_t> bytes = Compose(listen);
      ASSERT_EQ(VellCapiPutMessage(raw, bytes.data()), 0u);
    }
    CKLCapiLine caller;
    ASSERT_THAT(caller.Init2("Velloridge ISDN 1"), IsOk());
    ASSERT_THAT(caller.PlaceCall(k.number), IsOk());
    if (k.rawListener) {
      // Offered and ringing: nothing happens until the ring time has passed.
      ASSERT_TRUE(Pump({&caller}, [&] { return caller.GetState() == kCapiDConnectPending; }));
      (void)caller.Idle();
      // A further idle pass changes nothing while the clock stands still.
      EXPECT_EQ(caller.GetState(), kCapiDConnectPending);
      // Only the passing of the ring time makes the exchange give up, and on the manual clock that
      // takes no real waiting.
      clock->Advance(platform::kCapiRingMillis);
    }
    // A line that never had a call also reads as disconnected, so a reason is waited for as well.
    ASSERT_TRUE(Pump({&caller, &listener},
                     [&] { return caller.GetState() == kCapiDisconnected && caller.GetLastReason() != 0; }));
    EXPECT_EQ(caller.GetLastReason(), k.reason);
    // No object owns this registration, so it is given back by hand before the next round.
    if (raw) {
      EXPECT_EQ(VellCapiRelease(raw), 0u);
    }
  }
}

TEST(CapiCall, RefusedRequestsLeaveTheLineConsistent) {
  CKLCapiLine line;
  EXPECT_THAT(line.Close(), HasCode(kCapiErrNoLine));
  ASSERT_THAT(line.Init2("Velloridge ISDN 1"), IsOk());
  // 81 digits are one more than a called number may have; the line refuses them without leaving
  // its idle state.
  EXPECT_THAT(line.PlaceCall(std::string(81, '1').c_str()), HasCode(kCapiErrParameter));
  EXPECT_EQ(line.GetState(), kCapiDisconnected);
  // The longest number fits the called-party struct whole and is dialled (and unassigned).
  ASSERT_THAT(line.PlaceCall(std::string(80, '1').c_str()), IsOk());
  // The answer that the number is unassigned comes from the exchange, which shows that the 80
  // digits were sent.
  ASSERT_TRUE(Pump({&line}, [&] { return line.GetLastReason() == c::kReasonUnassigned; }));
  EXPECT_THAT(line.GetBChannelCount(nullptr), HasCode(kCapiErrParameter));
  // Closing a line without a call still asks the exchange, with no PLCI.
  ASSERT_THAT(line.Close(), IsOk());
  // With no B3 connection to take down, the line skips the B channel stage seen when a connected
  // call is closed.
  EXPECT_EQ(line.GetState(), kCapiDDisconnectPending);
  EXPECT_EQ(line.GetPLCI(), kCapiNone);
  CKLCapiLine unnamed;
  EXPECT_THAT(unnamed.Init2("No such controller"), HasCode(kCapiErrNotFound));
}

// --- device and link --------------------------------------------------------------------

KLErr OpenDevice(CSerCapi& device, const char* text, int32_t answer = 0) {
  LinkParamBlock params{text, nullptr, nullptr, nullptr, nullptr};
  return device.Open(&params, answer);
}

TEST(CapiDevice, OpenErrorsBecomeProtocolCodes) {
  struct Case {
    const char* text;
    bool hide;
    int32_t code;
  };
  // The table below keeps only a pointer to this text, so it has to outlive the loop.
  const std::string longNumber = "CAPIPORT \"Velloridge ISDN 1\" PHONE " + std::string(81, '5');
  const Case cases[] = {
      {"CAPIPORT \"Nowhere\" PHONE 1002", false, kSrvErrPortNotInstalled},
      {"CAPIPORT \"Velloridge ISDN 1\" PHONE 1002", true, kSrvErrNotConfigured},
      {longNumber.c_str(), false, kSrvErrInternal},
  };
  for (const Case& k : cases) {
    KLCapiResetForTest();  // the library is otherwise kept loaded once bound
    // Called with false in the other rounds, which makes the library visible again.
    platform::HideLibrary("CAPI2032.DLL", k.hide);
    CSerCapi device;
    EXPECT_THAT(OpenDevice(device, k.text), HasCode(k.code)) << k.text;
  }
  platform::ClearHiddenModules();
}

TEST(CapiDevice, ListeningDeviceWaitsAndRefusesBadReads) {
  CSerCapi device;
  // ORIG 0 opens the device for listening, so no PHONE is given and it stays waiting until a call
  // comes.
  ASSERT_THAT(OpenDevice(device, "ORIG 0 CAPIPORT \"Velloridge ISDN 2\""), IsOk());
  for (int i = 0; i < 3; ++i) {
    ASSERT_THAT(device.Idle(), IsOk());
    EXPECT_EQ(device.GetLineState(), kCapiDevWaiting);
  }
  uint8_t buffer[8];
  uint32_t length = 40000;
  EXPECT_THAT(device.Read(buffer, &length), HasCode(kSrvErrUnknownRequest));
  // The refused read left nothing pending, so a read of an accepted size can start now.
  length = 4;
  ASSERT_THAT(device.Read(buffer, &length), IsOk());
  // Without a call no data can come: the read stays pending, and for that reason the next one is
  // refused.
  EXPECT_EQ(*device.readBusy, 1);
  EXPECT_THAT(device.Read(buffer, &length), HasCode(kSrvErrNotImplemented));
  char text[16];
  device.GetDescription(0, text, sizeof text);
  EXPECT_STREQ(text, "<Unknown>");
}

TEST(LinkPairOverIsdn, CarriesMessagesEachWayAndClears) {
  LCB* answerer = nullptr;
  // The answering link is made first so that its line listens before the other one dials.
  ASSERT_THAT(MakeLink(&answerer, kConnISDN, "ORIG 0 CAPIPORT \"Velloridge ISDN 2\"", nullptr, nullptr, nullptr,
                       nullptr, nullptr, 1),
              IsOk());
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, kConnISDN, "CAPIPORT \"Velloridge ISDN 1\" PHONE 1002", nullptr, nullptr, nullptr,
                       nullptr, nullptr, 0),
              IsOk());
  ConnectPair(caller, answerer);
  ExchangePairTraffic(caller, answerer, 200);
  ClosePair(caller, answerer);
  // Closing both links has given back their shared registration, so the exchange knows no
  // application any more.
  EXPECT_EQ(platform::CapiExchangeApplications(), 0u);
}

TEST(LinkPairOverIsdn, CallThatClearsBeforeConnectingFailsTheLink) {
  struct Case {
    const char* phone;
    uint16_t channels;  // B channels of the called controller
    int16_t stage;
  };
  // No line listens in these cases. Two channels with nobody there ends as no answer, no channel
  // as busy, and a number the exchange does not have as no carrier.
  const Case cases[] = {{"1002", 2, kStageNoAnswer}, {"1002", 0, kStageBusy}, {"1003", 2, kStageNoCarrier}};
  for (const Case& k : cases) {
    platform::ConfigureCapiExchange({{"1001", "Velloridge ISDN 1", 2}, {"1002", "Velloridge ISDN 2", k.channels}});
    const std::string text = std::string("CAPIPORT \"Velloridge ISDN 1\" PHONE ") + k.phone;
    LCB* caller = nullptr;
    ASSERT_THAT(MakeLink(&caller, kConnISDN, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
    uint32_t flags = 0;
    LinkStatusRecord record{};
    // Stops at the first pass that shows the failure, so the record holds the stage reported with
    // it.
    for (int i = 0; i < 50 && !(flags & kConnFlagFailed); ++i) {
      ASSERT_THAT(LinkIdle(caller), IsOk());
      ASSERT_THAT(LinkGetStatus(caller, &flags, &record), IsOk());
    }
    EXPECT_TRUE(flags & kConnFlagFailed) << k.phone;
    EXPECT_EQ(record.progress, k.stage) << k.phone;
    // A failed link still belongs to its maker and has to be closed.
    EXPECT_THAT(LinkClose(caller), IsOk());
  }
}

}  // namespace
}  // namespace vell::testing
