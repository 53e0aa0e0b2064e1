// CFindWindow: the program's one find window (template 313 "Find" or 312 "Replace"). The
// find and replace facility of the text engine takes its texts and options from it and
// hands it the commands of its buttons; the window sends those to the pane it serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/text/findreplace.h"
#include "client/textwindows/texttoolwindow.h"

// Option boxes of the find window.
enum : int32_t { kFindWholeWords = 1003, kFindMatchCase = 1005, kFindIgnoreQuoted = 1006, kFindIgnoreAddresses = 1007 };

class CFindWindow : public CTextToolWindow, public CFindWindowLink {
 public:
  explicit CFindWindow(int32_t templateId) : CTextToolWindow(nullptr), templateId_(templateId) {}
  // Tells the find facility that the window goes (it saves the options) and brings the
  // served pane's window forward.
  ~CFindWindow() override;

  int32_t TemplateId() override { return templateId_; }
  int32_t GetBoxText(int32_t box, char* buffer, int32_t size) override;
  int32_t SetBoxText(int32_t box, const char* text, int32_t length) override;
  // 1, or 0 without a form.
  int32_t GetOptions(FindOptions* out) override;
  void SetOptions(const FindOptions& options) override;
  // The strings joined with ";" become the choices of box 1000 or 1001; its value 0.
  void SetChoices(int32_t box, const std::vector<std::string>& strings) override;
  void CloseWindow() override { Close(); }
  void KeepClearOf(const RECT& screen) override;

  // 145, 146, 522, 524, 525 and 527 go to the served pane; the rest to the window.
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

 private:
  int32_t templateId_;
};

// The find facility's window maker: opens template 313 or 312; null when it cannot.
CFindWindowLink* OpenFindWindowForm(int32_t templateId);
