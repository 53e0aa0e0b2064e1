// The channel between the processes of one desktop: each process listens on a datagram
// socket named after the desktop and its process id (Linux abstract socket names, so no file
// is left behind), and other processes post messages, send messages and answer sends through
// it. Only datagrams from processes of the same user are taken; each is a fixed 56-byte
// record read field by field.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/types.h"

namespace vell::user {

// kPost, kSend and kReply carry window messages. kInput carries one raw input event, which
// enters the receiver's input stream as the keyboard and mouse do (routed to the focus or the
// window under the point when the receiver takes it): `message` is the message it becomes
// (WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP, WM_MOUSEWHEEL, WM_KEYDOWN, WM_KEYUP), `wparam` the
// virtual key or the wheel distance, `lparam` the screen point (x in the low 32 bits, y in the
// high, both signed). kQuery asks the receiver's window thread a question (`message` names
// it, `request` numbers the answer; see platform/user/window_tree.h). kData is a post that
// carries bytes after the record (at most kLinkDataMax): the receiver keeps them and posts
// the message with the bytes' id as its lParam (TakeRemoteData).
enum class LinkKind : uint16_t { kPost = 1, kSend = 2, kReply = 3, kInput = 4, kQuery = 5, kData = 6 };
constexpr size_t kLinkDataMax = 4096;

struct LinkPacket {
  LinkKind kind = LinkKind::kPost;
  uint32_t hwnd = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  uint64_t lparam = 0;
  uint64_t request = 0;
  int32_t sender = 0;  // process id; the receiver uses the kernel's credentials instead
  uint32_t error = 0;
  int64_t result = 0;
};

constexpr size_t kLinkPacketSize = 56;
void EncodeLinkPacket(const LinkPacket& p, uint8_t out[kLinkPacketSize]);
// False for a record of the wrong size, magic, version or kind (only kData records are
// followed by bytes, at most kLinkDataMax).
bool DecodeLinkPacket(const uint8_t* data, size_t size, LinkPacket* p);

// Posts `message` to a window of this desktop (of this process or another) with a copy of
// `size` bytes (at most kLinkDataMax): the window gets the message with wParam as given and
// lParam the id under which TakeRemoteData hands the bytes out once. False when the window is
// gone or the bytes are too many; the receiving process's filter may still refuse it.
bool PostMessageWithData(HWND hwnd, uint32_t message, uint64_t wparam, const void* data, size_t size);
// The bytes that came with a message posted by PostMessageWithData: true once per id. The
// receiver keeps at most 32 not yet taken (the oldest go first).
bool TakeRemoteData(uint64_t id, std::string* out);
// Keeps bytes for TakeRemoteData: their id (never 0).
uint64_t KeepRemoteData(std::string bytes);
// Sends a kData record with its bytes to process `pid`.
bool SendLinkData(int32_t pid, const LinkPacket& packet, const void* data, size_t size);

// Decides which messages other processes may post or send to this process's windows
// (a program that only takes one command from its second instance, say). Null (the default)
// takes every message. A refused send is answered 0 with ERROR_ACCESS_DENIED. Input events
// and queries are shown to the filter too, with the message they carry.
typedef bool (*RemoteMessageFilter)(uint32_t message, uint64_t wparam, uint64_t lparam);
void SetRemoteMessageFilter(RemoteMessageFilter filter);

// Starts this process's listener for the desktop `id` (once; later calls answer whether it
// runs). Packets are handed to DeliverRemotePost / DeliverRemoteSend / DeliverRemoteReply.
bool StartDesktopLink(uint64_t desktop_id);
// Sends a packet to process `pid`; false when nobody listens there (the process has gone).
bool SendLinkPacket(int32_t pid, const LinkPacket& packet);
// Sends a packet to process `pid` of the desktop `desktop_id` from a socket of its own, without
// this process listening on any desktop (a tool or test that drives programs on several
// desktops). Answers cannot come back this way.
bool SendLinkPacketTo(uint64_t desktop_id, int32_t pid, const LinkPacket& packet);

}  // namespace vell::user
