// Find and replace over text panes: one find window for the whole program, the pane it
// serves (the text pane that last became the target), the most-recent lists of find and
// replace strings, the search options, and the search, replace and replace-all steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/geometry.h"

class CTextPane;

// A pane's search state.
struct FindState {
  int32_t searchPosition = -1;
  int32_t wrapStop = -1;
  bool wrapped = false;
  bool currentMatch = false;
};

// The search options (settings 2092, 2094, 2095, 2096).
struct FindOptions {
  int32_t leading = 0;
  int32_t wholeWords = 0;
  int32_t ignoreCase = 0;
  int32_t ignoreQuoted = 1;
  int32_t ignoreAddresses = 1;
};

// Items of the find window.
enum : int32_t { kFindTextBox = 1000, kReplaceTextBox = 1001, kFindStatusBox = 1008 };
inline constexpr int32_t kFindTemplate = 313;
inline constexpr int32_t kReplaceTemplate = 312;

// The find window (form templates 313 Find and 312 Replace); the form-based window
// implements it. The program keeps one.
class CFindWindowLink {
 public:
  virtual ~CFindWindowLink() = default;
  virtual int32_t TemplateId() = 0;
  // The box's text into buffer; with size 0 or less its size. The length.
  virtual int32_t GetBoxText(int32_t box, char* buffer, int32_t size) = 0;
  // length, or -1 when the box refuses it.
  virtual int32_t SetBoxText(int32_t box, const char* text, int32_t length) = 0;
  virtual int32_t GetOptions(FindOptions* out) = 0;
  virtual void SetOptions(const FindOptions& options) = 0;
  virtual void SetChoices(int32_t box, const std::vector<std::string>& strings) = 0;
  // Closes and deletes the window (its destruction calls FindWindowGone).
  virtual void CloseWindow() = 0;
  // Moves the window off a rectangle of the screen (the match just selected) when it lies
  // over it, below the rectangle when the screen has room there, else above it.
  virtual void KeepClearOf(const RECT& /*screen*/) {}
};
// Opens a find window with a template; null when it cannot be made.
typedef CFindWindowLink* (*FindWindowMaker)(int32_t templateId);
void SetFindWindowMaker(FindWindowMaker maker);
// The find window tells that it goes (saves the options, forgets it).
void FindWindowGone(CFindWindowLink* window);

// The pane the find window serves; a pane registers itself when it becomes the target.
void SetFindTarget(CTextPane* pane);
CTextPane* FindTarget();
void ForgetFindTarget(CTextPane* pane);
CFindWindowLink* TheFindWindow();

// 1 when a new window was opened.
int32_t OpenFindWindow(CTextPane* pane, int32_t templateId);
void CloseFindWindow();
// The next match in direction (0 forward, 1 backward): its offset, or -1 ("None found.").
int32_t FindNext(CTextPane* pane, bool select, int32_t direction);
void ReplaceCurrent(CTextPane* pane, int32_t direction);
// Replaces every match as one undoable step. The count.
int32_t ReplaceAll(CTextPane* pane);
// 1 when there is something to search for.
int32_t ReadFindWindow(CTextPane* pane);
void StartFind(CTextPane* pane, int32_t templateId);
void ResetFind(CTextPane* pane);
// The first match of text in [from, limit) (backward: the last one starting in
// [limit, from)), confirmed by the pane's match check; -1 when none.
int32_t Search(CTextPane* pane, const uint8_t* text, int32_t length, int32_t from, int32_t limit, bool backward);
// Replaces a range through the pane's editing operations, undoable.
int32_t ReplaceText(CTextPane* pane, int32_t start, int32_t length, const uint8_t* replacement,
                    int32_t replacementLength);
void PushRecent(std::vector<std::string>* list, const char* text, int32_t length);
std::vector<std::string>& FindStrings();
std::vector<std::string>& ReplaceStrings();
FindOptions& CurrentFindOptions();
int32_t LastFindDirection();
void SaveFindOptions();
void LoadFindOptions();
// The case mapping of the search (code page 1252).
uint8_t FoldCase(uint8_t c);
// Forgets the window, the target, the strings and the options (tests).
void ResetFindForTests();
