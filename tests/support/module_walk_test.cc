// The body walk: the steps it visits for a module, in file order with their sizes, and a
// visitor that ends the walk at any step.
#include "support/module_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarv::support {
namespace {

// One visited step: its part, its external and its byte count or count word.
struct Seen {
  BodyPart part;
  std::uint32_t external;
  std::int64_t size;
  bool operator==(const Seen&) const = default;
};

// Gives the count words from a list and records every step; ends the walk after `stop_after`
// steps.
class Recorder final : public BodyVisitor {
 public:
  explicit Recorder(std::vector<std::uint16_t> counts, std::size_t stop_after = SIZE_MAX)
      : counts_(std::move(counts)), stop_after_(stop_after) {}
  bool bytes(const BodyStep& step, std::int64_t count) override {
    seen.push_back(Seen{step.part, step.external, count});
    return seen.size() < stop_after_;
  }
  bool count(const BodyStep& step, std::uint16_t& entries) override {
    entries = counts_.at(next_++);
    seen.push_back(Seen{step.part, step.external, entries});
    return seen.size() < stop_after_;
  }
  std::vector<Seen> seen;

 private:
  std::vector<std::uint16_t> counts_;
  std::size_t next_ = 0;
  std::size_t stop_after_;
};

ModuleDescriptor module(std::uint16_t kind, std::uint16_t desclength) {
  ModuleDescriptor desc;
  desc.kind = kind;
  desc.desclength = desclength;
  desc.pagecount = 2;
  desc.pagelength = 16;
  desc.lastpagelength = 3;
  return desc;
}

const std::vector<Seen> kTwoExternals = {
    {BodyPart::rest_of_head, 0, 6},   {BodyPart::pages, 0, 19},
    {BodyPart::externalcount, 0, 2},  {BodyPart::external_name, 1, 12},
    {BodyPart::first_count, 1, 1},    {BodyPart::first_items, 1, 4},
    {BodyPart::second_count, 1, 0},   {BodyPart::second_items, 1, 0},
    {BodyPart::external_name, 2, 12}, {BodyPart::first_count, 2, 0},
    {BodyPart::first_items, 2, 0},    {BodyPart::second_count, 2, 3},
    {BodyPart::second_items, 2, 12},  {BodyPart::linkcount, 0, 2},
    {BodyPart::links, 0, 16},
};

TEST(ModuleWalk, VisitsEveryPartInFileOrder) {
  Recorder recorder({2, 1, 0, 0, 3, 2});
  EXPECT_TRUE(walk_body(module(1, 50), recorder));
  EXPECT_EQ(recorder.seen, kTwoExternals);
}

TEST(ModuleWalk, SumBodyHasNoRestOfDescriptor) {
  Recorder recorder({0, 0});
  EXPECT_TRUE(walk_body(module(kSumKind, 10), recorder));
  std::vector<Seen> expected = {{BodyPart::pages, 0, 19},
                                {BodyPart::externalcount, 0, 0},
                                {BodyPart::linkcount, 0, 0},
                                {BodyPart::links, 0, 0}};
  EXPECT_EQ(recorder.seen, expected);
}

TEST(ModuleWalk, VisitorEndsTheWalkAtAnyStep) {
  for (std::size_t stop = 1; stop <= kTwoExternals.size(); ++stop) {
    Recorder recorder({2, 1, 0, 0, 3, 2}, stop);
    EXPECT_FALSE(walk_body(module(1, 50), recorder)) << stop;
    std::vector<Seen> expected(kTwoExternals.begin(), kTwoExternals.begin() + long(stop));
    EXPECT_EQ(recorder.seen, expected) << stop;
  }
}

}  // namespace
}  // namespace tarv::support
