// The backup-set editor, created once at start-up and reused for the whole run. Its pages are still
// to come.
#pragma once

#include <QDialog>

class TdlgBackUpSet : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgBackUpSet(QWidget* parent = nullptr);
};
