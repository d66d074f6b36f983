// A name server on 127.0.0.1:53 that answers every query "no such name"
// (NXDOMAIN) and notes the names asked for. Meant for a private network
// namespace whose resolver names 127.0.0.1 (see private_resolver.cc): with
// it a lookup fails with "host not found", without it with "try again".
// Linux only.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

class NxDomainServer {
 public:
  // Listens before it returns; answers on its own thread until it goes or
  // `lifetime_ms` has passed. Each name asked for is also appended, one a
  // line, to `queries_file` when one is named.
  explicit NxDomainServer(std::string queries_file = {}, int lifetime_ms = 60'000);
  NxDomainServer(const NxDomainServer&) = delete;
  NxDomainServer& operator=(const NxDomainServer&) = delete;
  ~NxDomainServer();

  // False when 127.0.0.1:53 could not be taken.
  bool Listening() const { return fd_ >= 0; }
  std::vector<std::string> Names() const;

 private:
  void Serve(int lifetime_ms);
  void AnswerOne();

  std::string queries_file_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<std::string> names_;
  std::thread thread_;
};

}  // namespace quorvane::testing
