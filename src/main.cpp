/*
 * Hands control to corvane::run() and exits with 0 once it returns.
 */
#include "app/run.h"

int main() {
  corvane::run();
  return 0;
}
