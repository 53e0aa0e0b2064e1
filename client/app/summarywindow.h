// The summarize window: "Summarize Selected Messages" writes the contents of every selected
// item of a list, one after the other, into one styled text window. Each item is opened
// when no window shows it yet, its contents awaited, its views written into the window's
// text, and the window opened for it closed again; an item already open stays open.
//
// Ownership: the window belongs to the window layer (closed by the user like any window).
// The per-item action the list's walk applies belongs to the walk; window and action
// forget each other when either goes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/listwin/listdispatch.h"
#include "client/objects/textsink.h"
#include "client/text/styles.h"
#include "client/windows/formwind.h"
#include "runtime/klerr.h"

class CAppSession;
class CServerObjWindow;
class CSummaryAction;
class CTextPane;

// The window's view number, its text pane's, and its texts (string list 164: 1 "Summary of ",
// 2 "Summarize Complete.").
inline constexpr int32_t kSummaryView = 31999;
inline constexpr int32_t kSummaryTextPane = 2;
inline constexpr int32_t kStrListSummary = 164;
// The text could not be inserted (a document that cannot be made is kSrvErrNoMemory).
inline constexpr int32_t kErrSummaryWrite = 4103;
// The longest wait for an item's contents, in ticks.
inline constexpr uint32_t kSummaryFillTicks = 3600;
// Commands: Stop, open the home folder, a new message.
inline constexpr int32_t kCmdSummaryStop = 362;
inline constexpr int32_t kCmdSummaryHome = 196;

class CSummaryWindow : public CTBWind, public CTextSink {
 public:
  // Opens the window titled "Summary of " and the list's name (a KLStr255) for `total`
  // items, its text pane filling it above the status bar: the window, or null with *error
  // 1002 when the text pane cannot be made, 6001 without memory, or the window's error.
  static CSummaryWindow* Open(CAppSession* session, const unsigned char* listName, int32_t total, KLErr* error);
  ~CSummaryWindow() override;

  // ---- The text output stream ----
  // Nothing for a length of 0; else the bytes go at the end of the text in the current
  // style: 0, or 4103 when they could not be inserted.
  KLErr Write(const uint8_t* bytes, int32_t length);
  KLErr WriteLineEnd();
  // Lays the text out: 0, or 4103 without a text pane.
  KLErr EndOutput();
  // CTextSink: the views' text in the attributes they were shown in; a word break is a tab.
  int32_t AddText(const char* text, int32_t length) override;
  int32_t EndLine() override;
  int32_t WordBreak() override;

  // Writes one item's window: its title as the status message, the progress, each view's
  // text, the end of output and a redraw. 0, or the first write failure.
  KLErr WriteItem(CServerObjWindow* item);
  // The run is over: selection and scroll reset, progress 0, "Summarize Complete.".
  void Finish();

  // 362 stops after the current item, 196 opens the home folder, 2 and 168 a new message;
  // only while the session is alive. Others go to the window.
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  CTextPane* text = nullptr;  // a subview: owned through the view tree
  int32_t written = 0;
  int32_t total = 0;
  int32_t progress = 0;
  bool cancelled = false;
  bool running = false;
  std::string statusMessage;
  CharFormat style{};
  int32_t sessionSerial = 0;
  CSummaryAction* action = nullptr;  // the running walk's action, not owned

 private:
  void SetStatus(const std::string& message, int32_t percent);
  CAppSession* LiveSession() const;
};

// The per-item action of command 199: opens the item when no window shows it (through
// PrintItem), waits at most 3600 ticks for its contents (Ctrl+Break ends the wait), writes
// it, and closes what it opened. Answers 3, or stops the walk once Stop was pressed or the
// window went.
class CSummaryAction : public CItemSummary {
 public:
  CSummaryAction(CAppSession* session, CServerObjWindow* parent, CSummaryWindow* summary);
  ~CSummaryAction() override;
  int32_t Apply(const MLItem& item) override;
  void Finish() override;

  CSummaryWindow* window;  // not owned; null once it closed

 private:
  CAppSession* session_;     // not owned
  CServerObjWindow* parent_;  // not owned
};
