// Where the page may go: its own origin and about:blank stay in the view; a new window's address
// goes to the browser (when the opener is on and its scheme is one the browser takes) or nowhere.
#pragma once

#include <webkit/webkit.h>

namespace corvane::shell {

// The view's `decide-policy` answer; TRUE when the decision was made here.
gboolean decide_navigation(bool opener, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace corvane::shell
