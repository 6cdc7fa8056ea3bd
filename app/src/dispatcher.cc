#include "brenik/app/dispatcher.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "brenik/app/backend.h"
#include "brenik/error.h"

namespace brenik::app {
namespace {

// Replies from this size on come from commands that worked through a large vault.
constexpr std::size_t kLargeReply = std::size_t{4} << 20;

}  // namespace

// Runs tasks on worker threads, adding a worker whenever none is idle.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size()) {
      workers_.emplace_back([this] { work(); });
    } else {
      ready_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

Dispatcher::Dispatcher(std::shared_ptr<Backend> backend)
    : backend_(std::move(backend)), pool_(std::make_unique<WorkerPool>()) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(IpcCall call, Responder respond) {
  if (!Backend::has_command(call.command)) return false;
  pool_->post([backend = backend_, call = std::move(call), respond = std::move(respond)] {
    std::optional<IpcReply> reply;
    try {
      reply = backend->run(call);
    } catch (const std::exception& e) {
      // No exception ends the worker or leaves the page's call unanswered.
      reply = IpcReply{false, BrenikError::io_message(e.what()).display(), std::string(kind_name(ErrorKind::Io)), {}};
    }
    const std::size_t size = reply ? reply->text.size() : 0;
    respond(reply ? std::move(*reply) : IpcReply{false, "Command " + call.command + " not found", {}, {}});
#ifdef __GLIBC__
    // A command that answered a large vault (the notes list, a folder of
    // every note) freed its working data in many small pieces, on the arenas
    // of the threads that made them: hand those pages back to the system.
    if (size >= kLargeReply) ::malloc_trim(0);
#endif
  });
  return true;
}

}  // namespace brenik::app
