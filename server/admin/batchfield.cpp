// The batch field commands: PUT, GET, DELFLD and COPYFLD read and write the form fields of
// post-office objects; SNAPSHOT writes a script that re-applies a container's view; DIR
// writes a script line per item of a container. GET, SNAPSHOT and DIR write in the syntax of
// the commands that read them, so a reply forwarded to "Batch Admin" recreates what it lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/kldate.h"
#include "server/admin/batch.h"
#include "server/admin/batchhelp.h"
#include "server/admin/batchdesig.h"
#include "server/admin/batchnames.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/service/itemscan.h"
#include "server/service/objupdate.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr uint16_t kCodePut = 8, kCodeGet = 9, kCodeDelFld = 10, kCodeCopyFld = 11;
// A mask of two bits, 0x0011 in all. Dir skips an item when either bit is set, so both need not be
// present.
constexpr uint16_t kItemDeleted = 0x0001 | 0x0010;
constexpr int16_t kUserForm = 125;

// Objects without a document header give 0, which can never equal kUserForm, so callers may pass
// any open object without checking its type first.
uint16_t FormIdOf(const OCB* block) {
  if (block->ofr->type == kObjMF || HasDocHeader(block->ofr->type))
    return OFRDocHeader(*block->ofr).U16(DocHeader::kFormId);
  return 0;
}
bool IsContainerBlock(const OCB* block) { return (TypeFlags(block->ofr->type) & tfContainer) != 0; }

// Fields 1217 and 1256 of a user's configuration form hold what only the administrator's own
// runs may see or change.
bool IsProtectedField(const OCB* block, int32_t field) {
  // The form is part of the test because the same two field numbers on any other form are ordinary
  // fields.
  return (field == 1217 || field == 1256) && FormIdOf(block) == kUserForm;
}

// Whether the object a designator named is the administrator's own directory entry.
bool IsAdminEntry(uint32_t cid) {
  // With no object id or no administrator name there is nothing to compare, so the directory is
  // not searched.
  if (cid == 0 || AdminName()[0] == 0) return false;
  CR admin;
  int32_t count = 0;
  // A failed search or an empty result counts as "not the administrator"; the record is looked at
  // only when the search returned 0 and found at least one entry.
  return ODFindByUserID(AdminName(), &count, &admin) == 0 && count > 0 && admin.cid() == cid;
}

// The view rectangle (top, left, bottom, right) and the view flags word of a document or a
// container; false for other objects.
bool ViewOf(OCB* block, int16_t rect[4], uint16_t* flags) {
  // A container's header is read straight from the open object, while a document has to go through
  // smLoad before its header is read. Outputs are to be used only when the result is true.
  if (IsContainerBlock(block)) {
    const DirHeader h = OFRDirHeader(*block->ofr);
    // The four values are 16-bit words side by side, so the step is 2 bytes: right, at index 3,
    // sits at kWindowRect + 6.
    for (int i = 0; i < 4; ++i) rect[i] = h.I16(DirHeader::kWindowRect + 2 * i);
    *flags = h.U16(DirHeader::kDirFlags);
    return true;
  }
  if (HasDocHeader(block->ofr->type)) {
    // A document that cannot be loaded is reported like an object without a view; the error code
    // itself is dropped.
    if (smLoad(block) != 0) return false;
    const DocHeader h = OFRDocHeader(*block->ofr);
    for (int i = 0; i < 4; ++i) rect[i] = h.I16(DocHeader::kWindowRect + 2 * i);
    *flags = h.U8(DocHeader::kViewWord);
    return true;
  }
  return false;
}

// Fields 900-904: the view flags byte and the view rectangle.
KLErr PutView(OCB* block, int32_t field, int32_t value) {
  // The caller must pass a field from 900 to 904. Field 900 goes to the flags and the rest are
  // turned into an offset with field - 901, so a number outside that range would write elsewhere
  // in the header.
  if (IsContainerBlock(block)) {
    DirHeader h = OFRDirHeader(*block->ofr);
    if (field == 900) {
      // Only the low byte of a container's flags word is replaced. With 0x1234 stored and a value
      // of 5 the result is 0x1205, so the high byte survives a PUT of field 900.
      h.SetU16(DirHeader::kDirFlags, static_cast<uint16_t>((h.U16(DirHeader::kDirFlags) & 0xFF00) | (value & 0xFF)));
    } else {
      // Field 901 lands on offset 0 and 904 on offset 6. A negative coordinate is stored in two's
      // complement, -5 as 0xFFFB, and ViewOf gets -5 back because it reads with I16.
      h.SetU16(DirHeader::kWindowRect + 2 * static_cast<size_t>(field - 901), static_cast<uint16_t>(value));
    }
    SetOFRDirHeader(*block->ofr, h);
  } else if (HasDocHeader(block->ofr->type)) {
    const int32_t e = smLoad(block);
    if (e != 0) return e;
    DocHeader h = OFRDocHeader(*block->ofr);
    if (field == 900) {
      // In a document the view flags are a single byte, so there is no high half to keep as there
      // is for a container.
      h.SetU8(DocHeader::kViewWord, static_cast<uint8_t>(value));
    } else {
      h.SetU16(DocHeader::kWindowRect + 2 * static_cast<size_t>(field - 901), static_cast<uint16_t>(value));
    }
    SetOFRDocHeader(*block->ofr, h);
  } else {
    return kSrvErrNotImplemented;
  }
  // Reached only when a header was really changed; the error returns above leave the object's
  // dirty mark as it was.
  block->ofr->dataDirty = 1;
  return 0;
}

