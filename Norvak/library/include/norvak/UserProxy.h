#pragma once

#include <norvak/Export.h>

#include <string>

/// Who is working, and on which computer. Built afresh by each operation that
/// needs it, so a change of user shows at the next operation. Any thread may
/// build one; building it throws only std::bad_alloc.
class NORVAK_EXPORT UserProxy {
  public:
    UserProxy();
    virtual ~UserProxy() = default;

    /// Login name of the effective user; empty when it cannot be had.
    std::wstring UserName;
    /// The computer identifier: always "compid".
    std::wstring ComputerID;
};
