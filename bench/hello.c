/* The floor of `vestrane version`: the least a static program that prints a
 * line can do. Built with gcc -O2 -static by scripts/bench. */
#include <unistd.h>

int main(void) { return write(1, "hello\n", 6) != 6; }
