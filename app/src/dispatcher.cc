#include "brenik/app/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "brenik/app/backend.h"
#include "brenik/error.h"

namespace brenik::app {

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
      reply = IpcReply{false, BrenikError::io_message(e.what()).display(), std::string(kind_name(ErrorKind::Io))};
    }
    respond(reply ? std::move(*reply) : IpcReply{false, "Command " + call.command + " not found", {}});
  });
  return true;
}

}  // namespace brenik::app
