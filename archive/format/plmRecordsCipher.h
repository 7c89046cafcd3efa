// Enciphered ("PL") headers. A header in PL form is enciphered with the header key set of the
// component's key state (TCipherKeys, plmCrypt) as
// one continuous key stream: the key set is reset from the header seed, the bytes after the signature
// are enciphered (local header 26, central header 42, end record 18, own 64-bit end record 42), then,
// without a new reset, the file name (EncryptHeaderData / DecryptHeaderData of plmCrypt). The
// signature, the extra field, the comment and the entry data are never enciphered with these keys.
//
// Reading a header: decode the signature, classify it (plmRecordsSig.h); when it is a PL form,
// DecryptHeaderBody on the raw bytes, then decode the fields, then DecryptHeaderData over the name.
// Writing: encode every field (lengths included), EncryptHeaderBody, EncryptHeaderData over the name.
#pragma once

#include <cstdint>
#include <span>

#include "base/plmConsts.h"
#include "crypto/plmCrypt.h"

namespace plm {

// Resets the header key set of Keys, then enciphers (or deciphers) in place the body that HeaderBodyLength
// gives for Kind and the signature in Header's first 4 bytes. False, with nothing changed, when Kind
// has no enciphered body or Header is shorter than the signature and the body.
bool EncryptHeaderBody(TCipherKeys& Keys, std::span<uint8_t> Header, THeaderType Kind);
bool DecryptHeaderBody(TCipherKeys& Keys, std::span<uint8_t> Header, THeaderType Kind);

}  // namespace plm
