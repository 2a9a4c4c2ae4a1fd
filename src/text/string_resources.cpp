#include "text/string_resources.h"

#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "text/utf16.h"

namespace gat::platform {

namespace {

struct Table {
  std::shared_mutex lock;
  std::unordered_map<unsigned, std::u16string> texts;
};

// Constructed on first use and never destroyed, so that lookups from static
// destructors of the host stay valid.
Table& GetTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

int LoadStringResource(unsigned id, char16_t* buf, int capacity) noexcept {
  if (buf == nullptr || capacity < 1) return 0;
  Table& t = GetTable();
  std::shared_lock guard(t.lock);
  auto it = t.texts.find(id);
  if (it == t.texts.end()) {
    buf[0] = 0;
    return 0;
  }
  std::size_t n = it->second.size();
  if (n > static_cast<std::size_t>(capacity - 1)) n = static_cast<std::size_t>(capacity - 1);
  it->second.copy(buf, n);
  buf[n] = 0;
  return static_cast<int>(n);
}

std::u16string StringResource(unsigned id) {
  Table& t = GetTable();
  std::shared_lock guard(t.lock);
  auto it = t.texts.find(id);
  return it == t.texts.end() ? std::u16string() : it->second;
}

std::size_t StringResourceLength(unsigned id) noexcept {
  Table& t = GetTable();
  std::shared_lock guard(t.lock);
  auto it = t.texts.find(id);
  return it == t.texts.end() ? 0 : it->second.size();
}

void SetStringResource(unsigned id, std::u16string_view text) {
  Table& t = GetTable();
  if (text.empty()) {
    std::unique_lock guard(t.lock);
    t.texts.erase(id);
    return;
  }
  std::u16string copy(text);
  std::unique_lock guard(t.lock);
  t.texts[id] = std::move(copy);
}

void ClearStringResources() noexcept {
  Table& t = GetTable();
  std::unordered_map<unsigned, std::u16string> old;
  {
    std::unique_lock guard(t.lock);
    old.swap(t.texts);
  }
}

}  // namespace gat::platform
