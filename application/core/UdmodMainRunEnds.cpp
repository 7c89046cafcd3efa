// TdmodMain: the ends of runs that could not be written when the runs ended, written later.
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <iterator>
#include <utility>

#include "BackupSetColumns.h"
#include "UdmodMain.h"

namespace {

constexpr int kRunEndRetryMs = 2000;

// Takes `fields` out of `end`.
void Drop(TdmodMain::TFields& end, const TdmodMain::TFields& fields) {
  for (const auto& [field, value] : fields) {
    std::erase_if(end,
                  [&field](const auto& kept) { return kept.first.compare(field, Qt::CaseInsensitive) == 0; });
  }
}

}  // namespace

void TdmodMain::KeepRunEnd(int setId, TFields fields) {
  TFields& end = runEnds_[setId];
  Drop(end, fields);
  end.insert(end.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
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

void TdmodMain::tblBackupSetMainAfterPost(TStoreTable&) {
  auto [setId, fields] = std::exchange(runPost_, {0, {}});
  const auto kept = runEnds_.find(setId);
  if (kept == runEnds_.end()) return;
  // A later run of the set stored these fields: its values stand.
  Drop(kept->second, fields);
  if (kept->second.empty()) runEnds_.erase(kept);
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
        if (!it->second.empty()) {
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
