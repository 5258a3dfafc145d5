# KAVREL_SANITIZE builds everything, tests and module alike, with ASan and UBSan, and makes
# any undefined behaviour fatal so that CTest reports it as a failure. The float checks are
# not part of -fsanitize=undefined: they catch a double converted to an integer type that
# cannot hold it (a database value of 1e300 taken as a time) and division by a zero double.
if(KAVREL_SANITIZE)
  set(_kavrel_san -fsanitize=address,undefined,float-cast-overflow,float-divide-by-zero
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_kavrel_san})
  add_link_options(${_kavrel_san})
endif()
