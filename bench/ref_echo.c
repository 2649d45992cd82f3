/* A plain program blocked on its terminal: every byte read is written straight back. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios t;
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  unsigned char c;
  while (read(0, &c, 1) == 1) {
    if (write(1, &c, 1) != 1)
      return 1;
  }
  return 0;
}
