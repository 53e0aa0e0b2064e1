// The desk server's home link and the Internet gateway's routing: names routed through the
// home gateway, the shut-down that waits for its run, the status window on the owner's
// client, Internet addresses, the monitor's log requests and the mail service's notices.
#include "server/gateway/homelink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/gatewayclient.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/internet.h"
#include "server/gateway/multisite.h"
#include "server/gateway/servicenotice.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/mail/routes.h"
#include "server/service/retrieval.h"
#include "server/session/notices.h"
#include "server/session/serverstate.h"
#include "server/session/session.h"
#include "server/session/sessionreset.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sysprofile.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using gatewaytest::Short;
using gatewaytest::Text;
using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ResetSessionState();
  SetGatewayLookupHooks(GatewayLookupHooks{});
  ObjSvcSetSender(nullptr);
  ServerSysProfile() = SysProfile{};
});

struct Sent {
  int32_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

std::string P(const unsigned char* p) { return KLPStrToString(p); }

class HomeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    InstallGatewayLookups();
    gSent.clear();
    ObjSvcSetSender([](Session*, int32_t code, uint8_t* record, int32_t length) -> KLErr {
      gSent.push_back({code, std::vector<uint8_t>(record, record + length)});
      return 0;
    });
  }
  // An installed gateway with its own directory record (kind 4, mailbox 1:dir).
  static GatewayRec* Add(const std::string& name, int16_t kind, uint32_t dir) {
    GatewayRec g;
    g.name = name;
    g.state = kGWIdle;
    g.config.account = name;
    g.config.linkKind = kind;
    unsigned char t[32];
    KLPStrSet(t, name);
    g.entry.setNameType(kNTGateway);
    g.entry.setLastName(t);
    g.entry.setVolume(1);
    g.entry.setDirId(dir);
    const int32_t i = AddGateway(g);
    EXPECT_GE(i, 0);
    return GatewayAt(i);
  }
  // The next event queued for a session: its kind, the reply code it carries and its record
  // (kind 0 when none was queued).
  struct Posted {
    uint32_t kind = 0;
    uint32_t code = 0;
    std::vector<uint8_t> record;
  };
  static Posted TakePosted(Session* s) {
    Posted p;
    SessionEvent* e = TakeSessionEvent(s);
    if (e == nullptr) return p;
    p.kind = e->kind;
    std::memcpy(&p.code, e->payload, 4);
    p.record.assign(e->payload + 4, e->payload + 4 + kQVPRecordSize);
    DisposeSessionEvent(&e);
    return p;
  }
  static void LoggedIn(Session* s, uint8_t nameType, uint32_t kind = 1) {
    s->state = kSessLoggedIn;
    s->clientKind = kind;
    CR user;
    user.setNameType(nameType);
    std::memcpy(s->user, user.bytes(), kCRSize);
  }
};

TEST_F(HomeLink, NamesThatDoNotResolveGoThroughTheHomeGateway) {
  unsigned char address[201] = {};
  unsigned char name[256];
  CR out;
  bool routed = false;
  KLPStrSet(name, "zed");
  // No home gateway: nothing happens.
  SetHomeRouting(true, true);
  EXPECT_FALSE(ResolveViaHomeGateway(&routed, address, name, &out));

  Add("HomeGW", kGWLinkDoc, 55);
  SetHomeRouting(false, false);
  EXPECT_FALSE(ResolveViaHomeGateway(&routed, address, name, &out));
  EXPECT_FALSE(routed);

  // Switch 1017: the name becomes the home gateway's address.
  SetHomeRouting(true, false);
  ASSERT_TRUE(ResolveViaHomeGateway(&routed, address, name, &out));
  EXPECT_TRUE(routed);
  EXPECT_EQ(P(address), "zed");
  EXPECT_EQ(P(name), "HomeGW");
  EXPECT_EQ(out.nameType(), kNTGateway);
  EXPECT_EQ(out.dirId(), 55u);

  // A name bound for another gateway goes through only with switch 1016, or for the
  // Internet gateway.
  address[0] = 0;
  KLPStrSet(name, "SiteC");
  routed = true;
  EXPECT_FALSE(ResolveViaHomeGateway(&routed, address, name, &out));
  KLPStrSet(name, "internet");
  ASSERT_TRUE(ResolveViaHomeGateway(&routed, address, name, &out));
  EXPECT_EQ(out.nameType(), kNTRoute);
  EXPECT_EQ(P(out.lastName()), "internet");
  EXPECT_EQ(out.dirId(), 55u);
  SetHomeRouting(true, true);
  KLPStrSet(name, "SiteC");
  ASSERT_TRUE(ResolveViaHomeGateway(&routed, address, name, &out));
  EXPECT_EQ(P(out.lastName()), "SiteC");
  EXPECT_EQ(address[0], 0);  // the caller's address stays
}

