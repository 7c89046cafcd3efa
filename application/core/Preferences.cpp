/*
 * Each accessor reads or writes one Boolean in the settings file through the held registry
 * reference, so the registry must outlive this object.
 */
#include "Preferences.h"

namespace {

const QString kOptions = QStringLiteral("Options");
const QString kTips = QStringLiteral("Tips");

}  // namespace

bool TPreferences::StartInBackground() const {
  return registry_.ReadBool(kOptions, QStringLiteral("StartInBackground"), false);
}
void TPreferences::SetStartInBackground(bool value) {
  registry_.WriteBool(kOptions, QStringLiteral("StartInBackground"), value);
}
bool TPreferences::ShowBallonTips() const {
  // The only value here that defaults to true, so a fresh settings file shows balloon tips.
  return registry_.ReadBool(kOptions, QStringLiteral("ShowBallonTips"), true);
}
void TPreferences::SetShowBallonTips(bool value) {
  registry_.WriteBool(kOptions, QStringLiteral("ShowBallonTips"), value);
}
bool TPreferences::LiveUpdate() const {
  return registry_.ReadBool(kOptions, QStringLiteral("LiveUpdate"), false);
}
void TPreferences::SetLiveUpdate(bool value) {
  registry_.WriteBool(kOptions, QStringLiteral("LiveUpdate"), value);
}
bool TPreferences::SupressTips() const {
  return registry_.ReadBool(kTips, QStringLiteral("SupressTips"), false);
}
void TPreferences::SetSupressTips(bool value) {
  registry_.WriteBool(kTips, QStringLiteral("SupressTips"), value);
}
// The tip's identifier is used as the key itself, in the same section as SupressTips.
bool TPreferences::TipDismissed(const QString& tipId) const {
  return registry_.ReadBool(kTips, tipId, false);
}
void TPreferences::SetTipDismissed(const QString& tipId, bool value) {
  registry_.WriteBool(kTips, tipId, value);
}
