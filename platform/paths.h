// Windows paths at the edge: where a Windows-style path lies on the host.
#pragma once

#include <string>
#include <string_view>

namespace vell::platform {

// Host path for a Windows path through the drive map ("C:\A\B" with C: on the data
// folder gives "<data>/A/B"). A relative path is taken from the data folder. Returns an
// empty string when the path names a drive that is not mapped.
std::string HostPathFromWindows(std::string_view windows_path);

}  // namespace vell::platform
