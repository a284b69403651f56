# Uploads through the bit-bang device and the FT232R model with its USB round trips, on the real
# clock: the upload profile (idle and with every core busy) and --fast.
add_executable(ftdi_bench ${CMAKE_CURRENT_LIST_DIR}/ftdi_bench.cpp)
target_link_libraries(ftdi_bench PRIVATE quobin_isp quobin_sim)
