// The cursor layer over SQLite that the backup-set tables use.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "StoreDatabase.h"
#include "StoreTable.h"
#include "TempFolder.h"

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE "Items" ("ID" INTEGER UNIQUE, "Name" VARCHAR(20), "Flag" BOOLEAN, "Note" TEXT,
  "At" TIMESTAMP, "Day" DATE, "Clock" TIME, "Data" BLOB, "RecordID" INTEGER PRIMARY KEY);
CREATE INDEX "ByName" ON "Items" ("Name");
CREATE TABLE "Parts" ("ItemID" INTEGER, "ID" INTEGER PRIMARY KEY AUTOINCREMENT, "Text" TEXT);
CREATE UNIQUE INDEX "ByItem" ON "Parts" ("ItemID", "ID");
)sql";

class TableStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Open(QString::fromStdString((tmp.Path() / "t.db").string()));
    db.ExecuteScript(kSchema);
    items.Open();
  }

  void AddItem(int id, const QString& name) {
    items.Append();
    items.SetValue("ID", id);
    items.SetValue("Name", name);
    items.Post();
  }

  // Names of all rows in the cursor's order, walking it from the first.
  QStringList Walk(TStoreTable& t) {
    QStringList names;
    for (t.First(); !t.Eof(); t.Next()) names << t.AsString("Name");
    return names;
  }

  ScopedTempFolder tmp;
  TStoreDatabase db;
  TStoreTable items{db, "Items"};
};

int StoreCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EStoreError& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace

TEST_F(TableStore, WalksInStorageOrderOrByIndexAndKeepsTheCurrentRow) {
  EXPECT_TRUE(items.Bof());
  EXPECT_TRUE(items.Eof());
  EXPECT_EQ(StoreCode([&] { items.Edit(); }), EStoreError::kInvalidState);
  EXPECT_EQ(StoreCode([&] { items.Delete(); }), EStoreError::kInvalidState);

  AddItem(1, "c");
  AddItem(2, "a");
  AddItem(3, "b");
  EXPECT_EQ(Walk(items), QStringList({"c", "a", "b"}));
  EXPECT_TRUE(items.Eof());
  EXPECT_EQ(items.AsString("Name"), "b");  // stays on the last row

  items.First();
  items.Next();  // "a"
  items.SetIndexName("ByName");
  EXPECT_EQ(items.AsString("Name"), "a");
  EXPECT_EQ(items.RecNo(), 1);
  EXPECT_EQ(Walk(items), QStringList({"a", "b", "c"}));
  items.Last();
  EXPECT_TRUE(items.Eof());
  items.Prior();
  EXPECT_EQ(items.AsString("Name"), "b");
  items.SetRecNo(3);
  EXPECT_EQ(items.AsString("Name"), "c");

  items.SetIndexFieldNames("ID");
  EXPECT_EQ(Walk(items), QStringList({"c", "a", "b"}));
  items.SetIndexName("");
  EXPECT_EQ(items.RecordCount(), 3);
}

TEST_F(TableStore, OrderAndFieldNamesComeOnlyFromTheSchema) {
  AddItem(1, "b");
  AddItem(2, "a");
  items.SetIndexFieldNames("Name");
  for (const char* bad : {"Name; DROP TABLE Items", "Name\" DESC, \"ID", "Nope"}) {
    EXPECT_EQ(StoreCode([&] { items.SetIndexFieldNames(bad); }), EStoreError::kUnknownName) << bad;
  }
  EXPECT_EQ(StoreCode([&] { items.SetIndexName("ByNothing"); }), EStoreError::kUnknownName);
  EXPECT_EQ(StoreCode([&] { (void)items.Value("Missing"); }), EStoreError::kUnknownName);
  // A misspelt name in double quotes is an error, never a text constant.
  EXPECT_EQ(StoreCode([&] { db.Query("SELECT \"Nmae\" FROM \"Items\""); }), SQLITE_ERROR);
  EXPECT_EQ(StoreCode([&] { db.ExecuteScript("CREATE INDEX \"ByTypo\" ON \"Items\" (\"Nmae\")"); }),
            SQLITE_ERROR);
  // The old order still holds and the table is untouched.
  EXPECT_EQ(items.IndexFieldNames(), "Name");
  EXPECT_EQ(Walk(items), QStringList({"a", "b"}));
  EXPECT_TRUE(db.TableExists("Items"));
}

