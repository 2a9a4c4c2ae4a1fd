#pragma once
// The library's string table: texts by resource identifier, the source that
// LoadStringW and the resource-identifier constructor of RkString read. The
// library itself carries no texts; the host (or a test) registers them
// through RkOSAL_SetStringResource (include/osal/resources.h). With nothing
// registered every lookup gives 0 / an empty text.
//
// Threads: any thread may look up or register; the table is guarded by a
// reader-writer lock. Registration copies the text.
#include <cstddef>
#include <string>
#include <string_view>

namespace gat::platform {

// Copies the text of resource `id` into buf: at most capacity-1 units and a
// NUL, cutting a longer text short. Returns the number of units stored, NUL
// excluded; 0 when there is no such resource, buf is null or capacity is
// below 1 (buf is then left unchanged, or holds only a NUL when capacity is
// at least 1).
int LoadStringResource(unsigned id, char16_t* buf, int capacity) noexcept;

// The whole text of resource `id`, empty when there is none.
std::u16string StringResource(unsigned id);

// Length of the text of resource `id`, 0 when there is none.
std::size_t StringResourceLength(unsigned id) noexcept;

// Registers or replaces the text of `id`; an empty text removes it. Throws
// std::bad_alloc when memory runs out.
void SetStringResource(unsigned id, std::u16string_view text);

// Removes every text.
void ClearStringResources() noexcept;

}  // namespace gat::platform
