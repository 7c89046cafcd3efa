// A quick tip: a short text with "Do not remind me again"; and ShowTipOnce, which shows a tip only
// while the user still wants it.
#pragma once

#include <QDialog>
#include <memory>

#include "Preferences.h"

namespace Ui {
class TdlgTipBase;
}

class TdlgTipBase : public QDialog {
  Q_OBJECT

 public:
  // `tipId` names the tip in the preferences (section "Tips").
  TdlgTipBase(TPreferences& preferences, QString tipId, QWidget* parent = nullptr);
  ~TdlgTipBase() override;

  void SetText(const QString& text);
  // Hides OK and relabels Cancel "OK", so the only button gives the Cancel result.
  void ShowOnlyOneButton();

  void done(int result) override;

 private:
  std::unique_ptr<Ui::TdlgTipBase> ui_;
  TPreferences& preferences_;
  QString tipId_;
};

// Shows the tip modally unless all tips are suppressed or this one was dismissed for good; returns
// its modal result (1 OK, 2 Cancel), or 2 when it was not shown.
int ShowTipOnce(TPreferences& preferences, const QString& caption, const QString& text, const QString& tipId,
                bool showOK, QWidget* parent = nullptr);
