// The process's memory allowance: how it is sized from the system's texts,
// how reservations are held and waited for, and what conversions answer and
// do within an allowance that is small beside their plans.
#include "commands/memory_allowance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/batch_process_images_internal.hpp"
#include "commands/conversion_memory.hpp"
#include "commands/messages.hpp"
#include "commands/process_image.hpp"
#include "support/address_space.hpp"
#include "support/decoding.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace glimbra::commands {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kKiB = 1024;

TEST(MemoryLimits, ReadsTheSystemsTexts) {
  const std::string meminfo = "MemTotal:       24587020 kB\nMemFree:        19000000 kB\n"
                              "MemAvailable:   21943212 kB\nBuffers:          123 kB\n";
  EXPECT_EQ(kib_field(meminfo, "MemAvailable"), 21943212 * kKiB);
  EXPECT_EQ(kib_field(meminfo, "MemTotal"), 24587020 * kKiB);
  EXPECT_EQ(kib_field(meminfo, "Mem"), std::nullopt);  // a prefix of a name is not the name
  EXPECT_EQ(kib_field(meminfo, "SwapTotal"), std::nullopt);
  const std::string status = "Name:\tglimbra\nVmPeak:\t   90000 kB\nVmSize:\t   79696 kB\nVmData:\t   66072 kB\n";
  EXPECT_EQ(kib_field(status, "VmSize"), 79696 * kKiB);
  EXPECT_EQ(kib_field(status, "VmData"), 66072 * kKiB);
  EXPECT_EQ(kib_field("VmSize:\t   lots kB\n", "VmSize"), std::nullopt);

  EXPECT_EQ(cgroup_value("max\n"), std::nullopt);
  EXPECT_EQ(cgroup_value("2147483648\n"), 2147483648u);
  EXPECT_EQ(cgroup_value("9223372036854771712"), 9223372036854771712u);  // v1's "no limit"
  EXPECT_EQ(cgroup_value(""), std::nullopt);
  EXPECT_EQ(cgroup_value("12a\n"), std::nullopt);
  EXPECT_EQ(cgroup_value("-1\n"), std::nullopt);

  const std::string stat = "anon 1000\nfile 800000\nactive_file 500000\ninactive_file 300000\n";
  EXPECT_EQ(stat_field(stat, "inactive_file"), 300000u);
  EXPECT_EQ(stat_field(stat, "file"), 800000u);
  EXPECT_EQ(stat_field(stat, "total_inactive_file"), std::nullopt);

  struct Case {
    const char* text;
    std::optional<std::string> unified, memory;
  };
  const Case cases[] = {
      {"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope", std::nullopt},
      {"0::/\n", "/", std::nullopt},
      // cgroup v1 beside the unified hierarchy; a controller list, a path
      // with a colon in it.
      {"9:name=systemd:/\n4:memory:/process_api/501cf7\n3:cpu,cpuacct:/\n0::/\n", "/", "/process_api/501cf7"},
      {"5:cpuset,memory:/a:b\n", std::nullopt, "/a:b"},
      {"4:memorysaver:/x\nnot a line\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const CgroupPaths paths = cgroup_paths(c.text);
    EXPECT_EQ(paths.unified, c.unified) << c.text;
    EXPECT_EQ(paths.memory, c.memory) << c.text;
  }
}

TEST(MemoryLimits, TheAllowanceIsTheLeastRoomLeft) {
  EXPECT_EQ(room_under(128 * kMiB, 80 * kMiB, 18 * kMiB), 30 * kMiB);
  EXPECT_EQ(room_under(128 * kMiB, 120 * kMiB, 18 * kMiB), 0u);
  EXPECT_EQ(room_under(128 * kMiB, 130 * kMiB, 0), 0u);
  // The group's inactive file pages do not count as used.
  EXPECT_EQ(cgroup_room(1024 * kMiB, 900 * kMiB, 400 * kMiB), 524 * kMiB);
  EXPECT_EQ(cgroup_room(1024 * kMiB, 100 * kMiB, 400 * kMiB), 1024 * kMiB);
  EXPECT_EQ(cgroup_room(1024 * kMiB, 2048 * kMiB, 0), 0u);

  EXPECT_EQ(allowance_from({}), UINT64_MAX);
  EXPECT_EQ(allowance_from({.available = 20 * kMiB}), 20 * kMiB);
  EXPECT_EQ(allowance_from({.address_space = 30 * kMiB, .cgroup = 500 * kMiB, .available = 20 * kMiB}), 20 * kMiB);
  EXPECT_EQ(allowance_from({.address_space = 30 * kMiB, .data = 0, .available = 20 * kMiB}), 0u);

  // What the system says here: with no limit of ours, no more than the
  // memory that is available.
  const MemoryLimits now = read_memory_limits();
  ASSERT_TRUE(now.available);
  EXPECT_LE(allowance_from(now), *now.available);
}

TEST(MemoryAllowance, HoldsWaitsAndGivesBack) {
  MemoryAllowance allowance(100);
  EXPECT_FALSE(allowance.reserve(101));  // never fits: no wait
  {
    auto first = allowance.reserve(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->grow_to(110));  // beyond what is free: refused at once
    EXPECT_TRUE(first->grow_to(90));
    EXPECT_EQ(allowance.unreserved(), 10u);
    first->shrink_to(30);
    EXPECT_EQ(allowance.unreserved(), 70u);
  }
  EXPECT_EQ(allowance.unreserved(), 100u);
  EXPECT_EQ(allowance.most_reserved(), 90u);

  // A plan that does not fit yet gets its memory once the holder gives it
  // back, never before.
  std::mutex order_lock;
  std::vector<std::string> order;
  auto held = allowance.reserve(100);
  std::thread waiter([&] {
    auto got = allowance.reserve(80);
    std::lock_guard guard(order_lock);
    order.push_back(got ? "reserved" : "refused");
  });
  while (allowance.waiting() == 0) std::this_thread::yield();
  {
    std::lock_guard guard(order_lock);
    order.push_back("given back");
    held.reset();
  }
  waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"given back", "reserved"}));
  EXPECT_EQ(allowance.unreserved(), 100u);
}

