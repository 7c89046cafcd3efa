#include "UdlgBackUpSet.h"

#include <QButtonGroup>
#include <QDate>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTime>
#include <algorithm>

#include "BackupSet.h"
#include "BackupSetColumns.h"
#include "BrowseForFolder.h"
#include "DateTimeValues.h"
#include "HelpContexts.h"
#include "Preferences.h"
#include "UdlgTipBase.h"
#include "editor/BackupSetRules.h"
#include "ui_UdlgBackUpSet.h"

using quorvel::ui::TMsgDlgType;
using quorvel::ui::TSecretStore;

namespace {

constexpr const char* kNoSourcesQuestion =
    "You have not specified the source files and folders to backup. Do you want to specify this option now ?";
constexpr const char* kNoDestinationQuestion =
    "You have not specified the destination backup folder. Do you want to specify this option now";
constexpr const char* kScheduleTip =
    "Scheduled backups will only run after you Exit the program and select \"Run In Background\"";
constexpr const char* kSetGoneText = "This backup set no longer exists: it was deleted while it was open.";

void Fill(QComboBox* combo, const std::vector<editor::TChoice>& choices) {
  combo->clear();
  for (const editor::TChoice& choice : choices) combo->addItem(choice.text, choice.code);
}

// Selects the entry of a stored code; an unknown or empty code selects nothing.
void SelectCode(QComboBox* combo, const std::vector<editor::TChoice>& choices,
                const std::optional<int>& code) {
  combo->setCurrentIndex(code ? editor::IndexOfCode(choices, *code) : -1);
}

std::optional<int> CodeOf(const QComboBox* combo) {
  if (combo->currentIndex() < 0) return std::nullopt;
  return combo->currentData().toInt();
}

// What may be typed into the name, destination and password boxes: the sizes of their columns.
constexpr int kNameLength = 100;
constexpr int kFolderLength = 500;
constexpr int kPasswordLength = 30;

// Shows a value whole: the limit on typing never cuts a value that is longer already (stored by an
// older version or another program, a copy's name, a chosen folder), which OK would then store cut.
void SetWholeText(QLineEdit* edit, const QString& text, int limit) {
  edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
  edit->setText(text);
}

// Shows a number whole: the range the user may choose from never moves a stored number that lies
// outside it (stored by an older version or another program), which OK would then store moved.
void SetWholeValue(QSpinBox* spin, int value, int minimum, int maximum) {
  spin->setRange(std::min(minimum, value), std::max(maximum, value));
  spin->setValue(value);
}

// The message for a forbidden key lists the characters, the last of them a full stop: the list is
// kept whole on its line, so that the box never wraps that full stop onto a line of its own, where it
// would read as the end of the sentence. Its blanks do not break, and a word joiner after the bar
// keeps the line from breaking there (a break may follow a bar even before a blank that does not
// break).
QString NameKeyMessage() {
  QString text = QLatin1String(editor::kNameKeyMessage);
  const qsizetype list = text.indexOf(QLatin1String(" : ")) + 3;  // after "characters : "
  for (qsizetype i = text.size() - 1; i >= list; --i) {
    if (text[i] != QLatin1Char(' ')) continue;
    text[i] = QChar(0x00A0);
    if (i > 0 && text[i - 1] == QLatin1Char('|')) text.insert(i, QChar(0x2060));
  }
  return text;
}

QString FolderMask(const QString& folder) {
  return folder.endsWith('/') ? folder + QStringLiteral("*.*") : folder + QStringLiteral("/*.*");
}

}  // namespace

