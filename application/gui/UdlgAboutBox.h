// The About box: the program's picture, its version and a way to its web site.
#pragma once

#include <QDialog>
#include <QImage>
#include <memory>

namespace Ui {
class TdlgAboutBox;
}

class TdlgAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgAboutBox(QWidget* parent = nullptr);
  ~TdlgAboutBox() override;

  // The program's picture as decoded (null when it could not be decoded).
  const QImage& Picture() const { return picture_; }
  QString VersionText() const;

  void FormShow();
  void btnWebSiteClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TdlgAboutBox> ui_;
  QImage picture_;
};

// The maker's home page, which "Web Site" opens in the browser.
QString HomePageAddress();
