// The question shown when the program is asked to end while sets are scheduled: "E&xit Anyway"
// (modal result 7), "Run In &Background" (6) or "Cancel" (2, also the close box and Esc).
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TdlgAreSchBackups;
}

class TdlgAreSchBackups : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgAreSchBackups(QWidget* parent = nullptr);
  ~TdlgAreSchBackups() override;

  void SetText(const QString& text);
  QString Text() const;

  // Shows the question modally and returns the modal result.
  static int Ask(const QString& text, QWidget* parent);

 private:
  std::unique_ptr<Ui::TdlgAreSchBackups> ui_;
};
