/*
 * Keeps the process-wide drive layer behind a mutex and creates the Linux backend on first use or
 * after a reset to null. IsPathUnder checks whether a path lies under a drive root.
 */
#include "osDrive.h"

#include <mutex>

#include "osDriveLinux.h"

namespace quorvel::os {

namespace {

std::mutex& LayerMutex() {
  static std::mutex Mutex;
  return Mutex;
}

std::shared_ptr<TDriveLayer>& LayerSlot() {
  static std::shared_ptr<TDriveLayer> Layer;
  return Layer;
}

}  // namespace

bool IsPathUnder(const std::string& Path, const std::string& Root) {
  if (Root == "/") return !Path.empty() && Path[0] == '/';
  // The separator check keeps "/mnt/ab" from counting as under "/mnt/a": the prefix matches, but
  // the next character is 'b', not '/'.
  return Path == Root ||
         (Path.size() > Root.size() && Path.compare(0, Root.size(), Root) == 0 && Path[Root.size()] == '/');
}

std::shared_ptr<TDriveLayer> DefaultDriveLayer() {
  std::lock_guard Lock(LayerMutex());
  if (!LayerSlot()) LayerSlot() = std::make_shared<TLinuxDriveLayer>();
  return LayerSlot();
}

void SetDefaultDriveLayer(std::shared_ptr<TDriveLayer> Layer) {
  std::lock_guard Lock(LayerMutex());
  LayerSlot() = std::move(Layer);
}

}  // namespace quorvel::os
