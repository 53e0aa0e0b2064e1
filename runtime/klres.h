// Resource sources and the resource-source chain.
//
// A resource is a block of bytes named by a four-character type (KLOSType) and a 16-bit
// id or a name. Resource sources answer the same questions whether the resources live in
// a module's own resources (CModuleResources, runtime/klresmodule.h), in a resource
// library, or in a resource-fork file (CRezFmt, runtime/klrezfmt.h). Resources come back
// as relocatable handles (runtime/klmemory.h), 0 meaning none.
//
// Six process-wide slots hold the sources the lookups ask, in slot order: 1-4 belong to the
// program (documents, settings), 5 is the language resource file and 6 the program module,
// so the module is asked last and anything earlier hides its copy. Main thread only.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"
#include "runtime/klerr.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"
#include "runtime/klrestypes.h"

class CKLFile;

// Code page of a source whose texts are taken as they are.
inline constexpr uint16_t kKLNoCodePage = 20000;

// Error codes of resource sources and resource files.
inline constexpr int32_t kKLErrResNoMemory = 4701;
inline constexpr int32_t kKLErrResCorrupt = 4702;
inline constexpr int32_t kKLErrResMemoryCorrupt = 4703;
inline constexpr int32_t kKLErrResTooLarge = 4704;
inline constexpr int32_t kKLErrResNotFound = 4705;

// Enumeration callbacks of the sources: a result of 1 stops the walk. `name` is a
// length-prefixed string (empty for a resource without a name).
typedef int32_t (*KLEnumResProc)(KLOSType type, int32_t id, const unsigned char* name, void* context);
typedef int32_t (*KLEnumTypeProc)(KLOSType type, void* context);

// The abstract source. Ids are signed 16-bit values passed as 32 bits; names are
// length-prefixed strings (KLStr255).
class CResSource : public CKLObject {
 public:
  CResSource();  // code page 20000
  ~CResSource() override;

  // Opens the source over *file (the source takes the file object on success and sets
  // *file to null); read_only opens for reading only.
  virtual KLErr Open(CKLFile** file, int32_t read_only) = 0;
  virtual KLErr Create(CKLFile** file, KLOSType file_type, KLOSType creator) = 0;
  // The resource, owned by the source (the caller must not dispose of it), or 0.
  virtual KLHandle GetResource(KLOSType type, int32_t id) = 0;
  virtual KLHandle GetNamedResource(KLOSType type, const unsigned char* name) = 0;
  // A handle owned by the caller, or 0.
  virtual KLHandle GetResourceCopy(KLOSType type, int32_t id) = 0;
  virtual KLHandle GetNamedResourceCopy(KLOSType type, const unsigned char* name) = 0;
  // Size in bytes; -1 when absent.
  virtual int32_t GetResourceSize(KLOSType type, int32_t id) = 0;
  virtual KLErr EnumResources(KLOSType type, KLEnumResProc callback, void* context) = 0;
  virtual KLErr EnumTypes(KLEnumTypeProc callback, void* context) = 0;
  // The name into `name` (a KLStr255 buffer).
  virtual KLErr GetResourceName(KLOSType type, int32_t id, unsigned char* name) = 0;
  virtual KLErr ReservedOp12(uint32_t a, uint32_t b, uint32_t c) = 0;
  virtual KLErr SetResourceName(KLOSType type, int32_t id, const unsigned char* name) = 0;
  virtual KLErr RemoveResource(KLOSType type, int32_t id) = 0;
  virtual KLErr ChangedResource(KLOSType type, int32_t id) = 0;
  // Adds a resource; the source takes the handle as the resource's data.
  virtual KLErr AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) = 0;
  // Writes all changes to the file.
  virtual KLErr Compact() = 0;
  // Disposes of a resource the source owns and clears *h.
  virtual KLErr ReleaseResource(KLHandle* h) = 0;
  virtual void PurgeResources() = 0;
  virtual KLErr ReloadResource(KLHandle h) = 0;
  // Non-zero when unsaved changes exist; the base answers 4110.
  virtual int32_t IsChanged();
  // Item `index` (1-based) of string list `list` as a KLStr255 of at most `maximum`
  // characters in `code_page`: 1 when found, else 0 with `out` empty. The base reads the
  // source's 'STR#' resource `list` (a 16-bit big-endian count, then length-prefixed
  // texts).
  virtual int32_t GetIndString(unsigned char* out, int32_t list, int32_t index, int32_t maximum,
                               uint16_t code_page);
  virtual int32_t ReservedOp23();  // 0
  virtual void SetCodePage(uint16_t code_page);

  uint16_t GetCodePage() const { return code_page_; }

 protected:
  // Copies `length` bytes of text read from this source into `out` as a KLStr255 of at
  // most `maximum` characters, converted from the source's code page to `code_page` unless
  // either is 20000 or they are equal.
  void StoreText(unsigned char* out, const void* text, size_t length, int32_t maximum, uint16_t code_page) const;

  uint16_t code_page_ = kKLNoCodePage;
};