TdlgBackUpSet::TdlgBackUpSet(TdmodMain& dmodMain, QWidget* parent)
    : QDialog(parent), dmodMain_(dmodMain), ui_(std::make_unique<Ui::TdlgBackUpSet>()) {
  ui_->setupUi(this);
  // No close box: only OK and Cancel end the editor.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  FillLists();
  ConnectControls();
  // FormCreate
  ui_->pgctrlBackupSet->setCurrentIndex(tpName);
  ui_->grdFiles->setColumnCount(1);
  ui_->grdFiles->setHorizontalHeaderLabels({QStringLiteral("Files & Folders To Backup")});
  ui_->grdFiles->setColumnWidth(0, 400);
  ui_->grdFiles->horizontalHeader()->setStretchLastSection(true);
  ui_->grdFiles->verticalHeader()->hide();
  ui_->grdFiles->verticalHeader()->setDefaultSectionSize(fontMetrics().height() * 13 / 10 + 6);
  InstallHelpKey(this, kHelpContext);
  // Ctrl+Tab turns the page from every field; a drop-down list would take it as a typed key.
  for (const auto& [keys, step] :
       {std::pair{QKeySequence::NextChild, 1}, std::pair{QKeySequence::PreviousChild, -1}}) {
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(keys);
    connect(shortcut, &QShortcut::activated, this, [this, step = step] { TurnPage(step); });
  }
  ui_->edtBackupName->installEventFilter(this);
  ui_->pctrlSchedule->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

TdlgBackUpSet::~TdlgBackUpSet() = default;

void TdlgBackUpSet::FillLists() {
  Fill(ui_->cbxStoreFolderOption, editor::StoreFolderChoices());
  Fill(ui_->cbxBackupType, editor::BackupTypeChoices());
  Fill(ui_->cbxVersioning, editor::VersioningChoices());
  Fill(ui_->cbxEncryptionType, editor::EncryptionChoices());
  Fill(ui_->cbxSchedule, editor::ScheduleChoices());
  Fill(ui_->cbxDayOfMonth, editor::DayOfMonthChoices());
  auto* group = new QButtonGroup(this);
  group->addButton(ui_->rbtnKeepAllVersions, 0);
  group->addButton(ui_->rbtnDeleteOldVersions, 1);
}

void TdlgBackUpSet::ConnectControls() {
  connect(ui_->btnPrev, &QPushButton::clicked, this, &TdlgBackUpSet::btnPrevClick);
  connect(ui_->btnNext, &QPushButton::clicked, this, &TdlgBackUpSet::btnNextClick);
  connect(ui_->btnOK, &QPushButton::clicked, this, &TdlgBackUpSet::btnOKClick);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &TdlgBackUpSet::btnCancelClick);
  connect(ui_->Button1, &QPushButton::clicked, this, &TdlgBackUpSet::Button1Click);
  connect(ui_->btnAddFile, &QPushButton::clicked, this, &TdlgBackUpSet::btnAddFileClick);
  connect(ui_->btnRemove, &QPushButton::clicked, this, &TdlgBackUpSet::btnRemoveClick);
  connect(ui_->btnRemoveAll, &QPushButton::clicked, this, &TdlgBackUpSet::btnRemoveAllClick);
  connect(ui_->btnBrowse, &QPushButton::clicked, this, &TdlgBackUpSet::btnBrowseClick);
  connect(ui_->pgctrlBackupSet, &QTabWidget::currentChanged, this, &TdlgBackUpSet::pgctrlBackupSetChanged);
  connect(ui_->cbxBackupType, &QComboBox::currentIndexChanged, this, &TdlgBackUpSet::UpdateBackupTypeText);
  connect(ui_->cbxVersioning, &QComboBox::currentIndexChanged, this,
          &TdlgBackUpSet::UpdateVersioningControls);
  connect(ui_->rbtnKeepAllVersions, &QRadioButton::toggled, this, &TdlgBackUpSet::UpdateVersioningControls);
  connect(ui_->cbxEncryptionType, &QComboBox::currentIndexChanged, this,
          &TdlgBackUpSet::UpdatePasswordControls);
  connect(ui_->cbxSchedule, &QComboBox::currentIndexChanged, this, &TdlgBackUpSet::UpdateSchedulePage);
  // The four time pickers show one column: a change in one shows in all.
  for (QTimeEdit* picker : {ui_->dtpOnceTime, ui_->dtpDailyTime, ui_->dtpWeeklyTime, ui_->dtpMonthlyTime}) {
    connect(picker, &QTimeEdit::timeChanged, this, [this](const QTime& time) {
      if (loading_) return;
      timeBlank_ = false;
      SetTimeOfDay(time);
    });
  }
}

void TdlgBackUpSet::SetTabsVisible(bool visible) {
  ui_->pgctrlBackupSet->tabBar()->setVisible(visible);
}

