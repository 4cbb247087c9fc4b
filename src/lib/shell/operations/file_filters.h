// The file dialogs' filters as the page gives them: [{name, extensions: [text]}].
#pragma once

#include <string_view>
#include <vector>

#include "calls/args_decoder.h"
#include "shell/dialogs.h"

namespace corvane::shell {

// Missing or null is an empty list.
bool decode_filters(calls::ArgsDecoder& d, std::string_view key, std::vector<FileFilter>& out);

}  // namespace corvane::shell
