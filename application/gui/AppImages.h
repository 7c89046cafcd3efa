// The pictures of the main window, drawn by the program: the grid's status images (one per status
// code 0 to 3), the title sort marker, the notification-area icons (normal, error, busy frames) and
// the program's icon.
#pragma once

#include <QIcon>
#include <QList>

QIcon StatusImage(int statusId);
QIcon SortMarkerImage();
// 0 normal, 1 error.
QIcon TrayImage(int index);
QList<QIcon> TrayBusyFrames();
QIcon ProgramIcon();
