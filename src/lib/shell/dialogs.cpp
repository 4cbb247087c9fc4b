#include "shell/dialogs.h"

#include "shell/c_callback.h"
#include "shell/gobject_ptr.h"

namespace corvane::shell {

namespace {

// Gives the chooser one selectable filter per entry, each passing all of its extensions. An empty
// list adds no filter, so the chooser then hides nothing by type.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Suffix matches are case-insensitive, so "JPG" passes the "jpg" filter.
    for (const std::string& ext : f.extensions) gtk_file_filter_add_suffix(filter, ext.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    // The chooser holds its own reference after the add; the one from gtk_file_filter_new would
    // leak if it were kept.
    g_object_unref(filter);
  }
}

// What a file dialog needs until its response: the owning reference to the chooser and the
// caller's callback, whose signature differs between open and save.
template <typename Done>
struct DialogCall {
  GtkFileChooserNative* native;
  Done done;
};

// Gives an empty string when GIO knows no local path for the file, as with some remote locations.
// Both file dialogs leave such a result out of their answer.
std::string path_of(GFile* file) {
  GCharPtr path(g_file_get_path(file));
  return path ? std::string(path.get()) : std::string();
}

}  // namespace

// The answer holds local paths only: choosing /a/x.png and a file without a local path reports
// just /a/x.png. Cancelling gives an empty vector, and so does a selection in which no file has a
// local path.
void show_open_dialog(GtkWindow* parent, const OpenOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // GTK does not keep a native chooser alive by itself, so this reference has to last until the
  // response arrives.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.empty() ? "Open" : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  add_filters(chooser, options.filters);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  using Call = DialogCall<std::function<void(std::vector<std::string>)>>;
  auto* call = new Call{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // Taking ownership first means the record is freed however the handler ends.
                     std::unique_ptr<Call> call(static_cast<Call*>(data));
                     // A selection that could not be collected answers as no selection.
                     guard_callback(
                         [&] {
                           std::vector<std::string> paths;
                           // Cancelling or closing skips the collection but still reaches done,
                           // with an empty list.
                           if (response == GTK_RESPONSE_ACCEPT) {
                             // The list and each item in it arrive as references we own, so both
                             // are adopted.
                             auto files = adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
                             const guint n = g_list_model_get_n_items(files.get());
                             for (guint i = 0; i < n; ++i) {
                               auto file = adopt(G_FILE(g_list_model_get_item(files.get(), i)));
                               std::string p = path_of(file.get());
                               if (!p.empty()) paths.push_back(std::move(p));
                             }
                           }
                           call->done(std::move(paths));
                         },
                         [&](const std::string&) { call->done({}); });
                     // Released only after the selection has been read from the dialog. The record
                     // is still alive here, as its unique_ptr goes at the end of the handler.
                     g_object_unref(call->native);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_save_dialog(GtkWindow* parent, const SaveOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.empty() ? "Save" : options.title.c_str(),
                                                             parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  add_filters(chooser, options.filters);
  if (!options.default_path.empty()) {
    GCharPtr base(g_path_get_basename(options.default_path.c_str()));
    // An absolute "/home/u/a.txt" opens the folder "/home/u" and proposes "a.txt". A bare "a.txt"
    // only proposes the name and leaves the folder to GTK.
    if (g_path_is_absolute(options.default_path.c_str())) {
      GCharPtr dir(g_path_get_dirname(options.default_path.c_str()));
      auto folder = adopt(g_file_new_for_path(dir.get()));
      gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
    }
    gtk_file_chooser_set_current_name(chooser, base.get());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  using Call = DialogCall<std::function<void(std::optional<std::string>)>>;
  auto* call = new Call{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Call> call(static_cast<Call*>(data));
                     // Every outcome answers: the path on accept, nullopt on cancel, on a file
                     // without a local path, or when collecting the choice fails.
                     guard_callback(
                         [&] {
                           std::optional<std::string> chosen;
                           if (response == GTK_RESPONSE_ACCEPT) {
                             auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                             if (file) {
                               std::string p = path_of(file.get());
                               if (!p.empty()) chosen = std::move(p);
                             }
                           }
                           call->done(std::move(chosen));
                         },
                         [&](const std::string&) { call->done(std::nullopt); });
                     g_object_unref(call->native);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_message_dialog(GtkWindow* parent, const std::string& message, const std::string& title,
                         const std::string& kind, std::function<void()> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  if (kind == "error") type = GTK_MESSAGE_ERROR;
  // Markup off: the message is shown as the text it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* call = new std::function<void()>(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
        auto* fn = static_cast<std::function<void()>*>(data);
        if (*fn) {
          auto once = std::move(*fn);
          *fn = nullptr;
          guard_callback(once);
        }
        gtk_window_destroy(GTK_WINDOW(d));
      }),
      call,
      [](gpointer data, GClosure*) {
        // Destroyed with the dialog: a dialog closed without a response still answers.
        auto* fn = static_cast<std::function<void()>*>(data);
        if (*fn) guard_callback(*fn);
        delete fn;
      },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace corvane::shell
