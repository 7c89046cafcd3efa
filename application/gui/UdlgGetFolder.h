// Asks where a restore extracts to: shows the archive, lets the user change the destination folder
// and choose whether to open it afterwards. "&Extract" gives modal result 1.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TdlgGetFolder;
}

class TdlgGetFolder : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgGetFolder(QWidget* parent = nullptr);
  ~TdlgGetFolder() override;

  void SetSource(const QString& archive);
  QString Source() const;
  void SetFolder(const QString& folder);
  QString Folder() const;
  bool OpenFolder() const;
  void SetOpenFolder(bool open);

  void btnChangeClick();

  void done(int result) override;

 private:
  std::unique_ptr<Ui::TdlgGetFolder> ui_;
};
