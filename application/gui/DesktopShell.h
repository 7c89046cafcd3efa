// The desktop's handlers for the runs: files and folders open through QDesktopServices, never
// through a command line.
#pragma once

#include "RunHost.h"

class TDesktopShell : public IDesktopShell {
 public:
  void OpenFile(const QString& path) override;
  void ExploreFolder(const QString& path) override;
};
