/*
 * Implements the fake drives and the layer that answers for them. A drive gets its medium by
 * renaming the medium's folder onto the drive root, and loses it by renaming the folder back. The
 * layer matches normalized paths against its registered drives and hands any path or root that
 * matches none to the fallback layer. Volume info, disk space and label changes fail for a drive
 * with no medium or one set unreadable.
 */
#include "osDriveFake.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "osDriveLinux.h"

namespace fs = std::filesystem;

namespace quorvel::os {

namespace {

// Absolute, lexically normal, without a trailing "/" (the paths of a fake drive need not exist).
std::string NormalPath(const std::string& Path) {
  std::error_code Ec;
  fs::path P(Path);
  if (P.is_relative()) P = fs::current_path(Ec) / P;
  std::string S = P.lexically_normal().string();
  while (S.size() > 1 && S.back() == '/') S.pop_back();
  return S;
}

}  // namespace

// ---- TFakeDrive ----

TFakeDrive::TFakeDrive(const std::string& Root, TDriveType Type) : Root_(NormalPath(Root)), Type_(Type) {}

TFakeDrive::~TFakeDrive() {
  Eject();
}

bool TFakeDrive::Insert(std::shared_ptr<TFakeMedium> Medium) {
  // Ejecting first returns the old medium's folder before the root is reused; if the rename below
  // fails, the drive stays empty.
  Eject();
  if (!Medium) return false;
  std::error_code Ec;
  // Makes sure the medium's folder exists so the rename has something to move; only the rename's
  // error decides the result.
  fs::create_directories(Medium->Folder, Ec);
  fs::rename(Medium->Folder, Root_, Ec);
  if (Ec) return false;
  Medium_ = std::move(Medium);
  return true;
}

void TFakeDrive::Eject() {
  if (!Medium_) return;
  std::error_code Ec;
  // A failed rename back is ignored; the drive forgets the medium either way.
  fs::rename(Root_, Medium_->Folder, Ec);
  Medium_.reset();
}

uint64_t TFakeDrive::UsedBytes() const {
  uint64_t Used = 0;
  if (!Medium_) return Used;
  std::error_code Ec;
  // A directory error ends the walk; a file whose size cannot be read is skipped.
  for (auto It = fs::recursive_directory_iterator(Root_, Ec); !Ec && It != fs::recursive_directory_iterator();
       It.increment(Ec)) {
    std::error_code SizeEc;
    if (It->is_regular_file(SizeEc)) {
      const auto Size = It->file_size(SizeEc);
      if (!SizeEc) Used += Size;
    }
  }
  return Used;
}

// ---- TFakeDriveLayer ----

TFakeDriveLayer::TFakeDriveLayer(std::shared_ptr<TDriveLayer> Fallback)
    : Fallback_(Fallback ? std::move(Fallback) : std::make_shared<TLinuxDriveLayer>()) {}

void TFakeDriveLayer::AddDrive(std::shared_ptr<TFakeDrive> Drive) {
  Drives_.push_back(std::move(Drive));
}

TFakeDrive* TFakeDriveLayer::DriveAt(const std::string& Root) const {
  if (Root.empty()) return nullptr;
  const std::string Normal = NormalPath(Root);
  for (const auto& Drive : Drives_)
    if (Drive->Root() == Normal) return Drive.get();
  return nullptr;
}

std::string TFakeDriveLayer::RootOf(const std::string& Path) {
  if (!Path.empty()) {
    const std::string Normal = NormalPath(Path);
    // Drives are checked in the order they were added, and the first whose root holds the path
    // wins.
    for (const auto& Drive : Drives_)
      if (IsPathUnder(Normal, Drive->Root())) return Drive->Root();
  }
  return Fallback_->RootOf(Path);
}

TDriveType TFakeDriveLayer::DriveType(const std::string& Root) {
  if (TFakeDrive* Drive = DriveAt(Root)) return Drive->Type();
  return Fallback_->DriveType(Root);
}

bool TFakeDriveLayer::IsReady(const std::string& Root) {
  if (TFakeDrive* Drive = DriveAt(Root)) return Drive->IsReady();
  return Fallback_->IsReady(Root);
}

bool TFakeDriveLayer::VolumeInfo(const std::string& Root, TVolumeInfo& Out, std::string& ErrorText) {
  TFakeDrive* Drive = DriveAt(Root);
  if (!Drive) return Fallback_->VolumeInfo(Root, Out, ErrorText);
  if (!Drive->IsReady()) {
    ErrorText = std::strerror(ENOMEDIUM);
    return false;
  }
  Out = TVolumeInfo{};
  Out.Label = Drive->Medium()->Label;
  Out.Serial = Drive->Medium()->Serial;
  Out.FileSystem = Drive->Medium()->FileSystem;
  Out.MaxComponentLength = 255;
  return true;
}

bool TFakeDriveLayer::DiskSpace(const std::string& Root, TDiskSpace& Out) {
  TFakeDrive* Drive = DriveAt(Root);
  if (!Drive) return Fallback_->DiskSpace(Root, Out);
  if (!Drive->IsReady()) return false;
  const uint64_t Capacity = Drive->Medium()->Capacity;
  const uint64_t Used = Drive->UsedBytes();
  Out.Total = Capacity;
  // Clamped so an over-full medium reports 0 free: capacity 1457664 with 1500000 used gives 0
  // rather than a wrapped value.
  Out.Free = Used < Capacity ? Capacity - Used : 0;
  return true;
}

bool TFakeDriveLayer::SetVolumeLabel(const std::string& Root, const std::string& Label) {
  TFakeDrive* Drive = DriveAt(Root);
  if (!Drive) return Fallback_->SetVolumeLabel(Root, Label);
  if (!Drive->IsReady()) return false;
  // The label is stored on the shared medium, so it survives ejecting and reinserting it.
  Drive->Medium()->Label = Label;
  return true;
}

}  // namespace quorvel::os
