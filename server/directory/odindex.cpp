/*
 * Keeps a directory's three page indexes: it creates and opens them, makes and compares keys,
 * packs and unpacks entries, and reads or writes pages. The open directory lives in the shared
 * gContext, and page paths, page reads and key folding depend on it, so a directory must be opened
 * or a context restored before pages are used. ODCreateDirectory makes folders, then empty pages,
 * then each "Index"; to balance a new directory it swaps the old one's context in, measures and
 * scans it, and swaps back. Scans load one page at a time and step through its entries by their
 * stored lengths.
 */
#include "server/directory/odindex.h"

#include <cstring>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/kltaskhooks.h"
#include "server/directory/odcollate.h"
#include "server/directory/odfolders.h"
#include "server/directory/odpageio.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

ODSavedContext gContext;
// Used by ODOpenDirectory when the names index stores code page 0.
uint16_t gDefaultCodePage = 1252;
bool gLocked = false;
bool gDebug = false;

// Indexed by the physical index number less one, as are gContext.pages and the layouts of a new
// directory.
const char* const kIndexFolders[3] = {"NameIdx", "UserIdx", "CIDIdx"};
// The seeds must stay in ascending order, because DecodeIndex refuses a names or user id index
// whose keys go down. Ten are enough for both seeded layouts, of nine and of ten pages.
const char* const kSeeds[10] = {"    ", "BOYC", "COST", "FISH", "HODG", "LARO", "MELE", "PEPP", "SCHM", "TIMB"};
constexpr int32_t kUnbalancedFolders = 3;
constexpr int32_t kUnbalancedPages = 3;

// Before ODSetScript has run there is no table in the context, so the one for its code page is
// looked up.
const uint8_t* Fold() { return gContext.fold != nullptr ? gContext.fold : ODFoldTable(gContext.codePage); }

