// A diskette drive for spanning tests: one fake removable drive (the process-wide drive layer while
// the fixture lives) and a stack of 1.44 MB media with serial numbers, plus helpers to fill a
// source tree and to copy the parts of a spanned set off the media under Info-ZIP's split names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "osDriveFake.h"
#include "writerTestUtil.h"

namespace plm::test {

class FakeFloppy {
 public:
  static constexpr uint64_t Capacity = 1457664;

  explicit FakeFloppy(const std::filesystem::path& base)
      : base_(base), layer_(std::make_shared<quorvel::os::TFakeDriveLayer>()) {
    drive_ = std::make_shared<quorvel::os::TFakeDrive>((base / "floppy").string());
    layer_->AddDrive(drive_);
    quorvel::os::SetDefaultDriveLayer(layer_);
  }
  ~FakeFloppy() {
    drive_->Eject();
    quorvel::os::SetDefaultDriveLayer(nullptr);
  }
  FakeFloppy(const FakeFloppy&) = delete;
  FakeFloppy& operator=(const FakeFloppy&) = delete;

  // A new medium (kept in the fixture, numbered from 0 in the order made).
  std::shared_ptr<quorvel::os::TFakeMedium> NewMedium(uint32_t serial, uint64_t capacity = Capacity,
                                                      const std::string& label = "") {
    auto m = std::make_shared<quorvel::os::TFakeMedium>();
    m->Folder = (base_ / ("medium" + std::to_string(media_.size()))).string();
    m->Capacity = capacity;
    m->Serial = serial;
    m->Label = label;
    std::filesystem::create_directories(m->Folder);
    media_.push_back(m);
    return m;
  }
  void Insert(const std::shared_ptr<quorvel::os::TFakeMedium>& m) { drive_->Insert(m); }
  void Eject() { drive_->Eject(); }
  std::string Root() const { return drive_->Root(); }
  quorvel::os::TFakeDrive& Drive() { return *drive_; }
  std::shared_ptr<quorvel::os::TFakeDriveLayer> Layer() { return layer_; }
  const std::vector<std::shared_ptr<quorvel::os::TFakeMedium>>& Media() const { return media_; }

  // Where a file of the medium lies now (in the drive or in the medium's own folder).
  std::filesystem::path PathOn(const quorvel::os::TFakeMedium& m, const std::string& name) const {
    const bool in = drive_->Medium().get() == &m;
    return std::filesystem::path(in ? drive_->Root() : m.Folder) / name;
  }

  // Copies the file `name` of each given medium (the parts of one set, disk 1 first) into `folder`
  // as stem.z01, stem.z02 ... and the last one as stem.zip. Returns the joined archive's path.
  std::filesystem::path CopyPartsOut(const std::vector<std::shared_ptr<quorvel::os::TFakeMedium>>& parts,
                                     const std::string& name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::string stem = std::filesystem::path(name).stem().string();
    std::filesystem::path last;
    for (size_t i = 0; i < parts.size(); ++i) {
      char ext[32];
      std::snprintf(ext, sizeof ext, ".z%02zu", i + 1);
      last = folder / (stem + (i + 1 == parts.size() ? std::string(".zip") : std::string(ext)));
      std::filesystem::copy_file(PathOn(*parts[i], name), last,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return last;
  }

 private:
  std::filesystem::path base_;
  std::shared_ptr<quorvel::os::TFakeDriveLayer> layer_;
  std::shared_ptr<quorvel::os::TFakeDrive> drive_;
  std::vector<std::shared_ptr<quorvel::os::TFakeMedium>> media_;
};

// A source tree of about `total` bytes: a few large files of random bytes (they do not compress,
// so the archive is about as large) and some small text files.
inline void FillSpanSource(const std::filesystem::path& src, uint64_t total, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::filesystem::create_directories(src / "docs");
  uint64_t left = total;
  for (int i = 0; left > 0; ++i) {
    const uint64_t size = std::min<uint64_t>(left, 700000 + (rng() % 600000));
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    WriteFileBytes(src / ("blob" + std::to_string(i) + ".bin"), data);
    left -= size;
  }
  for (int i = 0; i < 12; ++i)
    WriteFileText(src / "docs" / ("note" + std::to_string(i) + ".txt"),
                  std::string(2000 + i * 100, static_cast<char>('a' + i)));
}

}  // namespace plm::test
