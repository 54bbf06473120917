// What the save loops print when their time is up.
#pragma once

#include <chrono>
#include <cstdio>

// Prints "saves=COUNT seconds=SECONDS rate=SAVES_A_SECOND" for the saves made since start.
inline void PrintSaveRate(long saves, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("saves=%ld seconds=%.3f rate=%.1f\n", saves, seconds,
              static_cast<double>(saves) / seconds);
}
