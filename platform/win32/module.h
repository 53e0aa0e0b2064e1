// kernel32-shaped module calls: the program's own module, libraries loaded at run time
// and their entry points.
//
// The program module is GetModuleHandleA(nullptr); its file name as the code sees it is
// vell::platform::ProgramWindowsPath(). LoadLibraryA resolves the names of platform
// libraries (registered with vell::platform::RegisterBuiltinLibrary) to built-in tables
// and every other name through dlopen; tests can hide a library or one entry point
// (platform/modules.h) so that every "library missing" path can run.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

typedef INT_PTR (*FARPROC)();

// nullptr: the program module. Otherwise the module of a loaded library whose name (the
// file name without folder, ".DLL" assumed without an extension) matches, case ignored;
// nullptr with ERROR_MOD_NOT_FOUND when none is loaded. The reference count is unchanged.
HMODULE GetModuleHandleA(LPCSTR module_name);

// The module's file name: for the program its Windows path, for a library the name it was
// loaded by. Copies at most size - 1 characters and a terminator; returns the characters
// copied. A name cut short returns size with ERROR_INSUFFICIENT_BUFFER; an unknown module
// returns 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

// Loads a library, or counts one more reference to a loaded one. A Windows path (drive
// letter or backslash) is mapped to the host before dlopen; a bare name is looked for in the
// folders of the environment variable VELL_PROVIDER_PATH first. nullptr with
// ERROR_MOD_NOT_FOUND when the library is missing, hidden or cannot be loaded.
HMODULE LoadLibraryA(LPCSTR file_name);

// Drops one reference; the library is unloaded with the last. FALSE with
// ERROR_INVALID_HANDLE for a handle that names no loaded library. The program module is
// never unloaded.
BOOL FreeLibrary(HMODULE module);

// The address of an entry point by name or, for an integer resource-style value below
// 65536, by ordinal (built-in tables only). nullptr with ERROR_PROC_NOT_FOUND when it is
// missing or hidden, ERROR_INVALID_HANDLE for an unknown module.
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
