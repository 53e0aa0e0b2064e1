// CPropStream: the property-list stream, the serial form of property objects in form
// templates, preference records and form data. A growable buffer of self-describing items
// (see propstream_format.h) that can be written item by item, walked with a callback, or
// read into a tree of property objects created by class id.
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"
#include "client/objects/propstream_format.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"

// A stream that breaks its own format (an item longer than the stream, a length too short
// for its id and type, a fixed-size value of the wrong size, lists nested too deeply).
inline constexpr int32_t kPropStreamErrCorrupt = 4702;

// callback(id, value, payload length, type, userData): 1 stops the walk.
typedef int32_t (*PropItemCallback)(int32_t id, const void* value, int32_t length, int32_t type, void* userData);

// Looks up a font by name for the font map of ReadObject: the local font number (and the
// character set in *charSet), or -1. Installed by the font table; without one, a template
// font keeps its own number.
typedef int32_t (*PropFontResolver)(const char* name, int32_t* charSet);
void SetPropFontResolver(PropFontResolver resolver);

class CPropStream : public CKLObject {
 public:
  CPropStream();
  ~CPropStream() override;
  CPropStream(const CPropStream&) = delete;
  CPropStream& operator=(const CPropStream&) = delete;

  // Empties the stream and writes the version item; the write's result.
  KLErr Reset();
  // Appends one item. 0; -1 when the stream has no handle, the id is below 1, a fixed-size
  // type comes with another length or a rectangle coordinate does not fit 16 bits (nothing
  // written); 4802 when the handle cannot be locked; or the resize error (used unchanged).
  KLErr WriteItem(int32_t id, const void* data, int32_t length, int32_t type);
  KLErr BeginList();
  KLErr EndList();
  KLErr WriteEnd();
  // Replaces the contents with a copy of a handle's bytes. 0, -1 when the handle cannot be
  // locked, or the copy's error (then the stream is empty).
  KLErr SetHandle(KLHandle handle);
  // Replaces a handle's contents with the stream's bytes: 0, 4802, or the copy's error.
  KLErr CopyToHandle(KLHandle handle);
  // Walks the items (see the .cpp): 0, -1 when the data cannot be locked, 4802 when no
  // conversion buffer can be had, 4702 for a malformed item (items before it were
  // delivered).
  KLErr ReadItems(PropItemCallback callback, void* userData);
  // Reads the stream into a tree of property objects below `object`, which the caller
  // owns. 0 or an error; what was applied before an error stays applied.
  KLErr ReadObject(CPropertyRoot* object, int32_t mapFonts);

  KLHandle Data() const { return data_; }
  int32_t Used() const { return used_; }
  int32_t Capacity() const { return capacity_; }
  int32_t ReadPosition() const { return readPosition_; }
  uint16_t StreamCodePage() const { return streamCodePage_; }
  uint16_t HostCodePage() const { return hostCodePage_; }
  void SetCodePages(uint16_t stream, uint16_t host) {
    streamCodePage_ = stream;
    hostCodePage_ = host;
  }

 private:
  KLErr Reserve(uint32_t bytes);

  KLHandle data_ = 0;
  int32_t capacity_ = 0;
  int32_t used_ = 0;
  int32_t readPosition_ = 0;
  uint16_t streamCodePage_ = 0;
  uint16_t hostCodePage_ = 0;
};

// The value of a 1-, 2- or 4-byte integer at `value` (host order, sign-extended); any
// other length logs a line and gives 0.
int32_t FormLong(const void* value, int32_t length);

inline uint32_t HostToBigLong(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t BigToHostLong(uint32_t v) { return __builtin_bswap32(v); }
