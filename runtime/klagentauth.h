// The secrets of the agent datagram channel, computed the same way by the server and the
// notifier.
//
// A notifier proves that its user knows the password without sending it: it keeps the digest
// of the user id and the password (KLAgentPasswordDigest) and answers the server's challenge
// with the MD5 of the challenge text followed by that digest (KLAgentChallengeAnswer), of
// which the first 12 bytes travel. The digest is as good as the password to anyone who holds
// it: it is stored only where its owner alone can read it, and never logged.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kKLAgentPasswordMax = 12;  // characters of the password that count
inline constexpr size_t kKLAgentAnswerBytes = 12;  // bytes of the answer that travel and count

// MD5 of the user id's text bytes followed by the password's: the password is cut to 12
// characters and a-z become upper case first. Both texts are plain bytes (not length-prefixed).
void KLAgentPasswordDigest(const uint8_t* userId, size_t userIdLength, const uint8_t* password,
                           size_t passwordLength, uint8_t digest[16]);

// MD5 of the challenge text's bytes followed by the 16-byte password digest.
void KLAgentChallengeAnswer(const uint8_t* challenge, size_t challengeLength, const uint8_t digest[16],
                            uint8_t answer[16]);
