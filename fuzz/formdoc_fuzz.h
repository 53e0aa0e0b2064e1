// What the form document targets share: the window layer, the forms engine and the session
// layer started once, with a client session that never connects (whatever the document
// sends fails at the link), dialogs ended unanswered and URLs recorded instead of opened;
// and a document opened from an open reply built out of the input's first bytes.
//
// The open header (kOpenHeaderSize bytes): byte 0 chooses the reply code (bits 0-1: 60, 63,
// 10, 64) and the template (bits 2-4: forms 7950, 7951, 0 (the message form), 96, 161, 163,
// 71, or the form id the reply holds); the other bytes are the reply's first bytes (host
// order, as the session hands it over; for code 63 from the 8 bytes in front of the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/documents.h"
#include "client/app/formdoc.h"
#include "client/forms/formclasses.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/win.h"
#include "platform/launch.h"
#include "platform/user/dialog_automation.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/kldialog.h"
#include "runtime/klres.h"

namespace formdocfuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline constexpr size_t kOpenHeaderSize = 45;
inline constexpr int16_t kObjectNumber = 100;

inline CAppSession* Session() {
  static CAppSession* session = [] {
    ::setenv("VELLORIDGE_VIEWER", "0", 1);
    static char desktop[] = "/tmp/vell-fuzz-desktop-XXXXXX";
    if (::mkdtemp(desktop) != nullptr) ::setenv("VELLORIDGE_DESKTOP", desktop, 1);
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    PortSet3DLook(1);
    RegisterListWindowClasses();
    RegisterFormClasses();
    RegisterMessageDocuments();
    (void)InitSessions(10);
    static CAppServices services;
    SetAppServices(&services);
    vell::platform::SetLaunchCapture(true);
    vell::user::SetDialogAutomation(true);
    return new CAppSession;  // the session layer owns it; it never connects
  }();
  return session;
}

// Opens a document from the header: the document, or null when the reply was refused
// (the document is then gone, as the factory would delete it).
inline CFormDoc* OpenDocument(const uint8_t* header) {
  static const int16_t kForms[] = {7950, 7951, 0, 96, 161, 163, 71};
  static const int32_t kCodes[] = {60, kQVPOpenListItem, 10, 64};
  const int32_t code = kCodes[header[0] & 3];
  std::vector<uint8_t> reply(kQVPRecordSize, 0);
  std::memcpy(reply.data(), header + 1, kOpenHeaderSize - 1);
  uint8_t* r = reply.data() + (code == kQVPOpenListItem ? kOpenReplyShift63 : 0);
  const int form = (header[0] >> 2) & 7;
  if (form < 7) (void)QVPSet16(r, QVPOpenReply::kFormId, static_cast<uint16_t>(kForms[form]));
  (void)QVPSet16(r, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(kObjectNumber));
  auto* doc = new CFormDoc(Session());
  if (doc->OnOpenReply(code, reply.data(), nullptr) != 0) {
    delete doc;
    return nullptr;
  }
  return doc;
}

// For LLVMFuzzerInitialize: puts -entropic=0 in front of the command line's own flags (which
// may still turn it on). Each run of a document covers a few hundred thousand counters, and
// the entropic schedule weighs every one of them after each run: off, the targets run some
// twenty times faster.
inline void PlainSchedule(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char flag[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), flag);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
}

// Forgets what the last input left behind: recorded launches, the dialog log, the alert.
inline void ClearAfterInput() {
  (void)vell::platform::TakeLaunches();
  vell::user::ClearDialogAutomation();
  KLGetPendingAlert()->pending = 0;
}

}  // namespace formdocfuzz
