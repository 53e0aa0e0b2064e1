// The chat window's form pane: the sounds box sets the chat's setting, a double click on a
// named participant opens the résumé, and the input line hands its keys to its host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/forms/tests/formwindow.h"
#include "client/windows/chatformpane.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "testing/ui_env.h"
#include "testing/x11_view.h"

namespace {

// Plays the pane's owner and records each call, so the tests can compare values, order and number
// of calls.
class ChatRecorder : public CChatFormOwner {
 public:
  void SetEnableSounds(int32_t enabled) override { sounds.push_back(enabled); }
  bool HasSession() override { return session; }
  void OpenParticipant(int32_t row, const unsigned char* name) override {
    // The name is length-prefixed; row 2 is recorded as "2:bob the diver".
    opened.push_back(std::to_string(row) + ":" + std::string(reinterpret_cast<const char*>(name + 1), name[0]));
  }
  void SetInputKeys(const uint8_t* keys, int32_t count) override { inputKeys.assign(keys, keys + count); }
  std::vector<int32_t> sounds;
  std::vector<std::string> opened;
  std::vector<uint8_t> inputKeys;
  bool session = true;
};

// The program's "Private Chat" template.
std::vector<uint8_t> PrivateChat() {
  // The bytes are copied while the handle is locked, so the result does not depend on the resource
  // afterwards. A failed lock gives an empty vector.
  KLHandle h = KLGetResource(KLFourCC("QVft"), kChatForm);
  KLHandleLock lock(h);
  return lock ? std::vector<uint8_t>(lock.bytes(), lock.bytes() + lock.size()) : std::vector<uint8_t>();
}

class ChatFormPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    pane_ = new CChatFormPane;
    window_ = std::make_unique<formtest::FormWindow>(PrivateChat(), 1, pane_);
    ASSERT_EQ(window_->status(), kNoErr);
    pane_->chat = &chat_;
    // Each first byte is the length, 13 for the last name. "\x03" stands in its own literal
    // because the 'a' of "ann" would otherwise be read as another hex digit.
    for (const char* name : {"\x03" "ann", "\x00", "\x0D" "bob the diver"}) {
      ASSERT_NE(pane_->AddRowPString(kChatParticipantsBox, -1, reinterpret_cast<const unsigned char*>(name)), nullptr);
    }
  }
  void TearDown() override {
    // The window and its pane go first, while the box classes are still registered.
    window_.reset();
    ClearClassRegistry();
  }
  // A double click on a participant's row, as the form reports it.
  void DoubleClickRow(int32_t row) {
    CBox* box = pane_->GetBoxPtr(kChatParticipantsBox, row, 1);
    ASSERT_NE(box, nullptr);
    // The box is made current before the double click is sent, following the order in which a real
    // click reaches the form.
    pane_->SetCurrentBox(box, kFormEventMouseGotFocus);
    pane_->SendFormEvent(box, kFormEventDoubleClick);
  }

  vell::testing::UiTestEnvironment env_;
  ChatRecorder chat_;
  CChatFormPane* pane_ = nullptr;  // the window's
  std::unique_ptr<formtest::FormWindow> window_;
};

TEST_F(ChatFormPaneTest, TheSoundsBoxSetsTheChatsSetting) {
  ASSERT_TRUE(window_->ClickBox(kChatSoundsBox));
  ASSERT_TRUE(window_->ClickBox(kChatSoundsBox));
  // Two clicks toggle the box on and off again, and each reports its new state.
  EXPECT_EQ(chat_.sounds, (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(window_->SavePng("chatformpane").empty());
  if (vell::testing::X11View x11; x11.running()) {
    EXPECT_TRUE(x11.Shows(window_->window()));
  }
}

TEST_F(ChatFormPaneTest, ADoubleClickOnANamedParticipantOpensTheResume) {
  DoubleClickRow(2);
  DoubleClickRow(1);  // an empty row
  chat_.session = false;
  DoubleClickRow(0);  // no session to ask
  // Rows count from 0. Only row 2 has both a name and a session, so one entry shows that the other
  // two double clicks were ignored.
  EXPECT_EQ(chat_.opened, std::vector<std::string>{"2:bob the diver"});
  EXPECT_TRUE(chat_.inputKeys.empty());
}

TEST_F(ChatFormPaneTest, TheInputLineHandsItsKeysToItsHost) {
  ASSERT_TRUE(window_->ClickBox(kChatSoundsBox));
  // Clicking another box must hand over no keys; they arrive only with the click on the input
  // line.
  EXPECT_TRUE(chat_.inputKeys.empty());
  ASSERT_TRUE(window_->ClickBox(kChatInputBox));
  EXPECT_EQ(chat_.inputKeys, (std::vector<uint8_t>{9, 13, 145, 27}));
}

}  // namespace