// The subject (field 9) of a document or memory form.
KLErr PutSubject(OCB* block, const unsigned char* subject) {
  if (!HasDocHeader(block->ofr->type) && block->ofr->type != kObjMF) return kSrvErrNotImplemented;
  // A kObjMF object is read and written through the same header calls but is not passed to smLoad
  // first; GET makes the same exception for field 9.
  if (block->ofr->type != kObjMF) {
    const int32_t e = smLoad(block);
    if (e != 0) return e;
  }
  DocHeader h = OFRDocHeader(*block->ofr);
  h.SetSubject(subject);
  SetOFRDocHeader(*block->ofr, h);
  block->ofr->dataDirty = 1;
  return 0;
}

// Appends a text (an empty one: a line end) to a document's body (field 6).
KLErr AppendBody(OCB* block, const unsigned char* text) {
  // The text goes in as an insert at the present body length, so what is already there stays in
  // place. `text` is a length-prefixed string, with its length in text[0].
  if (!HasDocHeader(block->ofr->type)) return kSrvErrNotImplemented;
  int32_t e = smLoad(block);
  if (e != 0) return e;
  const DocHeader h = OFRDocHeader(*block->ofr);
  // The length before the insert serves as the insert offset, so it has to be read after smLoad
  // and before InsertObjData changes the body.
  const uint32_t length = h.U32(DocHeader::kBodyLength);
  // A zero length byte becomes one carriage return, so a PUT of field 6 with an empty text ends
  // the line instead of doing nothing.
  std::string add = text[0] == 0 ? std::string("\r") : BatchP(text);
  // An insert record of the body part: offset, sub-index, count and the bytes (host order).
  std::vector<uint8_t> record(12 + add.size(), 0);
  // Byte positions in the record: part number at 2, offset at 6, byte count at 10, text from 12.
  // Bytes 0-1 and 4-5 stay zero from the vector's fill. Adding "Hi" to a body of 100 bytes gives a
  // 14-byte record with part 6, offset 100 and count 2.
  const uint16_t part = 6;
  std::memcpy(record.data() + 2, &part, 2);
  std::memcpy(record.data() + 6, &length, 4);
  // The count field has 16 bits. The text comes from a string whose length is one byte, so the
  // count fits.
  const auto count = static_cast<uint16_t>(add.size());
  std::memcpy(record.data() + 10, &count, 2);
  std::memcpy(record.data() + 12, add.data(), add.size());
  e = InsertObjData(record.data(), static_cast<int32_t>(record.size()), block);
  return e;
}

// The subject (9), the body (6) and the view (900-904), which PUT and DELFLD write in place of
// form fields: true when `field` is one of them (*e its result).
bool PutPseudoField(CLIContext* c, char** rest, OCB* block, int32_t field, int32_t* e) {
  // Each branch takes the field's value words from `rest`, so the caller's next read starts at the
  // following field number. A failed write still returns true, with the error in *e, and the
  // callers' loops stop on it. False means nothing was read.
  if (field == 9) {
    unsigned char subject[96] = {};
    BatchReadText(c, rest, subject, 81);
    *e = PutSubject(block, subject);
  } else if (field == 6) {
    unsigned char text[320] = {};
    BatchReadText(c, rest, text, 255);
    *e = AppendBody(block, text);
  } else if (field >= 900 && field <= 904) {
    *e = PutView(block, field, BatchReadNumber(c, rest, 0, -32767, 32767));
  } else {
    return false;
  }
  return true;
}


// ---- PUT ----

