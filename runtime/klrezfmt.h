// CRezFmt: the resource source over a Macintosh resource fork: the language resource file,
// the ":AFP_Resource" stream of a document, the client's resource files, or a fork held in
// memory only (NewEmptyMap).
//
// Layout (all integers big-endian; positions relative to the fork's base in its file):
//   0    header: data offset, map offset, data length, map length (4 bytes each); a new
//        fork reserves 256 bytes here, so its data and map both begin at 256
//   data area: blocks of a 4-byte length n and n bytes; a reference's data offset (24
//        bits) counts from the data area's start and points at the length word
//   map: a copy of the header, next map (4), file reference (2), attributes (2), type
//        list offset (2, from the map; 28 when written here), name list offset (2), then
//        at 28 the type list: number of types - 1 (2), type entries of 8 bytes (type,
//        count - 1, offset of the first reference from the type list), reference entries
//        of 12 bytes grouped by type (id, name offset or -1, attributes (1) and data
//        offset (3), reserved (4)); then the name list of length-prefixed names.
//
// The fork is read on opening (header and map checked against the fork's length), resources
// are loaded on demand and cached, edits change the map in memory, and Compact writes
// everything back. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klres.h"

inline constexpr uint32_t kKLRezHeaderSize = 16;
inline constexpr uint32_t kKLRezReservedSize = 256;  // header and zeros at the start of a new fork
inline constexpr uint32_t kKLRezMapHeaderSize = 30;  // up to the type list's count word
inline constexpr uint16_t kKLRezTypeListOffset = 28;
inline constexpr uint32_t kKLRezTypeEntrySize = 8;
inline constexpr uint32_t kKLRezRefEntrySize = 12;
inline constexpr uint32_t kKLRezNoData = 0xFFFFFF;       // data offset of a resource not yet written
inline constexpr uint32_t kKLRezWholeFile = 0xFFFFFFFF;  // SetForkRange length: to the end of the file
inline constexpr uint32_t kKLRezCopyPiece = 10240;       // bytes moved at a time by Compact

// In memory the attributes and the data offset of a reference form one word, attributes in
// the top byte.
inline constexpr uint32_t kKLRezAttrChanged = 0x02000000;  // the cached data is newer than the file's
inline constexpr uint32_t kKLRezAttrRemoved = 0x80000000;  // a marker kept until the next Compact
inline constexpr uint32_t kKLRezOffsetMask = 0x00FFFFFF;

struct KLRezHeader {
  uint32_t data_offset;
  uint32_t map_offset;
  uint32_t data_length;
  uint32_t map_length;
};

struct KLRezMapHeader {
  KLRezHeader header_copy;
  uint32_t next_map;
  uint16_t file_ref;
  uint16_t attributes;
  uint16_t type_list_offset;
  uint16_t name_list_offset;
  int16_t types_minus_1;
};

struct KLRezTypeEntry {
  KLOSType type;
  int16_t count_minus_1;
  uint16_t ref_offset;  // from the type list's count word
};
static_assert(sizeof(KLRezTypeEntry) == kKLRezTypeEntrySize);

struct KLRezRefEntry {
  int16_t id;
  int16_t name_offset;   // -1: no name
  uint32_t attr_offset;  // attributes << 24 | data offset
  KLHandle cache;        // the reserved word: the loaded resource, or 0
};
static_assert(sizeof(KLRezRefEntry) == kKLRezRefEntrySize);

// Numbers ValidateMap answers: the last check that failed (0 when all pass).
enum : int32_t {
  kKLRezBadHeader = 1,       // "CRezFmt: Resource header bad\n"
  kKLRezBadMapHeader = 2,    // "CRezFmt: Resource header map bad\n"
  kKLRezBadListSize = 3,     // "CRezFmt: Type/Ref list wrong size\n"
  kKLRezBadTypeList = 4,     // "CRezFmt: Typelist corrupt\n"
  kKLRezBadNameOffset = 5,   // "CRezFmt: Bad name offset\n"
  kKLRezBadNameSizes = 6,    // "CRezFmt: Name/Ref size mismatch\n"
};

class CRezFmt : public CResSource {
 public:
  CRezFmt();  // no file, no map, not open, fork base 0, fork to the end of the file
  ~CRezFmt() override;

