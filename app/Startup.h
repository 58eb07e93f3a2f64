#pragma once

namespace yv {

namespace utils {
// Thrown to end the process in an orderly way: main catches it and returns 0 after
// every destructor on the way has run.
class exit_unwind_stack {};
}  // namespace utils

// The whole process: configuration, logging, then one of the two modes. Returns the
// exit status.
int app_main(int argc, char** argv);

}  // namespace yv