int TdlgBackUpSet::ActivePage() const {
  return ui_->pgctrlBackupSet->currentIndex();
}

void TdlgBackUpSet::SelectPage(int page) {
  changingPage_ = true;
  ui_->pgctrlBackupSet->setCurrentIndex(page);
  changingPage_ = false;
  shownPage_ = page;
  UpdateNavButtons();
  if (isVisible()) FocusFirstField();
}

void TdlgBackUpSet::showEvent(QShowEvent* event) {
  try {
    FormShow();
  } catch (const EDatabaseError& e) {
    // A set that cannot be read is not edited.
    ShowError(e.Message());
    QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
  }
  QDialog::showEvent(event);
  FocusFirstField();
}

// The editor is reused: whatever had the focus when it last closed (a button, a field of another
// page) gives way to the first field of the page it opens on, so that typing goes there at once.
void TdlgBackUpSet::FocusFirstField() {
  const QWidget* page = ui_->pgctrlBackupSet->currentWidget();
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  ui_->btnNext->setFocus(Qt::TabFocusReason);
}

void TdlgBackUpSet::FormShow() {
  LoadFields();
  UpdateNavButtons();
  UpdateBackupTypeText();
  UpdateVersioningControls();
  UpdatePasswordControls();
  UpdateSchedulePage();
  shownPage_ = ActivePage();
}

// ---- moving values between the row and the controls ----

void TdlgBackUpSet::LoadFields() {
  const TStoreTable& row = dmodMain_.tblBackupSetMain;
  const TBackupSet set = ReadBackupSet(row);
  loading_ = true;
  SetWholeText(ui_->edtBackupName, set.Name, kNameLength);
  ui_->memoRemarks->setPlainText(set.Remarks);
  SelectCode(ui_->cbxStoreFolderOption, editor::StoreFolderChoices(), set.StoreFolderOptionID);
  SetWholeText(ui_->edtBackupFolder, set.BackupFolder, kFolderLength);
  SelectCode(ui_->cbxBackupType, editor::BackupTypeChoices(), set.BackupTypeID);
  SelectCode(ui_->cbxVersioning, editor::VersioningChoices(), set.VersioningType);
  ui_->rbtnKeepAllVersions->setChecked(set.VersioningDelOld == 0);
  ui_->rbtnDeleteOldVersions->setChecked(set.VersioningDelOld == 1);
  SetWholeValue(ui_->speNoVerToKeep, set.VersioningNoToKeep, editor::kMinVersionsToKeep,
                editor::kMaxVersionsToKeep);
  SelectCode(ui_->cbxEncryptionType, editor::EncryptionChoices(), set.EncryptionTypeID);
  SetWholeText(ui_->edtPassword, set.EncryptionPassword, kPasswordLength);
  SelectCode(ui_->cbxSchedule, editor::ScheduleChoices(), set.SchdTypeID);
  // A set without a date shows today's, which is what OK stores.
  const QDate date = set.SchdNextBackUpDate;
  ui_->dtpOnceDate->setDate(date.isValid() ? date : ToQDate(dmodMain_.Clock().Now()));
  const QTime time = set.SchdNextBackUpTime;
  timeBlank_ = !time.isValid();
  SetTimeOfDay(time.isValid() ? QTime(time.hour(), time.minute()) : QTime(0, 0));
  SetWholeValue(ui_->speInterval, set.SchdInterval, schedule::kMinInterval, schedule::kMaxInterval);
  for (size_t i = 0; i < set.SchdWeekdays.size(); ++i) DayBoxes()[i]->setChecked(set.SchdWeekdays[i]);
  std::optional<int> day = set.SchdDayOfMonth;
  if (day && *day >= schedule::kLastDayFrom) day = 32;
  SelectCode(ui_->cbxDayOfMonth, editor::DayOfMonthChoices(), day);
  loading_ = false;

  const bool newSet = row.State() == TDataSetState::dsInsert;
  opened_ = newSet ? std::nullopt : std::optional<TScheduleFields>(dmodMain_.ScheduleFields());
  openedId_ = set.ID;
  if (!newSet && ui_->edtPassword->text().isEmpty() && set.EncryptionTypeID.value_or(0) != 0) {
    LoadPassword(set.ID);
    if (!OnLoadedSet()) throw EDatabaseError(QLatin1String(kSetGoneText));
  }
  // An unchanged password needs no retyping.
  SetWholeText(ui_->edtPasswordConfirm, ui_->edtPassword->text(), kPasswordLength);
  openedEncryption_.reset();
  if (!newSet) openedEncryption_ = set.EncryptionTypeID.value_or(0);
  openedPassword_ = ui_->edtPassword->text();
  // A code that no list offers shows as no choice and stays as stored until the user makes one. The
  // date picker cannot show "none": for a set without a date it shows today's, which OK stores.
  loaded_ = ShownSet();
  if (!set.SchdNextBackUpDate.isValid()) loaded_.SchdNextBackUpDate = set.SchdNextBackUpDate;
  files_.Load(dmodMain_.tblBackupSetDetail);
  LoadFileList();
}

