/*
 * Adds a directory record to the indexes and takes it out again, rewriting one page per entry.
 * Both directions take the same path: a template is filled in a RetrievalState, ODFind positions
 * it, InsertAt or Crunch writes the page, and ODEndRetrieval closes the search. A WordIterator
 * splits the last name at blanks and the alias text at commas. Indexing and deletion must build
 * their templates alike, or DelCR will not find what ODIndexCRKinds wrote. Both hold the writer
 * lock while they work. ODIndexCR does not call ODValidateCR itself, so a caller that wants those
 * checks makes them first.
 */
#include "server/directory/odmaint.h"

#include <cstring>
#include <string>

#include "runtime/klconsole.h"
#include "server/directory/odcollate.h"
#include "server/directory/odindex.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

// Longest word, in bytes, that goes into a last-name field. Buffers for it are declared one larger
// because byte 0 holds the length.
constexpr int32_t kMaxWord = 23;

// Holds the writer lock for a scope, so that the many early returns of its users release it. A
// lock that was not obtained is not unlocked; test code() before touching an index.
class LockHolder {
 public:
    LockHolder() : code_(ODLock()) {}
    ~LockHolder() {
        if (code_ == 0) ODUnlock();
    }
    KLErr code() const { return code_; }

 private:
    int32_t code_;
};

// Copies a length-prefixed string, shortening it to `maximum` bytes: a length of 30 with a maximum
// of 23 gives 23. `to` needs room for maximum + 1 bytes and must not overlap `from`.
void Cut(const uint8_t* from, uint8_t* to, int32_t maximum) {
    to[0] = static_cast<uint8_t>(from[0] < maximum ? from[0] : maximum);
    std::memcpy(to + 1, from + 1, to[0]);
}

// Builds the key the record would have in that index and tests it. An empty key means there is
// nothing to file the record under.
bool KeyEmptyFor(int32_t kind, const CR& r) {
    uint8_t key[kODKeySize];
    ODMakeKey(kind, r, key);
    return ODKeyEmpty(key);
}

// Removes the entry just read from its page, writing the page anew. -1 (logged) at offset 0.
KLErr Crunch(RetrievalState* st) {
    // The offset is the end of the entry just read, so the entry must lie wholly between the
    // page's start and that offset. With a length of 0 nothing has been read that could be
    // removed.
    if (st->offset == 0 || st->entryLength == 0 || st->entryLength > st->offset || st->offset > st->buffer.size()) {
        LogMessage("OD Cruncher: Cannot back up over a pagefile");
        return -1;
    }
    const size_t start = st->offset - st->entryLength;
    if (ODDebug()) {
        KLConsolePrintf("od: Delete[%s] %s (%s) in page %d:%d\n", ODKindName(st->kind),
                        LogSafePStr(st->tmpl.lastName()).c_str(),
                        LogSafeText(reinterpret_cast<const char*>(st->buffer.data() + start + kODEntryKey), 10).c_str(),
                        static_cast<int>(st->page), static_cast<int>(st->offset));
    }
    // The page is written without the entry, which then leaves the page buffer; a page that
    // cannot be written keeps it. Both happen in the write's own request (a page of a large
    // index is megabytes: moving it is work for the I/O worker, not for the task).
    const int32_t e = ODWritePageWithout(st->phys, st->page, &st->buffer, start, st->entryLength);
    if (e == 0) {
        // The buffer has closed up over the entry, so what followed it now begins at `start`. The
        // zero length makes a second Crunch without a new read fail the test above.
        st->offset = start;
        st->entryLength = 0;
    }
    return e;
}

// Inserts an entry at the insertion point of the retrieval and writes the page.
KLErr InsertAt(RetrievalState* st, const std::vector<uint8_t>& entry) {
    size_t at = st->offset;
    // The new entry goes before the one just read: with offset 300 and entry length 80 it is
    // placed at 220. Offset 0 means the start of the page.
    if (at != 0) at -= st->entryLength;
    // Also catches an entry length greater than the offset, since the unsigned subtraction then
    // wraps to a huge value.
    if (at > st->buffer.size()) return kSrvErrDirectoryInconsistent;
    std::vector<uint8_t> page;
    page.reserve(st->buffer.size() + entry.size());
    page.insert(page.end(), st->buffer.begin(), st->buffer.begin() + static_cast<std::ptrdiff_t>(at));
    page.insert(page.end(), entry.begin(), entry.end());
    page.insert(page.end(), st->buffer.begin() + static_cast<std::ptrdiff_t>(at), st->buffer.end());
    // The buffer in `st` stays as it was read, so its position no longer matches the file; the
    // caller ends the retrieval next.
    return ODWritePage(st->phys, st->page, page);
}

