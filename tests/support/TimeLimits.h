// Limits of tests that time the engine. The sanitizers slow every step down several times over, so
// a sanitizer build allows ten times as long.
#pragma once

namespace quorvel::test {

#ifdef QUORVEL_SANITIZED
inline constexpr double kSlowdown = 10.0;
#else
inline constexpr double kSlowdown = 1.0;
#endif

}  // namespace quorvel::test
