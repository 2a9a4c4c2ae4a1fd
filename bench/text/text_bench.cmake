gat_bench(text_wformat
  SOURCES
    wformat_bench.cpp
  DEPS gat_text)
