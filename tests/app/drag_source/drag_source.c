/* A window that drags the file URIs given as arguments (text/uri-list), so a
 * test can make a real X11 drop on the application with xdotool. */
#include <gtk/gtk.h>
#include <string.h>

/* Filled in main before the main loop starts and freed after it ends, so prepare_cb can read it
   during any drag. */
static GString *uri_list;

static GdkContentProvider *prepare_cb(GtkDragSource *source G_GNUC_UNUSED, double x G_GNUC_UNUSED,
                                      double y G_GNUC_UNUSED, gpointer data G_GNUC_UNUSED) {
  /* g_bytes_new copies the text, so uri_list stays intact for further drags; the provider holds
     its own reference to the bytes. */
  GBytes *bytes = g_bytes_new(uri_list->str, uri_list->len);
  GdkContentProvider *provider = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
  g_bytes_unref(bytes);
  return provider;
}

static void activate_cb(GtkApplication *app, gpointer data G_GNUC_UNUSED) {
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "corvane-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget *label = gtk_label_new("drag me");
  gtk_widget_set_size_request(label, 200, 200);
  GtkDragSource *source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(prepare_cb), NULL);
  /* The label takes ownership of the controller, so source is not unreferenced here. */
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  uri_list = g_string_new(NULL);
  for (int i = 1; i < argc; i++) {
    GFile *file = g_file_new_for_path(argv[i]);
    char *uri = g_file_get_uri(file);
    g_string_append_printf(uri_list, "%s\r\n", uri);
    g_free(uri);
    g_object_unref(file);
  }
  GtkApplication *app = gtk_application_new("com.corvane.tests.DragSource", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate_cb), NULL);
  /* Passing 1 instead of argc hides the file arguments from GApplication, which would otherwise
     refuse to open them and never emit "activate". */
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  g_string_free(uri_list, TRUE);
  return status;
}