// Searches `kind` for the template and removes one entry of client id k. Logs `missing` when
// there is none and "Damaged OrgDir" for a foreign one; *bad is set for both.
KLErr RemoveOne(RetrievalState* st, int32_t kind, uint32_t k, const char* missing, bool* bad) {
    // A missing or foreign entry leaves e at 0, which lets DelCR go on to the remaining indexes.
    // An entry is removed only after its client id has been compared, because different people can
    // share a name.
    int32_t count = 0;
    CR found;
    int32_t e = ODFind(kind, st, &count, &found, true, false, 1);
    if (e == 0) {
        if (count == 0) {
            // The message is passed as an argument, not as the format: for aliases it contains
            // record text, in which a percent sign would be taken for a conversion.
            LogErrorPrintf(0, 0, 0, "%s", missing);
            *bad = true;
        } else if (found.cid() != k) {
            LogErrorPrintf(0, 0, 0, "Damaged OrgDir: CID = %ld", static_cast<int32_t>(found.cid()));
            *bad = true;
        } else {
            e = Crunch(st);
        }
    }
    ODEndRetrieval(st);
    return e;
}

}  // namespace

// The iterator points into `text` and copies nothing, so the text must outlive it and stay
// unchanged. That is why callers which alter the record walk a private copy.
void ODWordIterInit(WordIterator* it, const uint8_t* text, uint8_t separator) {
    *it = WordIterator();
    it->pos = text + 1;
    it->remaining = text[0];
    it->separator = separator;
}

// A result of -1 has two meanings that ODWordIterMore tells apart: state 2 is the end, otherwise a
// word with an empty key was skipped. The usual loop therefore continues on -1 and lets its
// condition decide.
int32_t ODWordIterNext(WordIterator* it, RetrievalState* st, uint8_t* word, int32_t maximum) {
    if (it->state == 2) {
        it->more = false;
        if (st) st->multiword = false;
        return -1;
    }
    if (!ODNextWord(&it->pos, word, &it->remaining, maximum, it->separator)) {
        it->state = 2;
        it->more = false;
        if (st) st->multiword = false;
        return -1;
    }
    // On the first call, looks ahead on copies of the position to learn whether a second word
    // follows. The answer then holds for the whole walk, so `more` is still true at the last word
    // of "Anna Berg".
    if (it->state == 0) {
        const uint8_t* p = it->pos;
        int32_t r = it->remaining;
        uint8_t next[256];
        it->more = ODNextWord(&p, next, &r, kMaxWord, it->separator) != 0;
        it->state = 1;
    }
    CR t;
    uint8_t cut[kMaxWord + 1];
    // An alias may be far longer than a last-name field, so only its first 23 bytes form the key,
    // while `word` keeps the longer text for the caller.
    Cut(word, cut, kMaxWord);
    if (st) {
        st->tmpl.setLastName(cut);
        ODMakeKey(0, st->tmpl, st->key);
    }
    t.setLastName(cut);
    // Skipped words are not counted, so `count` numbers the indexed words without gaps. The
    // template has already been changed by now, which is one reason callers set it up anew for
    // each word.
    if (KeyEmptyFor(0, t)) return -1;
    ++it->count;
    if (st) st->multiword = it->more;
    return 0;
}

// Still true after the last word has been delivered; only the fetch that finds nothing ends the
// walk.
bool ODWordIterMore(const WordIterator& it) { return it.state != 2; }

// Without a RetrievalState the iterator just counts, by the same rule for empty keys that indexing
// follows.
int32_t ODCountNameWords(const CR& record) {
    WordIterator it;
    ODWordIterInit(&it, record.lastName(), ' ');
    uint8_t word[256];
    while (ODWordIterMore(it)) (void)ODWordIterNext(&it, nullptr, word, kMaxWord);
    return it.count;
}