bool IsSpace(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string IndexFolder(const std::string& dir, int32_t phys) { return dir + "\\" + kIndexFolders[phys - 1]; }

KLErr LastFileError() { return static_cast<int32_t>(KLMapFileError(GetLastError())); }

// Passes the error through unchanged, so a step can be reported and tested in one expression.
KLErr IOCheck(int32_t e, const char* step) {
    if (e != 0) KLConsolePrintf("OrgDir I/O Error %d %s\n", static_cast<int>(e), step);
    return e;
}

KLErr MakeFolder(const std::string& path) {
    int16_t volume = 0;
    uint32_t dirId = 0;
    return ODMakeFolder(path, &volume, &dirId);
}

// The folder number of a page entry: the id's place itself for an entry without a volume,
// else the number in the name ("PD" and digits) of the folder its id names.
KLErr PageFolderNumber(const ODPage& p, uint32_t* out) {
    if (p.volume == 0) {
        *out = p.dirId;
        return 0;
    }
    std::string name;
    const int32_t e = ODFolderName(p.volume, p.dirId, &name).code();
    if (e != 0) {
        LogErrorPrintf(0, e, 0, "OD: no page folder [%d:%lu]", static_cast<int>(p.volume), p.dirId);
        // A folder that cannot be found keeps its own code, and other failures count as damage.
        // ODOpenDirectory logs that a rebuild is needed only for the damage code.
        return e == kKLErrFileNotFound ? e : kSrvErrDirectoryInconsistent;
    }
    // "PD" with one to ten digits is accepted, enough for a 32-bit number and short enough that
    // stoull cannot overflow. "PD12" gives folder 12, while "PD" alone or "PD1x" is refused.
    if (name.size() < 3 || name.size() > 12 || name.compare(0, 2, "PD") != 0 ||
        name.find_first_not_of("0123456789", 2) != std::string::npos) {
        LogErrorPrintf(0, kSrvErrDirectoryInconsistent, 0, "OD: page folder [%d:%lu] is not a page folder",
                       static_cast<int>(p.volume), p.dirId);
        return kSrvErrDirectoryInconsistent;
    }
    const unsigned long long n = std::stoull(name.substr(2));
    // Ten digits can still exceed 32 bits: 4294967295 passes and 4294967296 does not.
    if (n > 0xFFFFFFFFull) return kSrvErrDirectoryInconsistent;
    *out = static_cast<uint32_t>(n);
    return 0;
}

// The page-index key of page i of a new unbalanced index; false for a seed that is not there.
bool MakeSeed(int32_t phys, int32_t i, uint8_t key[kODKeySize]) {
    CR blank;
    if (phys == kODCids) {
        // A client id page is keyed by its own position: page 3 gets the bytes 03 00 00 00 and six
        // zeros.
        blank.setCid(static_cast<uint32_t>(i));
        ODMakeKey(kODCid, blank, key);
        return true;
    }
    if (i < 0 || i > 9) {
        KLConsolePrintf("MakeSeed cannot seed OrgDir\n");
        return false;
    }
    // The first byte is the length, as in the record's other strings, so the four letters of the
    // seed follow it.
    uint8_t id[5] = {4};
    std::memcpy(id + 1, kSeeds[i], 4);
    blank.setUserId(id);
    // The names index is seeded with user id keys too. The seed of four blanks gives a key of ten
    // blanks, and the others are folded and filled up with blanks. Folding uses the current
    // script, so ODSetScript must come first.
    ODMakeKey(kODUserId, blank, key);
    return true;
}

// The result is 106 bytes and 22 for each page, so nine pages give 304. DecodeIndex insists on
// exactly this size.
std::vector<uint8_t> EncodeIndex(uint16_t codePage, const std::vector<ODPage>& pages) {
    std::vector<uint8_t> out;
    KLByteWriter w(&out, KLByteOrder::kLittle);
    w.I16(static_cast<int16_t>(pages.size()));
    w.U32(kODVersionBits);
    w.U16(codePage);
    w.Zeros(98);
    for (const ODPage& p : pages) {
        w.Bytes(p.key, kODKeySize);
        w.I16(p.volume);
        w.U32(p.dirId);
        w.I16(p.page);
        w.Zeros(4);
    }
    return out;
}

// Reads and checks one "Index" file: 1050 when it is damaged.
KLErr DecodeIndex(int32_t phys, const std::vector<uint8_t>& bytes, uint32_t* version, uint16_t* codePage,
                  std::vector<ODPage>* pages) {
    KLByteReader r(bytes.data(), bytes.size(), KLByteOrder::kLittle);
    const int16_t n = r.I16();
    *version = r.U32();
    *codePage = r.U16();
    // An index without pages is refused, and so is a file with even one byte more or less than its
    // count calls for.
    if (!r.ok() || n <= 0 || bytes.size() != kODIndexHeaderSize + kODPageEntrySize * static_cast<size_t>(n)) {
        return kSrvErrDirectoryInconsistent;
    }
    // Jumps over the 98 zero bytes that follow the code page.
    r.Seek(kODIndexHeaderSize);
    pages->clear();
    for (int16_t i = 0; i < n; ++i) {
        ODPage p{};
        r.Bytes(p.key, kODKeySize);
        p.volume = r.I16();
        p.dirId = r.U32();
        p.page = r.I16();
        r.Skip(4);
        if (!r.ok() || p.page < 0) return kSrvErrDirectoryInconsistent;
        // The folder number is worked out once, on loading, so that ODPagePath can build a path
        // without asking the file-id system.
        if (int32_t e = PageFolderNumber(p, &p.folder)) return e;
        // Equal neighbours are allowed, since FillSplitKeys repeats the last key when the old
        // index runs out. Client id keys are exempt: their bytes are little-endian, so the key of
        // page 256 (00 01) compares lower than that of page 255 (FF 00).
        if (phys != kODCids && !pages->empty() && std::memcmp(pages->back().key, p.key, kODKeySize) > 0) {
            return kSrvErrDirectoryInconsistent;
        }
        pages->push_back(p);
    }
    return 0;
}

// Reads a length-prefixed string into a record field of `field` bytes, cutting a longer one
// (*cut set).
bool ReadPStr(KLByteReader& r, CR* out, size_t at, size_t field, bool* cut) {
    const uint8_t n = r.U8();
    if (!r.ok() || !r.Has(n)) return false;
    // The field size includes the length byte. A 12-byte string read into a field of 10 keeps 9
    // bytes, and the other 3 are skipped so that the reader stands at the next string.
    const size_t keep = n < field - 1 ? n : field - 1;
    if (keep < n) *cut = true;
    out->bytes()[at] = static_cast<uint8_t>(keep);
    return r.Bytes(out->bytes() + at + 1, keep) && r.Skip(n - keep);
}

}  // namespace

int32_t ODPhysicalIndex(int32_t kind) {
    switch (kind) {
        case kODUserId: return kODUserIds;
        case kODCid: return kODCids;
        // Last names, first names and aliases share the names index; the kind bits in each entry's
        // flags tell them apart.
        default: return kODNames;
    }
}

const char* ODKindName(int32_t kind) {
    static const char* const kNames[5] = {"ln", "fn", "uid", "cid", "alias"};
    return kind >= 0 && kind < 5 ? kNames[kind] : "Unknown";
}

const char* ODKindTraceName(int32_t kind) {
    static const char* const kNames[5] = {"LN", "FN", "UID", "CID", "AL"};
    return kind >= 0 && kind < 5 ? kNames[kind] : "Unknown";
}

void ODSetScript(uint16_t codePage) {
    gContext.codePage = codePage;
    gContext.multiByte = KLIsMultiByteCodePage(codePage) != 0;
    // In a multi-byte code page the second byte of a character can look like a letter, so folding
    // byte by byte would damage it. Such keys are stored unfolded, and ODCompareKey folds them
    // when it can.
    gContext.fold = gContext.multiByte ? ODIdentityTable() : ODFoldTable(codePage);
}

uint16_t ODCodePage() { return gContext.codePage; }
void ODSetDefaultCodePage(uint16_t codePage) { gDefaultCodePage = codePage; }