void TdlgBackUpSet::LoadPassword(int setId) {
  QString password, error;
  switch (dmodMain_.ReadSetPassword(setId, password, error)) {
    case TSecretStore::TStatus::Ok:
      SetWholeText(ui_->edtPassword, password, kPasswordLength);
      break;
    case TSecretStore::TStatus::NotFound:
      break;
    case TSecretStore::TStatus::Unavailable:
      ShowError(
          QStringLiteral(
              "The password of this backup set cannot be read: no secret store answered (%1). Archive "
              "passwords are kept only in the desktop's secret store: install and start a Secret Service "
              "such as GNOME Keyring, or KWallet, then open the backup set again.")
              .arg(error));
      break;
    case TSecretStore::TStatus::Locked:
      ShowError(QStringLiteral("The password of this backup set cannot be read: %1. Unlock the secret store, "
                               "then open the backup set again.")
                    .arg(error));
      break;
    case TSecretStore::TStatus::Cancelled:  // the user stopped waiting: the editor does not open
      QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
      break;
  }
  password.fill(QChar(0));
}

// Waiting for the secret store lets the program's events run: whatever moved the main cursor
// meanwhile, the editor works on the set it loaded. False when that set is gone.
bool TdlgBackUpSet::OnLoadedSet() {
  TStoreTable& row = dmodMain_.tblBackupSetMain;
  if (row.State() == TDataSetState::dsInsert || (!row.IsEmpty() && row.AsInteger(fld::ID) == openedId_))
    return true;
  return row.Locate(fld::ID, openedId_);
}

TBackupSet TdlgBackUpSet::ShownSet() const {
  TBackupSet set;
  set.Name = ui_->edtBackupName->text();
  set.Remarks = ui_->memoRemarks->toPlainText();
  set.StoreFolderOptionID = CodeOf(ui_->cbxStoreFolderOption);
  set.BackupFolder = ui_->edtBackupFolder->text();
  set.BackupTypeID = CodeOf(ui_->cbxBackupType);
  set.VersioningType = CodeOf(ui_->cbxVersioning);
  if (ui_->rbtnDeleteOldVersions->isChecked()) set.VersioningDelOld = 1;
  if (ui_->rbtnKeepAllVersions->isChecked()) set.VersioningDelOld = 0;
  set.VersioningNoToKeep = ui_->speNoVerToKeep->value();
  set.EncryptionTypeID = CodeOf(ui_->cbxEncryptionType);
  if (set.EncryptionTypeID.value_or(0) != 0) set.EncryptionPassword = ui_->edtPassword->text();
  set.SchdTypeID = CodeOf(ui_->cbxSchedule);
  set.SchdNextBackUpDate = ui_->dtpOnceDate->date();
  if (!timeBlank_) set.SchdNextBackUpTime = TimeOfDay();
  set.SchdInterval = ui_->speInterval->value();
  for (size_t i = 0; i < set.SchdWeekdays.size(); ++i) set.SchdWeekdays[i] = DayBoxes()[i]->isChecked();
  set.SchdDayOfMonth = CodeOf(ui_->cbxDayOfMonth);
  return set;
}

