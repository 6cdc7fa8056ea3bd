/*
 * Starts the desktop program. It reads the --automation flag, builds the shell's configuration on
 * a pthread with an 8 MiB stack and waits for that thread to end. It then creates the shell
 * application from that configuration, sets the backend's invoke handler and the hook that
 * installs the menu, and runs the event loop. An exception while building becomes an error text,
 * and any failure to build ends the process through die.
 */
#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "app_menu.h"
#include "backend_glue.h"
#include "brenik/shell/shell.h"
#include "shell_adapter.h"

extern "C" {
// Generated from dist/ and the icons by glib-compile-resources.
void brenik_assets_register_resource(void);
}

namespace brenik::app {
namespace {

// The stack size asked for the thread that builds the context.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The generated application context: identity, the main window, the
// permissions of the page and the embedded front end.
struct Context {
  shell::Config config;
};

shell::Expected<Context> build_context(bool automation) {
  brenik_assets_register_resource();
  Context ctx;
  ctx.config.info = {
      .name = "brenik",
      .version = "0.4.0",
      .description = "HTML-native personal knowledge management",
      .identifier = "com.corvalen.brenik",
  };
  ctx.config.main_window = {.label = "main", .url = "index.html", .title = "Brenik", .width = 1200, .height = 800};
  ctx.config.capabilities = {"core:default", "dialog:default"};
  ctx.config.assets_root = "/com/corvalen/brenik/dist";
  ctx.config.icon_resource = "/com/corvalen/brenik/icons/32x32.png";
  ctx.config.automation = automation;
  // The picker's answer file comes from the environment only in automation runs.
  if (automation) ctx.config.picker_answer_file = test_seams_from_environment().picker_answer_file;
  return ctx;
}

struct ContextJob {
  bool automation = false;
  // Stays an error if the thread never assigns a result.
  shell::Expected<Context> result = std::unexpected(std::string("not built"));
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context(job->automation);
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  // Every start-up failure ends with status 101.
  std::exit(101);
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  // The flag counts wherever it appears; every other argument is ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  ContextJob job{.automation = automation};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread{};
  if (pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, context_thread, &job) != 0) {
    die("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  // job lives on this stack and is written only by that thread, so it is read only after the join.
  pthread_join(thread, nullptr);
  if (!job.result) die("failed to create the generated application context: " + job.result.error());

  auto app = shell::Application::create(std::move(job.result->config));
  if (!app) die("error while running brenik application: " + app.error());

  // Test and backend seams come from the environment only with --automation; otherwise defaults
  // are used.
  auto port = std::make_shared<ShellAdapter>(**app, automation ? test_seams_from_environment() : TestSeams{});
  (*app)->set_invoke_handler(make_invoke_handler(port, automation ? backend_seams_from_environment() : BackendOptions{}));
  (*app)->set_setup_hook([](shell::Application& a) { return a.set_menu(application_menu(a.info())); });
  return (*app)->run();
}

}  // namespace brenik::app
