/*
 * Holds the engine's string table as a constant array in ascending identifier order and looks
 * texts up by binary search. LoadStr and IsEngineErrorCode both use that one lookup. E_RAISE
 * builds its what() text from LoadStr, so an exception for an identifier outside the table carries
 * an empty message unless the caller passes one.
 */
#include "base/plmConsts.h"

#include <algorithm>
#include <iterator>

namespace plm {

namespace {

// Texts exactly as the engine reports them; sorted by identifier.
constexpr TStringEntry kStrings[] = {
    {E_BADOFFSET, "Bad offset to local header"},
    {E_BADBLOCK, "Bad block"},
    {E_DAMAGEDDIR, "Damaged central directory"},
    {E_WRITE, "Error writing to file"},
    {E_UNSUPPORTEDATTR, "Unsupported file attrib for overwrite"},
    {E_CLOSE, "Error closing file"},
    {E_CREATEDIR, "Error creating dir"},
    {E_CRCERROR, "File fails CRC check"},
    {E_TOOLARGE, "File is larger than its header states"},
    {E_ENTRYCUT, "Entry is cut off by the end of the archive"},
    {E_WRITELABEL, "Error writing spanned-disk label"},
    {E_SAMENAME, "Replaces the file of an earlier entry of the same name"},
    {E_NOSPACE, "Not enough disk space"},
    {E_UNABLETOCREATEDIR, "Unable to create directory"},
    {E_INVALIDDIR, "Invalid directory"},
    {E_DISKFULL, "Disk full"},
    {E_NOTACCESSIBLE, "is not accessible"},
    {E_DELETE, "Error deleting file(s)"},
    {E_FILENOTFOUND, "File not found"},
    {E_NOENTRIES, "Archive holds no entries"},
    {E_OPEN, "Error opening file"},
    {E_READ, "Error reading file or unexpected end of file"},
    {E_INVALIDARCTYPE, "Invalid or unsupported archive type for this operation"},
    {E_INVALIDNAME, "Invalid file name"},
    {E_NOTHINGTODO, "Nothing to do"},
    {E_ACCESSPERMISSIONS, "Access permissions"},
    {E_REGISTRYPERMISSIONS, "Registry permissions denied"},
    {E_REQUIREDEVENT, "Required event not assigned"},
    {E_REQUIREDPROPERTY, "Required property not assigned"},
    {E_STACKOVERFLOW, "Stack overflow"},
    {E_UNSUPPORTEDMETHOD, "Unsupported compression method"},
    {E_UNSUPPORTEDENCRYPT, "Unsupported password encryption"},
    {E_USERCANCEL, "User canceled"},
    {S_STOREDTYPES,
     "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.bz;*.bz2;*.cab;*.enc;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mbf;"
     "*.mim;*.pak;*.pk3;*.pk_;*.rar;*.sqx;*.tar;*.tbz;*.tgz;*.uue;*.uu;*.war;*.xxe;*.z;*.zap;*.zip;"
     "*.zoo;*.plm"},
    {E_INVALIDPASSWORD, "Invalid password"},
    {E_NOTHINGTODO_NOARCHIVE, "Nothing to do"},
};

// The search uses std::lower_bound, so kStrings must stay in ascending Id order; an entry out of
// order can be missed. The iterator stops at the first entry whose Id is not below id, and it
// counts only if that Id equals id. For example, 25114 stops at E_BADOFFSET (25115) and yields
// nullptr.
const TStringEntry* Find(int id) {
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const TStringEntry& e, int v) { return e.Id < v; });
  return (it != std::end(kStrings) && it->Id == id) ? it : nullptr;
}

}  // namespace

// The array itself is returned; read it only up to StringTableCount entries.
const TStringEntry* StringTable() {
  return kStrings;
}
int StringTableCount() {
  return static_cast<int>(std::size(kStrings));
}

std::string LoadStr(int id) {
  const TStringEntry* e = Find(id);
  // An unknown identifier gives an empty string, not an error.
  return e ? std::string(e->Text) : std::string();
}

bool IsEngineErrorCode(int code) {
  // S_STOREDTYPES is in the table but holds a file-type list, so it is excluded here; every other
  // entry counts as an error code.
  return code != S_STOREDTYPES && Find(code) != nullptr;
}

// For a code not in the table, what() is empty.
E_RAISE::E_RAISE(int code) : std::runtime_error(LoadStr(code)), code_(code) {}

E_RAISE::E_RAISE(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

}  // namespace plm
