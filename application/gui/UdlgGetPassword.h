// Asks for an archive's password; the caller sets the caption and the prompt and reads the password
// after OK (modal result 1).
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TdlgGetPassword;
}

class TdlgGetPassword : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgGetPassword(QWidget* parent = nullptr);
  ~TdlgGetPassword() override;

  void SetPrompt(const QString& prompt);
  QString Password() const;

  void done(int result) override;

 private:
  std::unique_ptr<Ui::TdlgGetPassword> ui_;
};
