// The durable ceiling of one commit per change: one client that changes the simulated device
// and waits for it to be saved, again and again, for the time given, then prints the rate.
//
//   ovs_save_loop STATE_FILE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "save_rate.h"
#include "sim/device.h"
#include "sim/state.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovs_save_loop STATE_FILE SECONDS\n");
    return 2;
  }
  sim::UseStateFile(argv[1]);
  const auto duration = std::chrono::seconds(std::atoi(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  long saves = 0;
  for (auto now = start; now - start < duration; now = std::chrono::steady_clock::now()) {
    sim::Modify([](sim::DeviceState& state) { state.ovs_running = !state.ovs_running; });
    ++saves;
  }
  PrintSaveRate(saves, start);
  return 0;
}
