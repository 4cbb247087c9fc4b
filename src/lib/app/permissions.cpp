#include "app/permissions.h"

namespace corvane::app {

const std::vector<std::string>& shell_operations() {
  static const std::vector<std::string> kOperations = {
      "app:version",                                        // application: read the version
      "window:set_title",                                   // window: change the title
      "dialog:open",     "dialog:save",     "dialog:message",  // dialogs
      "opener:open",                                        // opening: web, mail and telephone addresses
      "keystore:set",    "keystore:get",    "keystore:remove",  // protected credential storage
  };
  return kOperations;
}

shell::Permissions main_window_permissions() {
  shell::Permissions p;
  p.window_label = "main";
  p.commands = {"expand_image_paths", "upload_image", "export_txt", "export_xlsx"};
  p.operations = shell_operations();
  // Changing the window (title, size, position, state, closing) is not in the list.
  p.allowed = {
      "app:version",  "dialog:open",  "dialog:save",  "dialog:message", "opener:open",
      "keystore:set", "keystore:get", "keystore:remove",
  };
  return p;
}

}  // namespace corvane::app
