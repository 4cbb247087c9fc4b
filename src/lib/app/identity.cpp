/*
 * Fills in the application's fixed identity and the settings of its single window.
 */
#include "app/identity.h"

#include <corvane/build_settings.h>

namespace corvane::app {

shell::Identity application_identity() {
  shell::Identity id;
  id.product_name = "Corvane Uploader";
  id.version = build::kVersion;
  // Also the bus name a launch looks for and the name of the data folder, so a changed value would
  // no longer find existing data.
  id.identifier = "com.corvane.uploader";
  return id;
}

shell::WindowDescription main_window() {
  shell::WindowDescription w;
  w.label = "main";
  w.title = "Corvane Uploader";
  w.page = "index.html";
  w.width = 1080;
  w.height = 700;
  w.resizable = true;
  w.decorated = true;
  w.file_drop = true;
  w.private_browsing = false;
  return w;
}

}  // namespace corvane::app
