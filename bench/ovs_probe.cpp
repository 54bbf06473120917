// What the valgrind scripts run, one case per process:
//   ovs_probe calls METHOD SIZE module|floor
//     calls the module's entry function (or the floor) once, then once more inside
//     MeasuredCall, the only function that callgrind collects in;
//   ovs_probe heap state|list|request|call SIZE
//     builds set's device state, then also the if_list value alone (list), the request (request),
//     or the request and one call of set (call); massif's peaks of the four give the heap of each.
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

int Heap(const std::string& stage, int size) {
  const bench::Method& set = bench::FindMethod("set");
  bench::PrepareDevice(set, size);
  if (stage == "state") return 0;
  if (stage == "list") {
    const Json::Value list = bench::InterfaceList(size);
    return list.size() == static_cast<Json::ArrayIndex>(size) ? 0 : 1;
  }
  KIVO::APIRequest request(bench::Params(set, size));
  if (stage == "request") return 0;
  KIVO::APIResponse response;
  bench::EntryFunction(set)(&request, &response);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "calls" && argc == 5) return Calls(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "heap" && argc == 4) return Heap(argv[2], std::atoi(argv[3]));
  std::cerr << "usage: ovs_probe calls METHOD SIZE module|floor\n"
               "       ovs_probe heap state|list|request|call SIZE\n";
  return 2;
}
