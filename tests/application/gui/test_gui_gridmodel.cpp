// The grid's model over the store's main cursor, checked by Qt's model tester: rows follow the
// cursor's order, a title click sorts through the grid's own fields only and moves the marker, the
// check box writes "Selected"; and the grid's column layout survives a restart.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTableView>

#include "BackupSetTableModel.h"
#include "GridLayoutSettings.h"
#include "GuiApp.h"
#include "SetsFixture.h"

namespace {

class GridModel : public ::testing::Test, public WithGuiApp, public SetsFixture {
 protected:
  // Set names in the model's row order, read from the name column.
  QStringList Names(const TBackupSetTableModel& model) {
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r) {
      names << model.data(model.index(r, TBackupSetTableModel::colName), Qt::DisplayRole).toString();
    }
    return names;
  }
};

TEST_F(GridModel, FollowsTheStoreUnderTheModelTester) {
  TBackupSetTableModel model(*dm);
  // In Fatal mode any breach of the model's consistency rules ends the test at once, including
  // during Refresh.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 7);

  const int b = AddSet("Beta");
  AddSet("Alpha");
  const int c = AddSet("Charlie");
  // The test calls Refresh after each change to the store before checking the model.
  model.Refresh();
  // Sets added as Beta, Alpha, Charlie come back in name order.
  EXPECT_EQ(Names(model), QStringList({"Alpha", "Beta", "Charlie"}));  // ordered by name at start-up

  // After the name sort, Beta is row 1.
  Edit(b, "Status", "Done : Files Backed Up : 3");
  Edit(b, "StatusID", 3);
  model.Refresh();
  EXPECT_EQ(
      model.data(model.index(1, TBackupSetTableModel::colStatus), Qt::DisplayRole).toString().toStdString(),
      "Done : Files Backed Up : 3");
  // A status cut off by its column is read whole in the cell's tooltip.
  EXPECT_EQ(
      model.data(model.index(1, TBackupSetTableModel::colStatus), Qt::ToolTipRole).toString().toStdString(),
      "Done : Files Backed Up : 3");
  // With StatusID set, the StatusID cell carries an icon.
  EXPECT_FALSE(model.data(model.index(1, TBackupSetTableModel::colStatusID), Qt::DecorationRole).isNull());

  ASSERT_TRUE(Main().Locate("ID", c));
  // Charlie is located by its ID and deleted through the cursor, leaving two rows.
  Main().Delete();
  model.Refresh();
  EXPECT_EQ(Names(model), QStringList({"Alpha", "Beta"}));
}

TEST_F(GridModel, TitlesAndEditableColumns) {
  AddSet("One");
  TBackupSetTableModel model(*dm);
  const char* titles[] = {"Active", "My Backup Sets", "Destination Folder", "Last Backup Attempt", "Status",
                          "*",      "Next Backup Due"};
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), titles[c]);
    // A column counts as editable if it has either flag; only Selected and SchdNextBackup may.
    const bool editable = model.flags(model.index(0, c)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    EXPECT_EQ(editable,
              c == TBackupSetTableModel::colSelected || c == TBackupSetTableModel::colSchdNextBackup)
        << c;
  }
  EXPECT_EQ(
      model.headerData(TBackupSetTableModel::colStatusID, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
      int(Qt::AlignCenter));
}

TEST_F(GridModel, TitleClickSortsAndMovesTheMarker) {
  const int a = AddSet("Alpha");
  const int b = AddSet("Beta");
  const int c = AddSet("Charlie");
  Edit(a, "LastBackUp", QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
  Edit(b, "LastBackUp", QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
  // Alpha has the latest backup and Beta the earliest, so an ascending sort gives Beta, Charlie,
  // Alpha.
  Edit(c, "LastBackUp", QDateTime(QDate(2026, 2, 1), QTime(10, 0)));
  TBackupSetTableModel model(*dm);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto marked = [&model](int column) {
    // A header decoration marks the column that is sorted.
    return !model.headerData(column, Qt::Horizontal, Qt::DecorationRole).isNull();
  };
  EXPECT_TRUE(marked(TBackupSetTableModel::colName));

  // SortBy takes a field name; it also records the sort field in the store and moves the marker.
  ASSERT_TRUE(model.SortBy("LastBackUp"));
  EXPECT_EQ(Names(model), QStringList({"Beta", "Charlie", "Alpha"}));
  EXPECT_EQ(dm->SortField().toStdString(), "LastBackUp");
  EXPECT_TRUE(marked(TBackupSetTableModel::colLastBackUp));
  EXPECT_FALSE(marked(TBackupSetTableModel::colName));

  // Only the grid's own fields sort; anything else leaves the order alone.
  EXPECT_FALSE(model.SortBy("Name; DROP TABLE BackupSetMain"));
  EXPECT_FALSE(model.SortBy("Remarks"));
  EXPECT_EQ(Names(model), QStringList({"Beta", "Charlie", "Alpha"}));
}

TEST_F(GridModel, CheckBoxWritesSelected) {
  const int a = AddSet("Alpha", "/srv/a/", false);
  TBackupSetTableModel model(*dm);
  const QModelIndex box = model.index(0, TBackupSetTableModel::colSelected);
  // Created with false, the set starts unchecked.
  EXPECT_EQ(model.data(box, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // Checking the box writes "Selected" to the store, which is read back by locating the set's ID.
  ASSERT_TRUE(model.setData(box, Qt::Checked, Qt::CheckStateRole));
  ASSERT_TRUE(Main().Locate("ID", a));
  EXPECT_TRUE(Main().AsBoolean("Selected"));
  EXPECT_EQ(model.data(box, Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(GridModel, ColumnLayoutSurvivesARestart) {
  AddSet("Alpha");
  {
    TBackupSetTableModel model(*dm);
    QTableView grid;
    grid.setModel(&model);
    QHeaderView& header = *grid.horizontalHeader();
    // Status is moved to the first visual place and Name is resized to 333 pixels, then both are
    // saved to the registry.
    header.moveSection(header.visualIndex(TBackupSetTableModel::colStatus), 0);
    header.resizeSection(TBackupSetTableModel::colName, 333);
    SaveGridLayout(header, dm->Registry());
  }
  Open();
  TBackupSetTableModel model(*dm);
  QTableView grid;
  grid.setModel(&model);
  QHeaderView& header = *grid.horizontalHeader();
  // A new view loads the saved layout and must show both changes.
  LoadGridLayout(header, dm->Registry());
  EXPECT_EQ(header.logicalIndex(0), TBackupSetTableModel::colStatus);
  EXPECT_EQ(header.sectionSize(TBackupSetTableModel::colName), 333);

  // A damaged value leaves the form's layout.
  dm->Registry().WriteString("Grid", "Layout", "Nonsense;;x;;Status");
  // With the stored value damaged, a fresh view keeps the form's default order, where Selected is
  // first.
  QTableView fresh;
  fresh.setModel(&model);
  LoadGridLayout(*fresh.horizontalHeader(), dm->Registry());
  EXPECT_EQ(fresh.horizontalHeader()->logicalIndex(0), TBackupSetTableModel::colSelected);
}

}  // namespace
