// Resource manifests: the text form of a module's resources, read by the build-time
// resource compiler.
//
// A manifest is a sequence of statements; line breaks are white space and '#' starts a
// comment that runs to the end of the line. Texts are in double quotes, UTF-8 in the file
// and stored in code page 1252; the escapes \n \r \t \\ \" \' and \xNN (a raw byte) are
// understood.
//
//   include "../../resources/errors.vrc"     another manifest, relative to this one
//   string 2578 "deskserver.INI"              string-table entry by id (0-65535)
//   list 161 7 "LANG580.REZ"                  item 7 of string list 161: id 161*16 + 7 - 1
//   error 4105 "File not found"               text of an error code: id (n/100)*160 + n%100 - 1
//   resource <type> <id> <data>               a typed resource
//   dialog, menu, accelerators, icon, cursor, bitmap   window-system resources
//                                             (tools/rescomp/ui_resources.h)
//
// <type>: a four-character code in single quotes ('STR#', 'QVft', 'STR '), a Windows type
// number (5 for dialogs), or a Windows type name in double quotes. A four-character code
// is stored under the Windows type name of the same characters (a blank fourth character
// dropped); a negative id -n under "NEG" followed by all four characters, with id n.
// <id>: a number (-32768..32767 for four-character codes, 0-65535 otherwise) or a name in
// double quotes. Type names and names are kept in upper case, as the system keeps them.
// <data>, one of:
//   file "name.bin"            the bytes of a file, relative to the manifest
//   text "..."                 the text's bytes, no terminator
//   hex "00 0A ff" ...         bytes in hexadecimal, white space ignored, one or more texts
//   strs "one" "two" ...       a 'STR#' list: 16-bit big-endian count, length-prefixed texts
//   pstr "..."                 one length-prefixed text
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vell::rescomp {

struct Resource {
  std::string type_name;  // empty: numeric type
  uint16_t type_id = 0;
  std::string name;  // empty: numeric id
  uint16_t id = 0;
  std::vector<uint8_t> data;
  std::string where;  // "file:line" of its statement
};

struct StringResource {
  std::string text;  // code page 1252 bytes
  std::string where;
};

struct Manifest {
  std::vector<Resource> resources;
  std::map<uint16_t, StringResource> strings;
  std::vector<std::string> inputs;  // every file read: manifests and data files
};

// Reads a manifest and everything it includes. On failure returns false with
// "file:line: message" in *error; *out is then incomplete.
bool ReadManifest(const std::string& path, Manifest* out, std::string* error);

// Same for manifest text held in memory; `path` names it in messages and is the base of
// relative names.
bool ParseManifestText(const std::string& text, const std::string& path, Manifest* out, std::string* error);

// Sorts the resources in the order the system enumerates them: types by name (named
// before numbered, names alphabetical, numbers ascending), then resources the same way.
void SortResources(Manifest* manifest);

// The C++ source that defines the module's resource table.
std::string EmitTable(const Manifest& manifest, const std::string& manifest_path);

// A file name relative to the folder of `base_file` (absolute names stay as they are).
std::string ResolveRelative(const std::string& base_file, const std::string& name);

// UTF-8 text to code page 1252; false when it is not valid UTF-8 or holds a character
// code page 1252 lacks.
bool Utf8ToCp1252(const std::string& utf8, std::string* out);

// The UTF-16 character of a code page 1252 byte; the five bytes the code page leaves
// unassigned stand for the C1 controls of the same value.
char16_t Cp1252ToUtf16(unsigned char c);

}  // namespace vell::rescomp
