// Table-driven tests: each row carries a `name`, which names the test case
// and stands for the row when gtest prints a failing parameter. The rows live
// in each test file's unnamed namespace, so these do too, for gtest to find
// them by argument-dependent lookup.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvane::testing {
namespace {  // NOLINT(build/namespaces): see above

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

}  // namespace
}  // namespace quorvane::testing
