/*
 * Walks the cause links from the outermost error inwards, so the root cause ends the line.
 */
#include "upload/error_chain.h"

namespace corvane::upload {

std::string format_error_chain(const Error& error) {
  std::string line = error.text();
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    line += " -> ";
    line += cause->text();
  }
  return line;
}

}  // namespace corvane::upload