bool TdlgBackUpSet::SaveFields() {
  TStoreTable& row = dmodMain_.tblBackupSetMain;
  try {
    // An OK refused earlier left its values in the row: a value changed back since is stored as
    // shown. A stored set starts again from the row as stored; a new one, whose every value the
    // controls can show, takes them all.
    if (row.State() == TDataSetState::dsEdit) row.Cancel();
    if (!OnLoadedSet()) throw EDatabaseError(QLatin1String(kSetGoneText));
    WriteBackupSet(row, ShownSet(), row.State() == TDataSetState::dsInsert ? nullptr : &loaded_);
  } catch (const EDatabaseError& e) {
    ShowError(e.Message());
    return false;
  }
  return true;
}

void TdlgBackUpSet::LoadFileList() {
  const int current = ui_->grdFiles->currentRow();
  const QStringList items = files_.Items();
  ui_->grdFiles->setRowCount(0);
  for (int row = 0; row < items.size(); ++row) {
    ui_->grdFiles->insertRow(row);
    ui_->grdFiles->setItem(row, 0, new QTableWidgetItem(items[row]));
  }
  if (!items.isEmpty()) ui_->grdFiles->setCurrentCell(std::clamp(current, 0, int(items.size()) - 1), 0);
}

std::array<QCheckBox*, 7> TdlgBackUpSet::DayBoxes() const {
  return {ui_->cbxIsMon, ui_->cbxIsTue, ui_->cbxIsWed, ui_->cbxIsThu,
          ui_->cbxIsFri, ui_->cbxIsSat, ui_->cbxIsSun};
}

void TdlgBackUpSet::SetTimeOfDay(const QTime& time) {
  const bool wasLoading = loading_;
  loading_ = true;
  for (QTimeEdit* picker : {ui_->dtpOnceTime, ui_->dtpDailyTime, ui_->dtpWeeklyTime, ui_->dtpMonthlyTime}) {
    if (picker->time() != time) picker->setTime(time);
  }
  loading_ = wasLoading;
}

QTime TdlgBackUpSet::TimeOfDay() const {
  const QTime time = ui_->dtpOnceTime->time();
  return QTime(time.hour(), time.minute());  // whole minutes only
}

// ---- pages ----

void TdlgBackUpSet::UpdateNavButtons() {
  const int page = ActivePage();
  ui_->btnPrev->setEnabled(page > 0);
  ui_->btnNext->setEnabled(page < ui_->pgctrlBackupSet->count() - 1);
}

void TdlgBackUpSet::UpdateBackupTypeText() {
  const bool full = ui_->cbxBackupType->currentIndex() == 0;
  ui_->lblBackupTypeMemo->setText(
      QLatin1String(full ? editor::kBackupTypeFullText : editor::kBackupTypeIncrementalText));
  ui_->grpbxVersioning->setVisible(full);
}

void TdlgBackUpSet::UpdateVersioningControls() {
  ui_->gbxVerMaint->setVisible(ui_->cbxVersioning->currentIndex() > 0);
  const bool deleteOld = ui_->rbtnDeleteOldVersions->isChecked();
  ui_->lblNoVerToKeep->setVisible(deleteOld);
  ui_->speNoVerToKeep->setVisible(deleteOld);
}

void TdlgBackUpSet::UpdatePasswordControls() {
  const bool password = ui_->cbxEncryptionType->currentIndex() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{ui_->edtPassword, ui_->edtPasswordConfirm,
                                                    ui_->lblPassword, ui_->lblPasswordConfirm}) {
    w->setVisible(password);
  }
}

void TdlgBackUpSet::UpdateSchedulePage() {
  const int index = ui_->cbxSchedule->currentIndex();
  ui_->pctrlSchedule->setVisible(index > 0);
  if (index > 0) ui_->pctrlSchedule->setCurrentIndex(index - 1);
}

bool TdlgBackUpSet::CheckPassword(QString& message) const {
  return editor::CheckPassword(CodeOf(ui_->cbxEncryptionType).value_or(0), ui_->edtPassword->text(),
                               ui_->edtPasswordConfirm->text(), message);
}

bool TdlgBackUpSet::CheckSchedule(QString& message) const {
  return editor::CheckSchedule(dmodMain_.ScheduleFields(), opened_, dmodMain_.Clock().Now(), message);
}

