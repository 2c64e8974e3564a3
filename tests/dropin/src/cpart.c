/* C, which the drop-in leaves to the C compiler. */
int c_twice(int x) { return 2 * x; }
