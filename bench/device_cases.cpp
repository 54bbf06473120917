#include "device_cases.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "cases.h"
#include "platform/kivoovs.h"
#include "platform/webapi.h"
#include "sim/device.h"

namespace bench {
namespace {

constexpr int kAtOnce = 32;
constexpr int kLargeSet = 2347;  // the elements of a 64 KiB set body
constexpr int kLargeRegistry = 10000;
// Past the device's timestamp granularity, after which an unchanged file is trusted by its stat.
constexpr auto kSettled = std::chrono::milliseconds(2100);

// A state file in a folder of the benchmark's own, removed at exit.
const std::string& StatePath() {
  static const std::string path = [] {
    std::string folder = std::filesystem::temp_directory_path().string() + "/ovs_bench_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    static const std::string removed = folder;
    std::atexit([] { std::filesystem::remove_all(removed); });
    return folder + "/device.json";
  }();
  return path;
}

void UseFreshFile(const std::function<void(sim::DeviceState&)>& prepare) {
  sim::Reset();
  std::filesystem::remove(StatePath());
  sim::UseStateFile(StatePath());
  sim::Modify(prepare);
}

void WaitUntilSettled() {
  struct stat info {};
  stat(StatePath().c_str(), &info);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec));
  std::this_thread::sleep_until(changed + kSettled);
}

void CachedCall(benchmark::State& state) {
  UseFreshFile([](sim::DeviceState& d) { d.ovs_running = true; });
  WaitUntilSettled();
  for (auto _ : state) benchmark::DoNotOptimize(KIVO::OVS::IsOVSRunning());
}

void StatOfTheFile(benchmark::State& state) {
  struct stat info {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(StatePath().c_str(), &info));
}

// Every commit changes the file: each thread flips the mode of its own registration.
void Commits(benchmark::State& state) {
  if (state.thread_index() == 0) UseFreshFile([](sim::DeviceState&) {});
  const std::string name = "service" + std::to_string(state.thread_index());
  bool trunk = false;
  for (auto _ : state) {
    trunk = !trunk;
    KIVO::OVS::Register(name, {{"eth0", trunk ? "trunk" : "access"}});
  }
}

void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written <= 0) std::abort();
    done += static_cast<std::size_t>(written);
  }
}

// One durable replacement of the file with text: write, fsync, rename, folder fsync.
void SaveDurably(const std::string& text) {
  const std::string temporary = StatePath() + ".floor";
  const std::string folder = std::filesystem::path(StatePath()).parent_path().string();
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WriteAll(fd, text);
  fsync(fd);
  close(fd);
  rename(temporary.c_str(), StatePath().c_str());
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(directory);
  close(directory);
}

// The file replaced durably with the same bytes.
void DurableSave(benchmark::State& state) {
  UseFreshFile([](sim::DeviceState& d) { d.registry["service0"] = {{"eth0", "access"}}; });
  const std::string text = sim::CommittedStateText();
  for (auto _ : state) SaveDurably(text);
}

void PrepareLargeRegistry(sim::DeviceState& d) {
  for (int i = 0; i < kLargeRegistry; ++i)
    d.registry.insert_or_assign("service" + std::to_string(i), {{"eth0", "access"}});
}

// Every commit changes one registration of a large registry.
void CommitsOnLargeRegistry(benchmark::State& state) {
  UseFreshFile(PrepareLargeRegistry);
  bool trunk = false;
  for (auto _ : state) {
    trunk = !trunk;
    KIVO::OVS::Register("service0", {{"eth0", trunk ? "trunk" : "access"}});
  }
}

// What such a commit must do at the least: the state rendered once and saved durably.
void RenderAndSaveLargeRegistry(benchmark::State& state) {
  UseFreshFile(PrepareLargeRegistry);
  const sim::DeviceState device = sim::CommittedState();
  for (auto _ : state) SaveDurably(sim::StateFileText(device));
}

// A set of kLargeSet plain interfaces on a registry of as many names, asked again: no change,
// so no save; what is left is the lookups on the cached state.
void LargeSet(benchmark::State& state) {
  UseFreshFile([](sim::DeviceState& d) {
    for (int i = 0; i < kLargeSet; ++i) d.registry["service" + std::to_string(i)] = {};
  });
  Json::Value params(Json::objectValue);
  params["enable"] = true;
  params["if_list"] = InterfaceList(kLargeSet);
  const KIVO::APIHandler set = EntryFunction(FindMethod("set"));
  KIVO::APIRequest request(params);
  KIVO::APIResponse response;
  set(&request, &response);
  WaitUntilSettled();
  for (auto _ : state) {
    const sim::CallScope scope;  // as the host calls it
    set(&request, &response);
  }
}

// As many lookups in a map of as many names: what the SDK's answers cost at the least.
void LargeLookups(benchmark::State& state) {
  const Json::Value list = InterfaceList(kLargeSet);
  std::map<std::string, int> names;
  for (const Json::Value& element : list) names[element["ifname"].asString()] = 0;
  for (auto _ : state) {
    for (const Json::Value& element : list) {
      benchmark::DoNotOptimize(names.find(element["ifname"].asString()));
      benchmark::DoNotOptimize(names.find(element["ifname"].asString()));
    }
  }
}

void Pair(const std::string& name, void (*module)(benchmark::State&),
          void (*floor)(benchmark::State&), int threads = 1) {
  benchmark::RegisterBenchmark((name + "/module").c_str(), module)->UseRealTime()->Threads(threads);
  benchmark::RegisterBenchmark((name + "/floor").c_str(), floor)->UseRealTime();
}

}  // namespace

void RegisterDeviceCases() {
  Pair("device call on a cached state", CachedCall, StatOfTheFile);
  Pair("device commit alone", Commits, DurableSave);
  Pair("device commit, 32 at once", Commits, DurableSave, kAtOnce);
  Pair("device set 2347 on 2347", LargeSet, LargeLookups);
  Pair("device commit on 10000 registrants", CommitsOnLargeRegistry, RenderAndSaveLargeRegistry);
}

}  // namespace bench
