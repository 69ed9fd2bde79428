#include <cstdio>

// The console window is not built yet: the program says so instead of
// pretending to be the console.
int main(int, char **)
{
    std::fprintf(stderr, "halvoHub: the console window is not built yet; "
                         "the hub side is available to the tests only.\n");
    return 2;
}
