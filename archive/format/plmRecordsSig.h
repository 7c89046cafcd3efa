// Signature operations over the ZIP records of plmRecords.h: which signature a header gets, what a
// 32-bit value found in a file is, and how much of an enciphered ("PL") header is enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/plmConsts.h"

namespace plm {

// The signature a header of Kind gets: local and central headers in plain or "PL" form by Enciphered;
// an end record always plain (0x06054B50); any other kind the spanning marker (0x08074B50).
uint32_t HeaderSignature(THeaderType Kind, bool Enciphered);

struct TSignatureClass {
  THeaderType Type = htNone;  // Expected when the value is one of its forms, else htNone
  bool Enciphered = false;    // a "PL" form
};

// Classifies Value against the Expected kind (htLocal, htCentral or htEnding). For htEnding both the
// 22-byte and the engine's own 64-bit end record classify, plain or "PL".
TSignatureClass ClassifySignature(uint32_t Value, THeaderType Expected);

// True for the "PL" forms of local, central, end and own 64-bit end records.
bool IsEncryptedSignature(uint32_t Value);
// True for the plain and "PL" forms of local and central headers.
bool IsEntrySignature(uint32_t Value);

// Bytes after the signature that a "PL" header enciphers: local 26, central 42, end record 18, own
// 64-bit end record 42 (htEnding with that record's signature); 0 for other kinds.
size_t HeaderBodyLength(THeaderType Kind, uint32_t Signature);

// True when the end-record search met no ZIP header: the set is empty or holds only htSfx.
bool NoZipHeaderFound(THeaderTypeState Found);

// The octal number formed by the characters "0".."7" of Text in order (every other character is
// skipped); 0 for an empty text. Used for tar header fields; wraps silently past 64 bits.
uint64_t OctalToInt(std::string_view Text);

}  // namespace plm
