#include "support/name_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace quorvane::testing {
namespace {

constexpr size_t kDnsHeaderSize = 12;
constexpr uint8_t kNxDomain = 3;
constexpr int kSliceMs = 20;  // how soon the server sees that it is to stop

// The question's name in dotted form, and where the question ends; an empty
// end when the packet is malformed.
std::string QuestionName(const uint8_t* packet, size_t size, size_t* end) {
  std::string name;
  size_t at = kDnsHeaderSize;
  while (at < size && packet[at] != 0) {
    size_t length = packet[at];
    if (length > 63 || at + 1 + length > size) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), length);
    at += 1 + length;
  }
  if (at + 5 > size) return {};
  *end = at + 5;  // the root label, then type and class
  return name;
}

}  // namespace

NxDomainServer::NxDomainServer(std::string queries_file, int lifetime_ms)
    : queries_file_(std::move(queries_file)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) thread_ = std::thread([this, lifetime_ms] { Serve(lifetime_ms); });
}

NxDomainServer::~NxDomainServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> NxDomainServer::Names() const {
  std::lock_guard<std::mutex> hold(lock_);
  return names_;
}

void NxDomainServer::Serve(int lifetime_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime_ms);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, kSliceMs) > 0) AnswerOne();
  }
}

// The header and the question echoed back as the answer, with no records
// (any EDNS record of the query is dropped with the rest).
void NxDomainServer::AnswerOne() {
  uint8_t packet[1500];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  ssize_t size =
      recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (size < static_cast<ssize_t>(kDnsHeaderSize)) return;
  size_t end = 0;
  std::string name = QuestionName(packet, static_cast<size_t>(size), &end);
  if (end == 0) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    names_.push_back(name);
  }
  if (!queries_file_.empty()) std::ofstream(queries_file_, std::ios::app) << name << std::endl;
  packet[2] = static_cast<uint8_t>(0x80 | (packet[2] & 0x79));  // QR; opcode and RD kept
  packet[3] = static_cast<uint8_t>(0x80 | kNxDomain);           // RA, NXDOMAIN
  packet[4] = 0;
  packet[5] = 1;  // one question
  std::memset(packet + 6, 0, 6);
  sendto(fd_, packet, end, 0, reinterpret_cast<sockaddr*>(&from), from_size);
}

}  // namespace quorvane::testing
