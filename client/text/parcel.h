// Styled text in the native flat form: a document written out (for the clipboard, drags,
// parcels between documents and message bodies) and read back into a document.
//
// Pictures carried "by reference" name their image by a 32-bit id of a process-local
// registry, never by an address. Only parcels this process made may carry such ids, and
// the reader honours them only when its caller says the bytes came from this process;
// anything from the clipboard or a drop is read with references refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klerr.h"

class StyledDoc;
class CDocImage;

// The parcel is malformed: a count, size, length or index that its data does not bear out.
inline constexpr int32_t kParcelErrBadData = 6002;
// Too short for the header (48 bytes).
inline constexpr int32_t kParcelErrShort = 6003;
// A by-reference picture in a parcel whose references are not honoured, or an id the
// registry does not know.
inline constexpr int32_t kParcelErrReference = 6004;

// The parcel descriptor: where a parcel's pictures can be asked for. A name (may be empty),
// two 16-bit values (the source pane's server lookups) and the server identity of the
// document the parcel came from (0: none).
struct ParcelDescriptor {
  bool present = false;
  std::string name;
  uint16_t a = 0, b = 0;
  uint32_t server = 0;
};

struct ParcelWriteOptions {
  KLByteOrder order = KLByteOrder::kLittle;
  // Pictures by registry id. The ids written are appended to *references; the caller
  // removes them from the registry when the parcel goes.
  bool byReference = false;
  std::vector<uint32_t>* references = nullptr;
  // Message bodies keep their text in a field of its own: the header gives its length and
  // no text bytes follow the bin.
  bool omitText = false;
  // Pictures of these images are written by name only (no data): their data travels as
  // attachments of the message under the picture's name.
  const std::vector<const CDocImage*>* byName = nullptr;
  // The texts put into the bin (names, authors, addresses, comments, link and embedded
  // texts) are converted from one code page to the other; 20000 in either: no conversion.
  uint16_t fromCodePage = 20000;
  uint16_t toCodePage = 20000;
  // Written as a bin item named by the header when present.
  const ParcelDescriptor* descriptor = nullptr;
};

struct ParcelReadOptions {
  KLByteOrder order = KLByteOrder::kLittle;
  // Message bodies: big-endian with an order mark of 1 or more; a mark of 0 is refused.
  bool requireOrderMark = false;
  bool honourReferences = false;
  // The parcel holds no text bytes: its runs describe the document's own text (the header's
  // text size must equal its length) and replace the document's runs and parts.
  bool textInDocument = false;
  // The bin's texts converted from one code page to the other (20000: none).
  uint16_t fromCodePage = 20000;
  uint16_t toCodePage = 20000;
  // Receives the parcel's descriptor (present false when it names none).
  ParcelDescriptor* descriptor = nullptr;
};

// Text converted between two code pages, whole (in pieces the converter can take); the
// text itself when either is 20000 or they are equal.
std::string ConvertBinText(const std::string& text, uint16_t from, uint16_t to);

// Writes every run of the document. 0, or 6001 for a document without runs.
KLErr ExportNative(const StyledDoc& doc, const ParcelWriteOptions& options, std::vector<uint8_t>* out);

// Appends the parcel's text and runs to the end of doc (or restyles doc's own text, see
// textInDocument). Every count, size, length and index
// is checked against the data before anything is added, so a refused parcel leaves doc as
// it was. 0, 6003 under 48 bytes, 6002 malformed, 6004 for a reference not honoured.
KLErr ImportNative(const uint8_t* data, size_t size, const ParcelReadOptions& options, StyledDoc* doc);

// The process-local registry of images carried by reference. Add takes a reference on the
// image and gives its id (never 0); Remove releases it.
uint32_t ImageRegistryAdd(CDocImage* image);
CDocImage* ImageRegistryFind(uint32_t id);
void ImageRegistryRemove(uint32_t id);
