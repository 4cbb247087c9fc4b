// File drops onto the web view: a text/uri-list drop target in the capture
// phase (ahead of WebKit's own), read asynchronously because a synchronous
// read on the UI thread stalls the X11 transfer. The page hears drag-enter,
// drag-over, drag-leave and drag-drop with the dropped paths.
#include <vector>

#include "shell/c_callback.h"
#include "shell/shell_state.h"
#include "shell/uri_list.h"

namespace corvane::shell {

namespace {

constexpr const char* kUriList = "text/uri-list";

// One drop on its way through the asynchronous steps: drop_cb creates it, read_cb and spliced_cb
// pass it on as a raw pointer, and finish_drop consumes it. The weak state lets a read outlast the
// shell without keeping it alive.
struct DropRead {
  std::weak_ptr<ShellState> state;
  GObjectPtr<GdkDrop> drop;
  GObjectPtr<GOutputStream> sink;
};

void finish_drop(std::unique_ptr<DropRead> read, const std::vector<std::string>& paths) noexcept {
  gdk_drop_finish(read->drop.get(), paths.empty() ? GdkDragAction(0) : GDK_ACTION_COPY);
  guard_callback([&] {
    if (auto state = read->state.lock()) {
      for (const std::string& path : paths) state->given_files.add(path);
      state->bridge.emit("drag-drop", nlohmann::json{{"paths", paths}});
    }
  });
}

void emit_event(gpointer state, const char* event) noexcept {
  guard_callback([&] { static_cast<ShellState*>(state)->bridge.emit(event, nlohmann::json::object()); });
}

void spliced_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DropRead> read(static_cast<DropRead*>(data));
  GError* raw = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw);
  GErrorPtr err(raw);
  std::vector<std::string> paths;
  // A list that could not be read is a drop of nothing.
  guard_callback(
      [&] {
        if (err) return;
        auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink.get());
        // A view into the sink's own buffer, valid only while read holds the sink. The paths are
        // therefore copied out before read is handed to finish_drop.
        const std::string_view text(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                    g_memory_output_stream_get_data_size(memory));
        for (const std::string& uri : parse_uri_list(text)) {
          auto file = adopt(g_file_new_for_uri(uri.c_str()));
          GCharPtr path(g_file_get_path(file.get()));
          if (path) paths.emplace_back(path.get());  // addresses with no local path are not files to upload
        }
      },
      [&](const std::string&) { paths.clear(); });
  finish_drop(std::move(read), paths);
}

void read_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<DropRead> read(static_cast<DropRead*>(data));
  GError* raw = nullptr;
  const char* mime = nullptr;
  auto stream = adopt(gdk_drop_read_finish(GDK_DROP(source), result, &mime, &raw));
  GErrorPtr err(raw);
  if (!stream) {
    finish_drop(std::move(read), {});
    return;
  }
  read->sink = adopt(g_memory_output_stream_new_resizable());
  GOutputStream* sink = read->sink.get();
  g_output_stream_splice_async(
      sink, stream.get(),
      GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, spliced_cb, read.release());
}

// Drags that offer no URI list, such as plain selected text, are declined, so this target leaves
// them alone.
gboolean accept_cb(GtkDropTargetAsync*, GdkDrop* drop, gpointer) {
  return gdk_content_formats_contain_mime_type(gdk_drop_get_formats(drop), kUriList);
}

GdkDragAction enter_cb(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
  emit_event(data, "drag-enter");
  return GDK_ACTION_COPY;
}

// Runs for each pointer movement over the view, so the page may get many drag-over events per
// drag; the coordinates are not passed on.
GdkDragAction motion_cb(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
  emit_event(data, "drag-over");
  return GDK_ACTION_COPY;
}

void leave_cb(GtkDropTargetAsync*, GdkDrop*, gpointer data) { emit_event(data, "drag-leave"); }

gboolean drop_cb(GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  gboolean accepted = FALSE;  // refused: GTK ends the drop itself
  guard_callback([&] {
    // The signal only lends the drop, so a reference is taken to keep it through the asynchronous
    // read.
    auto read = std::make_unique<DropRead>(DropRead{state.weak_from_this(), retain(drop), nullptr});
    const char* types[] = {kUriList, nullptr};
    gdk_drop_read_async(drop, types, G_PRIORITY_DEFAULT, state.cancellable.get(), read_cb, read.release());
    // Reached only once the read is under way; from then on read_cb is responsible for finishing
    // the drop.
    accepted = TRUE;
  });
  return accepted;
}

}  // namespace

std::vector<SignalConnection> add_drop_target(ShellState& state) {
  const char* types[] = {kUriList};
  GdkContentFormats* formats = gdk_content_formats_new(types, 1);
  GtkDropTargetAsync* target = gtk_drop_target_async_new(formats, GDK_ACTION_COPY);  // takes the formats
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  std::vector<SignalConnection> connections;
  connections.push_back(connect_signal(target, "accept", G_CALLBACK(accept_cb), &state));
  connections.push_back(connect_signal(target, "drag-enter", G_CALLBACK(enter_cb), &state));
  connections.push_back(connect_signal(target, "drag-motion", G_CALLBACK(motion_cb), &state));
  connections.push_back(connect_signal(target, "drag-leave", G_CALLBACK(leave_cb), &state));
  connections.push_back(connect_signal(target, "drop", G_CALLBACK(drop_cb), &state));
  gtk_widget_add_controller(GTK_WIDGET(state.view), GTK_EVENT_CONTROLLER(target));  // takes the controller
  return connections;
}

}  // namespace corvane::shell