// Copies up to ten folded bytes of the field that belongs to the kind and fills the rest with
// blanks. White space is dropped from names but kept in user ids: the last name "Van Dyke" gives
// the seven folded letters of "VanDyke" and three blanks. An unknown kind gives ten blanks.
void ODMakeKey(int32_t kind, const CR& record, uint8_t out[kODKeySize]) {
    std::memset(out, ' ', kODKeySize);
    const uint8_t* fold = Fold();
    const uint8_t* text = nullptr;
    bool skipSpace = true;
    switch (kind) {
        case kODLastName:
        case kODAlias: text = record.lastName(); break;
        case kODFirstName: text = record.firstName(); break;
        case kODUserId:
            text = record.userId();
            skipSpace = false;
            break;
        case kODCid: {
            // Client id keys are filled with zeros instead of blanks: 0x01020304 becomes 04 03 02
            // 01 and six zeros.
            std::memset(out, 0, kODKeySize);
            const uint32_t cid = record.cid();
            for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(cid >> (8 * i));
            return;
        }
        default: return;
    }
    size_t n = 0;
    for (int32_t i = 1; i <= text[0] && n < kODKeySize; ++i) {
        if (skipSpace && IsSpace(text[i])) continue;
        out[n++] = fold[text[i]];
    }
}

// The result tells where key1 stands relative to key2, and the order of the arguments matters:
// key1 is the side that may be abbreviated.
int16_t ODCompareKey(const uint8_t* key1, const uint8_t* key2, int32_t kind) {
    if (kind == kODCid) {
        static const uint8_t kZero[4] = {};
        // A zero client id in key1 matches every entry. Unequal ids always give kODBefore, as
        // their pages are not in key order and a result of "after" would end a search too soon.
        if (std::memcmp(key1, kZero, 4) == 0 || std::memcmp(key1, key2, 4) == 0) return kODEqual;
        return kODBefore;
    }
    const uint8_t* fold = nullptr;
    if (gContext.multiByte) {
        uint8_t p1[3] = {2, key1[0], key1[1]}, p2[3] = {2, key2[0], key2[1]};
        // Keys of a multi-byte script were stored unfolded. If neither key starts with a
        // multi-byte character, both are folded here so that case does not decide; only the first
        // two bytes are looked at.
        if (KLTextHasMultiByte(p1, 2, gContext.codePage) == 0 && KLTextHasMultiByte(p2, 2, gContext.codePage) == 0) {
            fold = ODFoldTable(gContext.codePage);
        }
    }
    for (size_t i = 0; i < kODKeySize; ++i) {
        // The first blank in key1 ends the comparison. "SMITH" against "SMITHERS" gives kODPrefix,
        // while "SMITHERS" against "SMITH" gives kODAfter, because E sorts after a blank.
        if (key1[i] == ' ') return key2[i] == ' ' ? kODEqual : kODPrefix;
        const uint8_t a = fold ? fold[key1[i]] : key1[i];
        const uint8_t b = fold ? fold[key2[i]] : key2[i];
        if (a > b) return kODAfter;
        if (a < b) return kODBefore;
    }
    return kODEqual;
}

bool ODKeyEmpty(const uint8_t key[kODKeySize]) { return key[0] <= 0x20; }

KLErr ODPackEntry(const CR& record, int32_t kind, int32_t ordinal, const uint8_t* fullLastName,
                    const uint8_t key[kODKeySize], std::vector<uint8_t>* out) {
    out->clear();
    const uint8_t* pg = record.pgList();
    const uint8_t* extra = record.bytes() + CR::kExtra;
    const size_t pgLen = pg[0], extraLen = extra[0];
    // Groups and extra data always follow (flags bit 9), empty ones as their length bytes;
    // entries written without them (bit 9 clear) are still read.
    const bool hasExtra = true;
    int32_t varLen = record.varLen();
    // A length outside the field is taken as no variable data, so the copy below cannot read past
    // the record.
    if (varLen < 0 || varLen > static_cast<int32_t>(CR::kVarDataField)) varLen = 0;
    const size_t last = fullLastName[0] < CR::kNameField ? fullLastName[0] : CR::kNameField - 1;
    // The length has to be known before writing, as it is also the entry's first field. Strings of
    // 5, 4, 1 and 5 bytes without variable data give 36 + 15 = 51, and empty groups and extra add
    // their two length bytes, making 53.
    size_t length = kODEntryMin + last + record.firstName()[0] + record.initials()[0] + record.userId()[0] +
                    static_cast<size_t>(varLen);
    if (hasExtra) length += 2 + pgLen + extraLen;
    // An entry that is too long is refused here, because the readers treat a length above this
    // limit as damage.
    if (length > kODEntryMax) return kSrvErrBadPersonName;

    uint16_t flags = record.flags();
    // Clears the kind, the extra bit and the ordinal before setting them anew; other bits, such as
    // the unlisted one, pass through. Only four bits of the ordinal are kept, so word 17 is stored
    // as 1.
    flags = static_cast<uint16_t>(flags & ~(kODFlagKindMask | kODFlagHasExtra | 0xF000));
    flags = static_cast<uint16_t>(flags | ((kind & 0xF) << kODFlagKindShift) | ((ordinal & 0xF) << kODFlagOrdinalShift));
    if (hasExtra) flags |= kODFlagHasExtra;

    KLByteWriter w(out, KLByteOrder::kLittle);
    w.U16(static_cast<uint16_t>(length));
    w.Bytes(key, kODKeySize);
    w.U16(flags);
    // The fixed fields between the flags and the variable length are copied as they stand. The
    // length is written apart, so that the corrected value goes to disk, and the spare field is
    // written as zero.
    w.Bytes(record.bytes() + CR::kNameType, CR::kVarLen - CR::kNameType);
    w.I16(static_cast<int16_t>(varLen));
    w.U16(0);
    w.U8(static_cast<uint8_t>(last));
    w.Bytes(fullLastName + 1, last);
    for (const uint8_t* s : {record.firstName(), record.initials(), record.userId()}) w.Bytes(s, 1u + s[0]);
    if (hasExtra) {
        w.Bytes(pg, 1 + pgLen);
        w.Bytes(extra, 1 + extraLen);
    }
    w.Bytes(record.bytes() + CR::kVarData, static_cast<size_t>(varLen));
    w.U16(static_cast<uint16_t>(length));
    // Should the bytes written differ from the computed length, both length fields would be wrong
    // and a walk through the page would lose its place.
    return w.ok() && out->size() == length ? 0 : kSrvErrInternal;
}

