# Intel HEX import throughput against srec_cat on the same file.
add_executable(bench_hex_import ${CMAKE_CURRENT_LIST_DIR}/bench_hex_import.cpp)
target_link_libraries(bench_hex_import PRIVATE tb_upgrade_core benchmark::benchmark tb_warnings)
set_target_properties(bench_hex_import PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# A whole upgrade against the paced simulated bootloader.
add_executable(bench_upgrade ${CMAKE_CURRENT_LIST_DIR}/bench_upgrade.cpp)
target_link_libraries(bench_upgrade PRIVATE tbupgrade tbsim tblink Qt6::Test benchmark::benchmark tb_warnings)
set_target_properties(bench_upgrade PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
