// The grid's model: the backup sets of the data module's main cursor, in the cursor's order, with
// the grid's seven columns. Row r is the cursor's row r + 1. The model reads the rows without
// moving the cursor; Refresh follows the store after a change. "Active" is a check box and "Next
// Backup Due" an editable date and time; the other columns are read-only.
//
// Whatever the number of sets, the model reads only what is shown: a row's values are read when the
// view first asks for them (with the rows around it, in one statement), and a refresh reads again
// only the rows in sight, tells the view of those that changed and forgets the others, which are
// read again when they come into sight. A date is turned into its text once per stored value, from
// its stored wall-clock fields, without asking the time zone.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class TdmodMain;

class TBackupSetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn : int {
    colSelected,
    colName,
    colBackupFolder,
    colLastBackUp,
    colStatus,
    colStatusID,
    colSchdNextBackup,
    colCount
  };

  explicit TBackupSetTableModel(TdmodMain& dmodMain, QObject* parent = nullptr);

  // The field of a column, and the column of a field (-1 for none).
  static QString FieldOf(int column);
  static int ColumnOf(const QString& field);
  // Width of a column in characters, as the grid's form gives it.
  static int DefaultWidthChars(int column);

  // Reads the rows again: a reset when rows came, went or moved, otherwise a change of the values.
  void Refresh();
  // Orders the cursor by the column's field (only the grid's own fields are accepted) and remembers
  // it as the sort field; False for any other name.
  bool SortBy(const QString& field);

  // A change that the store refused; the window shows the message.
  std::function<void(const QString&)> OnError;
  // The first and the last row the view shows (the grid sets it); unset, a refresh forgets every
  // row read and tells of a change of them all.
  std::function<std::pair<int, int>()> RowsInSight;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  bool MoveCursorTo(int row);
  bool WriteSelected(int row, bool selected);
  bool WriteNextBackup(int row, const QVariant& value);
  // Moves the cursor to the row and runs the write; a failure is reported and the row given up.
  bool WriteRow(int row, const std::function<void()>& write);

  // The stored values of a row, read when the view asks for them.
  const QVariantList& Row(int row) const;
  void ReadAround(int row) const;
  QString MomentText(const QVariant& stored) const;

  TdmodMain& dmodMain_;
  std::vector<qint64> keys_;
  mutable QHash<qint64, QVariantList> rows_;  // by row id: the rows read since the last refresh
  mutable QHash<QString, QString> momentTexts_;
  const QLocale locale_ = QLocale::system();
};
