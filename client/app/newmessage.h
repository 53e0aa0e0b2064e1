// "Write a new message": the one entry point menus, toolbars, folder windows and mail
// addresses handed to the program call. Kept apart from the document's header so callers
// need no window headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

class CAppSession;

// The longest mailto URL a document keeps (characters, without the terminator).
inline constexpr size_t kMailtoMax = 1023;

// Makes a new message document on `session` (with the text of a mailto URL, or none) and
// sends its create request; the document opens when the server has made the message. 0;
// 1010 when the session is not logged in (reported); 6001 when the document cannot be made.
KLErr OpenNewMessage(CAppSession* session, const char* mailto);
// The same for a new object of another kind (22 a new document).
KLErr OpenNewDocument(CAppSession* session, uint8_t kind);
