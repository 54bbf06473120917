// The state file's watch during a save of this process: the view the save replaces stays
// current from its rename until the save is done, while nothing but that rename moved the
// watch's mark, and no longer once anything else did.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "file_watch.h"
#include "ovs_test.h"

namespace ovs_test {
namespace {

namespace fs = std::filesystem;
using Verdict = sim::FileWatch::Verdict;

// Done between the save's rename and its end, with what the look at the old view says then.
struct DuringSave {
  const char* name;
  std::function<void(const std::string& path, const std::string& folder)> meanwhile;
  Verdict old_view;
};

const DuringSave kDuringSave[] = {
    {"Nothing", nullptr, Verdict::kUnchanged},
    {"EditedInPlace",
     [](const std::string& path, const std::string&) { WriteFile(path, R"({"edited": 1})"); },
     Verdict::kMayHaveChanged},
    {"ReplacedByAnotherRename",
     [](const std::string& path, const std::string& folder) {
       WriteFile(folder + "/other.json", R"({"other": 1})");
       fs::rename(folder + "/other.json", path);
     },
     Verdict::kMayHaveChanged},
    {"Removed", [](const std::string& path, const std::string&) { fs::remove(path); },
     Verdict::kMayHaveChanged},
};

void PrintTo(const DuringSave& during, std::ostream* out) { *out << during.name; }

class OwnSaveWatchTest : public StateFileTest {
 protected:
  void SetUp() override {
    StateFileTest::SetUp();
    UseWatchedFolder();
    WriteFile(path_, R"({"before": 1})");
    watch_ = sim::FileWatch::Start(path_, "");
    ASSERT_NE(watch_, nullptr);
    mark_ = watch_->MarkBeforeRead();
    ASSERT_NE(mark_, 0U);
  }

  // As state_file::Save makes it: the temporary file written, told to the watch, and renamed
  // over the file; its descriptor, still open, the caller's to close.
  int RenameOwnSave() {
    const std::string temporary = path_ + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string text = R"({"saved": 1})";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    watch_->ExpectReplacement(fd, temporary);
    EXPECT_EQ(rename(temporary.c_str(), path_.c_str()), 0);
    return fd;
  }

  std::shared_ptr<sim::FileWatch> watch_;
  std::size_t mark_ = 0;
};

class DuringOwnSaveTest : public OwnSaveWatchTest,
                          public ::testing::WithParamInterface<DuringSave> {};

INSTANTIATE_TEST_SUITE_P(Changes, DuringOwnSaveTest, ::testing::ValuesIn(kDuringSave),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DuringOwnSaveTest, TheViewASaveReplacesIsCurrentUntilTheSaveEndsUnlessMoreChanged) {
  const int fd = RenameOwnSave();
  if (GetParam().meanwhile) GetParam().meanwhile(path_, folder_);
  EXPECT_EQ(watch_->ChangesSince(mark_), GetParam().old_view)
      << "between the rename and the save's end";
  close(fd);
  const std::size_t saved = watch_->Replaced();
  EXPECT_EQ(watch_->ChangesSince(mark_), Verdict::kMayHaveChanged) << "once the save is done";
  EXPECT_EQ(watch_->ChangesSince(saved), GetParam().old_view) << "the saved view, after";
}

// A view older than the one the save replaced was not current before the rename either.
TEST_F(OwnSaveWatchTest, AViewOlderThanTheReplacedOneIsNotMadeCurrentByTheRename) {
  WriteFile(path_, R"({"edited": 1})");
  const std::size_t edited = watch_->MarkBeforeRead();
  ASSERT_EQ(watch_->ChangesSince(mark_), Verdict::kMayHaveChanged);
  const int fd = RenameOwnSave();
  EXPECT_EQ(watch_->ChangesSince(mark_), Verdict::kMayHaveChanged);
  EXPECT_EQ(watch_->ChangesSince(edited), Verdict::kUnchanged);
  close(fd);
  EXPECT_NE(watch_->Replaced(), 0U);
}

}  // namespace
}  // namespace ovs_test
