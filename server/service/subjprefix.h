// Subject prefixes of derived messages ("Re: ", "Fwd: ", "Copy: " ...): a repeated prefix is
// counted ("Re: Hello" answered again becomes "Re(2): Hello") rather than stacked.
#pragma once

#include <cstdint>

// Prefix items of string list 1090.
inline constexpr int kPrefixReply = 6;
inline constexpr int kPrefixForward = 9;
inline constexpr int kPrefixNDN = 12;
inline constexpr int kPrefixReceipt = 15;
inline constexpr int kPrefixUnsend = 16;
inline constexpr int kPrefixCopy = 21;

inline constexpr int kPrefixedSubjectMax = 81;

// The text of prefix item n (string list 1090; the built-in text when the string table has
// none). Length-prefixed into out (256 bytes).
void SubjectPrefixText(int item, unsigned char* out);

// Builds into out (length-prefixed, 256 bytes) the subject with prefix item n: a subject not
// starting with the prefix gets it in front; one starting with the prefix, or with its word
// and "(count)", gets the word with the count raised ("Re(3): "). The subject is converted
// from codePage to outCodePage (0: the server's default) and the result cut to 81
// characters at a character boundary of outCodePage.
void AddSubjectPrefix(const unsigned char* subject, uint16_t codePage, unsigned char* out, uint16_t outCodePage,
                      int item);
