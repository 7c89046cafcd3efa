// Engine-wide constants: the enumerations of the published properties (with their ordinal values),
// small enumeration sets, the engine's error codes with their texts, and the exception class E_RAISE.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace plm {

// ---------------------------------------------------------------------------------------------
// A set of enumeration values stored as a bit mask (bit n = the element of ordinal n).
template <typename E, typename Bits>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  static constexpr TEnumSet FromBits(Bits b) {
    TEnumSet s;
    s.bits_ = b;
    return s;
  }
  constexpr Bits ToBits() const { return bits_; }
  constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr void Include(E e) { bits_ = static_cast<Bits>(bits_ | Bit(e)); }
  constexpr void Exclude(E e) { bits_ = static_cast<Bits>(bits_ & ~Bit(e)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  static constexpr Bits Bit(E e) { return static_cast<Bits>(Bits{1} << static_cast<unsigned>(e)); }
  Bits bits_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Enumerations. Plain (unscoped) enums so that the values read as in the rest of the engine
// (swAdd, cmDeflate ...); the underlying ordinals are fixed and must not change.

enum TEncryptionMethod : uint8_t {
  emAes1_128 = 0,
  emAes1_192 = 1,
  emAes1_256 = 2,
  emAes2_128 = 3,
  emAes2_192 = 4,
  emAes2_256 = 5,
  emZip_V2 = 6,
  emPkAes1_128 = 7,
  emPkAes1_192 = 8,
  emPkAes1_256 = 9,
  emPkAes2_128 = 10,
  emPkAes2_192 = 11,
  emPkAes2_256 = 12,
  emNone = 13,
  emUnsupported = 14
};

enum TSwitch : uint8_t { swAdd = 0, swRefresh = 1, swMove = 2, swDelete = 3, swRead = 4 };

enum TStoredDirNames : uint8_t {
  sdNone = 0,
  sdAbsolute = 1,
  sdAbsoluteNoDrv = 2,
  sdAbsoluteNoRoot = 3,
  sdRelative = 4,
  sdRelativeStoreStart = 5,
  sdExplorer_Auto = 6,
  sdExplorer_UserDefineDefaultDir = 7
};

enum TCompressMethod : uint8_t {
  cmStore = 0,
  cmDeflate = 1,
  cmFuse = 2,
  cmFrozen5 = 3,
  cmFrozen6 = 4,
  cmFrozen7 = 5,
  cmMsZip = 6,
  cmLzx = 7,
  cmQuantum = 8,
  cmUUEncode = 9,
  cmXXEncode = 10,
  cmBase64 = 11,
  cmTar = 12,
  cmTarGz = 13,
  cmTarBz = 14,
  cmBz2 = 15
};

enum TDeflateType : uint8_t { dtDeflateS = 0, dtDeflateF = 1, dtDeflateN = 2, dtDeflateX = 3 };

enum TOverwriteMode : uint8_t { omOverwrite = 0, omSkip = 1 };

enum TDateAttribute : uint8_t { daFileDate = 0, daSysDate = 1, daMaxFileDate = 2 };

enum TRelativeDir : uint8_t { byItem = 0, byList = 1 };

enum TDeleteOptions : uint8_t { doFinal = 0, doAllowUndo = 1 };

enum TStreamType : uint8_t { stMemory = 0, stFile = 1 };

enum TCpuType : uint8_t { cptAuto = 0, cpt80286 = 1, cpt80386 = 2, cpt80486 = 3 };

// Archive types that detection reports; ArcTypeNames (plmHelpers) holds a display name for each.
enum TArcType : uint8_t {
  atNA = 0,
  atUnsupported = 1,
  atFileOpenErr = 2,
  atUnknown = 3,
  atAce = 4,
  atAceExe = 5,
  atArc = 6,
  atArcExe = 7,
  atArj = 8,
  atArjExe = 9,
  atB64 = 10,
  atBh = 11,
  atBhExe = 12,
  atBz2 = 13,
  atCab = 14,
  atCabExe = 15,
  atGZip = 16,
  atHA = 17,
  atJar = 18,
  atJarExe = 19,
  atLha = 20,
  atLhaExe = 21,
  atLzh = 22,
  atLzhExe = 23,
  atMsGZ = 24,
  atPak = 25,
  atPakExe = 26,
  atRar = 27,
  atRarExe = 28,
  atTar = 29,
  atTarGz = 30,
  atTarBz = 31,
  atUUE = 32,
  atZip = 33,
  atZipExe = 34,
  atZipDS = 35,
  atZipMV = 36,
  atZoo = 37
};
inline constexpr int ArcTypeCount = 38;

// Kinds of ZIP records that archive detection met.
enum THeaderType : uint8_t {
  htLocal = 0,
  htCentral = 1,
  htEnding = 2,
  htLocator = 3,
  htEnding64 = 4,
  htSfx = 5,
  htNone = 6
};
using THeaderTypeState = TEnumSet<THeaderType, uint8_t>;

// File attribute elements of the scanner's include/exclude tests.
enum TplmFileAttribute : uint8_t {
  fsZeroAttr = 0,
  fsReadOnly = 1,
  fsHidden = 2,
  fsSysFile = 3,
  fsVolumeID = 4,
  fsDirectory = 5,
  fsArchive = 6,
  fsCompressed = 7,
  fsEncrypted = 8,
  fsReparsePoints = 9
};
using TplmFileAttributes = TEnumSet<TplmFileAttribute, uint16_t>;

// Three 32-bit keys of the traditional ZIP cipher: a seed or a working key set (plmCrypt).
struct TSeedKeyRecord {
  uint32_t Key0 = 0;
  uint32_t Key1 = 0;
  uint32_t Key2 = 0;
  constexpr bool operator==(const TSeedKeyRecord&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Engine error codes. Each is the identifier of a text in the engine's string table.
enum : int {
  E_BADOFFSET = 25115,              // "Bad offset to local header"
  E_BADBLOCK = 25116,               // "Bad block"
  E_DAMAGEDDIR = 25117,             // "Damaged central directory"
  E_WRITE = 25136,                  // "Error writing to file"
  E_UNSUPPORTEDATTR = 25137,        // "Unsupported file attrib for overwrite"
  E_CLOSE = 25142,                  // "Error closing file"
  E_CREATEDIR = 25150,              // "Error creating dir"
  E_CRCERROR = 25151,               // "File fails CRC check"
  E_TOOLARGE = 25152,               // "File is larger than its header states"
  E_ENTRYCUT = 25153,               // "Entry is cut off by the end of the archive"
  E_WRITELABEL = 25154,             // "Error writing spanned-disk label"
  E_SAMENAME = 25155,               // "Replaces the file of an earlier entry of the same name"
  E_NOSPACE = 25156,                // "Not enough disk space"
  E_UNABLETOCREATEDIR = 25157,      // "Unable to create directory"
  E_INVALIDDIR = 25158,             // "Invalid directory"
  E_DISKFULL = 25160,               // "Disk full"
  E_NOTACCESSIBLE = 25170,          // "is not accessible"
  E_DELETE = 25180,                 // "Error deleting file(s)"
  E_FILENOTFOUND = 25192,           // "File not found"
  E_NOENTRIES = 25193,              // "Archive holds no entries"
  E_OPEN = 25235,                   // "Error opening file"
  E_READ = 25236,                   // "Error reading file or unexpected end of file"
  E_INVALIDARCTYPE = 25244,         // "Invalid or unsupported archive type for this operation"
  E_INVALIDNAME = 25245,            // "Invalid file name"
  E_NOTHINGTODO = 25272,            // "Nothing to do"
  E_ACCESSPERMISSIONS = 25274,      // "Access permissions"
  E_REGISTRYPERMISSIONS = 25275,    // "Registry permissions denied"
  E_REQUIREDEVENT = 25277,          // "Required event not assigned"
  E_REQUIREDPROPERTY = 25278,       // "Required property not assigned"
  E_STACKOVERFLOW = 25305,          // "Stack overflow"
  E_UNSUPPORTEDMETHOD = 25326,      // "Unsupported compression method"
  E_UNSUPPORTEDENCRYPT = 25327,     // "Unsupported password encryption"
  E_USERCANCEL = 25443,             // "User canceled"
  E_INVALIDPASSWORD = 26517,        // "Invalid password"
  E_NOTHINGTODO_NOARCHIVE = 26859,  // "Nothing to do"
};

// String-table entry 26001: the default list of file types stored without compression.
inline constexpr int S_STOREDTYPES = 26001;

// One row of the engine's string table.
struct TStringEntry {
  int Id;
  const char* Text;
};

// Every text of the engine's string table (the error codes above and S_STOREDTYPES), in code order.
const TStringEntry* StringTable();
int StringTableCount();

// The text of a string-table entry; empty when the identifier is not in the table.
std::string LoadStr(int id);

// True when the identifier is one of the engine's error codes (not other string-table entries).
bool IsEngineErrorCode(int code);

// ---------------------------------------------------------------------------------------------
// The engine's exception: carries the error code; what() is the code's text.
class E_RAISE : public std::runtime_error {
 public:
  explicit E_RAISE(int code);
  // A message of the caller's own, still tagged with a code (for example the text of a code
  // followed by a file name).
  E_RAISE(int code, const std::string& message);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace plm
