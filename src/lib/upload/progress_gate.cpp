#include "upload/progress_gate.h"

#include <algorithm>

namespace corvane::upload {

bool ProgressGate::admit(std::uint64_t sent, std::uint64_t total, Clock::time_point now) {
  if (complete_ || total == 0) return false;
  sent = std::min(sent, total);
  // A redirect that sends the form again counts from 0: the page only ever sees it grow.
  if (sent <= sent_) return false;
  if (sent == total) {
    complete_ = true;
  } else if (any_ && now - last_ < kInterval) {
    return false;
  }
  sent_ = sent;
  any_ = true;
  last_ = now;
  return true;
}

}  // namespace corvane::upload
