// Path utilities of the file layer.
//
// Windows paths are zero-terminated texts of at most 255 characters (buffers of 256
// bytes); a path with a stream name (":AFP_Resource") may reach 275 characters (buffers
// of 276). The separator is the backslash. A bare drive is a letter and ":"; its root is
// the letter, ":" and a backslash. Names of a spec hold at most 31 characters.
//
// Every routine works in place on the caller's buffers and never writes past the sizes
// given here. An `overlapped` argument is the caller's overlapped flag, passed on to the
// I/O requests of the information query.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

inline constexpr int kKLPathMax = 255;         // characters of a path (buffer 256)
inline constexpr int kKLStreamPathMax = 275;   // characters of a path with a stream (buffer 276)
inline constexpr int kKLNameMax = 31;          // characters of a name (buffer 32)
inline constexpr const char* kKLResourceStream = ":AFP_Resource";
inline constexpr const char* kKLAfpInfoStream = ":AFP_AfpInfo";

// Appends name to path (a 256-byte buffer) with one backslash between them. A path that
// ends in ":" gets no backslash (a drive-relative result: run KLPathFixDrive first); a
// leading backslash of name is dropped when the path already ends with one; an empty
// path takes the name as it is. Returns path, or 0 when the result would not fit (path
// then keeps the separator that was added). A null path or name returns path unchanged.
char* KLPathAppend(char* path, const char* name);

// "X:" becomes "X:\"; any other path is left as it is. path holds at least 4 bytes.
void KLPathFixDrive(char* path);

// Removes one trailing backslash from a path longer than 4 characters, then
// KLPathFixDrive.
void KLPathStripTrailing(char* path);

// Splits a full path into folder (256 bytes) and name (32 bytes); either may be null.
// The folder loses a trailing backslash ("C:\" stays); a name of 32 or more characters
// becomes the system's short form of the path's last component, or its first 31
// characters when there is none.
void KLSplitPath(const char* path, char* folder, char* name);

// Cuts the path at its last backslash, or after its drive's ":" when that comes later;
// a path with neither becomes empty.
void KLPathCutToFolder(char* path);

// A path starting with a letter and ":" becomes that drive's root ("X:\").
void KLPathDriveRoot(char* path);

// Fork 1: appends ":AFP_Resource" to path (a buffer of 276 bytes). Returns 0, or 4105
// when the result would not fit in 275 characters (path unchanged). Other forks: 0.
KLErr KLAppendForkStream(char* path, uint32_t fork);

// 1 when the file information query finds the path (a file or a folder), else 0.
int KLPathExists(const char* path, uint32_t overlapped);

// 1 when folder plus name (name may be null or empty) is an existing folder or the root
// of an available drive, else 0.
int KLIsFolderIn(const char* folder, const char* name, uint32_t overlapped);
int KLIsFolderPath(const char* path, uint32_t overlapped);
// The same for a length-prefixed path.
int KLIsFolderPathP(const unsigned char* path, uint32_t overlapped);

// Removes, in place, the characters a file name may not hold (: / \ < > | " * ?), keeping
// ":", "/" and "\" when keepSeparators is set. At most 31 characters (255 with
// keepSeparators) of the text are scanned, dropped ones included; the rest is cut. A
// double-byte character of the current code page is kept whole or not at all.
void KLCleanFileName(char* name, int keepSeparators);

// The last occurrence of the single-byte character c in text, stepping over double-byte
// characters of the current code page; null when there is none.
char* KLStrRChrMB(char* text, int c);
const char* KLStrRChrMB(const char* text, int c);

// "A" or "a" is 0 ... "Z" 25; any other character -1.
int KLDriveIndexOfLetter(int c);

// Component `index` of a path into out (256 bytes): component 0 runs from the start to
// the first backslash (the drive part, such as "C:", of a full path), each further one to
// the next backslash. Returns 0; 4107 beyond the last component or for an empty one;
// 4125 for a negative index or a path of 256 or more characters (out then empty).
KLErr KLGetPathComponent(const char* path, int index, char* out);

// Formats printf-style (klprintf.h rules, "%#s" for a length-prefixed string) into one
// library-wide buffer of 2048 bytes (output beyond 2047 characters is cut), then copies at
// most size - 1 characters into destination and terminates it (nothing when size is 0).
// Returns the length of the formatted text. Not for use from more than one thread.
int KLVFormatString(char* destination, size_t size, const char* format, va_list arguments);
