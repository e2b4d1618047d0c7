// Menus built from resource data.
#pragma once

#include "device_user.h"
#include "winbase.h"
#include "winuser.h"

namespace user {
using device::user::MenuNode;
HMENU MenuFromNode(const MenuNode& root);
bool DescribeMenu(HMENU h, MenuNode* out);
}  // namespace user
