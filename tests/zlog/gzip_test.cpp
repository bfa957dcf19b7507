#include "zlog/gzip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace orvik::zlog
