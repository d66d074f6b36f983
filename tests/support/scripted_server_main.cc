// quorvane_scripted_server: the scripted RFC 868 server as a program, for the
// end-to-end tests of the real binary.
//
// Usage:
//   quorvane_scripted_server --listen ADDRESS:PORT --script SCRIPT [--script SCRIPT ...]
//       [--ready-file FILE] [--count-file FILE] [--sent-file FILE] [--max-seconds N]
//       [--max-connections N]
//
//   --listen           an IPv4 address and port, or an IPv6 one in brackets
//                      ([::1]:37); port 0 takes a free one. Root may take
//                      port 37 on any 127.0.0.x.
//   --script           what to do on one connection: the first --script serves
//                      the first accepted connection, the second the second,
//                      and the last one serves every connection after that.
//   --ready-file       written once the server listens: the port number and a
//                      newline (so a test may wait for it, then connect).
//   --count-file       rewritten (whole, by rename) after every accept: the number
//                      of connections accepted so far and a newline.
//   --sent-file        rewritten (whole, by rename) just before every step that
//                      sends: the connection's number (from 1), a blank, this
//                      machine's wall-clock time in microseconds since 1970, and a
//                      newline. The time is taken before the file is written.
//   --max-seconds      the server exits by itself after this many seconds
//                      (default 30), whatever is going on.
//   --max-connections  exit as soon as this many connections have been served
//                      to the end of their scripts (default: no such limit).
//
// Script syntax: steps separated by ';', played in order, blanks around steps ignored.
//   hex:E93C7F00   send these bytes (two hex digits a byte)
//   text:abc       send these characters as they are (no ';' inside)
//   time           send the RFC 868 count of this machine's clock, rounded to
//                  the nearest second (4 bytes, most significant first)
//   time+3600      the same, plus (or with time-N minus) that many seconds
//   wait:MS        pause MS milliseconds (pieces with delays: hex:E93C;wait:200;hex:7F00)
//   silence:MS     send nothing for up to MS ms; ends early when the client closes
//   stream:MS      send bytes without pause for up to MS ms or until the client goes
//   close          orderly close (FIN); nothing after it runs
//   reset          abortive close (RST, SO_LINGER 0); nothing after it runs
// A script that ends without close or reset ends with close. Example, the usual
// answer: --script "time;close". A silent server: --script "silence:20000".
//
// Exit status: 0 after --max-connections or --max-seconds, 2 on a bad command
// line or script, 1 when the address cannot be taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_server.h"

namespace {

using quorvane::testing::ScriptedServer;
using quorvane::testing::ScriptedServerOptions;

void WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, path, ignored);
}

int Usage(const std::string& problem) {
  std::cerr << "quorvane_scripted_server: " << problem << "\n"
            << "usage: quorvane_scripted_server --listen ADDRESS:PORT --script SCRIPT ...\n"
            << "       [--ready-file FILE] [--count-file FILE] [--sent-file FILE]"
               " [--max-seconds N] [--max-connections N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen;
  std::vector<std::string> scripts;
  std::string ready_file;
  std::string count_file;
  std::string sent_file;
  int max_seconds = 30;
  int max_connections = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string flag = argv[i];
      if (i + 1 >= argc) return Usage("missing value after " + flag);
      std::string value = argv[++i];
      if (flag == "--listen") {
        listen = value;
      } else if (flag == "--script") {
        scripts.push_back(value);
      } else if (flag == "--ready-file") {
        ready_file = value;
      } else if (flag == "--count-file") {
        count_file = value;
      } else if (flag == "--sent-file") {
        sent_file = value;
      } else if (flag == "--max-seconds") {
        max_seconds = std::stoi(value);
      } else if (flag == "--max-connections") {
        max_connections = std::stoi(value);
      } else {
        return Usage("unknown option " + flag);
      }
    }
  } catch (const std::exception&) {
    return Usage("bad number");
  }
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return Usage("--listen wants ADDRESS:PORT");
  if (scripts.empty()) return Usage("at least one --script is needed");
  if (max_seconds <= 0) return Usage("--max-seconds must be above 0");

  ScriptedServerOptions options;
  options.max_lifetime_ms = max_seconds * 1000;
  if (!count_file.empty()) {
    WriteWhole(count_file, "0\n");
    options.on_accept = [&](int accepted) {
      WriteWhole(count_file, std::to_string(accepted) + "\n");
    };
  }
  if (!sent_file.empty()) {
    options.on_send = [&](int connection) {
      const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      WriteWhole(sent_file, std::to_string(connection) + " " + std::to_string(now) + "\n");
    };
  }
  try {
    int port = std::stoi(listen.substr(colon + 1));
    if (port < 0 || port > 65535) return Usage("port out of range");
    ScriptedServer server(listen.substr(0, colon), static_cast<uint16_t>(port), scripts, options);
    if (!ready_file.empty()) WriteWhole(ready_file, std::to_string(server.Port()) + "\n");
    while (server.Running()) {
      if (max_connections > 0 && server.WaitServed(max_connections, 50)) break;
      if (max_connections <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const std::invalid_argument& error) {
    return Usage(error.what());
  } catch (const std::exception& error) {
    std::cerr << "quorvane_scripted_server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
