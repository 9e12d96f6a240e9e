/*
 * RunWithStack starts one pthread with a chosen stack size, hands it the work through a Task on
 * the caller's stack, and waits for it; an exception caught in the thread is carried back in the
 * Task and rethrown on the caller.
 */
#include "platform/StackThread.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <new>

namespace Norvak::platform {
namespace {

struct Task {
    // A reference is enough, since the caller joins the thread before `work` goes out of scope.
    const std::function<void()>& work;
    std::exception_ptr failure;
};

// The thread's body: no exception leaves it, it goes to the caller.
void* Run(void* argument) {
    Task& task = *static_cast<Task*>(argument);
    try {
        task.work();
    } catch (...) {
        task.failure = std::current_exception();
    }
    return nullptr;
}

// A thread's attributes, given back when they go.
class Attributes {
  public:
    Attributes() : made_(::pthread_attr_init(&attributes_) == 0) {}
    ~Attributes() {
        if (made_) {
            ::pthread_attr_destroy(&attributes_);
        }
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    bool SetStack(std::size_t bytes) {
        // Sizes below PTHREAD_STACK_MIN are raised to it, since pthread_attr_setstacksize rejects
        // them.
        return made_ &&
               ::pthread_attr_setstacksize(
                   &attributes_, std::max(bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN))) == 0;
    }
    const pthread_attr_t* get() const { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
    bool made_;
};

}  // namespace

void RunWithStack(std::size_t stackBytes, const std::function<void()>& work) {
    Attributes attributes;
    Task task{work, nullptr};
    pthread_t thread;
    if (!attributes.SetStack(stackBytes) ||
        ::pthread_create(&thread, attributes.get(), Run, &task) != 0) {
        throw std::bad_alloc();
    }
    ::pthread_join(thread, nullptr);
    // failure is read only after pthread_join, which orders the thread's write before this read.
    if (task.failure) {
        std::rethrow_exception(task.failure);
    }
}

}  // namespace Norvak::platform