TEST_F(HomeLink, AShutdownWaitsForTheHomeGatewayAndAnOwnerLoginCancelsIt) {
  // Without a home gateway the polite shut-down starts at once.
  DSVShutdown();
  EXPECT_TRUE(ServerState().politeShutdown);
  EXPECT_TRUE(ShutdownRequested());  // the mail task saves once more as it ends
  ServerState().politeShutdown = false;
  ResetHomeLink();

  GatewayRec* home = Add("HomeGW", kGWLinkDoc, 55);
  home->config.connectBeforeStop = 1;
  DSVShutdown();
  EXPECT_TRUE(ShutdownPending());
  EXPECT_FALSE(ShutdownRequested());
  EXPECT_FALSE(ServerState().politeShutdown);
  EXPECT_EQ(home->startMode, kGWForced);

  Session owner;
  LoggedIn(&owner, kNTPerson);
  home->config.statusWindow = 2;
  {
    ConsoleCapture console;
    OnOwnerLogin(&owner);
    EXPECT_TRUE(console.Contains("DSV: Shutdown cancelled"));
  }
  EXPECT_FALSE(ShutdownPending());

  // The run ends on an idle gateway session: the shut-down goes on.
  DSVShutdown();
  Session gateway;
  LoggedIn(&gateway, kNTGateway);
  gateway.state = kSessGateway;
  OnGatewayRunEnd(&gateway);  // still busy
  EXPECT_TRUE(ShutdownPending());
  EXPECT_FALSE(ShutdownRequested());
  gateway.state = kSessIdle;
  OnGatewayRunEnd(&gateway);
  EXPECT_FALSE(ShutdownPending());
  EXPECT_TRUE(ShutdownRequested());
  EXPECT_TRUE(ServerState().politeShutdown);
}

// The owner's connect and disconnect requests act on the home gateway only: without one both
// answer 1081; with one a connect forces it to run now, and a disconnect with no run going
// changes nothing.
TEST_F(HomeLink, ConnectAndDisconnectReachTheHomeGatewayOnly) {
  GatewayRec* peer = Add("SiteB", kGWLinkTCP, 54);
  EXPECT_EQ(ConnectHomeNow(), 1081);
  EXPECT_EQ(DisconnectHome(), 1081);
  EXPECT_NE(peer->startMode, kGWForced) << "no other gateway is forced";
  GatewayRec* home = Add("HomeGW", kGWLinkDoc, 55);
  EXPECT_EQ(ConnectHomeNow(), 0);
  EXPECT_EQ(home->startMode, kGWForced);
  EXPECT_NE(peer->startMode, kGWForced);
  EXPECT_EQ(DisconnectHome(), 0);
  EXPECT_EQ(StopGatewaySessions(FindDocGateway()), 0) << "no session runs it";
}

