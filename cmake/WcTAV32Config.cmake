# CMake package of the installed library:
#
#   find_package(WcTAV32 1.4 CONFIG REQUIRED)
#   target_link_libraries(client PRIVATE WcTAV32::WcTAV32)
#
# WcTAV32::WcTAV32 brings the include folder of WcTAV32.h with it.
include(${CMAKE_CURRENT_LIST_DIR}/WcTAV32Targets.cmake)
