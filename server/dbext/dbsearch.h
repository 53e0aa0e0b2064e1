// deskserver's own search extension ("_QV_DBSearch", table entry 0): it answers search
// documents (form 8000). The form's fields give the text, the folder to start in and the
// fields to look at; the extension walks the folder, and its subfolders when asked, one item
// per state call, and returns every hit as an item record of the result list.
#pragma once

#include <cstdint>

#include "server/dbext/dbext_abi.h"

inline constexpr int kMaxSearches = 64;
inline constexpr int kSearchDepthMax = 20;
inline constexpr int kSearchPathMax = 100;
inline constexpr uint32_t kSearchTextMax = 229;
inline constexpr uint32_t kSearchPathTextMax = 200;
inline constexpr uint32_t kSearchHitSize = 522;  // item record, rights, path id, container type

// Search options.
inline constexpr uint32_t kSearchHierarchical = 0x001;
inline constexpr uint32_t kSearchAgeLimit = 0x100;

// The entry point (installed with SetBuiltinSearchEntry).
void SearchEntry(DBParamBlock* block);

// Drops every search context without closing what they hold open (server stop, tests).
void ResetSearchContexts();
