// Recipient names an extension resolves: "EXT:name" asks the extension EXT (a name search of
// kind -8004), whose matches become directory records of name type 8 (remote names).
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <memory>

class CR;

struct DBNameAnswer;
struct ListSearchSource;

// Whether `prefix` (length-prefixed) names a loaded extension.
bool IsExtensionName(const unsigned char* prefix);

// The search of "EXT:name" (`text` length-prefixed): the first match in *first with *count 1
// (the only one), 2 (more follow from *source) or 0 (none). 0; 1069 without the extension;
// 1017 for a state the search does not know; the extension's rc.
KLErr ExtensionNameSearch(const unsigned char* text, int32_t* count, CR* first,
                            std::unique_ptr<ListSearchSource>* source);

// The directory record of an extension's match.
void CRFromNameAnswer(const DBNameAnswer& answer, CR* out);
