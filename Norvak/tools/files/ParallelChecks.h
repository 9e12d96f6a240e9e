#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "files/FileChecks.h"

namespace Norvak::cli {

// Checks `files` (CheckFile, the seals as `policy` says) on `jobs` worker threads and hands each
// result to `take`, on the calling thread, in the order of `files`, as soon as it and every result
// before it are ready. Workers run at most a few files ahead of `take`, so memory stays bounded
// however many files there are. A file collected as unreadable is not opened. What `take` throws
// stops the workers and is rethrown once they have finished their current file.
void CheckInOrder(const std::vector<FileToCheck>& files, unsigned jobs, const SealPolicy& policy,
                  const std::function<void(const FileToCheck&, const FileCheck&)>& take);

// One worker per core, or one when the number of cores is not known.
unsigned DefaultJobs();

}  // namespace Norvak::cli
