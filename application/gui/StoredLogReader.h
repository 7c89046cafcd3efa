// Reads a set's stored log (its "Log" column, rich text) beside the window's thread, from the database
// file through a connection of its own: a log of tens of thousands of lines takes a while to read, and
// the window answers meanwhile. The result comes on the window's thread, for the latest read only: a
// read asked for again supersedes the one before.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "LogLine.h"

class TStoredLogReader : public QObject {
 public:
  struct TRead {
    int SetId = 0;
    QByteArray Stored;      // the stored log as the run log keeps it
    QList<TLogLine> Lines;  // its lines; empty when Same
    bool Same = false;      // it is the log already shown
  };

  explicit TStoredLogReader(QObject* parent = nullptr);
  // Waits for the reads in hand.
  ~TStoredLogReader() override;

  // Reads the stored log of the set with that ID from the database file; `shown` is the stored form
  // of what is shown now, if known. A log that cannot be read leaves what is shown.
  void Read(int setId, const QString& databaseFile, const std::optional<QByteArray>& shown);
  // The same with the stored log already at hand (a database without a file).
  void Parse(int setId, const QString& stored, const std::optional<QByteArray>& shown);
  // The latest read's result is not wanted any more.
  void Forget() { ++latest_; }
  bool Reading() const { return !pending_.empty(); }

  // The latest read's result, on the window's thread.
  std::function<void(TRead&)> OnRead;

 private:
  struct TPending {
    unsigned Number = 0;
    std::future<TRead> Result;
  };
  void Start(int setId, std::function<QString()> stored, const std::optional<QByteArray>& shown);
  void Collect();

  std::vector<TPending> pending_;
  unsigned latest_ = 0;
  QTimer poll_;
};
