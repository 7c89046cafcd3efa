/*
 * Names and takes the per-run lock of an archive. LockFileName resolves the archive's folder,
 * hashes the resulting path and places the hash in the runtime folder. Acquire stores that name
 * and tries the lock without waiting. The destructor releases the lock and removes the file only
 * while the lock is held.
 */
#include "fs/plmArchiveLock.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "base/plmHelpers.h"
#include "osEnvironment.h"

namespace plm {

namespace {

// The archive's path with its folder's links resolved (the archive itself may not exist yet).
std::string RealPath(const std::string& archive) {
  const auto slash = archive.find_last_of('/');
  // "/a/b.zip" gives folder "/a" and name "b.zip"; "/b.zip" gives folder "/"; "b.zip" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : archive.substr(0, slash);
  const std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.c_str(), nullptr), ::free);
  if (!real) return archive;
  const std::string resolved = real.get();
  // Avoids a doubled slash when the folder resolves to the root.
  return resolved == "/" ? "/" + name : resolved + "/" + name;
}

std::string Digest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  // Keeps the first 16 bytes of the SHA-256 digest; empty when hashing fails.
  return HexText(digest, std::min<size_t>(length, 16));
}

}  // namespace

std::string TArchiveLock::LockFileName(const std::string& archive, std::string& error) {
  const std::string runtime = quorvel::os::UserRuntimeFolder(error);
  if (runtime.empty()) return {};
  const std::string digest = Digest(RealPath(archive));
  if (digest.empty()) {
    error = "no digest of the archive's name";
    return {};
  }
  return runtime + "/archive-" + digest + ".lock";
}

TArchiveLock::TResult TArchiveLock::Acquire(const std::string& archive, std::string& error) {
  path_ = LockFileName(archive, error);
  if (path_.empty()) return TResult::Failed;
  const auto result = lock_.TryLock(path_, true, error);
  if (result == quorvel::os::TFileLock::TResult::Acquired) return TResult::Acquired;
  // Cleared on failure, so LockFile() names no lock this object does not hold.
  path_.clear();
  return result == quorvel::os::TFileLock::TResult::Busy ? TResult::InUse : TResult::Failed;
}

TArchiveLock::~TArchiveLock() {
  if (lock_.Held()) lock_.ReleaseAndRemove(path_);
}

}  // namespace plm
