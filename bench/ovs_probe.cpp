// What the valgrind scripts run, one case per process:
//   ovs_probe cases
//     prints every method and size that the benchmarks run, one "METHOD SIZE" a line;
//   ovs_probe agree
//     fails, saying where, unless every floor answers every case as the module does;
//   ovs_probe calls METHOD SIZE module|floor
//     calls the module's entry function (or the floor) once, then once more inside
//     MeasuredCall, the only function that callgrind collects in;
//   ovs_probe heap none|list|request|call SIZE
//     builds nothing (none), set's if_list value alone (list), set's device state and request
//     (request), or those and then makes one call of set (call); the differences between
//     massif's peaks of the four give the heap of each;
//   ovs_probe time METHOD SIZE CALLS
//     calls the module's entry function once, then CALLS times, and prints the nanoseconds a
//     call of those took (emulated.sh sets the emulated target's figure beside this machine's).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cases.h"

namespace {

// Kept out of line so that callgrind can collect in it alone.
__attribute__((noinline)) void MeasuredCall(KIVO::APIHandler handler, KIVO::APIRequest* request,
                                            KIVO::APIResponse* response) {
  handler(request, response);
}

int Calls(const std::string& method_name, int size, const std::string& variant) {
  const bench::Method& method = bench::FindMethod(method_name);
  const KIVO::APIHandler handler = variant == "floor" ? method.floor : bench::EntryFunction(method);
  bench::PrepareDevice(method, size);
  KIVO::APIRequest request(bench::Params(method, size));
  KIVO::APIResponse response;
  handler(&request, &response);
  MeasuredCall(handler, &request, &response);
  return 0;
}

int Time(const std::string& method_name, int size, int calls) {
  const bench::Method& method = bench::FindMethod(method_name);
  const KIVO::APIHandler handler = bench::EntryFunction(method);
  bench::PrepareDevice(method, size);
  KIVO::APIRequest request(bench::Params(method, size));
  KIVO::APIResponse response;
  handler(&request, &response);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) MeasuredCall(handler, &request, &response);
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  std::cout << spent.count() / calls << "\n";
  return 0;
}

int Cases() {
  for (const bench::Method& method : bench::Methods()) {
    for (const int size : method.sizes) std::cout << method.name << " " << size << "\n";
  }
  return 0;
}

int Heap(const std::string& stage, int size) {
  if (stage == "none") return 0;
  if (stage == "list") {
    const Json::Value list = bench::InterfaceList(size);
    return 0;
  }
  const bench::Method& set = bench::FindMethod("set");
  bench::PrepareDevice(set, size);
  KIVO::APIRequest request(bench::Params(set, size));
  if (stage == "request") return 0;
  KIVO::APIResponse response;
  bench::EntryFunction(set)(&request, &response);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cases" && argc == 2) return Cases();
  if (mode == "agree" && argc == 2) return bench::FloorsAgree(std::cerr) ? 0 : 1;
  if (mode == "calls" && argc == 5) return Calls(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "heap" && argc == 4) return Heap(argv[2], std::atoi(argv[3]));
  if (mode == "time" && argc == 5) return Time(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::cerr << "usage: ovs_probe cases\n"
               "       ovs_probe agree\n"
               "       ovs_probe calls METHOD SIZE module|floor\n"
               "       ovs_probe heap none|list|request|call SIZE\n"
               "       ovs_probe time METHOD SIZE CALLS\n";
  return 2;
}
