/*
 * Searches the directory's index pages for records that fit a template and hands them out one by
 * one. A caller fills a RetrievalState, through ODParseSearchName or by hand; ODFind then folds
 * the template, picks the starting page and calls Scan, which runs ReadEntryAndMatch on entry
 * after entry. A count of 0 means no match, 1 that the search is over with one match, and 2 that
 * ODFindNext can be asked to go on. The state owns the loaded page between calls, so a retrieval
 * left early needs ODEndRetrieval.
 */
#include "server/directory/odfind.h"

#include <cstring>

#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "server/directory/odcollate.h"
#include "server/directory/odindex.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr int32_t kMaxWord = 23;
constexpr int32_t kSearchTextMax = 41;

uint16_t CP() { return ODCodePage(); }

int16_t Names(const uint8_t* a, const uint8_t* b) { return ODCompareNames(CP(), a, b); }

int16_t Words(const uint8_t* a, const uint8_t* b, int32_t skip, uint8_t sep) {
    return ODMatchWords(CP(), a + 1, a[0], b + 1, b[0], skip, sep);
}

// The swap gives the buffer's memory back; clear() would keep it allocated.
void ClosePage(RetrievalState* st) {
    st->loaded = false;
    std::vector<uint8_t>().swap(st->buffer);
}

KLErr LoadPage(RetrievalState* st, int32_t n) {
    ClosePage(st);
    st->page = n;
    st->offset = 0;
    st->entryLength = 0;
    const int32_t e = ODReadPage(st->phys, n, &st->buffer);
    if (e != 0) {
        ClosePage(st);
        return e;
    }
    st->loaded = true;
    return 0;
}

// "first I. Last" as the entry's full name for matching; empty when it would not fit.
void FullName(const CR& e, uint8_t* out) {
    const uint8_t* f = e.firstName();
    const uint8_t* i = e.initials();
    const uint8_t* l = e.lastName();
    out[0] = 0;
    // At these limits the longest name is 23 + 1 + 3 * 3 + 23 = 56 characters, which with its
    // length byte fits the caller's 64 bytes. An empty result matches no search word.
    if (f[0] > 23 || l[0] > 23 || i[0] > 3 || f[0] + 3 * i[0] + 1 + l[0] > 57) return;
    auto put = [out](uint8_t c) { out[++out[0]] = c; };
    if (f[0] > 0) {
        for (int k = 1; k <= f[0]; ++k) put(f[k]);
        put(' ');
    }
    for (int k = 1; k <= i[0]; ++k) {
        put(i[k]);
        put('.');
        put(' ');
    }
    for (int k = 1; k <= l[0]; ++k) put(l[k]);
}

// Each wanted initial must occur somewhere among the entry's, in whatever order: "JB" fits "BJ",
// and an empty wanted fits everything. wanted must already be folded, as ODFind does for the
// template.
bool InitialsMatch(const uint8_t* wanted, const uint8_t* have) {
    const uint8_t* fold = ODFoldTable(CP());
    if (KLIsMultiByteCodePage(CP()) && have[0] > 0 && KLTextHasMultiByte(have, have[0], CP())) fold = ODIdentityTable();
    for (int a = 1; a <= wanted[0]; ++a) {
        bool found = false;
        for (int b = 1; b <= have[0] && !found; ++b) found = fold[have[b]] == wanted[a];
        if (!found) return false;
    }
    return true;
}

int32_t EntryKind(const CR& e) { return (e.flags() & kODFlagKindMask) >> kODFlagKindShift; }
int32_t EntryOrdinal(const CR& e) { return e.flags() >> kODFlagOrdinalShift; }

