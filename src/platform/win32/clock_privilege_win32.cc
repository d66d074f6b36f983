// Windows backend of the clock privilege.
#include "platform/clock_privilege.h"

namespace quorvane {

// SeSystemtimePrivilege comes with the account that started the program, not
// with the program's file, and every other program of that account holds it
// just the same: nothing here can gain from it that the account could not.
// The token is left as the clock services put it back.
bool GiveUpClockPrivilege() { return true; }

}  // namespace quorvane
