#include "files/ParallelChecks.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Norvak::cli {
namespace {

// The results between the workers and the thread that takes them in order.
class Results {
  public:
    Results(std::size_t count, std::size_t window) : count_(count), window_(window) {}

    // The index of the next file to check, or `count` when there is none
    // left or the work stopped. Waits while the results ahead of the taker
    // fill the window.
    std::size_t Claim() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || next_ >= count_ || next_ < taken_ + window_; });
        return stopped_ || next_ >= count_ ? count_ : next_++;
    }

    void Put(std::size_t index, FileCheck check) {
        {
            std::lock_guard lock(mutex_);
            ready_.emplace(index, std::move(check));
        }
        arrived_.notify_all();
    }

    // Waits for the result of file `index`, the next in order, and takes it.
    FileCheck Take(std::size_t index) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return ready_.count(index) != 0; });
        auto found = ready_.find(index);
        FileCheck check = std::move(found->second);
        ready_.erase(found);
        taken_ = index + 1;
        lock.unlock();
        room_.notify_all();
        return check;
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
    }

  private:
    const std::size_t count_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable arrived_;
    std::map<std::size_t, FileCheck> ready_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool stopped_ = false;
};

// Joins the workers on every way out, stopping them first.
class Workers {
  public:
    explicit Workers(Results& results) : results_(results) {}
    ~Workers() {
        results_.Stop();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    template <typename Work>
    void Start(Work work) {
        threads_.emplace_back(std::move(work));
    }

  private:
    Results& results_;
    std::vector<std::thread> threads_;
};

}  // namespace

unsigned DefaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void CheckInOrder(const std::vector<FileToCheck>& files, unsigned jobs, const SealPolicy& policy,
                  const std::function<void(const FileToCheck&, const FileCheck&)>& take) {
    const std::size_t workers =
        std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(files.size(), 1));
    Results results(files.size(), 4 * workers + 16);
    Workers threads(results);
    for (std::size_t i = 0; i < workers; ++i) {
        threads.Start([&] {
            for (std::size_t index; (index = results.Claim()) < files.size();) {
                const FileToCheck& file = files[index];
                FileCheck check;
                if (file.unreadable.empty()) {
                    check = CheckFile(file.path, policy);
                } else {
                    check.reason = file.unreadable;
                }
                results.Put(index, std::move(check));
            }
        });
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        take(files[index], results.Take(index));
    }
}

}  // namespace Norvak::cli
