// Rich Text Format for styled documents: the writer (font table, colour table and one body
// group; pictures as hexadecimal DIB or PICT groups; quoted text marked with the private
// word \qvqt) and a group-and-destination reader for text, character formatting, tabs,
// paragraph breaks, the font and colour tables and pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class StyledDoc;

// Appends the document as RTF to *out. 0, or -1 without a document or output.
KLErr WriteRTF(const StyledDoc& doc, std::string* out);

// RTF results: 0, or these (the document keeps what was read before the fault).
inline constexpr int32_t kRtfErrVersion = 6010;    // not "\rtf1": nothing is read
inline constexpr int32_t kRtfErrTruncated = 6011;  // input ended inside a group
inline constexpr int32_t kRtfErrUnbalanced = 6012; // a close brace without a group

// Appends what the RTF holds to the end of doc.
KLErr ReadRTF(const uint8_t* bytes, size_t count, StyledDoc* doc);