void TdlgBackUpSet::pgctrlBackupSetChanged(int index) {
  if (changingPage_) return;
  QString message;
  if (shownPage_ == tpPassword && index != tpPassword && !CheckPassword(message)) {
    // The password page cannot be left while its password is not valid.
    SelectPage(tpPassword);
    Message(message, TMsgDlgType::mtError, quorvel::ui::mbOK);
    return;
  }
  shownPage_ = index;
  UpdateNavButtons();
  FocusFirstField();
}

void TdlgBackUpSet::TurnPage(int step) {
  const int count = ui_->pgctrlBackupSet->count();
  ui_->pgctrlBackupSet->setCurrentIndex((ActivePage() + step + count) % count);
}

void TdlgBackUpSet::btnPrevClick() {
  QString message;
  if (ActivePage() == tpPassword && !CheckPassword(message)) {
    ShowError(message);
    return;
  }
  SelectPage(std::max(ActivePage() - 1, 0));
}

void TdlgBackUpSet::btnNextClick() {
  QString message;
  if (ActivePage() == tpPassword && !CheckPassword(message)) {
    ShowError(message);
    return;
  }
  SelectPage(std::min(ActivePage() + 1, ui_->pgctrlBackupSet->count() - 1));
}

// ---- OK and Cancel ----

void TdlgBackUpSet::btnOKClick() {
  if (!SaveFields()) return;
  TStoreTable& row = dmodMain_.tblBackupSetMain;
  if (files_.IsEmpty() && Message(QLatin1String(kNoSourcesQuestion), TMsgDlgType::mtWarning,
                                  quorvel::ui::mbYes | quorvel::ui::mbNo) == quorvel::ui::mrYes) {
    SelectPage(tpSource);
    return;
  }
  if (row.AsString(fld::BackupFolder).isEmpty() &&
      Message(QLatin1String(kNoDestinationQuestion), TMsgDlgType::mtWarning,
              quorvel::ui::mbYes | quorvel::ui::mbNo) == quorvel::ui::mrYes) {
    SelectPage(tpDestination);
    return;
  }
  QString message;
  // The password is checked whichever page is current: a set that asks for encryption is never
  // stored without its password.
  if (!CheckPassword(message)) {
    SelectPage(tpPassword);
    ShowError(message);
    return;
  }
  if (const auto refused = editor::CheckRanges(ShownSet(), loaded_)) {
    SelectPage(refused->field == editor::TNumberField::Interval ? tpWhen : tpOptions);
    ShowError(refused->message);
    return;
  }
  if (!CheckSchedule(message)) {
    SelectPage(tpWhen);
    ShowError(message);
    return;
  }
  const QString name = row.AsString(fld::Name);
  const QString folder = row.AsString(fld::BackupFolder);
  if (const auto taken =
          editor::DuplicateArchiveMessage(row.AsInteger(fld::ID), name, folder, dmodMain_.SetPlaces())) {
    SelectPage(tpDestination);
    ShowError(*taken);
    return;
  }
  std::optional<QString> cipherNotice;
  if (openedEncryption_) {
    cipherNotice = editor::CipherChangeNotice(row.AsInteger(fld::BackupTypeID), *openedEncryption_,
                                              openedPassword_, row.AsInteger(fld::EncryptionTypeID),
                                              ui_->edtPassword->text(), editor::ArchivePath(folder, name));
  }
  try {
    // The file rows follow the main cursor: they are stored with the set the editor loaded. The row
    // goes last, with its next due moment and its password in one post: OK has stored the set's row
    // and password exactly when it succeeds.
    if (!OnLoadedSet()) throw EDatabaseError(QLatin1String(kSetGoneText));
    files_.Store(dmodMain_.tblBackupSetDetail);
    const TScheduleFields fields = dmodMain_.ScheduleFields();
    if (!editor::UnknownScheduleLeftAlone(fields, opened_))
      dmodMain_.SetNextRun(editor::NextRunOnOk(fields, opened_, dmodMain_.Clock().Now()));
    dmodMain_.PostAll();
  } catch (const EDatabaseError& e) {
    ShowError(e.Message());
    return;
  }
  if (cipherNotice) Message(*cipherNotice, TMsgDlgType::mtInformation, quorvel::ui::mbOK);
  if (row.AsInteger(fld::SchdTypeID) > 0) {
    TPreferences preferences(dmodMain_.Registry());
    ShowTipOnce(preferences, QStringLiteral("Quick Tip"), QLatin1String(kScheduleTip),
                QStringLiteral("Tip10"), false, this);
  }
  done(quorvel::ui::mrOk);
}

