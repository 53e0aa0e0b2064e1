/*
 * Reads and writes the extra data of a directory record, turns its name fields into display text
 * and decides who may see it. SetCRExtra lays out the extra field and GetCRExtra and
 * GetCRExtraText read it back, with CRExtraFixedSize telling all three where the text begins, so
 * the record's name type must be set before they run. ODFormatName writes through NameOut, which
 * enforces the length limit.
 */
#include "server/directory/crrecord.h"

#include <cctype>
#include <cstring>

#include "server/store/access/privgroups.h"

namespace {

uint8_t ExtraLength(const CR& r) { return r.bytes()[CR::kExtra]; }

}  // namespace


int32_t CRExtraFixedSize(uint8_t type) {
    if (type == kNTRemoteName) return 14;
    if (type == kNTRoute) return 12;
    return 2;
}

// fixed needs room for the size CRExtraFixedSize gives for the record's type, up to 14 bytes;
// stored data shorter than that leaves zeros at the end.
void GetCRExtra(const CR& record, uint8_t* fixed, uint8_t* text) {
    const int32_t f = CRExtraFixedSize(record.nameType());
    const int32_t len = ExtraLength(record);
    const uint8_t* extra = record.bytes() + CR::kExtra + 1;
    std::memset(fixed, 0, static_cast<size_t>(f));
    std::memcpy(fixed, extra, static_cast<size_t>(len < f ? len : f));
    if (text == nullptr) return;
    text[0] = 0;
    if (len > f) {
        // The stored text cannot run past the extra field, whatever its length byte says.
        int32_t n = extra[f];
        // The 2 stands for two length bytes, the field's own and the text's; a remote name thus
        // leaves kExtraField - 16 bytes for its text.
        const int32_t room = static_cast<int32_t>(CR::kExtraField) - 2 - f;
        if (n > room) n = room;
        if (n > kCRExtraTextMax) n = kCRExtraTextMax;
        text[0] = static_cast<uint8_t>(n);
        std::memcpy(text + 1, extra + f + 1, static_cast<size_t>(n));
    }
}

// The field is cleared before anything is copied, so neither pointer may lead into this record's
// own extra field, as a text from GetCRExtraText can: it would be wiped before it is read.
void SetCRExtra(CR& record, const uint8_t* fixed, const uint8_t* text) {
    const uint8_t type = record.nameType();
    const int32_t textLen = text == nullptr ? 0 : (text[0] > kCRExtraTextMax ? kCRExtraTextMax : text[0]);
    int32_t f = CRExtraFixedSize(type);
    if (type != kNTRemoteName && type != kNTRoute && textLen == 0) f = 0;
    uint8_t* extra = record.bytes() + CR::kExtra;
    std::memset(extra, 0, CR::kExtraField);
    if (f > 0 && fixed != nullptr) std::memcpy(extra + 1, fixed, static_cast<size_t>(f));
    if (textLen > 0) {
        // For a route with a 5-character text, f is 12: the text's length goes to extra[13], the
        // text starts at extra[14], and the field length is 12 + 1 + 5 = 18.
        extra[1 + f] = static_cast<uint8_t>(textLen);
        std::memcpy(extra + 2 + f, text + 1, static_cast<size_t>(textLen));
        extra[0] = static_cast<uint8_t>(f + 1 + textLen);
    } else {
        extra[0] = static_cast<uint8_t>(f);
    }
}

// The result can point into the record and then changes with it. A text length too large for the
// field gives an empty text here, while GetCRExtra cuts it to fit.
const uint8_t* GetCRExtraText(const CR& record) {
    static const uint8_t kEmpty[1] = {0};
    const int32_t f = CRExtraFixedSize(record.nameType());
    if (ExtraLength(record) <= f) return kEmpty;
    const uint8_t* text = record.bytes() + CR::kExtra + 1 + f;
    if (text[0] > CR::kExtraField - 2 - static_cast<size_t>(f)) return kEmpty;  // damaged length
    return text;
}