// A disconnect while the home gateway's run still waits for its link ends that wait: the
// client's wait answers 3010 (a start stopped so is neither retried nor reported), and a
// later run of the session waits again.
TEST_F(HomeLink, ADisconnectEndsTheRunsWaitForItsLink) {
  GatewayRec* home = Add("HomeGW", kGWLinkDoc, 55);
  home->config.retryLimit = 3;
  Session* s = nullptr;
  ASSERT_EQ(NewSession(1, &s), 0);
  s->gatewayIndex = FindDocGateway();
  s->state = kSessGateway;
  EXPECT_EQ(GatewayClientYield(s), 0) << "nothing asked the run to stop";
  EXPECT_EQ(DisconnectHome(), 0);
  EXPECT_EQ(GatewayClientYield(s), kGWCErrStopped);
  EXPECT_EQ(StopGatewaySessions(FindDocGateway()), 0) << "asked once";
  ConsoleCapture console;
  EXPECT_FALSE(GatewayStartFailed(home, kGWCErrStopped));
  EXPECT_EQ(home->retryCount, 0u);
  EXPECT_EQ(console.Text().find("could not be started"), std::string::npos) << console.Text();
  // The next start of the session forgets the stop.
  s->state = kSessIdle;
  home->state = kGWIdle;
  SetGatewaySessionLauncher([](Session*) { return true; });
  ASSERT_TRUE(StartGatewayOnSession(FindDocGateway()));
  EXPECT_EQ(GatewayClientYield(s), 0);
  SetGatewaySessionLauncher(nullptr);
  ReleaseSessions();
}

TEST_F(HomeLink, TheStatusWindowFollowsItsSetting) {
  GatewayRec* home = Add("HomeGW", kGWLinkDoc, 55);
  Session owner;
  LoggedIn(&owner, kNTPerson);
  const unsigned char doc[] = "\x04" "Home";
  const unsigned char star[] = "\x01*";
  const unsigned char subject[] = "\x05" "Hello";

  // Setting 1: open while connected.
  home->config.statusWindow = 1;
  ASSERT_EQ(ShowHomeStatus(&owner, kNoticeConnecting, doc, star), 0);
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(gSent[0].code, 60);
  EXPECT_EQ(gSent[0].record[QVPOpenReply::kType], 17);
  EXPECT_EQ(QVPRec16(gSent[0].record.data(), QVPOpenReply::kObjectNumber), kStatusWindowObject);
  EXPECT_EQ(QVPRec16(gSent[0].record.data(), QVPOpenReply::kFormId), 87);
  EXPECT_EQ(QVPRec32(gSent[0].record.data(), QVPOpenReply::kRights), 0x15F00u);
  EXPECT_EQ(gSent[1].code, 8);
  EXPECT_EQ(QVPRec16(gSent[1].record.data(), QVPObjectData::kDataType), 20);
  EXPECT_NE(QVPRec16(gSent[1].record.data(), QVPObjectData::kLength) & 0x8000, 0);
  EXPECT_TRUE(StatusWindowOpen(&owner));
  // A "*" keeps the text shown; a new one replaces it.
  ASSERT_EQ(ShowHomeStatus(&owner, kNoticeWorking, star, subject), 0);
  const std::string fields(gSent.back().record.begin() + QVPObjectData::kBytes, gSent.back().record.end());
  EXPECT_NE(fields.find("Home"), std::string::npos);
  EXPECT_NE(fields.find("Hello"), std::string::npos);
  gSent.clear();
  ASSERT_EQ(ShowHomeStatus(&owner, 2, nullptr, nullptr), 0);
  ASSERT_FALSE(gSent.empty());
  EXPECT_EQ(gSent[0].code, 12);
  EXPECT_FALSE(StatusWindowOpen(&owner));

  // Setting 2: never shown.
  home->config.statusWindow = 2;
  gSent.clear();
  ASSERT_EQ(ShowHomeStatus(&owner, kNoticeConnecting, doc, star), 0);
  EXPECT_TRUE(gSent.empty());
  // Closing a desk window: the status window's id, else 1005.
  EXPECT_EQ(CloseDeskWindow(&owner, kStatusWindowObject), 0);
  EXPECT_EQ(CloseDeskWindow(&owner, 77), 1005);
}

