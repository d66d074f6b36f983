// Quorvane: sets the local clock from an RFC 868 time server and says in one
// box whether that worked.
#include "app/command_line.h"
#include "app/program.h"

int main(int argc, char** argv) {
  return quorvane::ProgramMain(quorvane::ProgramArguments(argc, argv), quorvane::kSystemPieces);
}
