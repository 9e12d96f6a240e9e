/*
 * Fills the user's name from the platform and a fixed computer text.
 */
#include <norvak/UserProxy.h>

#include "platform/UserName.h"

UserProxy::UserProxy() : UserName(Norvak::platform::CurrentUserName()), ComputerID(L"compid") {}