KLErr PutCommand(CLIContext* c, char* rest, std::string*) {
  // Works through the line from left to right: options, designator, then field groups until the
  // words run out or an error sets `e`. Each group is written as soon as it is read, so an error
  // in a later group does not undo earlier ones.
  BatchJob* job = BatchJobOf(c);
  // Copied at the start so that the failure echo can show the whole command, although `rest` moves
  // on as words are taken.
  const std::string line = c->currentLine;
  BatchMark(kCodePut, rest);
  const uint32_t options = BatchScanOptions(rest);
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  if (e == 0) e = BatchFieldObject(&where);
  // Worked out once ahead of the loop, since the target stays the same for the whole line. The
  // order of the tests means the directory search in IsAdminEntry runs only for a successful open
  // below administrator level.
  const bool guarded = e == 0 && job->level != kBatchLevelAdmin && IsAdminEntry(where.cid);
  while (e == 0 && BatchHasMoreWords(rest)) {
    const int32_t field = BatchReadNumber(c, &rest, 0, -32767, 32767);
    // An error in `e` needs no test here, because `continue` returns to the loop condition, which
    // checks it.
    if (PutPseudoField(c, &rest, where.object, field, &e)) continue;
    if (IsNameListField(field)) {
      // Name lists are addressed by entry, so the group is field, index and name, with no type
      // number between them.
      const int32_t index = BatchReadNumber(c, &rest, 0, 0, 32767);
      unsigned char name[256] = {};
      BatchReadPWord(c, &rest, name, 200);
      // Only field 29 has a fourth word, the rights. Reading one for other list fields would
      // swallow the next field number.
      const auto rights = static_cast<uint32_t>(field == 29 ? BatchReadNumber(c, &rest, 0, 0, 0x7FFFFFFF) : 0);
      e = BatchPutName(where.object, field, index, name, rights).code();
      continue;
    }
    // The type decides how the following word is read: 0 is a text, 6 and 7 are 16-bit numbers, 14
    // is a 32-bit number or a date.
    const int32_t type = BatchReadNumber(c, &rest, 0, 0, 32767);
    std::vector<uint8_t> value;
    if (type == 0) {
      unsigned char text[256] = {};
      BatchReadText(c, &rest, text, 255);
      // The length byte is stored along with the characters, so "Hi" becomes 2, 'H', 'i', and an
      // empty text is one zero byte.
      value.assign(text, text + 1 + text[0]);
    } else if (type == 6 || type == 7) {
      const auto n = static_cast<uint16_t>(BatchReadNumber(c, &rest, 0, -32767, 32767));
      // The high byte goes first whatever the host's byte order: -2 is stored as FF FE. ValueText
      // rebuilds the number in the same order.
      value = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    } else if (type == 14) {
      uint32_t n = 0;
      if (BatchHasOptions(options, "D")) {
        // The whole date is taken as one word, so on the line it has to be quoted, as GET writes
        // it, because it has a blank inside.
        const std::string date = BatchReadWord(c, &rest, 40);
        KLDateTimeRec d{};
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        // A blank in a sscanf format matches any run of white space, so the two blanks GET puts
        // between date and time are accepted. Unless all six numbers are found, `n` stays 0 and 0
        // is the value stored.
        if (std::sscanf(date.c_str(), "%u/%u/%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) == 6) {
          d.year = static_cast<int16_t>(year);
          d.month = static_cast<int16_t>(month);
          d.day = static_cast<int16_t>(day);
          d.hour = static_cast<int16_t>(hour);
          d.minute = static_cast<int16_t>(minute);
          d.second = static_cast<int16_t>(second);
          KLSeconds s = 0;
          KLDateToSeconds(&d, &s);
          n = static_cast<uint32_t>(s);
        }
      } else {
        n = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
      }
      value = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    } else {
      (void)MsgPrintf(&job->reply, "Put: Field %d, Bad type\r", static_cast<int>(field));
      // With an unknown type there is no telling how many words its value takes, so the rest of
      // the line is given up. The command still returns 0, and fields written before this one
      // remain.
      return 0;
    }
    // This test has to come after the value was read: a skipped field must still use up its words,
    // or its value would be taken for the next field number. The skip leaves no note in the reply.
    if (guarded && IsProtectedField(where.object, field)) continue;
    // The stored value: its type, most significant byte first, then the value.
    std::vector<uint8_t> typed = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    // The stored form carries its own type. A type 7 field with value 5 becomes 00 07 00 05, and
    // the size passed on is 4.
    typed.insert(typed.end(), value.begin(), value.end());
    e = PutDocField(where.object, static_cast<uint16_t>(field), 0, static_cast<uint32_t>(typed.size()), 0,
                    kFieldReplace, typed.data())
            .code();
  }
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// ---- GET ----

// A field's value as PUT reads it back: a text between double quotes with CR and LF as
// escapes, a number, or a date between double quotes.
std::string ValueText(const std::vector<uint8_t>& v, char dateForm, int32_t* type) {
  *type = v.size() >= 2 ? (v[0] << 8) | v[1] : -1;
  // Expects the stored form PUT builds: two type bytes, then the value. Fewer than two bytes give
  // type -1, and a value too short for its type falls through to the final "?".
  char buffer[64] = {};
  if (*type == 0 && v.size() >= 3) {
    std::string text;
    // Characters start at index 3, after the type and the length byte in v[2]. The loop is bounded
    // by that length and by the vector's real size, so a length byte larger than the data cannot
    // cause a read past the end.
    for (size_t i = 3; i < v.size() && i < 3u + v[2]; ++i) {
      const char ch = static_cast<char>(v[i]);
      if (ch == '\r') {
        text += "\\r";
      } else if (ch == '\n') {
        text += "\\n";
      } else if (ch == '\\') {
        // The backslash is doubled so that a backslash followed by r in the stored text cannot be
        // mistaken for an escaped carriage return.
        text += "\\\\";
      } else {
        text += ch;
      }
    }
    return "\"" + text + "\"";
  }
  if ((*type == 6 || *type == 7) && v.size() >= 4) {
    // The cast to short brings the sign back: FF FE prints as -2, not 65534.
    std::snprintf(buffer, sizeof buffer, "%hd", static_cast<short>((v[2] << 8) | v[3]));
    return buffer;
  }
  if (*type == 14 && v.size() >= 6) {
    const uint32_t n = (uint32_t{v[2]} << 24) | (uint32_t{v[3]} << 16) | (uint32_t{v[4]} << 8) | v[5];
    if (dateForm == 'D' || dateForm == 'd') {
      KLDateTimeRec d{};
      KLSecondsToDate(n, &d);
      // The quotes keep date and time together as one word when the text is read back.
      std::snprintf(buffer, sizeof buffer, "\"%04u/%02u/%02u  %02u:%02u:%02u\"", static_cast<unsigned>(d.year),
                    static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                    static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
      return buffer;
    }
    // Values from -32 to -1 are shown with their sign and all others as unsigned numbers: FFFFFFFF
    // prints as -1, but FFFFFFDF, which is -33, prints as 4294967263.
    const auto s = static_cast<int32_t>(n);
    if (s >= -32 && s <= -1) {
      std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(s));
    } else {
      std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(n));
    }
    return buffer;
  }
  return "?";
}

KLErr GetCommand(CLIContext* c, char* rest, std::string*) {
  // Writes its answers as field groups in the order PUT reads them. Dir and CopyFld call it
  // directly with argument text they build themselves, so the reply's form and the closing line
  // end matter to them too.
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  BatchMark(kCodeGet, rest);
  // A last word "+D" or "+d" chooses the date form.
  char dateForm = 0;
  {
    // The last word is found before anything is parsed, because the designator and the field loop
    // read from the front. For "x 5 +D" `end` is 5, `start` is 3 and `from` is 4, so the word is
    // exactly two characters long and is taken as the date form.
    std::string all(rest);
    const size_t end = all.find_last_not_of(" \t");
    const size_t start = end == std::string::npos ? std::string::npos : all.find_last_of(" \t", end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    if (end != std::string::npos && end == from + 1 && all[from] == '+' && (all[end] == 'D' || all[end] == 'd')) {
      dateForm = all[end];
      // The word is blanked in place, or the loop below would try to read it as a field number.
      // This is why `rest` has to be a writable buffer.
      rest[from] = rest[end] = ' ';
    }
  }
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  if (e == 0) e = BatchFieldObject(&where);
  while (e == 0 && BatchHasMoreWords(rest)) {
    const int32_t field = BatchReadNumber(c, &rest, 0, -32767, 32767);
    // The subject comes from the document header, not from a form field, and is written without a
    // type number, because PUT expects the text right after the 9.
    if (field == 9) {
      if (where.object->ofr->type != kObjMF && (e = smLoad(where.object)) != 0) break;
      unsigned char subject[64] = {};
      OFRDocHeader(*where.object->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
      (void)MsgPrintf(&job->reply, "%d %#s ", static_cast<int>(field), subject);
      continue;
    }
    if (IsNameListField(field)) {
      const int32_t index = BatchReadNumber(c, &rest, 0, -32767, 32767);
      // The count is needed both to check the index and to list everything: an index of -1 asks
      // for all entries.
      const int32_t count = BatchNameCount(where.object, field);
      // A bad index is reported in the reply and the loop goes on with the next field. With three
      // entries, index 3 gives the range 0-2 in the message.
      if (index != -1 && (index < 0 || index >= count)) {
        (void)MsgPrintf(&job->reply, "\rError: Index %d out of range (0-%d) for field %d\r", static_cast<int>(index),
                        static_cast<int>(count - 1), static_cast<int>(field));
        continue;
      }
      // One loop serves both cases. For -1 the range is 0 to count - 1, which for an empty list is
      // 0 to -1, so nothing is written.
      const int32_t first = index == -1 ? 0 : index, last = index == -1 ? count - 1 : index;
      int32_t failed = 0;
      for (int32_t i = first; i <= last; ++i) {
        std::string name;
        failed = BatchNameAt(where.object, field, i, &name).code();
        if (failed != 0) {
          (void)MsgPrintf(&job->reply, "\rError %d retrieving %d %d\r", static_cast<int>(failed), static_cast<int>(field),
                          static_cast<int>(i));
          continue;
        }
        // When the whole list is asked for, every entry starts on a line of its own; a single
        // entry stays on the current line.
        if (index == -1) (void)MsgPrintf(&job->reply, "%s", "\r");
        (void)MsgPrintf(&job->reply, "%d %d %s ", static_cast<int>(field), static_cast<int>(i), name.c_str());
      }
      e = failed;
      continue;
    }
    // A protected field is passed over without a word in the reply. Only the field number needs to
    // be read here, so nothing is left on the line to skip.
    if (job->level != kBatchLevelAdmin && IsProtectedField(where.object, field)) continue;
    std::vector<uint8_t> value;
    const int32_t r = BatchReadField(where.object, static_cast<uint16_t>(field), &value);
    // A field the object does not have writes nothing and is not an error. CopyFld relies on this:
    // an empty reply tells it there is nothing to copy.
    if (r == kSrvErrNotFound) continue;
    if (r != 0) {
      e = r;
      break;
    }
    int32_t type = 0;
    // Field, type and value form the triple that PUT reads back in the same order.
    const std::string text = ValueText(value, dateForm, &type);
    (void)MsgPrintf(&job->reply, "%d %d %s ", static_cast<int>(field), static_cast<int>(type), text.c_str());
  }
  (void)MsgPrintf(&job->reply, "%s", "\r");
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// ---- DELFLD ----

KLErr DelFld(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  BatchMark(kCodeDelFld, rest);
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  if (e == 0) e = BatchFieldObject(&where);
  while (e == 0 && BatchHasMoreWords(rest)) {
    const int32_t field = BatchReadNumber(c, &rest, 0, -32767, 32767);
    if (PutPseudoField(c, &rest, where.object, field, &e)) continue;
    if (IsNameListField(field)) {
      // Here a list field is followed by an index alone, and just that entry is removed.
      e = BatchDeleteName(where.object, field, BatchReadNumber(c, &rest, 0, -32767, 32767)).code();
      continue;
    }
    if (job->level != kBatchLevelAdmin && IsProtectedField(where.object, field)) continue;
    // Every value of the field goes.
    std::vector<uint8_t> value;
    // Each round checks that a value can still be read and then deletes one, so a field with three
    // values takes three deletes and a fourth read that ends the loop. It depends on every
    // successful delete really removing a value. Any read error ends it, not just a missing field.
    while (e == 0 && BatchReadField(where.object, static_cast<uint16_t>(field), &value) == 0)
      e = PutDocField(where.object, static_cast<uint16_t>(field), 0, 0, 0, kFieldDelete, nullptr).code();
  }
  // `where.object` is touched only when everything before succeeded, which includes the opening of
  // the object.
  if (e == 0) where.object->ofr->dataDirty = 1;
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// ---- COPYFLD ----

KLErr CopyFld(CLIContext* c, char* rest, std::string* output) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeCopyFld, rest);
  // GET of the source's first field with its reply caught, then PUT of that triple on the
  // destination.
  std::string source = CLINextWord(&rest);
  // These words introduce a designator of several words, so the source must be put together before
  // the field number can be found. "Desktop", "Conference" and "Model" take two more words, the
  // others one: Path A becomes "Path" "A", with each word quoted again for the GET line.
  if (source == "User" || source == "Path" || source == "Desktop" || source == "Conference" || source == "Model" ||
      source == "Preferences" || source == "Resume" || source == "Search" || source == "Properties" ||
      source == "Permissions") {
    // Keeps the bare keyword, because `source` is overwritten with its quoted form before the next
    // test needs it.
    const std::string what = source;
    source = "\"" + what + "\"";
    if (what == "Desktop" || what == "Conference" || what == "Model") source += std::string(" \"") + CLINextWord(&rest) + "\"";
    source += std::string(" \"") + CLINextWord(&rest) + "\"";
  } else {
    source = "\"" + source + "\"";
  }
  const std::string field = CLINextWord(&rest);
  // All that is left of the line is the destination. It is passed to PUT unparsed, with the caught
  // field group added behind it.
  const std::string destination = rest;
  // Zero-filled, and SetMsgEcho is told of one byte less, so that the last zero remains and the
  // buffer can be read as a C string afterwards.
  std::vector<char> echo(256, 0);
  // The nested GET writes to the same reply object as this command, so the five reply settings
  // changed for it are saved first.
  const int32_t aborted = job->reply.aborted;
  const auto sink = job->reply.echoSink;
  char* const echoStart = job->reply.echoStart;
  char* const echoEnd = job->reply.echoEnd;
  const uint32_t echoLimit = job->reply.echoLimit;
  job->reply.aborted = 1;
  job->reply.echoSink = nullptr;
  SetMsgEcho(&job->reply, true, echo.data(), static_cast<uint32_t>(echo.size() - 1));
  std::string getLine = source + " " + field;
  // GetCommand needs a writable, zero-ended buffer, since it may blank the date word in place; the
  // string is therefore copied into a vector.
  std::vector<char> getArgs(getLine.begin(), getLine.end());
  getArgs.push_back(0);
  const int32_t got = GetCommand(c, getArgs.data(), output);
  // All five settings are put back before `got` is tested, so that a failed GET also leaves the
  // reply as it was and PUT writes to the real one.
  job->reply.echoStart = echoStart;
  job->reply.echoEnd = echoEnd;
  job->reply.echoLimit = echoLimit;
  job->reply.aborted = aborted;
  job->reply.echoSink = sink;
  if (got != 0) return got;
  // GET ends its output with a blank and a carriage return; "1101 7 5 \r" is trimmed to "1101 7
  // 5".
  std::string triple(echo.data());
  while (!triple.empty() && (triple.back() == '\r' || triple.back() == ' ')) triple.pop_back();
  if (triple.empty()) return 0;  // a missing field copies nothing
  // With Path "B" as destination, PUT gets Path "B" 1101 7 5, just as if it had been typed.
  std::string putLine = destination + " " + triple;
  std::vector<char> putArgs(putLine.begin(), putLine.end());
  putArgs.push_back(0);
  return PutCommand(c, putArgs.data(), output);
}

// ---- SNAPSHOT ----

struct ViewField {
  uint16_t field;
  // Controls the line breaks before a field: 0 continues the current PUT line, 1 starts a new PUT
  // line, and 2 puts an empty line before the new one.
  int layout;
};
// The order here is the order in the script. The second row repeats the first with 100 added to
// every field number, so a change to one group usually concerns both.
constexpr ViewField kViewTable[] = {
    {13074, 2}, {13065, 0}, {13075, 0}, {13015, 1}, {13016, 0}, {13003, 1}, {13082, 1}, {13083, 0}, {13084, 1},
    {13174, 2}, {13165, 0}, {13175, 0}, {13115, 1}, {13116, 0}, {13103, 1}, {13182, 1}, {13183, 0}, {13184, 1},
};

KLErr Snapshot(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  // The prefix of every line: the designator as PUT reads it.
  std::string prefix;
  bool ok = true;
  {
    // The words are read from a copy because OpenDesignator needs `rest` still at its start
    // further down.
    std::vector<char> copy(rest, rest + std::strlen(rest) + 1);
    char* cursor = copy.data();
    const std::string first = CLINextWord(&cursor);
    // Turns a word into the form that reads back unchanged. A word that cannot be quoted clears
    // `ok`, which is checked once the whole prefix is built.
    auto quoted = [&](const std::string& text) {
      std::string out;
      unsigned char p[256] = {};
      BatchPut(p, text, 255);
      if (!BatchQuoteWord(p, &out)) ok = false;
      return out;
    };
    // The keyword is compared in upper case, so any spelling of it is recognised; `first` itself
    // keeps its case because it may be a path.
    std::string upper = first;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper == "DESKTOP" || upper == "CONFERENCE") {
      const std::string who = CLINextWord(&cursor);
      prefix = (upper == "DESKTOP" ? "PUT DESKTOP " : "PUT CONFERENCE ") + quoted(who);
      // The second word is optional: without one, the prefix names only the desktop or conference
      // itself.
      if (*cursor != 0) prefix += " " + quoted(CLINextWord(&cursor));
    } else if (upper == "PATH") {
      prefix = "PUT PATH " + quoted(CLINextWord(&cursor));
    } else {
      // A first word that is no keyword is itself the path, and the script spells out PATH before
      // it.
      prefix = "PUT PATH " + quoted(first);
    }
  }
  Designated where;
  // If a word could not be quoted, the object is not even opened: no line of the script could name
  // it, so the command ends with the access error and its echo.
  int32_t e = ok ? OpenDesignator(c, &rest, 10, &where, nullptr).code() : kSrvErrAccessDenied;
  if (e == 0) e = BatchFieldObject(&where);
  if (e == 0) {
    OCB* block = where.object;
    (void)MsgPrintf(&job->reply, "%s", "\r");
    (void)MsgPrintf(&job->reply, "%s", "//\tSNAPSHOT of View Properties\r\r");
    (void)MsgPrintf(&job->reply, "%s", "//\tTo apply this view to any other existing folder,conference or desktop\r");
    (void)MsgPrintf(&job->reply, "%s", "//\tforward this message to \"Batch Admin\" and replace the path and/or user.\r");
    int16_t rect[4] = {};
    uint16_t flags = 0;
    // Without a view the rectangle line is left out and `flags` stays 0, which is then the value
    // written for field 900.
    const bool view = ViewOf(block, rect, &flags);
    if (view) {
      (void)MsgPrintf(&job->reply, "\r%s ", prefix.c_str());
      (void)MsgPrintf(&job->reply, " %d %d %d %d %d %d %d %d", 901, rect[0], 902, rect[1], 903, rect[2], 904, rect[3]);
    }
    (void)MsgPrintf(&job->reply, "\r%s ", prefix.c_str());
    std::vector<uint8_t> value;
    // Field 1101 is written even if the object lacks it, as a type 7 zero, so applying the script
    // sets it in every case.
    int16_t field1101 = 0;
    if (BatchReadField(block, 1101, &value) == 0 && value.size() >= 4)
      field1101 = static_cast<int16_t>((value[2] << 8) | value[3]);
    (void)MsgPrintf(&job->reply, " %d %d %d", 1101, 7, static_cast<int>(field1101));
    (void)MsgPrintf(&job->reply, " %d %d", 900, static_cast<int>(flags & 0xFF));
    for (const ViewField& v : kViewTable) {
      const int32_t r = BatchReadField(block, v.field, &value);
      if (r == kSrvErrNotFound) continue;
      // The error goes into the script as a "//" line. The prefix is then written again, so that
      // following fields with layout 0 still stand behind a PUT.
      if (r != 0) {
        (void)MsgPrintf(&job->reply, "\r\r//\tERROR: Could not retrieve %d\r\r", static_cast<int>(v.field));
        (void)MsgPrintf(&job->reply, "%s ", prefix.c_str());
        continue;
      }
      const int type = value.size() >= 2 ? (value[0] << 8) | value[1] : -1;
      // Only text, 16-bit and 32-bit values of these three types are passed on; others are noted
      // in the same way as a read error.
      if (type != 0 && type != 7 && type != 14) {
        (void)MsgPrintf(&job->reply, "\r\r//\tERROR: %d unsupported type (%d)\r\r", static_cast<int>(v.field), type);
        (void)MsgPrintf(&job->reply, "%s ", prefix.c_str());
        continue;
      }
      if (v.layout == 2) (void)MsgPrintf(&job->reply, "%s", "\r");
      // Layout 2 passes both tests, which gives the empty line and then the new prefix. A field
      // that is missing never gets here, so its line break is dropped too and the next field with
      // layout 0 joins the line before.
      if (v.layout >= 1) (void)MsgPrintf(&job->reply, "\r%s ", prefix.c_str());
      int32_t shownType = 0;
      // Date form 0 writes a type 14 value as a plain number, which PUT reads without its D
      // option.
      const std::string text = ValueText(value, 0, &shownType);
      if (type == 0) {
        (void)MsgPrintf(&job->reply, " %d %d %s", static_cast<int>(v.field), 0, text.c_str());
      } else {
        (void)MsgPrintf(&job->reply, " %d %d %s", static_cast<int>(v.field), type, text.c_str());
      }
    }
    (void)MsgPrintf(&job->reply, "%s", "\r");
  }
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

// ---- DIR ----

const char* DirTypeWord(uint16_t type) {
  // Each word ends in a blank because Dir adds the icon numbers directly behind it. kObjText and
  // kObjQVF share one word, and an unlisted type still gets a word, so the line keeps its number
  // of columns.
  switch (type) {
    case kObjFolder: return "FOLDER ";
    case kObjText:
    case kObjQVF: return "QVF ";
    case kObjFormDoc: return "FORMDOC ";
    case kObjDocument: return "DOCUMENT ";
    case kObjPermS: return "PERMS ";
    case kObjTempS: return "TEMPS ";
    default: return "UNKNOWN ";
  }
}

KLErr Dir(CLIContext* c, char* rest, std::string* output) {
  BatchJob* job = BatchJobOf(c);
  const std::string line = c->currentLine;
  std::string pathText;
  {
    // The path text of the lines: the designator's first word, read again.
    std::vector<char> copy(rest, rest + std::strlen(rest) + 1);
    char* cursor = copy.data();
    pathText = std::string(CLINextWord(&cursor)).substr(0, 255);
  }
  Designated where;
  int32_t e = OpenDesignator(c, &rest, 10, &where, nullptr);
  // The order must match the word list given to BatchReadChoice, and FILL, PEEK and POKE must stay
  // 1 to 3, because they also index kWords below.
  enum { kNew, kFill, kPeek, kPoke, kPut, kProperties, kGet, kGetInfo, kRename };
  const int32_t mode = BatchReadChoice(c, &rest, kNew, "NEW FILL PEEK POKE PUT PROPERTIES GET GETINFO RENAME");
  std::string argument;
  if (mode == kNew || mode == kPut || mode == kProperties || mode == kRename) argument = BatchReadWord(c, &rest, 50);
  if (mode == kFill || mode == kPeek || mode == kPoke) argument = BatchReadWord(c, &rest, 10);
  std::string fields;
  // The field list is kept as raw text and handed to GET once per item, including a "+D" at its
  // end.
  if (mode == kGet || mode == kGetInfo) fields = rest;
  if (e != 0) {
    BatchFailureEcho(job, line.c_str(), e);
    return e;
  }
  unsigned char pathWord[256] = {};
  BatchPut(pathWord, pathText, 255);
  (void)MsgPrintf(&job->reply, "%s", "\r");
  (void)MsgPrintf(&job->reply, "//\tDirectory listing for '%s'", pathText.c_str());
  (void)MsgPrintf(&job->reply, "%s", "\r");
  // The GET modes need this line end up front: their lines do not begin with one, as the other
  // modes' lines do, but are closed by the one GetCommand writes.
  if ((mode == kGet || mode == kGetInfo) && BatchHasMoreWords(fields.c_str())) (void)MsgPrintf(&job->reply, "%s", "\r");
  OCB* container = where.object;
  const auto count = static_cast<int32_t>(OFRDirHeader(*container->ofr).records());
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    ItemRec item;
    // An item that cannot be read ends the listing. The lines written so far stay, and the error
    // is echoed after the closing line end.
    if ((e = ReadItemAt(container, i, &item).code()) != 0) break;
    if ((item.flags() & kItemDeleted) != 0) continue;
    // Counted before the quoting check, so an item left out still uses up a number: if the second
    // of three is left out, the FILL files end in .001 and .003.
    ++listed;
    unsigned char name[64] = {};
    unsigned char second[64] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, second);
    // Every word of a line is quoted so that it reads back as it is; a name no word can hold
    // is left out with a note.
    unsigned char joined[300] = {};
    // An item is named by its container's path, a colon and its own name, cut to the 255
    // characters a length-prefixed string can hold.
    BatchPut(joined, pathText + ":" + BatchP(name), 255);
    std::string pathQuoted, nameQuoted, secondQuoted, target;
    if (!BatchQuoteWord(pathWord, &pathQuoted) || !BatchQuoteWord(name, &nameQuoted) ||
        !BatchQuoteWord(second, &secondQuoted) || !BatchQuoteWord(joined, &target)) {
      (void)MsgPrintf(&job->reply, "\r//\titem %d left out: its name holds both quotes or a line end", static_cast<int>(i));
      continue;
    }
    const uint16_t type = item.type();
    switch (mode) {
      case kNew: {
        std::string text = "\rNEW " + pathQuoted + " " + nameQuoted + " " + secondQuoted + " " + DirTypeWord(type);
        char numbers[64] = {};
        // The word at kIconPos + 2 is written before the one at kIconPos, so the two coordinates
        // appear in the opposite order to their storage.
        std::snprintf(numbers, sizeof numbers, "%d %d %d", static_cast<int>(item.I16(ItemRec::kIconId)),
                      static_cast<int>(item.I16(ItemRec::kIconPos + 2)), static_cast<int>(item.I16(ItemRec::kIconPos)));
        text += numbers;
        // Only these four types carry the extra number; for the others the line goes straight on
        // to the argument.
        if (type == kObjFolder || type == kObjFormDoc || type == kObjPermS || type == kObjTempS)
          text += " " + std::to_string(static_cast<long>(item.U32(ItemRec::kThreadUid)));
        if (!argument.empty()) text += " " + argument;
        (void)MsgPrintf(&job->reply, "%s", text.c_str());
        break;
      }
      case kFill:
      case kPeek:
      case kPoke: {
        // This `break` leaves the switch, not the loop, so items of other types just get no line.
        if (type != kObjDocument && type != kObjQVF) break;
        char file[32] = {};
        // The number is padded to three digits: argument "img" and the seventh listed item give
        // img.007.
        std::snprintf(file, sizeof file, "%s.%03d", argument.c_str(), static_cast<int>(listed));
        static const char* const kWords[] = {"", "FILL", "PEEK", "POKE"};
        (void)MsgPrintf(&job->reply, "\r%s %s \"%s\"", kWords[mode], target.c_str(), file);
        break;
      }
      case kPut:
        (void)MsgPrintf(&job->reply, "\rPUT PATH %s %s ", target.c_str(), argument.c_str());
        break;
      case kProperties:
        (void)MsgPrintf(&job->reply, "\rPUT PROPERTIES PATH %s %s ", target.c_str(), argument.c_str());
        break;
      case kGet:
      case kGetInfo: {
        if (!BatchHasMoreWords(fields.c_str())) break;
        const bool info = mode == kGetInfo;
        (void)MsgPrintf(&job->reply, "%s %s ", info ? "PUT PROPERTIES PATH" : "PUT PATH", target.c_str());
        // The PUT half of the line is already in the reply; GET on the same object now adds the
        // field groups behind it and ends the line. Its result is ignored, so an item that fails
        // does not stop the listing.
        std::string args = (info ? "PROPERTIES PATH " : "PATH ") + target + " " + fields;
        std::vector<char> buffer(args.begin(), args.end());
        buffer.push_back(0);
        (void)GetCommand(c, buffer.data(), output);
        break;
      }
      case kRename: {
        unsigned char renamed[300] = {};
        // The argument is a suffix, not a full name: "Memo" with argument "2" is renamed to
        // "Memo2". If the new name cannot be quoted, no line is written for the item.
        BatchPut(renamed, BatchP(name) + argument, 255);
        std::string newQuoted;
        if (BatchQuoteWord(renamed, &newQuoted))
          (void)MsgPrintf(&job->reply, "\rRENAME %s %s", target.c_str(), newQuoted.c_str());
        break;
      }
      default:
        break;
    }
  }
  (void)MsgPrintf(&job->reply, "%s", "\r");
  if (e != 0) BatchFailureEcho(job, line.c_str(), e);
  return e;
}

}  // namespace

void RegisterBatchFieldCommands(CLIContext* c) {
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  // The name serves both as the command word and as the key for its syntax text. The handlers are
  // local to this file, so a new command has to be added to this table to be reachable.
  static const Row kRows[] = {
      {"PUT", &PutCommand}, {"GET", &GetCommand}, {"DELFLD", &DelFld},
      {"COPYFLD", &CopyFld}, {"SNAPSHOT", &Snapshot}, {"DIR", &Dir},
  };
  for (const Row& r : kRows) (void)CLIAddCommand(c, r.name, r.handler, BatchCommandSyntax(r.name), kCLIKindBatch);
}
