// The runs' questions for disks and archive parts, asked in message boxes over the main window.
#pragma once

#include "RunHost.h"

class QWidget;

class TDiskPromptBoxes : public IDiskPrompts {
 public:
  explicit TDiskPromptBoxes(QWidget* parent) : parent_(parent) {}

  bool AskInsertDisk(const QString& archive, int disk) override;
  bool AskReplaceDiskFile(const QString& archive, const QDateTime& fileDate) override;
  bool AskOldSetDisk(const QString& archive, int disk) override;
  bool AskRestoreDisk(const QString& archive, int disk) override;
  bool AskMissingPart(const QString& part) override;

 private:
  QWidget* parent_;
};
