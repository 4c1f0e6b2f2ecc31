#pragma once
// The call-stack report: the frames the scripts keep in the root arrays
// debug_call_stack_file, debug_call_stack_name and debug_call_stack_line.
#include <string>

#include "squirrel/squirrel.h"

namespace Sqrat {

// Appends the report to `text`.
void BuildCallStackText(HSQUIRRELVM vm, std::string& text);
// Shows the report in the "CallStack" box and waits until it is closed.
void ShowCallStack(HSQUIRRELVM vm);

}  // namespace Sqrat
