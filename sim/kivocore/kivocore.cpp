// Stand-in core library: the string list.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/stand_in.h"
#include "sim/string_list.h"

namespace {

// Keeps each list in two places: the strings in a vector behind the platform's record, and the
// capacity and count as raw bytes inside that record. Allocation builds the whole object but hands
// out its base, which the other calls cast back, so they need a list allocated here. Adding
// updates both places, while reading by index consults the vector alone.
struct StringList : VANTSZLIST {
  std::vector<std::optional<std::string>> items;
};

StringList* Whole(PVANTSZLIST list) { return static_cast<StringList*>(list); }

void WriteField(PVANTSZLIST list, std::size_t offset, std::int32_t value) {
  // Copying to a byte offset avoids relying on the header's field declarations; the count, at
  // offset 4, fills bytes 4 to 7.
  std::memcpy(static_cast<unsigned char*>(static_cast<void*>(list)) + offset, &value, sizeof value);
}

}  // namespace

extern "C" {

PVANTSZLIST VANTCSzListAlloc(int capacity) {
  sim::Enter("VANTCSzListAlloc");
  StringList* list = nullptr;
  if (sim::AllocationAllowed()) {
    list = new StringList;
    WriteField(list, sim::kListCapacityOffset, capacity);
    sim::WriteListCount(list, 0);
  }
  sim::Record([&] {
    return sim::JournalEntry{"VANTCSzListAlloc", std::to_string(capacity),
                             list != nullptr ? "list" : "null"};
  });
  return list;
}

const char* VANTCSzListGet(PVANTSZLIST list, int index) {
  sim::Enter("VANTCSzListGet");
  const auto& items = Whole(list)->items;
  const char* item = nullptr;
  // The record's count is not used: if it was overwritten with 5 on a list of 2, indexes 2 to 4
  // give null.
  if (index >= 0 && static_cast<std::size_t>(index) < items.size()) {
    const auto& stored = items[static_cast<std::size_t>(index)];
    // Points into the list's own string, so a later add may invalidate it and freeing does.
    if (stored) item = stored->c_str();
  }
  sim::Record([&] {
    return sim::JournalEntry{"VANTCSzListGet", std::to_string(index),
                             item != nullptr ? sim::json::Quote(item) : "null"};
  });
  return item;
}

// A free set to fail still releases the list, so that a failing free leaks nothing.
void VANTCSzListFree(PVANTSZLIST list) {
  const std::unique_ptr<StringList> owned(Whole(list));
  if (owned) sim::ListFreed();
  sim::Enter("VANTCSzListFree");
  sim::Record([] { return sim::JournalEntry{"VANTCSzListFree", "", ""}; });
}

int VANTCSzListAdd(PVANTSZLIST list, const char* item) {
  auto& items = Whole(list)->items;
  // The recorded capacity sets no limit here.
  items.emplace_back(item == nullptr ? std::nullopt : std::optional<std::string>(item));
  sim::WriteListCount(list, static_cast<std::int32_t>(items.size()));
  return 0;
}
}

void sim::WriteListCount(PVANTSZLIST list, std::int32_t count) {
  WriteField(list, kListCountOffset, count);
}
