// Test support for listings: item records and container files written as the store keeps
// them, for the object service's tests and those of the layers above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/format/objformat.h"

namespace vell::testing {

// A length-prefixed text.
std::string PStrOf(const std::string& text);
// An item of `type` named `name` whose object is the file `file` in folder `dirId` of volume 1.
ItemRec ListItem(uint16_t type, const std::string& name, int32_t dirId, const std::string& file, uint16_t flags = 0,
                 uint32_t uid = 0);
// A container file of `type` holding `items` (fixed-size records), `hidden` of them counted
// as hidden in its header.
std::string ContainerFile(uint16_t type, const std::vector<ItemRec>& items, uint16_t hidden = 0);
// A QVF attachment file whose data fork holds `data` and resource fork `rsrc`.
std::string QVFFile(const std::string& data, const std::string& rsrc = "");
// The attachment record of a document naming the QVF file `file` in folder `dirId`.
AttachRec AttachmentRecord(const std::string& name, int32_t dirId, const std::string& file);

}  // namespace vell::testing
