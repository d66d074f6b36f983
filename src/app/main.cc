// Quorvane: sets the local clock from an RFC 868 time server and says in one
// box whether that worked.
#include "app/program.h"

int main(int argc, char** argv) { return quorvane::ProgramMain(argc, argv, quorvane::kSystemPieces); }
