/*
 * Computes SHA-256 as lowercase hex, either over a whole file read in 256 KiB blocks or from
 * chunks that arrive with their offsets. Both ways share one wrapper around an OpenSSL context,
 * which throws when OpenSSL fails. File errors come back as results instead.
 */
#include "upload/content_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "os/error_text.h"
#include "os/unique_fd.h"
#include "text/ascii.h"

namespace corvane::upload {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::bad_alloc();
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) throw std::bad_alloc();
  std::string out;
  out.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += text::kHexLower[digest[i] >> 4];
    out += text::kHexLower[digest[i] & 0xF];
  }
  return out;
}

void ContentHasher::feed(std::uint64_t offset, const char* data, std::size_t size) {
  // A chunk past a gap is ignored, as is one already hashed; an overlap adds its new tail. With
  // next_ at 100, offset 60 and size 70 skip 40 bytes, hash 30 and leave next_ at 130.
  if (offset > next_ || offset + size <= next_) return;
  const std::size_t skip = static_cast<std::size_t>(next_ - offset);
  sha_.update(data + skip, size - skip);
  next_ += size - skip;
}

std::optional<std::string> ContentHasher::digest() {
  if (next_ != size_) return std::nullopt;
  // Finalising ends the context, so the text is kept for later calls.
  if (digest_.empty()) digest_ = sha_.hex_digest();
  return digest_;
}

Result<std::string> hash_file(const std::string& path) {
  const auto failed = [](std::string why) { return fail(ErrorKind::local_file, std::move(why)); };
  // c_str() would end at the NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return failed("file name contained an unexpected NUL byte");
  // O_NONBLOCK keeps open from hanging on a FIFO without a writer; the S_ISREG test then refuses
  // it.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failed(os::error_message(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(os::error_message(errno));
  if (!S_ISREG(st.st_mode)) return failed("not a regular file");
  Sha256 sha;
  std::vector<char> buffer(std::size_t{256} * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(os::error_message(errno));
    }
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return sha.hex_digest();
}

}  // namespace corvane::upload
