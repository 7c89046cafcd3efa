// The options dialog: start in the background, and balloon tips in the notification area.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "Preferences.h"

namespace Ui {
class TdlgOptions;
}

class TdlgOptions : public QDialog {
  Q_OBJECT

 public:
  // `onSaved` runs after OK has written the values (the main window updates its balloon actions).
  TdlgOptions(TPreferences& preferences, std::function<void()> onSaved, QWidget* parent = nullptr);
  ~TdlgOptions() override;

  void FormShow();
  void btnOKClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TdlgOptions> ui_;
  TPreferences& preferences_;
  std::function<void()> onSaved_;
};