// kept never passes i, so the text can be compacted in place: "J. R" becomes "JR" with length 2.
void ODCleanInitials(uint8_t* initials) {
    int32_t kept = 0;
    for (int32_t i = 1; i <= initials[0] && kept < 3; ++i) {
        const unsigned char c = initials[i];
        if (std::isspace(c) || std::ispunct(c)) continue;
        initials[++kept] = c;
    }
    initials[0] = static_cast<uint8_t>(kept);
}

namespace {

// Appends to a length-prefixed buffer and drops what would pass the limit, which is first brought
// into the range 0 to 255.
class NameOut {
 public:
    NameOut(uint8_t* out, int32_t maximum) : out_(out), max_(maximum < 0 ? 0 : (maximum > 255 ? 255 : maximum)) {
        out_[0] = 0;
    }
    void Char(uint8_t c) {
        if (out_[0] < max_) out_[++out_[0]] = c;
    }
    void Str(const uint8_t* p) {
        for (int32_t i = 1; i <= p[0]; ++i) Char(p[i]);
    }

 private:
    uint8_t* out_;
    int32_t max_;
};

uint8_t Upper(uint8_t c) { return static_cast<uint8_t>(std::toupper(c)); }

}  // namespace

// For Ann B. Lee, a maximum of 10 gives "Ann B. Lee", 9 gives "Ann Lee", 6 gives "A. Lee", 5 gives
// "Lee" and 2 gives "L."; the tests run from the tightest case to the roomiest.
void ODFormatName(const CR& record, uint8_t* out, int32_t maximum) {
    const uint8_t* last = record.lastName();
    const uint8_t* first = record.firstName();
    const uint8_t* init = record.initials();
    const int32_t L = last[0] > 23 ? 23 : last[0];
    const int32_t F = first[0] > 23 ? 23 : first[0];
    const int32_t I = init[0] > 3 ? 3 : init[0];
    const int32_t M = maximum;
    NameOut o(out, M);
    if (L > M) {
        if (M >= 4 && F > 0) {
            o.Char(Upper(first[1]));
            o.Char('.');
        }
        if (M > 2 * I + 4) {
            for (int32_t i = 1; i <= I; ++i) {
                o.Char(init[i]);
                o.Char('.');
            }
        }
        if (L > 0) {
            o.Char(Upper(last[1]));
            o.Char('.');
        }
        return;
    }
    if (L + 3 > M || F + I == 0) {
        o.Str(last);
        return;
    }
    if (F + 1 + L > M) {
        if (F > 0) {
            o.Char(Upper(first[1]));
            o.Char('.');
            o.Char(' ');
        }
        o.Str(last);
        return;
    }
    if (F > 0) {
        o.Str(first);
        o.Char(' ');
    }
    if (I > 0 && L + F + 2 + 2 * I <= M) {
        for (int32_t i = 1; i <= I; ++i) {
            o.Char(init[i]);
            o.Char('.');
        }
        o.Char(' ');
    }
    o.Str(last);
}

// Groups only add visibility: the first that grants it ends the loop, and a built-in group whose
// type test fails passes on to the next without consulting the record's own list. An empty viewer
// list gives false.
bool PGListVisible(const CR& record, const uint8_t* viewerList, size_t viewerField) {
    const auto b = [](BuiltInPG g) { return BuiltInPGIndex(g); };
    const uint8_t type = record.nameType();
    size_t p = 1;
    for (int32_t g; (g = PGNextIndex(viewerList, viewerField, &p)) >= 0;) {
        if (g == b(BuiltInPG::kAllUsers)) {
            if (!IsConferenceType(type)) return true;
        } else if (g == b(BuiltInPG::kAllConferences)) {
            if (type == kNTConference) return true;
        } else if (g == b(BuiltInPG::kRegularUsers)) {
            if (type == kNTPerson) return true;
        } else if (g == b(BuiltInPG::kRemoteUsers)) {
            if (type == kNTTelecom) return true;
        } else if (g == b(BuiltInPG::kAllCalendars)) {
            if (IsConfSubType(type)) return true;
        } else if (g == b(BuiltInPG::kOtherSites)) {
            if (type == kNTGateway || type == kNTRemoteName || type == kNTRoute) return true;
        } else if (PGListHas(record.pgList(), kCRPGListField, g)) {
            return true;
        }
    }
    return false;
}