KLErr ODValidateCR(const CR& r) {
    const int32_t words = ODCountNameWords(r);
    if (words < 1 || words > 15) return kSrvErrBadPersonName;
    if (r.initials()[0] != 0 && !ODIsNameWord(r.firstName())) return kSrvErrBadPersonName;
    // The name has at least one word by now, so byte 1 is a real character.
    if (r.lastName()[1] == ' ') return kSrvErrBadPersonName;
    const uint8_t* extra = r.bytes() + CR::kExtra;
    if (extra[0] > kCRExtraTextMax) return kSrvErrBadPersonName;
    const uint8_t* text = GetCRExtraText(r);
    for (int i = 1; i <= text[0]; ++i) {
        if (text[i] == ' ') return kSrvErrBadPersonName;
    }
    // Kind 2 is the user-id index. Routes and remote names may go without a usable user id; other
    // name types may not.
    if (r.nameType() != kNTRoute && r.nameType() != kNTRemoteName && KeyEmptyFor(2, r)) return kSrvErrBadPersonName;
    // The signed length is checked before it is added below, where a negative one would turn into
    // a huge size_t.
    if (r.varLen() < 0 || r.varLen() > static_cast<int16_t>(CR::kVarDataField)) return kSrvErrBadPersonName;
    // Counts the bytes in use rather than the field widths, plus the fixed overhead of an entry; a
    // sum of exactly kODEntryMax still passes.
    const size_t size = r.lastName()[0] + r.firstName()[0] + r.initials()[0] + r.userId()[0] + r.pgList()[0] +
                        extra[0] + static_cast<size_t>(r.varLen()) + kODEntryOverhead;
    return size <= kODEntryMax ? 0 : kSrvErrBadPersonName;
}

void ODNormalizeAliases(uint8_t* text, bool listMode) {
    for (int i = 1; i <= text[0]; ++i) {
        if (text[i] == '\t' || text[i] == '\r') text[i] = ' ';
    }
    if (!listMode) return;
    uint8_t copy[256];
    std::memcpy(copy, text, 1u + text[0]);
    WordIterator it;
    ODWordIterInit(&it, copy, ',');
    std::string joined;
    uint8_t alias[256];
    while (ODWordIterMore(it)) {
        // Drops aliases whose key is empty; at the end of the text the loop condition stops the
        // walk.
        if (ODWordIterNext(&it, nullptr, alias, kCRExtraTextMax) != 0) continue;
        std::string a(reinterpret_cast<const char*>(alias + 1), alias[0]);
        const std::string next = joined.empty() ? a : joined + "," + a;
        // Stops at the first alias that does not fit and tries no later, shorter one. With 190
        // bytes joined, a comma and an alias of 12 make 203, over the limit of 200.
        if (next.size() > static_cast<size_t>(kCRExtraTextMax)) break;
        joined = next;
    }
    text[0] = static_cast<uint8_t>(joined.size());
    std::memcpy(text + 1, joined.data(), joined.size());
}

KLErr ODIndexCR(CR* record, uint32_t cid) { return ODIndexCRKinds(record, cid, -1); }