TEST_F(HomeLink, AddressesWithTheSeparatorGoToTheInternetGateway) {
  struct Case {
    std::string text;
    uint16_t codePage;
    bool routed;
  };
  const Case cases[] = {
      {"pat@example.com", 1252, true},
      {"Pat Smith", 1252, false},
      {"@", 1252, true},
      {std::string("\x81\x40x", 3), 932, false},   // 0x40 is the trail byte of a double-byte character
      {std::string("\x81\x40@y", 4), 932, true},
      {std::string("\x81\x40x", 3), 1252, true},
  };
  for (const Case& c : cases) {
    ServerSysProfile().SetU16(SysProfile::kServerCodePage, c.codePage);
    unsigned char name[256];
    unsigned char address[201] = {};
    KLPStrSet(name, c.text);
    bool routed = false;
    EXPECT_EQ(RouteInternetAddress(&routed, address, name), c.routed) << c.text;
    EXPECT_EQ(routed, c.routed);
    if (c.routed) {
      EXPECT_EQ(P(address), c.text);
      EXPECT_EQ(P(name), "Internet");
    } else {
      EXPECT_EQ(P(name), c.text);
    }
  }
  // Form 80 names another separator and gateway; an empty separator routes nothing.
  const std::string form = Text(1006, "%") + Text(1003, "Net") + Short(1010, 3);
  ASSERT_EQ(LoadInternetSettings(80, reinterpret_cast<const uint8_t*>(form.data()), form.size()), 0);
  EXPECT_EQ(GetInternetOption(), 3);
  EXPECT_TRUE(IsInternetGateway(std::string("NET")));
  unsigned char name[256];
  unsigned char address[201];
  bool routed = false;
  KLPStrSet(name, "a%b");
  EXPECT_TRUE(RouteInternetAddress(&routed, address, name));
  EXPECT_EQ(P(name), "Net");
  const std::string empty = Text(1006, "");
  ASSERT_EQ(LoadInternetSettings(80, reinterpret_cast<const uint8_t*>(empty.data()), empty.size()), 0);
  KLPStrSet(name, "a@b");
  EXPECT_FALSE(RouteInternetAddress(&routed, address, name));
  // A damaged form keeps the fields before the damage.
  const std::string damaged = Short(1102, 1103) + std::string("\x04\x4E\x00\x09", 4);
  EXPECT_EQ(LoadInternetSettings(82, reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()), 1050);
  EXPECT_EQ(GetInternetOption2(), 1103);
}

TEST_F(HomeLink, MonitorLogRequestsGoWhereTheSettingsSendThem) {
  auto typed = [](uint16_t type, const std::string& text) {
    std::vector<uint8_t> d(2);
    std::memcpy(d.data(), &type, 2);
    if (type == 0) d.push_back(static_cast<uint8_t>(text.size()));
    d.insert(d.end(), text.begin(), text.end());
    if (type != 0) d.push_back(0);
    return d;
  };
  ConsoleCapture console;
  // 3000 goes nowhere until form 84 names the server log.
  auto d = typed(0, "first line");
  HandleMonitorLog(3000, d.data(), static_cast<uint32_t>(d.size()));
  EXPECT_FALSE(console.Contains("first line"));
  const std::string form = Short(2004, kGWLogServer);
  ASSERT_EQ(ReloadGatewayLogSettings(reinterpret_cast<const uint8_t*>(form.data()), form.size()), 0);
  HandleMonitorLog(3000, d.data(), static_cast<uint32_t>(d.size()));
  EXPECT_TRUE(console.Contains("first line"));
  d = typed(100, "second line");
  HandleMonitorLog(3001, d.data(), static_cast<uint32_t>(d.size()));
  EXPECT_TRUE(console.Contains("second line"));
  // Unknown types, short records and a length byte past the record are handled safely.
  d = typed(5, "third line");
  HandleMonitorLog(3001, d.data(), static_cast<uint32_t>(d.size()));
  EXPECT_FALSE(console.Contains("third line"));
  const uint8_t shortRecord[] = {0, 0, 200, 'x'};
  HandleMonitorLog(3001, shortRecord, 1);
  HandleMonitorLog(3001, shortRecord, sizeof shortRecord);
  EXPECT_TRUE(console.Contains("x"));
  const uint8_t unterminated[] = {100, 0, 'a', 'b', 'c'};
  HandleMonitorLog(3001, unterminated, sizeof unterminated);
  EXPECT_TRUE(console.Contains("abc"));
}