// --- Conversions within an allowance ----------------------------------------

// A 3 × 2 RGBA picture of 16-bit samples, 8 bytes a pixel.
Bytes small_rgba16_png() { return testing::png_by_libpng({3, 2, 6, 16, Bytes(48, 0x7F)}); }

// An RLE8 BMP of 134217728 × 1 whose bitmap ends at once: 64 bytes for
// 402 MB of samples.
Bytes long_rle8_bmp() {
  testing::ByteBuilder b;
  b.text("BM").le32(64).le32(0).le32(62);
  b.le32(40).le32(134'217'728).le32(1).le16(1).le16(8).le32(1).le32(2).le32(0).le32(0).le32(2).le32(0);
  b.le32(0).le32(0x00FFFFFF);
  b.u8(0).u8(1);  // end of bitmap
  return b.data;
}

TEST(ConversionMemory, APlanLargerThanTheAllowanceAnswersItsStepsTextAtOnce) {
  TempDir dir;
  const std::string out = dir.file("out");
  fs::create_directories(out);
  write_file(dir.file("rgba16.png"), small_rgba16_png());
  write_file(dir.file("long.bmp"), long_rle8_bmp());
  write_file(dir.file("grey.png"), testing::png_by_libpng({2, 2, 0, 8, Bytes(4, 90)}));
  Bytes cut = small_rgba16_png();
  cut.resize(40);  // the header, and the pixel data cut short
  write_file(dir.file("cut.png"), cut);

  struct Case {
    std::string file;
    std::string mode;
    std::optional<std::uint32_t> width, height;
    std::string format;
    std::string text;
  };
  const std::string decoding = std::string(messages::kDecodeFailed);
  const Case cases[] = {
      // A result of 1 × 2147483647 pixels of 8 bytes (16 GiB).
      {"rgba16.png", "cover", 1, 2147483647, "png", std::string(messages::kResizeOutOfMemory)},
      {"rgba16.png", "proportional", 40000, 40000, "webp", std::string(messages::kWebPSaveFailed)},
      {"rgba16.png", "proportional", 20000, 20000, "png", std::string(messages::kResizeOutOfMemory)},
      // The picture the decoder makes is the decode's own.
      {"long.bmp", "none", {}, {}, "png", decoding + "long.bmp"},
      {"long.bmp", "cover", 1, 1, "webp", decoding + "long.bmp"},
      // Each writer's buffers for a 5000 × 5000 grey result (25 MB), which
      // the resize alone would fit.
      {"grey.png", "proportional", 5000, 5000, "png", std::string(messages::kPngSaveFailed)},
      {"grey.png", "proportional", 5000, 5000, "jpg", std::string(messages::kJpegSaveFailed)},
      {"grey.png", "proportional", 5000, 5000, "webp", std::string(messages::kWebPSaveFailed)},
      // The texts of earlier steps still outrank the memory's.
      {"cut.png", "cover", 1, 2147483647, "png", decoding + "cut.png"},
      {"rgba16.png", "Cover", 1, 2147483647, "png", std::string(messages::kInvalidResizeMode)},
      {"rgba16.png", "cover", 1, 2147483647, "gif", std::string(messages::kUnsupportedFormat)},
  };
  for (const auto& c : cases) {
    std::string answer;
    // In a child that may not even try for such memory: a conversion that
    // allocated what its plan needs would end it.
    const int code = testing::run_with_small_address_space([&] {
      MemoryAllowance allowance(48 * kMiB);
      const ConversionResult result = process_image_within(
          {c.width, c.height, c.format, dir.file(c.file), out, 80, c.mode}, allowance);
      write_file(dir.file("answer"), result.text);
      return allowance.unreserved() == allowance.size() ? 0 : 1;
    });
    const Bytes text = testing::read_file(dir.file("answer"));
    EXPECT_EQ(code, 0) << c.file << " " << c.mode << " " << c.format;
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.file << " " << c.mode << " " << c.format;
  }
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(ConversionMemory, FolderWorkersWaitForTheirShareRatherThanFail) {
  TempDir root;
  fs::create_directories(root.file("in"));
  fs::create_directories(root.file("out"));
  for (int i = 0; i < 6; ++i) {
    write_file(root.file("in/p" + std::to_string(i) + ".png"),
               testing::png_by_libpng({512, 512, 2, 8, Bytes(512 * 512 * 3, static_cast<std::uint8_t>(i * 40))}));
  }
  const BatchProcessImagesArgs request{std::nullopt, std::nullopt, "png", root.file("in"), root.file("out"),
                                       80, "none"};
  // What one conversion plans, alone.
  MemoryAllowance roomy(std::uint64_t{1} << 40);
  const ConversionResult alone = process_image_within(entry_args(request, root.file("in/p0.png")), roomy);
  ASSERT_TRUE(alone.success) << alone.text;
  const std::uint64_t plan = roomy.most_reserved();
  ASSERT_GT(plan, 0u);

  // Room for one at a time, and four workers.
  MemoryAllowance allowance(plan * 3 / 2);
  WorkerPool pool(4);
  const auto answer = internal::run_batch(
      pool, [&](ProcessImageArgs args) { return process_image_within(std::move(args), allowance); }, request);
  EXPECT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.texts.size(), 6u);
  EXPECT_LE(allowance.most_reserved(), allowance.size());
  EXPECT_EQ(allowance.unreserved(), allowance.size());
}

