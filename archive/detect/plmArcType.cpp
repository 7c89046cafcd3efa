/*
 * Decides what kind of archive a stream holds and where its data begins, filling a TArchiveInfo as
 * it goes. DetectArcType builds a TDetector, whose Run reads up to the first 32768 bytes into
 * head_ and splits executables (MZ or ELF heads) from plain files. Executables go through fixed
 * self-extractor offsets, PE string-table offsets, the DOS image end, the ZIP end search and a
 * byte scan; plain files through head signatures, a tar checksum, the ZIP end search, the byte
 * scan, BZip2 and text encodings. Many steps both return a type and set info_.ArchiveStart, and
 * the ZIP types also call FindEndOfCentralDir, which fills the end-record fields of info_.
 */
#include "detect/plmArcType.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/plmDosTime.h"
#include "base/plmHelpers.h"
#include "base/plmPaths.h"
#include "detect/plmDetectIO.h"
#include "detect/plmDetectPe.h"
#include "format/plmRecordsIO.h"
#include "format/plmRecordsSig.h"
#include "osDrive.h"

namespace plm {

namespace {

// A file smaller than this is read whole into head_.
constexpr int64_t kHeadSize = 32768;
constexpr int64_t kScanBlock = 32768;
// ScanEmbeddedArchive looks at most 11 blocks of 32768 bytes, so 360448 bytes from where it
// starts.
constexpr int kScanBlocks = 11;
// Returned as the archive date when the stream has no open handle or statx fails.
constexpr uint32_t kNoDate = 0x00210020;

// Compares n bytes with text without regard to ASCII case; both must hold n bytes.
bool SameText(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(p[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

bool IsZipFamily(TArcType t) {
  return t == atJar || t == atJarExe || t == atZip || t == atZipExe;
}

// "PK" or its enciphered form "PL" and one of the ZIP records' kind bytes (1 2, 3 4, 5 6, 6 6, 6 7,
// 7 8) or the "00" of a spanning marker: a ZIP archive or a part of one.
bool OpensWithZipSignature(const uint8_t* h, size_t n) {
  // For "PK\x03\x04" the kind bytes 3 and 4 lie within 1..7 and 2..8, so it matches; "PK00"
  // matches through the second test.
  if (n < 4 || h[0] != 'P' || (h[1] != 'K' && h[1] != 'L')) return false;
  return (h[2] >= 1 && h[2] <= 7 && h[3] >= 2 && h[3] <= 8) || (h[2] == '0' && h[3] == '0');
}

// The file's creation time (its modification time where the file system keeps
// none) as a local DOS date-time.
uint32_t ArchiveDateOf(TStream32& s) {
  // Only a handle stream has a descriptor to ask; any other stream gets kNoDate.
  auto* h = dynamic_cast<THandleStream32*>(&s);
  if (h == nullptr || !h->IsOpen()) return kNoDate;
  struct statx sx {};
  // AT_EMPTY_PATH with an empty path makes statx describe the descriptor itself.
  if (statx(h->Handle(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) != 0) return kNoDate;
  // A file system that keeps no birth time leaves STATX_BTIME clear in stx_mask, so the
  // modification time is used.
  const time_t t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return LocalDosDateTime(t);
}

// Holds the stream, the info being filled and the head block for one detection; each public
// function makes its own.
class TDetector {
 public:
  TDetector(TStream32& s, TArchiveInfo& info, const TDetectContext& ctx)
      : s_(s), info_(info), ctx_(ctx), size_(s.Size()) {}

  TArcType Run();
  TArcType Classify(bool exe, const uint8_t* h);

 private:
  int64_t FindEnd();
  TArcType DetectExe(bool pe);
  TArcType DetectPlain();
  TArcType ScanKnownSfxOffsets();
  TArcType ResourceOffsets();
  TArcType DosImageEnd();
  int64_t ScanEmbeddedArchive(int64_t start, TArcType& type);
  TArcType CheckSpannedSet();
  bool IsTarArchive();
  TArcType DetectTextArchive() const;
  // n above 8 does not fit the buffer and always gives false.
  bool At(int64_t pos, const char* pattern, size_t n) {
    uint8_t b[8];
    return n <= sizeof b && detect::ReadExact(s_, size_, pos, b, n) && std::memcmp(b, pattern, n) == 0;
  }

  TStream32& s_;
  TArchiveInfo& info_;
  const TDetectContext& ctx_;
  int64_t size_;
  std::vector<uint8_t> head_;
};

int64_t TDetector::FindEnd() {
  return FindEndOfCentralDir(s_, 0, size_, info_, ctx_);
}

// The first test that matches h's first four bytes wins; exe picks the self-extracting type, or
// atUnsupported where an executable of that kind is not handled. h must hold at least 4 bytes.
TArcType TDetector::Classify(bool exe, const uint8_t* h) {
  auto is4 = [&](const char* p) { return std::memcmp(h, p, 4) == 0; };
  auto pick = [&](TArcType plain, TArcType inExe) { return exe ? inExe : plain; };
  if (is4("BH\x05\x07")) return pick(atBh, atBhExe);
  if (is4("ZOO ")) return pick(atZoo, atUnsupported);
  if (is4("Rar!")) return pick(atRar, atRarExe);
  // Caught here, because the "PK" test below would otherwise take this head for a ZIP archive.
  if (is4("PKG5")) return atUnknown;
  if (is4("MSCF")) return pick(atCab, atCabExe);
  if (is4("\xB7\xDF\x54\x57")) {
    // Inside an executable this head puts the archive at the fixed offset 7716.
    if (exe) info_.ArchiveStart = 7716;
    return pick(atArc, atArcExe);
  }
  if (is4("\x13\x5D\x65\x8C")) return pick(atMsGZ, atUnsupported);
  if (h[2] == '-' && h[3] == 'l') return pick(atLha, atLhaExe);
  if (h[0] == 0x1A) {
    if (h[1] == 0x02 || h[1] == 0x1E) return pick(atArc, atUnsupported);
    if (h[1] == 0x08 || h[1] == 0x09) return pick(atArc, atArcExe);
    if (h[1] == 0x0A || h[1] == 0x0B) return pick(atPak, atPakExe);
  }
  if ((h[0] == 0x1F && (h[1] == 0x1E || h[1] == 0x8B || h[1] == 0x9D || h[1] == 0x9E || h[1] == 0xA0)) ||
      (h[0] == '%' && h[1] == '!'))
    return pick(atGZip, atUnsupported);
  if (h[0] == 'H' && h[1] == 'A') return pick(atHA, atUnsupported);
  if (h[0] == 'P' && (h[1] == 'K' || h[1] == 'L')) {
    // A file that opens with a central header or the 7 8 marker is taken as a part of a spanned
    // set, and the drive decides which kind.
    if ((h[2] == 1 && h[3] == 2) || (h[2] == 7 && h[3] == 8)) return CheckSpannedSet();
    // These heads begin with "PK" but are not ZIP archives.
    if ((h[2] == 'G' && h[3] == '4') || (h[2] == 'C' && h[3] == 'I')) return atNA;
    return pick(atZip, atZipExe);
  }
  if (h[0] == 'Z' && h[1] == 'O') return pick(atZoo, atUnsupported);
  if (h[0] == 0xB7 && (h[1] == 0x92 || h[1] == 0xDF)) {
    info_.ArchiveStart = 7716;
    return atArcExe;
  }
  if (h[0] == 0x60 && h[1] == 0xEA) return pick(atArj, atArjExe);
  return atNA;
}

// The drive layer's answer for the drive holding path.
bool ReadDriveFacts(const std::string& path, TDriveFacts& facts) {
  using namespace quorvel::os;
  // An empty root or NoRootDir means the drive cannot be asked; a removable drive must also report
  // its volume, or the whole answer is false.
  const std::shared_ptr<TDriveLayer> layer = DefaultDriveLayer();
  const std::string root = layer->RootOf(path);
  if (root.empty()) return false;
  const TDriveType type = layer->DriveType(root);
  if (type == TDriveType::NoRootDir) return false;
  facts.Removable = type == TDriveType::Removable;
  if (facts.Removable) {
    TVolumeInfo volume;
    std::string error;
    if (!layer->VolumeInfo(root, volume, error)) return false;
    facts.VolumeLabel = volume.Label;
  }
  return true;
}

// A fixed drive gives atZipMV. On a removable drive the label's first word, upper-cased, decides:
// "pkback# 001" becomes "PKBACK#" and gives atZipDS. When the facts cannot be read the answer is
// atNA.
TArcType TDetector::CheckSpannedSet() {
  TDriveFacts facts;
  const bool ok =
      ctx_.ReadDrive ? ctx_.ReadDrive(ctx_.ArchiveName, facts) : ReadDriveFacts(ctx_.ArchiveName, facts);
  if (!ok) return atNA;
  if (!facts.Removable) return atZipMV;
  std::string label = facts.VolumeLabel.substr(0, facts.VolumeLabel.find(' '));
  std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return std::toupper(c); });
  return label == "PKBACK#" ? atZipDS : atZipMV;
}

TArcType TDetector::ScanKnownSfxOffsets() {
  // Offsets rise, so the first one past the file's end stops the loop: every later one lies
  // further still.
  for (int64_t off : {6674, 6867, 7716, 8601, 13138}) {
    if (size_ < off + 3) break;
    uint8_t b[2];
    if (!detect::ReadExact(s_, size_, off, b, 2) || b[0] != 0x1A) continue;
    if (b[1] == 0x08 || b[1] == 0x09) {
      info_.ArchiveStart = off;
      return atArcExe;
    }
    if (b[1] == 0x0A || b[1] == 0x0B) {
      info_.ArchiveStart = off;
      return atPakExe;
    }
  }
  uint8_t b[6];
  // The LHA method string tested at 1947 sits two bytes into its header, so the archive starts at
  // 1945.
  if (size_ > 1949 && detect::ReadExact(s_, size_, 1947, b, 6) && b[0] == 0x2D && b[1] == 0x6C &&
      b[2] == 0x68 && b[4] == 0x2D) {
    info_.ArchiveStart = 1945;
    return atLhaExe;
  }
  for (int64_t off : {7612, 25661}) {
    if (size_ > off + 4 && At(off, "PK\x03\x04", 4)) {
      info_.ArchiveStart = off;
      return atZipExe;
    }
  }
  return atNA;
}

// Each all-digit string of the PE string table is a candidate archive offset; the first empty,
// non-numeric or out-of-range string ends the search. ArchiveStart is set before a candidate is
// checked, so a failed search leaves the last one tried.
TArcType TDetector::ResourceOffsets() {
  const std::vector<std::string> strings = ReadPeStringTable(s_, size_, 1, 7, 5);
  for (const std::string& text : strings) {
    if (text.empty()) break;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    const int64_t number = std::stoll(text);
    if (number >= size_) break;
    info_.ArchiveStart = number;
    uint8_t b[14];
    const size_t got = detect::ReadAt(s_, size_, number, b, sizeof b);
    // The ACE signature lies 7 bytes into its header, so a 14-byte read covers it.
    if (got == sizeof b && SameText(b + 7, "**ACE**", 7)) return atAceExe;
    if (got != sizeof b) continue;
    const TArcType t = Classify(true, b);
    if (t == atNA) continue;
    if (IsZipFamily(t)) {
      const int64_t r = FindEnd();
      // When the end search found no ZIP headers the string's offset stays the start; otherwise
      // the search's result does.
      info_.ArchiveStart = NoZipHeaderFound(info_.HeaderKinds) ? number : r;
    }
    return t;
  }
  return atNA;
}

// The DOS header gives the image size as pages of 512 bytes plus the bytes used in the last page:
// 3 pages with 100 bytes give e = 2 * 512 + 100 = 1124.
TArcType TDetector::DosImageEnd() {
  if (head_.size() < 6) return atNA;
  const int64_t e = (int64_t{GetU16(&head_[4])} - 1) * 512 + GetU16(&head_[2]);
  if (e <= 0 || e + 4 >= size_) return atNA;
  uint8_t b[4];
  if (!detect::ReadExact(s_, size_, e, b, 4)) return atNA;
  // When the ARJ marker 60 EA sits two bytes past e, the archive is taken to start there.
  info_.ArchiveStart = (b[2] == 0x60 && b[3] == 0xEA) ? e + 2 : e;
  if (info_.ArchiveStart + 4 >= size_ || !detect::ReadExact(s_, size_, info_.ArchiveStart, b, 4)) return atNA;
  // A ZIP local header here gives atNA, and DetectExe moves on to the end search.
  if (std::memcmp(b, "PK\x03\x04", 4) == 0) return atNA;
  return Classify(true, b);
}

// Returns the offset of the first known signature found from start, with its type; 0 with atNA
// when start lies at or past the end, -1 when nothing is found. A match at file offset 0 gives the
// plain type, anywhere else the executable one.
int64_t TDetector::ScanEmbeddedArchive(int64_t start, TArcType& type) {
  type = atNA;
  if (start >= size_) return 0;
  std::vector<uint8_t> block(kScanBlock);
  for (int k = 0; k < kScanBlocks; ++k) {
    const int64_t base = start + k * kScanBlock;
    const size_t n = detect::ReadAt(s_, size_, base, block.data(), block.size());
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* h = &block[i];
      const size_t rem = n - i;
      const int64_t p = base + static_cast<int64_t>(i);
      // "**ACE" lies 7 bytes into an ACE header, so the archive starts 7 bytes back; a match
      // before offset 7 cannot be a header.
      if (rem >= 5 && std::memcmp(h, "**ACE", 5) == 0 && p + 5 <= size_ && p >= 7) {
        type = p == 7 ? atAce : atAceExe;
        return p - 7;
      }
      if (rem >= 5 && h[0] == 0x2D && h[1] == 0x6C && h[2] == 0x68 && h[4] == 0x2D && p >= 2) {
        type = p == 2 ? atLha : atLhaExe;
        return p - 2;
      }
      if (rem < 4) continue;
      // A BH head followed by these four bytes is not taken as an archive.
      if (std::memcmp(h, "BH\x05\x07", 4) == 0 &&
          !(rem >= 8 && std::memcmp(h + 4, "\x0F\x94\xC3\x84", 4) == 0)) {
        type = p == 0 ? atBh : atBhExe;
        return p;
      }
      if (rem >= 8 && std::memcmp(h, "MSCF\0\0\0\0", 8) == 0) {
        if (start == 0) break;
        type = p == 0 ? atCab : atCabExe;
        return p;
      }
      if (std::memcmp(h, "PK\x03\x04", 4) == 0 &&
          !(rem >= 8 && std::memcmp(h + 4, "\x74\x0B\x3D\x00", 4) == 0)) {
        // The type follows start, not p: any local header found by a scan from 1500 makes an
        // executable ZIP. A failed end search, or an executable whose result lies below 10000,
        // gives atUnsupported.
        type = start == 0 ? atZip : atZipExe;
        const int64_t r = FindEnd();
        info_.ArchiveStart = r;
        if (r == -1 || (type == atZipExe && r < 10000)) type = atUnsupported;
        return p;
      }
      if (std::memcmp(h, "Rar!", 4) == 0) {
        type = p == 0 ? atRar : atRarExe;
        return p;
      }
      if (std::memcmp(h, "ZOO ", 4) == 0) {
        if (p == 0) break;
        type = atZoo;
        return p;
      }
      if (h[0] == 0x60 && h[1] == 0xEA) {
        const size_t hs = GetU16(h + 2);
        // An ARJ head states its header size in the two bytes after 60 EA; a second 60 EA 10 bytes
        // past that size confirms it, and both must lie inside this block.
        if (i + hs < 32758 && i + hs + 12 <= n && block[i + hs + 10] == 0x60 && block[i + hs + 11] == 0xEA) {
          type = p == 0 ? atArj : atArjExe;
          return p;
        }
      }
    }
  }
  return -1;
}

// The header lands in info_.TarHeader. Its checksum is the sum of all 512 bytes with the 8-byte
// checksum field counted as spaces (32 each), which must equal the octal number stored in that
// field.
bool TDetector::IsTarArchive() {
  if (size_ < 513) return false;
  uint8_t* h = info_.TarHeader.data();
  if (!detect::ReadExact(s_, size_, 0, h, 512)) return false;
  // A 'V' type flag marks a volume header, so the checksum test moves to the second block and the
  // start to 512.
  if (h[156] == 'V') {
    info_.ArchiveStart = 512;
    if (!detect::ReadExact(s_, size_, 512, h, 512) || 1024 >= size_) {
      info_.ArchiveStart = -1;
      return false;
    }
  }
  const uint64_t stored = OctalToInt(std::string_view(reinterpret_cast<const char*>(h + 148), 8));
  uint64_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32 : h[i];
  if (stored == sum) return true;
  info_.ArchiveStart = -1;
  return false;
}

TArcType TDetector::DetectTextArchive() const {
  const size_t n = head_.size();
  static constexpr char kB64[] = "Content-Transfer-Encoding: Base64";
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (i != 0 && head_[i - 1] != '\n') continue;
    if (n - i > 33 && SameText(&head_[i], kB64, 33)) return atB64;
    if (n - i >= 7 && (SameText(&head_[i], "begin 6", 7) || SameText(&head_[i], "begin 7", 7))) return atUUE;
  }
  return atNA;
}

// Marks htSfx, then a PE tries fixed offsets, string-table offsets and the DOS image end in turn;
// an ELF file, or a PE none of these placed, goes on to the ZIP end search and then the byte scan
// from 1500.
TArcType TDetector::DetectExe(bool pe) {
  info_.HeaderKinds.Include(htSfx);
  TArcType t = atNA;
  if (pe) {
    t = ScanKnownSfxOffsets();
    if (t != atNA) {
      if (t == atZipExe) {
        const int64_t r = FindEnd();
        if (r == -1) return atUnsupported;
        // r of 0 means the search found nothing, and the fixed offset stays the start.
        if (r > 0) info_.ArchiveStart = r;
      }
      return t;
    }
    t = ResourceOffsets();
    if (t != atNA) return t;
    t = DosImageEnd();
    // Only a type that IsArchiveType accepts ends the search here.
    if (IsArchiveType(t)) return t;
  }
  const int64_t r = FindEnd();
  info_.ArchiveStart = r;
  // Any ZIP directory the search finds in an executable makes it atZipExe.
  if (r > 0) return atZipExe;
  info_.ArchiveStart = ScanEmbeddedArchive(1500, t);
  return t;
}

// Leading zero bytes are skipped: h and rest start at the first non-zero byte, whose offset z may
// later become the start.
TArcType TDetector::DetectPlain() {
  size_t z = 0;
  while (z < head_.size() && head_[z] == 0) ++z;
  const uint8_t* h = head_.data() + z;
  const size_t rest = head_.size() - z;
  // An LHA archive behind a 128-byte header; never a file that opens with a ZIP signature, whose
  // entries' bytes (compressed or stored) may read "-l" at 130 as well as anything else.
  if (rest > 132 && h[130] == '-' && h[131] == 'l' && !OpensWithZipSignature(h, rest)) {
    info_.ArchiveStart = 128;
    return atLha;
  }
  TArcType t = atNA;
  // The ACE test comes before Classify, since ACE's signature is not in its first four bytes.
  if (rest >= 14 && SameText(h + 7, "**ACE**", 7))
    t = atAce;
  else if (rest >= 4)
    t = Classify(false, h);

  if (t == atNA) {
    if (IsTarArchive()) return atTar;
    if (info_.ArchiveStart < 0) {
      // The end search finds ZIP archives behind an unknown head; a directory whose end records
      // count more than one disk makes it a set.
      const int64_t r = FindEnd();
      info_.ArchiveStart = r;
      if (r > 0) {
        t = info_.SpansDisks() ? CheckSpannedSet() : atZip;
      }
    }
    if (t == atNA) info_.ArchiveStart = ScanEmbeddedArchive(0, t);
    return t;
  }
  if (IsZipFamily(t)) {
    const int64_t r = FindEnd();
    info_.ArchiveStart = r;
    // -1 from the end search means a damaged directory.
    if (r == -1) return atUnsupported;
    if (r > 0 && info_.SpansDisks()) {
      // The last part of a set that opens with a local header: a set all the same.
      const TArcType set = CheckSpannedSet();
      return set == atNA ? atZipMV : set;
    }
    if (r == 0 && !info_.HeaderKinds.Has(htLocal)) {
      if (info_.IsEmptyZip()) {
        info_.ArchiveStart = info_.CentralPos;  // an empty archive: nothing to walk
      } else {
        info_.ArchiveStart = static_cast<int64_t>(z);  // a local header opens the archive
        info_.HeaderKinds.Include(htLocal);
      }
    }
  } else if (t == atZipDS || t == atZipMV) {
    const int64_t r = FindEnd();
    info_.ArchiveStart = r;
    if (r == -1) return atUnsupported;
    // When the search found no headers, the set is walked from local headers.
    if (NoZipHeaderFound(info_.HeaderKinds)) info_.HeaderKinds = THeaderTypeState{htLocal};
  }
  return t;
}

TArcType TDetector::Run() {
  info_.SfxOffset = 0;
  info_.ArchiveStart = -1;
  info_.HeaderKinds.Clear();
  info_.ArchiveSize = size_;
  // Files of 19 bytes or fewer are never classified.
  if (size_ <= 19) return atNA;
  head_ = detect::ReadBlock(s_, size_, 0, static_cast<size_t>(std::min(size_, kHeadSize)));
  const bool pe = head_.size() >= 2 && head_[0] == 'M' && head_[1] == 'Z';
  const bool elf = head_.size() >= 4 && std::memcmp(head_.data(),
                                                    "\x7F"
                                                    "ELF",
                                                    4) == 0;
  TArcType t;
  if (pe || elf) {
    t = DetectExe(pe);
  } else {
    t = DetectPlain();
    // BZip2 and the text encodings are tried only when no other type matched.
    if (t == atNA) {
      if (head_.size() >= 10 && IsBZip2Signature(head_.data(), head_.size()))
        t = atBz2;
      else
        t = DetectTextArchive();
    }
  }
  // A type found with no start position starts at byte 0.
  if (IsArchiveType(t) && info_.ArchiveStart == -1) info_.ArchiveStart = 0;
  if (t == atZip) {
    // find_last_of on "./" keeps the dot inside the file name: for "dir.v2/archive" the last match
    // is '/', so there is no extension, while "lib/App.JAR" gives ".jar" and atJar.
    const auto dot = ctx_.ArchiveName.find_last_of("./");
    if (dot != std::string::npos && ctx_.ArchiveName[dot] == '.') {
      std::string ext = ctx_.ArchiveName.substr(dot);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".jar") t = atJar;
    }
  }
  return t;
}

}  // namespace

