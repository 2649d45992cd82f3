/* The limit of the bulletin exchange: sends lines with the door's page prompts into its
 * terminal (standard output) and waits for the same Enter (standard input), with nothing
 * else. Usage: ref_pager FILE. Prints " Selection:" first and waits for one key, as the
 * door's menu does, so the same caller drives both. */
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static char out[1 << 16];
static size_t used;

static void Flush(void) {
  size_t done = 0;
  while (done < used) {
    ssize_t n = write(1, out + done, used - done);
    if (n <= 0)
      return;
    done += (size_t)n;
  }
  used = 0;
}

static void Put(const char* s, size_t n) {
  if (used + n > sizeof out)
    Flush();
  memcpy(out + used, s, n);
  used += n;
}

static int Key(void) {
  unsigned char c;
  Flush();
  return read(0, &c, 1) == 1 ? c : -1;
}

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f)
    return 1;
  struct termios t;
  if (tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
  }
  static const char prompt[] = " Press Enter to Continue or (Q) to Quit:";
  static const char endPrompt[] = " Press Enter to Continue :";
  char erase[42 + 41 + 42];
  memset(erase, 8, 42);
  memset(erase + 42, ' ', 41);
  memset(erase + 83, 8, 42);
  Put(" Selection:", 11);
  if (Key() < 0)
    return 1;
  char line[512];
  int counter = 3;
  if (!fgets(line, sizeof line, f))
    return 0; /* the description line */
  while (fgets(line, sizeof line, f)) {
    size_t n = strcspn(line, "\r\n");
    Put(line, n);
    Put("\r\n", 2);
    if (++counter >= 22) {
      Put(prompt, sizeof prompt - 1);
      if (Key() < 0)
        return 1;
      Put(erase, sizeof erase);
      counter = 0;
    }
  }
  if (counter != 0) {
    Put(endPrompt, sizeof endPrompt - 1);
    Key();
  }
  Flush();
  return 0;
}
