// The state as readers are given it: its text, rendered once for each committed state, with
// the tag that tells one text from another, and the whole state replaced by such a text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "sim/device.h"
#include "state_schema.h"
#include "store.h"

namespace sim {
namespace {

// The last state rendered for readers, kept only while someone holds it. Renders are made one
// at a time, so that readers who arrive together share one.
struct LastRender {
  std::mutex mutex;
  std::weak_ptr<const DeviceState> state;
  TextPtr text;     // null once let go for a replacement
  std::string tag;  // state's, with or without text
};

LastRender last_render;

// FNV-1a over the text, and its length: the text's tag.
std::string TagOf(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char byte : text) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3U;
  }
  char tag[40];
  std::snprintf(tag, sizeof tag, "%016llx-%zx", static_cast<unsigned long long>(hash), text.size());
  return tag;
}

// The tag RenderedCommittedState gives state, without rendering it again when it is the last one
// rendered.
std::string TagOfState(const DeviceState& state) {
  {
    const std::lock_guard<std::mutex> lock(last_render.mutex);
    const StatePtr last = last_render.state.lock();
    if (last && *last == state) return last_render.tag;
  }
  return TagOf(state_schema::Render(state));
}

// How messages about a replacement name the device's state.
std::string ReplacedName() {
  const std::lock_guard<std::mutex> lock(store.mutex);
  if (!store.file) return "device state";
  return state_file::MessageName(std::filesystem::path(store.file->path).filename().string());
}

}  // namespace

RenderedState RenderedCommittedState() {
  const ThreadCopy& latest = FreshThreadCopy();
  const StatePtr& state = latest.state;
  const KnownFilePtr file = latest.file;
  const std::lock_guard<std::mutex> lock(last_render.mutex);
  if (!last_render.text || last_render.state.lock() != state) {
    last_render.text.reset();  // gone before the next is made
    std::string text = state_schema::Render(*state);
    // The file holds the same bytes unless it was edited by hand: one copy serves both.
    last_render.text = file && file->text && *file->text == text
                           ? file->text
                           : std::make_shared<const std::string>(std::move(text));
    last_render.tag = TagOf(*last_render.text);
    last_render.state = state;
  }
  return {last_render.text, last_render.tag};
}

void ReplaceState(std::string text, const std::optional<std::vector<std::string>>& tags) {
  const std::string name = ReplacedName();
  if (text.size() > kMaxStateFileBytes)
    throw StateRefused(name + ": " + state_file::TooLargeText());
  StatePtr replacement;
  try {
    replacement = std::make_shared<const DeviceState>(state_schema::Parse(name, text));
  } catch (const StateError& e) {
    throw StateRefused(e.what());
  }
  std::string().swap(text);  // not held while the state is committed
  {
    const std::lock_guard<std::mutex> lock(last_render.mutex);
    last_render.text.reset();  // not held while the state it renders is replaced
  }
  bool conflict = false;
  const bool applied = CommitState([&](const StatePtr& state) -> StatePtr {
    conflict = tags && std::find(tags->begin(), tags->end(), TagOfState(*state)) == tags->end();
    return conflict ? nullptr : replacement;
  });
  if (conflict) throw StateConflict(name + ": the device changed since it was read");
  if (!applied) throw StateRefused(name + ": " + state_file::TooLargeText() + " once written");
}

}  // namespace sim
