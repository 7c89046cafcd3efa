/*
 * Enciphers or deciphers in place the fixed body of a PL-form header, the bytes between the
 * signature and the name. Each call first resets the header key set, and Keys is left where the
 * body ended, so a following pass over the name continues the same stream.
 */
#include "format/plmRecordsCipher.h"

#include "crypto/plmCrypt.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"

namespace plm {

namespace {

constexpr size_t SignatureSize = 4;

// The body of Header for Kind; empty when there is none or Header is too short for it.
std::span<uint8_t> Body(std::span<uint8_t> Header, THeaderType Kind) {
  if (Header.size() < SignatureSize) return {};
  const size_t Length = HeaderBodyLength(Kind, GetU32(Header.data()));
  // A length of 0 marks a Kind or signature with no enciphered body. A Header too short for the
  // signature plus the body also gives an empty span, and then Keys and Header are left untouched.
  if (Length == 0 || !RangeFits(SignatureSize, Length, Header.size())) return {};
  return Header.subspan(SignatureSize, Length);
}

}  // namespace

bool EncryptHeaderBody(TCipherKeys& Keys, std::span<uint8_t> Header, THeaderType Kind) {
  const std::span<uint8_t> Part = Body(Header, Kind);
  if (Part.empty()) return false;
  ResetHeaderKeys(Keys);
  EncryptHeaderData(Keys, Part.data(), static_cast<int64_t>(Part.size()));
  return true;
}

bool DecryptHeaderBody(TCipherKeys& Keys, std::span<uint8_t> Header, THeaderType Kind) {
  const std::span<uint8_t> Part = Body(Header, Kind);
  if (Part.empty()) return false;
  ResetHeaderKeys(Keys);
  DecryptHeaderData(Keys, Part.data(), static_cast<int64_t>(Part.size()));
  return true;
}

}  // namespace plm
