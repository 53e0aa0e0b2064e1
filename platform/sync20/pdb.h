// A record database of the handheld in memory, and its file (pdb_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::sync20 {

struct PdbRecord {
  uint8_t attributes = 0;  // the file's attribute byte (flags and category)
  uint32_t id = 0;         // 24-bit unique id, never 0
  std::vector<uint8_t> data;
};

struct PdbDatabase {
  std::string name;  // at most 31 bytes
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
  uint32_t backedUp = 0;
  uint32_t modNumber = 0;
  uint32_t type = 0;
  uint32_t creator = 0;
  uint32_t idSeed = 0;
  bool hasAppInfo = false;
  std::vector<uint8_t> appInfo;
  bool hasSortInfo = false;
  std::vector<uint8_t> sortInfo;
  std::vector<PdbRecord> records;

  // The record with unique id `id`, or null.
  PdbRecord* Find(uint32_t id);
  // A unique id no record has yet (from the seed on, skipping 0 and ids in use); 0 when every
  // id is taken.
  uint32_t NewId();
};

// Reads a database from the bytes of its file. Every offset and count is checked against the
// file's size before it is used: a header that is cut, a record list longer than the file, an
// offset before the end of the list or past the end of the file, a record that starts before
// the one listed before it, blocks that overlap the records, a resource database, a name that
// is not terminated, duplicate or zero unique ids: false with what is wrong in *why (the
// database is then incomplete).
bool ParsePdb(const uint8_t* bytes, size_t size, PdbDatabase* db, std::string* why);
// The file's bytes. The record data follows the blocks in list order.
std::vector<uint8_t> SerializePdb(const PdbDatabase& db);

// The application-information block a handheld application gives a database it makes: its
// categories, "Unfiled" alone.
std::vector<uint8_t> NewCategoryBlock();

// Reads and parses a file. False with the reason (a file that cannot be read, or ParsePdb's).
bool LoadPdbFile(const std::string& path, PdbDatabase* db, std::string* why);
// Writes the database to `path` through a temporary file beside it (readable by its owner
// alone), flushed and put in place with one rename: a reader sees the old file or the new one,
// never a part. False with the reason; the old file is then untouched.
bool SavePdbFile(const std::string& path, const PdbDatabase& db, std::string* why);

}  // namespace vell::sync20
