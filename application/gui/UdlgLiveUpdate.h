// The notice of a newer version: the announcement as plain text, "Download Now" (modal result 1)
// or "Cancel" (2).
#pragma once

#include <QDialog>
#include <memory>

#include "Preferences.h"

namespace Ui {
class TdlgLiveUpdate;
}

class TdlgLiveUpdate : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 291;

  explicit TdlgLiveUpdate(TPreferences& preferences, QWidget* parent = nullptr);
  ~TdlgLiveUpdate() override;

  // Adds a line of the announcement (shown as plain text).
  void AddMessageLine(const QString& line);
  QString MessageText() const;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TdlgLiveUpdate> ui_;
  TPreferences& preferences_;
};