TEST(ConversionMemory, ADecoderThatChargesPastItsPlanWaitsForItRatherThanFail) {
  // A progressive JPEG's coefficients are charged as the library makes them,
  // past the slack the plan gives the decoder (about 256 rows).
  TempDir dir;
  const std::uint32_t side = 1024;
  Bytes rgb(std::size_t{side} * side * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 % 251);
  write_file(dir.file("p.jpg"), testing::jpeg_by_libjpeg(side, side, 3, rgb, 90, /*progressive=*/true));
  const ProcessImageArgs args{100, 100, "webp", dir.file("p.jpg"), dir.path().string(), 80, "proportional"};

  // What the conversion plans when the header is read, before the library
  // charges anything.
  MemoryAllowance allowance(std::uint64_t{1} << 30);
  std::uint64_t planned = 0;
  {
    ConversionMemory memory(allowance, args, imaging::SourceFormat::Jpeg);
    ASSERT_TRUE(memory.picture(side, side, imaging::SampleLayout::Rgb8, std::uint64_t{side} * side * 3));
    planned = memory.reserved();
  }
  // Others hold all but that: the plan fits, the coefficients do not.
  auto others = allowance.reserve(allowance.size() - planned);
  ASSERT_TRUE(others);
  std::atomic<bool> done{false};
  ConversionResult result;
  std::thread conversion([&] {
    result = process_image_within(args, allowance);
    done = true;
  });
  bool waited = false;
  while (!done) {
    if (allowance.waiting() > 0) {
      waited = true;
      others.reset();
    }
    std::this_thread::yield();
  }
  conversion.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(result.success) << result.text;
  EXPECT_EQ(allowance.unreserved(), allowance.size());
}

}  // namespace
}  // namespace glimbra::commands
