# Uploads through the bit-bang device and the FTDI chips' models with their USB round trips, on
# the real clock: the FT232H's upload profile (idle and with every core busy) and --fast, and the
# FT232R with its erratum. POSIX: its busy cores are spinning processes.
if(NOT WIN32)
  add_executable(ftdi_bench ${CMAKE_CURRENT_LIST_DIR}/ftdi_bench.cpp)
  target_link_libraries(ftdi_bench PRIVATE quobin_isp quobin_sim)
endif()
