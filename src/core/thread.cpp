#include "core/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/system.h"

namespace {
std::atomic<uint32_t> g_nextThreadId{1};
}

bool CThread::Start(Routine routine) {
  Join();
  auto state = std::make_shared<State>();
  try {
    thread_ = std::thread([state, routine = std::move(routine)] {
      state->tid = static_cast<int>(syscall(SYS_gettid));
      routine();
      state->finished = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = std::move(state);
  threadId_ = g_nextThreadId++;
  return true;
}

bool CThread::Join() {
  if (!thread_.joinable()) return false;
  if (thread_.get_id() == std::this_thread::get_id()) return false;  // a thread never joins itself
  // Raise the ending thread so that an idle-priority thread finishes promptly (best effort:
  // an ordinary user may only restore it to normal).
  if (int tid = state_->tid.load()) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -15) == 0 ||
                                      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
  thread_.join();
  state_.reset();
  threadId_ = 0;
  return true;
}
