/*
 * Checks how resolve finds the vault and names its source. Each test runs in a fresh canonical
 * temporary tree where HOME points inside it and XDG_CONFIG_HOME and BRENIK_VAULT are unset, so
 * only what a test sets can name a vault; TearDown restores all three. A --vault flag is returned
 * as typed, and BRENIK_VAULT comes before the upward walk for a .brenik folder. The walk starts
 * from the canonical working folder, and last_vault_path in the shared settings serves when
 * nothing else names a vault. Every source gives the same message for a missing folder or a file.
 */
#include "vault_ref.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brenik::cli::vault_ref {
namespace {

namespace stdfs = std::filesystem;

// A temporary tree with its own HOME and no BRENIK_VAULT; restores the
// environment afterwards.
class VaultRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "vault-ref-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Made canonical so paths from the walk, which starts at the canonical folder, compare equal
    // even if the temporary folder is reached through a link.
    root_ = stdfs::canonical(tmpl);
    // All three variables are saved before any is changed, so TearDown can put each back or unset
    // it.
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("BRENIK_VAULT");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("BRENIK_VAULT");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    stdfs::remove_all(root_);
  }
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  void settings(const std::string& text) {
    // With XDG_CONFIG_HOME unset, the settings are expected below HOME/.config.
    const stdfs::path path = root_ / "home/.config/com.corvalen.brenik/settings.json";
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string dir(const std::string& rel) {
    stdfs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }

  stdfs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(VaultRefTest, FlagIsTakenAsTyped) {
  const std::string work = dir("work");
  dir("work/notes");
  // Both an absolute path and one relative to work come back exactly as typed, unresolved.
  for (const std::string& flag : {(root_ / "work").string(), std::string("notes")}) {
    auto found = resolve(flag, work);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->path, flag);
    EXPECT_EQ(found->source, DiscoverySource::Flag);
  }
}

// Whatever names the vault, a folder that is not there is an error naming it,
// and nothing is created in its place.
TEST_F(VaultRefTest, NamedVaultMustBeAFolder) {
  const std::string work = dir("work");
  std::ofstream(root_ / "work/file") << "x";
  struct Case {
    std::string name;
    std::string vault;
    std::string message;  // the display text
  };
  // Each case must give the same message whether the name comes from the flag, from BRENIK_VAULT
  // or from last_vault_path in the settings.
  const Case cases[] = {
      {"absolute typo", (root_ / "vualt").string(), "Invalid vault path: '" + (root_ / "vualt").string() + "' does not exist"},
      {"relative typo", "notes", "Invalid vault path: 'notes' does not exist"},
      {"below a missing folder", "/no/such/folder", "Invalid vault path: '/no/such/folder' does not exist"},
      {"below a file", "file/v", "Invalid vault path: 'file/v' does not exist"},
      {"a regular file", "file", "Invalid vault path: 'file' is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto by_flag = resolve(c.vault, work);
    ASSERT_FALSE(by_flag);
    EXPECT_EQ(by_flag.error().kind(), ErrorKind::InvalidVault);
    EXPECT_EQ(by_flag.error().display(), c.message);

    ::setenv("BRENIK_VAULT", c.vault.c_str(), 1);
    // BRENIK_VAULT is unset right after this call, so it cannot decide the settings run below.
    auto by_env = resolve(std::nullopt, work);
    ::unsetenv("BRENIK_VAULT");
    ASSERT_FALSE(by_env);
    EXPECT_EQ(by_env.error().display(), c.message);

    // Built with nlohmann::json so the path is written as a JSON string; home is removed after the
    // call so the next case starts without settings.
    settings(nlohmann::json{{"last_vault_path", c.vault}}.dump());
    auto by_settings = resolve(std::nullopt, work);
    stdfs::remove_all(root_ / "home");
    ASSERT_FALSE(by_settings);
    EXPECT_EQ(by_settings.error().display(), c.message);
  }
  // Neither the absolute typo nor the relative one was created by any of the runs.
  EXPECT_FALSE(stdfs::exists(root_ / "vualt"));
  EXPECT_FALSE(stdfs::exists(root_ / "work/notes"));
}

TEST_F(VaultRefTest, EnvironmentBeforeTheWalk) {
  dir("v/.brenik");
  dir("v/sub/elsewhere");
  ::setenv("BRENIK_VAULT", "elsewhere", 1);
  // BRENIK_VAULT wins over the .brenik folder the walk would find in v, and its relative value is
  // kept as typed.
  auto found = resolve(std::nullopt, dir("v/sub"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "elsewhere");
  EXPECT_EQ(found->source, DiscoverySource::Env);

  // Empty or not UTF-8: passed over.
  for (const char* value : {"", "bad\xFF"}) {
    ::setenv("BRENIK_VAULT", value, 1);
    // An empty or non-UTF-8 value falls through to the walk, which finds v.
    auto walked = resolve(std::nullopt, dir("v/sub"));
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->source, DiscoverySource::UpwardWalk);
  }
}

TEST_F(VaultRefTest, UpwardWalk) {
  struct Case {
    std::string marker;  // made below the candidate root "a"
    bool marker_is_file;
    bool found;
  };
  // Only a folder named .brenik marks the root; what it holds does not matter.
  const Case cases[] = {
      {".brenik/index.db", true, true},  // index present
      {".brenik", false, true},          // an empty .brenik folder
      {".brenik", true, false},          // a regular file named .brenik is passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    stdfs::remove_all(root_ / "t");
    const stdfs::path a = root_ / "t/a";
    stdfs::create_directories(a / "b/c");
    if (c.marker_is_file) {
      // For .brenik/index.db the parent .brenik folder is made first.
      stdfs::create_directories((a / c.marker).parent_path());
      std::ofstream(a / c.marker) << "";
    } else {
      stdfs::create_directories(a / c.marker);
    }
    auto found = resolve(std::nullopt, (a / "b/c").string());
    if (c.found) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->path, a.string());
      EXPECT_EQ(found->source, DiscoverySource::UpwardWalk);
    } else {
      // With no marker and no settings file, the failure is InvalidVault.
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind(), ErrorKind::InvalidVault);
    }
  }
}

