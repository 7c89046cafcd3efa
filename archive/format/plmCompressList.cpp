/*
 * Keeps the four per-entry lists parallel and the name index in step with them. Add appends to
 * every list and records the new index under its name, SetName moves an index from one name to
 * another, and IndexOf answers from the index alone.
 */
#include "format/plmCompressList.h"

#include <algorithm>
#include <new>

namespace plm {

void TCompressHeaderObj::Clear() {
  records_.clear();
  blocks_.clear();
  names_.clear();
  baseLens_.clear();
  index_.clear();
}

void TCompressHeaderObj::Reserve(size_t count) {
  records_.reserve(count);
  blocks_.reserve(count);
  names_.reserve(count);
  baseLens_.reserve(count);
  index_.reserve(count);
}

bool TCompressHeaderObj::Add(uint8_t, TCompressFileInfo info, const std::string& name,
                             const uint8_t* headerBlock, int16_t baseLen, uint16_t headerSize) {
  try {
    std::vector<uint8_t> block;
    if (headerBlock != nullptr && headerSize > 0) block.assign(headerBlock, headerBlock + headerSize);
    // The new entry's index is the count taken before any push.
    const int i = Count();
    records_.push_back(std::move(info));
    blocks_.push_back(std::move(block));
    names_.push_back(name);
    baseLens_.push_back(baseLen);
    index_[name].insert(i);
    return true;
  } catch (const std::bad_alloc&) {
    // Keep the four lists the same length.
    const size_t n = std::min({records_.size(), blocks_.size(), names_.size(), baseLens_.size()});
    records_.resize(n);
    blocks_.resize(n);
    names_.resize(n);
    baseLens_.resize(n);
    return false;
  }
}

void TCompressHeaderObj::SetName(int i, const std::string& name) {
  std::string& old = names_.at(static_cast<size_t>(i));
  if (old == name) return;
  auto it = index_.find(old);
  if (it != index_.end()) {
    it->second.erase(i);
    // A name whose set becomes empty is removed, so the map holds only names still in use.
    if (it->second.empty()) index_.erase(it);
  }
  old = name;
  index_[name].insert(i);
}

int TCompressHeaderObj::IndexOf(const std::string& name) const {
  auto it = index_.find(name);
  if (it == index_.end() || it->second.empty()) return -1;
  // The set is ordered, so the lowest index wins: with entries 2 and 5 named alike, IndexOf gives
  // 2, and after entry 2 is renamed it gives 5.
  return *it->second.begin();
}

}  // namespace plm
