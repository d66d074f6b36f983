// Table-driven tests: each row carries a `name`, which names the test case
// and stands for the row when gtest prints a failing parameter. The rows live
// in each test file's unnamed namespace, so these do too, for gtest to find
// them by argument-dependent lookup.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace quorvane::testing {
namespace {  // NOLINT(build/namespaces): see above

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// A table run over several peers: each case is a peer and a row, each with a
// name; the case is "Peer_Row". Passed as PeerAndRowName().
struct PeerAndRowName {
  template <typename Peer, typename Row>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<Peer, Row>>& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
  }
};

template <typename Row>
requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

}  // namespace
}  // namespace quorvane::testing
