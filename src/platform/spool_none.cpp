// No spool on this platform: durable delivery stays off.
#include "platform/spool.h"

namespace gat::platform {

std::unique_ptr<Spool> OpenSpool(std::u16string_view) { return nullptr; }
std::u16string SpoolPath(std::u16string_view) { return {}; }

}  // namespace gat::platform
