// The output file's own pieces: the in-memory sink the encoders write into,
// and the shape of the temporary names that folder runs pass over. How files
// are replaced is tested through write_output_image (tests/commands).
#include "imaging/output_file.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::imaging {
namespace {

namespace fs = std::filesystem;
using glimbra::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

const Bytes kNew(500, 0x2A);

OutputWrite put(const std::string& path, const Bytes& bytes = kNew) {
  return write_output_file(path, bytes.data(), bytes.size());
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, TemporaryNames) {
  // A writer killed between making its temporary and renaming it: here by the
  // file size limit at its first write.
  TempDir dir;
  const int status = testing::run_in_child([&] {
    const rlimit limit{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    put(dir.file("foto.png"));
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().starts_with(".glimbra-foto.png.")) << left.front();
  EXPECT_TRUE(is_temporary_output_name(left.front())) << left.front();

  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".glimbra-foto.png.4242-1f03a9c0e5-0.tmp", true},
      {".glimbra-a.b.c.webp.1-0-15.tmp", true},
      {".glimbra-.1-a-0.tmp", true},
      {".glimbra-notas.tmp", false},
      {".glimbra-foto.png.4242-1F03-0.tmp", false},
      {".glimbra-foto.png.4242-1f03.tmp", false},
      {".glimbra-foto.png.x-1f03-0.tmp", false},
      {"glimbra-foto.png.4242-1f03-0.tmp", false},
      {".glimbra-foto.png.4242-1f03-0.tmp.png", false},
      {"foto.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_output_name(c.name), c.temporary) << c.name;
}

TEST(EncodedBytes, CollectsEveryPieceInOrder) {
  EncodedBytes bytes;
  Bytes expected;
  for (std::size_t size : {0u, 8u, 13u, 65536u, 1u, 20u << 20, 4u, 70000u}) {
    Bytes piece(size);
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>(expected.size() + i);
    ASSERT_TRUE(bytes.write(piece.data(), piece.size()));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data()));
}

}  // namespace
}  // namespace glimbra::imaging
