#pragma once
// An error a bound function raises in the script that called it: the call thunk turns it into
// a script error with its text, which the script can catch as any other.
#include <stdexcept>

namespace Sqrat {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace Sqrat
