// The module's methods against their floors on the simulated device. After the usual output
// it prints, per method and size, both times and the ratio module / floor of this run, set's
// time per element, and how the time above the floor grows with the size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "cases.h"
#include "device_cases.h"

namespace {

const char kModule[] = "module";
const char kFloor[] = "floor";
constexpr int kSmallSet = 256;
constexpr int kLargeSet = 65536;
// The sizes between which the growth is told: each decade, then all three at once.
constexpr std::pair<int, int> kSpans[] = {{10, 100}, {100, 1000}, {1000, 10000}, {10, 10000}};

void Measure(benchmark::State& state, const bench::Method& method, KIVO::APIHandler handler) {
  const int size = static_cast<int>(state.range(0));
  bench::PrepareDevice(method, size);
  KIVO::APIRequest request(bench::Params(method, size));
  KIVO::APIResponse response;
  for (auto _ : state) handler(&request, &response);
  state.SetComplexityN(size);
}

void Register(const bench::Method& method, const char* variant, KIVO::APIHandler handler) {
  auto* benchmark = benchmark::RegisterBenchmark(
      (std::string(method.name) + "/" + variant).c_str(),
      [&method, handler](benchmark::State& state) { Measure(state, method, handler); });
  for (const int size : method.sizes) benchmark->Arg(size);
  if (method.name == std::string("set")) benchmark->Complexity(benchmark::oAuto);
}

// Keeps the median time of every run (its only time when there are no repetitions) and prints
// the table of ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (run.error_occurred || !(single || run.aggregate_name == "median")) continue;
      const std::string& name = run.run_name.function_name;
      const std::size_t slash = name.find('/');
      if (IsDeviceCase(name)) {
        // The device waits on the disk: its time is the wall clock's, per operation.
        device_times_[name.substr(0, slash)][name.substr(slash + 1)] =
            run.GetAdjustedRealTime() / static_cast<double>(run.threads);
        continue;
      }
      const std::string key = name.substr(0, slash) + " " + run.run_name.args;
      times_[key][name.substr(slash + 1)] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %14s %14s %8s\n", "method size", "module (ns)", "floor (ns)", "ratio");
    for (const bench::Method& method : bench::Methods()) {
      for (const int size : method.sizes) {
        const auto& times = times_[Key(method, size)];
        if (times.count(kModule) == 0 || times.count(kFloor) == 0) continue;
        std::printf("%-14s %14.1f %14.1f %8.3f\n", Key(method, size).c_str(), times.at(kModule),
                    times.at(kFloor), times.at(kModule) / times.at(kFloor));
      }
    }
    PrintSetScaling();
    PrintGrowth();
    PrintDeviceCases();
  }

 private:
  static bool IsDeviceCase(const std::string& name) { return name.rfind("device", 0) == 0; }

  void PrintDeviceCases() const {
    if (device_times_.empty()) return;
    std::printf("\n%-34s %14s %14s %8s\n", "device case (wall clock)", "module (ns)", "floor (ns)",
                "ratio");
    for (const auto& [name, times] : device_times_) {
      if (times.count(kModule) == 0 || times.count(kFloor) == 0) continue;
      std::printf("%-34s %14.1f %14.1f %8.3f\n", name.c_str(), times.at(kModule), times.at(kFloor),
                  times.at(kModule) / times.at(kFloor));
    }
  }

  static std::string Key(const bench::Method& method, int size) {
    return std::string(method.name) + " " + std::to_string(size);
  }

  void PrintSetScaling() {
    const auto& small = times_[Key(bench::FindMethod("set"), kSmallSet)];
    const auto& large = times_[Key(bench::FindMethod("set"), kLargeSet)];
    if (small.size() < 2 || large.size() < 2) return;
    std::printf("\nset per element, %d elements against %d:\n", kLargeSet, kSmallSet);
    for (const char* variant : {kModule, kFloor}) {
      const double per_small = small.at(variant) / kSmallSet;
      const double per_large = large.at(variant) / kLargeSet;
      std::printf("%-8s %8.1f ns against %8.1f ns: %.3f times\n", variant, per_large, per_small,
                  per_large / per_small);
    }
  }

  // The log-slope of b against a over the span's decades: 1 is linear; "-" when either is not
  // above zero.
  static std::string Slope(double a, double b, double decades) {
    if (a <= 0 || b <= 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", std::log10(b / a) / decades);
    return text;
  }

  // How the module's time above the floor's and the floor's own grow over each span, and the
  // ratio of the module's times at its ends (set-on-registry's goal).
  void PrintGrowth() {
    std::printf("\n%-16s %-12s %12s %12s %12s\n", "growth", "sizes", "above floor", "floor",
                "module ratio");
    for (const bench::Method& method : bench::Methods()) {
      for (const auto& [from, to] : kSpans) {
        const auto& small = times_[Key(method, from)];
        const auto& large = times_[Key(method, to)];
        if (small.size() < 2 || large.size() < 2) continue;
        const double decades = std::log10(static_cast<double>(to) / from);
        const std::string sizes = std::to_string(from) + "-" + std::to_string(to);
        std::printf("%-16s %-12s %12s %12s %12.3f\n", method.name, sizes.c_str(),
                    Slope(small.at(kModule) - small.at(kFloor),
                          large.at(kModule) - large.at(kFloor), decades)
                        .c_str(),
                    Slope(small.at(kFloor), large.at(kFloor), decades).c_str(),
                    large.at(kModule) / small.at(kModule));
      }
    }
  }

  std::map<std::string, std::map<std::string, double>> times_;
  std::map<std::string, std::map<std::string, double>> device_times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The floors must give the same answers as the module, or the ratios mean nothing.
  if (!bench::FloorsAgree(std::cerr)) return 1;
  for (const bench::Method& method : bench::Methods()) {
    Register(method, kModule, bench::EntryFunction(method));
    Register(method, kFloor, method.floor);
  }
  bench::RegisterDeviceCases();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
