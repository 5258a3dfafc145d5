# CLI11 for the cross build (see ../KavrelHeaderOnly.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../KavrelHeaderOnly.cmake)
kavrel_header_only_package(TARGET CLI11::CLI11 FOLDER CLI)
