# Warnings for the project's own code. Third-party code added with add_subdirectory keeps
# its own flags because these are attached to targets through kavrel_warnings.
add_library(kavrel_warnings INTERFACE)
target_compile_options(kavrel_warnings INTERFACE -Wall -Wextra)
if(KAVREL_WERROR)
  target_compile_options(kavrel_warnings INTERFACE -Werror)
endif()
# Every target of the project links kavrel_warnings; this keeps the call sites short.
link_libraries(kavrel_warnings)