// Changes the caller's record: it receives the client id, cleaned initials and a first name
// without blanks. The last name is borrowed for single words during the walk and put back at the
// end.
KLErr ODIndexCRKinds(CR* R, uint32_t cid, int32_t kind) {
    // Zero is refused because DelCR takes it to mean that the search goes by user id.
    if (cid == 0) return kSrvErrInternal;
    LockHolder lock;
    if (lock.code() != 0) return lock.code();
    R->setCid(cid);
    uint8_t buf[256];
    std::memcpy(buf, R->initials(), 1u + R->initials()[0]);
    ODCleanInitials(buf);
    R->setInitials(buf);
    {
        const uint8_t* f = R->firstName();
        uint8_t out[CR::kNameField] = {};
        for (int i = 1; i <= f[0]; ++i) {
            // out[0] is both the length and the write position, so "Mary Ann" becomes "MaryAnn".
            if (f[i] != ' ') out[++out[0]] = f[i];
        }
        R->setFirstName(out);
    }
    uint8_t F[CR::kNameField];
    // Keeps the full last name, since R's own is overwritten word by word and `words` needs a text
    // that stays put.
    std::memcpy(F, R->lastName(), 1u + R->lastName()[0]);
    uint8_t aliases[256];
    std::memcpy(aliases, GetCRExtraText(*R), 1u + GetCRExtraText(*R)[0]);

    RetrievalState st;
    // A negative kind selects all five, less the first name when its key is empty. A kind of 5 or
    // more selects none, and the call returns 0 having only tidied the record.
    bool kinds[5] = {};
    if (kind < 0) {
        for (bool& k : kinds) k = true;
        kinds[1] = !KeyEmptyFor(1, *R);
    } else if (kind < 5) {
        kinds[kind] = true;
    }
    WordIterator words, names;
    ODWordIterInit(&words, F, ' ');
    ODWordIterInit(&names, aliases, ',');
    int32_t e = 0;
    for (int32_t k = 0; k < 5 && e == 0; ++k) {
        if (!kinds[k]) continue;
        if (k == 1 && R->firstName()[0] == 0) continue;
        if (k == 2 && R->userId()[0] == 0) continue;
        for (;;) {
            // Each pass enters one word or alias and starts from a cleared state. DelCR also
            // clears the name type and pgList of its name and alias templates, so the two searches
            // agree.
            ODClearCR(&st);
            st.tmpl = *R;
            st.tmpl.setNameType(0);
            st.tmpl.pgList()[0] = 0;
            st.mask = kODMaskAll;
            int32_t ordinal = 0;
            uint8_t word[256];
            if (k == 0) {
                if (ODWordIterNext(&words, &st, word, kMaxWord) != 0) {
                    if (ODWordIterMore(words)) continue;
                    break;
                }
                uint8_t cut[kMaxWord + 1];
                Cut(word, cut, kMaxWord);
                // R carries the single word while the key and entry are made; the full name
                // travels beside it in F.
                R->setLastName(cut);
                std::memcpy(st.searchText, F, 1u + F[0]);
                ODFoldName(ODCodePage(), st.searchText);
                // A name of one word gets ordinal 0, while the words of "Anna Berg" get 1 and 2.
                ordinal = words.more ? words.count : 0;
            } else if (k == 4) {
                if (ODWordIterNext(&names, nullptr, word, kCRExtraTextMax) != 0) {
                    if (ODWordIterMore(names)) continue;
                    break;
                }
                uint8_t cut[kMaxWord + 1];
                Cut(word, cut, kMaxWord);
                R->setLastName(cut);
                st.tmpl.setLastName(cut);
                ODFoldName(ODCodePage(), word);
                // The template holds the alias twice: cut to 23 bytes as last name, and folded in
                // full as extra text.
                SetCRExtra(st.tmpl, nullptr, word);
                ordinal = names.count;
            } else {
                // After kind 0, R still holds the last single word, so the template is given the
                // full name again.
                st.tmpl.setLastName(F);
            }
            int32_t count = 0;
            CR found;
            e = ODFind(k, &st, &count, &found, true, false, 0);
            while (e == 0 && count == 2) e = ODFindNext(&st, &count, &found, true);
            std::vector<uint8_t> entry;
            uint8_t key[kODKeySize];
            ODMakeKey(k, *R, key);
            if (e == 0) e = ODPackEntry(*R, k, ordinal, F, key, &entry);
            if (e == 0 && ODDebug()) {
                KLConsolePrintf("od: Indexing[%s] %s (%s) in page %d:%d\n", ODKindName(k),
                                LogSafePStr(st.tmpl.lastName()).c_str(),
                                LogSafeText(reinterpret_cast<const char*>(key), 10).c_str(),
                                static_cast<int>(st.page),
                                static_cast<int>(st.offset));
            }
            if (e == 0) e = InsertAt(&st, entry);
            ODEndRetrieval(&st);
            // First name, user id and client id have one entry per record; only words and aliases
            // go round again.
            if (e != 0 || (k != 0 && k != 4)) break;
            if (!ODWordIterMore(k == 0 ? words : names)) break;
        }
    }
    R->setLastName(F);
    ODEndRetrieval(&st);
    return e;
}

