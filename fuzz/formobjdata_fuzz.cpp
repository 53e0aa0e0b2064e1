// Feeds a form document the object data a server streams: an open reply (the header in
// formdoc_fuzz.h chooses its code and template), then records, each a 16-bit big-endian
// length and that many bytes laid into a record after its object number (data type, index,
// a word, the length word, the data; at most the record's size, the rest zero). Every kind
// goes through the document as the session hands it over: the item header, name lists,
// the subject, attachments, the item record, form streams (sub-type 20) and single field
// records, the end of data. Nothing may read outside a record, and the form the data built
// still writes itself as field 8008 and reads back.
// Seeds: fuzz_formdoc_seeds <folder> (formobjdata/).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/forms/panebox.h"
#include "client/objects/propstream.h"
#include "fuzz/formdoc_fuzz.h"

using formdocfuzz::Check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  formdocfuzz::PlainSchedule(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < formdocfuzz::kOpenHeaderSize || size > 1 << 16) return 0;
  CFormDoc* doc = formdocfuzz::OpenDocument(data);
  if (doc != nullptr) {
    size_t at = formdocfuzz::kOpenHeaderSize;
    while (at + 2 <= size) {
      const size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
      at += 2;
      if (n == 0xFFFF) break;
      const size_t take = std::min({n, size - at, static_cast<size_t>(kQVPRecordSize - 2)});
      // An exact record: the session hands over records of this size.
      std::vector<uint8_t> record(kQVPRecordSize, 0);
      (void)QVPSet16(record.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(formdocfuzz::kObjectNumber));
      std::memcpy(record.data() + 2, data + at, take);
      at += take;
      doc->OnObjectData(record.data());
    }
    if (doc->pane != nullptr && doc->pane->root != nullptr) {
      // The form as it now stands writes and builds again.
      CPropStream out;
      if (doc->pane->root->WriteToStream(&out) == kNoErr && out.WriteEnd() == kNoErr) {
        KLHandleLock lock(out.Data());
        CForm* again = new CForm;
        Check(again->IByBytes(lock.bytes(), static_cast<size_t>(out.Used()), 0) == kNoErr);
        CPropertyRoot::Dispose(again);
      }
    }
    delete doc;
  }
  formdocfuzz::ClearAfterInput();
  return 0;
}