// Reads the entry at the offset and matches it: *c the comparison (0 a match), *s the skip
// flag. The entry is unpacked into *e. 1050 for a damaged entry.
KLErr ReadEntryAndMatch(RetrievalState* st, bool P, CR* e, int16_t* c, int32_t* s) {
    *s = 0;
    // Taken before the call below, which moves offset on to the following entry.
    const uint8_t* at = st->buffer.data() + st->offset;
    size_t length = 0;
    if (int32_t err = ODNextEntryInPage(st->buffer.data(), st->buffer.size(), &st->offset, &length)) return err;
    st->entryLength = length;
    const int32_t k = st->kind;
    *c = ODCompareKey(st->key, at + kODEntryKey, k);
    // A client id page is picked by remainder, not by sort order, so an unequal key must not end
    // the walk as a smaller one does elsewhere; the skip flag prevents that.
    if (k == 3 && *c != 0) *s = 1;
    // The packed key decides first, so entries that cannot match are not unpacked.
    if (*c != 0 && !(*c == kODPrefix && P)) return 0;
    if (int32_t err = ODUnpackEntry(at, length, e)) return err;
    const CR& T = st->tmpl;
    if (k == 2) {
        if (ODTypeAllowed(*st, *e)) {
            *c = Names(T.userId(), e->userId());
            if (*c == kODPrefix && P) *c = 0;
        } else {
            *c = kODBefore;
            *s = 1;
        }
        return 0;
    }
    if (k == 3) return 0;

    enum { kFirst, kInitials, kUser } next;
    const int32_t ek = EntryKind(*e);
    // The ordinal is a word or alias number counted from 1, hence the o - 1 passed as skip below;
    // a last name with ordinal 0 is compared whole.
    const int32_t o = EntryOrdinal(*e);
    if (ek == 1 && k == 0) {
        // A first-name entry counts only in a one-word search, where the single word, held as the
        // last name, may just as well be a first name.
        if (!st->oneWord) {
            *c = kODBefore;
            *s = 1;
            return 0;
        }
        *c = Names(T.lastName(), e->firstName());
        if (*c != 0 && !(*c == kODPrefix && P)) {
            *s = 1;
            return 0;
        }
        next = kInitials;
    } else if (ek == 4) {
        // In a prefix search an alias may stand in for the last name; an exact search accepts
        // alias entries only through kind 4, which ODCheckAliasesFree uses.
        if (P) {
            *c = Words(T.lastName(), GetCRExtraText(*e), o - 1, ',');
            if (*c != 0 && *c != kODPrefix) {
                *s = 1;
                return 0;
            }
            next = kFirst;
        } else {
            if (k != 4) {
                *c = kODBefore;
                *s = 1;
                return 0;
            }
            *c = Words(GetCRExtraText(T), GetCRExtraText(*e), o - 1, ',');
            if (*c != 0) return 0;
            next = kUser;
        }
    } else if (o == 0 && (!st->multiword || k != 0)) {
        *c = Names(T.lastName(), e->lastName());
        if (*c != 0 && !(*c == kODPrefix && P)) return 0;
        next = kFirst;
    } else if (!P) {
        *c = o == 0 ? Names(T.lastName(), e->lastName()) : Words(T.lastName(), e->lastName(), o - 1, ' ');
        // One equal word is not enough for an exact match: the whole folded text must equal the
        // last name too, so "VAN" alone does not hit "van den Berg".
        if (*c == 0) *c = Names(st->searchText, e->lastName());
        if (*c != 0) return 0;
        next = kUser;
    } else {
        // Without a search text only word 1 is taken; otherwise the record would be listed once
        // for each indexed word of its last name.
        if (st->searchText[0] == 0 && o != 1) {
            *c = kODBefore;
            *s = 1;
            return 0;
        }
        uint8_t full[64];
        if (e->firstName()[0] == 0 && e->initials()[0] == 0) {
            std::memcpy(full, e->lastName(), 1u + e->lastName()[0]);
        } else {
            FullName(*e, full);
        }
        // Words may match in whatever order and as starts: "ANN BERG" fits Anna van den Berg,
        // since ANN starts Anna and BERG equals Berg.
        const int16_t m = Words(st->searchText, full, -1, ' ');
        if (m != 0 && m != kODPrefix) {
            *c = kODBefore;
            *s = 1;
            return 0;
        }
        *c = 0;
        next = kUser;
    }
    if (next == kFirst) {
        *c = Names(T.firstName(), e->firstName());
        if (*c != 0) {
            // An exact search can stop at a first name out of order, but a prefix search runs
            // across several last names: after Smart, Zoe may come Smith, Ann, so a mismatch there
            // only skips the entry.
            if (!P) return 0;
            if (*c != kODPrefix) {
                *c = kODBefore;
                *s = 1;
                return 0;
            }
        }
        next = kInitials;
    }
    if (next == kInitials && !InitialsMatch(T.initials(), e->initials())) {
        *c = kODBefore;
        *s = 1;
        return 0;
    }
    *c = Names(T.userId(), e->userId());
    if (*c != 0) {
        if (*c == kODPrefix && P) {
            *c = 0;
        } else {
            *s = k == 0 ? 1 : 0;
            return 0;
        }
    }
    // Type 0 in the template accepts each type. Otherwise the difference is the result: 1 against
    // 5 gives -4, which ends the walk unless the test below turns it into a skip.
    if (T.nameType() != 0) *c = static_cast<int16_t>(T.nameType() - e->nameType());
    if (!ODTypeAllowed(*st, *e) || (T.cid() != 0 && T.cid() != e->cid())) {
        *c = kODBefore;
        *s = 1;
    }
    return 0;
}