KLErr ODUnpackEntry(const uint8_t* entry, size_t size, CR* out, bool* cut) {
    *out = CR();
    bool cutHere = false;
    KLByteReader r(entry, size, KLByteOrder::kLittle);
    const uint16_t length = r.U16();
    // The stored length must lie between 36 and 530 and within the bytes given, before anything is
    // read by it.
    if (!r.ok() || length < kODEntryMin || length > kODEntryMax || length > size) {
        return kSrvErrDirectoryInconsistent;
    }
    // The reader ends before the closing length, so a bad string length cannot run into it or into
    // the next entry.
    KLByteReader e(entry, length - 2u, KLByteOrder::kLittle);
    e.Seek(kODEntryFixed);
    // The record begins with the same 18 bytes as the entry's fixed part, so they are copied in
    // one piece.
    e.Bytes(out->bytes(), 18);
    if (!ReadPStr(e, out, CR::kLastName, CR::kNameField, &cutHere) ||
        !ReadPStr(e, out, CR::kFirstName, CR::kNameField, &cutHere) ||
        !ReadPStr(e, out, CR::kInitials, CR::kInitialsField, &cutHere) ||
        !ReadPStr(e, out, CR::kUserId, CR::kUserIdField, &cutHere)) {
        return kSrvErrDirectoryInconsistent;
    }
    // Without this flag the variable data follows the user id directly, and groups and extra stay
    // as the fresh record has them.
    if (out->flags() & kODFlagHasExtra) {
        if (!ReadPStr(e, out, CR::kPGList, kCRPGListField, &cutHere) ||
            !ReadPStr(e, out, CR::kExtra, CR::kExtraField, &cutHere)) {
            return kSrvErrDirectoryInconsistent;
        }
    }
    int16_t varLen = out->varLen();
    if (varLen < 0 || varLen > static_cast<int16_t>(CR::kVarDataField)) varLen = 0;
    // Variable data is shortened to what the entry still holds. This is not reported through cut,
    // which covers the length-prefixed strings only.
    if (static_cast<size_t>(varLen) > e.remaining()) varLen = static_cast<int16_t>(e.remaining());
    e.Bytes(out->bytes() + CR::kVarData, static_cast<size_t>(varLen));
    out->setVarLen(varLen);
    out->SetU16(CR::kSpare, 0);
    if (cut != nullptr) *cut = cutHere;
    return e.ok() ? 0 : kSrvErrDirectoryInconsistent;
}

// Splits the pages into about as many folders as there are pages in each. For a user id index of
// 1,400,000 bytes, n is 200, d is 14 as 14 x 14 = 196 still fits, each folder gets 200 / 14 = 14
// pages, and a page is given 1,400,000 / 196 = 7142 bytes.
void ODBalanceSizes(int32_t physIndex, uint64_t total, int32_t* folders, int32_t* pages, uint64_t* bytes) {
    // Zero bytes tells ODCreateDirectory to seed the keys, and ten pages use each seed once.
    if (total < 10000) {
        *folders = 1;
        *pages = 10;
        *bytes = 0;
        return;
    }
    const uint64_t perPage = physIndex == kODNames ? 14000 : 7000;
    uint64_t n = total / perPage;
    // The limits give 3 folders of 3 pages at the low end, since 10 / 3 is cut to 3, and 30
    // folders of 30 at the high end.
    if (n < 10) n = 10;
    if (n > 900) n = 900;
    uint64_t d = 1;
    while ((d + 1) * (d + 1) <= n) ++d;
    *folders = static_cast<int32_t>(d);
    *pages = static_cast<int32_t>(n / d);
    *bytes = total / (d * static_cast<uint64_t>(*pages));
}

