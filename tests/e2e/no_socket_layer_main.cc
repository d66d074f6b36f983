// quorvane_no_socket_layer: the real program, except that its socket layer
// cannot start, as on a system without a usable sockets library.
//
// Usage: quorvane_no_socket_layer missing|fails [SERVER...]
//   missing  the library cannot be loaded (EIdWS2StubError, with the text
//            Windows gives for a missing module)
//   fails    the library's start call fails (EIdStackInitializationFailed)
// The word takes the place of the program name; the rest is the program's
// own command line.
#include <cstring>

#include "app/command_line.h"
#include "app/program.h"
#include "fakes/fake_socket_stack.h"

int main(int argc, char** argv) {
  using quorvane::testing::FakeSocketStack;
  static FakeSocketStack stack;
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "missing") == 0) {
    stack.start_outcome = FakeSocketStack::StartOutcome::kLibraryMissing;
    stack.load_error_text = "The specified module could not be found.";
  } else if (std::strcmp(argv[1], "fails") == 0) {
    stack.start_outcome = FakeSocketStack::StartOutcome::kStartupFails;
  } else {
    return 2;
  }
  quorvane::UseSocketStack(&stack);
  return quorvane::ProgramMain(quorvane::ArgumentsFromList(argc - 1, argv + 1),
                               quorvane::kSystemPieces);
}
