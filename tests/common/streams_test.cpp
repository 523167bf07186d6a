/*
 * Tests the stream classes from bigstreams.h: a file stream that splits its bytes over numbered
 * volume files, a buffered reader layered over another stream, a read-only window over shared
 * memory, and a file window read by several threads at once. The TempDir fixture gives each test
 * its own scratch folder and removes it afterwards. All data comes from Pattern, so a byte that is
 * misplaced, doubled or missing shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "common/bigstreams.h"
#include "common/header.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process id and the test name, so concurrent test programs and
// different tests never share a folder. Calling remove_all before create_directories clears
// anything a crashed earlier run left behind.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vell_streams_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Adding i / 251 keeps the bytes from repeating every 256 positions. For example, i = 0 gives 0,
// while i = 256 gives (1792 + 1) mod 256 = 1.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

using LargeFileStream = TempDir;

// With a volume size of 1000, 2500 bytes end up as game.dat, game.001 and game.002, holding 1000,
// 1000 and 500 bytes. The expected file sizes show that the first volume keeps the given name and
// later volumes replace the extension with a number.
TEST_F(LargeFileStream, VolumesSplitAndJoin) {
  const auto data = Pattern(2500);
  // A stale later volume must disappear when the file is created again.
  { TFileStream stale(Path("game.009"), TFileStream::fmCreate); }
  {
    // game.009 lies far beyond the three volumes that will be written. Creating the stream is
    // still expected to delete it, so no stale volume from an older, larger file survives.
    TLargeFileStream s(Path("game.dat"), TLargeFileStream::fmCreate, 1000);
    EXPECT_FALSE(fs::exists(Path("game.009")));
    s.WriteBuffer(data.data(), 700);
    // After the first write the position is 700. This write puts 300 bytes into game.dat, 1000
    // into game.001 and the last 500 into game.002.
    s.WriteBuffer(data.data() + 700, 1800);  // crosses two volume boundaries
    EXPECT_EQ(s.VolumeCount(), 3);
    EXPECT_EQ(s.Size(), 2500);
  }
  EXPECT_EQ(fs::file_size(Path("game.dat")), 1000u);
  EXPECT_EQ(fs::file_size(Path("game.001")), 1000u);
  EXPECT_EQ(fs::file_size(Path("game.002")), 500u);

  TLargeFileStream r(Path("game.dat"), TLargeFileStream::fmOpenRead, 1000);
  EXPECT_EQ(r.Size(), 2500);
  std::vector<uint8_t> back(2500);
  r.SetPosition(0);
  r.ReadBuffer(back.data(), 2500);
  EXPECT_EQ(back, data);
  uint8_t b[4];
  // Offset 998 takes the last two bytes of game.dat and the first two of game.001. ReadAt must
  // join them in order.
  EXPECT_EQ(r.ReadAt(998, b, 4), 4);  // a read across a boundary
  EXPECT_EQ(0, std::memcmp(b, data.data() + 998, 4));
  // Only one byte lies between offset 2499 and the end at 2500, so ReadAt returns a short count
  // instead of failing.
  EXPECT_EQ(r.ReadAt(2499, b, 4), 1);

  // Reading stops at the first missing volume.
  fs::remove(Path("game.001"));
  // With game.001 deleted, game.002 is ignored even though it still exists, so only the first 1000
  // bytes are visible.
  TLargeFileStream cut(Path("game.dat"), TLargeFileStream::fmOpenRead, 1000);
  EXPECT_EQ(cut.Size(), 1000);
  EXPECT_EQ(cut.VolumeCount(), 1);

  // The dot in the folder "b.c" is not taken as an extension. The number is appended to the last
  // path component with three digits.
  EXPECT_EQ(TLargeFileStream::VolumeName("/a/b.c/game", 2), "/a/b.c/game.002");
  EXPECT_THROW(TLargeFileStream(Path("missing.dat"), TLargeFileStream::fmOpenRead), Exception);
}

// The reader starts at the underlying stream's position, 10. Once the reader is destroyed, the
// memory stream must sit at the reader's logical position, 200011, not at wherever its buffering
// had read ahead to.
TEST(BufferedReader, GivesBackUnreadBytes) {
  const auto data = Pattern(300000);
  TMemoryStream m;
  m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  m.SetPosition(10);
  {
    TBufferedReader r(m);
    // The expected value is assembled little-endian from bytes 10 to 13. The top byte is widened
    // to uint32_t before the shift by 24 so the shift cannot overflow an int.
    EXPECT_EQ(ReadInt(r), static_cast<int32_t>(data[10] | data[11] << 8 | data[12] << 16 |
                                               static_cast<uint32_t>(data[13]) << 24));
    EXPECT_EQ(r.Position(), 14);
    EXPECT_EQ(r.Remaining(), 300000 - 14);
    std::vector<uint8_t> big(200000);
    r.ReadBuffer(big.data(), 200000);
    EXPECT_EQ(0, std::memcmp(big.data(), data.data() + 14, 200000));
    // 14 + 200000 = 200014, and stepping back 4 gives 200010.
    r.Seek(-4, SeekOrigin::Current);
    EXPECT_EQ(r.Position(), 200010);
    EXPECT_EQ(ReadByte(r), data[200010]);
  }
  EXPECT_EQ(m.Position(), 200011);

  // A read larger than the buffer bypasses it; seeking back afterwards still finds the bytes.
  m.SetPosition(0);
  TBufferedReader r(m);
  ReadByte(r);  // fills the buffer
  // After ReadByte the position is 1. Reading 252399 bytes brings it to 252400, and the seek back
  // by 10 lands on 252390.
  std::vector<uint8_t> big(102399 + 150000);
  r.ReadBuffer(big.data(), static_cast<int64_t>(big.size()));
  r.Seek(-10, SeekOrigin::Current);
  EXPECT_EQ(ReadByte(r), data[252390]);
}

// The window covers bytes 100 to 149 of the 1000-byte block. Seeks are clamped to 0..50. At 45
// only 5 bytes remain, so Read returns 5, and the first one is byte 145. Write returns 0. A length
// of 0 means "to the end", giving 1000 - 900 = 100. A start beyond the data gives an empty window.
TEST(RangeStream, WindowClampsAndReads) {
  auto data = std::make_shared<const std::vector<uint8_t>>(Pattern(1000));
  TResourceRangeStream r(data, 100, 50);
  EXPECT_EQ(r.Size(), 50);
  EXPECT_EQ(r.Seek(-10, SeekOrigin::Begin), 0);
  EXPECT_EQ(r.Seek(500, SeekOrigin::Begin), 50);
  EXPECT_EQ(r.Seek(-5, SeekOrigin::End), 45);
  uint8_t buf[20];
  EXPECT_EQ(r.Read(buf, 20), 5);
  EXPECT_EQ(buf[0], (*data)[145]);
  EXPECT_EQ(r.Write(buf, 1), 0);
  TResourceRangeStream to_end(data, 900, 0);
  EXPECT_EQ(to_end.Size(), 100);
  TResourceRangeStream past(data, 2000, 10);
  EXPECT_EQ(past.Size(), 0);
}

using FileRange = TempDir;

// The 64 KiB file is spread over 4096-byte volumes, and the window starts at offset 1000 with a
// length of 60000. ReadAt results are compared byte for byte. Seek followed by Read is only
// checked for a sane count, because another thread may move the shared position between the two
// calls.
TEST_F(FileRange, ParallelReadersSeeTheirBytes) {
  const auto data = Pattern(64 * 1024);
  {
    TLargeFileStream s(Path("v.dat"), TLargeFileStream::fmCreate, 4096);
    s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  TFileRangeStream r(Path("v.dat"), 1000, 60000, 4096);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      uint8_t buf[333];
      for (int k = 0; k < 2000; ++k) {
        // The largest pos is 58999, and 58999 + 333 = 59332 stays inside the 60000-byte window, so
        // every ReadAt must return the full 333 bytes.
        int64_t pos = (k * 977 + t * 131) % 59000;
        // Seek+read pairs race with the other threads; ReadAt never does.
        if (r.ReadAt(pos, buf, 333) != 333 || std::memcmp(buf, data.data() + 1000 + pos, 333) != 0) ++bad;
        r.Seek(pos, SeekOrigin::Begin);
        int64_t n = r.Read(buf, 333);
        if (n < 0 || n > 333) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vell