TEST_F(HomeLink, TheMailServiceHearsOfAUsersMailThroughItsTarget) {
  // No target: nothing posted.
  EXPECT_FALSE(NotifyMailService(11, 0, 42));
  Session voice;
  LoggedIn(&voice, kNTPerson, 11);
  voice.userId = 9;
  ASSERT_EQ(SessionTableAdd(&voice), 0);
  NoteServiceLogin(&voice, 0);  // without client flag bit 0 it is no target
  EXPECT_EQ(GetGatewaySecondTarget(), nullptr);
  NoteServiceLogin(&voice, 1);
  EXPECT_EQ(GetGatewaySecondTarget(), &voice);
  EXPECT_FALSE(NotifyMailService(10, 0, 42));
  ASSERT_TRUE(NotifyMailService(11, 0xFFFF, 42));
  const Posted posted = TakePosted(&voice);
  EXPECT_EQ(posted.kind, 14u);
  EXPECT_EQ(posted.code, 8u);
  const uint8_t* r = posted.record.data();
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kObjectNumber), 0xFFFC);
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kDataType), 44);
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kIndex), 0xFFFF);
  EXPECT_EQ(QVPRec16(r, QVPObjectData::kLength), 0x8000 | 10);
  const uint8_t field[] = {0x03, 0xE9, 0, 6, 0, 14, 0, 0, 0, 42};
  EXPECT_EQ(std::memcmp(r + QVPObjectData::kBytes, field, sizeof field), 0);
  // A reader of his mail: the service hears of it only for a user with a voice field.
  Session reader;
  LoggedIn(&reader, kNTPerson);
  CR user;
  user.setNameType(kNTPerson);
  user.setCid(77);
  std::memcpy(reader.user, user.bytes(), kCRSize);
  TellVoiceServiceMailbox(reader, true);
  EXPECT_EQ(voice.eventQueue, nullptr) << "no voice field: nothing posted";
  const uint8_t voiceField[] = {0x04, 0xE7, 0, 7, 0, 0 /* text */, 4, '2', '0', '1', '5'};  // 1255
  std::memcpy(user.bytes() + CR::kVarData, voiceField, sizeof voiceField);
  user.setVarLen(static_cast<int16_t>(sizeof voiceField));
  std::memcpy(reader.user, user.bytes(), kCRSize);
  TellVoiceServiceMailbox(reader, true);
  const Posted none = TakePosted(&voice);
  EXPECT_EQ(QVPRec16(none.record.data(), QVPObjectData::kIndex), 0xFFFF);
  EXPECT_EQ(none.record[QVPObjectData::kBytes + 9], 77);
  TellVoiceServiceMailbox(reader, false);
  EXPECT_EQ(QVPRec16(TakePosted(&voice).record.data(), QVPObjectData::kIndex), 0);
  // A target that logged out is no target.
  voice.state = kSessIdle;
  EXPECT_FALSE(NotifyMailService(11, 0, 42));
  NoteServiceLogout(&voice);
  SessionTableClear();
}

// A due Internet gateway takes no session: the scheduler tells its service (the first
// target) to start, as an unsolicited control request 53 with operation 10, and plans the
// next run.
TEST_F(HomeLink, ADueInternetGatewayTellsItsServiceToStart) {
  std::vector<int32_t> started;
  static std::vector<int32_t>* gStartedHere = &started;
  GatewayStarter starter;
  starter.stillRunning = [](int32_t) { return false; };
  starter.start = [](int32_t i) {
    gStartedHere->push_back(i);
    return true;
  };
  SetGatewayStarter(starter);
  Session service;
  LoggedIn(&service, kNTPerson, 10);
  ASSERT_EQ(SessionTableAdd(&service), 0);
  NoteServiceLogin(&service, 1);
  GatewayRec* internet = Add("Internet", kGWLinkTCP, 31);
  internet->config.periodicCount = 1;
  internet->config.periodicUnit = 600;
  internet->nextRun = 1;
  gGatewayTrace = 1;
  ConsoleCapture console;
  RunGatewayScheduler();
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(console.Contains("GW: Start Internet service"));
  EXPECT_GT(internet->nextRun, 1u);
  const Posted posted = TakePosted(&service);
  EXPECT_EQ(posted.kind, 16u);
  EXPECT_EQ(posted.code, 53u);
  ASSERT_FALSE(posted.record.empty());
  EXPECT_EQ(QVPRec16(posted.record.data(), 0), 10);
  NoteServiceLogout(&service);
  SessionTableClear();
}

