// The IPC command dispatcher: the one entry of page calls into the backend.
//
// dispatch() never blocks: it matches the command name and starts the command
// on a worker thread, or answers false for an unknown name (the shell then
// rejects the call with "Command {} not found"). Workers come from a pool that
// grows whenever every worker is busy, so a command waiting on a busy index
// never holds up another. The responder is called exactly once, on the worker
// thread, with the reply's compact JSON text or with the rejection text (the
// error's display text, which the page's promise rejects with) and its kind. Destroying the
// dispatcher waits for the calls already started.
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
  // A failed command's error kind (brenik::kind_name), so the page can tell
  // failures apart without reading their text; empty for a call whose
  // arguments could not be decoded.
  std::string kind;
  // What the text was written from, freed once the reply is on its way: a
  // large vault's notes list takes tens of milliseconds to free.
  std::shared_ptr<const void> held;
};

using Responder = std::function<void(IpcReply)>;

class Backend;  // state, settings and the command table; see backend.h
class WorkerPool;

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<Backend> backend);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  ~Dispatcher();

  // true when the name is a command of the table (the call then runs and is
  // answered through respond); false when it is not, and respond is not called.
  bool dispatch(IpcCall call, Responder respond);

 private:
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace brenik::app
