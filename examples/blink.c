// Blinks the board's LEDs in turn: LED1 (green, PB1) and LED2 (red, PB3), half a second
// each. The ATtiny13 runs on its 9.6 MHz RC oscillator divided by 8: 1.2 MHz.
#include <avr/io.h>
#include <util/delay.h>

int main(void) {
  DDRB = (1 << PB1) | (1 << PB3);
  for (;;) {
    PORTB = (1 << PB1);
    _delay_ms(500);
    PORTB = (1 << PB3);
    _delay_ms(500);
  }
}