TEST_F(TableStore, EditPostCancelAndRules) {
  AddItem(1, "one");
  EXPECT_EQ(StoreCode([&] { items.SetValue("Name", "x"); }), EStoreError::kInvalidState);

  items.Edit();
  items.SetValue("Name", "changed");
  items.Cancel();
  EXPECT_EQ(items.AsString("Name"), "one");

  items.Insert();
  items.SetValue("Name", "new");
  items.Cancel();
  EXPECT_EQ(items.RecordCount(), 1);
  EXPECT_EQ(items.AsString("Name"), "one");

  int posted = 0;
  items.BeforePost = [&](TStoreTable& t) {
    if (t.AsString("Name").isEmpty()) throw EDatabaseError("empty");
    ++posted;
  };
  items.Edit();
  items.SetValue("Name", "");
  EXPECT_THROW(items.Post(), EDatabaseError);
  EXPECT_EQ(items.State(), TDataSetState::dsEdit);
  items.SetValue("Name", "two");
  items.Post();
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(db.QueryValue("SELECT Name FROM Items").toString(), "two");

  items.SetValidator("Name", [](const QVariant& v) {
    if (v.toString().contains('!')) throw EDatabaseError("no !");
  });
  items.Edit();
  EXPECT_THROW(items.SetValue("Name", "bang!"), EDatabaseError);
  EXPECT_EQ(items.AsString("Name"), "two");
  items.Cancel();
}

TEST_F(TableStore, DeleteMovesToTheNextRow) {
  AddItem(1, "a");
  AddItem(2, "b");
  AddItem(3, "c");
  items.SetRecNo(2);
  items.Delete();
  EXPECT_EQ(items.AsString("Name"), "c");
  items.Delete();
  EXPECT_EQ(items.AsString("Name"), "a");
  items.Delete();
  EXPECT_TRUE(items.IsEmpty());
  EXPECT_TRUE(items.IsNull("Name"));
}

TEST_F(TableStore, ValuesKeepTheirTypes) {
  const QDateTime at(QDate(2009, 3, 3), QTime(9, 5, 7, 250));
  const QByteArray bytes("\x00\x01rtf\xff", 6);
  items.Append();
  items.SetValue("ID", "7");
  items.SetValue("Name", "1e5");
  items.SetValue("Note", " 0012");
  items.SetValue("Flag", true);
  items.SetValue("At", at);
  items.SetValue("Day", QDate(2009, 5, 12));
  items.SetValue("Clock", QTime(17, 0));
  items.SetValue("Data", bytes);
  EXPECT_EQ(StoreCode([&] { items.SetValue("ID", "seven"); }), EStoreError::kInvalidValue);
  EXPECT_EQ(StoreCode([&] { items.SetValue("At", "not a date"); }), EStoreError::kInvalidValue);
  items.Post();

  TStoreTable other(db, "Items");
  other.Open();
  EXPECT_EQ(other.Value("ID"), QVariant(7));
  EXPECT_EQ(other.AsString("Name"), "1e5");
  EXPECT_EQ(other.AsString("Note"), " 0012");
  EXPECT_EQ(other.Value("Flag"), QVariant(true));
  EXPECT_EQ(other.AsDateTime("At"), at);
  EXPECT_EQ(other.Value("Day").toDate(), QDate(2009, 5, 12));
  EXPECT_EQ(other.Value("Clock").toTime(), QTime(17, 0));
  EXPECT_EQ(other.Value("Data").toByteArray(), bytes);
  EXPECT_TRUE(other.Value("RecordID").toLongLong() > 0);
  EXPECT_EQ(db.QueryValue("SELECT typeof(Name) || typeof(Note) FROM Items").toString(), "texttext");
}

TEST_F(TableStore, RangesDetailsAndCopyOnAppend) {
  db.ExecuteScript("INSERT INTO Parts (ItemID, Text) VALUES (1, 'p1'), (2, 'q1'), (1, 'p2');");
  AddItem(1, "one");
  AddItem(2, "two");
  TStoreTable parts(db, "Parts");
  parts.SetIndexName("ByItem");
  parts.SetMasterSource(&items, "ID", "ItemID");
  parts.Open();
  auto texts = [&] {
    QStringList list;
    for (parts.First(); !parts.Eof(); parts.Next()) list << parts.AsString("Text");
    return list;
  };

  items.First();
  EXPECT_EQ(texts(), QStringList({"p1", "p2"}));
  items.Next();
  EXPECT_EQ(texts(), QStringList({"q1"}));

  // A new master row: the detail holds nothing, and its new rows carry the new ID.
  items.SetCopyOnAppend(true);
  items.Append();
  items.SetCopyOnAppend(false);
  EXPECT_EQ(items.AsString("Name"), "two");  // copied from the current row
  EXPECT_TRUE(items.IsNull("RecordID"));
  items.SetValue("ID", 3);
  items.SetValue("Name", "three");
  parts.First();
  EXPECT_TRUE(parts.IsEmpty());
  parts.Append();
  parts.SetValue("Text", "r1");
  items.Post();  // the pending detail row is posted first
  EXPECT_EQ(texts(), QStringList({"r1"}));
  EXPECT_EQ(db.QueryValue("SELECT ItemID FROM Parts WHERE Text = 'r1'").toInt(), 3);

  TStoreTable ranged(db, "Parts");
  ranged.SetRange("ItemID", 1);
  ranged.Open();
  EXPECT_EQ(ranged.RecordCount(), 2);
  ranged.SetRange("ItemID", QVariant());
  EXPECT_TRUE(ranged.IsEmpty());
  ranged.CancelRange();
  EXPECT_EQ(ranged.RecordCount(), 4);
}

