/*
 * Checks how shared_settings_path and state_folder choose a location from HOME and an XDG
 * variable: each case sets the environment with ScopedEnv and compares the lexically normalised
 * result. An absolute XDG value wins even when HOME is unset, while a relative or empty one falls
 * back to HOME. When neither gives an absolute base, the call fails with an Io error saying HOME
 * is not set. The environment is process-wide, so each case restores it at the end of the loop
 * body before the next one sets it.
 */
#include "brenik/paths.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace brenik::paths {
namespace {

// Sets or unsets a variable for one scope, restoring it afterwards.
class ScopedEnv {
 public:
  // The old value is saved before the change so the destructor can put it back; an absent variable
  // is kept as nullopt rather than an empty string, so it is unset again rather than set to empty.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathsTest, SharedSettingsPath) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::optional<std::string> want;  // nullopt: "HOME not set"
  };
  const Case cases[] = {
      {"/h", std::nullopt, "/h/.config/com.corvalen.brenik/settings.json"},
      {"/h", "/x", "/x/com.corvalen.brenik/settings.json"},
      {std::nullopt, "/x", "/x/com.corvalen.brenik/settings.json"},
      {"/h", "relative", "/h/.config/com.corvalen.brenik/settings.json"},
      {"/h", "", "/h/.config/com.corvalen.brenik/settings.json"},
      {"/h/", std::nullopt, "/h/.config/com.corvalen.brenik/settings.json"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
      {"/h\xFF", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's environment, since the loop otherwise gives no hint which
    // row failed.
    SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg.value_or("(unset)"));
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    auto path = shared_settings_path();
    if (c.want) {
      ASSERT_TRUE(path) << path.error().display();
      // The normalised form is compared so that redundant separators or dot segments in the result
      // do not count as a difference.
      EXPECT_EQ(path->lexically_normal().string(), *c.want);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().kind(), ErrorKind::Io);
      EXPECT_EQ(path.error().display(), "IO error: HOME not set");
    }
  }
}

TEST(PathsTest, StateFolder) {
  struct Case {
    std::optional<std::string> home, xdg_state;
    std::optional<std::string> want;  // nullopt: "HOME not set"
  };
  const Case cases[] = {
      {"/h", std::nullopt, "/h/.local/state/com.corvalen.brenik"},
      {"/h", "/s", "/s/com.corvalen.brenik"},
      {std::nullopt, "/s", "/s/com.corvalen.brenik"},
      {"/h", "relative", "/h/.local/state/com.corvalen.brenik"},
      {"/h", "", "/h/.local/state/com.corvalen.brenik"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg_state.value_or("(unset)"));
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg_state);
    // The settings' own variable never moves the state folder.
    ScopedEnv config("XDG_CONFIG_HOME", "/config");
    auto folder = state_folder();
    if (c.want) {
      ASSERT_TRUE(folder) << folder.error().display();
      EXPECT_EQ(folder->lexically_normal().string(), *c.want);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().display(), "IO error: HOME not set");
    }
  }
}

}  // namespace
}  // namespace brenik::paths