namespace {

// The total bytes of an index's pages in the current context. 0 or a file-layer code.
KLErr IndexBytes(int32_t phys, uint64_t* total) {
    *total = 0;
    const std::string folder = IndexFolder(gContext.path, phys);
    KLConsolePrintf("Index %s (", kIndexFolders[phys - 1]);
    for (size_t n = 0; n < ODPages(phys).size(); ++n) {
        HANDLE h = CreateFileA(ODPagePath(phys, static_cast<int32_t>(n)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return LastFileError();
        const DWORD size = GetFileSize(h, nullptr);
        // The error is taken before CloseHandle, which could replace it. A failed close counts
        // only when the size was read.
        const int32_t e = size == INVALID_FILE_SIZE ? LastFileError() : KLErr(0);
        if (!CloseHandle(h) && e == 0) return LastFileError();
        if (e != 0) return e;
        KLConsolePrintf("%ld ", static_cast<int32_t>(size));
        *total += size;
    }
    KLConsolePrintf(") %ld\n", static_cast<int32_t>(*total));
    return 0;
}

// The page keys of a balanced index: entries of the old index are read until `bytes` have
// been passed for each page; the first entry read for a page gives its key. Pages left when
// the old index runs out take the last key read, so the keys stay ascending.
KLErr FillSplitKeys(const ODSavedContext& old, int32_t phys, uint64_t bytes, std::vector<ODPage>* pages) {
    ODSavedContext mine;
    ODSaveContext(&mine);
    // The scan reads through the shared context, so the old directory is put in place for it.
    // Errors go into e instead of returning, so that the caller's context is restored below on
    // every path.
    ODRestoreContext(old);
    ODScan scan;
    ODStartScan(&scan, phys == kODNames ? kODLastName : phys == kODUserIds ? kODUserId : kODCid);
    uint8_t last[kODKeySize];
    // If the old index yields no entry, the pages get keys of ten blanks, which still count as
    // ascending.
    std::memset(last, ' ', sizeof last);
    bool ended = false;
    int32_t e = 0;
    for (size_t i = 0; i < pages->size() && e == 0; ++i) {
        uint64_t sum = 0;
        bool first = true;
        // A page takes whole entries until the sum reaches the target. With a target of 1000 and
        // entries of 300 bytes, four are passed, and the fifth gives the next page its key.
        while (!ended && sum < bytes) {
            std::vector<uint8_t> entry;
            const int32_t r = ODReadNextEntry(&scan, &entry);
            if (r == kSrvErrOutsideFile) {
                ended = true;
                break;
            }
            // The scan has already moved past the damaged part, so going on reaches the following
            // page and cannot loop on the same bytes.
            if (r == kSrvErrDirectoryInconsistent) continue;
            if (r != 0) {
                e = r;
                break;
            }
            if (first) {
                std::memcpy(last, entry.data() + kODEntryKey, kODKeySize);
                first = false;
            }
            sum += entry.size();
        }
        std::memcpy((*pages)[i].key, last, kODKeySize);
    }
    ODRestoreContext(mine);
    return e;
}

// One index of a directory being made: its folders of pages, the bytes a balanced page is
// given (0: seeded keys), and each folder's place in the page entries (its volume and id, or
// volume 0 and its number when it has no id).
struct IndexLayout {
    // Three folders of three pages is the layout used when no balancing is asked for or there is
    // no old directory.
    int32_t folders = kUnbalancedFolders, perFolder = kUnbalancedPages;
    uint64_t bytes = 0;
    std::vector<std::pair<int16_t, uint32_t>> places;
};

// Makes the directory's folders: the root, the index folders and their page folders.
KLErr MakeDirectoryFolders(const std::string& dir, IndexLayout* layouts) {
    // Parents are made before their children. The first failure returns at once and leaves the
    // folders made so far on the disk.
    if (int32_t e = IOCheck(MakeFolder(dir), "Create Root")) return e;
    for (int32_t phys = kODNames; phys <= kODCids; ++phys) {
        IndexLayout& layout = layouts[phys - 1];
        const std::string idx = IndexFolder(dir, phys);
        if (int32_t e = IOCheck(MakeFolder(idx), "Create IndexDir")) return e;
        for (int32_t d = 0; d < layout.folders; ++d) {
            int16_t volume = 0;
            uint32_t dirId = 0;
            if (int32_t e = IOCheck(ODMakeFolder(idx + "\\PD" + std::to_string(d), &volume, &dirId), "Create PageDir"))
                return e;
            // Entries name the folder by its id when it has one, else by its number.
            layout.places.emplace_back(volume, volume != 0 ? dirId : static_cast<uint32_t>(d));
        }
    }
    return 0;
}

}  // namespace

KLErr ODCreateDirectory(const std::string& parent, const std::string& name, uint16_t codePage, bool balance,
                          const ODSavedContext* old) {
    const std::string dir = parent + "\\" + name;
    IndexLayout layouts[3];
    // Sizes are taken before anything is created, so an old index that cannot be measured stops
    // the call with nothing new on the disk.
    if (balance && old != nullptr) {
        for (int32_t phys = kODNames; phys <= kODCids; ++phys) {
            IndexLayout& layout = layouts[phys - 1];
            ODSavedContext mine;
            ODSaveContext(&mine);
            ODRestoreContext(*old);
            uint64_t total = 0;
            const int32_t e = IndexBytes(phys, &total);
            // The caller's context comes back before the error is tested, so a failure does not
            // leave the old directory current.
            ODRestoreContext(mine);
            if (e != 0) return e;
            ODBalanceSizes(phys, total, &layout.folders, &layout.perFolder, &layout.bytes);
            if (layout.bytes == 0) {
                KLConsolePrintf("Small %s index. Standard balancing.\n", kIndexFolders[phys - 1]);
            } else {
                KLConsolePrintf("Balancing %s over %ld pages (%ld:%ld) at size %ld\n", kIndexFolders[phys - 1],
                                static_cast<int32_t>(layout.folders * layout.perFolder),
                                static_cast<int32_t>(layout.folders), static_cast<int32_t>(layout.perFolder),
                                static_cast<int32_t>(layout.bytes));
            }
        }
    }
    // Every folder first, their ids saved once: the index files that name the ids are written
    // only after the save, so a stop before it leaves no index naming an id that was never
    // saved (the directory is not whole, and is made again or dropped).
    ODBeginFolders();
    int32_t made = MakeDirectoryFolders(dir, layouts).code();
    // The bracket is closed even when making a folder failed. In that case the error of the making
    // is returned and not that of the save.
    const int32_t saved = ODEndFolders().code();
    if (made == 0) made = IOCheck(saved, "Save FolderIds").code();
    if (made != 0) return made;
    for (int32_t phys = kODNames; phys <= kODCids; ++phys) {
        const IndexLayout& layout = layouts[phys - 1];
        const std::string idx = IndexFolder(dir, phys);
        std::vector<ODPage> pages;
        // Seeds are folded with the new directory's code page. It stays set in the shared context
        // when the call returns, so a caller that still needs another context must save and
        // restore it.
        ODSetScript(codePage);
        for (int32_t d = 0; d < layout.folders; ++d) {
            const std::string pd = idx + "\\PD" + std::to_string(d);
            for (int32_t p = 0; p < layout.perFolder; ++p) {
                ODPage page{};
                // Client id pages are always keyed by their position, even in a balanced layout;
                // only their number comes from the old index.
                const bool seeded = layout.bytes == 0 || phys == kODCids;
                if (seeded && !MakeSeed(phys, static_cast<int32_t>(pages.size()), page.key)) return -1;
                page.volume = layout.places[static_cast<size_t>(d)].first;
                page.dirId = layout.places[static_cast<size_t>(d)].second;
                page.folder = static_cast<uint32_t>(d);
                page.page = static_cast<int16_t>(p);
                const std::string file = std::to_string(p);
                // Pages start as empty files, so the first entry of a page will lie at offset 0.
                if (int32_t e = IOCheck(KLWriteFileDurably(pd.c_str(), file.c_str(), (file + ".tmp").c_str(), "", 0),
                                        "Create PageFile")) {
                    return e;
                }
                pages.push_back(page);
            }
            if (int32_t e = IOCheck(KLSyncFolder(pd.c_str()), "Flush Vol")) return e;
        }
        if (layout.bytes != 0 && phys != kODCids) {
            if (int32_t e = FillSplitKeys(*old, phys, layout.bytes, &pages)) return e;
            ODSetScript(codePage);
            // The first page goes back to the blank key, the lowest seed, so that names sorting
            // before the old directory's first entry have a page too.
            MakeSeed(phys, 0, pages[0].key);
        }
        const std::vector<uint8_t> out = EncodeIndex(codePage, pages);
        // "Index" is written after all the pages it names, so a stop before this point leaves an
        // index folder that ODDirectoryWhole reports as not whole.
        if (int32_t e = IOCheck(KLWriteFileDurably(idx.c_str(), "Index", "Index.tmp", out.data(),
                                                   static_cast<uint32_t>(out.size())),
                                "Write Index")) {
            return e;
        }
        if (int32_t e = IOCheck(KLSyncFolder(idx.c_str()), "Flush Vol")) return e;
    }
    if (int32_t e = IOCheck(KLSyncFolder(dir.c_str()), "Flush Vol")) return e;
    // The parent is synced last, as it holds the new directory's own name.
    return IOCheck(KLSyncFolder(parent.c_str()), "Flush Vol");
}

// Looks only at the three "Index" files and the page folders they name. Pages are not read, so a
// damaged entry does not show here, and the open directory is left alone.
bool ODDirectoryWhole(const std::string& path) {
    for (int32_t phys : {kODCids, kODUserIds, kODNames}) {
        std::vector<uint8_t> bytes;
        std::vector<ODPage> pages;
        uint32_t version = 0;
        uint16_t codePage = 0;
        if (ODReadWholeFile(IndexFolder(path, phys) + "\\Index", &bytes) != 0 ||
            DecodeIndex(phys, bytes, &version, &codePage, &pages) != 0) {
            return false;
        }
    }
    return true;
}

namespace {

// Whether any page file below `path` (a folder) holds a byte. Page files are named by their
// number; "Index" and the temporary files of a write are not pages.
bool HoldsData(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    // A folder that cannot be listed counts as holding no data, so ODDirectoryEmpty also answers
    // true for a path that does not exist.
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            found = HoldsData(path + "\\" + name);
        } else {
            const bool page = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
            found = page && (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
        }
    } while (!found && FindNextFileA(find, &data));
    // Reached also when the loop stops early at the first page with data, so the find handle is
    // closed in both cases.
    FindClose(find);
    return found;
}

}  // namespace

bool ODDirectoryEmpty(const std::string& path) { return !HoldsData(path); }

KLErr ODOpenDirectory(const std::string& path) {
    // With a directory already open this succeeds without looking at path; close first to change
    // to another one.
    if (gContext.open) return 0;
    (void)ODInitTables();
    // An earlier open that failed may have left a path and some page lists behind, and they must
    // not mix with this directory's.
    ODCloseDirectory();
    gContext.path = path;
    uint32_t version = 0;
    uint16_t codePage = 0;
    int32_t first = 0;
    // Every index is tried, so that a rebuild can read what survives of a damaged directory.
    for (int32_t phys : {kODCids, kODUserIds, kODNames}) {
        std::vector<uint8_t> bytes;
        std::vector<ODPage> pages;
        int32_t e = ODReadWholeFile(IndexFolder(path, phys) + "\\Index", &bytes);
        if (e == 0) e = DecodeIndex(phys, bytes, &version, &codePage, &pages);
        if (e != 0) {
            LogErrorPrintf(0, 0, 0, "OD: Open rc=%d", static_cast<int>(e));
            if (e == kSrvErrDirectoryInconsistent) LogMessage("QV: Directory rebuild needed.");
            if (first == 0) first = e;
            continue;
        }
        // The page list stays loaded even if another index fails. The open then returns an error,
        // but ODPages and scans can still use this one.
        gContext.pages[phys - 1] = std::move(pages);
    }
    // The first error met is returned. The directory is not marked open, so a later call tries
    // again from the start.
    if (first != 0) return first;
    // The names index is read last: its version and code page are the directory's.
    float v = 0;
    std::memcpy(&v, &version, sizeof v);
    // The small margin allows for float rounding. An older version is only logged, and the
    // directory opens all the same.
    if (v < 2.7f - 1e-6f) LogMessage("QV: Directory rebuild needed.");
    gContext.open = true;
    ODSetScript(codePage != 0 ? codePage : gDefaultCodePage);
    return 0;
}

// The code page and fold table stay as they were; only the path, the page lists and the open mark
// are cleared.
void ODCloseDirectory() {
    for (auto& p : gContext.pages) p.clear();
    gContext.path.clear();
    gContext.open = false;
}

bool ODIsOpen() { return gContext.open; }
bool ODCidIndexLoaded() { return !gContext.pages[kODCids - 1].empty(); }
bool ODUserIdIndexLoaded() { return !gContext.pages[kODUserIds - 1].empty(); }

// The copy takes in the page lists, so a saved context stays whole when another directory is
// opened or closed meanwhile.
void ODSaveContext(ODSavedContext* out) { *out = gContext; }
void ODRestoreContext(const ODSavedContext& in) { gContext = in; }
const std::string& ODDirectoryPath() { return gContext.path; }

const std::vector<ODPage>& ODPages(int32_t physIndex) {
    static const std::vector<ODPage> kNone;
    // A number out of range gives an empty list, so the callers that check a page against the
    // list's size refuse it.
    if (physIndex < kODNames || physIndex > kODCids) return kNone;
    return gContext.pages[physIndex - 1];
}

// The position n must be within the list, as it is not checked here; ODReadPage and WritePageFile
// test it first.
std::string ODPagePath(int32_t physIndex, int32_t n) {
    const ODPage& p = ODPages(physIndex)[static_cast<size_t>(n)];
    return IndexFolder(gContext.path, physIndex) + "\\PD" + std::to_string(p.folder) + "\\" + std::to_string(p.page);
}

KLErr ODReadPage(int32_t physIndex, int32_t n, std::vector<uint8_t>* out) {
    out->clear();
    if (n < 0 || static_cast<size_t>(n) >= ODPages(physIndex).size()) return kSrvErrInternal;
    return ODReadWholeFile(ODPagePath(physIndex, n), out);
}

namespace {

// Writes page n of an index through `write`(folder, name, temporary name); a failure is logged.
template <typename Write>
KLErr WritePageFile(int32_t physIndex, int32_t n, Write write) {
    // Here n is the position in the whole index and not the number in the file name. With three
    // pages in each folder, n = 7 is page 1 of "PD2".
    if (n < 0 || static_cast<size_t>(n) >= ODPages(physIndex).size()) return kSrvErrInternal;
    const ODPage& p = ODPages(physIndex)[static_cast<size_t>(n)];
    const std::string folder = IndexFolder(gContext.path, physIndex) + "\\PD" + std::to_string(p.folder);
    const std::string name = std::to_string(p.page);
    const int32_t e = write(folder, name, name + ".tmp");
    if (e != 0) LogErrorPrintf(0, e, 0, "OD: page %s\\%s not written", folder.c_str(), name.c_str());
    return e;
}

}  // namespace

KLErr ODWritePage(int32_t physIndex, int32_t n, const std::vector<uint8_t>& bytes) {
    return WritePageFile(physIndex, n, [&](const std::string& folder, const std::string& name, const std::string& temp) {
        return ODReplaceFileDurably(folder, name, temp, bytes.data(), static_cast<uint32_t>(bytes.size()));
    });
}

KLErr ODWritePageWithout(int32_t physIndex, int32_t n, std::vector<uint8_t>* bytes, size_t at, size_t length) {
    return WritePageFile(physIndex, n, [&](const std::string& folder, const std::string& name, const std::string& temp) {
        return ODReplaceFileWithout(folder, name, temp, bytes, at, length);
    });
}

// Steps over one entry and moves *offset only on success, so after an error it still points at the
// bad entry. The length must stand at both ends of the entry, which catches a walk that has lost
// its place.
KLErr ODNextEntryInPage(const uint8_t* page, size_t size, size_t* offset, size_t* length) {
    if (*offset > size || size - *offset < 2) return kSrvErrDirectoryInconsistent;
    KLByteReader r(page + *offset, size - *offset, KLByteOrder::kLittle);
    const size_t n = r.U16();
    if (n < kODEntryMin || n > kODEntryMax || n > r.size()) return kSrvErrDirectoryInconsistent;
    KLByteReader tail(page + *offset + n - 2, 2, KLByteOrder::kLittle);
    if (tail.U16() != n) return kSrvErrDirectoryInconsistent;
    *length = n;
    *offset += n;
    return 0;
}

void ODStartScan(ODScan* scan, int32_t kind) {
    scan->phys = ODPhysicalIndex(kind);
    // Page -1 with an empty buffer makes the first ODReadNextEntry load page 0.
    scan->page = -1;
    scan->buffer.clear();
    scan->offset = 0;
}

KLErr ODReadNextEntry(ODScan* scan, std::vector<uint8_t>* entry) {
    // The loop passes over empty pages, which are usual in a new directory. Running out of pages
    // gives kSrvErrOutsideFile, the normal end of a scan.
    while (scan->offset >= scan->buffer.size()) {
        if (scan->page + 1 >= static_cast<int32_t>(ODPages(scan->phys).size())) return kSrvErrOutsideFile;
        // The page number moves on before the read, so a call made after a failed read does not
        // ask for the same page again.
        ++scan->page;
        scan->offset = 0;
        if (int32_t e = ODReadPage(scan->phys, scan->page, &scan->buffer)) return e;
    }
    size_t length = 0;
    // The start is kept because ODNextEntryInPage moves the scan's offset to the end of the entry.
    const size_t at = scan->offset;
    if (ODNextEntryInPage(scan->buffer.data(), scan->buffer.size(), &scan->offset, &length) != 0) {
        LogErrorPrintf(0, kSrvErrDirectoryInconsistent, 0, "OD: damaged entry in page %d at %lu",
                       static_cast<int>(scan->page), static_cast<uint32_t>(at));
        scan->offset = scan->buffer.size();  // the rest of this page cannot be trusted
        return kSrvErrDirectoryInconsistent;
    }
    // The entry is copied out, so it stays valid when the next call replaces the page buffer.
    entry->assign(scan->buffer.begin() + static_cast<std::ptrdiff_t>(at),
                  scan->buffer.begin() + static_cast<std::ptrdiff_t>(scan->offset));
    return 0;
}

// A plain flag does as a lock here because tasks are expected to give way only at KLTaskYield. It
// does not nest: a holder that calls again waits for itself until the 180 seconds are over and
// gets the timeout error.
KLErr ODLock() {
    if (!gLocked) {
        gLocked = true;
        return 0;
    }
    KLSeconds start = 0;
    KLGetDateTime(&start);
    for (;;) {
        KLTaskYield();
        if (!gLocked) {
            gLocked = true;
            return 0;
        }
        KLSeconds now = 0;
        KLGetDateTime(&now);
        if (now - start >= 180) return kSrvErrODLockTimeout;
    }
}

// Clears the flag whoever set it, so it must be called only after an ODLock that returned 0.
void ODUnlock() { gLocked = false; }

// Puts all the shared state back to its starting values, including a lock still held and a
// directory still open.
void ResetODIndex() {
    gContext = ODSavedContext{};
    gDefaultCodePage = 1252;
    gLocked = false;
    gDebug = false;
}

void ODSetDebug(bool on) { gDebug = on; }
bool ODDebug() { return gDebug; }
