#include "GridLayoutSettings.h"

#include <QHeaderView>
#include <QStringList>

#include "BackupSetTableModel.h"
#include "uiRegistry.h"

namespace {

constexpr const char* kSection = "Grid";
constexpr const char* kValue = "Layout";
const QString kDelimiter = QStringLiteral(";;");
constexpr int kMinWidth = 8;
constexpr int kMaxWidth = 4000;

}  // namespace

void LoadGridLayout(QHeaderView& header, const quorvel::ui::TRegistryIniFile& registry) {
  const QString stored = registry.ReadString(QLatin1String(kSection), QLatin1String(kValue), QString());
  const QStringList parts = stored.split(kDelimiter);
  int visual = 0;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const int column = TBackupSetTableModel::ColumnOf(parts[i].trimmed());
    bool ok = false;
    const int width = parts[i + 1].trimmed().toInt(&ok);
    if (column < 0 || column >= header.count()) continue;
    const int from = header.visualIndex(column);
    if (from != visual && from >= 0) header.moveSection(from, visual);
    ++visual;
    if (ok && width >= kMinWidth && width <= kMaxWidth) header.resizeSection(column, width);
  }
}

void SaveGridLayout(const QHeaderView& header, quorvel::ui::TRegistryIniFile& registry) {
  QStringList parts;
  for (int visual = 0; visual < header.count(); ++visual) {
    const int column = header.logicalIndex(visual);
    parts << TBackupSetTableModel::FieldOf(column) << QString::number(header.sectionSize(column));
  }
  registry.WriteString(QLatin1String(kSection), QLatin1String(kValue), parts.join(kDelimiter));
}
