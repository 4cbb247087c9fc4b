/*
 * Each navigation ends in one of three ways: left to WebKit's default handling, dropped, or
 * dropped after its address is handed to the desktop's default application.
 */
#include "shell/navigation_policy.h"

#include <string>

#include "shell/page_security.h"

namespace corvane::shell {

gboolean decide_navigation(bool opener, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // This cast holds only after the type check above, since response decisions are another class.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A missing request or address becomes an empty string; building a std::string from null would
  // be undefined.
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a second web view: the address goes to the browser or nowhere.
    if (opener && is_browser_scheme(target))
      g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets WebKit's default handling go on with the load.
  if (is_own_origin(target) || target == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace corvane::shell