// ---- The chain (slots 1-6) ----

inline constexpr int kKLResSlotCount = 6;
inline constexpr int kKLResSlotLanguage = 5;
inline constexpr int kKLResSlotProgram = 6;

// Puts a source into a slot (1-6; others ignored); nullptr empties it. The slot does not
// own the source. Returns the source the slot held.
CResSource* KLSetResSource(int slot, CResSource* source);
CResSource* KLGetResSource(int slot);

// The process-wide program-module source (slot 6); it lives until the process ends.
class CModuleResources;
CModuleResources* KLProgramResources();

// Start-up's part of the library set-up: attaches the program-module source to `instance`
// and puts it into slot 6; then, when string 2582 names a language resource file, opens it
// from the program's folder (KLOpenResourceFile) into slot 5 (left empty when the string
// is missing or empty or the file cannot be opened).
void KLInitResourceChain(HINSTANCE instance);
// Empties slot 5, deleting the language file source it held (tests, shut-down).
void KLCloseLanguageResources();

// Chain lookups: each asks slots 1-6 in order and stops at the first answer.
KLHandle KLGetResource(KLOSType type, int32_t id);                    // owned by the source
KLHandle KLGetNamedResource(KLOSType type, const unsigned char* name);
KLHandle KLGetResourceCopy(KLOSType type, int32_t id);                // owned by the caller
KLHandle KLGetNamedResourceCopy(KLOSType type, const unsigned char* name);
int32_t KLGetResourceSize(KLOSType type, int32_t id);                 // -1 when absent

// The following ask slots 1, 2, 4, 5 and 6 (slot 3 takes no part).

// Every source enumerates its resources of `type` (0: all); `callback` returns non-zero
// to go on and 0 to stop the whole walk. Returns the number of callbacks made.
typedef int32_t (*KLEnumResourcesProc)(KLOSType type, int32_t id, const unsigned char* name, void* context);
int32_t KLEnumResources(KLOSType type, KLEnumResourcesProc callback, void* context);
// The first source that owns *h disposes of it and clears *h: 0, else 4705.
KLErr KLReleaseResource(KLHandle* h);
// Every source gives up what it caches and can read again (PurgeResources).
void KLFlushResources();
// Reloads a purged resource: 1 when a source owned and reloaded it, else 0.
int32_t KLLoadResource(KLHandle h);
// Item `item` of string list `list` as a KLStr255 of at most `maximum` characters in
// `code_page`: 1 when found, else 0 with `destination` empty.
int32_t KLGetIndStringCore(unsigned char* destination, int32_t list, int32_t item, int32_t maximum,
                           uint16_t code_page);

// A new resource-fork source over the named file in the program's folder, opened
// read-only; nullptr when it cannot be opened. The caller owns the source.
CResSource* KLOpenResourceFile(const char* file_name);
