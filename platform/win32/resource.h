// user32/kernel32-shaped resource calls over the resource tables that the build's
// resource compiler links into each module (platform/modules.h).
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/module.h"
#include "platform/win32/types.h"

typedef intptr_t LONG_PTR;

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif
#ifndef ERROR_RESOURCE_ENUM_USER_STOP
#define ERROR_RESOURCE_ENUM_USER_STOP 15106L
#endif

// A type or name argument is either a pointer to a zero-terminated text or an integer
// below 65536 carried in the pointer. A text "#123" stands for the integer 123.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Finds a resource of the module by name and type; names and type names compare without
// regard to case. nullptr with ERROR_RESOURCE_DATA_NOT_FOUND (module without resources),
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND; ERROR_MOD_NOT_FOUND for
// an unknown module.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);

// The resource's data block (read-only, lives as long as the module); nullptr for a null
// resource.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The address of the bytes of a loaded resource; never written through.
LPVOID LockResource(HGLOBAL data);
// Size of the resource in bytes, 0 for a null resource.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Module resources need no freeing: always FALSE, as the system answers.
BOOL FreeResource(HGLOBAL data);

// Copies string-table entry `id` (code page 1252 bytes) into buffer: at most
// buffer_max - 1 characters and a terminator. Returns the characters copied; 0 when the
// string is missing or empty (ERROR_RESOURCE_NAME_NOT_FOUND), the buffer is null or
// buffer_max is below 1.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max);

// Enumeration: named types (and names) first in alphabetical order, then numeric ones in
// ascending order. A callback that returns FALSE stops the walk: the call then returns
// FALSE with ERROR_RESOURCE_ENUM_USER_STOP. The texts handed to a callback are copies
// valid during the call.
typedef BOOL (*ENUMRESTYPEPROCA)(HMODULE module, LPSTR type, LONG_PTR param);
typedef BOOL (*ENUMRESNAMEPROCA)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);
BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param);
BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param);
