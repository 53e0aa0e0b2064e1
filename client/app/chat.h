// Chats (server object type 14): the client's own chat window, CChat, with its participant
// list, input line and transcript; and the extension chat, CExtChat, whose content a client
// extension draws while the client carries its data to and from the server.
//
// Ownership: both are server-object windows of their session (deleted by its idle pass after
// ScheduleDelete, or with the session). The chat's form pane, split bar and transcript are
// views of its document window; the extension chat owns its extension instance.
#pragma once

#include <cstdint>

#include "client/app/cxwindow.h"
#include "client/app/serverobjwindow.h"
#include "client/windows/chatformpane.h"

class CTextPane;

// Chat events (object data of kind 22, byte 8) and the sounds they play.
enum : uint16_t { kChatEventMessage = 0, kChatEventJoined = 1, kChatEventLeft = 2 };
inline constexpr int32_t kSoundChatJoined = 130;
inline constexpr int32_t kSoundChatLeft = 131;
inline constexpr int32_t kSoundChatMessage = 133;
// The transcript's cap: past it the oldest characters go before the next line.
inline constexpr int32_t kTranscriptMax = 32000;
inline constexpr int32_t kTranscriptTrim = 5000;
// The longest text of one line sent (request 58) and one line shown.
inline constexpr int32_t kChatSendMax = 231;
inline constexpr int32_t kChatLineMax = 299;
// The server version from which extension chats send their data.
inline constexpr uint16_t kVersionExtensionChat = 3340;
// "Sorry, that user does not have this type of Chat plugin."
inline constexpr int32_t kErrNoChatPlugin = 4062;
inline constexpr int32_t kViewChatTranscript = 2002;
inline constexpr int32_t kViewChatSplitBar = 2001;

class CChat : public CServerObjWindow, public CChatFormOwner {
 public:
  explicit CChat(CAppSession* session);
  ~CChat() override;

  // Builds the window: its title, the chat form 129, the transcript and the split bar. 0 or
  // the code that refuses the object.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  using CServerObjWindow::OnOpenReply;
  // Kinds 22 (a line) and 23 (a participant); the rest as the base.
  void OnObjectData(uint8_t* record) override;
  // 152 sends the input line, 174 asks whom to invite.
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  // A user picked in the list of those logged in: request 34 (the list, the user's row).
  void InviteFromList(const unsigned char* name, int32_t listObjectId, int32_t entryIndex, int32_t mode,
                      int32_t entryKind, int32_t hasExtension) override;
  void ClearViews() override;

  // ---- CChatFormOwner ----
  void SetEnableSounds(int32_t enabled) override { soundsOn = enabled != 0; }
  bool HasSession() override;
  void OpenParticipant(int32_t row, const unsigned char* name) override;
  void SetInputKeys(const uint8_t* keys, int32_t count) override;

  // The transcript's text (tests, and what a person reads).
  std::string TranscriptText() const;

  CChatFormPane* chatForm = nullptr;  // views of the document window
  CTextPane* transcript = nullptr;
  bool hold = false;          // new lines do not scroll the transcript
  bool skipJoinSound = true;  // the user's own arrival is silent
  bool soundsOn = false;

  // Adds one line to the transcript: the name in bold, the suffix, the text (may be empty).
  void AddLine(const unsigned char* name, const unsigned char* suffix, const uint8_t* text, int32_t length);

 private:
  void ChatLine(const uint8_t* record);
  void Participant(const uint8_t* record);
  void Send();
  // Makes the input line current, ready for typing.
  void ShowInputLine();
};

class CExtChat : public CExtensionWindow {
 public:
  explicit CExtChat(CAppSession* session);

  // Replies 7, 63 and 68: the chat's id (the reply's word at byte 6, its chat type) and the
  // extension's instance. 1212 for another code; -1 when no extension takes the type.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  using CServerObjWindow::OnOpenReply;
  // Kinds 22, 23 and 6 go to the extension; the rest as the extension window.
  void OnObjectData(uint8_t* record) override;
  // A user picked for an invitation: 4062 when the user lacks the chat's extension.
  void InviteFromList(const unsigned char* name, int32_t listObjectId, int32_t entryIndex, int32_t mode,
                      int32_t entryKind, int32_t hasExtension) override;

  // ---- The extension's calls ----
  // Sub-code 58: the chat's data to the server (request 9 pieces for an extension with
  // capability 0x80, else request 58 text). 5005 when it cannot go.
  CXResult SendData(uint16_t kind, const void* data, uint32_t length, uint32_t datum, uint32_t flag) override;
  CXResult InviteChat() override;
  CXResult OpenDirectory(uint16_t kind) override;

  uint16_t chatId = 0;
  uint16_t handedOn = 0;  // data blocks handed to the extension
  bool skipJoinSound = true;
  bool soundsAllowed = false;
};

