/*
 * Stores, reads and deletes secrets through libsecret's asynchronous password calls, finding each
 * entry by one "name" attribute under a fixed schema. Each operation moves the caller's callback
 * to the heap and passes it along as user data. The completion lambda takes it back, collects the
 * result and any GError, and answers with a value or a Failure. An exception on the way goes to
 * the second function given to guard_callback, which answers through the same callback.
 */
#include "shell/keystore.h"

#include <libsecret/secret.h>

#include <memory>

#include "shell/c_callback.h"
#include "shell/gobject_ptr.h"

namespace corvane::shell {

namespace {

const SecretSchema* schema() {
  // Static, so the pointer stays valid for calls that finish after the caller has returned. With
  // SECRET_SCHEMA_NONE the schema's name is part of every match: renaming it would hide the
  // entries already stored. The null name ends the attribute list.
  static const SecretSchema kSchema = {"com.corvane.uploader.Key",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

std::unique_ptr<GHashTable, HashTableUnref> attributes_for(const std::string& name) {
  // The table releases keys and values with g_free, so both must be heap copies, even the literal
  // "name".
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("name"), g_strdup(name.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(t);
}

// Takes a null error too: "read the key" without one gives "key store: cannot read the key:
// unknown error".
Failure describe(const char* what, GError* error) {
  return fail(ErrorKind::unavailable, std::string("key store: cannot ") + what + ": " +
                                          (error && error->message ? error->message : "unknown error"));
}

using ErrorDone = std::function<void(Status)>;

struct SecretFree {
  void operator()(gchar* s) const { secret_password_free(s); }  // wipes the copy libsecret made
};

// A callback that failed itself still answers, with what went wrong.
Failure callback_failure(const char* what, const std::string& reason) {
  return fail(ErrorKind::unavailable, std::string("key store: cannot ") + what + ": " + reason);
}

}  // namespace

void keystore_set(const std::string& label, const std::string& name, const std::string& secret,
                  GCancellable* cancellable, ErrorDone done) {
  auto attrs = attributes_for(name);
  // Only shown to people: the label is not among the attributes, so changing it does not affect
  // lookups. Storing again under the same name replaces the entry.
  const std::string item_label = label + ": " + name;
  secret_password_storev(
      schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, item_label.c_str(), secret.c_str(), cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Owned again from the first line, so the callback is freed on every way out.
        std::unique_ptr<ErrorDone> done(static_cast<ErrorDone*>(data));
        GError* raw = nullptr;
        const bool stored = secret_password_store_finish(result, &raw);
        GErrorPtr err(raw);
        // A callback that throws here can be called a second time, with the failure.
        guard_callback([&] { (*done)(stored ? corvane::done() : Status(describe("store the key", err.get()))); },
                       [&](const std::string& reason) { (*done)(callback_failure("store the key", reason)); });
      },
      new ErrorDone(std::move(done)));
}

void keystore_get(const std::string& name, GCancellable* cancellable, std::function<void(KeystoreLookup)> done) {
  using Done = std::function<void(KeystoreLookup)>;
  auto attrs = attributes_for(name);
  secret_password_lookupv(
      schema(), attrs.get(), cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* raw = nullptr;
        // Null means either no entry or a failed lookup; only the error tells them apart.
        std::unique_ptr<gchar, SecretFree> secret(secret_password_lookup_finish(result, &raw));
        GErrorPtr err(raw);
        guard_callback(
            [&] {
              // The error is checked first, or a failed read would pass for a missing entry.
              if (err) return (*done)(describe("read the key", err.get()));
              (*done)(secret ? std::optional<std::string>(secret.get()) : std::nullopt);
            },
            [&](const std::string& reason) { (*done)(callback_failure("read the key", reason)); });
      },
      new Done(std::move(done)));
}

void keystore_remove(const std::string& name, GCancellable* cancellable, ErrorDone done) {
  auto attrs = attributes_for(name);
  secret_password_clearv(
      schema(), attrs.get(), cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ErrorDone> done(static_cast<ErrorDone*>(data));
        GError* raw = nullptr;
        secret_password_clear_finish(result, &raw);  // false with no error: there was nothing to remove
        GErrorPtr err(raw);
        // Only the error decides, so removing an absent name answers with success.
        guard_callback([&] { (*done)(err ? Status(describe("remove the key", err.get())) : corvane::done()); },
                       [&](const std::string& reason) { (*done)(callback_failure("remove the key", reason)); });
      },
      new ErrorDone(std::move(done)));
}

}  // namespace corvane::shell
