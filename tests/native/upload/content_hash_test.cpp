#include "upload/content_hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "upload/multipart_body.h"

namespace corvane::upload {
namespace {

std::string sha256_of(const std::string& data, std::size_t piece) {
  Sha256 sha;
  for (std::size_t at = 0; at < data.size(); at += piece)
    sha.update(data.data() + at, std::min(piece, data.size() - at));
  return sha.hex_digest();
}

// FIPS 180-2 test vectors, fed whole and in awkward pieces (across the 64-byte blocks and the padding's edge).
TEST(Sha256, KnownVectorsInAnyPieces) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65}, std::size_t{1} << 20}) {
      EXPECT_EQ(sha256_of(c.data, piece), c.digest) << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

// The body sent once, then again from the start as after a redirect: the hash is the file's, once.
TEST(ContentHasher, BodyReadTwiceGivesTheFilesHash) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corvane-hash-" + std::to_string(getpid()));
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  std::ofstream(path, std::ios::binary) << bytes;
  auto hasher = std::make_shared<ContentHasher>();
  auto opened = UploadBody::open(path.string(), make_layout("b", "k", "f.png", std::nullopt), hasher);
  ASSERT_TRUE(opened);
  UploadBody& body = *opened;
  char buffer[16384];
  // A read that fails ends the test, as reading past a failure would.
  const auto next = [&](std::size_t room) -> std::size_t {
    auto got = body.read(buffer, room);
    if (!got) throw std::runtime_error(got.error().text);
    return *got;
  };
  // Half the body, back to the start, then all of it.
  std::uint64_t read = 0;
  while (read < body.size() / 2) read += next(sizeof buffer);
  EXPECT_FALSE(hasher->digest());
  ASSERT_TRUE(body.seek(0));
  while (next(1000) > 0) {
  }
  const std::optional<std::string> digest = hasher->digest();
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_of(bytes, bytes.size()));
  const auto hashed = hash_file(path.string());
  ASSERT_TRUE(hashed);
  EXPECT_EQ(*hashed, digest);
  std::filesystem::remove(path);
  const auto missing = hash_file(path.string());
  EXPECT_FALSE(missing);
  EXPECT_FALSE(error_of(missing).value_or("").empty());
}

// Pieces that skip ahead leave a gap, so no hash is claimed for bytes never seen.
TEST(ContentHasher, AGapGivesNoHash) {
  ContentHasher h;
  h.expect(10);
  h.feed(0, "abcd", 4);
  h.feed(6, "ghij", 4);
  EXPECT_FALSE(h.digest());
  h.feed(2, "cdef", 4);  // overlaps what came, then continues the run
  h.feed(6, "ghij", 4);
  EXPECT_EQ(h.digest(), sha256_of("abcdefghij", 3));
}

}  // namespace
}  // namespace corvane::upload
