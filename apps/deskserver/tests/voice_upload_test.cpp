// A voice message recorded in a message window and uploaded to deskserver started as a
// process: the window's voice pane records a tone from the input device (a synthetic source:
// there is no sound card), the stop attaches it as "VoiceMsg.wav" (request 27, then the forks
// in request 10 pieces), the server lists the new attachment, and fetching it back (request
// 22) brings the very bytes recorded, which play as the tone. The window is drawn to a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/deskserver/tests/mailbox_fill.h"
#include "apps/deskserver/tests/session_over_tcp.h"
#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/documents.h"
#include "client/app/folderobjwindow.h"
#include "client/app/formdoc.h"
#include "client/app/newmessage.h"
#include "client/app/newmsgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/voicepane.h"
#include "client/forms/formclasses.h"
#include "client/lists/mlitem.h"
#include "client/lists/slotarray.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/tests/listfixture.h"
#include "platform/sound.h"
#include "runtime/klsys.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

namespace vt = vell::testing;

class NoAlerts : public CAppServices {};

// The session's new message document, or null.
CNewMessageDoc* NewDoc(CAppSession* s) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* d = dynamic_cast<CNewMessageDoc*>(o)) return d;
  return nullptr;
}

// The index of the window's attachment named `name`, or -1.
int32_t AttachmentNamed(const CServerObjWindow* w, const char* name) {
  if (w->itemList == nullptr) return -1;
  for (int32_t i = 0; i < w->itemList->slotCount(); ++i) {
    const uint8_t* record = w->itemList->GetSlotPtr(i);
    if (record == nullptr) continue;
    const uint8_t n = std::min<uint8_t>(record[kItemRecordName], kItemRecordBytes - kItemRecordName - 1);
    if (std::string(reinterpret_cast<const char*>(record + kItemRecordName + 1), n) == name) return i;
  }
  return -1;
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class VoiceUploadOverTcp : public vt::SessionOverTcp {
 protected:
  void SetUp() override {
    SessionOverTcp::SetUp();
    Start();
    SetAppServices(&services_);
    listtest::SetUpLists();
    RegisterFormClasses();
    RegisterMessageDocuments();
    vell::platform::SetManualWavePace(true);
  }
  void TearDown() override {
    SessionOverTcp::TearDown();
    SetAppServices(nullptr);
    ClearCurrentSession();
    SetObjectWindowMaker(ObjWindowClass::kFormDoc, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kMessageDoc, nullptr);
    vell::platform::ResetSoundForTest();
  }

  vt::UiTestEnvironment env_;
  NoAlerts services_;
};

TEST_F(VoiceUploadOverTcp, ARecordingBecomesTheMessagesVoiceAttachmentOnTheServerAndComesBackWhole) {
  auto* s = Connect<CAppSession>(vt::kAdmin, vt::kPassword, 5802);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
  // A new message: made on the server (request 13), then opened into its window.
  ASSERT_EQ(OpenNewMessage(s, nullptr).code(), 0);
  CNewMessageDoc* doc = nullptr;
  ASSERT_TRUE(Pump([&] {
    doc = NewDoc(s);
    return doc != nullptr && doc->created && doc->frameWindow != nullptr;
  }));
  ASSERT_NE(doc->attributes & kAttrVoiceAllowed, 0u) << "the server lets its messages take voice";
  EXPECT_EQ(AttachmentNamed(doc, "VoiceMsg.wav"), -1);

  // "Insert Voice": the pane along the bottom, with a record button. A message not yet sent
  // records (its state says so, as its item flags do); once sent, it would not.
  ASSERT_EQ(doc->DoCommand(kCmdMakeVoicePane), 1);
  CVoicePane* pane = doc->voicePane;
  ASSERT_NE(pane, nullptr);
  CVoicePanePlayer* player = pane->player.get();
  ASSERT_EQ(player->recordAllowed, 1);
  ASSERT_EQ(player->CanRecord(), 1);

  // Two seconds of a tone spoken into the input device.
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) {
    const int phase = static_cast<int>(i % 40);
    tone[i] = static_cast<int16_t>((phase < 20 ? phase : 40 - phase) * 400 - 4000);  // a 200 Hz triangle
  }
  vell::platform::SetWaveInputSamples(tone);
  const RECT record = player->layout.buttons[kVoiceRecord];
  POINT at = Centre(record);
  // A press of the record button as a hand makes it: down, a moment, up.
  const auto press = [&]() {
    return vt::InputScript().Press(vt::ClientPoint(pane->hwnd, at.x, at.y)).Wait(60).Release().Play();
  };
  // Over the record button: the control cursor (and its tip, "Record").
  pane->AdjustCursor(at);
  EXPECT_EQ(KLCurrentCursorNumber(), 132);
  ASSERT_TRUE(press());
  ASSERT_TRUE(player->recording);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(vell::platform::FillWaveInputBuffers(1), 1);
    vt::PumpPending();
  }
  (void)pane->DoCommand(kCmdVoiceTick);
  EXPECT_GT(player->level, 0);
  pane->InvalidateAll();
  vt::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string dir = base != nullptr ? base : "/tmp";
  EXPECT_TRUE(vt::SaveWindowPng(doc->GetDocWindow()->hwnd, dir + "/voice-recording.png"));

  // The second press stops: the recording is attached and uploaded.
  ASSERT_TRUE(press());
  ASSERT_FALSE(player->recording);
  const size_t recorded = player->total;
  EXPECT_EQ(recorded, 31u * 256 + 256) << "every sample kept, the last block padded";
  const std::vector<uint8_t> sound(player->stored.begin(), player->stored.begin() + static_cast<std::ptrdiff_t>(recorded));
  EXPECT_EQ(player->recordedLength, 0u) << "attached once";
  EXPECT_EQ(pane->uploadBusy, 1);
  EXPECT_EQ(doc->busyCount, 1) << "the window counts its running upload (sending and closing wait for it)";
  ASSERT_TRUE(Pump([&] { return pane->uploadBusy == 0 && s->transferCount == 0; }));
  EXPECT_EQ(doc->busyCount, 0);
  int32_t index = -1;
  ASSERT_TRUE(Pump([&] { return (index = AttachmentNamed(doc, "VoiceMsg.wav")) >= 0; }));
  EXPECT_EQ(IsVoiceAttachment(doc, index), 1);
  // A second stop attaches nothing more.
  pane->AttachRecording(1);
  EXPECT_EQ(pane->uploadBusy, 0);

  // Fetched back from the server: the same sound, after the WAV header the upload wrote.
  ASSERT_EQ(pane->LoadVoiceAttachment(index, 0), 1);
  ASSERT_TRUE(Pump([&] { return pane->download == nullptr && player->allLoaded; }));
  ASSERT_EQ(player->loaded, recorded);
  EXPECT_EQ(player->format.sampleRate, 8000u);
  EXPECT_EQ(std::vector<uint8_t>(player->stored.begin(), player->stored.begin() + static_cast<std::ptrdiff_t>(recorded)),
            sound);
  ASSERT_EQ(player->Play(), 0);
  for (int i = 0; i < 20 && !player->finished; ++i) {
    vell::platform::FinishWaveBuffers();
    vt::PumpPending();
  }
  std::vector<uint8_t> heard;
  for (const auto& c : vell::platform::TakeCapturedSounds()) heard.insert(heard.end(), c.samples.begin(), c.samples.end());
  ASSERT_GE(heard.size(), 2u * 15656);
  int worst = 0;
  for (size_t i = 100; i < 15656; ++i) {
    worst = std::max(worst, std::abs(static_cast<int16_t>(heard[2 * i] | heard[2 * i + 1] << 8) - tone[i]));
  }
  EXPECT_LT(worst, 1200) << "the tone comes back through the codec";
  player->Stop(1);
  pane->InvalidateAll();
  vt::PumpPending();
  EXPECT_TRUE(vt::SaveWindowPng(doc->GetDocWindow()->hwnd, dir + "/voice-uploaded.png"));
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
}

}  // namespace
