// The backup-set editor: a six-page wizard over the main table's current row and its file list,
// created once at start-up and reused. The window only moves values between its controls and the
// row; the rules (lists, checks, the next due moment) live in the core (editor/BackupSetRules.h)
// and in the data module.
//
// Nothing is stored before OK: the row takes the controls' values, and the file list the rows added
// and removed in the editor, only when OK has passed its checks. Cancel leaves the stored sets as
// they were (a new set is given up whole).
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <optional>

#include "BackupSet.h"
#include "Schedule.h"
#include "UdmodMain.h"
#include "editor/FileListDraft.h"
#include "uiMessageBox.h"

class QCheckBox;

namespace Ui {
class TdlgBackUpSet;
}

class TdlgBackUpSet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 13;
  enum TPage : int { tpName, tpSource, tpDestination, tpOptions, tpPassword, tpWhen, tpCount };

  explicit TdlgBackUpSet(TdmodMain& dmodMain, QWidget* parent = nullptr);
  ~TdlgBackUpSet() override;

  // Shows or hides the tabs of the pages (the main window shows them before New and Edit).
  void SetTabsVisible(bool visible);
  // Makes a page current without the password page's check.
  void SelectPage(int page);
  int ActivePage() const;

  void FormShow();
  void btnPrevClick();
  void btnNextClick();
  void btnOKClick();
  void btnCancelClick();
  void Button1Click();  // Add Folder
  void btnAddFileClick();
  void btnRemoveClick();
  void btnRemoveAllClick();
  void btnBrowseClick();

  void UpdateNavButtons();
  void UpdateBackupTypeText();
  void UpdateVersioningControls();
  void UpdatePasswordControls();
  void UpdateSchedulePage();
  bool CheckPassword(QString& message) const;
  bool CheckSchedule(QString& message) const;

  // The form's widgets, for the tests that drive the editor.
  Ui::TdlgBackUpSet& Form() { return *ui_; }

 public slots:
  void reject() override;          // Esc and closing the window are Cancel
  void done(int result) override;  // the password leaves the window with it

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillLists();
  void ConnectControls();
  void LoadFields();
  void LoadPassword(int setId);
  // The set as the controls show it.
  TBackupSet ShownSet() const;
  // Writes the controls' values into the row (putting it into edit mode); False, after showing
  // why, when the row refuses a value.
  bool SaveFields();
  // Shows the file list as the editor holds it.
  void LoadFileList();
  void SetTimeOfDay(const QTime& time);
  QTime TimeOfDay() const;
  // The weekday boxes, Monday first.
  std::array<QCheckBox*, 7> DayBoxes() const;
  void pgctrlBackupSetChanged(int index);
  // Ctrl+Tab (1) and Ctrl+Shift+Tab (-1), from every field of the page.
  void TurnPage(int step);
  void FocusFirstField();
  int Message(const QString& text, quorvel::ui::TMsgDlgType type, quorvel::ui::TMsgDlgButtons buttons);
  void ShowError(const QString& text);

  TdmodMain& dmodMain_;
  std::unique_ptr<Ui::TdlgBackUpSet> ui_;
  std::optional<TScheduleFields> opened_;  // the schedule of an existing set as it was opened
  int openedId_ = 0;                       // the set the editor was opened on
  // The encryption and password of an existing set as it was opened (its archive holds its files
  // under them); no value for a new set.
  std::optional<int> openedEncryption_;
  QString openedPassword_;
  // The set as the controls showed it when loaded: OK stores only what differs from it.
  TBackupSet loaded_;
  editor::TFileListDraft files_;  // the file list as the editor holds it until OK
  int shownPage_ = 0;             // the page that was current before the latest page change
  bool changingPage_ = false;
  bool loading_ = false;
  bool timeBlank_ = false;  // the row's time of day is empty and no picker has been changed
};
