/*
 * Records each WinHelpA call in a mutex-guarded list that TakeHelpRequests hands over and empties
 * in one step.
 */
#include "platform/user/help.h"

#include <mutex>

#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

std::mutex gMutex;
std::vector<HelpRequest>& Requests() {
  static std::vector<HelpRequest>* r = new std::vector<HelpRequest>;
  return *r;
}

}  // namespace

std::vector<HelpRequest> TakeHelpRequests() {
  std::lock_guard lock(gMutex);
  std::vector<HelpRequest> out;
  out.swap(Requests());
  return out;
}

void ClearHelpRequests() {
  std::lock_guard lock(gMutex);
  Requests().clear();
}

}  // namespace vell::user

BOOL WinHelpA(HWND window, LPCSTR file, UINT command, ULONG_PTR data) {
  vell::user::HelpRequest r;
  r.window = window;
  r.file = file ? file : "";
  r.command = command;
  r.data = data;
  // For these commands data is a pointer to the keyword, copied now so that the record does not
  // depend on the caller's memory.
  if ((command == HELP_KEY || command == HELP_PARTIALKEY) && data) r.key = reinterpret_cast<const char*>(data);
  {
    std::lock_guard lock(vell::user::gMutex);
    vell::user::Requests().push_back(std::move(r));
  }
  // Other commands report failure, though they are recorded all the same.
  if (command == HELP_QUIT) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
