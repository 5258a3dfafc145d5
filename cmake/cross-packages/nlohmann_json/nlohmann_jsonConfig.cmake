# nlohmann_json for the cross build (see ../KavrelHeaderOnly.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../KavrelHeaderOnly.cmake)
kavrel_header_only_package(TARGET nlohmann_json::nlohmann_json FOLDER nlohmann)
