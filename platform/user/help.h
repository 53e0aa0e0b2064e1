// What programs asked of the help engine (WinHelpA), kept for tests: there is no help viewer
// on this platform.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user.h"

namespace vell::user {

struct HelpRequest {
  HWND window = nullptr;
  std::string file;  // as given (a Windows path, maybe with ">window")
  UINT command = 0;  // HELP_*
  ULONG_PTR data = 0;
  std::string key;   // the keyword of HELP_KEY and HELP_PARTIALKEY
};

// The requests made since the last call (in order), forgotten then.
std::vector<HelpRequest> TakeHelpRequests();
void ClearHelpRequests();

}  // namespace vell::user
