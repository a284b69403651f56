# Builds small C programs for the board's ATtiny13 with the AVR toolchain, as the real world
# makes them: avr-gcc, then avr-objcopy -O ihex for the hex file and -O binary for the exact
# image the chip's flash must hold after an upload.
find_program(AVR_GCC avr-gcc)
find_program(AVR_OBJCOPY avr-objcopy)

# quobin_avr_program(<name> SOURCE <file.c> [MCU <mcu>] [F_CPU <hz>] [OUTPUT_DIR <dir>])
# Produces <dir>/<name>.hex and <dir>/<name>.bin and a target avr_<name>.
function(quobin_avr_program name)
  cmake_parse_arguments(ARG "" "SOURCE;MCU;F_CPU;OUTPUT_DIR" "" ${ARGN})
  if(NOT AVR_GCC OR NOT AVR_OBJCOPY)
    message(FATAL_ERROR "avr-gcc and avr-objcopy are needed (scripts/setup installs gcc-avr, binutils-avr, avr-libc)")
  endif()
  if(NOT ARG_MCU)
    set(ARG_MCU attiny13)
  endif()
  if(NOT ARG_F_CPU)
    set(ARG_F_CPU 1200000UL)
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_BINARY_DIR}/fixtures)
  endif()
  set(elf ${ARG_OUTPUT_DIR}/${name}.elf)
  set(hex ${ARG_OUTPUT_DIR}/${name}.hex)
  set(bin ${ARG_OUTPUT_DIR}/${name}.bin)
  add_custom_command(
    OUTPUT ${hex} ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
    COMMAND ${AVR_GCC} -mmcu=${ARG_MCU} -DF_CPU=${ARG_F_CPU} -Os -o ${elf} ${ARG_SOURCE}
    COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${elf} ${hex}
    COMMAND ${AVR_OBJCOPY} -O binary -R .eeprom ${elf} ${bin}
    DEPENDS ${ARG_SOURCE}
    COMMENT "avr-gcc ${name}.c for ${ARG_MCU}"
    VERBATIM)
  add_custom_target(avr_${name} ALL DEPENDS ${hex} ${bin})
endfunction()
