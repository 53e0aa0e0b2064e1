// Text panes in a window for tests: an MDI frame with one document window whose status bar
// is a captured text, panes made inside it, and helpers that type and click through the
// window system (posted characters, injected keys and mouse).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/objects/globalprefs.h"
#include "client/objects/wind.h"
#include "client/text/textpane.h"
#include "testing/ui_env.h"

// A document window whose status bar is a captured text per field.
class CStatusWind : public CWind {
 public:
  int32_t SetStatusText(int32_t field, const char* text) override {
    status[field] = text != nullptr ? text : "";
    return 1;
  }
  std::map<int32_t, std::string> status;
};

// A pane that counts its notifications (what a message body would pass on).
class CCountingPane : public CTextPane {
 public:
  using CTextPane::CTextPane;
  int32_t TextInserted(int32_t offset, const uint8_t* text, int32_t length) override {
    inserted.emplace_back(offset, std::string(reinterpret_cast<const char*>(text), text != nullptr ? size_t(length) : 0));
    return 1;
  }
  void TextDeleted(int32_t offset, int32_t length) override { deleted.emplace_back(offset, length); }
  std::vector<std::pair<int32_t, std::string>> inserted;
  std::vector<std::pair<int32_t, int32_t>> deleted;
};

// A 24-bit bitmap file of the size, every pixel 0x404040.
std::vector<uint8_t> GreyBitmap(int32_t width, int32_t height);
// The bytes as lower-case hex digits (RTF picture data).
std::string HexOf(const std::vector<uint8_t>& bytes);

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A pane at rect (window coordinates), made and given the keyboard.
  CCountingPane* NewPane(RECT rect = RECT{0, 0, 400, 300}, bool editable = true, CGlobalPrefs* prefs = nullptr);
  // Posts the characters to the pane's window, then runs the queue.
  void Type(CTextPane* pane, const std::string& text);
  // A key-down (and its character, as the keyboard would make one) sent to the pane.
  void Key(CTextPane* pane, int virtualKey, bool shift = false, bool ctrl = false);
  // A left click at a pane point (client coordinates), through injected input.
  void ClickAt(CTextPane* pane, POINT point, bool shift = false);
  // Inserts plain text at the end without undo.
  void Fill(CTextPane* pane, const std::string& text);
  static std::string TextOf(const CTextPane* pane) { return pane->Text(); }

  vell::testing::UiTestEnvironment env_;
  CMdiFrame* frame_ = nullptr;
  CStatusWind* window_ = nullptr;
};
