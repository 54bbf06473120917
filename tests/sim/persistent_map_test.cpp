// The persistent map and set against std::map and std::set: the same answers after every
// operation of each case, copies that later changes on either side leave alone, and a tree
// that stays balanced.
#include "sim/persistent_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Map = sim::PersistentMap<int, std::string>;
using Model = std::map<int, std::string>;

enum class Op { kAssign, kIndex, kEmplace, kErase, kClear };
struct Step {
  Op op;
  int key;
};

struct MapCase {
  const char* name;
  std::vector<Step> steps;
  friend void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<Step> Keys(Op op, int from, int to, int stride = 1) {
  std::vector<Step> steps;
  for (int key = from; stride > 0 ? key <= to : key >= to; key += stride)
    steps.push_back({op, key});
  return steps;
}

std::vector<Step> Joined(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

// Every operation on keys drawn from a small range, so that keys come and go many times.
std::vector<Step> Mixed(std::uint32_t seed, int count, int keys) {
  std::vector<Step> steps;
  constexpr Op kOps[] = {Op::kAssign, Op::kIndex, Op::kEmplace, Op::kErase, Op::kErase};
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525U + 1013904223U;
    steps.push_back({kOps[(seed >> 8) % std::size(kOps)], static_cast<int>((seed >> 16) % keys)});
  }
  return steps;
}

// The step applied to both; the value written tells the step apart from every other.
void Apply(const Step& step, std::size_t serial, Map& map, Model& model) {
  const std::string value = "v" + std::to_string(serial);
  switch (step.op) {
    case Op::kAssign:
      map.insert_or_assign(step.key, value);
      model.insert_or_assign(step.key, value);
      return;
    case Op::kIndex:
      map[step.key] += value;
      model[step.key] += value;
      return;
    case Op::kEmplace: {
      const auto [at, inserted] = map.emplace(step.key, value);
      const auto [model_at, model_inserted] = model.emplace(step.key, value);
      EXPECT_EQ(inserted, model_inserted) << "emplace " << step.key;
      EXPECT_EQ(*at, *model_at) << "emplace " << step.key;
      return;
    }
    case Op::kErase:
      EXPECT_EQ(map.erase(step.key), model.erase(step.key)) << "erase " << step.key;
      return;
    case Op::kClear:
      map.clear();
      model.clear();
      return;
  }
}

// The greatest height of a balanced (AVL) tree of size entries.
double HeightBound(std::size_t size) {
  return 1.4405 * std::log2(static_cast<double>(size) + 2) - 0.3277;
}

// Size, order, lookups of every key in and around the model's, the entry after each found
// one, and the tree's height within the AVL bound.
void ExpectSame(const Map& map, const Model& model) {
  ASSERT_EQ(map.size(), model.size());
  EXPECT_EQ(map.empty(), model.empty());
  ASSERT_EQ(std::vector<Model::value_type>(map.begin(), map.end()),
            std::vector<Model::value_type>(model.begin(), model.end()));
  EXPECT_LE(map.height(), HeightBound(map.size()));
  const int low = model.empty() ? 0 : model.begin()->first - 1;
  const int high = model.empty() ? 0 : model.rbegin()->first + 1;
  for (int key = low; key <= high; ++key) {
    const auto expected = model.find(key);
    const auto found = map.find(key);
    ASSERT_EQ(map.count(key), model.count(key)) << key;
    if (expected == model.end()) {
      EXPECT_TRUE(found == map.end()) << key;
      EXPECT_THROW(static_cast<void>(map.at(key)), std::out_of_range) << key;
      continue;
    }
    EXPECT_EQ(*found, *expected);
    EXPECT_EQ(map.at(key), expected->second);
    const auto next = std::next(found);
    const auto expected_next = std::next(expected);
    if (expected_next == model.end()) {
      EXPECT_TRUE(next == map.end()) << "after " << key;
    } else {
      EXPECT_EQ(*next, *expected_next) << "after " << key;
    }
  }
}

class PersistentMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(PersistentMapTest, AnswersAsStdMapAndKeepsEveryCopy) {
  Map map;
  Model model;
  std::vector<std::pair<Map, Model>> copies;
  const std::vector<Step>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    copies.emplace_back(map, model);
    Apply(steps[i], i, map, model);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(map, model)) << "after step " << i;
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(ExpectSame(copies[i].first, copies[i].second))
        << "the copy taken before step " << i;
  }
}

