#include "route_table.h"

#include <string_view>
#include <utility>

#include "log_field.h"
#include "request_target.h"

namespace host {
namespace {

bool Serves(const Route& route, const std::string& path) {
  return route.below ? path.rfind(route.path, 0) == 0 : path == route.path;
}

}  // namespace

RouteTable::RouteTable(std::vector<Route> routes) : routes_(std::move(routes)) {}

const Route* RouteTable::Find(const std::string& method, const std::string& target,
                              HttpAnswer& refusal) const {
  const std::string path = PathOf(target);
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (const bool below : {false, true}) {
    bool served = false;
    for (const Route& route : routes_) {
      if (route.below != below || !Serves(route, path)) continue;
      if (wanted == route.method) return &route;
      served = true;
    }
    if (served) {
      refusal = NotServed(method, path, MethodsAt(path, below));
      return nullptr;
    }
  }
  refusal = Failure(404, "nothing is served at " + LogField(path) + "; the API is at " + kApiPath);
  return nullptr;
}

HttpAnswer RouteTable::NotServed(const std::string& method, const std::string& path,
                                 const std::string& allowed) {
  HttpAnswer refusal =
      Failure(405, LogField(method) + " is not served at " + path + ", which takes " + allowed);
  refusal.headers.emplace_back("Allow", allowed);
  return refusal;
}

std::string RouteTable::MethodsAt(const std::string& path, bool below) const {
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.below == below && Serves(route, path))
      allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
  }
  return allowed;
}

}  // namespace host