TEST_F(VaultRefTest, WalkStartsFromTheCanonicalFolder) {
  dir("real/.brenik");
  dir("real/sub");
  // link sits in root_, which has no .brenik; only a walk from link's canonical target real/sub
  // reaches real.
  stdfs::create_directory_symlink(root_ / "real/sub", root_ / "link");
  auto found = resolve(std::nullopt, (root_ / "link").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (root_ / "real").string());
}

TEST_F(VaultRefTest, SharedSettings) {
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    std::optional<std::string> root;  // nullopt: fails
    ErrorKind kind = ErrorKind::InvalidVault;
  };
  // A blank file is a Parse error here, and bytes that are not UTF-8 an Io error. A
  // last_vault_path that is not a non-empty string, or a document that is no object, is
  // InvalidVault, while "/" is taken as it stands.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ErrorKind::InvalidVault},
      {R"({"last_vault_path": "/"})", "/"},
      {R"({"last_vault_path": ""})", std::nullopt, ErrorKind::InvalidVault},
      {R"({"last_vault_path": null})", std::nullopt, ErrorKind::InvalidVault},
      {R"({"last_vault_path": 3})", std::nullopt, ErrorKind::InvalidVault},
      {R"(["/v"])", std::nullopt, ErrorKind::InvalidVault},
      {"", std::nullopt, ErrorKind::Parse},
      {"  \n", std::nullopt, ErrorKind::Parse},
      {"{", std::nullopt, ErrorKind::Parse},
      {"{\"last_vault_path\": \"\xFF\"}", std::nullopt, ErrorKind::Io},
  };
  const std::string work = dir("work");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    stdfs::remove_all(root_ / "home");
    if (c.text) settings(*c.text);
    auto found = resolve(std::nullopt, work);
    if (c.root) {
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(found->path, *c.root);
      EXPECT_EQ(found->source, DiscoverySource::SharedSettings);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind(), c.kind) << found.error().display();
      // The empty-path case is left out of the message check; every other InvalidVault case names
      // the missing configuration.
      if (c.kind == ErrorKind::InvalidVault && c.text != R"({"last_vault_path": ""})") {
        EXPECT_EQ(found.error().display(), "Invalid vault path: no vault configured; run brenik open <path>");
      }
    }
  }
}

TEST_F(VaultRefTest, HomeNotSetOnlyMattersWhenTheSettingsAreNeeded) {
  ::unsetenv("HOME");
  // With no flag, no variable and no marker, reaching the settings fails on the missing HOME.
  auto failed = resolve(std::nullopt, dir("work"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "IO error: HOME not set");
  dir("v/.brenik");
  // A marker in v, or a flag, needs no settings, so the missing HOME does not matter.
  EXPECT_TRUE(resolve(std::nullopt, dir("v")));
  dir("work/x");
  EXPECT_TRUE(resolve("x", dir("work")));
}

TEST_F(VaultRefTest, SourceNames) {
  EXPECT_EQ(source_name(DiscoverySource::Flag), "Flag");
  EXPECT_EQ(source_name(DiscoverySource::Env), "Env");
  EXPECT_EQ(source_name(DiscoverySource::UpwardWalk), "UpwardWalk");
  EXPECT_EQ(source_name(DiscoverySource::SharedSettings), "SharedSettings");
}

}  // namespace
}  // namespace brenik::cli::vault_ref
