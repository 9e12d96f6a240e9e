/*
 * Fills a user proxy with the platform's current user name and the fixed computer ID.
 */
#include <norvak/UserProxy.h>

#include "core/Compatibility.h"
#include "platform/UserName.h"

UserProxy::UserProxy()
    : UserName(Norvak::platform::CurrentUserName()), ComputerID(Norvak::compat::kComputerID) {}
