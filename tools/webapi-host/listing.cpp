#include "listing.h"

#include "catalog.h"

namespace host {
namespace {

// The entry of apis for the API called name, added at the end when there is none yet.
Json::Value& ListedApi(Json::Value& apis, const char* name) {
  for (Json::Value& api : apis) {
    if (api["api"] == name) return api;
  }
  Json::Value& api = apis.append(Json::Value(Json::objectValue));
  api["api"] = name;
  api["methods"] = Json::Value(Json::arrayValue);
  return api;
}

}  // namespace

Json::Value Listing(const Catalog& catalog) {
  Json::Value listing(Json::objectValue);
  Json::Value& apis = listing["apis"] = Json::Value(Json::arrayValue);
  for (const KIVO::APITableEntry& row : catalog.Rows()) {
    Json::Value method(Json::objectValue);
    method["method"] = row.method;
    method["flags"] = row.flags;
    const Json::Value* described = catalog.MethodDescription(row.api, row.method);
    if (described != nullptr && (*described)["summary"].isString())
      method["summary"] = (*described)["summary"];
    ListedApi(apis, row.api)["methods"].append(method);
  }
  return listing;
}

}  // namespace host
