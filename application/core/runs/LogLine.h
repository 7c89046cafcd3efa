// One line of a run log: its text and its colour.
#pragma once

#include <QString>
#include <cstdint>

struct TLogColour {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  constexpr bool operator==(const TLogColour&) const = default;
};

// The three colours of a run log.
inline constexpr TLogColour clLogGray{128, 128, 128};  // per-file and clean-up lines
inline constexpr TLogColour clLogBlue{0, 0, 255};      // headers, destination, success block
inline constexpr TLogColour clLogRed{255, 0, 0};       // error lines and the failure block

struct TLogLine {
  QString Text;
  TLogColour Colour = clLogGray;
  bool operator==(const TLogLine&) const = default;
};
