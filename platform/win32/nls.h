// kernel32-shaped code-page calls (national language support) and the two user32 character
// steppers that follow a code page's lead bytes.
//
// There is no system code-page registry here: the code pages "installed" on this machine are
// the fixed list of platform/codepages.h, with their lead-byte ranges. Only single-byte code
// pages with a published mapping to Unicode (1252, 10000, 20127) convert to and from UTF-16.
#pragma once

#include "platform/win32/types.h"

typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BOOL* LPBOOL;

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2

#define CP_INSTALLED 0x00000001
#define CP_SUPPORTED 0x00000002

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct _cpinfo {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

typedef BOOL (*CODEPAGE_ENUMPROCA)(LPSTR);

// TRUE when the code page is in the list of code pages this machine has.
BOOL IsValidCodePage(UINT code_page);
// The ANSI and OEM code pages (1252 and 437 unless configured otherwise).
UINT GetACP();
UINT GetOEMCP();
// Size, default character and lead-byte ranges (pairs, ended by two zeros). FALSE with
// ERROR_INVALID_PARAMETER for a code page that is not in the list.
BOOL GetCPInfo(UINT code_page, LPCPINFO info);
// TRUE when the byte is a lead byte of the (multi-byte) code page.
BOOL IsDBCSLeadByteEx(UINT code_page, BYTE test_char);
// Calls the procedure with each code page's decimal number as text until it returns FALSE.
// flags: CP_INSTALLED or CP_SUPPORTED (both give the same list here). FALSE with
// ERROR_INVALID_PARAMETER for a missing procedure or other flags.
BOOL EnumSystemCodePagesA(CODEPAGE_ENUMPROCA proc, DWORD flags);

// The next character: two bytes further over a lead byte followed by a non-zero byte, else
// one; the same pointer at the terminating zero.
LPSTR CharNextExA(WORD code_page, LPCSTR current, DWORD flags);
// The previous character, found by walking from `start`; `start` when current <= start.
LPSTR CharPrevExA(WORD code_page, LPCSTR start, LPCSTR current, DWORD flags);

// Single-byte conversions to and from UTF-16 (1252, 10000, 20127 and CP_ACP when it is one of
// them). `length` -1 means zero-terminated (the zero is converted too). With room 0 the
// needed count is returned. 0 with the last error set on failure: ERROR_INVALID_PARAMETER
// (unknown code page, missing buffer), ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR wide, int room);
// Characters without a mapping become the default character ("?" or `default_char`) and set
// *used_default.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int length, LPSTR text, int room,
                        LPCSTR default_char, LPBOOL used_default);
