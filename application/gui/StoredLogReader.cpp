/*
 * Runs each read as a std::async job numbered from latest_, and polls every 5 ms on the window's
 * thread. Collect removes every finished job but passes only the one numbered latest_ to OnRead. A
 * newer Start or a Forget raises latest_, so an older result is dropped when it arrives. The
 * destructor waits for every job.
 */
#include "StoredLogReader.h"

#include <QFileInfo>
#include <chrono>

#include "BackupSetColumns.h"
#include "RtfReader.h"
#include "StoreDatabase.h"

TStoredLogReader::TStoredLogReader(QObject* parent) : QObject(parent) {
  poll_.setInterval(5);
  connect(&poll_, &QTimer::timeout, this, &TStoredLogReader::Collect);
}

TStoredLogReader::~TStoredLogReader() {
  for (TPending& read : pending_) read.Result.wait();
}

void TStoredLogReader::Read(int setId, const QString& databaseFile, const std::optional<QByteArray>& shown) {
  Start(
      setId,
      [setId, databaseFile] {
        if (!QFileInfo(databaseFile).isFile()) throw EDatabaseError(QStringLiteral("The database is gone"));
        // Each job opens its own connection on its own thread rather than using the window's.
        TStoreDatabase own;
        own.Open(databaseFile);
        return own
            .QueryValue(QStringLiteral("SELECT ") + TStoreDatabase::QuoteName(fld::Log) +
                            QStringLiteral(" FROM \"BackupSetMain\" WHERE ") +
                            TStoreDatabase::QuoteName(fld::ID) + QStringLiteral(" = ?1"),
                        {setId})
            .toString();
      },
      shown);
}

void TStoredLogReader::Parse(int setId, const QString& stored, const std::optional<QByteArray>& shown) {
  // The text is captured by value, so the job reads its own copy.
  Start(
      setId, [stored] { return stored; }, shown);
}

void TStoredLogReader::Start(int setId, std::function<QString()> stored,
                             const std::optional<QByteArray>& shown) {
  const unsigned number = ++latest_;
  // What the job reads of the window's side are shared copies, only read beside.
  pending_.push_back({number, std::async(std::launch::async, [setId, stored = std::move(stored), shown] {
                        TRead read;
                        read.SetId = setId;
                        try {
                          read.Stored = stored().toLatin1();
                        } catch (const std::exception&) {
                          read.Same = true;  // what is shown stays
                          return read;
                        }
                        // When shown holds the same bytes, parsing is skipped and Lines stays
                        // empty.
                        read.Same = shown.has_value() && *shown == read.Stored;
                        if (!read.Same) read.Lines = LinesFromRtf(read.Stored);
                        return read;
                      })});
  poll_.start();
}

void TStoredLogReader::Collect() {
  std::optional<TRead> latest;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A zero wait never blocks; unfinished jobs stay for the next tick.
    if (it->Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    // Only the latest job's result is taken; older ready futures are erased without being read.
    if (it->Number == latest_) latest = it->Result.get();
    it = pending_.erase(it);
  }
  if (pending_.empty()) poll_.stop();
  // OnRead runs after pending_ is updated, so Reading() inside it reflects only the reads still
  // open.
  if (latest && OnRead) OnRead(*latest);
}
