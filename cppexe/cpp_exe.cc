// cpp.exe: the preprocessor murex starts, put in front of GNU cpp. It keeps
// murex's contract (standard input by default, "- OUT" names the output)
// and sets the mode that leaves FORTRAN text intact. Not part of murex.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef HOST_CPP
#error "HOST_CPP must name the host C preprocessor"
#endif

namespace {

// Traditional mode keeps // and lone apostrophes as text; an ISO standard
// leaves unix, linux and i386 undefined, as they are ordinary FORTRAN
// names; freestanding keeps the C library's predefines header out.
const char *const fortran_mode[] = {"-traditional-cpp", "-std=c99", "-ffreestanding"};

bool takes_next(const char *arg)
{
    return (strcmp(arg, "-D") == 0 || strcmp(arg, "-U") == 0 || strcmp(arg, "-I") == 0);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> args{HOST_CPP};
    args.insert(args.end(), std::begin(fortran_mode), std::end(fortran_mode));
    for (int i = 1; i < argc; ++i) {
        if (takes_next(argv[i]) && i + 1 < argc) {
            args.push_back(argv[i]);
            args.push_back(argv[++i]);
        } else if (strcmp(argv[i], "-") == 0 && i == argc - 2) {
            // GNU cpp would take a second name as a second input.
            args.push_back("-o");
            args.push_back(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);
    execv(HOST_CPP, const_cast<char *const *>(args.data()));
    fprintf(stderr, "cpp.exe: cannot start the C preprocessor %s: %s\n", HOST_CPP, strerror(errno));
    return 1;
}
