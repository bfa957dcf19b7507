// Bad certificate files fail NewAPIGateway before any dial, with an error that
// names the file at fault.
#include "apisdk/credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "apisdk/gateway.hpp"
#include "support/box_sim.hpp"
#include "support/files.hpp"
#include "support/timeout_context.hpp"

namespace orvik::apisdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BoxSim;
using testsupport::readFile;
using testsupport::writeFile;

// Holds one prepared sim that SetUp does not launch, so a test can rewrite its certificate files
// first and call launch() itself when it needs a gateway. The helper sim() is for tests that use
// that gateway.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = BoxSim::prepare({.untrustedGateway = true});  // a second, unrelated cert set
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may dereference sim_
    // without a check.
    ASSERT_TRUE(sim) << sim.error().message();
    sim_ = std::move(*sim);
    dir_ = sim_->certDir();
    // The unrelated set lies beside certDir(), not inside it, and uses the same file names:
    // box.crt and app.key exist in both.
    other_ = dir_.parent_path() / "other-ca";
  }

  BoxSim& sim() { return *sim_; }

  std::unique_ptr<BoxSim> sim_;
  fs::path dir_, other_;
};

TEST_F(CredentialsTest, GoodFilesBuild) {
  // The order is CA file, key, certificate. All three are strings, so swapped arguments would
  // still compile.
  auto cred =
      BuildClientCredOption((dir_ / "box.crt").string(), (dir_ / "app.key").string(), (dir_ / "app.crt").string());
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_NE(cred->creds, nullptr);
}

TEST_F(CredentialsTest, BadFilesFailWithTheFileName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& other)> spoil;
    const char* file;     // the file the error must name
    const char* because;  // and a word of why
  };
  // The garbage cases fail on PEM content, while the copied app.key is a well-formed key from the
  // other set, so its expected error is about the match with app.crt.
  const Case cases[] = {
      {"missing certificate", [](auto& d, auto&) { fs::remove(d / "app.crt"); }, "app.crt", "No such file"},
      {"missing key", [](auto& d, auto&) { fs::remove(d / "app.key"); }, "app.key", "No such file"},
      {"missing CA file", [](auto& d, auto&) { fs::remove(d / "box.crt"); }, "box.crt", "No such file"},
      {"certificate is a directory",
       [](auto& d, auto&) {
         // The regular file has to go first, because a directory cannot be created under a name
         // already in use.
         fs::remove(d / "app.crt");
         fs::create_directory(d / "app.crt");
       },
       "app.crt", "Is a directory"},
      {"garbage certificate", [](auto& d, auto&) { writeFile(d / "app.crt", "not a certificate\n"); }, "app.crt",
       "no PEM certificate"},
      {"garbage key", [](auto& d, auto&) { writeFile(d / "app.key", "not a key\n"); }, "app.key",
       "no usable PEM private key"},
      {"key of another certificate",
       [](auto& d, auto& o) { fs::copy_file(o / "app.key", d / "app.key", fs::copy_options::overwrite_existing); },
       "app.key", "does not match"},
      {"CA file holds only a key", [](auto& d, auto&) { writeFile(d / "box.crt", readFile(d / "ca.key")); }, "box.crt",
       "no certificate"},
      {"empty CA file", [](auto& d, auto&) { writeFile(d / "box.crt", ""); }, "box.crt", "no certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spoiling is destructive, so each case works on a set of its own; other_ is only read from.
    auto fresh = BoxSim::prepare();
    ASSERT_TRUE(fresh) << fresh.error().message();
    fs::path dir = (*fresh)->certDir();
    c.spoil(dir, other_);

    // No gateway is launched for the fresh set, so a dial would wait until this limit. An
    // unexpired deadline at the end shows that the files failed first.
    testsupport::TimeoutContext deadline(5s);
    auto gw = NewAPIGateway(deadline.ctx(), (*fresh)->gatewayOptions());
    ASSERT_FALSE(gw);
    // The error must hold the full path, directory included; the bare file name would not be
    // enough.
    EXPECT_NE(gw.error().message().find((dir / c.file).string()), std::string::npos) << gw.error().message();
    EXPECT_NE(gw.error().message().find(c.because), std::string::npos) << gw.error().message();
    EXPECT_FALSE(deadline.expired());
  }
}

TEST_F(CredentialsTest, CaFileWithTwoCertificatesTrustsBoth) {
  // The sim presents a gateway certificate of the other CA, which comes second
  // in the file, after one that has nothing to do with it.
  writeFile(dir_ / "box.crt", readFile(dir_ / "box.crt") + readFile(other_ / "box.crt"));
  // launch() returns an Error that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(sim().launch()) << sim().log();

  testsupport::TimeoutContext deadline(10s);
  auto gw = NewAPIGateway(deadline.ctx(), sim().gatewayOptions());
  ASSERT_TRUE(gw) << gw.error().message();
  auto info = (*gw)->Box.QueryInfo(deadline.ctx(), {});
  EXPECT_TRUE(info) << info.error().message();
}

}  // namespace
}  // namespace orvik::apisdk
