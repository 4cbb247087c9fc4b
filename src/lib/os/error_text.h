// How operating-system errors read in the texts the user sees: the system's
// English message, whatever the locale.
#pragma once

#include <string>

namespace corvane::os {

// "No such file or directory".
std::string error_message(int err);

// "No such file or directory (os error 2)": the message and the number.
std::string describe_error(int err);

}  // namespace corvane::os