TEST_P(PersistentMapTest, ChangesOfACopyLeaveTheOriginalAlone) {
  Map map;
  Model model;
  const std::vector<Step>& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Map copy = map;
    Model copy_model = model;
    Apply(steps[i], i, copy, copy_model);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(map, model)) << "the original after step " << i;
    EXPECT_EQ(copy == map, copy_model == model) << "step " << i;
    map = std::move(copy);
    model = std::move(copy_model);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PersistentMapTest,
    ::testing::Values(MapCase{"AscendingThenEveryOtherErased",
                              Joined({Keys(Op::kAssign, 0, 99), Keys(Op::kErase, 0, 99, 2)})},
                      MapCase{"DescendingThenIndexedAndErasedFromTheTop",
                              Joined({Keys(Op::kIndex, 99, 0, -1), Keys(Op::kIndex, 0, 99, 3),
                                      Keys(Op::kErase, 99, 0, -1)})},
                      MapCase{"DoubleRotationsBothWays",
                              {{Op::kAssign, 50},
                               {Op::kAssign, 10},
                               {Op::kAssign, 30},
                               {Op::kAssign, 70},
                               {Op::kAssign, 90},
                               {Op::kAssign, 80},
                               {Op::kAssign, 20},
                               {Op::kAssign, 25},
                               {Op::kAssign, 85},
                               {Op::kAssign, 82}}},
                      MapCase{"InnerNodesWithTwoChildrenErased", Joined({Keys(Op::kAssign, 1, 31),
                                                                         {{Op::kErase, 16},
                                                                          {Op::kErase, 8},
                                                                          {Op::kErase, 24},
                                                                          {Op::kErase, 17},
                                                                          {Op::kErase, 4},
                                                                          {Op::kErase, 12},
                                                                          {Op::kErase, 20},
                                                                          {Op::kErase, 28}}})},
                      MapCase{"AbsentErasedPresentEmplacedAbsentIndexed",
                              {{Op::kErase, 5},
                               {Op::kAssign, 5},
                               {Op::kEmplace, 5},
                               {Op::kEmplace, 6},
                               {Op::kIndex, 7},
                               {Op::kIndex, 5},
                               {Op::kErase, 8},
                               {Op::kErase, 5}}},
                      MapCase{"ClearedAndFilledAgain", Joined({Keys(Op::kAssign, 0, 40),
                                                               {{Op::kClear, 0}},
                                                               Keys(Op::kEmplace, 40, 0, -2),
                                                               {{Op::kClear, 0}, {Op::kClear, 0}},
                                                               Keys(Op::kIndex, 0, 10)})},
                      MapCase{"MixedOnFewKeys", Mixed(7, 1500, 60)},
                      MapCase{"MixedOnManyKeys", Mixed(11, 1500, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

// Ordered inserts, which would make a list of an unbalanced tree, keep it within the bound.
TEST(PersistentMapBalanceTest, OrderedInsertsKeepTheTreeLow) {
  constexpr int kSize = 10000;
  for (const int stride : {1, -1}) {
    Map map;
    for (int i = 0; i < kSize; ++i) map.insert_or_assign(stride > 0 ? i : kSize - i, "");
    EXPECT_LE(map.height(), HeightBound(map.size())) << "stride " << stride;
    for (int i = 0; i < kSize; i += 2) map.erase(stride > 0 ? i : kSize - i);
    EXPECT_LE(map.height(), HeightBound(map.size())) << "stride " << stride;
    EXPECT_EQ(std::distance(map.begin(), map.end()), kSize / 2);
  }
}

struct SetCase {
  const char* name;
  std::vector<std::pair<bool, std::string>> steps;  // inserted (true) or erased
  friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }
};

class PersistentSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(PersistentSetTest, AnswersAsStdSetAndKeepsEveryCopy) {
  sim::PersistentSet<std::string> set;
  std::set<std::string> model;
  std::vector<std::pair<sim::PersistentSet<std::string>, std::set<std::string>>> copies;
  for (const auto& [inserting, key] : GetParam().steps) {
    copies.emplace_back(set, model);
    if (inserting) {
      EXPECT_EQ(set.insert(key), model.insert(key).second) << key;
    } else {
      EXPECT_EQ(set.erase(key), model.erase(key)) << key;
    }
  }
  copies.emplace_back(set, model);
  for (const auto& [copy, expected] : copies) {
    ASSERT_EQ(std::vector<std::string>(copy.begin(), copy.end()),
              std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(copy.size(), expected.size());
    for (const std::string& key : {std::string("br0"), std::string("eth0"), std::string("")}) {
      EXPECT_EQ(copy.count(key), expected.count(key)) << key;
      EXPECT_EQ(copy.find(key) == copy.end(), expected.find(key) == expected.end()) << key;
    }
    EXPECT_EQ(copy == set, expected == model);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PersistentSetTest,
    ::testing::Values(
        SetCase{"InsertedTwiceAndErased",
                {{true, "eth0"}, {true, "eth0"}, {true, "br0"}, {false, "eth0"}, {false, "eth0"}}},
        SetCase{"EmptyNameAndOrder",
                {{true, "eth1"}, {true, ""}, {true, "br0"}, {true, "eth0"}, {false, "br0"}}},
        SetCase{"ErasedBeforeInserted", {{false, "br0"}, {true, "br0"}, {false, "br0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersistentSetTest, InitializerListDropsRepeatsAndSorts) {
  const sim::PersistentSet<std::string> set{"eth1", "br0", "eth1", "eth0"};
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"br0", "eth0", "eth1"}));
}

}  // namespace
