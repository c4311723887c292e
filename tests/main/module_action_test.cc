// The fate of a module of the old library for every operation and every match result: a
// name or entry match names the module, an /INSERT replaces only with a fitting offer.
#include "main/module_action.h"

#include <gtest/gtest.h>

#include "main/listing.h"

namespace tarv {
namespace {

TEST(ModuleAction, EachOperationDecidesFromItsMatches) {
  using enum ModuleAction;
  struct Case {
    UpdateMode mode;
    ModuleMatch match;  // by_name, by_entry, offer_fits
    ModuleAction action;
  };
  const Case cases[] = {
      // /INSERT: only a name match whose record still offers a module of the same kind.
      {UpdateMode::insert, {false, false, false}, keep},
      {UpdateMode::insert, {true, false, false}, keep},
      {UpdateMode::insert, {true, false, true}, replace},
      {UpdateMode::insert, {false, false, true}, keep},
      {UpdateMode::insert, {false, true, true}, keep},  // entry keys mean nothing here
      {UpdateMode::insert, {true, true, true}, replace},
      // /DELETE: a name or an entry number drops the module; the rest stays.
      {UpdateMode::remove, {false, false, false}, keep},
      {UpdateMode::remove, {true, false, false}, drop},
      {UpdateMode::remove, {false, true, false}, drop},
      {UpdateMode::remove, {true, true, false}, drop},
      {UpdateMode::remove, {false, false, true}, keep},
      // /EXTRACT: a name or an entry number copies the module; the rest is passed over.
      {UpdateMode::extract, {false, false, false}, pass},
      {UpdateMode::extract, {true, false, false}, extract},
      {UpdateMode::extract, {false, true, false}, extract},
      {UpdateMode::extract, {true, true, false}, extract},
      {UpdateMode::extract, {false, false, true}, pass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << mode_word(c.mode) << c.match.by_name << c.match.by_entry << c.match.offer_fits);
    EXPECT_EQ(decide_module(c.mode, c.match), c.action);
  }
}

}  // namespace
}  // namespace tarv