  // Opens *file and reads its fork: read_only opens it Open(read, share read), otherwise
  // OpenExclusive. With file null (or *file null) the source reopens its own file, which
  // must be open (else 4125); when that can only be opened read-only the answer is 4111
  // even though the source is open. A fork that fails OpenResFile or ValidateMap answers
  // 4111; errors of opening the file are returned as they are. On success the source owns
  // the file object and *file becomes null; on failure the file is closed.
  KLErr Open(CKLFile** file, int32_t read_only) override;
  // CreateResFile over *file; on success the source owns it (*file null) and is open.
  KLErr Create(CKLFile** file, KLOSType file_type, KLOSType creator) override;
  // Cached; the handle stays the source's. 0 when absent or unreadable.
  KLHandle GetResource(KLOSType type, int32_t id) override;
  KLHandle GetNamedResource(KLOSType type, const unsigned char* name) override;  // name case ignored
  // A handle of the caller's own: a copy of the cached one (the cache stays, so a fork
  // held in memory and handles taken with GetResource keep theirs), else read anew.
  KLHandle GetResourceCopy(KLOSType type, int32_t id) override;
  KLHandle GetNamedResourceCopy(KLOSType type, const unsigned char* name) override;
  // The cached size, else the length word in the file; -1 when absent or unreadable.
  int32_t GetResourceSize(KLOSType type, int32_t id) override;
  // Each resource of the type in map order: 4705 when the type is absent, else 0.
  KLErr EnumResources(KLOSType type, KLEnumResProc callback, void* context) override;
  // Each type in map order: 4104 when no map is loaded, else 0.
  KLErr EnumTypes(KLEnumTypeProc callback, void* context) override;
  KLErr GetResourceName(KLOSType type, int32_t id, unsigned char* name) override;  // 4705
  KLErr ReservedOp12(uint32_t a, uint32_t b, uint32_t c) override;                 // 4110
  // An empty name leaves the resource unnamed. 4705 when absent.
  KLErr SetResourceName(KLOSType type, int32_t id, const unsigned char* name) override;
  KLErr RemoveResource(KLOSType type, int32_t id) override;   // 4705 when absent
  KLErr ChangedResource(KLOSType type, int32_t id) override;  // 4705 when absent
  // Adds a resource whose data is `h` (the source takes it); name may be null or empty.
  // 4701 (nothing changed) when the map cannot grow: its entries stay within the 32,767
  // bytes a map can address.
  KLErr AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) override;
  // Writes every change. A fork that is a whole file or a file's resource-fork stream is
  // written whole into a side file in the same folder, which then replaces the fork, so a
  // failure leaves the fork as it was; a fork that is a range of a larger file
  // (SetForkRange) is packed in place. 4105 without a file; 4704 when a resource would start
  // beyond the 24-bit offset range (it stays unwritten); 4702, with nothing written, when the
  // map as it would be written fails its checks; else the first error met.
  KLErr Compact() override;
  KLErr ReleaseResource(KLHandle* h) override;  // 4705 when no reference holds *h
  void PurgeResources() override;
  KLErr ReloadResource(KLHandle h) override;  // 4705 when no reference holds h
  int32_t IsChanged() override;               // 1 or 0
  // Stores the code page, also as the fork's 'KLcs' resource 0, then writes (Compact).
  void SetCodePage(uint16_t code_page) override;

  // Reads and checks the header and map of the already opened file; every range is checked
  // against the fork's length before anything is read or allocated. 4107 when the fork is
  // shorter than a header or a map part reads short, 4702 for a damaged header or map.
  virtual KLErr OpenResFile(CKLFile* file);
  // Makes a new empty fork in the file (created when missing, opened read-write sharing
  // reads) and writes it. On failure the file is closed and forgotten.
  virtual KLErr CreateResFile(CKLFile* file, KLOSType file_type, KLOSType creator);
  virtual KLErr SetResourceID(KLOSType type, int32_t id, int32_t new_id);          // 4705
  virtual KLErr ChangeResourceType(KLOSType type, int32_t id, KLOSType new_type);  // 4705
  // Position of the data in the fork (after its length word) and its length, read from the
  // file even when the resource is cached; looked up by name when one is given (not
  // empty). 4705 when absent, 4702 when its data cannot be reached.
  virtual KLErr GetResourceDataInfo(KLOSType type, int32_t id, const unsigned char* name, uint32_t* position,
                                    uint32_t* size);
  // Where a resource's data lies in the file: its offset (the fork's base in the file added)
  // and its length; looked up by name when one is given. 4705 when absent, 4702 when its
  // data cannot be reached.
  KLErr FindResource(KLOSType type, int32_t id, const unsigned char* name, uint32_t* offset, uint32_t* length);
  // Where the fork lies in its file: base offset and length (kKLRezWholeFile: to the end).
  virtual void SetForkRange(uint32_t base, uint32_t length);

  // A source without a file that keeps its resources in memory; Compact answers 4105.
  KLErr NewEmptyMap();
  // Drops the map and every cached handle; deletes the file object when the source owns it.
  void CloseResFile();
  // Checks the map (numbers above), printing each failing check's line on the console.
  int32_t ValidateMap();

  // State, for diagnostics and tests.
  const KLRezHeader& header() const { return header_; }
  const KLRezMapHeader& mapHeader() const { return map_header_; }
  int32_t TypeCount() const { return static_cast<int32_t>(types_.size()); }
  int32_t ReferenceCount() const { return static_cast<int32_t>(refs_.size()); }
  bool IsDirty() const { return dirty_ != 0; }
  bool IsOpen() const { return open_ != 0; }
  CKLFile* file() const { return file_; }

 private:
  struct PlanItem;
  struct Plan;

  KLErr ReadAtFork(uint32_t position, void* buffer, uint32_t count, KLErr seek_error, KLErr short_error);
  KLErr WriteAtFork(uint32_t position, const void* buffer, uint32_t count, KLErr seek_error);
  int32_t CheckMap(bool report) const;
  int32_t CheckMapAsWritten();
  KLErr CheckDataRanges() const;
  int32_t FindType(KLOSType type) const;
  int32_t FirstRef(int32_t type_index) const;
  int32_t FindRef(KLOSType type, int32_t id) const;
  int32_t FindNamedRef(KLOSType type, const unsigned char* name) const;
  int32_t FindRefByHandle(KLHandle h) const;
  // The resource of reference `ref` (none for -1): cached, or handed to the caller.
  KLHandle LoadRef(int32_t ref, bool for_caller);
  KLErr ReadData(int32_t ref, uint32_t* position, uint32_t* length);
  KLErr AddEntry(KLOSType type, const KLRezRefEntry& entry, int32_t* index);
  KLErr DetachEntry(int32_t ref);
  void SetFirstRefs(const std::vector<int32_t>& first);
  void DropMarkers();
  void RemoveName(int32_t ref);
  bool AppendName(int32_t ref, const unsigned char* name);
  KLErr MakePlan(Plan* plan);
  KLErr CompactInPlace(Plan& plan);
  KLErr CompactViaSideFile(Plan& plan);
  KLErr CopyBlock(CKLFile* to, uint32_t to_position, uint32_t from, uint32_t count, std::vector<uint8_t>& buffer);
  std::vector<uint8_t> MapBytes(const KLRezHeader& header) const;
  void ApplyItem(const PlanItem& item);
  KLErr WriteItem(CKLFile* to, uint32_t to_base, const PlanItem& item, std::vector<uint8_t>& buffer);
  KLRezHeader NewHeader(const Plan& plan) const;
  KLErr ReplaceFork(CKLFile* side);
  void AdoptHeader(const KLRezHeader& header);
  void ReadCodePage();
  uint32_t ForkSize() const { return fork_size_; }

  CKLFile* file_ = nullptr;
  KLRezHeader header_ = {};
  KLRezMapHeader map_header_ = {};
  std::vector<KLRezTypeEntry> types_;
  std::vector<KLRezRefEntry> refs_;
  std::vector<uint8_t> names_;
  bool has_map_ = false;
  uint32_t dirty_ = 0;
  uint32_t open_ = 0;
  bool owns_file_ = false;
  uint32_t open_access_ = 3;  // how the file was opened, for reopening after a side-file write
  uint32_t open_share_ = 3;
  uint32_t fork_base_ = 0;
  uint32_t fork_length_ = kKLRezWholeFile;
  uint32_t fork_size_ = 0;  // bytes in the fork as last read or written
};
