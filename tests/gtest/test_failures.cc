// The failures of the running GoogleTest test, for the scratch directories of the test kit,
// which keep their content when the test that made them failed.
#include <gtest/gtest.h>

#include "testkit/testkit.h"

namespace tarv::testkit {

int test_failures() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < test->result()->total_part_count(); ++i) {
    if (test->result()->GetTestPartResult(i).failed()) ++count;
  }
  return count;
}

}  // namespace tarv::testkit
