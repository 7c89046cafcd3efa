// TdmodMain: the ends of runs that could not be written when the runs ended, written later.
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "UdmodMain.h"

namespace {

constexpr int kRunEndRetryMs = 2000;

// The set is still as the run that kept its end left it: "in progress", or marked interrupted by the
// scheduler meanwhile, which knew no better. A set run again since has an end of its own.
bool LeftByTheRun(const TStoreTable& row) {
  const int status = row.AsInteger(fld::StatusID);
  return status == ssInProgress ||
         (status == ssError && row.AsString(fld::Status) == QLatin1String(kStatusInterrupted));
}

}  // namespace

void TdmodMain::KeepRunEnd(int setId, TFields fields) {
  runEnds_[setId] = std::move(fields);
  if (!QCoreApplication::instance()) return;
  if (!runEndTimer_) {
    runEndTimer_ = std::make_unique<QTimer>();
    runEndTimer_->setInterval(kRunEndRetryMs);
    QObject::connect(runEndTimer_.get(), &QTimer::timeout, [this] {
      if (runInProgress_) return;
      WriteRunEnds();
    });
  }
  runEndTimer_->start();
}

QString TdmodMain::WriteRunEnds() {
  if (runEnds_.empty()) return {};
  QStringList failed;
  bool written = false;
  // A cursor of its own: the main cursor stays where the user has it.
  TStoreTable row(db_, QStringLiteral("BackupSetMain"));
  for (auto it = runEnds_.begin(); it != runEnds_.end();) {
    QString name = QString::number(it->first);
    try {
      if (!row.Active()) row.Open();
      if (row.Locate(fld::ID, it->first)) {
        name = row.AsString(fld::Name);
        if (LeftByTheRun(row)) {
          row.Edit();
          for (const auto& [field, value] : it->second) row.SetValue(field, value);
          row.Post();
          written = true;
        }
      }
      it = runEnds_.erase(it);
    } catch (const EDatabaseError& e) {
      if (row.Active()) row.Cancel();
      failed << QStringLiteral("The end of the last run of the backup set %1 could not be written: %2")
                    .arg(name, e.Message());
      ++it;
    }
  }
  if (runEnds_.empty() && runEndTimer_) runEndTimer_->stop();
  // The grid and the log pane show what is stored now.
  if (written && tblBackupSetMain.Active() && tblBackupSetMain.State() == TDataSetState::dsBrowse) {
    try {
      tblBackupSetMain.Refresh();
    } catch (const EDatabaseError&) {
    }
  }
  return failed.join('\n');
}

QString TdmodMain::CurrentSetLog() const {
  const auto kept = runEnds_.find(tblBackupSetMain.AsInteger(fld::ID));
  if (kept != runEnds_.end()) {
    for (const auto& [field, value] : kept->second) {
      if (field.compare(fld::Log, Qt::CaseInsensitive) == 0) return value.toString();
    }
  }
  return tblBackupSetMain.AsString(fld::Log);
}
