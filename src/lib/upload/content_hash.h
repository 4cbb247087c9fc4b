// The content hash the history keeps of each upload: SHA-256 of the file's bytes
// as lowercase hex, fed piece by piece as the body is sent, or of a whole file
// read on its own (to know before an upload whether the content went up already).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "result/result.h"

struct evp_md_ctx_st;

namespace corvane::upload {

// OpenSSL's SHA-256 (the libcrypto curl already loads): it uses the processor's SHA instructions,
// so hashing keeps pace with a fast host on the one network thread.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  // The digest as 64 lowercase hex digits; the object is spent after it.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Hashes the bytes of a file as the body reads them. Only bytes that continue
// the run from the file's start count, so a body sent again after a redirect
// (or read twice at one place) still gives the hash of the file once.
class ContentHasher {
 public:
  // The file's size as the body opened it.
  void expect(std::uint64_t file_size) { size_ = file_size; }
  void feed(std::uint64_t offset, const char* data, std::size_t size);
  // The hash once every byte of the file was fed; nothing before.
  std::optional<std::string> digest();

 private:
  Sha256 sha_;
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;
  std::string digest_;
};

// The hash of the whole file at `path`; when it cannot be read, why.
Result<std::string> hash_file(const std::string& path);

}  // namespace corvane::upload
