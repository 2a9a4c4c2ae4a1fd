// Path existence against the real file system, for every backend.
#include "config_test_environment.h"
#include "platform/module_path.h"

namespace gat::testing {
namespace {

using namespace gat::platform;

TEST(ModulePath, PathExistsTestsTheFileSystem) {
  EXPECT_TRUE(PathExists(SystemExecutablePath()));
  EXPECT_TRUE(PathExists(u"/"));
  EXPECT_FALSE(PathExists(u""));
  EXPECT_FALSE(PathExists(u"/no/such/path/anywhere"));
  EXPECT_FALSE(PathExists(std::u16string(u"/\0etc", 5)));
}

}  // namespace
}  // namespace gat::testing
