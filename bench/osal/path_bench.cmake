# RkPath against std::filesystem::path (lexical operations only).
gat_bench(osal_path SOURCES path_bench.cpp DEPS gat_osal_path)
