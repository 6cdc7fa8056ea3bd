// The IPC command dispatcher: the one entry of page calls into the backend.
//
// dispatch() never blocks: it matches the command name and starts the command
// on a worker thread, or answers false for an unknown name (the shell then
// rejects the call with "Command {} not found"). The responder is called
// exactly once, on the worker thread, with the reply's compact JSON text or
// with the rejection text (the error's display text, which the page's promise
// rejects with).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brenik::app {

struct IpcCall {
  std::string window_label;  // which window sent it ("main", "note-…")
  std::string command;
  std::string args_json;     // one JSON object
};

struct IpcReply {
  bool ok = false;
  std::string text;  // ok: the reply as compact JSON; else: the error's display text
};

using Responder = std::function<void(IpcReply)>;

class Backend;  // state, settings and the command table; see backend.h

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<Backend> backend);
  // true when the name is a command of the table (the call then runs and is
  // answered through respond); false when it is not, and respond is not called.
  bool dispatch(IpcCall call, Responder respond);

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace brenik::app
