/*
 * Builds error texts from glibc's table of descriptions; a number it lacks, say 9999, becomes
 * "Unknown error 9999 (os error 9999)".
 */
#include "os/error_text.h"

#include <cstring>

namespace corvane::os {

std::string error_message(int err) {
  // strerrordesc_np is untranslated, unlike strerror.
  const char* text = ::strerrordesc_np(err);
  return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

std::string describe_error(int err) { return error_message(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace corvane::os
