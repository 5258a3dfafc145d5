# Warnings for the project's own code. Third-party code added with add_subdirectory keeps
# its own flags because these are attached to targets through kavrel_warnings.
add_library(kavrel_warnings INTERFACE)
target_compile_options(kavrel_warnings INTERFACE -Wall -Wextra)
# GCC 12 at -O2 and above reports -Wrestrict inside libstdc++'s own string concatenation
# ("literal" + std::string), a known false positive of that release that GCC 13 no longer
# gives; it would fail every optimised build with -Werror. Other compilers keep the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kavrel_warnings INTERFACE -Wno-restrict)
endif()
if(KAVREL_WERROR)
  target_compile_options(kavrel_warnings INTERFACE -Werror)
endif()
# Every target of the project links kavrel_warnings; this keeps the call sites short.
link_libraries(kavrel_warnings)
