/*
 * Builds one Backend behind a Dispatcher that every call of the returned handler shares. Each
 * shell call is repacked as an IpcCall, and its later IpcReply becomes the shell's answer:
 * resolved when ok, rejected with text alone when it has no kind, otherwise rejected with its
 * kind.
 */
#include "backend_glue.h"

#include "brenik/app/backend.h"
#include "brenik/app/dispatcher.h"

namespace brenik::app {

shell::InvokeHandler make_invoke_handler(std::shared_ptr<ShellPort> shell, BackendOptions options) {
  auto dispatcher = std::make_shared<Dispatcher>(std::make_shared<Backend>(std::move(shell), std::move(options)));
  // The lambda holds a copy of the shared pointer, which keeps the dispatcher and backend alive as
  // long as the handler exists.
  return [dispatcher](shell::Call call, std::shared_ptr<shell::Reply> reply) {
    return dispatcher->dispatch(
        IpcCall{std::move(call.window_label), std::move(call.command), std::move(call.args_json)},
        [reply](IpcReply answer) {
          if (answer.ok) {
            reply->resolve(std::move(answer.text));
          } else if (answer.kind.empty()) {
            reply->reject(std::move(answer.text));
          } else {
            reply->reject_kind(std::move(answer.kind), std::move(answer.text));
          }
        });
  };
}

}  // namespace brenik::app
