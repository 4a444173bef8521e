#pragma once
// The folders song files fetched from the user's other devices may land in.

#include <filesystem>
#include <vector>

namespace tolvar::sync::transfer {

// The Inbox's folders; they are also the write guard's managed roots.
void set_transfer_roots(const std::vector<std::filesystem::path>& roots);

}  // namespace tolvar::sync::transfer