// Works in two stages: the entry under the given id yields the record, and that record's own
// fields yield the keys of its other entries. Client id 0 starts from the user id instead.
KLErr DelCR(uint32_t c, const uint8_t* userId, const CR* fallback) {
    LockHolder lock;
    if (lock.code() != 0) return lock.code();
    RetrievalState st;
    st.mask = kODMaskAll;
    const int32_t firstKind = c == 0 ? kODUserId : kODCid;
    if (c == 0) {
        st.tmpl.setUserId(userId);
    } else {
        st.tmpl.setCid(c);
    }
    int32_t count = 0;
    CR rec;
    int32_t e = ODFind(firstKind, &st, &count, &rec, true, false, 1);
    // With a fallback, a kSrvErrBadPersonName from the search counts as not found; without one it
    // is returned like other errors.
    if (e != 0 && !(e == kSrvErrBadPersonName && fallback != nullptr)) {
        ODEndRetrieval(&st);
        return e;
    }
    if (e != 0 || count == 0) {
        ODEndRetrieval(&st);
        if (fallback == nullptr) return kSrvErrNoSuchUser;
        // The caller's record supplies the keys from here on. e is cleared because the later steps
        // run only while it is 0.
        rec = *fallback;
        e = 0;
    } else {
        // Must come before ODEndRetrieval, since it works on the page and position the search left
        // in `st`.
        e = Crunch(&st);
        ODEndRetrieval(&st);
        if (e != 0) return e;
    }
    const uint32_t K = rec.cid();
    bool bad = false;
    auto fresh = [&]() {
        ODClearCR(&st);
        st.mask = kODMaskAll;
    };
    // Handles whichever id index was not used for the first search. A record without a user id has
    // no entry there to remove.
    if (c == 0) {
        fresh();
        st.tmpl.setCid(K);
        e = RemoveOne(&st, kODCid, K, "DelCR: CID index inconsistent.", &bad);
    } else if (rec.userId()[0] != 0) {
        fresh();
        st.tmpl.setUserId(rec.userId());
        e = RemoveOne(&st, kODUserId, K, "DelCR: UserID index inconsistent.", &bad);
    }
    uint8_t full[CR::kNameField];
    std::memcpy(full, rec.lastName(), 1u + rec.lastName()[0]);
    WordIterator words;
    ODWordIterInit(&words, full, ' ');
    uint8_t word[256];
    while (e == 0 && ODWordIterMore(words)) {
        fresh();
        // Repeats the template ODIndexCRKinds builds for a word; a change to one must be made in
        // the other.
        st.tmpl = rec;
        st.tmpl.pgList()[0] = 0;
        st.tmpl.setNameType(0);
        if (ODWordIterNext(&words, &st, word, kMaxWord) != 0) continue;
        std::memcpy(st.searchText, full, 1u + full[0]);
        ODFoldName(ODCodePage(), st.searchText);
        e = RemoveOne(&st, kODLastName, K, "DelCR: Last name index inconsistent.", &bad);
    }
    // The same two conditions under which a full indexing enters a first name, so a record that
    // never had the entry is not reported as inconsistent.
    if (e == 0 && !KeyEmptyFor(1, rec) && rec.firstName()[0] != 0) {
        fresh();
        st.tmpl = rec;
        st.tmpl.pgList()[0] = 0;
        st.tmpl.setNameType(0);
        e = RemoveOne(&st, kODFirstName, K, "DelCR: First name index inconsistent.", &bad);
    }
    uint8_t aliases[256];
    std::memcpy(aliases, GetCRExtraText(rec), 1u + GetCRExtraText(rec)[0]);
    WordIterator names;
    ODWordIterInit(&names, aliases, ',');
    uint8_t alias[256];
    while (e == 0 && ODWordIterMore(names)) {
        if (ODWordIterNext(&names, nullptr, alias, kCRExtraTextMax) != 0) continue;
        fresh();
        st.tmpl = rec;
        st.tmpl.pgList()[0] = 0;
        st.tmpl.setNameType(0);
        uint8_t cut[kMaxWord + 1];
        Cut(alias, cut, kMaxWord);
        st.tmpl.setLastName(cut);
        uint8_t folded[256];
        std::memcpy(folded, alias, 1u + alias[0]);
        ODFoldName(ODCodePage(), folded);
        SetCRExtra(st.tmpl, nullptr, folded);
        std::string missing = "DelCR: Alias " + std::string(reinterpret_cast<const char*>(alias + 1), alias[0]) +
                              " missing";
        e = RemoveOne(&st, kODAlias, K, missing.c_str(), &bad);
    }
    // The messages above name an index or a foreign client id; this one says whose record was
    // being deleted, once for the whole call.
    if (bad) {
        uint8_t name[64];
        ODFormatName(rec, name, 59);
        LogErrorPrintf(0, 0, 0, "DelCR: %#s CID=%ld,", name, static_cast<int32_t>(K));
    }
    return e;
}

KLErr ODDeleteCR(uint32_t cid, const uint8_t* userId) { return DelCR(cid, userId, nullptr); }
KLErr ODDeleteFoundCR(const CR& record) { return DelCR(record.cid(), record.userId(), &record); }

// The flags are stored with the entries, so changing one bit means deleting the record and
// entering it again. `rec` is read first because it is the source for the new entries.
KLErr ODSetUnlisted(uint32_t cid, bool unlisted) {
    int32_t count = 0;
    CR rec;
    int32_t e = ODFindByCID(cid, &count, &rec);
    if (e != 0) return e;
    if (count == 0) return kSrvErrNoSuchUser;
    rec.setFlags(static_cast<uint16_t>(unlisted ? rec.flags() | kODFlagUnlisted : rec.flags() & ~kODFlagUnlisted));
    // With client id 0, DelCR searches by user id and removes the client-id entry in its second
    // step.
    e = ODDeleteCR(0, rec.userId());
    if (e == 0) e = ODIndexCR(&rec, cid);
    return e;
}
