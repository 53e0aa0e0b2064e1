// CCommander: the command-handler base of every view, pane, window and the application,
// with its next-handler chain; CApplication: the application base with the message loop,
// its idle credit, the posted-command queue and command dispatch.
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"
#include "protocol/qvp_globals.h"

class CKLMenuBar;

struct TextStyleRec {
  int16_t font;
  uint8_t face;
  int16_t size;
  uint32_t color;
};

class CCommander : public CPropertyRoot {
 public:
  // A dying target hands the target role to the application, so no command reaches it.
  ~CCommander() override;
  virtual void UpdateMenus();
  // Non-zero when taken. The base handles the text-style commands and passes the rest on.
  virtual int32_t DoCommand(int32_t command);
  virtual int32_t DoKey(int32_t character, int32_t key);
  virtual void ResignTarget() {}
  virtual void BecomeTarget() {}
  virtual int32_t Idle() { return 0; }
  virtual void SetTextStyle(int32_t mode, const TextStyleRec& style);
  virtual int32_t FindText(const char* /*text*/, int32_t /*flag*/) { return -1; }
  virtual void Reserved() {}
  // Enables the menus of the style, size, colour and font commands and checks the style's
  // face, size, font and colour items, on the menu bar and in the toolbars' command-state
  // table, which also keeps the style's size and colour; the colour goes into the menu
  // bar's state word.
  virtual void EnableStdCommands(TextStyleRec style);
  virtual int32_t CanBeTarget() { return 0; }

  void SetNextHandler(CCommander* next) { next_ = next; }
  CCommander* NextHandler() const { return next_; }
  int32_t NextDoCommand(int32_t command) { return next_ != nullptr ? next_->DoCommand(command) : 0; }
  // Runs the object's own DoCommand with the chain cut for the call.
  int32_t DoCommandHere(int32_t command);
  bool IsTarget() const;

 private:
  CCommander* next_ = nullptr;  // not owned
};

class CRegisteredToolbar;

class CApplication : public CCommander {
 public:
  // Command 133 closes the splash window; the rest goes to the base.
  int32_t DoCommand(int32_t command) override;
  // The window menu and the commands 1, 8 and 149, then the chain.
  void UpdateMenus() override;
  // Runs the queue, the half-second periodic step and the target's idle work. Answers 0.
  int32_t Idle() override;
  // Called about every half second from Idle; the base answers 60.
  virtual int32_t PeriodicTask();
  virtual void SetStatusText(int32_t /*field*/, const char* /*text*/) {}
  // The toolbar registry (client/objects/toolbarregistry.h), which deskclient's application
  // keeps: true when the entry was taken (the application owns it then); the base keeps none
  // and answers false (the caller still owns it).
  virtual bool RegisterToolbar(CRegisteredToolbar* /*toolbar*/) { return false; }
  // Unlinks and destroys the entry of the key; nothing when none has it.
  virtual void RemoveKeyedEntry(intptr_t /*key*/) {}
};

// Program-wide state.
extern CApplication* gApplication;
extern CCommander* gTarget;
extern CKLMenuBar* gMenuBar;
// The message loop's idle credit is the protocol stack's (IdleCredit): the session layer
// refills it whenever traffic flows, so the loop keeps polling the links instead of waiting
// for the next message while data comes and goes.
extern int32_t& gIdleCredit;
inline constexpr int32_t kCommandQueueSize = 256;

// Whether an object is one of the open windows or a view inside one; installed by the
// window layer. Without one, every object counts as closed.
typedef int32_t (*WindowObjectOpenProc)(const CPropertyRoot* object);
void SetWindowObjectOpenProc(WindowObjectOpenProc proc);
int32_t IsWindowObjectOpen(const CPropertyRoot* object);

// Queue a command for the current target's chain or for one object. 0, or -1 with a line
// to the console when 255 commands already wait (the command is not queued).
int32_t PostAppCommand(int32_t command, int32_t parameter);
int32_t PostObjectCommand(CCommander* target, int32_t command, int32_t parameter);
// Runs every queued command, also those posted while it runs.
void ProcessCommandQueue();
// The menus (and the command-state table) made current for the target (the application
// without one): every item disabled, then the target's UpdateMenus.
void RefreshMenuStates();
int32_t CommandQueueCount();
// The parameter of the queued command being run, 0 otherwise.
int32_t CurrentCommandParameter();
int32_t CurrentCommand();
// Routes one command to the current target after the menu check. The handler's result.
int32_t DispatchCommand(int32_t command);

// The message loop: returns when the quit message arrives. While gIdleCredit is above 0
// it polls (calling the application's Idle when nothing waits) instead of blocking.
void RunMessageLoop(CApplication* application);

// Resets the program-wide state (tests).
void ResetCommandState();