// A service that allows advice is told to disconnect (reply 38, reason 4) while its current
// object is in memory or a container of 501 items or more; one warned already, one that does
// not allow advice and one working in a smaller folder are left alone.
TEST_F(HomeLink, AServiceIsAdvisedToDisconnectFromAnObjectInMemoryOrACrowdedFolder) {
  InitTypeFlags();
  SetSessionSender([](Session*, int32_t code, uint8_t* record, int32_t length) -> KLErr {
    gSent.push_back({code, std::vector<uint8_t>(record, record + length)});
    return 0;
  });
  struct Case {
    uint16_t clientFlags;
    int32_t state;
    int16_t volume;
    uint16_t type;
    uint16_t items;
    bool advised;
  };
  const Case cases[] = {
      {0x0003, kSessLoggedIn, 32002, 17, 0, true},   // a memory form
      {0x0003, kSessLoggedIn, 32001, 15, 0, true},
      {0x0003, kSessLoggedIn, 1, 2, 501, true},      // a folder of 501 items
      {0x0003, kSessLoggedIn, 1, 2, 500, false},
      {0x0003, kSessLoggedIn, 1, 3, 600, false},     // no container: its header counts no items
      {0x0001, kSessLoggedIn, 32002, 17, 0, false},  // may not be advised
      {0x0002, kSessLoggedIn, 32002, 17, 0, false},  // no service
      {0x0003, kSessLogoutWarn, 32002, 17, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.volume << " type " << c.type << " items " << c.items);
    gSent.clear();
    Session service;
    LoggedIn(&service, kNTPerson, 10);
    service.state = c.state;
    service.clientFlags = c.clientFlags;
    OFR object;
    object.id.volume = c.volume;
    object.id.type = c.type;
    DirHeader header = OFRDirHeader(object);
    header.SetU16(DirHeader::kItemCount, c.items);
    SetOFRDirHeader(object, header);
    OCB current;
    current.ref = 12;
    current.ofr = &object;
    service.openList = &current;
    service.currentObject = 12;
    EXPECT_EQ(CheckServiceAdvice(&service), 0);
    ASSERT_EQ(gSent.size(), c.advised ? 1u : 0u);
    if (c.advised) {
      EXPECT_EQ(gSent[0].code, 38);
      EXPECT_EQ(QVPRec16(gSent[0].record.data(), 2), 4);
      EXPECT_EQ(service.state, kSessLogoutWarn);
    }
    service.openList = nullptr;
  }
  // A service that goes on working is advised again, and logged once.
  ConsoleCapture console;
  gSent.clear();
  Session service;
  LoggedIn(&service, kNTPerson, 10);
  service.clientFlags = 0x0003;
  OFR object;
  object.id.volume = 32002;
  object.id.type = 17;
  OCB current;
  current.ref = 12;
  current.ofr = &object;
  service.openList = &current;
  service.currentObject = 12;
  EXPECT_EQ(CheckServiceAdvice(&service), 0);
  service.state = kSessLoggedIn;
  EXPECT_EQ(CheckServiceAdvice(&service), 0);
  EXPECT_EQ(gSent.size(), 2u);
  const std::string text = console.Text();
  const size_t first = text.find("Advising service to disconnect.");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("Advising service to disconnect.", first + 1), std::string::npos) << text;
  service.openList = nullptr;
  ResetTypeFlags();
}

}  // namespace
