#include "UdlgBackUpSet.h"

TdlgBackUpSet::TdlgBackUpSet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Backup Set Properties"));
  setModal(true);
}
