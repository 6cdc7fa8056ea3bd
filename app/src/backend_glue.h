// Connects the backend's dispatcher to the shell's bridge: every permitted
// call of a page becomes an IpcCall carrying the sending window's label.
#pragma once

#include <memory>

#include "brenik/app/backend.h"
#include "brenik/app/shell_port.h"
#include "brenik/shell/shell.h"

namespace brenik::app {

// Builds the backend over the shell port and returns the shell's handler for
// page calls. The handler only starts the command; the reply comes later.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<ShellPort> shell, BackendOptions options = {});

}  // namespace brenik::app
