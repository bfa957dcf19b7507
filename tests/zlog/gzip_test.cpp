#include "zlog/gzip.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string sample(std::size_t size) {
  // Mixed text with a slowly varying tail so deflate has work in every block.
  std::string data;
  for (std::size_t i = 0; data.size() < size; ++i) {
    data += "{\"level\":\"info\",\"n\":" + std::to_string(i * 2654435761u % 1000003) + "}\n";
  }
  data.resize(size);
  return data;
}

TEST(Gzip, OutputReadsBackWhole) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{1} << 20}) {
    testing::ScopedUmask umask(0);
    TempDir dir;
    std::string source = dir / "b.log";
    std::string data = sample(size);
    testing::writeFile(source, data);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    ASSERT_FALSE(gzipFile(source, source + ".gz")) << size;
    EXPECT_FALSE(fs::exists(source)) << "source is removed after success";
    EXPECT_EQ(testing::gunzipFile(source + ".gz"), data) << size;
    EXPECT_EQ(testing::modeOf(source + ".gz"), 0640u);

    std::string gz = testing::readFile(source + ".gz");
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(gz[3] & 0x08, 0) << "no file name in the header";
  }
}

TEST(Gzip, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  TempDir dir;
  std::string source = dir / "b.log";
  testing::writeFile(source, "data");
  ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
  ASSERT_FALSE(gzipFile(source, source + ".gz"));
  struct stat st {};
  ASSERT_EQ(::stat((source + ".gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

TEST(Gzip, FailuresLeaveSource) {
  TempDir dir;
  std::string source = dir / "b.log";
  testing::writeFile(source, "data");
  EXPECT_TRUE(gzipFile(source, dir / "missing-dir/b.log.gz"));
  EXPECT_EQ(testing::readFile(source), "data");
  EXPECT_TRUE(gzipFile(dir / "absent.log", dir / "absent.log.gz"));
  EXPECT_FALSE(fs::exists(dir / "absent.log.gz"));
}

// Reading fails part-way (the source is a directory): the target is removed.
TEST(Gzip, FailedCompressionRemovesTarget) {
  TempDir dir;
  fs::create_directory(dir.path() / "d.log");
  EXPECT_TRUE(gzipFile(dir / "d.log", dir / "d.log.gz"));
  EXPECT_FALSE(fs::exists(dir / "d.log.gz"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "d.log"));
}

// The calling thread loses `capability` from its effective set; other threads
// keep theirs (capabilities belong to threads, and the raw call changes only
// the caller's).
bool dropFromThisThread(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The owner cannot be carried over (no right to give files away): the backup
// stays as it is, uncompressed, and no ".gz" is left behind.
TEST(Gzip, OwnershipFailureLeavesSourceUncompressed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TempDir dir;
  std::string source = dir / "b.log";
  std::string data = sample(100000);
  testing::writeFile(source, data);
  ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
  Error result;
  bool dropped = false;
  std::thread withoutChown([&] {
    dropped = dropFromThisThread(CAP_CHOWN);
    if (dropped) result = gzipFile(source, source + ".gz");
  });
  withoutChown.join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(result.message(), "chown " + source + ".gz: Operation not permitted");
  EXPECT_EQ(testing::listNames(dir.path()), std::vector<std::string>{"b.log"});
  EXPECT_TRUE(testing::readFile(source) == data);
  struct stat st {};
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// Writing the compressed data fails part-way (the file size limit stops it):
// the partial target is removed and the source stays.
TEST(Gzip, FailedTargetWriteRemovesTarget) {
  TempDir dir;
  std::string source = dir / "b.log";
  std::string data;
  for (std::uint32_t x = 1; data.size() < 300000;) {
    x = x * 1103515245u + 12345u;  // noise that deflate cannot shrink much
    data += static_cast<char>(x >> 24);
  }
  testing::writeFile(source, data);
  Error result;
  {
    testing::ScopedFileSizeLimit limit(100000);
    ASSERT_TRUE(limit.ok());
    result = gzipFile(source, source + ".gz");
  }
  EXPECT_TRUE(result);
  EXPECT_EQ(testing::listNames(dir.path()), std::vector<std::string>{"b.log"});
  EXPECT_TRUE(testing::readFile(source) == data);
}

// The target gets the source's permission bits whatever the umask.
TEST(Gzip, TargetTakesSourceModeUnderUmask) {
  testing::ScopedUmask umask(077);
  TempDir dir;
  std::string source = dir / "b.log";
  testing::writeFile(source, "data");
  ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
  ASSERT_FALSE(gzipFile(source, source + ".gz"));
  EXPECT_EQ(testing::modeOf(source + ".gz"), 0644u);
}

}  // namespace
}  // namespace orvik::zlog
