// The update information file that the update check fetches: a text file (UTF-8) whose lines
//   #date=MM/DD/YYYY      the release date of the newest version (YYYY-MM-DD is read as well)
//   #url=https://...      the page that announces it
//   #message=...          the announcement; several #message lines make several lines
// give the newest version. Other lines are ignored; keys are matched without regard to case.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

namespace quorvel::ui {

struct TUpdateInfo {
  QDate date;
  QString url;
  QString message;
};

// False (with the reason) when the text has no valid "#date".
bool ParseUpdateInfo(const QByteArray& text, TUpdateInfo& info, QString& error);
// "MM/DD/YYYY" or "YYYY-MM-DD"; an invalid QDate otherwise.
QDate ParseUpdateDate(const QString& text);

}  // namespace quorvel::ui
