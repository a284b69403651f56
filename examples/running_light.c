// A running light over the board's outputs: LED1 (PB1), LED2 (PB3) and PB4 (led out on the
// board's connector), 200 ms a step, then back.
#include <avr/io.h>
#include <util/delay.h>

static const uint8_t steps[] = {1 << PB1, 1 << PB3, 1 << PB4, 1 << PB3};

int main(void) {
  DDRB = (1 << PB1) | (1 << PB3) | (1 << PB4);
  for (;;) {
    for (uint8_t i = 0; i < sizeof steps; ++i) {
      PORTB = steps[i];
      _delay_ms(200);
    }
  }
}
