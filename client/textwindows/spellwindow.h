// The spelling window (template 145 "Spell Checker"): the unknown word, the replacement,
// the suggestions, the Skip, Replace, Skip All, Replace All, Add Word and Send Now buttons
// and the option boxes. The checker owns it through its window link; the buttons' commands
// go to the checker's pane, which hands them to the checker first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/text/spellcheck.h"
#include "client/textwindows/texttoolwindow.h"

inline constexpr int32_t kSpellTemplate = 145;

class CSpellWindow;

// The form window that shows template 145.
class CSpellFormWindow : public CTextToolWindow {
 public:
  CSpellFormWindow(CSpellChecker* checker, CSpellWindow* link);
  // When the window goes first: the checker forgets its window and ends the check.
  ~CSpellFormWindow() override;
  // 515-528 and 4 go to the pane (its checker takes them); 257 takes the chosen suggestion
  // and replaces with it.
  int32_t DoCommand(int32_t command) override;
  int32_t BoxChanged(CBox* box) override;
  void Forget() { link_ = nullptr; }
  CSpellChecker* Checker() const { return checker_; }

 private:
  CSpellChecker* checker_;  // the checker that owns the link
  CSpellWindow* link_;      // null once the link has gone
};

// The spelling form: clicks and Return on the list take the suggestion.
class CSpellForm : public CTextToolForm {
 public:
  explicit CSpellForm(CSpellFormWindow* window) : CTextToolForm(window) {}
  void OnBoxDefault(int32_t x, int32_t y, CBox* box) override;
};

class CSpellWindow : public CSpellWindowLink {
 public:
  explicit CSpellWindow(CSpellChecker* checker) : checker_(checker) {}
  // Closes the form window when it is still open.
  ~CSpellWindow() override;
  // Opens template 145: 0, or the form window's error.
  int32_t Open();

  int32_t GetFieldText(int32_t id, char* buffer, int32_t size) override;
  void SetFieldText(int32_t id, const char* text, int32_t length) override;
  int32_t GetFieldNumber(int32_t id) override;
  void SetFieldNumber(int32_t id, int32_t value) override;
  void GetCurrentField(int32_t* id, int32_t* sub) override;
  void SetCurrentField(int32_t id, int32_t sub) override;
  void SetSuggestions(const std::vector<std::string>& rows) override;
  int32_t GetSelectedText(int32_t id, char* buffer, int32_t size) override;
  void BringForward() override;

  CSpellFormWindow* Window() const { return window_; }
  void WindowGone() { window_ = nullptr; }

 private:
  CSpellChecker* checker_;
  CSpellFormWindow* window_ = nullptr;  // owned through the window list; null once gone
};

// The checker's window maker: the opened window, or null.
CSpellWindowLink* OpenSpellWindow(CSpellChecker* checker);
