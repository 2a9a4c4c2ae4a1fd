// Initialization files on POSIX: narrow files are UTF-8, with or without a
// byte-order mark; a new file is UTF-8 without a mark, with LF line ends.
#include "platform/ini_file.h"

#include <string>

#include "text/ini_document.h"

namespace gat::platform {

IniDocument ini_backend::Document(std::string_view bytes) { return IniDocument(bytes); }

bool ini_backend::Updated(const std::string* bytes, std::u16string_view section, std::u16string_view key,
                          std::u16string_view value, std::string* out) {
  *out = IniDocument(bytes ? std::string_view(*bytes) : std::string_view()).WithValue(section, key, value);
  return true;
}

}  // namespace gat::platform
