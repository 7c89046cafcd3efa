/*
 * Maps header kinds to their 32-bit signatures and back: it picks the signature a header is
 * written with, tells whether a value read from a file is a plain or "PL" form of the kind
 * expected, and gives how many body bytes follow each signature. It also parses tar octal fields.
 */
#include "format/plmRecordsSig.h"

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "format/plmRecords.h"

namespace plm {

uint32_t HeaderSignature(THeaderType Kind, bool Enciphered) {
  switch (Kind) {
    case htLocal:
      return Enciphered ? SigLocalPL : SigLocal;
    case htCentral:
      return Enciphered ? SigCentralPL : SigCentral;
    case htEnding:
      return SigEnding;
    default:
      return SigSpanMarker;
  }
}

TSignatureClass ClassifySignature(uint32_t Value, THeaderType Expected) {
  switch (Expected) {
    case htLocal:
      if (Value == SigLocal || Value == SigLocalPL) return {htLocal, Value == SigLocalPL};
      break;
    case htCentral:
      if (Value == SigCentral || Value == SigCentralPL) return {htCentral, Value == SigCentralPL};
      break;
    case htEnding:
      // The ending kind accepts the engine's 64-bit end record too; Enciphered comes from
      // IsEncryptedSignature, so a plain 64-bit end record yields false.
      if (Value == SigEnding || Value == SigEndingPL || IsEnd64Signature(Value))
        return {htEnding, IsEncryptedSignature(Value)};
      break;
    default:
      break;
  }
  // A value matching no form of Expected returns the defaults, htNone and not enciphered.
  return {};
}

bool IsEncryptedSignature(uint32_t Value) {
  return Value == SigLocalPL || Value == SigCentralPL || Value == SigEndingPL || Value == SigEnd64PL;
}

bool IsEntrySignature(uint32_t Value) {
  return Value == SigLocal || Value == SigLocalPL || Value == SigCentral || Value == SigCentralPL;
}

size_t HeaderBodyLength(THeaderType Kind, uint32_t Signature) {
  switch (Kind) {
    case htLocal:
      return TLocalHeader::Size - TLocalHeader::BodyOffset;  // 26
    case htCentral:
      return TCentralHeader::Size - TCentralHeader::BodyOffset;  // 42
    case htEnding:
      // Only the ending kind needs the signature, since the 64-bit end record's body (42) differs
      // from the 22-byte record's (18).
      if (IsEnd64Signature(Signature)) return TEnd64Record::Size - TEnd64Record::BodyOffset;  // 42
      return TEndOfCentralDir::Size - TEndOfCentralDir::BodyOffset;                           // 18
    default:
      return 0;
  }
}

bool NoZipHeaderFound(THeaderTypeState Found) {
  // Found is a copy, so dropping htSfx leaves the caller's set unchanged.
  Found.Exclude(htSfx);
  return Found.Empty();
}

uint64_t OctalToInt(std::string_view Text) {
  uint64_t Value = 0;
  for (char C : Text)
    if (C >= '0' && C <= '7') Value = Value * 8 + static_cast<uint64_t>(C - '0');
  return Value;
}

}  // namespace plm
