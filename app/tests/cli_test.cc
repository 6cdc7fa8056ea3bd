// install_cli and uninstall_cli, with the link path injected.
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using testing::Harness;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The bundled tool lives under a temporary resource folder and the link in a temporary bin folder;
// the fake shell reports both paths to the backend.
class CommandLink : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(resources.path() / "resources/brenik-cli", "#!/bin/sh\n");
    h.shell->resources = resources.path();
    h.shell->link_path = bin.path() / "brenik";
  }
  std::filesystem::path link() const { return bin.path() / "brenik"; }
  std::filesystem::path tool() const { return resources.path() / "resources/brenik-cli"; }
  TempDir resources;
  TempDir bin;
  Harness h;
};

// The reply is a JSON string naming the link and its target. Installing again gives the same
// reply, and a dangling link is replaced with one to the bundled tool.
TEST_F(CommandLink, InstallLinksTheBundledTool) {
  const std::string want = "\"symlinked " + link().string() + " -> " + tool().string() + "\"";
  EXPECT_EQ(h.call("install_cli").text, want);
  EXPECT_EQ(std::filesystem::read_symlink(link()), tool());
  EXPECT_EQ(h.call("install_cli").text, want);  // twice in a row
  // An old link whose target is gone is replaced.
  std::filesystem::remove(link());
  std::filesystem::create_symlink("/nonexistent/brenik-cli", link());
  EXPECT_EQ(h.call("install_cli").text, want);
  EXPECT_EQ(std::filesystem::read_symlink(link()), tool());
}

// Uninstall replies null both when it removed the link and when nothing was there.
TEST_F(CommandLink, UninstallRemovesOnlyALink) {
  ASSERT_TRUE(h.call("install_cli").ok);
  EXPECT_EQ(h.call("uninstall_cli").text, "null");
  EXPECT_FALSE(std::filesystem::is_symlink(link()));
  EXPECT_EQ(h.call("uninstall_cli").text, "null");  // nothing there
}

// A regular file or a directory at the link path is never replaced or removed. Install and
// uninstall refuse it with the same text.
TEST_F(CommandLink, WhatIsNoLinkIsLeftAlone) {
  write_file(link(), "someone else's program");
  const std::string refusal = "IO error: " + link().string() + " is not a symbolic link; left alone";
  EXPECT_EQ(h.call("install_cli").text, refusal);
  EXPECT_EQ(h.call("uninstall_cli").text, refusal);
  EXPECT_EQ(read_file(link()), "someone else's program");
  std::filesystem::remove(link());
  std::filesystem::create_directory(link());
  EXPECT_EQ(h.call("uninstall_cli").text, refusal);
  EXPECT_TRUE(std::filesystem::is_directory(link()));
}

// Each failure is tried in turn. A missing tool is reported first, a missing parent folder gives
// the OS error text, and a missing resource folder has its own message. None of these failures
// leaves a link behind.
TEST_F(CommandLink, InstallErrors) {
  std::filesystem::remove(tool());
  EXPECT_EQ(h.call("install_cli").text, "IO error: bundled CLI not found at " + tool().string());
  write_file(tool(), "x");
  h.shell->link_path = bin.path() / "missing-folder/brenik";
  EXPECT_EQ(h.call("install_cli").text, "IO error: No such file or directory (os error 2)");
  h.shell->resources.reset();
  EXPECT_EQ(h.call("install_cli").text, "IO error: no resource folder");
  EXPECT_FALSE(std::filesystem::exists(link()));
}

}  // namespace
}  // namespace brenik::app
