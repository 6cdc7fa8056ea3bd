#include "backend_glue.h"

namespace brenik::app {

// Until the backend's command table is linked in, every command is unknown.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<ShellPort> shell) {
  return [shell](shell::Call, std::shared_ptr<shell::Reply>) { return false; };
}

}  // namespace brenik::app
