# A toolchain for consumers of the MSVC ABI without the MSVC headers and
# libraries: clang-cl and lld-link from the LLVM packages, no C runtime
# (so the compiler checks build static libraries instead of programs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl clang-cl-16 clang-cl-15 clang-cl-14 REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib llvm-lib-16 llvm-lib-15 llvm-lib-14 REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-16 llvm-mt-15 llvm-mt-14)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
