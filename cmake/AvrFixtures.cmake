# Builds small C programs for the board's ATtiny13 with the AVR toolchain, as the real world
# makes them: avr-gcc, then avr-objcopy -O ihex for the hex file and -O binary for the exact
# image the chip's flash must hold after an upload.
find_program(AVR_GCC avr-gcc)
find_program(AVR_OBJCOPY avr-objcopy)

# quobin_avr_program(<name> SOURCE <file.c> [MCU <mcu>] [F_CPU <hz>] [OUTPUT_DIR <dir>]
#                    [FILE_NAME <base>])
# Produces <dir>/<base>.elf, <dir>/<base>.hex and <dir>/<base>.bin (the flash alone; base
# defaults to name) and a target avr_<name>.
# A program with EEPROM data (EEMEM variables, in the ELF's .eeprom section at 0x810000) also
# gets <base>.eep, the EEPROM image as avr-objcopy -j .eeprom --change-section-lma .eeprom=0
# makes it, and <base>.all.hex, a plain -O ihex of the whole ELF, where the EEPROM data follow
# an extended linear address record.
function(quobin_avr_program name)
  cmake_parse_arguments(ARG "" "SOURCE;MCU;F_CPU;OUTPUT_DIR;FILE_NAME" "" ${ARGN})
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
  if(NOT ARG_FILE_NAME)
    set(ARG_FILE_NAME ${name})
  endif()
  set(elf ${ARG_OUTPUT_DIR}/${ARG_FILE_NAME}.elf)
  set(hex ${ARG_OUTPUT_DIR}/${ARG_FILE_NAME}.hex)
  set(bin ${ARG_OUTPUT_DIR}/${ARG_FILE_NAME}.bin)
  set(outputs ${hex} ${bin} ${elf})
  set(eeprom_commands)
  file(STRINGS ${ARG_SOURCE} eeprom_lines REGEX "EEMEM")
  if(eeprom_lines)
    set(eep ${ARG_OUTPUT_DIR}/${ARG_FILE_NAME}.eep)
    set(all_hex ${ARG_OUTPUT_DIR}/${ARG_FILE_NAME}.all.hex)
    list(APPEND outputs ${eep} ${all_hex})
    set(eeprom_commands
      COMMAND ${AVR_OBJCOPY} -j .eeprom --change-section-lma .eeprom=0 -O ihex ${elf} ${eep}
      COMMAND ${AVR_OBJCOPY} -O ihex ${elf} ${all_hex})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
    COMMAND ${AVR_GCC} -mmcu=${ARG_MCU} -DF_CPU=${ARG_F_CPU} -Os -o ${elf} ${ARG_SOURCE}
    COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${elf} ${hex}
    COMMAND ${AVR_OBJCOPY} -O binary -R .eeprom -R .fuse -R .lock -R .signature ${elf} ${bin}
    ${eeprom_commands}
    DEPENDS ${ARG_SOURCE}
    COMMENT "avr-gcc ${ARG_FILE_NAME} for ${ARG_MCU}"
    VERBATIM)
  add_custom_target(avr_${name} ALL DEPENDS ${outputs})
endfunction()