void Trace(const RetrievalState& st, int32_t e, int32_t count, const CR* found) {
    if (!ODDebug()) return;
    if (e != 0) {
        KLConsolePrintf("od: Find rc=%d\n", static_cast<int>(e));
    } else if (count == 0) {
        KLConsolePrintf("od: Find no match\n");
    } else if (found != nullptr) {
        uint8_t name[64];
        ODFormatName(*found, name, 39);
        const char* kind = ODKindTraceName(EntryKind(*found));
        if (st.kind == 3) {
            KLConsolePrintf("od: %s '%s', %s, pg %d:%lu key=%s(%lu)\n", count == 1 ? "single" : "multi",
                            LogSafePStr(name).c_str(), kind,
                            static_cast<int>(st.page), static_cast<uint32_t>(st.offset), kind,
                            static_cast<uint32_t>(st.tmpl.cid()));
        } else {
            KLConsolePrintf("od: %s '%s', %s, pg %d:%lu key=%s(%s)\n", count == 1 ? "single" : "multi",
                            LogSafePStr(name).c_str(), kind, static_cast<int>(st.page),
                            static_cast<uint32_t>(st.offset), kind,
                            LogSafeText(reinterpret_cast<const char*>(st.key), 10).c_str());
        }
    }
}

// Walks from the current offset. mode: true for ODFind's rules (pending and once), false for
// ODFindNext's (the first match gives 2).
KLErr Scan(RetrievalState* st, int32_t* count, bool insert, bool prefix, int32_t once, bool first) {
    const int32_t pages = static_cast<int32_t>(ODPages(st->phys).size());
    for (;;) {
        if (st->offset >= st->buffer.size()) {
            // An insert stays on the page ODFind chose, and a search that ends at its first match
            // looks no further than that page either.
            if (insert || (first && once != 0)) {
                st->entryLength = 0;
                *count = 0;
                return 0;
            }
            if (st->page + 1 >= pages) {
                *count = first && st->pending ? 1 : 0;
                st->pending = false;
                return 0;
            }
            if (int32_t e = LoadPage(st, st->page + 1)) return e;
            continue;
        }
        CR entry;
        int16_t c = 0;
        int32_t s = 0;
        if (int32_t e = ReadEntryAndMatch(st, prefix, &entry, &c, &s)) return e;
        if (c == 0) {
            if (!first) {
                *st->result = entry;
                *count = 2;
                return 0;
            }
            // The first match is already with the caller, so the second is parked in held, and
            // ODFindNext hands it out before it reads on. This look-ahead is how the count tells
            // one match from several.
            if (st->pending) {
                st->held = entry;
                *count = 2;
                return 0;
            }
            *st->result = entry;
            // once 1 reports a single match and lets ODFind close the page; 2 reports it as if
            // more followed, which keeps the page loaded for ODReposition.
            if (once != 0) {
                *count = once == 1 ? 1 : 2;
                return 0;
            }
            st->pending = true;
            continue;
        }
        // A negative result without the skip flag means the template sorts before this entry, so
        // the walk has passed the place where matches lie. With the flag set, the entry was merely
        // filtered out and the walk goes on.
        if (c < 0 && s == st->stopValue) {
            *count = first && st->pending ? 1 : 0;
            st->pending = false;
            return 0;
        }
    }
}

}  // namespace

