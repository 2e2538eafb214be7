// How the program ends when an exception escapes: at once, without the runtime's printed report.
#include <cstdlib>

namespace __gnu_cxx {

// Replaces libstdc++'s default terminate handler, which demangles the escaping exception's type
// to print it on standard error: a window program has no standard error to print to, and the
// demangler is a tenth of the program's own weight (bench/README.md, "Kestrune.exe's size").
// Defined here, the library's own copy and its demangler are never linked in.
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
