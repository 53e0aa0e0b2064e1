// The form pane of the private chat window: the controls of form 'QVft' 129 ("Private
// Chat"), forwarding three of the form's events to the chat window that owns it.
#pragma once

#include <cstdint>

#include "client/forms/form.h"

inline constexpr int32_t kChatForm = 129;
enum : int32_t {
  kChatInputBox = 21,
  kChatParticipantsBox = 29,
  kChatInviteBox = 30,
  kChatSoundsBox = 31,
  kChatSendBox = 1001,
};
enum : int32_t { kCmdChatInvite = 174, kCmdChatSend = 152 };
// The longest participant name a row holds.
inline constexpr int32_t kChatParticipantMax = 79;
// The keys the input line hands its host (Tab, Return, Enter on the keypad, Escape).
inline constexpr uint8_t kChatInputKeys[4] = {9, 13, 145, 27};

// What the pane needs of the private chat window (the client application's; tests give
// their own).
class CChatFormOwner {
 public:
  virtual ~CChatFormOwner() = default;
  // The "Enable sounds" setting.
  virtual void SetEnableSounds(int32_t enabled) = 0;
  // Whether the chat still has a session to ask.
  virtual bool HasSession() = 0;
  // Opens a participant's résumé through the session: the chat's object id, the row and
  // the name (a KLStr255).
  virtual void OpenParticipant(int32_t row, const unsigned char* name) = 0;
  // The keys the input line's host takes for itself while the line is current.
  virtual void SetInputKeys(const uint8_t* keys, int32_t count) = 0;
};

class CChatFormPane : public CForm {
 public:
  // Box 31's value becomes the owner's sound setting; other boxes answer as the form does.
  int32_t OnBoxAction(CBox* box) override;
  // A double click on a named participant opens the résumé; the input line becoming
  // current hands its keys to the host.
  void OnFormEvent(CBox* box, const FormEventRecord& record) override;

  CChatFormOwner* chat = nullptr;  // the owning chat window; set after construction
};