// Translates option bits to the bits ODTypeAllowed tests, which are in another order: 0x8 | 0x20
// gives 0x4 | 0x2 = 0x6. Options without a row are ignored.
uint16_t ODSetTypeMask(uint32_t options) {
    static const struct { uint32_t option; uint16_t bit; } kBits[] = {
        {0x4, 0x1},      {0x20, 0x2},     {0x8, 0x4},      {0x10, 0x8},     {0x40, 0x10},
        {0x80, 0x20},    {0x200, 0x40},   {0x400, 0x80},   {0x1000, 0x100}, {0x2000, 0x200},
        {0x4000, 0x400}, {0x8000, 0x800}, {0x10000, 0x1000}, {0x20000, 0x2000}, {0x40000, 0x4000},
    };
    uint16_t mask = 0;
    for (const auto& b : kBits) {
        if (options & b.option) mask |= b.bit;
    }
    return mask;
}

void ODClearCR(RetrievalState* state) {
    state->tmpl = CR();
    state->searchText[0] = 0;
    state->mask = 0;
    state->multiword = state->oneWord = false;
    std::memset(state->key, 0, sizeof state->key);
    state->kind = state->phys = 0;
    state->prefix = false;
    state->page = -1;
    ClosePage(state);
    state->offset = state->entryLength = 0;
    state->pending = false;
    state->result = nullptr;
    state->stopValue = 0;
}

bool ODTypeAllowed(const RetrievalState& state, const CR& e) {
    const uint16_t m = state.mask;
    // Bit 0x400 admits alias entries, and 0x800 shuts out all others.
    if (EntryKind(e) == 4) {
        if (!(m & 0x400)) return false;
    } else if (m & 0x800) {
        return false;
    }
    if ((e.flags() & kODFlagUnlisted) && !(m & 0x1)) return false;
    switch (e.nameType()) {
        case 1: if (!(m & 0x10)) return false; break;
        case 2: if (!(m & 0x4)) return false; break;
        case 3: case 12: case 13: if (!(m & 0x20)) return false; break;
        case 4: if (!(m & 0x2)) return false; break;
        case 5: if (!(m & 0x100)) return false; break;
        case 8: if (!(m & 0x40)) return false; break;
        case 10: if (!(m & 0x80)) return false; break;
        case 17: if (!(m & 0x1000)) return false; break;
        case 18: case 20: if (!(m & 0x2000)) return false; break;
        // This type, like 16 and 19, returns at once, so the group list test below does not apply
        // to it.
        case 11: return (m & 0x8) != 0;
        case 16: return (m & 0x200) != 0;
        case 19: return (m & 0x4000) != 0;
        default: break;
    }
    if (state.tmpl.pgList()[0] != 0) return PGListVisible(e, state.tmpl.pgList(), kCRPGListField);
    return true;
}

bool ODIsNameWord(const uint8_t* word) {
    if (word[0] == 0 || word[1] == ' ') return false;
    CR r;
    r.setLastName(word);
    uint8_t key[kODKeySize];
    ODMakeKey(0, r, key);
    return !ODKeyEmpty(key);
}

