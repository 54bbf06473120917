/*
 * Renders the catalog's descriptions for a terminal or as JSON. DescribeText prints either one
 * method in full, or the APIs that ApisNamed picks with a line for each of their catalog rows,
 * followed by the faults. Names and prose from the descriptions go through Printable, and
 * arguments of the printed commands through ShellWord. An API or method can be served without a
 * description, so a null description is an ordinary case, while one that is not served ends in the
 * exception of Catalog::Find. DescribeJson makes the same choice but returns the description
 * documents themselves.
 */
#include "describe.h"

#include <sstream>

#include "listing.h"
#include "method_path.h"
#include "platform_faults.h"
#include "reply.h"
#include "schema_sketch.h"
#include "shell_words.h"
#include "sim/json.h"

namespace host {
namespace {

// Where the commands describe prints expect serve, as its default --listen has it.
const char kServed[] = "http://127.0.0.1:8080";

// Where describe breaks its paragraphs: a terminal's 80 columns.
constexpr std::size_t kWidth = 80;

// text broken at spaces into lines of at most kWidth columns (a longer word alone on its line):
// the first goes on from column start, the others begin with indent spaces; a newline in text
// begins a line too.
std::string Wrapped(const std::string& text, std::size_t start, std::size_t indent) {
  std::string out;
  std::size_t column = start;
  const auto break_line = [&] {
    out += "\n" + std::string(indent, ' ');
    column = indent;
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Nothing is broken before the first output, so the text goes on from start and leading empty
    // lines vanish. Later lines each break: "a\nb" with indent 4 gives "a", a newline, four spaces
    // and "b".
    if (column != start || !out.empty()) break_line();
    std::istringstream words(line);
    bool first = true;
    for (std::string word; words >> word; first = false) {
      // The 1 is the space before the word. At column 74 a word of 5 ends at 80 and stays, one of
      // 6 moves to the next line. The first word of a line is exempt, so an overlong word is
      // printed rather than broken off again.
      if (!first && column + 1 + word.size() > kWidth) {
        break_line();
      } else if (!first) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
    }
  }
  return out;
}

std::string Ascii(const Json::Value& value) {
  return sim::json::Compact(value, sim::json::Text::kAscii);
}

// {NAME: TYPE, OPTIONAL?: TYPE}, in the console's words.
std::string Signature(const Json::Value* described) {
  // A const Json::Value answers a missing member with null, and null again for a member of that,
  // so a description without "params" ends here too.
  if (described == nullptr || !(*described)["params"]["properties"].isObject()) return "{}";
  return SchemaText((*described)["params"]);
}

void MethodLine(std::ostringstream& out, const KIVO::APITableEntry& row,
                const Json::Value* described) {
  out << "  " << Printable(row.method) << " " << Printable(Signature(described));
  if (described == nullptr) {
    out << "  (not described)\n";
    return;
  }
  out << "\n      " << Printable((*described)["summary"].asString()) << "\n";
  const Json::Value& errors = (*described)["errors"];
  // empty() holds for a missing member as well as for {}, so the heading appears only with codes
  // after it. jsoncpp keeps members in string order: 1000 comes before 400.
  if (!errors.empty()) {
    out << "      errors:";
    for (const std::string& code : errors.getMemberNames()) out << " " << Printable(code);
    out << "\n";
  }
}

// Each member of an object schema (or of an array's elements): its whole shape, whether it is
// required, and what it is; the members of its own objects beneath it.
void Members(std::ostringstream& out, const Json::Value& schema, std::size_t indent) {
  // An array is looked through to its elements, so the caller passes the array's schema itself.
  // Only one level is opened: for an array of arrays the shape is sketched and no members are
  // listed.
  const Json::Value& object = schema["type"] == "array" ? schema["items"] : schema;
  const std::string pad(indent, ' ');
  for (const std::string& name : object["properties"].getMemberNames()) {
    const Json::Value& member = object["properties"][name];
    // The sketch starts right after head, so the length of head is the column SchemaSketch is
    // given.
    const std::string head =
        pad + Printable(name) + (IsRequired(object, name) ? " (required): " : " (optional): ");
    out << head << SchemaSketch(member, head.size()) << "\n";
    if (member["description"].isString())
      out << pad << "    "
          << Wrapped(Printable(member["description"].asString()), indent + 4, indent + 4) << "\n";
    const Json::Value& inner = member["type"] == "array" ? member["items"] : member;
    if (inner["properties"].isObject()) {
      out << pad << "    " << (member["type"] == "array" ? "each element:" : "members:") << "\n";
      // member goes down rather than inner, as the call unwraps an array itself. With indent 2 the
      // heading stands at column 6 and the inner members at 8.
      Members(out, member, indent + 6);
    }
  }
}

// The command lines that make example on a new device prepared as it needs, and the reply they
// give, as a comment: pasted into a shell, the comment is skipped.
void ExampleLines(std::ostringstream& out, const KIVO::APITableEntry& row,
                  const Json::Value& example, const std::string& options) {
  // An example without "needs" gives null here, which has no members and loops zero times, so the
  // plain command is printed.
  const Json::Value& needs = example["needs"];
  out << "  " << Printable(example["name"].asString());
  if (needs.isMember("device")) out << ", on the device it needs";
  for (const Json::Value& fault : needs["faults"])
    out << ", with the fault " << Printable(fault.asString());
  // mktemp makes a new folder for each example, so device.json does not exist until the printf
  // line, if there is one, writes it.
  out << ":\n    state=\"$(mktemp -d)/device.json\"\n";
  // The device goes through printf's %s and not its format, so that backslashes and percent signs
  // in the JSON reach the file unchanged.
  if (needs.isMember("device"))
    out << "    printf '%s\\n' " << ShellWord(Ascii(needs["device"])) << " >\"$state\"\n";
  out << "    webapi-host call" << options << " --state \"$state\"";
  for (const Json::Value& fault : needs["faults"])
    out << " --fault " << ShellWord(fault.asString());
  out << " " << ShellWord(row.api) << " " << ShellWord(row.method);
  if (example.isMember("params")) out << " " << ShellWord(Ascii(example["params"]));
  out << "\n    # " << PrintableJson(RenderReply(example["reply"])) << "\n";
}

void MethodInFull(std::ostringstream& out, const KIVO::APITableEntry& row,
                  const Json::Value& described, const std::string& options) {
  out << Printable(std::string(row.api) + "." + row.method) << ": "
      << Printable(described["summary"].asString()) << "\n\n"
      << Wrapped(Printable(described["description"].asString(), true), 0, 0)
      << "\n\nonly reads the device: " << (described["read_only"].asBool() ? "yes" : "no")
      << "\n\ncalled as:\n"
      << "  webapi-host call" << options << " " << ShellWord(row.api) << " "
      << ShellWord(row.method) << " PARAMS_JSON\n"
      << "  curl -sS " << ShellWord(std::string(kServed) + MethodPath(row.api, row.method))
      << " -H 'Content-Type: application/json' -d PARAMS_JSON\n\nparameters: "
      << (described["params"]["properties"].empty() ? "none"
                                                    : SchemaSketch(described["params"], 12))
      << "\n";
  // Without parameters there is nothing to list, and "none" above stands alone. The widths given
  // to SchemaSketch here are the lengths of the labels: 12 for "parameters: ", 14 for "success
  // data: " and 10 for the indented "data: ".
  Members(out, described["params"], 2);
  out << "success data: " << SchemaSketch(described["result"], 14) << "\n";
  const Json::Value& errors = described["errors"];
  out << "errors:" << (errors.empty() ? " none" : "") << "\n";
  for (const std::string& code : errors.getMemberNames()) {
    // The meaning begins after two spaces, the code, a colon and a space: column 8 for the code
    // 4300.
    out << "  " << Printable(code) << ": "
        << Wrapped(Printable(errors[code]["meaning"].asString()), code.size() + 4, 4)
        << "\n    data: " << SchemaSketch(errors[code]["data"], 10) << "\n";
  }
  out << "examples, each on a new device of its own (the reply after #):\n";
  for (const Json::Value& example : described["examples"]) ExampleLines(out, row, example, options);
  if (!described["invalid_calls"].empty()) {
    out << "invalid calls, whose params the schema refuses:\n";
    for (const Json::Value& example : described["invalid_calls"])
      ExampleLines(out, row, example, options);
  }
}

// Null when no description names api. The pointer is to an element of Descriptions(), so it is
// good only as long as that list is.
const Json::Value* ApiDescription(const Catalog& catalog, const std::string& api) {
  for (const Json::Value& doc : catalog.Descriptions()) {
    if (doc["api"] == api) return &doc;
  }
  return nullptr;
}

// The APIs served, api alone when it is not empty; throws HostError when it is not served.
std::vector<std::string> ApisNamed(const Catalog& catalog, const std::string& api) {
  std::vector<std::string> names;
  // Kept in a local, because a loop over a member of the temporary itself would outlive the value
  // it refers to.
  const Json::Value listing = Listing(catalog);
  for (const Json::Value& listed : listing["apis"]) {
    if (api.empty() || listed["api"] == api) names.push_back(listed["api"].asString());
  }
  // With no API asked for, an empty catalog is no error and gives an empty list.
  if (names.empty() && !api.empty()) catalog.Find(api, "");  // throws, naming the API missing
  return names;
}

}  // namespace

std::string DescribeText(const Catalog& catalog, const std::string& api, const std::string& method,
                         const std::vector<std::string>& options) {
  std::string given;
  for (const std::string& option : options) given += " " + ShellWord(option);
  std::ostringstream out;
  if (!method.empty()) {
    // Find comes first, as it throws for a method not served; a null description after it can only
    // mean a served method without one.
    const KIVO::APITableEntry& row = catalog.Find(api, method);
    const Json::Value* described = catalog.MethodDescription(api, method);
    if (described == nullptr) {
      out << Printable(api + "." + method) << ": not described (its module has no description)\n";
    } else {
      MethodInFull(out, row, *described, given);
    }
    return out.str();
  }
  for (const std::string& name : ApisNamed(catalog, api)) {
    const Json::Value* doc = ApiDescription(catalog, name);
    out << Printable(name);
    if (doc != nullptr && (*doc)["summary"].isString())
      out << "  " << Printable((*doc)["summary"].asString());
    out << "\n";
    // The rows are searched anew for each API, so the rows of one need not be adjacent, and they
    // keep the catalog's order.
    for (const KIVO::APITableEntry& row : catalog.Rows()) {
      if (name == row.api) MethodLine(out, row, catalog.MethodDescription(row.api, row.method));
    }
  }
  out << "(a ? marks an optional parameter)\n\nfaults that call and serve inject with --fault "
         "NAME:\n"
      << FaultList();
  return out.str();
}

Json::Value DescribeJson(const Catalog& catalog, const std::string& api,
                         const std::string& method) {
  if (!method.empty()) {
    catalog.Find(api, method);
    const Json::Value* described = catalog.MethodDescription(api, method);
    // A copy, so the two members added below do not end up in the catalog's own description.
    Json::Value doc = described != nullptr ? *described : Json::Value(Json::objectValue);
    doc["api"] = api;
    doc["method"] = method;
    return doc;
  }
  Json::Value apis(Json::arrayValue);
  for (const std::string& name : ApisNamed(catalog, api)) {
    const Json::Value* doc = ApiDescription(catalog, name);
    // ApisNamed has thrown if api is not served, so the first name is the one asked for, and {}
    // stands for one without a description. In the list of all APIs those are left out instead.
    if (!api.empty()) return doc != nullptr ? *doc : Json::Value(Json::objectValue);
    if (doc != nullptr) apis.append(*doc);
  }
  Json::Value all(Json::objectValue);
  all["apis"] = apis;
  return all;
}

}  // namespace host
