// The chat invitation document (object type 15): a form document on form 101 "Invitation to
// Chat" that names the chat and who invites; Accept (command 100) joins the chat and the
// invitation goes.
//
// The chats themselves, and the client extensions that run chats of their own kinds, are
// not built yet: whether the extension host knows an entry is asked through the session's
// chat list (SetChatEntryHook, appsession.h), and an extension's chat opens for the
// invitation through SetExtChatOpener. Without them only entry 0, the built-in chat, is
// known, and an extension's chat is logged and not opened.
#pragma once

#include <cstdint>

#include "client/app/formdoc.h"

inline constexpr int16_t kFormChatInvite = 101;
inline constexpr int32_t kCmdAcceptInvite = 100;

// Opens the chat of extension entry `entry` for the invitation object `objectId`: 0 or an error.
typedef int32_t (*ExtChatOpener)(CAppSession* session, int16_t objectId, int32_t entry);
void SetExtChatOpener(ExtChatOpener opener);

class CChatInviteDoc : public CFormDoc {
 public:
  explicit CChatInviteDoc(CAppSession* session) : CFormDoc(session) {}

  // The entry from the reply's word at byte 6 (refused with -1 when the host does not know
  // it); the sound of an invitation when the login asks for it; then form 101.
  int32_t IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) override;
  // Sub-type 25: the chat's name (byte 32) into box 1000, the inviter (byte 8) into box 5.
  void HandleFormData(uint8_t* record) override;
  // 100 accepts: the chat opens and the invitation goes.
  int32_t DoCommand(int32_t command) override;

  int32_t entry() const { return entry_; }
  const unsigned char* chatName() const { return chatName_; }

 private:
  int32_t entry_ = 0;
  unsigned char chatName_[24] = {};  // length-prefixed, at most 23 characters
};

void RegisterChatInvitations();