// text must not point into state, because ODClearCR empties state before the text is copied. "Ann
// B. van Berg" gives first name Ann, initial B and last name Berg; words between the second and
// the last survive only in searchText. A user id has to be set afterwards, as ODFindByName does.
void ODParseSearchName(const uint8_t* text, RetrievalState* state, uint32_t options) {
    uint8_t words[7][kMaxWord + 1] = {};
    int32_t n = 0;
    const uint8_t* pos = text + 1;
    int32_t remaining = text[0];
    while (n < 7) {
        uint8_t w[256];
        if (n == 2 && remaining > kSearchTextMax) remaining = kSearchTextMax;
        if (!ODNextWord(&pos, w, &remaining, kMaxWord, ' ')) break;
        if (!ODIsNameWord(w)) continue;
        std::memcpy(words[n], w, 1u + w[0]);
        ++n;
    }
    uint8_t group[kCRPGListField];
    std::memcpy(group, state->tmpl.pgList(), sizeof group);
    ODClearCR(state);
    if (options & kODOptKeepGroups) std::memcpy(state->tmpl.pgList(), group, sizeof group);
    state->searchText[0] = static_cast<uint8_t>(text[0] < kSearchTextMax ? text[0] : kSearchTextMax);
    std::memcpy(state->searchText + 1, text + 1, state->searchText[0]);
    ODFoldName(CP(), state->searchText);
    state->mask = ODSetTypeMask(options);
    CR& T = state->tmpl;
    if (n == 1) {
        if (!(words[0][0] == 1 && words[0][1] == '*')) {
            state->oneWord = true;
            T.setLastName(words[0]);
        } else {
            // "*" names nobody: as a search without a name it meets every entry, each
            // several-word last name once through its first word (kept as the text, "*"
            // matched no such name and a list of everyone left them all out).
            state->searchText[0] = 0;
        }
    } else if (n >= 2) {
        T.setFirstName(words[0]);
        T.setLastName(words[n - 1]);
        if (n >= 3) {
            uint8_t init[kMaxWord + 1];
            std::memcpy(init, words[1], 1u + words[1][0]);
            ODCleanInitials(init);
            T.setInitials(init);
        }
    } else {
        state->searchText[0] = 0;
    }
    uint8_t* first = T.bytes() + CR::kFirstName;
    // "J." becomes "J", which can then match John as a start.
    if (first[0] > 0 && first[first[0]] == '.') --first[0];
}

// Starts a new retrieval on the filled template, which is folded in place because the comparisons
// fold only the stored side. insert keeps to one page and leaves it loaded even without a match,
// unless an error occurs; otherwise the page stays only for a count of 2.
KLErr ODFind(int32_t kind, RetrievalState* st, int32_t* count, CR* result, bool insert, bool prefix, int32_t once) {
    *count = 0;
    ClosePage(st);
    st->page = -1;
    st->offset = st->entryLength = 0;
    CR& T = st->tmpl;
    for (size_t at : {static_cast<size_t>(CR::kFirstName), static_cast<size_t>(CR::kLastName),
                      static_cast<size_t>(CR::kInitials), static_cast<size_t>(CR::kUserId)}) {
        ODFoldName(CP(), T.bytes() + at);
    }
    T.setFlags(static_cast<uint16_t>((T.flags() & ~kODFlagKindMask) | ((kind & 0xF) << kODFlagKindShift)));
    st->stopValue = 0;
    st->result = result;
    st->kind = kind;
    st->prefix = prefix;
    st->phys = ODPhysicalIndex(kind);
    ODMakeKey(kind, T, st->key);
    const std::vector<ODPage>& pages = ODPages(st->phys);
    if (pages.empty()) return kSrvErrInternal;
    int32_t page = -1;
    if (kind == 3) {
        // The page whose key is the client id modulo the page count; the last when none is.
        const int32_t n = static_cast<int32_t>(pages.size());
        const int32_t want = static_cast<int32_t>(T.cid()) % n;
        page = n - 1;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* k = pages[static_cast<size_t>(i)].key;
            const int32_t pageKey = static_cast<int32_t>(k[0] | (k[1] << 8) | (k[2] << 16) | (uint32_t{k[3]} << 24));
            if (pageKey == want) {
                page = i;
                break;
            }
        }
    } else {
        int16_t firstCompare = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            // Takes the last page of the leading run whose keys do not sort after the search key.
            // With page keys A, H and P, a search for K starts at H.
            const int16_t c = ODCompareKey(st->key, pages[i].key, kind);
            if (i == 0) firstCompare = c;
            if (c != kODEqual && c != kODAfter) break;
            page = static_cast<int32_t>(i);
        }
        if (page < 0) {
            if (insert) return kSrvErrBadPersonName;
            // The search key sorts before the first page's key. Matches can still lie ahead only
            // when it is a start of that key, and the walk then begins on page 0.
            if (firstCompare != kODPrefix) {
                Trace(*st, 0, 0, nullptr);
                return 0;
            }
            page = 0;
        }
    }
    int32_t e = LoadPage(st, page);
    st->pending = false;
    if (e == 0) e = Scan(st, count, insert, prefix, once, true);
    if (e != 0 || (*count != 2 && !insert)) ClosePage(st);
    Trace(*st, e, *count, result);
    return e;
}

