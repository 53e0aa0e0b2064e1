// The registry stand-in: per-user settings kept in a folder, behind the Win32 registry calls of
// platform/win32/registry.h.
//
// The folder is VELLORIDGE_REGISTRY when set (tests give each case its own), else
// ~/.velloridge/registry. It and everything in it belong to the user alone: folders are made
// 0700 and files 0600, and a folder that is a link or belongs to another user is refused
// (every call then answers ERROR_ACCESS_DENIED), so a secret a program keeps there (the
// notifier's password digest) is readable by its owner only.
//
// Layout: <folder>/HKCU is HKEY_CURRENT_USER; HKEY_CLASSES_ROOT is the user's own classes,
// HKCU\Software\Classes. A key is a folder named after the key in lower case (names match
// without regard to case, as the registry's do), with bytes outside letters, digits, '-' and
// '_' written as %XX; its values live in the file ".values" of that folder, replaced whole
// (temporary file, sync, rename) at every change, so a reader never sees half a change.
//
// ".values" is text: the line "velloridge-registry 1", then one line per value: its type in
// decimal, its data in hexadecimal ("-" when empty) and its name with blanks, '%' and control
// bytes as %XX. A file that does not read this way answers ERROR_BADDB and is left as it is.
#pragma once

#include <string>

namespace vell::platform {

// The folder in use (see above).
std::string RegistryFolder();
// Puts the registry in `folder` (empty: back to the default). For tests.
void SetRegistryFolder(const std::string& folder);
// Closes every open key and forgets SetRegistryFolder.
void ResetRegistryForTest();

}  // namespace vell::platform
