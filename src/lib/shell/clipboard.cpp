// clipboard:read: what the clipboard holds, as the page can use it. Copied
// files and text naming files become paths; an image becomes a PNG file in the
// private pasted folder (encoded off the UI thread). The page never sees bytes.
#include <glib/gstdio.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "shell/c_callback.h"
#include "shell/pasted_files.h"
#include "shell/shell_state.h"
#include "shell/uri_list.h"

namespace corvane::shell {
namespace {

using calls::Reply;
using nlohmann::json;

constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";

// Also the answer when GTK cannot deliver the offered content, so the page sees an empty clipboard
// and not an error.
Reply none() { return Reply::success(R"({"kind":"none"})"); }

// An answer of kind "files" has at least one path; an empty list is answered as nothing.
Reply files(const std::vector<std::string>& paths) {
  if (paths.empty()) return none();
  return Reply::success(to_json_text(json{{"kind", "files"}, {"paths", paths}}));
}

// A URI list, or a file manager's copied files ("copy" or "cut", then one URI a line): the local paths in it.
std::vector<std::string> paths_of_uri_text(std::string_view text, bool gnome) {
  if (gnome) {
    const std::size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  std::vector<std::string> paths;
  for (const std::string& uri : parse_uri_list(text)) {
    auto file = adopt(g_file_new_for_uri(uri.c_str()));
    GCharPtr path(g_file_get_path(file.get()));
    // A URI with no local path is skipped and the others are kept, unlike in paths_of_text, where
    // one unusable line rejects the whole text.
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

// Blanks inside the line stay, as file names may have them, and the "\r" of a CRLF ending goes: "
// /a b\r" gives "/a b".
std::string trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
}

// Text that is nothing but file:// addresses or absolute paths of things that exist, one a line.
std::vector<std::string> paths_of_text(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  // The position may equal the size, for an empty last line: "/a\n" is read as "/a" at 0 and "" at
  // 3, then the position becomes 4 and the loop ends.
  while (at <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, nl - at));
    at = nl + 1;
    if (line.empty()) continue;
    std::string path;
    if (line.rfind("file://", 0) == 0) {
      GCharPtr host;
      char* raw_host = nullptr;
      GCharPtr local(g_filename_from_uri(line.c_str(), &raw_host, nullptr));
      host.reset(raw_host);
      // A file address may name a host. Its path would mean another file on this machine, so a
      // host other than localhost rejects the text.
      if (!local || (host && std::string_view(host.get()) != "localhost")) return {};
      path = local.get();
    } else if (line.front() == '/') {
      path = line;
    } else {
      // One line of ordinary prose makes the whole text no file list, even when other lines are
      // valid paths.
      return {};
    }
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return {};
    paths.push_back(std::move(path));
  }
  return paths;
}

// One clipboard read in progress, passed as the data of each asynchronous call. The callback that
// receives it takes it into a unique_ptr, so it is freed however that step ends, unless it is
// released to the next one.
struct Read {
  Respond respond;
  std::string folder;
  bool gnome = false;
  GObjectPtr<GOutputStream> sink;
};

// Last step for URI lists: the whole text is in memory now. After an error, the part already
// copied is not used.
void uri_text_spliced_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* raw = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw);
  GErrorPtr err(raw);
  guard_callback(
      [&] {
        if (err) return read->respond(none());
        // The buffer belongs to the sink and has no terminating NUL, so it is read by its length
        // while the sink is still held.
        auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink.get());
        const std::string_view text(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                    g_memory_output_stream_get_data_size(memory));
        read->respond(files(paths_of_uri_text(text, read->gnome)));
      },
      [&](const std::string& reason) { read->respond(Reply::failure("could not read the clipboard: " + reason)); });
}

void uri_stream_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* raw = nullptr;
  const char* mime = nullptr;
  auto stream = adopt(gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, &mime, &raw));
  GErrorPtr err(raw);
  guard_callback(
      [&] {
        if (!stream) return read->respond(none());
        // Two types were asked for, and the one delivered decides whether the first line is an
        // action. It is noted here because the next callback is not told the type.
        read->gnome = mime && std::string_view(mime) == kGnomeCopiedFiles;
        read->sink = adopt(g_memory_output_stream_new_resizable());
        GOutputStream* sink = read->sink.get();
        // The splice reports from a later turn of the main loop, so the read can be released after
        // the call. Once released it is empty here, and the error handler below could no longer
        // respond through it: nothing that throws may follow.
        g_output_stream_splice_async(
            sink, stream.get(),
            GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
            G_PRIORITY_DEFAULT, nullptr, uri_text_spliced_cb, read.get());
        static_cast<void>(read.release());  // owned by the callback from here on
      },
      [&](const std::string& reason) { read->respond(Reply::failure("could not read the clipboard: " + reason)); });
}

// The text itself is not sent to the page: text that is not a list of existing paths gives an
// empty list, answered the same way as no text.
void text_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GCharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr));
  guard_callback(
      [&] { read->respond(text ? files(paths_of_text(text.get())) : none()); },
      [&](const std::string& reason) { read->respond(Reply::failure("could not read the clipboard: " + reason)); });
}

