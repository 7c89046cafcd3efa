// The user's preferences of the sections "Options" and "Tips", by their stored names. Every value
// is text: Booleans "0" or "1"; a missing value reads as its default.
#pragma once

#include <QString>

#include "uiRegistry.h"

class TPreferences {
 public:
  explicit TPreferences(quorvel::ui::TRegistryIniFile& registry) : registry_(registry) {}

  bool StartInBackground() const;  // Options/StartInBackground, default False
  void SetStartInBackground(bool value);
  bool ShowBallonTips() const;  // Options/ShowBallonTips, default True
  void SetShowBallonTips(bool value);
  bool LiveUpdate() const;  // Options/LiveUpdate, default False
  void SetLiveUpdate(bool value);
  bool SupressTips() const;  // Tips/SupressTips, default False
  void SetSupressTips(bool value);
  // Tips/<identifier> ("Tip10", "Tip20"): the user asked not to be reminded again.
  bool TipDismissed(const QString& tipId) const;
  void SetTipDismissed(const QString& tipId, bool value);

  // Whether the quick tip of that identifier is to be shown now.
  bool TipWanted(const QString& tipId) const { return !SupressTips() && !TipDismissed(tipId); }

 private:
  quorvel::ui::TRegistryIniFile& registry_;
};