void TdlgBackUpSet::btnCancelClick() {
  TStoreTable& row = dmodMain_.tblBackupSetMain;
  try {
    row.Cancel();
    dmodMain_.PostAll();
    // Only the set the editor was opened on may need a next due moment: a schedule left alone
    // keeps its moment, and a Cancel never switches a schedule off.
    if (!row.IsEmpty() && row.AsInteger(fld::ID) == openedId_) {
      if (const auto next =
              editor::NextRunOnCancel(dmodMain_.ScheduleFields(), opened_, dmodMain_.Clock().Now())) {
        dmodMain_.StoreNextRun(*next);
      }
    }
  } catch (const EDatabaseError& e) {
    ShowError(e.Message());
  }
  done(quorvel::ui::mrCancel);
}

void TdlgBackUpSet::reject() {
  btnCancelClick();
}

void TdlgBackUpSet::done(int result) {
  QDialog::done(result);
  ui_->edtPassword->clear();
  ui_->edtPasswordConfirm->clear();
  for (QString* password : {&openedPassword_, &loaded_.EncryptionPassword}) {
    password->fill(QChar(0));
    password->clear();
  }
}

// ---- the file list ----

void TdlgBackUpSet::Button1Click() {
  QString folder = dmodMain_.ReadLastPath(TdmodMain::pkLastAddFolder);
  if (!BrowseForFolder(folder, this)) return;
  dmodMain_.WriteLastPath(TdmodMain::pkLastAddFolder, folder);
  files_.Add(FolderMask(folder));
  LoadFileList();
}

void TdlgBackUpSet::btnAddFileClick() {
  const QStringList files = SelectFilesToAdd(dmodMain_.ReadLastPath(TdmodMain::pkLastAddFile), this);
  if (files.isEmpty()) return;
  for (const QString& file : files) files_.Add(file);
  dmodMain_.WriteLastPath(TdmodMain::pkLastAddFile, QFileInfo(files.last()).absolutePath());
  LoadFileList();
}

void TdlgBackUpSet::btnRemoveClick() {
  const int current = ui_->grdFiles->currentRow();
  if (current < 0) return;
  if (Message(QStringLiteral("Remove selected folder or file from the backup set ?"),
              TMsgDlgType::mtConfirmation, quorvel::ui::mbYes | quorvel::ui::mbNo) != quorvel::ui::mrYes) {
    return;
  }
  files_.Remove(current);
  LoadFileList();
}

void TdlgBackUpSet::btnRemoveAllClick() {
  if (Message(QStringLiteral("Remove ALL selected folders or files from the backup set ?"),
              TMsgDlgType::mtConfirmation, quorvel::ui::mbYes | quorvel::ui::mbNo) != quorvel::ui::mrYes) {
    return;
  }
  files_.RemoveAll();
  LoadFileList();
}

void TdlgBackUpSet::btnBrowseClick() {
  const QString current = ui_->edtBackupFolder->text();
  QString folder = current.isEmpty() ? dmodMain_.ReadLastPath(TdmodMain::pkLastDestFolder) : current;
  if (!BrowseForFolder(folder, this)) return;
  SetWholeText(ui_->edtBackupFolder, folder.endsWith('/') ? folder : folder + '/', kFolderLength);
  dmodMain_.WriteLastPath(TdmodMain::pkLastDestFolder, folder);
}

// ---- the name box and messages ----

bool TdlgBackUpSet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->edtBackupName && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.size() == 1 && editor::IsForbiddenNameKey(text.front())) {
      ShowError(NameKeyMessage());
      return true;  // the character is not entered
    }
  }
  return QDialog::eventFilter(watched, event);
}

int TdlgBackUpSet::Message(const QString& text, TMsgDlgType type, quorvel::ui::TMsgDlgButtons buttons) {
  return quorvel::ui::MessageDlg(text, type, buttons, this);
}

void TdlgBackUpSet::ShowError(const QString& text) {
  Message(text, TMsgDlgType::mtError, quorvel::ui::mbOK);
}