// Encoding a screenshot as PNG takes long enough to stutter the window, so it runs on a worker.
struct Encode {
  GObjectPtr<GdkTexture> texture;
  std::string folder;
  // Starts as a failure, so a job that never got to write is reported as an error and not as an
  // image.
  Result<std::string> written = fail(ErrorKind::internal, "cannot write a pasted image: not encoded");
  std::uint64_t size = 0;  // of the file written: the page counts it in a batch's total
};

// Runs on a worker thread and touches nothing but its job. The main loop reads the job after this
// function returns, which completes the task, so no lock is needed. Exceptions are turned into the
// job's failure here, as they must not reach GLib's frames.
void encode_in_thread(GTask*, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Encode*>(data);
  try {
    GBytes* png = gdk_texture_save_to_png_bytes(job->texture.get());
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
    job->written = write_pasted_image(job->folder, std::string_view(bytes, size), std::time(nullptr));
    job->size = size;
    g_bytes_unref(png);
  } catch (...) {
    job->written = fail(ErrorKind::internal, "cannot write a pasted image: out of memory");
  }
}

void texture_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* raw = nullptr;
  auto texture = adopt(gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, &raw));
  GErrorPtr err(raw);
  guard_callback(
      [&] {
        if (!texture) return read->respond(none());
        // The job takes over the texture and a copy of the folder name, so the worker needs
        // neither the read nor the shell.
        auto* job = new Encode{std::move(texture), read->folder};
        GTask* task = g_task_new(
            nullptr, nullptr,
            [](GObject*, GAsyncResult* res, gpointer data) {
              // Back in the main loop, where the page is answered. The task still owns the job
              // here and frees it with itself.
              std::unique_ptr<Read> read(static_cast<Read*>(data));
              auto* job = static_cast<Encode*>(g_task_get_task_data(G_TASK(res)));
              guard_callback([&] {
                if (!job->written) return read->respond(Reply::failure(job->written.error().text));
                read->respond(Reply::success(
                    to_json_text(json{{"kind", "image"}, {"path", *job->written}, {"size", job->size}})));
              });
            },
            read.get());
        // The task carries the read to its callback now. The steps below must not throw, as the
        // error handler would find the read empty.
        static_cast<void>(read.release());  // owned by the callback from here on
        g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Encode*>(p); });
        g_task_run_in_thread(task, encode_in_thread);
        // The running task holds its own reference until its callback has run; this drops ours.
        g_object_unref(task);
      },
      [&](const std::string& reason) { read->respond(Reply::failure("could not read the clipboard: " + reason)); });
}

}  // namespace

// Picks one format and starts one read for it, in the order files, image, text: a clipboard
// offering both a picture and a string is read as the picture. The answer comes later through the
// callbacks, or at once when there is no window or no usable format.
void read_clipboard(ShellState& s, Respond respond) {
  if (!s.window) return respond(Reply::failure("clipboard:read is not available"));
  GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(s.window));
  // What the clipboard offers, with the types GTK can turn those formats into.
  GdkContentFormats* offered =
      gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(gdk_clipboard_get_formats(clipboard)));
  const bool has_files = gdk_content_formats_contain_mime_type(offered, kGnomeCopiedFiles) ||
                         gdk_content_formats_contain_mime_type(offered, kUriList);
  const bool has_image = gdk_content_formats_contain_gtype(offered, GDK_TYPE_TEXTURE);
  const bool has_text = gdk_content_formats_contain_gtype(offered, G_TYPE_STRING);
  gdk_content_formats_unref(offered);

  // Takes a copy of the folder, so the callbacks need no reference to the shell, which may be gone
  // when they run.
  auto read = std::make_unique<Read>(Read{std::move(respond), s.pasted_dir, false, nullptr});
  if (has_files) {
    // The file manager's own list first: it says copy or cut, the URI list does not.
    const char* types[] = {kGnomeCopiedFiles, kUriList, nullptr};
    // The callback takes the released read back, also when the shell's cancellable ends the
    // operation; that arrives as an error and is answered as an empty clipboard.
    gdk_clipboard_read_async(clipboard, types, G_PRIORITY_DEFAULT, s.cancellable.get(), uri_stream_cb, read.release());
  } else if (has_image) {
    gdk_clipboard_read_texture_async(clipboard, s.cancellable.get(), texture_cb, read.release());
  } else if (has_text) {
    gdk_clipboard_read_text_async(clipboard, s.cancellable.get(), text_cb, read.release());
  } else {
    read->respond(none());
  }
}

void sweep_pasted(const std::string& folder) {
  // No callback: the sweep runs in the background and its outcome is not reported.
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  // The worker may start after the caller's string is gone, so the task owns a copy and deletes it
  // when it is freed.
  g_task_set_task_data(task, new std::string(folder), [](gpointer p) { delete static_cast<std::string*>(p); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    constexpr std::chrono::hours kPastedLifetime{24};
    remove_stale_pasted(*static_cast<std::string*>(data), kPastedLifetime, std::time(nullptr));
  });
  g_object_unref(task);
}

}  // namespace corvane::shell
