// Names that programs of one user register on this machine for others to look up (the
// emulated SAP and NBP services).
//
// A name space is a folder of the user's temporary directory, created for the user alone
// and refused when it belongs to anyone else or is not a plain folder. Each registration is
// one file: the registering process's id (4 bytes, big-endian), then its payload. A
// registration whose process has ended is never answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform::name_registry {

// Writes the registration `file` of `space` (replacing an earlier one) for this process.
// False with WSAENOBUFS when the folder or the file cannot be written. The caller checks
// with Read first when a name may be held by another process.
bool Write(const std::string& space, const std::string& file, const std::vector<uint8_t>& payload, uint32_t* error);
// Removes this process's registration; *existed tells whether a live one was there. False
// with WSAEINVAL when it cannot be removed or a running process other than this one holds
// it.
bool Remove(const std::string& space, const std::string& file, bool* existed, uint32_t* error);
// The payload of a live registration of at most `maxPayload` bytes; false when none.
bool Read(const std::string& space, const std::string& file, size_t maxPayload, std::vector<uint8_t>* payload);
// The payloads of the live registrations whose file names start with `prefix`.
std::vector<std::vector<uint8_t>> List(const std::string& space, const std::string& prefix, size_t maxPayload);
// "XX" hex digits of each character of `name`, upper-cased first: a file name that holds
// any text and matches without regard to case.
std::string HexName(const std::string& name);

}  // namespace vell::platform::name_registry
