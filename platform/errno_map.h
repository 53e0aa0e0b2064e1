// The one table from errno values to Windows error numbers.
#pragma once

#include "platform/win32/types.h"

namespace vell::platform {

// Unknown errno values map to ERROR_INTERNAL_ERROR (1359), which the file layer reports
// as an unrecognised error; never to 0.
DWORD WinErrorFromErrno(int error_number);

// SetLastError(WinErrorFromErrno(errno_value)).
void SetLastErrorFromErrno(int error_number);

}  // namespace vell::platform
