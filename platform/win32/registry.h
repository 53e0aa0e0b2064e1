// advapi32-shaped registry calls over the registry stand-in (platform/registry.h). Only the
// keys HKEY_CURRENT_USER and HKEY_CLASSES_ROOT (the user's own classes) exist.
//
// Every call returns ERROR_SUCCESS or an error number: ERROR_FILE_NOT_FOUND (no such key or
// value), ERROR_MORE_DATA (the buffer is too small; the size needed is written),
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED (the folder is not the
// user's own, or the system refused), ERROR_BADDB (a damaged values file), ERROR_CANTWRITE.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef BYTE* LPBYTE;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif

// Opens an existing sub-key of `key` (null or empty: the key itself, opened again).
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens a sub-key, making it and its parents when missing; *disposition (may be null) says
// which happened. The class, options and security are not used.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM access,
                     void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// A value's type (may be null) and data. With data null only *size is set. A buffer smaller
// than the data answers ERROR_MORE_DATA with the size needed in *size. A null or empty name is
// the key's default value.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// Sets a value (at most 1 MB of data).
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
