# The MD5 digest, for every backend.
gat_test(platform_md5
  SOURCES md5_test.cpp md5_win_test.cpp
  DEPS gat_platform_md5)
