// The program's version: the project's version of the build (CMakeLists.txt), the one number that
// the About box and the header of every backup log show.
#pragma once

#include <QString>

struct TProgramVersion {
  int Major = 0;
  int Minor = 0;
  int Release = 0;
};

TProgramVersion ProgramVersion();
// Major, minor and release as decimal text joined with "." ("2.0.0").
QString ProgramVersionText();
