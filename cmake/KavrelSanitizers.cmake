# KAVREL_SANITIZE builds everything, tests and module alike, with ASan and UBSan, and makes
# any undefined behaviour fatal so that CTest reports it as a failure.
if(KAVREL_SANITIZE)
  set(_kavrel_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_kavrel_san})
  add_link_options(${_kavrel_san})
endif()
