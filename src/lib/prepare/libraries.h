// libvips and exiv2 set up once for the process, the same way for everything this module makes.
#pragma once

#include <string>

namespace corvane::prepare {

// Starts libvips (no operation cache, no log) and exiv2 (muted, its XMP toolkit locked). Idempotent.
void init_libraries();

// The first line of libvips' error buffer (which is cleared), or a plain reason when it is empty.
std::string vips_reason();

}  // namespace corvane::prepare