// Yields the parked match first, then walks on from the saved offset with the prefix rule of the
// first call. Without insert, a count of 0 closes the page, and further calls give 0 as well.
KLErr ODFindNext(RetrievalState* st, int32_t* count, CR* result, bool insert) {
    st->result = result;
    if (st->pending) {
        *result = st->held;
        st->pending = false;
        *count = 2;
        return 0;
    }
    *count = 0;
    if (!st->loaded) return 0;
    const int32_t e = Scan(st, count, insert, st->prefix, 0, false);
    if (e != 0 || (*count == 0 && !insert)) ClosePage(st);
    Trace(*st, e, *count, result);
    return e;
}

KLErr ODFindEntry(RetrievalState* state, int32_t* count, CR* result) {
    return ODFindNext(state, count, result, false);
}

void ODEndRetrieval(RetrievalState* state) {
    if (ODDebug() && state->loaded) KLConsolePrintf("od: Retrieval done\n");
    ClosePage(state);
}

// With kODOptUserIdPrefix the result is input as well: its user id goes into the template after
// the parse, which clears the template, and before ODFind overwrites the record.
KLErr ODFindByName(const uint8_t* name, int32_t* count, CR* result, RetrievalState* state, uint32_t options) {
    ODParseSearchName(name, state, options);
    if (options & kODOptUserIdPrefix) state->tmpl.setUserId(result->userId());
    return ODFind(0, state, count, result, false, true, 0);
}

KLErr ODFindCR(int32_t* count, CR* result, RetrievalState* state, uint32_t options) {
    state->mask = ODSetTypeMask(options);
    return ODFind(2, state, count, result, false, true, 0);
}

// Kind 3 is decided by the key alone, so the type mask and the group list have no effect on this
// search.
KLErr ODFindByCIDTemplate(int32_t* count, CR* result, RetrievalState* state) {
    return ODFind(3, state, count, result, false, false, 0);
}

