gat_bench(platform_wformat
  SOURCES
    wformat_bench.cpp
  DEPS gat_platform_text)
