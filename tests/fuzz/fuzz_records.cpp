// Fuzz target for the ZIP record codecs: every fixed record decoded from the input must encode back to
// the same bytes, the extra-field walk must stay inside its field, and a reader's walk over the input
// (end record, ZIP64 records, central headers with their names, extra fields and comments, the local
// headers they point at, enciphered bodies, the decoding of entry names) must never leave the buffer,
// whatever the lengths and offsets claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "crypto/plmCrypt.h"
#include "format/plmNames.h"
#include "format/plmRecords.h"
#include "format/plmRecordsCipher.h"
#include "format/plmRecordsExtra.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "format/plmZip64.h"
#include "fs/plmDiskManager.h"

namespace {

using namespace plm;
using Bytes = std::span<const uint8_t>;

// Aborts on a failed condition so the fuzzer reports a crash; unlike assert, it stays active when
// NDEBUG is set.
void Check(bool Condition) {
  if (!Condition) std::abort();
}

template <typename TRecord>
void RoundTrip(Bytes Data) {
  TRecord Record;
  // Decoding may fail only when the input is shorter than the record; any input of at least Size
  // bytes must decode, and encoding it must give back those first Size bytes exactly, whatever
  // follows them.
  if (!TRecord::Decode(Data, Record)) {
    Check(Data.size() < TRecord::Size);
    return;
  }
  const auto Encoded = Record.Encode();
  for (size_t i = 0; i < TRecord::Size; ++i) Check(Encoded[i] == Data[i]);
}

// Parses the field and asks for its AES block and unsupported-encryption flag only so that they
// run; a bad read shows up as a crash or sanitizer report.
void WalkExtra(Bytes Field, TExtraHeaderKind Kind, TExtraSizeFields Sizes) {
  const TExtraFieldInfo Info = ParseExtraField(Field, Kind, Sizes);
  (void)Info.Aes();
  (void)Info.HasUnsupportedEncryption();
}

// The entry copied to another offset: its central header and extra field get standard ZIP64 where
// needed, the old size extension is gone, and a reader takes back the same values.
void PlaceCopy(TCentralHeader Central, Bytes Extra, uint64_t Unpacked, uint64_t Packed, uint64_t Offset) {
  // The field is copied because placing the entry rewrites it.
  std::vector<uint8_t> Field(Extra.begin(), Extra.end());
  PlaceCopiedCentral(Central, Field, Unpacked, Packed, Offset);
  Check(!HasExtraBlock(Field, ExtraIdSizeExtension));
  // The sizes come from the rewritten header, so each 32-bit field combined with its ZIP64 high
  // part must equal the 64-bit value passed in.
  TExtraSizeFields Sizes{Central.PackedSize, Central.UnpackedSize, Central.LocalOffset};
  const TExtraFieldInfo Info = ParseExtraField(Field, TExtraHeaderKind::Central, Sizes);
  Check(Combine64(Sizes.UnpackedSize, Info.Zip64.UnpackedHigh) == Unpacked);
  Check(Combine64(Sizes.PackedSize, Info.Zip64.PackedHigh) == Packed);
  Check(Combine64(Sizes.LocalOffset, Info.Zip64.OffsetHigh) == Offset);
}

// The local header an entry points at, with its name and extra field.
void ReadLocal(Bytes Data, uint64_t Offset, const TExtraSizeFields& CentralSizes) {
  // The fixed header must fit in the buffer before it is copied out.
  if (!RangeFits(Offset, TLocalHeader::Size, Data.size())) return;
  std::vector<uint8_t> Head(Data.begin() + static_cast<std::ptrdiff_t>(Offset),
                            Data.begin() + static_cast<std::ptrdiff_t>(Offset + TLocalHeader::Size));
  const TSignatureClass Class = ClassifySignature(PeekSignature(Head), htLocal);
  if (Class.Type != htLocal) return;
  TCipherKeys keys;
  // Each header gets fresh keys, and an enciphered one must always decrypt.
  if (Class.Enciphered) Check(DecryptHeaderBody(keys, Head, htLocal));
  TLocalHeader Local;
  Check(TLocalHeader::Decode(Head, Local));
  // The name and extra field must fit too before the extra field is sliced from the buffer.
  if (!RangeFits(Offset, Local.HeaderLength(), Data.size())) return;
  const Bytes Extra = Data.subspan(Offset + TLocalHeader::Size + Local.NameLength, Local.ExtraLength);
  // A zero local size falls back to the central one; a local header has no offset to carry.
  TExtraSizeFields Sizes{Local.PackedSize ? Local.PackedSize : CentralSizes.PackedSize,
                         Local.UnpackedSize ? Local.UnpackedSize : CentralSizes.UnpackedSize, 0};
  WalkExtra(Extra, TExtraHeaderKind::Local, Sizes);
  (void)Local.EntryLength(0xFFFF);
  std::vector<uint8_t> Converted(Extra.begin(), Extra.end());
  // When the old size extension is converted, it must be gone and the header's extra length must
  // match the new field.
  if (ConvertLocalSizeExtension(Local, Converted, Combine64(Sizes.UnpackedSize, 1), Sizes.PackedSize)) {
    Check(!HasExtraBlock(Converted, ExtraIdSizeExtension));
    Check(Local.ExtraLength == Converted.size());
  }
}

// The central directory from its start, bounded by the buffer and the claimed entry count.
void WalkCentral(Bytes Data, uint64_t Start, uint64_t Entries) {
  uint64_t Pos = Start;
  // At most 4096 entries are walked, so a huge claimed count cannot keep one input running long.
  for (uint64_t i = 0; i < Entries && i < 4096; ++i) {
    if (!RangeFits(Pos, TCentralHeader::Size, Data.size())) return;
    std::vector<uint8_t> Head(Data.begin() + static_cast<std::ptrdiff_t>(Pos),
                              Data.begin() + static_cast<std::ptrdiff_t>(Pos + TCentralHeader::Size));
    const TSignatureClass Class = ClassifySignature(PeekSignature(Head), htCentral);
    if (Class.Type != htCentral) return;
    TCipherKeys keys;
    if (Class.Enciphered) Check(DecryptHeaderBody(keys, Head, htCentral));
    TCentralHeader Central;
    Check(TCentralHeader::Decode(Head, Central));
    // The whole record must fit before its name and extra field are sliced.
    if (!RangeFits(Pos, Central.TotalLength(), Data.size())) return;
    std::vector<uint8_t> Name(
        Data.begin() + static_cast<std::ptrdiff_t>(Pos + TCentralHeader::Size),
        Data.begin() + static_cast<std::ptrdiff_t>(Pos + TCentralHeader::Size + Central.NameLength));
    // The name is deciphered with the keys as the header body left them.
    if (Class.Enciphered) DecryptHeaderData(keys, Name.data(), static_cast<int64_t>(Name.size()));
    TExtraSizeFields Sizes{Central.PackedSize, Central.UnpackedSize, Central.LocalOffset};
    const Bytes Extra = Data.subspan(Pos + TCentralHeader::Size + Central.NameLength, Central.ExtraLength);
    const TExtraFieldInfo Info = ParseExtraField(Extra, TExtraHeaderKind::Central, Sizes);
    const std::string Decoded = DecodeEntryName(std::string(Name.begin(), Name.end()),
                                                {Central.Flags, Central.VersionMadeBy, Extra, atZip});
    // A backslash may remain in a decoded name only when the upper byte of version-made-by is 3,
    // the Unix host in the ZIP format.
    Check(Decoded.find('\\') == std::string::npos || Central.VersionMadeBy >> 8 == 3);
    ReadLocal(Data, Combine64(Sizes.LocalOffset, Info.Zip64.OffsetHigh), Sizes);
    // The copy's offset is derived from Pos and kept to 47 bits; for example Pos 1 gives
    // 0x1000193.
    PlaceCopy(Central, Extra, Combine64(Sizes.UnpackedSize, Info.Zip64.UnpackedHigh),
              Combine64(Sizes.PackedSize, Info.Zip64.PackedHigh), (Pos * 0x1000193ull) & 0x7FFFFFFFFFFFull);
    Pos += Central.TotalLength();
  }
}

// The end records, searched backwards from the end as the end-record search does.
void WalkArchive(Bytes Data) {
  if (Data.size() < TEndOfCentralDir::Size) return;
  // The ZIP end record is 22 bytes and its comment at most 65535, so the signature lies in the
  // last 65557 bytes; with Pos > Lowest, offset Lowest itself is never tried.
  const size_t Lowest = Data.size() > 65557 ? Data.size() - 65557 : 0;
  for (size_t Pos = Data.size() - 4; Pos > Lowest; --Pos) {
    const uint32_t Sig = GetU32(&Data[Pos]);
    if (ClassifySignature(Sig, htEnding).Type != htEnding) continue;
    // The tail is copied so that deciphering never touches the fuzzer's input.
    std::vector<uint8_t> Tail(Data.begin() + static_cast<std::ptrdiff_t>(Pos), Data.end());
    TCipherKeys keys;
    if (IsEncryptedSignature(Sig)) DecryptHeaderBody(keys, Tail, htEnding);
    uint64_t DirStart = 0, DirSize = 0, Entries = 0;
    if (IsEnd64Signature(Sig)) {
      TEnd64Record End64;
      if (!TEnd64Record::Decode(Tail, End64)) return;
      (void)End64.ToEnding();
      DirStart = End64.CentralOffset;
      DirSize = End64.CentralSize;
      Entries = End64.TotalEntries;
    } else {
      TEndOfCentralDir End;
      if (!TEndOfCentralDir::Decode(Tail, End)) return;
      DirSize = End.CentralSize;
      DirStart = End.CentralOffset;
      Entries = End.TotalEntries;
      // A ZIP64 locator sits right before the end record; it must decode whenever enough bytes
      // precede it.
      if (Pos >= TZip64Locator::Size) {
        TZip64Locator Locator;
        Check(TZip64Locator::Decode(Data.subspan(Pos - TZip64Locator::Size), Locator));
        TZip64EndRecord End64;
        // Only a locator with its signature and an end record inside the buffer replaces the
        // directory values.
        if (Locator.Signature == SigZip64Locator &&
            RangeFits(Locator.End64Offset, TZip64EndRecord::Size, Data.size()) &&
            TZip64EndRecord::Decode(Data.subspan(Locator.End64Offset), End64)) {
          DirStart = End64.CentralOffset;
          DirSize = End64.CentralSize;
          Entries = End64.TotalEntries;
        }
      }
    }
    WalkCentral(Data, DirStart, Entries);
    // The directory is also tried right before the end record; the check keeps Pos - DirSize from
    // wrapping, e.g. Pos 100 and DirSize 46 give 54.
    if (DirSize <= Pos) WalkCentral(Data, Pos - DirSize, Entries);  // the directory just before the end
    // Only the last matching signature is walked.
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Raw, size_t Size) {
  const Bytes Data(Raw, Size);
  TCipherKeys keys;

  RoundTrip<TLocalHeader>(Data);
  RoundTrip<TCentralHeader>(Data);
  RoundTrip<TEndOfCentralDir>(Data);
  RoundTrip<TEnd64Record>(Data);
  RoundTrip<TZip64Locator>(Data);
  RoundTrip<TZip64EndRecord>(Data);
  RoundTrip<TSizeExtension>(Data);
  // The AES block is round-tripped only for input that starts with the AES id and its data size.
  if (Size >= 4 && GetU16(Raw) == ExtraIdAes && GetU16(Raw + 2) == TAesBlock::DataSize)
    RoundTrip<TAesBlock>(Data);

  // All-ones sizes are the ZIP64 markers, so the walks look for every value in the ZIP64 extra
  // block.
  const TExtraSizeFields Marked{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  WalkExtra(Data, TExtraHeaderKind::Local, Marked);
  WalkExtra(Data, TExtraHeaderKind::Central, Marked);

  // The copy is enciphered as a central header and deciphered as an ending; the kinds differ, so
  // only bounds are exercised.
  std::vector<uint8_t> Copy(Data.begin(), Data.end());
  (void)EncryptHeaderBody(keys, Copy, htCentral);
  (void)DecryptHeaderBody(keys, Copy, htEnding);

  // The text helpers get the raw bytes as a string.
  const std::string Text(Data.begin(), Data.end());
  (void)OctalToInt(Text);
  (void)UnicodePathName(Data, "");
  (void)TDiskManager::DiskNumberFromLabel(Text);

  WalkArchive(Data);
  // Input that starts with a local header is read there too, with the ZIP64 markers as its central
  // sizes.
  ReadLocal(Data, 0, Marked);
  return 0;
}