TArcType DetectArcType(TStream32* stream, TArchiveInfo& info, const TDetectContext& ctx) {
  if (stream == nullptr) return atNA;
  // The guard detaches the stream's hooks and restores them when it leaves scope, also when Run
  // raises.
  detect::THookGuard hooks(*stream);
  // A file that cannot be read, or no memory for a block, is no answer about the file's type: the
  // failure passes to the caller, which reports it.
  TDetector d(*stream, info, ctx);
  const TArcType t = d.Run();
  // The date is read only once Run has returned.
  info.ArchiveDate = ArchiveDateOf(*stream);
  return t;
}

TArcType ClassifyArchiveHead(bool insideExe, const uint8_t head[4], TStream32& stream, TArchiveInfo& info,
                             const TDetectContext& ctx) {
  TDetector d(stream, info, ctx);
  // Classify may ask the drive about a spanned head and may set info.ArchiveStart.
  return d.Classify(insideExe, head);
}

std::string GetMethodName(TArcType arcType, uint16_t method, uint16_t flags, uint16_t aesMethod,
                          uint32_t externalAttr) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
      // Methods 2 to 5 give "Reduce-1" to "Reduce-4".
      return "Reduce-" + std::to_string(method - 1);
    case 6:
      return "Imploded";
    case 7:
      return "Tokened";
    case 8:
    case 9: {
      std::string name = MethodDisplayName(arcType, flags);
      return name.empty() ? "Deflate" : name;
    }
    case 10:
      return "DCL-implode";
    case 12:
      return "BZip2";
    case 99:
      // An AES entry is named by the method in aesMethod; the call passes 99 as aesMethod, so a
      // second 99 does not recurse again.
      if (aesMethod != 99) return GetMethodName(arcType, aesMethod, flags, 99, externalAttr);
      break;
    default:
      break;
  }
  // An unnamed method on an entry whose external attributes have bit 0x10 set shows as "<Dir>".
  return (externalAttr & 0x10) != 0 ? "<Dir>" : "Unsupported";
}

}  // namespace plm