TEST_F(TableStore, LocateAndRowsChangedThroughAnotherCursor) {
  AddItem(1, "a");
  AddItem(2, "b");
  AddItem(3, "c");
  TStoreTable other(db, "Items");
  other.Open();

  EXPECT_TRUE(items.Locate("Name", "b"));
  EXPECT_EQ(items.AsInteger("ID"), 2);
  EXPECT_FALSE(items.Locate("Name", "zz"));
  EXPECT_EQ(items.AsInteger("ID"), 2);  // stays

  // "b" disappears underneath: editing it fails, moving on skips it.
  ASSERT_TRUE(other.Locate("ID", 2));
  other.Delete();
  EXPECT_EQ(StoreCode([&] { items.Edit(); }), EStoreError::kRowNotFound);
  items.First();
  ASSERT_TRUE(other.Locate("ID", 3));
  other.Delete();
  items.Next();
  EXPECT_TRUE(items.Eof());
  EXPECT_EQ(items.AsString("Name"), "a");

  // A row added through the other cursor shows after a refresh.
  other.Append();
  other.SetValue("ID", 4);
  other.SetValue("Name", "d");
  other.Post();
  items.Refresh();
  EXPECT_EQ(Walk(items), QStringList({"a", "d"}));
}

// An edit writes only the fields it changed: a field another cursor changed meanwhile keeps its new
// value, a field cleared is cleared, and an edit that changed nothing of a row deleted meanwhile
// fails as any edit of it does.
TEST_F(TableStore, AnEditWritesTheFieldsItChangedOnly) {
  AddItem(1, "a");
  TStoreTable other(db, "Items");
  other.Open();
  ASSERT_TRUE(items.Locate("ID", 1));
  items.Edit();
  items.SetValue("Name", "changed here");
  items.SetValue("Flag", true);
  ASSERT_TRUE(other.Locate("ID", 1));
  other.Edit();
  other.SetValue("Note", "changed there");
  other.Post();
  items.Post();
  other.Refresh();
  ASSERT_TRUE(other.Locate("ID", 1));
  EXPECT_EQ(other.AsString("Name"), "changed here");
  EXPECT_EQ(other.AsString("Note"), "changed there");
  EXPECT_TRUE(other.AsBoolean("Flag"));

  items.Edit();
  items.Clear("Name");
  items.Post();
  EXPECT_TRUE(db.QueryValue("SELECT Name FROM Items WHERE ID = 1").isNull());

  items.Edit();
  other.Delete();
  EXPECT_EQ(StoreCode([&] { items.Post(); }), EStoreError::kRowNotFound);
}

// Long columns (TEXT and BLOB: a set's log) are read when asked for, not with the row, and a post writes
// them only when they were assigned: read and posted, they are not written again (another cursor's
// change stays); assigned, also cleared without being read, they are written; a copy on append
// copies them.
TEST_F(TableStore, LongColumnsAreReadWhenAskedForAndWrittenWhenAssigned) {
  AddItem(1, "a");
  db.Execute("UPDATE Items SET Note = 'first', Data = x'0102' WHERE ID = 1");
  ASSERT_TRUE(items.Locate("ID", 1));
  db.Execute("UPDATE Items SET Note = 'second' WHERE ID = 1");  // after the row was read
  EXPECT_EQ(items.AsString("Note"), "second");
  EXPECT_EQ(items.Value("Data").toByteArray(), QByteArray("\x01\x02"));

  items.Edit();
  EXPECT_EQ(items.AsString("Note"), "second");
  db.Execute("UPDATE Items SET Note = 'third' WHERE ID = 1");
  items.SetValue("Name", "b");
  items.Post();
  EXPECT_EQ(db.QueryValue("SELECT Note FROM Items WHERE ID = 1").toString(), "third");

  items.Edit();
  items.Clear("Note");  // never read in this edit
  items.Post();
  EXPECT_TRUE(db.QueryValue("SELECT Note FROM Items WHERE ID = 1").isNull());

  items.SetCopyOnAppend(true);
  items.Append();
  items.SetValue("ID", 2);
  items.Post();
  items.SetCopyOnAppend(false);
  EXPECT_EQ(db.QueryValue("SELECT Data FROM Items WHERE ID = 2").toByteArray(), QByteArray("\x01\x02"));
}