// Sets a retrieval back to just behind a given record: the record becomes the template of an exact
// search with all types allowed, then the saved criteria are put back over the new page and
// offset, and ODFindNext goes on with the old search from there. When the record is not found the
// criteria are restored too, but no page is loaded, so ODFindNext gives 0.
KLErr ODReposition(RetrievalState* st, const CR& record) {
    const int32_t kind = st->kind;
    if (kind != 0 && kind != 2 && kind != 3) return kSrvErrNotImplemented;
    const CR tmpl = st->tmpl;
    const bool oneWord = st->oneWord, multiword = st->multiword, prefix = st->prefix;
    const uint16_t mask = st->mask;
    const int32_t stopValue = st->stopValue;
    uint8_t key[kODKeySize], searchText[sizeof st->searchText];
    std::memcpy(key, st->key, sizeof key);
    std::memcpy(searchText, st->searchText, sizeof searchText);

    st->tmpl = record;
    st->tmpl.pgList()[0] = 0;
    st->multiword = false;
    st->mask = kODMaskAll;
    if (kind == 0) {
        // An exact match on a several-word last name needs both parts: for "van den Berg" the
        // whole folded name goes to searchText and "van" to the last name.
        std::memcpy(st->searchText, record.lastName(), 1u + record.lastName()[0]);
        ODFoldName(CP(), st->searchText);
        const uint8_t* pos = record.lastName() + 1;
        int32_t remaining = record.lastName()[0];
        uint8_t word[256];
        (void)ODNextWord(&pos, word, &remaining, kMaxWord, ' ');
        st->tmpl.setLastName(word);
    }
    int32_t count = 0;
    CR found;
    int32_t e = ODFind(kind, st, &count, &found, false, false, 2);
    if (e == 0 && count == 0) e = kSrvErrNoSuchUser;
    st->tmpl = tmpl;
    st->oneWord = oneWord;
    st->multiword = multiword;
    st->prefix = prefix;
    st->mask = mask;
    st->stopValue = stopValue;
    std::memcpy(st->key, key, sizeof key);
    if (kind == 0) std::memcpy(st->searchText, searchText, sizeof searchText);
    return e;
}

KLErr ODFindByUserID(const uint8_t* userId, int32_t* count, CR* result) {
    RetrievalState st;
    st.mask = kODMaskAll;
    st.tmpl.setUserId(userId);
    const int32_t e = ODFind(2, &st, count, result, false, false, 1);
    ODEndRetrieval(&st);
    return e;
}

KLErr ODFindByCID(uint32_t cid, int32_t* count, CR* result) {
    *count = 0;
    // Id 0 in a template stands for no client id, so it is answered without a search.
    if (cid == 0) return 0;
    RetrievalState st;
    st.mask = kODMaskAll;
    st.tmpl.setCid(cid);
    const int32_t e = ODFind(3, &st, count, result, false, false, 1);
    ODEndRetrieval(&st);
    return e;
}

// Looks up each alias of a comma-separated list and stops at the first conflict or error. A hit on
// a record with the same cid is no conflict, so a record can keep its own aliases.
KLErr ODCheckAliasesFree(const uint8_t* text, uint32_t cid, uint32_t options) {
    const uint8_t* pos = text + 1;
    int32_t remaining = text[0];
    uint8_t alias[256];
    while (ODNextWord(&pos, alias, &remaining, kCRExtraTextMax, ',')) {
        RetrievalState st;
        // Only alias entries are to match; option 0x4 also lets in the unlisted ones, which
        // ODTypeAllowed would otherwise reject.
        st.mask = ODSetTypeMask(options | 0x4 | kODOptAliases | kODOptOnlyAliases);
        ODFoldName(CP(), alias);
        SetCRExtra(st.tmpl, nullptr, alias);
        uint8_t cut[kMaxWord + 1];
        cut[0] = static_cast<uint8_t>(alias[0] < kMaxWord ? alias[0] : kMaxWord);
        std::memcpy(cut + 1, alias + 1, cut[0]);
        st.tmpl.setLastName(cut);
        uint8_t key[kODKeySize];
        ODMakeKey(4, st.tmpl, key);
        if (ODKeyEmpty(key)) continue;
        int32_t count = 0;
        CR found;
        const int32_t e = ODFind(4, &st, &count, &found, false, false, 1);
        ODEndRetrieval(&st);
        if (e != 0) return e;
        if (count > 0 && found.cid() != cid) return kSrvErrAliasExists;
    }
    return 0;
}
